// The output pass at 1920 x 1080: the final image with the raster overlay
// (the thirds drawn by the grid overlay) blended over it, the guides
// widened to the line width of the argument, against a plain parallel copy
// of a 1920 x 1080 half-float image on the device's pool, in the same run.
// Counters are milliseconds per frame and the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "post_chain_bench.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/post/post_process.h"
#include "zvdx/post/post_process_display_options.h"

namespace {

void BM_OutputPassAgainstCopy(benchmark::State& state) {
  benchpost::PostChainBench bench;
  if (!bench.setUp(state)) return;
  constexpr int kW = benchpost::PostChainBench::kWidth, kH = benchpost::PostChainBench::kHeight;
  zvdx::RasterPassContext& c = bench.context();
  zvdx::Texture target = c.createTexture2D(kW, kH, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                           D3D12_RESOURCE_STATE_COMMON, "viewport");
  zvdx::Texture gizmos = c.createTexture2D(kW, kH, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                           D3D12_RESOURCE_STATE_COMMON, "texRasterGizmos");
  c.createRenderTargetView(gizmos, 90);
  zvdx::GridOverlay& grid = *bench.core().gridOverlay;
  grid.resize(kW, kH);
  grid.colour[0] = 1.0f;
  bench.timed([&] { grid.draw(gizmos, true); });
  zvdx::PostProcessDisplayOptions options;
  options.gridLineWidth = uint32_t(state.range(0));
  options.gridColor[0] = 1.0f;
  options.rasterBorder = 1;

  std::vector<std::byte> image(size_t(kW) * kH * 8), copy(image.size());
  double outputMs = 0, copyMs = 0;
  for (auto _ : state) {
    outputMs += bench.timed([&] { bench.chain().composeOutput(&options, &gizmos, &target, nullptr); });
    const auto t0 = std::chrono::steady_clock::now();
    d3d12::deviceExecutor().parallelFor(kH, 8, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y) std::memcpy(copy.data() + y * kW * 8, image.data() + y * kW * 8, kW * 8);
    });
    copyMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(copy.data());
  }
  const double n = double(state.iterations());
  state.counters["output_ms"] = outputMs / n;
  state.counters["copy_ms"] = copyMs / n;
  state.counters["copies"] = copyMs > 0 ? outputMs / copyMs : 0;
}
BENCHMARK(BM_OutputPassAgainstCopy)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
