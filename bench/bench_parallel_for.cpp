// The worker pool's parallel-for: dispatch overhead per slice, and scaling
// from one thread to all processors on a light and on a compute-heavy body,
// against a plain std::thread split of the same indices (threads created per
// run, contiguous ranges).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

// About 100 ns of arithmetic per index, no memory traffic.
inline float lightWork(int index) {
  float x = float(index) * 1e-6f;
  for (int i = 0; i < 32; ++i) x = x * 0.999f + 0.001f;
  return x;
}

// Tens of microseconds of transcendental math per index.
inline double heavyWork(int index) {
  double x = index * 1e-3;
  for (int i = 0; i < 2000; ++i) x = std::sin(x) * std::cos(x) + 1e-3 * i;
  return x;
}

template <class Body>
class ForBody : public ZUtils::MultiThreadedFor {
 public:
  explicit ForBody(Body b) : body(b) {}
  void processIndex(int index, int*, int threadIndex, int) override { sink[threadIndex * 16] += body(index); }
  Body body;
  alignas(64) double sink[64 * 16] = {};
};

template <class Body>
void runPool(benchmark::State& state, Body body, int count) {
  const int threads = int(state.range(0));
  ForBody<Body> job(body);
  for (auto _ : state) {
    ZUtils::MultiThreadedFor::runOnPool(&job, pool(), count, threads, nullptr, 0);
    benchmark::DoNotOptimize(job.sink);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

template <class Body>
void runStdThreads(benchmark::State& state, Body body, int count) {
  const int threads = int(state.range(0));
  std::vector<double> sink(size_t(threads) * 16);
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const int begin = int(int64_t(count) * t / threads), end = int(int64_t(count) * (t + 1) / threads);
        double s = 0;
        for (int i = begin; i < end; ++i) s += body(i);
        sink[size_t(t) * 16] += s;
      });
    }
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

constexpr int kLightCount = 200000;
constexpr int kHeavyCount = 2000;

// One index per slice and an empty body: the cost of handing a job to N
// threads and waiting for them.
void BM_PoolOverhead(benchmark::State& state) {
  runPool(
      state, [](int) { return 0.0; }, int(state.range(0)));
}
void BM_StdThreadOverhead(benchmark::State& state) {
  runStdThreads(
      state, [](int) { return 0.0; }, int(state.range(0)));
}

void BM_PoolLight(benchmark::State& state) { runPool(state, lightWork, kLightCount); }
void BM_StdThreadLight(benchmark::State& state) { runStdThreads(state, lightWork, kLightCount); }
void BM_PoolHeavy(benchmark::State& state) { runPool(state, heavyWork, kHeavyCount); }
void BM_StdThreadHeavy(benchmark::State& state) { runStdThreads(state, heavyWork, kHeavyCount); }

void threadCounts(benchmark::internal::Benchmark* b) {
  const int all = ZUtils::getNumProcessors(false);
  for (int n = 1; n < all; n *= 2) b->Arg(n);
  b->Arg(all);
  b->UseRealTime();
}

}  // namespace

BENCHMARK(BM_PoolOverhead)->Apply(threadCounts);
BENCHMARK(BM_StdThreadOverhead)->Apply(threadCounts);
BENCHMARK(BM_PoolLight)->Apply(threadCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdThreadLight)->Apply(threadCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolHeavy)->Apply(threadCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdThreadHeavy)->Apply(threadCounts)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
