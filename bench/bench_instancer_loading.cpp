// Instancer translation of an `Instancer` of 1,000,000 copies of one mesh,
// next to the same number of instance and object additions made directly
// (a group object, copy names and the copies under it), in one run. The
// parse is outside both timings. An optional argument sets the copy count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  constexpr int kRuns = 2;
  zvdx::logHandler = {&quietLog, nullptr};
  const std::string path = (std::filesystem::temp_directory_path() / "solvane_bench_instancer.zvscene").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "GeomStaticMesh \"mesh\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
           "Node \"src\" { geometry = ref \"mesh\"; }\n"
           "Instancer \"inst\" { instances = list [double 1\n";
    for (int k = 0; k < copies; ++k)
      out << "list [int " << k << " transform (1 0 0 0 1 0 0 0 1 ; " << k % 1000 << " " << k / 1000
          << " 0) transform (0 0 0 0 0 0 0 0 0 ; 0 0 1) ref \"src\"]\n";
    out << "]; }\n";
  }
  DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  for (const zorv::TypeRow& row : zorv::catalogue::types()) {
    descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
    manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
  }
  LocalPluginManager* local = ZUtils::newLocalPluginManager(manager);
  auto* parsed = new ZUtils::ZorvScene(local);
  const double parseStart = now();
  if (parsed->parse(path.c_str(), nullptr, 1, 0)) {
    std::fprintf(stderr, "parse failed: %s\n", parsed->getParser()->getLastErrorMessage());
    return 1;
  }
  const double parseSeconds = now() - parseStart;
  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(local);

  double instancer = 1e30, direct = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    {
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      zvdx::Scene::LoadTempData load(30);
      load.asset = scene.createLoadedAsset(path.c_str());
      scene.createMainTLAS();
      const double start = now();
      scene.loadInstancers(map, load);
      instancer = std::min(instancer, now() - start);
      if (scene.tlas->instanceCount() != copies) {
        std::fprintf(stderr, "expected %d instances, got %d\n", copies, scene.tlas->instanceCount());
        return 1;
      }
    }
    {
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      scene.createMainTLAS();
      zvdx::BLASWrapper* blas = scene.tlas->createBLAS("mesh");
      const double start = now();
      const zvdx::MovableUID group = scene.objects.addObject(ZUtils::Transform(), ZUtils::Vector(), "inst", "inst",
                                                             zvdx::kInvalidMovableUID, 0, -1);
      char name[21];
      for (int k = 0; k < copies; ++k) {
        const ZUtils::Transform t(ZUtils::Matrix(), ZUtils::Vector(float(k % 1000), float(k / 1000), -1.0f));
        const int32_t instance = scene.tlas->addInstance(blas, &t, 0x5000000);
        std::snprintf(name, sizeof name, "%d_%d", k, 0);
        scene.objects.addObject(t, ZUtils::Vector(), name, "src", group, 0, instance);
      }
      direct = std::min(direct, now() - start);
    }
  }
  std::printf("parse of %d instance records: %.3f s (not timed below)\n", copies, parseSeconds);
  std::printf("instancer translation of %d copies: %.3f s (best of %d)\n", copies, instancer, kRuns);
  std::printf("direct addInstance + addObject calls: %.3f s\n", direct);
  std::printf("ratio: %.2f (target at most 3)\n", instancer / direct);
  map.clear();
  delete parsed;
  ZUtils::deletePluginManager(local);
  ZUtils::deletePluginManager(manager);
  std::filesystem::remove(path);
  return 0;
}
