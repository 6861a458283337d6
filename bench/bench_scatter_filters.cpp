// The run's filter passes over 10^6 instances on a flat target of about
// 10^5 triangles: the first pass with slope and altitude limitation, and the
// final pass with edge trimming of a model of 1,000 elements, on schedulers
// of 1 and 8 workers, alternating which runs first each round. Counters are
// medians: `first_one_ms`, `first_eight_ms`, `first_eight_vs_one`,
// `final_one_ms`, `final_eight_ms`, `final_eight_vs_one` (target at least
// 4 for both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "scatter/instanceFiltering/altitude_limitation.h"
#include "scatter/instanceFiltering/edge_trimming.h"
#include "scatter/instanceFiltering/slope_limitation.h"
#include "scatter/scatter_startup.h"

namespace {

using namespace Ostrel;
using namespace Ostrel::Scatter;

// Compares one worker with eight on two filter passes that work on one shared stack of instances.
// Fixture lays out a square grid of triangles at height 0, one model and the randomly placed
// instances. The benchmark builds the filters and both schedulers before its loop, then runs the
// first and the final pass on each scheduler in every round. Since the passes work in place, the
// trimming results are counted and removed after each run, outside the measured intervals, so that
// the next scheduler gets the same input.
double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. Five rounds give the third smallest
// value, an even count gives the upper of the two middle ones, and no values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

constexpr int kCells = 224;  // 2 · 224² = 100,352 triangles
constexpr float kSide = 100;

struct Fixture {
  Stack<DistributionObject> objects;
  Stack<DistributionTriangle> triangles;
  Stack<ModelData> models;
  Stack<InstanceData> instances;

  Fixture() {
    objects.emplace_back();
    const float step = kSide / kCells;
    const auto add = [&](const Pos& a, const Pos& b, const Pos& c) {
      DistributionTriangle& t = triangles.emplace_back();
      t.geometry.p0 = a, t.geometry.p1 = b, t.geometry.p2 = c;
      t.geometry.normal0 = t.geometry.normal1 = t.geometry.normal2 = Dir(0, 0, 1);
      t.restGeometry = t.geometry;
    };
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        const Pos o(float(i) * step, float(j) * step, 0);
        // The two halves of a cell meet along its diagonal and both wind counter-clockwise seen
        // from above, which agrees with the normal (0, 0, 1).
        add(o, o + Pos(step, 0, 0), o + Pos(0, step, 0));
        add(o + Pos(step, 0, 0), o + Pos(step, step, 0), o + Pos(0, step, 0));
      }
    ModelData& model = models.emplace_back();
    ModelData::EdgeTrimmingData& data = model.edgeTrimming.emplace();
    for (int j = 0; j < 25; ++j)
      for (int i = 0; i < 40; ++i) {
        // 25 rows of 40 make 1,000 elements with one point each. Entry n of triangleElements is n,
        // so every triangle is an element of its own. The points reach from x = -1 to 0.95, so an
        // instance at x = 0.5 hangs over the grid's border.
        data.elementPoints.push_back(Pos(-1 + 0.05f * float(i), -0.625f + 0.05f * float(j), 0.01f));
        data.triangleElements.push_back(int32_t(data.elementPoints.size() - 1));
      }
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0, 1);
    instances.resize(1000000);
    for (size_t n = 0; n < instances.size(); ++n) {
      InstanceData& i = instances[n];
      i.id = n;
      i.triangle = int32_t(random() % triangles.size());
      // Halving both weights keeps b + c at 1 or less, so the point stays inside its triangle: 0.4
      // and 0.3 lie 40% along one edge and 30% along the other.
      i.b = unit(random) * 0.5f;
      i.c = unit(random) * 0.5f;
      i.onSurface = true;
      const TriangleGeometry& g = triangles[size_t(i.triangle)].geometry;
      i.position = g.p0 + (g.p1 - g.p0) * i.b + (g.p2 - g.p0) * i.c;
    }
  }
};

void BM_ScatterFilterPasses(benchmark::State& state) {
  startup();
  Fixture f;
  // The limits are cosines, about 0.825 for 0.6 radians and 1 for 0. The grid's normals point
  // straight up and its height 0 lies between the altitude limits -1 and 1, so the first pass
  // should keep every instance.
  SlopeLimitationCachedConfig slope{1, std::cos(0.6f), std::cos(0.0f), true};
  AltitudeLimitationCachedConfig altitude;
  altitude.enabled = true;
  altitude.limitMode = 1;
  altitude.lower = -1;
  altitude.upper = 1;
  const ArrayView<const DistributionObject> objects(f.objects);
  const ArrayView<const DistributionTriangle> triangles(f.triangles);
  const Stack<SharedPtr<const IInstanceFilter>> first{
      makeShared<SlopeLimitationFilter>(objects, triangles, slope),
      makeShared<AltitudeLimitationFilter>(objects, triangles, altitude)};
  auto solver = makeShared<EdgeTrimmingSolver>(
      f.models, [](const InstanceData& i) { return AffineTm::translation(Dir(i.position)); });
  const Stack<SharedPtr<const IInstanceFilter>> final{
      makeShared<TargetEdgeTrimmingFilter>(solver, triangles)};
  Scheduler one(1), eight(8);
  std::vector<double> t[2][2], speedUp[2];
  int round = 0;
  size_t trimmed = 0;
  for (auto _ : state) {
    double r[2][2];
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs one worker first, round 1 eight, so neither always profits from caches the
      // other has warmed.
      const int which = (k + round) % 2;
      Scheduler& scheduler = which == 0 ? one : eight;
      auto start = std::chrono::steady_clock::now();
      parallelApplyInstanceFilters({}, first, scheduler, f.instances);
      r[0][which] = seconds(start);
      start = std::chrono::steady_clock::now();
      parallelApplyInstanceFilters({}, final, scheduler, f.instances);
      r[1][which] = seconds(start);
      // A removed instance would leave less work for all later runs and make the times
      // incomparable.
      if (f.instances.size() != 1000000) state.SkipWithError("a filter removed instances");
      trimmed = 0;
      for (InstanceData& i : f.instances) {
        trimmed += !i.trimmedTriangles.empty();
        i.trimmedTriangles = Stack<uint8_t>();
      }
    }
    ++round;
    for (int pass = 0; pass < 2; ++pass) {
      t[pass][0].push_back(r[pass][0]);
      t[pass][1].push_back(r[pass][1]);
      // The ratio is taken within a round and the median afterwards: 80 ms against 16 ms counts as
      // 5.
      speedUp[pass].push_back(r[pass][0] / r[pass][1]);
    }
  }
  state.counters["trimmed_instances"] = double(trimmed);
  state.counters["first_one_ms"] = median(t[0][0]) * 1e3;
  state.counters["first_eight_ms"] = median(t[0][1]) * 1e3;
  state.counters["first_eight_vs_one"] = median(speedUp[0]);
  state.counters["final_one_ms"] = median(t[1][0]) * 1e3;
  state.counters["final_eight_ms"] = median(t[1][1]) * 1e3;
  state.counters["final_eight_vs_one"] = median(speedUp[1]);
  shutdown();
}
BENCHMARK(BM_ScatterFilterPasses)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
