// Instancer translation of an `Instancer` of 1,000,000 copies of one mesh,
// next to the same number of instance and object additions made directly
// (a group object, copy names and the copies under it), in one run. The
// parse is outside both timings. An optional argument sets the copy count.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
  // An argument of zero, a negative one or one that is not a number becomes 1, so at least one
  // copy is written.
  const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  constexpr int kRuns = 2;
  zvdx::logHandler = {&benchsupport::quietLog, nullptr};
  const std::string path = (std::filesystem::temp_directory_path() / "solvane_bench_instancer.zvscene").string();
  {
    // The inner scope closes the stream, which flushes the file before it is parsed.
    std::ofstream out(path, std::ios::binary);
    out << "GeomStaticMesh \"mesh\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
           "Node \"src\" { geometry = ref \"mesh\"; }\n"
           "Instancer \"inst\" { instances = list [double 1\n";
    // Copies lie on a grid 1000 wide: copy 1234 gets the offset (234 1 0). Each record holds its
    // index, two transforms and the reference to the source node.
    for (int k = 0; k < copies; ++k)
      out << "list [int " << k << " transform (1 0 0 0 1 0 0 0 1 ; " << k % 1000 << " " << k / 1000
          << " 0) transform (0 0 0 0 0 0 0 0 0 ; 0 0 1) ref \"src\"]\n";
    out << "]; }\n";
  }
  benchsupport::ParsedSceneFile parsed;
  if (!parsed.parse(path)) return 1;
  const zvdx::ZorvPluginMap& map = parsed.map;

  // Larger than any real timing, so the first run replaces both values and the minimum keeps the
  // best run.
  double instancer = 1e30, direct = 1e30;
  for (int r = 0; r < kRuns; ++r) {
    const double seconds = benchsupport::timeTranslation(
        path, copies, [&](zvdx::Scene& scene, zvdx::Scene::LoadTempData& load) { scene.loadInstancers(map, load); });
    // A negative time is the failure result here, and it must not reach the minimum, where it
    // would win.
    if (seconds < 0) return 1;
    instancer = std::min(instancer, seconds);
    {
      // A new hub and scene for each run, so that the additions start from empty tables and do not
      // pile up on those of the run before.
      zvdx::HubContext hub;
      zvdx::Scene scene(&hub);
      // Has to come before the first use of scene.tlas below. The mesh's BLAS is also created
      // before the clock starts, so only the additions are timed.
      scene.createMainTLAS();
      zvdx::BLASWrapper* blas = scene.tlas->createBLAS("mesh");
      const double start = benchsupport::now();
      const zvdx::MovableUID group = scene.objects.addObject(ZUtils::Transform(), ZUtils::Vector(), "inst", "inst", zvdx::kInvalidMovableUID, false, -1, 1);
      // The longest name is a ten-digit index, "_0" and the terminator, 13 characters, so it fits.
      char name[21];
      for (int k = 0; k < copies; ++k) {
        // Uses the same grid as the file: copy 1234 is placed at (234, 1, -1).
        const ZUtils::Transform t(ZUtils::Matrix(), ZUtils::Vector(float(k % 1000), float(k / 1000), -1.0f));
        const int32_t instance = scene.tlas->addInstance(blas, &t, 0x5000000);
        std::snprintf(name, sizeof name, "%d_%d", k, 0);
        // The group's id is passed for each copy, which is why the group object is added first,
        // and the instance index ties the object to the TLAS instance just made.
        scene.objects.addObject(t, ZUtils::Vector(), name, "src", group, false, instance, 1);
      }
      direct = std::min(direct, benchsupport::now() - start);
    }
  }
  std::printf("parse of %d instance records: %.3f s (not timed below)\n", copies, parsed.parseSeconds);
  std::printf("instancer translation of %d copies: %.3f s (best of %d)\n", copies, instancer, kRuns);
  std::printf("direct addInstance + addObject calls: %.3f s\n", direct);
  std::printf("ratio: %.2f (target at most 3)\n", instancer / direct);
  std::filesystem::remove(path);
  return 0;
}
