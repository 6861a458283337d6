// Collision avoidance. The first benchmark runs the filter's tree over
// 20,000 oriented boxes with random rotations and sizes, accepted in order,
// beside the plain loop that tests each box against every accepted one with
// the same exact test, alternating which goes first each round; the
// counters are medians: `tree_ms`, `pairs_ms`, `tree_vs_pairs` (target at
// least 20) and the `kept` count (the same for both, or the bench fails).
// The second times a whole run of 10^6 instances scattered at random on a
// plane with collision avoidance, beside the same run without it, on an
// engine of 8 workers: `with_avoidance_ms`, `without_ms`, their difference
// `collision_step_ms` and the instances `kept`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "scatter/collision_test_support.h"
#include "scatter/flat_triangle.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_startup.h"

namespace {

using namespace Ostrel;
using namespace Ostrel::Scatter;
using TestSupport::flatTriangle;
using TestSupport::keptByPairs;
using TestSupport::keptByTree;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CollisionTreeVsPairs(benchmark::State& state) {
  const Stack<OrientedBoundingBox> boxes = TestSupport::randomOrientedBoxes(20000, 17);
  std::vector<double> tree, pairs, ratio;
  size_t kept[2] = {0, 0};
  int round = 0;
  for (auto _ : state) {
    double r[2];
    for (int k = 0; k < 2; ++k) {
      const int which = (k + round) % 2;
      const auto start = std::chrono::steady_clock::now();
      kept[which] = (which == 0 ? keptByTree(boxes) : keptByPairs(boxes)).size();
      r[which] = seconds(start);
    }
    ++round;
    if (kept[0] != kept[1]) state.SkipWithError("the tree and the loop keep different boxes");
    tree.push_back(r[0]);
    pairs.push_back(r[1]);
    ratio.push_back(r[1] / r[0]);
  }
  state.counters["tree_ms"] = median(tree) * 1e3;
  state.counters["pairs_ms"] = median(pairs) * 1e3;
  state.counters["tree_vs_pairs"] = median(ratio);
  state.counters["kept"] = double(kept[0]);
}
BENCHMARK(BM_CollisionTreeVsPairs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

InputData planeInput(bool avoid) {
  InputData in;
  in.config.common.instanceCountLimit = 1000000;
  in.config.common.scatteringSelection = ScatteringSelection::Surface;
  in.config.surfaceScattering.mode = SurfaceMode::Random;
  in.config.surfaceScattering.randomScattering.instanceCount = 1000000;
  in.config.common.collisionDetection.avoidCollisions = avoid;
  auto model = makeShared<ModelData>();
  model->boundingBox = BoundingBox<Pos>(Pos(-0.3f, -0.2f, -0.2f), Pos(0.3f, 0.2f, 0.2f));
  in.models.push_back(model);
  auto plane = makeShared<DistributionObjectInput>();
  plane->triangles.push_back(flatTriangle({0, 0, 0}, {1000, 0, 0}, {0, 1000, 0}));
  plane->triangles.push_back(flatTriangle({1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}));
  in.distributionObjects.push_back(plane);
  return in;
}

void BM_CollisionAvoidanceOnAPlane(benchmark::State& state) {
  startup();
  Scheduler eight(8);
  ScatterCore core(eight);
  std::vector<double> t[2];
  int32_t kept = 0;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int which = (k + round) % 2;
      const auto start = std::chrono::steady_clock::now();
      core.generate(planeInput(which == 0), {});
      t[which].push_back(seconds(start));
      if (which == 0) kept = core.getInstanceCount();
    }
    ++round;
  }
  state.counters["with_avoidance_ms"] = median(t[0]) * 1e3;
  state.counters["without_ms"] = median(t[1]) * 1e3;
  state.counters["collision_step_ms"] = (median(t[0]) - median(t[1])) * 1e3;
  state.counters["kept"] = kept;
  shutdown();
}
BENCHMARK(BM_CollisionAvoidanceOnAPlane)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
