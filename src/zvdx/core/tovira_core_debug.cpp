// The post-processing's debug channels: their names and their dump to PNG
// files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/core/atomic_file_save.h"
#include "platform/d3d12/engine/format.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

// Clamping comes first so that HDR values above 1 end at 255 instead of wrapping, and the added
// 0.5 turns the truncating cast into rounding: 0.5 gives 127.5 + 0.5 = 128.
uint8_t toByte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// The final image (8-bit, or half floats with HDR output) as an 8-bit PNG;
// false (logged) when it cannot be read back or written.
bool saveFinalImage(Device& device, RasterPassContext& context, Texture& image, const char* path) {
  CommandWrapper* wrapper = device.directWrapper;
  if (!wrapper || !image.resource) return false;
  const bool half = image.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const uint32_t width = uint32_t(image.width), height = uint32_t(image.height);
  const uint32_t texel = half ? 8 : 4;
  // Direct3D 12 wants each row of a buffer footprint to start on a 256-byte boundary, so the row
  // size is rounded up: 100 pixels of 4 bytes are 400 bytes and get a pitch of 512.
  const uint64_t pitch = (uint64_t(width) * texel + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) /
                         D3D12_TEXTURE_DATA_PITCH_ALIGNMENT * D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
  const D3D12_HEAP_PROPERTIES readbackHeap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  ID3D12ResourcePtr readback = createBuffer(device, pitch * height, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COPY_DEST, readbackHeap);
  if (!readback) return false;
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = readback.get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = {0, {image.format, width, height, 1, UINT(pitch)}};
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = image.resource.get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  // Remembered before the transition, so that the image returns to the state its other users
  // expect once the copy is recorded.
  const D3D12_RESOURCE_STATES state = image.state;
  context.transition(image, D3D12_RESOURCE_STATE_COPY_SOURCE);
  wrapper->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  context.transition(image, state);
  // The copy is only recorded so far. It has to finish on the GPU before the buffer is mapped, and
  // before the local read-back buffer is released on return.
  wrapper->execute();
  wrapper->waitForIdle();
  void* mapped = nullptr;
  const HRESULT hr = readback->Map(0, nullptr, &mapped);
  if (FAILED(hr) || !mapped) {
    reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, "zvdx::ToviraCore::dumpDebugChannels", __LINE__);
    return false;
  }
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // Source rows lie `pitch` apart and output rows are tightly packed, which drops the padding:
    // at 100 pixels wide, row 2 is read from byte 1024 and written at byte 800.
    const uint8_t* row = static_cast<const uint8_t*>(mapped) + y * pitch;
    uint8_t* out = &pixels[size_t(y) * width * 4];
    if (!half) {
      std::memcpy(out, row, size_t(width) * 4);
      continue;
    }
    const auto* halves = reinterpret_cast<const uint16_t*>(row);
    // All four channels, alpha included, go through the same clamp; no tone curve is applied here.
    for (uint32_t i = 0; i < width * 4; ++i) out[i] = toByte(d3d12::engine::halfToFloat(halves[i]));
  }
  readback->Unmap(0, nullptr);
  ImageDescriptor image8;
  image8.width = width;
  image8.height = height;
  const ZUtils::ErrorCode error = ZUtils::saveThroughTemporary(
      path, [&](const char* temporary) { return ::SavePNGFile(temporary, toImageDescription(image8), pixels.data()); });
  if (error) {
    const ZUtils::CharString text = error.toString();
    logError(&logHandler, "Saving %s failed: %s", path, text.ptr() ? text.ptr() : "");
    return false;
  }
  return true;
}

}  // namespace

// Borrows the live postProcessSettings: four fields are saved, overridden while each debug channel
// is processed and written, then put back. A return added between those steps would leave the
// overrides in place for later frames.
void ToviraCore::dumpDebugChannels(void* target) {
  waitForAllDevices();
  const int32_t debugTexture = postProcessSettings.debug_texture_id;
  const int32_t bloom = postProcessSettings.bloom_on;
  const int32_t motionBlur = postProcessSettings.motion_blur_on;
  const float blend = postProcessSettings.rawBlendAmount;
  postProcessSettings.debug_texture_id = 0;
  postProcessSettings.bloom_on = 0;
  postProcessSettings.motion_blur_on = 0;
  postProcessSettings.rawBlendAmount = 0.0f;

  PostProcessFrameInfo info;
  info.frameIndex = scene ? scene->passCounter : 0;
  for (int k = 1; k <= kDebugTextureCount; ++k) {
    postProcessSettings.debug_texture_id = k;
    char name[8192];
    // The name has no directory, so the files land in the process's working directory.
    std::snprintf(name, sizeof name, "%s.%02d.%s.png", "DebugChannel", k, debugTextureName(k).ptr());
    if (postProcess) {
      // The post-processing holds its own settings, so each new channel id has to be handed over
      // before process() runs.
      postProcess->setSettings(postProcessSettings);
      postProcess->process(samplesDone, false, frameConstants, info, float(samplesPerSecond));
    }
    postProcessSettings.rawBlendAmount = 0.5f;
    // The result is not checked, so one channel that cannot be saved does not stop the remaining
    // ones.
    if (postProcess && rasterContext && deviceCount() > 0)
      saveFinalImage(*device(0), *rasterContext, postProcess->texFinalResult, name);
    postProcessSettings.rawBlendAmount = 0.0f;
  }

  // Runs before the restore below, while the post-processing still holds the last channel's
  // settings.
  if (postProcess) postProcess->composeOutput(nullptr, nullptr, static_cast<Texture*>(target), nullptr);
  postProcessSettings.debug_texture_id = debugTexture;
  postProcessSettings.bloom_on = bloom;
  postProcessSettings.motion_blur_on = motionBlur;
  postProcessSettings.rawBlendAmount = blend;
  // Restoring the member alone is not enough: without this call the post-processing would keep the
  // last debug id and the disabled effects.
  if (postProcess) postProcess->setSettings(postProcessSettings);
}

// The zvdx:: qualifier is required, since the bare name would find this member and recurse without
// end.
ZUtils::CharString ToviraCore::debugTextureName(int id) { return zvdx::debugTextureName(id); }

}  // namespace zvdx
