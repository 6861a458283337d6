// Node loading of a generated scene of 100,000 nodes over 100 meshes, next
// to the same number of instance and object additions made directly, in one
// run. The parse is outside both timings; the meshes are read inline (a
// scene without a worker pool), a negligible part next to the nodes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/default_plugin_manager.h"
#include "utils/error_code.h"
#include "utils/local_plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void quietLog(void*, const char*, int, int) {}

}  // namespace

int main() {
  constexpr int kMeshes = 100, kNodes = 100000, kRuns = 3;
  zvdx::logHandler = {&quietLog, nullptr};
  const std::string path = (std::filesystem::temp_directory_path() / "solvane_bench_nodes.zvscene").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (int m = 0; m < kMeshes; ++m)
      out << "GeomStaticMesh \"m" << m << "\" { vertices = vectors [0 0 0 1 0 0 1 1 " << m
          << "]; faces = ints [0 1 2]; }\n";
    for (int n = 0; n < kNodes; ++n)
      out << "Node \"n" << n << "\" { geometry = ref \"m" << n % kMeshes << "\"; transform = transform (1 0 0 0 1 0 0 0 1 ; "
          << n % 317 << " " << n / 317 << " 0); scene_name = strings [\"node" << n << "\" \"scene/node" << n
          << "\"]; }\n";
  }
  DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  for (const zorv::TypeRow& row : zorv::catalogue::types()) {
    descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
    manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
  }
  LocalPluginManager* local = ZUtils::newLocalPluginManager(manager);
  auto* parsed = new ZUtils::ZorvScene(local);
  if (parsed->parse(path.c_str(), nullptr, 1, 0)) {
    std::fprintf(stderr, "parse failed: %s\n", parsed->getParser()->getLastErrorMessage());
    return 1;
  }
  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(local);

  double nodes = 1e30, direct = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    {
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      zvdx::Scene::LoadTempData load(30);
      load.asset = scene.createLoadedAsset(path.c_str());
      scene.createMainTLAS();
      const double start = now();
      scene.loadNodes(map, load);
      nodes = std::min(nodes, now() - start);
      if (scene.tlas->instanceCount() != kNodes) {
        std::fprintf(stderr, "expected %d instances, got %d\n", kNodes, scene.tlas->instanceCount());
        return 1;
      }
    }
    {
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      scene.createMainTLAS();
      std::vector<zvdx::BLASWrapper*> blases;
      for (int m = 0; m < kMeshes; ++m) blases.push_back(scene.tlas->createBLAS(("m" + std::to_string(m)).c_str()));
      const double start = now();
      for (int n = 0; n < kNodes; ++n) {
        const ZUtils::Transform t(ZUtils::Matrix(), ZUtils::Vector(float(n % 317), float(n / 317), 0));
        const int32_t instance = scene.tlas->addInstance(blases[size_t(n % kMeshes)], &t, 0x5000000);
        const std::string name = "node" + std::to_string(n);
        scene.objects.addObject(t, ZUtils::Vector(), name.c_str(), name.c_str(), zvdx::kInvalidMovableUID, 0,
                                instance);
      }
      direct = std::min(direct, now() - start);
    }
  }
  std::printf("node loading of %d nodes over %d meshes: %.3f s (best of %d)\n", kNodes, kMeshes, nodes, kRuns);
  std::printf("direct addInstance + addObject calls:     %.3f s\n", direct);
  std::printf("ratio: %.2f (target at most 4)\n", nodes / direct);
  map.clear();
  delete parsed;
  ZUtils::deletePluginManager(local);
  ZUtils::deletePluginManager(manager);
  std::filesystem::remove(path);
  return 0;
}
