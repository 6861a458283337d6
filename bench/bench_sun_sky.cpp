// The sun and sky: one update per sky model (the spectral sun, the CIE
// normalisation's 10,000 samples and the ground's 3,200 sky evaluations), and
// a 768 x 768 sky bake from the block, beside skyRadiance at the same texels.
#include <benchmark/benchmark.h>

#include <cmath>

#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/scene/sun_sky.h"

namespace {

zvdx::SunSkyParams benchParams(int model) {
  zvdx::SunSkyParams p;
  p.skyModel = model;
  const float elevation = 0.5f, azimuth = 1.0f;
  p.sunDirection = {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                    std::sin(elevation)};
  return p;
}

void BM_SunSkyUpdate(benchmark::State& state) {
  const zvdx::SunSkyParams p = benchParams(int(state.range(0)));
  // One object serves all iterations, so later updates run on a sky that already holds the same
  // parameters' results.
  zvdx::SunSky sky;
  for (auto _ : state) {
    sky.update(p);
    benchmark::DoNotOptimize(sky.sunRadiance);
  }
}
BENCHMARK(BM_SunSkyUpdate)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Shared by both bake cases so that their times compare directly: 589,824 texels per iteration.
constexpr unsigned kBakeSize = 768;

void BM_SkyBakeFromBlock(benchmark::State& state) {
  zvdx::SunSky sky;
  sky.update(benchParams(int(state.range(0))));
  zvdx::SkyBakeConstants block{};
  // The block is filled once before timing, so the loop measures texel evaluation alone.
  zvdx::fillSkyBakeConstants(sky, block);
  for (auto _ : state)
    for (unsigned y = 0; y < kBakeSize; ++y)
      for (unsigned x = 0; x < kBakeSize; ++x) benchmark::DoNotOptimize(zvdx::kernels::skyBakeTexel(block, x, y, kBakeSize));
}
BENCHMARK(BM_SkyBakeFromBlock)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_SkyRadianceReference(benchmark::State& state) {
  zvdx::SunSky sky;
  sky.update(benchParams(int(state.range(0))));
  for (auto _ : state)
    for (unsigned y = 0; y < kBakeSize; ++y)
      for (unsigned x = 0; x < kBakeSize; ++x) {
        float d[3];
        // Finding the texel's direction is part of the timed work here, so this case measures more
        // than skyRadiance itself.
        zvdx::kernels::skyBakeDirection(x, y, kBakeSize, false, d);
        benchmark::DoNotOptimize(sky.skyRadiance({d[0], d[1], d[2]}, 2));
      }
}
BENCHMARK(BM_SkyRadianceReference)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
