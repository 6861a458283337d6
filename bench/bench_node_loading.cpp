// Node loading of a generated scene of 100,000 nodes over 100 meshes, next
// to the same number of instance and object additions made directly, in one
// run. The parse is outside both timings; the meshes are read inline (a
// scene without a worker pool), a negligible part next to the nodes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene_translation_bench.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

// Writes a scene file of small meshes and nodes to the temporary directory, parses it once, then
// compares loading its nodes with making the additions by hand. Each run times loadNodes first and
// the direct calls next, on a hub and scene made for that run. The smallest time of each side is
// kept, so one disturbed run does not spoil the printed ratio. The file stays in place through the
// runs, since timeTranslation is given its path each time.
int main() {
  constexpr int kMeshes = 100, kNodes = 100000, kRuns = 3;
  zvdx::logHandler = {&benchsupport::quietLog, nullptr};
  const std::string path = (std::filesystem::temp_directory_path() / "solvane_bench_nodes.zvscene").string();
  {
    // The enclosing block closes the stream, so the file is fully written before it is parsed.
    std::ofstream out(path, std::ios::binary);
    for (int m = 0; m < kMeshes; ++m)
      out << "GeomStaticMesh \"m" << m << "\" { vertices = vectors [0 0 0 1 0 0 1 1 " << m
          << "]; faces = ints [0 1 2]; }\n";
    // Node 1000 uses mesh m0 and sits at x = 1000 % 317 = 49, y = 1000 / 317 = 3; the direct loop
    // below repeats the same arithmetic.
    for (int n = 0; n < kNodes; ++n)
      out << "Node \"n" << n << "\" { geometry = ref \"m" << n % kMeshes << "\"; transform = transform (1 0 0 0 1 0 0 0 1 ; "
          << n % 317 << " " << n / 317 << " 0); scene_name = strings [\"node" << n << "\" \"scene/node" << n
          << "\"]; }\n";
  }
  benchsupport::ParsedSceneFile parsed;
  if (!parsed.parse(path)) return 1;
  const zvdx::ZorvPluginMap& map = parsed.map;

  double nodes = 1e30, direct = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const double seconds = benchsupport::timeTranslation(
        path, kNodes, [&](zvdx::Scene& scene, zvdx::Scene::LoadTempData& load) { scene.loadNodes(map, load); });
    // A negative time reports a failed load and must not reach the minimum.
    if (seconds < 0) return 1;
    nodes = std::min(nodes, seconds);
    {
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      scene.createMainTLAS();
      std::vector<zvdx::BLASWrapper*> blases;
      for (int m = 0; m < kMeshes; ++m) blases.push_back(scene.tlas->createBLAS(("m" + std::to_string(m)).c_str()));
      // The clock starts after the meshes' BLAS entries exist, so only additions are timed.
      const double start = benchsupport::now();
      for (int n = 0; n < kNodes; ++n) {
        const ZUtils::Transform t(ZUtils::Matrix(), ZUtils::Vector(float(n % 317), float(n / 317), 0));
        const int32_t instance = scene.tlas->addInstance(blases[size_t(n % kMeshes)], &t, 0x5000000);
        const std::string name = "node" + std::to_string(n);
        scene.objects.addObject(t, ZUtils::Vector(), name.c_str(), name.c_str(), zvdx::kInvalidMovableUID, false, instance, 1);
      }
      direct = std::min(direct, benchsupport::now() - start);
    }
  }
  std::printf("node loading of %d nodes over %d meshes: %.3f s (best of %d)\n", kNodes, kMeshes, nodes, kRuns);
  std::printf("direct addInstance + addObject calls:     %.3f s\n", direct);
  std::printf("ratio: %.2f (target at most 4)\n", nodes / direct);
  std::filesystem::remove(path);
  return 0;
}
