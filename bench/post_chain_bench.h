#pragma once
// The renderer core on the first device with the default scene traced at
// 1920 x 1080 and the own denoiser in the chain, for the benchmarks that time
// post-processing stages against tracing one sample per pixel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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
#include "zvdx/post/post_process.h"

namespace benchpost {

class PostChainBench {
 public:
  static constexpr int kWidth = 1920, kHeight = 1080;

  // False, with the state skipped, where there is no device, core, scene or
  // own denoiser.
  bool setUp(benchmark::State& state) {
    const char* why = start();
    if (why) state.SkipWithError(why);
    return !why;
  }

  zvdx::ToviraCore& core() { return *core_; }
  zvdx::PostProcess& chain() { return *core_->postProcess; }
  zvdx::RasterPassContext& context() { return *core_->rasterContext; }

  // Milliseconds of what `record` records, submitted alone on the direct
  // queue after the work before it is done.
  template <class Record>
  double timed(Record&& record) {
    zvdx::CommandWrapper& w = *hub_->context->devices[0]->directWrapper;
    w.execute();
    w.waitForIdle();
    const auto t0 = std::chrono::steady_clock::now();
    record();
    w.execute();
    w.waitForIdle();
    core_->rasterContext->descriptorCursor = 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

  // Milliseconds of tracing one sample per pixel of the scene.
  double timedTrace() {
    trace_.sampleIndex = 0;
    return timed([&] { zvdx::coreFrameDispatchImagePass(*core_, trace_, zvdx::kRayGenPathTracing); });
  }

 private:
  // Null once the frame's buffers are there, else why not.
  const char* start() {
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device_.put())))) return "no device";
    devices_.append(device_);
    hub_ = std::make_unique<zvdx::ToviraHub>(nullptr, devices_, 0, nullptr);
    core_.reset(hub_->createCore(kWidth, kHeight, 0));
    if (!core_ || !core_->scene || !core_->changeResolution(kWidth, kHeight)) return "no core";
    core_->refreshShaderTables();
    if (!benchscene::buildDefaultScene(*core_)) return "no scene";
    // Two frames build, bind and trace; the chain then holds the frame's buffers.
    for (int i = 0; i < 3; ++i) core_->renderFrame(0, nullptr, nullptr);
    const zvdx::PostProcess& chain = *core_->postProcess;
    if (chain.denoiserMode != zvdx::SOLVANE || !chain.rgbDenoiser.texColorHistory[0].resource)
      return "the own denoiser is not in use";
    trace_.width = core_->renderWidth;
    trace_.height = core_->renderHeight;
    trace_.devices.append(0);
    return nullptr;
  }

  ID3D12DevicePtr device_;
  ZUtils::Table<ID3D12DevicePtr, 100> devices_;
  std::unique_ptr<zvdx::ToviraHub> hub_;
  std::unique_ptr<zvdx::ToviraCore> core_;  // released before the hub
  zvdx::RayDispatchParams trace_;
};

}  // namespace benchpost
