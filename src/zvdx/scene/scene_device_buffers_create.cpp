// The scene's side of its device buffers: the light-cache factor, the
// light-resampling context, the per-device creation and check, the memory
// estimate that mirrors the sizes, and the colour look-up table.
#include <algorithm>

#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_resampling_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_light_cache_factor.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {
namespace {

constexpr int32_t kFrameSlots = 2;

SceneDeviceBufferSizing makeSpec(const Scene& scene, const SceneDeviceBufferRequest& request) {
  const CameraParams* camera = scene.cameras.empty() ? nullptr : scene.currentCameraParams();
  SceneDeviceBufferSizing sizing;
  sizing.renderWidth = camera ? camera->renderWidth : 0;
  sizing.renderHeight = camera ? camera->renderHeight : 0;
  sizing.outputWidth = scene.outputWidth;
  sizing.outputHeight = scene.outputHeight;
  sizing.deviceCount = scene.devices.count;
  sizing.request = request;
  sizing.rtxdi = request.useRtxdi ? scene.rtxdiContext.get() : nullptr;
  sizing.reservoirArrays = scene.rtxdiReservoirArrays;
  sizing.lutEntries = scene.lutEntries.count ? &scene.lutEntries[0] : nullptr;
  sizing.lutEntryCount = scene.lutEntries.count / 3;
  return sizing;
}

// The context the Part fixes: onion ReGIR on one device, none on several.
std::unique_ptr<LightResamplingContext> makeRtxdiContext(int32_t width, int32_t height, int32_t deviceCount) {
  // The context cannot describe an empty frame.
  if (width <= 0 || height <= 0) return nullptr;
  return std::make_unique<LightResamplingContext>(
      LightResamplingContext::defaultParams(width, height, deviceCount < 2));
}

}  // namespace

bool Scene::createDeviceBuffers(const ZUtils::Table<ID3D12ResourcePtr, 100>& outputBuffers,
                                const ZUtils::Table<ID3D12ResourcePtr, 100>& multimatteBuffers,
                                const SceneDeviceBufferRequest& request) {
  const CameraParams* camera = currentCameraParams();
  const int32_t W = camera->renderWidth, H = camera->renderHeight;
  if (request.lightCache) {
    lightCacheFactor = computeLightCacheFactor(W, H, request.offline != 0, request.cellSize);
    logDebug(&logHandler, "Light cache factor set to %.2f", double(lightCacheFactor));
  } else {
    lightCacheFactor = 0.0f;
  }
  if (request.useRtxdi)
    rtxdiContext = makeRtxdiContext(W, H, devices.count);
  else
    rtxdiContext.reset();

  SceneDeviceBufferSizing sizing = makeSpec(*this, request);
  sizing.lightCacheEntries =
      request.lightCache ? lightCacheEntryCount(int64_t(W) * int64_t(H), lightCacheFactor) : 0;
  const int32_t D = devices.count;
  const int32_t share = D > 0 ? multimatteBuffers.count / D : 0;
  for (int32_t d = 0; d < D && d < deviceData.count; ++d) {
    DeviceData& data = deviceData[d];
    SceneDeviceBuffers& buffers = data.buffers;
    for (int32_t slot = 0; slot < kFrameSlots; ++slot)
      for (int32_t kind = 0; kind < kOutputKindCount; ++kind) {
        const int32_t entry = d * kFrameSlots * kOutputKindCount + slot * kOutputKindCount + kind;
        buffers.frameOutputs[slot][kind] = entry < outputBuffers.count ? outputBuffers[entry] : nullptr;
      }
    data.multimatteBuffers.freeMem();  // releases the references of the last creation
    for (int32_t k = 0; k < share; ++k) data.multimatteBuffers.append(multimatteBuffers[d * share + k]);
    sizing.withPerPixelBytes = share > 0;
    createSceneDeviceBuffers(*devices[d], sizing, buffers);
  }
  // The next resampling frame starts over from reservoir array 0.
  rtxdiFrameState = -1;

  for (int32_t d = 0; d < D && d < deviceData.count; ++d) {
    if (const char* missing = missingSceneDeviceBuffer(deviceData[d].buffers, sizing)) {
      logError(&logHandler, "Device %d: could not create the %s", d, missing);
      loadState = 1;
      return false;
    }
  }
  // The heaps show the new buffers; their layout and stamps stay what the
  // last recreation used.
  const bool usable = createAndFillDescriptorHeap(descriptorHeapLayout(descriptorHeaps.layout.textureSlots),
                                                  descriptorHeaps.stamps);
  if (rasterGizmos) rasterGizmos->createReadbackBuffer();
  // The new gizmo record holds nothing yet: without the gizmos' record the
  // view shows no selection or hover until the next pointer move changes it.
  if (gizmos) gizmos->updateGpuData();
  return usable;
}

uint64_t Scene::estimateDeviceBufferMemory(int width, int height, const SceneDeviceBufferRequest& request,
                                           uint64_t* lightCachePart, uint64_t* tracingPart) {
  // The buffers of a frame of this size, as createDeviceBuffers makes them
  // on each device.
  SceneDeviceBufferSizing sizing = makeSpec(*this, request);
  sizing.renderWidth = sizing.outputWidth = std::max(width, 0);
  sizing.renderHeight = sizing.outputHeight = std::max(height, 0);
  const int64_t pixels = int64_t(sizing.renderWidth) * int64_t(sizing.renderHeight);
  const float factor = request.lightCache
                           ? computeLightCacheFactor(width, height, request.offline != 0, request.cellSize)
                           : 0.0f;
  sizing.lightCacheEntries = request.lightCache ? lightCacheEntryCount(pixels, factor) : 0;
  // Sized for the frame asked about, not for the context of the current one.
  const std::unique_ptr<LightResamplingContext> context =
      request.useRtxdi ? makeRtxdiContext(width, height, devices.count) : nullptr;
  sizing.rtxdi = context.get();
  sizing.withPerPixelBytes = false;
  uint64_t lightCache = 0;
  for (FrameBuffer part : {FrameBuffer::kLightCacheA, FrameBuffer::kLightCacheB}) {
    const FrameBufferSize size = frameBufferSize(part, sizing);
    lightCache += uint64_t(size.count) * uint64_t(size.stride);
  }
  if (lightCachePart) *lightCachePart = lightCache;
  if (tracingPart) {
    *tracingPart = 0;
    for (FrameBuffer part : kTracingOnlyBuffers) {
      const FrameBufferSize size = frameBufferSize(part, sizing);
      *tracingPart += uint64_t(size.count) * uint64_t(size.stride);
    }
  }
  return frameBufferBytes(sizing);
}

void Scene::clearLutEntries() {
  lutEntries.setCount(0);
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d)
    uploadLutData(*devices[d], deviceData[d].buffers, nullptr, 0);
}

}  // namespace zvdx
