// The light tree of 100,000 random lights against a plain std::sort of their
// 100,000 centres, in one run: the build should take at most five sorts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "zvdx/scene/light_tree_builder.h"

namespace {

// Random lights as centres in a cube from -100 to 100 and half sizes from 0 to 1. The seed is
// fixed, so both benchmarks get the same centres for the same count.
struct BenchLights {
  explicit BenchLights(int n) {
    std::mt19937 random(78);
    std::uniform_real_distribution<float> at(-100.0f, 100.0f), size(0.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
      std::array<float, 3> c{at(random), at(random), at(random)};
      centres.push_back(c);
      sizes.push_back(size(random));
    }
  }
  std::vector<std::array<float, 3>> centres;
  std::vector<float> sizes;
};

void BM_LightTreeBuild(benchmark::State& state) {
  const BenchLights lights(int(state.range(0)));
  zvdx::LightTreeBuilder builder;
  for (auto _ : state) {
    // Resetting and filling the items is part of the timed work. The items are written again for
    // each build, so no iteration depends on what the previous build left in them.
    builder.reset(int32_t(lights.centres.size()));
    for (size_t i = 0; i < lights.centres.size(); ++i) {
      zvdx::LightTreeBuilder::Item& item = builder.items[i];
      item.recordIndex = int32_t(i);
      for (int a = 0; a < 3; ++a) {
        // The box reaches one size to each side of the centre: a centre at 10 with size 0.5 gives
        // 9.5 to 10.5 on that axis.
        item.boxMin[a] = lights.centres[i][size_t(a)] - lights.sizes[i];
        item.boxMax[a] = lights.centres[i][size_t(a)] + lights.sizes[i];
      }
    }
    builder.build();
    benchmark::DoNotOptimize(builder.nodes.data());
  }
  // Read after the loop, so it is the node count of the last build.
  state.counters["nodes"] = double(builder.nodes.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LightTreeBuild)->ArgNames({"lights"})->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same centres copied and sorted.
void BM_SortLightCentres(benchmark::State& state) {
  const BenchLights lights(int(state.range(0)));
  std::vector<std::array<float, 3>> sorted;
  for (auto _ : state) {
    // The copy has to be made again each time, or later iterations would sort input that is
    // already in order. It is inside the timing.
    sorted = lights.centres;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortLightCentres)->ArgNames({"lights"})->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
