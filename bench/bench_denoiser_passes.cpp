// The own denoiser's cost against tracing: one 1920 x 1080 frame of both
// interactive denoisers (the temporal pass and five wavelet passes each, and
// the rgb instance's feature fit of an accumulation),
// the denoise resolve and temporal antialiasing, on the buffers of the
// default scene traced through the renderer core, against tracing one sample
// per pixel of that scene at the same size in the same run. Each stage is
// recorded alone, submitted and waited for; the counters are milliseconds
// per frame and each pass's share of the trace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "post_chain_bench.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/post/interactive_denoiser.h"
#include "zvdx/post/post_process.h"

namespace {

void BM_DenoiserPassesAgainstTrace(benchmark::State& state) {
  benchpost::PostChainBench bench;
  if (!bench.setUp(state)) return;
  zvdx::PostProcess& chain = bench.chain();
  zvdx::RasterPassContext& context = bench.context();
  const auto timed = [&](auto&& record) { return bench.timed(record); };

  // The rgb instance made again as a job's chain makes it, with the fit's
  // coefficient targets, on render-target slots after the chain's own.
  {
    zvdx::InteractiveDenoiser& rgb = chain.rgbDenoiser;
    unsigned slot = unsigned(std::max(chain.checkerDenoiser.texColorVar[1].viewSlot, rgb.texColorVar[1].viewSlot) + 1);
    rgb.regressionEnabled = true;
    if (!rgb.createResources(false, rgb.width, rgb.height, &slot) || !rgb.texFit[0].resource) {
      state.SkipWithError("no fit targets");
      return;
    }
  }
  chain.settings.rawBlendAmount = 0.0f;
  chain.settings.temporal_aa_on = 1;
  chain.settings.motion_blur_on = 0;
  chain.newFrame = false;
  chain.sampleCount = 2;
  double traceMs = 0, temporalMs[2] = {}, waveletMs[2] = {}, fitMs = 0, resolveMs = 0, taaMs = 0;
  int frames = 0;
  for (auto _ : state) {
    traceMs += bench.timedTrace();
    zvdx::InteractiveDenoiser* denoisers[2] = {&chain.rgbDenoiser, &chain.checkerDenoiser};
    for (int k = 0; k < 2; ++k) {
      zvdx::InteractiveDenoiser& d = *denoisers[k];
      zvdx::PostProcess::Input albedo = zvdx::PostProcess::kAlbedo;
      const auto run = [&](int iterations) {
        d.iterations = iterations;
        return timed([&] {
          d.denoise(0, 1, &chain.inputs[albedo], &chain.inputs[zvdx::PostProcess::kCheckerReflectedAlbedo],
                    &chain.inputs[zvdx::PostProcess::kAdditional], 2, 2);
        });
      };
      // The fit off, then on, in the same round.
      d.regressionEnabled = false;
      const double temporal = run(0), wavelets = run(5);
      d.regressionEnabled = true;
      const double all = k == 0 ? run(5) : wavelets;
      temporalMs[k] += temporal;
      waveletMs[k] += wavelets - temporal;
      fitMs += all - wavelets;
    }
    // Resolve with the plain copy, then with the antialiasing pass.
    chain.settings.temporal_aa_on = 0;
    const double resolveAndCopy = timed([&] { chain.resolveAndTemporalAA(0, 30.0f); });
    chain.settings.temporal_aa_on = 1;
    const double resolveAndTaa = timed([&] { chain.resolveAndTemporalAA(0, 30.0f); });
    const double copy = timed([&] { context.copyTexture(chain.texPostTemp, chain.texTAAOutput[0]); });
    resolveMs += resolveAndCopy - copy;
    taaMs += resolveAndTaa - (resolveAndCopy - copy);
    ++frames;
  }
  const double f = frames;
  const double passes =
      (temporalMs[0] + temporalMs[1] + waveletMs[0] + waveletMs[1] + fitMs + resolveMs + taaMs) / f;
  const double t = traceMs / f;
  state.counters["trace_ms"] = t;
  state.counters["passes_ms"] = passes;
  state.counters["passes_over_trace"] = passes / t;
  const char* names[] = {"rgb_temporal", "rgb_wavelet5", "checker_temporal", "checker_wavelet5"};
  const double ms[] = {temporalMs[0], waveletMs[0], temporalMs[1], waveletMs[1]};
  for (int i = 0; i < 4; ++i) {
    state.counters[std::string(names[i]) + "_ms"] = ms[i] / f;
    state.counters[std::string(names[i]) + "_share"] = ms[i] / f / t;
  }
  state.counters["rgb_fit_ms"] = fitMs / f;
  state.counters["rgb_fit_share"] = fitMs / f / t;
  state.counters["resolve_ms"] = resolveMs / f;
  state.counters["resolve_share"] = resolveMs / f / t;
  state.counters["taa_ms"] = taaMs / f;
  state.counters["taa_share"] = taaMs / f / t;
}
BENCHMARK(BM_DenoiserPassesAgainstTrace)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
