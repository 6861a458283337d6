// The scatter run's random surface placement: `generate` of 10^6 instances
// over a target of about 10^5 triangles, on an engine whose scheduler has 1
// and 8 workers, against a plain loop on one thread that draws the same
// sampler numbers, picks the triangle by binary search over the triangle
// sums and places the point. The same loop cut into eight ranges on eight
// threads shows what speed-up the machine itself gives at the moment (on a
// shared, loaded machine much less than 8). Each round runs the four in
// turn, rotating which goes first; the counters are medians over the
// rounds: `one_worker_ms`, `eight_workers_ms`, `plain_loop_ms`,
// `plain_eight_threads_ms`, `eight_vs_one` (speed-up, target at least 4),
// `plain_eight_vs_one` (the machine's own) and `one_vs_plain` (target at
// most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "scatter/flat_triangle.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_random.h"
#include "scatter/scatter_startup.h"

namespace {

using namespace Ostrel;
using namespace Ostrel::Scatter;
using TestSupport::flatTriangle;

constexpr int kInstances = 1000000;
constexpr int kSide = 224;  // 2·224² = 100352 triangles

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A wavy grid, so that the triangles' areas differ.
SharedPtr<DistributionObjectInput> grid() {
  auto in = makeShared<DistributionObjectInput>();
  const auto at = [](int i, int j) {
    return Pos(float(i), float(j), 0.3f * std::sin(0.1f * float(i)) * std::cos(0.07f * float(j)));
  };
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      in->triangles.push_back(flatTriangle(at(i, j), at(i + 1, j), at(i, j + 1)));
      in->triangles.push_back(flatTriangle(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)));
    }
  return in;
}

InputData input(const SharedPtr<DistributionObjectInput>& target) {
  InputData in;
  in.config.common.instanceCountLimit = kInstances;
  in.config.common.scatteringSelection = ScatteringSelection::Surface;
  in.config.surfaceScattering.mode = SurfaceMode::Random;
  in.config.surfaceScattering.randomScattering.instanceCount = kInstances;
  in.models.push_back(makeShared<ModelData>());
  in.distributionObjects.push_back(target);
  return in;
}

// The same numbers and choices as the run's instances [begin, end), on the
// calling thread.
void plainRange(const Stack<DistributionTriangle>& triangles, const Stack<float>& sums, int32_t seed,
                std::vector<Pos>& out, int begin, int end) {
  uint64_t x = seedState(seed);
  const uint32_t w1 = uint32_t(xorshift64Star(x));
  const uint32_t w2 = uint32_t(xorshift64Star(x));
  QuasiRandomSampler sampler{advance(uint64_t(w2) + kSamplerIncrement, uint64_t(begin), kSamplerIncrement),
                             kSamplerIncrement, int32_t(unitFloat(w1) * 100000.0f) + 1 + begin};
  const float last = sums[sums.size() - 1];
  for (int i = begin; i < end; ++i) {
    const QuasiRandomSample s = sampler.next();
    const size_t t = size_t(std::upper_bound(sums.begin(), sums.end(), s.r * last) - sums.begin());
    const TriangleGeometry& g = triangles[std::min(t, sums.size() - 1)].geometry;
    const float root = std::sqrt(s.h3);
    const float b = s.h5 * root, c = 1 - root;
    out[size_t(i)] = g.p0 + (g.p1 - g.p0) * b + (g.p2 - g.p0) * c;
  }
}

// All instances, cut into `threads` ranges, one per thread.
double plainLoop(const Stack<DistributionTriangle>& triangles, const Stack<float>& sums, int32_t seed,
                 std::vector<Pos>& out, int threads) {
  const auto start = std::chrono::steady_clock::now();
  if (threads == 1) {
    plainRange(triangles, sums, seed, out, 0, kInstances);
    return seconds(start);
  }
  std::vector<std::thread> pool;
  const int chunk = (kInstances + threads - 1) / threads;
  for (int k = 0; k < threads; ++k)
    pool.emplace_back(
        [&, k] { plainRange(triangles, sums, seed, out, k * chunk, std::min(kInstances, (k + 1) * chunk)); });
  for (std::thread& t : pool) t.join();
  return seconds(start);
}

void BM_RandomSurfaceGenerate(benchmark::State& state) {
  startup();
  const SharedPtr<DistributionObjectInput> target = grid();
  Scheduler one(1), eight(8);
  ScatterCore coreOne(one), coreEight(eight);
  std::vector<Pos> plain(kInstances);
  std::vector<double> t[4], speedUp, plainSpeedUp, overPlain;
  int round = 0;
  for (auto _ : state) {
    double r[4];
    for (int k = 0; k < 4; ++k) {
      const int which = (k + round) % 4;
      if (which >= 2) {
        r[which] = plainLoop(coreOne.meshScatter().triangles(), coreOne.meshScatter().triangleSums(), 1,
                             plain, which == 2 ? 1 : 8);
        continue;
      }
      ScatterCore& core = which == 0 ? coreOne : coreEight;
      const auto start = std::chrono::steady_clock::now();
      core.generate(input(target), {});
      r[which] = seconds(start);
      if (core.getInstanceCount() != kInstances) state.SkipWithError("the run placed too few instances");
    }
    benchmark::DoNotOptimize(plain.data());
    ++round;
    for (int k = 0; k < 4; ++k) t[k].push_back(r[k]);
    speedUp.push_back(r[0] / r[1]);
    plainSpeedUp.push_back(r[2] / r[3]);
    overPlain.push_back(r[0] / r[2]);
  }
  state.counters["one_worker_ms"] = median(t[0]) * 1e3;
  state.counters["eight_workers_ms"] = median(t[1]) * 1e3;
  state.counters["plain_loop_ms"] = median(t[2]) * 1e3;
  state.counters["plain_eight_threads_ms"] = median(t[3]) * 1e3;
  state.counters["eight_vs_one"] = median(speedUp);
  state.counters["plain_eight_vs_one"] = median(plainSpeedUp);
  state.counters["one_vs_plain"] = median(overPlain);
  shutdown();
}
BENCHMARK(BM_RandomSurfaceGenerate)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
