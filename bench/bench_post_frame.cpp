// One whole post-processed 1920 x 1080 frame against tracing one sample per
// pixel of the default scene at the same size, in the same run: the firefly
// filter, both interactive denoisers with five wavelet passes, resolve and
// temporal antialiasing, auto exposure, bloom and the composite, each stage
// recorded alone, submitted and waited for, and the chain's own process()
// for the whole frame. Counters are milliseconds per frame and each stage's
// share of the post-processing.
#include <benchmark/benchmark.h>

#include <string>

#include "post_chain_bench.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/post/post_process.h"

namespace {

void BM_PostFrameAgainstTrace(benchmark::State& state) {
  benchpost::PostChainBench bench;
  if (!bench.setUp(state)) return;
  zvdx::PostProcess& chain = bench.chain();
  const auto timed = [&](auto&& record) { return bench.timed(record); };

  // The defaults, with auto exposure and the denoisers in every frame.
  zvdx::PostProcessSettings s = chain.settings;
  s.rawBlendAmount = 0.0f;
  s.temporal_aa_on = 1;
  s.bloom_on = 1;
  s.firefly_filter = true;
  s.auto_exposure = 1;
  s.iterations = 5;
  chain.setSettings(s);
  chain.newFrame = false;
  chain.sampleCount = 2;
  const zvdx::FrameConstants constants = bench.core().frameConstants;
  const zvdx::PostProcessFrameInfo info{};
  enum { kFirefly, kRgb, kChecker, kResolveTaa, kExposure, kBloom, kComposite, kStages };
  const char* names[kStages] = {"firefly", "rgb_denoiser", "checker_denoiser", "resolve_taa",
                                "auto_exposure", "bloom", "composite"};
  double ms[kStages] = {}, traceMs = 0, wholeMs = 0;
  int frames = 0;
  for (auto _ : state) {
    traceMs += bench.timedTrace();
    ms[kFirefly] += timed([&] { chain.fireflyFilter(false); });
    zvdx::InteractiveDenoiser* denoisers[2] = {&chain.rgbDenoiser, &chain.checkerDenoiser};
    for (int k = 0; k < 2; ++k)
      ms[kRgb + k] += timed([&] {
        denoisers[k]->denoise(0, 1, &chain.inputs[zvdx::PostProcess::kAlbedo],
                              &chain.inputs[zvdx::PostProcess::kCheckerReflectedAlbedo],
                              &chain.inputs[zvdx::PostProcess::kAdditional], 2, 2);
      });
    ms[kResolveTaa] += timed([&] { chain.resolveAndTemporalAA(0, 30.0f); });
    ms[kExposure] += timed([&] { chain.autoExposure(30.0f); });
    ms[kBloom] += timed([&] { chain.bloom(); });
    ms[kComposite] += timed([&] { chain.composite(0, 1, constants, info); });
    wholeMs += timed([&] { chain.process(2, false, constants, info, 30.0f); });
    ++frames;
  }
  const double f = frames, t = traceMs / f;
  double sum = 0;
  for (double m : ms) sum += m / f;
  state.counters["trace_ms"] = t;
  state.counters["post_frame_ms"] = wholeMs / f;
  state.counters["post_stages_ms"] = sum;
  state.counters["post_over_trace"] = wholeMs / f / t;
  for (int i = 0; i < kStages; ++i) {
    state.counters[std::string(names[i]) + "_ms"] = ms[i] / f;
    state.counters[std::string(names[i]) + "_share"] = ms[i] / f / sum;
  }
}
BENCHMARK(BM_PostFrameAgainstTrace)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
