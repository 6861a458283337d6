// The light cache's record on 8 workers: a frame of samples of cells new to
// the table (each claims an entry) and a frame of cells merged before (each
// adds to its entry), per sample. The table is sized as a job's is, about
// 4 entries a cell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "zvdx/kernels/path_light_cache.h"

namespace {

using namespace zvdx;
using namespace zvdx::kernels;

constexpr int kWorkers = 8;
constexpr uint32_t kCells = 1u << 16;
constexpr size_t kSamples = size_t(1) << 20;

struct Frame {
  Frame() : cache(kCells * 4), fresh(kCells * 4) {
    std::mt19937 random(188);
    for (size_t i = 0; i < kSamples; ++i) {
      const uint32_t c = uint32_t(random()) % kCells;
      points.push_back({float(c % 256) * 0.01f + 0.005f, float(c / 256) * 0.01f + 0.005f, 0.5f});
    }
  }
  void record() {
    const PathLightCache view(cache, fresh, &counter, 0.01f, 1.0f);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, w] {
        for (size_t i = size_t(w); i < points.size(); i += kWorkers)
          view.record(points[i], {0, 0, 1}, 1, PtVec3{float(i % 7)});
      });
    for (std::thread& worker : workers) worker.join();
  }
  void merge() {
    for (size_t i = 0; i < cache.size(); ++i) mergeLightCacheEntry(cache[i], fresh[i], 256);
  }
  std::vector<LightCacheEntry> cache;
  std::vector<LightCacheSums> fresh;
  LightCacheCounter counter{};
  std::vector<PtVec3> points;
};

void BM_LightCacheRecord(benchmark::State& state) {
  const bool merged = state.range(0) != 0;
  Frame frame;
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(frame.cache.begin(), frame.cache.end(), LightCacheEntry{});
    std::fill(frame.fresh.begin(), frame.fresh.end(), LightCacheSums{});
    if (merged) {
      frame.record();
      frame.merge();
    }
    state.ResumeTiming();
    frame.record();
    benchmark::DoNotOptimize(frame.fresh.data());
  }
  state.counters["dropped"] = double(frame.counter.dropped);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
BENCHMARK(BM_LightCacheRecord)->ArgNames({"merged"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
