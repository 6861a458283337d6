// One whole post-processed 1920 x 1080 frame against tracing one sample per
// pixel of the default scene at the same size, in the same run: the firefly
// filter, both interactive denoisers with five wavelet passes, resolve and
// temporal antialiasing, auto exposure, bloom and the composite, each stage
// recorded alone, submitted and waited for, and the chain's own process()
// for the whole frame. Counters are milliseconds per frame and each stage's
// share of the post-processing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "default_scene.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_frame_hooks.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/post/post_process.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

using Clock = std::chrono::steady_clock;

void BM_PostFrameAgainstTrace(benchmark::State& state) {
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
    return state.SkipWithError("no device");
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub.createCore(kWidth, kHeight, 0));
  if (!core || !core->scene || !core->changeResolution(kWidth, kHeight)) return state.SkipWithError("no core");
  core->refreshShaderTables();
  if (!benchscene::buildDefaultScene(*core)) return state.SkipWithError("no scene");
  for (int i = 0; i < 3; ++i) core->renderFrame(0, nullptr, nullptr);
  zvdx::Device& d0 = *hub.context->devices[0];
  zvdx::CommandWrapper& w = *d0.directWrapper;
  zvdx::PostProcess& chain = *core->postProcess;
  zvdx::RasterPassContext& context = *core->rasterContext;
  if (chain.denoiserMode != zvdx::SOLVANE || !chain.rgbDenoiser.texColorHistory[0].resource)
    return state.SkipWithError("the own denoiser is not in use");

  const auto timed = [&](auto&& record) {
    w.execute();
    w.waitForIdle();
    const auto t0 = Clock::now();
    record();
    w.execute();
    w.waitForIdle();
    context.descriptorCursor = 0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  zvdx::RayDispatchParams trace;
  trace.width = core->renderWidth;
  trace.height = core->renderHeight;
  trace.devices.append(0);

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
  const zvdx::FrameConstants constants = core->frameConstants;
  const zvdx::PostProcessFrameInfo info{};
  enum { kFirefly, kRgb, kChecker, kResolveTaa, kExposure, kBloom, kComposite, kStages };
  const char* names[kStages] = {"firefly", "rgb_denoiser", "checker_denoiser", "resolve_taa",
                                "auto_exposure", "bloom", "composite"};
  double ms[kStages] = {}, traceMs = 0, wholeMs = 0;
  int frames = 0;
  for (auto _ : state) {
    trace.sampleIndex = 0;
    traceMs += timed([&] { zvdx::coreFrameDispatchImagePass(*core, trace, zvdx::kRayGenPathTracing); });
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
  core.reset();
}
BENCHMARK(BM_PostFrameAgainstTrace)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
