// The in-house geometry library, each pair measured in one run, alternating
// which goes first, with medians over the rounds:
// - BM_ParallelForAgainstPool: a parallel-for over 10^8 trivial iterations
//   with grain 6400 on an 8-worker scheduler, against the same loop on the
//   utility library's worker pool with 8 threads (MultiThreadedFor, driven
//   as bench_parallel_for does); `ostrel_vs_pool` is the median of the
//   rounds' time ratios (target: at most 1.2).
// - BM_ObbAgainstAabb: OrientedBoundingBox::intersects over random pairs of
//   rotated boxes, against a plain axis-aligned overlap test of their
//   bounding boxes; pairs per second of each and `obb_vs_aabb`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "platform/ostrel/oriented_bounding_box.h"
#include "platform/ostrel/scheduler.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

// Both benchmarks follow one scheme. Each iteration runs the two contenders once, storing the
// library's time in t[0] and the yardstick's in t[1] whichever went first, then flips the order
// for the next round. The collected times become medians, reported as counters; the benchmark's
// own time column covers both contenders together. Sums and hit counts are kept only so that the
// measured work has a visible result.
constexpr int kWorkers = 8;
constexpr int kCount = 100'000'000;

ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

// Costs next to nothing, so the time of the parallel loops is mostly their scheduling; the values
// run from 0 to 7.
inline double trivial(int64_t index) { return double(index & 7); }

class PoolBody : public ZUtils::MultiThreadedFor {
 public:
  // Each thread adds to its own element, 16 doubles or 128 bytes from the next, so threads need no
  // atomics and do not share a cache line. The array has room for thread indexes 0 to 63.
  void processIndex(int index, int*, int threadIndex, int) override { sink[threadIndex * 16] += trivial(index); }
  alignas(64) double sink[64 * 16] = {};
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values, so {1, 2,
// 3, 4} gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ParallelForAgainstPool(benchmark::State& state) {
  Ostrel::Scheduler scheduler(kWorkers);
  PoolBody poolJob;
  // The index is shifted by one, which leaves slot 0 for an index of -1; worker 7 writes element
  // 128 of 144. Being static, the array is usable in the lambda without a capture.
  alignas(64) static double sink[(kWorkers + 1) * 16];
  std::vector<double> ours, theirs, ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const auto start = std::chrono::steady_clock::now();
      // True in the first step when oursFirst is set and in the second when it is not, so both
      // sides run once in either order.
      if ((k == 0) == oursFirst) {
        Ostrel::parallelFor(scheduler, 0, kCount, 6400, [](int64_t i) {
          sink[(Ostrel::Task::getWorkerThreadIndex() + 1) * 16] += trivial(i);
        });
        t[0] = seconds(start);
      } else {
        ZUtils::MultiThreadedFor::runOnPool(&poolJob, pool(), kCount, kWorkers, nullptr, 0);
        t[1] = seconds(start);
      }
    }
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(poolJob.sink);
    oursFirst = !oursFirst;
    ours.push_back(t[0]);
    theirs.push_back(t[1]);
    // The ratio is taken within a round, where both sides saw similar machine load, and only then
    // is the median formed.
    ratios.push_back(t[0] / t[1]);
  }
  state.counters["ostrel_ms"] = median(ours) * 1e3;
  state.counters["pool_ms"] = median(theirs) * 1e3;
  state.counters["ostrel_vs_pool"] = median(ratios);
}
BENCHMARK(BM_ParallelForAgainstPool)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void BM_ObbAgainstAabb(benchmark::State& state) {
  constexpr int kPairs = 1 << 20;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> half(0.05f, 1.5f), pos(-2.2f, 2.2f), angle(-3.14159f, 3.14159f);
  std::vector<Ostrel::OrientedBoundingBox> boxes;
  std::vector<Ostrel::BoundingBox<Ostrel::Pos>> aabbs;
  for (int i = 0; i < 2 * kPairs; ++i) {
    const Ostrel::Pos h{half(rng), half(rng), half(rng)};
    const float a = angle(rng), b = angle(rng);
    // c0 and c1 are unit vectors at right angles for any a and b, so with their cross product they
    // form a pure rotation.
    const Ostrel::Dir c0{std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), -std::sin(b)};
    const Ostrel::Dir c1{-std::sin(a), std::cos(a), 0};
    const Ostrel::AffineTm tm =
        Ostrel::AffineTm::fromColumns(c0, c1, Ostrel::cross(c0, c1), {pos(rng), pos(rng), pos(rng)});
    const Ostrel::BoundingBox<Ostrel::Pos> local(-h, h);
    boxes.emplace_back(local, tm);
    aabbs.push_back(Ostrel::transformBox(tm, local));
  }
  std::vector<double> obb, aabb;
  bool obbFirst = true;
  int64_t hits = 0;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const auto start = std::chrono::steady_clock::now();
      if ((k == 0) == obbFirst) {
        // Pair i is boxes 2i and 2i + 1, here and in the axis-aligned loop, so both tests see the
        // same pairs.
        for (int i = 0; i < kPairs; ++i) hits += boxes[size_t(2 * i)].intersects(boxes[size_t(2 * i + 1)]);
        t[0] = seconds(start);
      } else {
        for (int i = 0; i < kPairs; ++i) hits += aabbs[size_t(2 * i)].overlaps(aabbs[size_t(2 * i + 1)]);
        t[1] = seconds(start);
      }
    }
    benchmark::DoNotOptimize(hits);
    obbFirst = !obbFirst;
    obb.push_back(t[0]);
    aabb.push_back(t[1]);
  }
  state.counters["obb_Mpairs_per_s"] = kPairs / median(obb) / 1e6;
  state.counters["aabb_Mpairs_per_s"] = kPairs / median(aabb) / 1e6;
  // A ratio of rates, so the times are inverted: 4 ms for the plain test against 20 ms for the
  // oriented one gives 0.2.
  state.counters["obb_vs_aabb"] = median(aabb) / median(obb);
}
BENCHMARK(BM_ObbAgainstAabb)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
