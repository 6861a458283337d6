// One overlay frame at 1920 x 1080 on the software device, as the core's
// overlay step and output pass record it: 100 light symbols, the rotate
// gizmo with its FXAA resolve, the rule-of-thirds guide and the output pass
// (composeOutput) into a 1920 x 1080 target; against a plain parallel row
// copy of the 1920 x 1080 half-float final image. Each frame is submitted
// and waited for alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kLights = 100;

class OverlayFrame {
 public:
  const char* start() {
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
      return "no device";
    devices.append(device);
    hub = std::make_unique<zvdx::ToviraHub>(nullptr, devices, 0, nullptr);
    core.reset(hub->createCore(kWidth, kHeight, 0));
    if (!core || !core->scene || !core->changeResolution(kWidth, kHeight)) return "no core";
    core->setViewportSize(kWidth, kHeight);
    zvdx::RasterGizmosRenderer& gizmos = *core->gizmoRenderer;
    if (gizmos.width != kWidth || !gizmos.overlay.resource) return "no overlay targets";

    camera = *core->scene->currentCameraParams();
    camera.transform.offset = {-380.0f, -520.0f, 300.0f};
    camera.lookAt({0.0f, 0.0f, 140.0f});
    camera.renderWidth = kWidth;
    camera.renderHeight = kHeight;
    camera.changed = 1;

    // A 10 x 10 field of lights of every type around the gizmo.
    std::vector<zvdx::HLSLLightData> records(kLights);
    for (int i = 0; i < kLights; ++i) {
      zvdx::HLSLLightData& r = records[size_t(i)];
      std::memset(&r, 0, sizeof r);
      r.typeAndFlags = uint32_t(i % 12);
      r.tmX[0] = r.tmY[1] = r.tmZ[2] = 1.0f;
      r.pos[0] = -450.0f + 100.0f * float(i % 10);
      r.pos[1] = -450.0f + 100.0f * float(i / 10);
      r.pos[2] = 150.0f;
      r.uid = i;
      const zvdx::LightGizmoRange& range = gizmos.lightRanges.at(int32_t(r.typeAndFlags));
      zvdx::RasterDrawItem item;
      item.indexCount = uint32_t(range.vertexCount);
      item.firstIndex = uint32_t(range.firstVertex);
      item.tag = 1;
      item.reserved = uint32_t(i);
      items.append(item);
    }
    core->device(0)->createBufferWithData(lights, records.data(), kLights, 208, "bufRasterGizmoLights", "");

    zvdx::RasterGizmoState state;
    state.currentGizmoTool = 3;
    state.visible = 1;
    state.position = {0.0f, 0.0f, 140.0f};
    gizmos.setState(state);
    core->gridOverlay->type = 0;
    core->gridOverlay->colour[0] = 1.0f;

    target = core->rasterContext->createTexture2D(kWidth, kHeight, 4, 1, 0.0f, 0, 1,
                                                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                                  D3D12_RESOURCE_STATE_COMMON, "bench target");
    if (!target.resource) return "no target";
    frame();  // warms the passes and the label mesh
    if (!gizmos.drewManipulation) return "the gizmo was not drawn";
    return nullptr;
  }

  enum Part { kWhole, kClearsOnly, kLightsOnly, kGizmoAndResolve, kGuide, kOutputPass };

  // Milliseconds of one overlay frame (or one part of it) recorded, submitted and finished.
  double frame(Part part = kWhole) {
    zvdx::CommandWrapper& w = *core->device(0)->directWrapper;
    w.execute();
    w.waitForIdle();
    const auto t0 = std::chrono::steady_clock::now();
    zvdx::RasterGizmosRenderer& gizmos = *core->gizmoRenderer;
    if (part != kGuide && part != kOutputPass)
      gizmos.draw(camera, &lights, items, part == kWhole || part == kLightsOnly,
                  part == kWhole || part == kGizmoAndResolve, 1.0f);
    if (part == kWhole || part == kGuide) core->gridOverlay->draw(gizmos.overlay, false);
    if (part == kWhole || part == kOutputPass)
      core->postProcess->composeOutput(nullptr, &gizmos.overlay, &target, nullptr);
    w.execute();
    w.waitForIdle();
    core->rasterContext->descriptorCursor = 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

  ID3D12DevicePtr device;
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  std::unique_ptr<zvdx::ToviraHub> hub;
  std::unique_ptr<zvdx::ToviraCore> core;  // released before the hub
  zvdx::CameraParams camera;
  zvdx::GpuBuffer lights;
  zvdx::RasterDrawList items;
  zvdx::Texture target;

  ~OverlayFrame() {
    target = zvdx::Texture();
    lights = zvdx::GpuBuffer();
    core.reset();
  }
};

void BM_OverlayFrame(benchmark::State& state) {
  OverlayFrame f;
  if (const char* why = f.start()) {
    state.SkipWithError(why);
    return;
  }
  for (auto _ : state) state.SetIterationTime(f.frame() / 1000.0);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// Where the frame's time goes: the three clears alone, with the light
// symbols, with the gizmo and its resolve, the guide, the output pass.
void BM_OverlayFramePart(benchmark::State& state) {
  OverlayFrame f;
  if (const char* why = f.start()) {
    state.SkipWithError(why);
    return;
  }
  const auto part = OverlayFrame::Part(state.range(0));
  for (auto _ : state) state.SetIterationTime(f.frame(part) / 1000.0);
}
BENCHMARK(BM_OverlayFramePart)
    ->ArgName("part")
    ->DenseRange(1, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The reference: the 1920 x 1080 half-float final image, one memcpy per row on the device's pool.
void BM_PlainParallelHalfFloatCopy(benchmark::State& state) {
  using namespace d3d12::engine;
  const TextureLayout layout =
      computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kWidth, kHeight, 1, 1);
  std::vector<std::byte> image(layout.totalBytes), copy(size_t(kWidth) * kHeight * 8);
  const Subresource& s = layout.subresources[0];
  for (auto _ : state)
    d3d12::deviceExecutor().parallelFor(kHeight, 8, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y)
        std::memcpy(copy.data() + y * kWidth * 8, image.data() + s.offset + y * s.rowPitch, kWidth * 8);
    });
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 8);
}
BENCHMARK(BM_PlainParallelHalfFloatCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
