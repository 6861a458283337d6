// Render elements read back from the output buffers into the channels of an
// element save: the beauty at the render size, the selected elements, the
// multimattes and the raw beauty, each converted on the host.
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/core/env_var_int.h"
#include "utils/image/half_float.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/vector.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_frame_update.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

constexpr const char* kReadElementSite = "zvdx::ToviraCore::readRenderElement";
constexpr const char* kCountBufferSite = "zvdx::ToviraCore::saveRawOutputElements";
constexpr const char* kMatteBufferSite = "zvdx::ToviraCore::saveRawOutputElements::<lambda_1>::operator ()";

int exrAlbedoSwitch() {
  static EnvVarInt albedo("ZVDX_EXR_ALBEDO", 0);
  return albedo.get();
}

bool boolValue(const Property* p) { return p && p->value.boolValue(); }
float floatValue(const Property* p) { return p ? p->value.floatValue() : 0.0f; }

// Copies `bytes` of a device-0 buffer resting in the unordered-access state
// through the read-back buffer; false, reported against `site`, when the
// read-back buffer cannot be mapped.
bool readDeviceBuffer(Device& main, ID3D12Resource* buffer, ID3D12Resource* readback, uint64_t bytes,
                      void* destination, const char* site, int line) {
  const uint8_t* mapped = readBackUnorderedBuffer(*main.directWrapper, buffer, readback, bytes, site, line);
  if (!mapped) return false;
  std::memcpy(destination, mapped, bytes);
  readback->Unmap(0, nullptr);
  return true;
}

}  // namespace

void ToviraCore::elementMultiplierFor(const CameraParams* camera, float sceneScale, bool applyExposure,
                                      float exposureEV, float autoExposureEV, float out[3]) {
  // The white-balance transform divides by the camera's white colour, as the
  // beauty's camera multipliers do; normalised to a mean of 1.
  ZUtils::Vector balance(1.0f, 1.0f, 1.0f);
  if (camera)
    balance = ZUtils::Vector::safeDivide(
        balance, ZUtils::Vector(camera->whiteBalance[0], camera->whiteBalance[1], camera->whiteBalance[2]));
  const float mean = (balance.x + balance.y + balance.z) * 0.33333334f;
  if (mean > 0.0f && std::isfinite(mean))
    balance = ZUtils::Vector(balance.x / mean, balance.y / mean, balance.z / mean);
  else
    balance = ZUtils::Vector(1.0f, 1.0f, 1.0f);
  out[0] = balance.x;
  out[1] = balance.y;
  out[2] = balance.z;
  if (!applyExposure) return;
  // The physical exposure alone: the largest per-channel factor of a
  // neutral-balanced copy of the camera (1 without physical exposure).
  float k = 1.0f;
  if (camera) {
    CameraParams neutral = *camera;
    neutral.whiteBalance[0] = neutral.whiteBalance[1] = neutral.whiteBalance[2] = 1.0f;
    float factors[4];
    computeCameraMultipliers(neutral, sceneScale, factors);
    k = std::max({factors[0], factors[1], factors[2]});
  }
  const float scale = std::exp2(exposureEV + autoExposureEV) * k;
  for (int c = 0; c < 3; ++c) out[c] *= scale;
}

void ToviraCore::elementMultiplier(float out[3]) {
  const CameraParams* camera = scene && !scene->cameras.empty() ? scene->currentCameraParams() : nullptr;
  const bool apply = postProcessOptions && boolValue(postProcessOptions->apply_exposure);
  const float ev = postProcessOptions ? floatValue(postProcessOptions->exposure) : 0.0f;
  const float autoEv = apply && postProcess ? postProcess->readAutoExposure() : 0.0f;
  elementMultiplierFor(camera, scene ? scene->sceneValue672 : 0.001f, apply, ev, autoEv, out);
}

bool ToviraCore::readRenderElement(void* destination, ID3D12Resource* readback, int kind) {
  const uint64_t bytes =
      uint64_t(outputBufferBytesPerPixel(kind)) * uint64_t(std::max(renderWidth, 0)) * uint64_t(std::max(renderHeight, 0));
  ID3D12Resource* buffer = outputBuffer(0, frameSlot, kind);
  if (!buffer) {
    // An element whose buffer the outputs do not hold reads as zeros.
    std::memset(destination, 0, bytes);
    return true;
  }
  return readDeviceBuffer(*device(0), buffer, readback, bytes, destination, kReadElementSite, __LINE__);
}

bool ToviraCore::saveRawOutputElements(ZUtils::RenderRegionData& region, bool multiFile, bool eightBit) {
  if (!isReady() || coreSceneIsBroken(*this)) return false;
  reapplyPostProcessing();
  const int W = renderWidth, H = renderHeight;
  const int OW = outputWidth, OH = outputHeight;
  if (W <= 0 || H <= 0) return false;
  const int64_t pixels = int64_t(W) * H;
  const int64_t outputPixels = int64_t(std::max(OW, 0)) * std::max(OH, 0);
  const int mattes = deviceCount() > 0 ? multimatteBuffers.count / deviceCount() : 0;
  const RawOutputLayout layout = layoutRawOutputChannels(region, W, H, outputFlags & kElementChannelBits, multiFile,
                                                         exrAlbedoSwitch() != 0, mattes, &multimatteElements);
  float multiplier[3];
  elementMultiplier(multiplier);
  const bool plain = multiplier[0] == 1.0f && multiplier[1] == 1.0f && multiplier[2] == 1.0f;
  const float* m = plain ? nullptr : multiplier;

  // The beauty: the final 8-bit image, or the HDR beauty in EXR saves.
  {
    std::vector<float> output(size_t(outputPixels) * 4);
    if (eightBit) {
      std::vector<uint8_t> bytes(size_t(outputPixels) * 4);
      copyBeauty(bytes.data(), false, true, true);  // B, G, R, A
      for (int64_t p = 0; p < outputPixels; ++p) {
        const uint8_t* b = &bytes[size_t(p) * 4];
        float* o = &output[size_t(p) * 4];
        o[0] = b[2] * 0.003921569f;
        o[1] = b[1] * 0.003921569f;
        o[2] = b[0] * 0.003921569f;
        o[3] = b[3] * 0.003921569f;
      }
    } else {
      std::vector<uint16_t> halves(size_t(outputPixels) * 4);
      copyBeauty(halves.data(), true, false, true);
      for (size_t i = 0; i < halves.size(); ++i) output[i] = ZUtils::halfToFloatFlushed(halves[i]);
    }
    std::vector<float> beauty(size_t(pixels) * 4);
    reduceBeauty(output.data(), OW, OH, beauty.data(), W, H, !eightBit, eightBit ? nullptr : m);
    writeChannelFloats(region, layout.beauty, beauty.data(), 4);
    if (layout.alpha >= 0) {
      std::vector<float> alpha(static_cast<size_t>(pixels));
      for (int64_t p = 0; p < pixels; ++p) alpha[size_t(p)] = beauty[size_t(p) * 4 + 3];
      writeChannelFloats(region, layout.alpha, alpha.data(), 1);
    }
  }
  if (layout.channelCount < 2) return true;

  Device& main = *device(0);
  const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                      D3D12_MEMORY_POOL_UNKNOWN, main.nodeMask, main.nodeMask};
  ID3D12ResourcePtr readback =
      createBuffer(main, uint64_t(pixels) * 16, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
  if (!readback) return false;

  const bool remodulate = beautyWithoutAlbedoAndEmission && layout.channelOf(kElementRawRGBA) >= 0 &&
                          layout.albedo >= 0 &&
                          (layout.channelOf(kElementSelfIllumination) >= 0 || layout.channelOf(kElementBackground) >= 0);
  const uint32_t emissionBit =
      layout.channelOf(kElementSelfIllumination) >= 0 ? kElementSelfIllumination : kElementBackground;
  std::vector<uint8_t> source(size_t(pixels) * 16);
  std::vector<float> values(size_t(pixels) * 4);
  // Linear copies for the raw beauty's re-modulation, which 8-bit saves
  // would otherwise take from the sRGB-encoded channels.
  std::vector<float> linearAlbedo, linearEmission;

  const auto colourInto = [&](int channel, int kind, uint32_t mask, bool srgb, const float* scale,
                              std::vector<float>* linearCopy) {
    if (!readRenderElement(source.data(), readback.get(), kind)) return false;
    const int components = outputBufferChannelCount(kind);
    const bool half = outputBufferFormat(kind) == DXGI_FORMAT_R16G16B16A16_FLOAT;
    convertColorElement(source.data(), half, components, pixels, mask, false, scale, values.data());
    if (linearCopy) linearCopy->assign(values.begin(), values.begin() + pixels * 3);
    if (srgb) encodeSrgb(values.data(), pixels * 3);
    writeChannelFloats(region, channel, values.data(), 3);
    return true;
  };

  const uint32_t order[] = {kElementBumpedNormals, kElementZ,          kElementVelocity,
                            kElementSelfIllumination, kElementBackground, 0 /* albedo */,
                            kElementLighting,     kElementGI,         kElementReflection,
                            kElementSpecular,     kElementRefraction, kElementAtmosphere,
                            kElementDiffuseFilter, kElementObjectMask, kElementMaterialMask};
  for (const uint32_t bit : order) {
    if (bit == 0) {
      if (layout.albedo >= 0 &&
          !colourInto(layout.albedo, kOutputAlbedo, 0, eightBit, nullptr, remodulate ? &linearAlbedo : nullptr))
        return false;
      continue;
    }
    const int channel = layout.channelOf(bit);
    if (channel < 0) continue;
    const RawElementChannel& e = *findRawElement(bit);
    if (bit == kElementZ) {
      if (!readRenderElement(source.data(), readback.get(), e.kind)) return false;
      convertHalfComponent(reinterpret_cast<const uint16_t*>(source.data()), 4, 3, pixels, values.data());
      writeChannelFloats(region, channel, values.data(), 1);
    } else if (bit == kElementVelocity) {
      if (!readRenderElement(source.data(), readback.get(), e.kind)) return false;
      std::memcpy(values.data(), source.data(), size_t(pixels) * 8);
      writeChannelFloats(region, channel, values.data(), 2);
    } else {
      const bool emission = remodulate && bit == emissionBit;
      if (!colourInto(channel, e.kind, bit, eightBit && e.srgb, e.multiplier ? m : nullptr,
                      emission ? &linearEmission : nullptr))
        return false;
    }
  }

  // Multimattes: each RGBA8 buffer divided by the scene's per-pixel count.
  if (layout.matteCount > 0) {
    ID3D12Resource* counts = coreSceneSampleCountBuffer(*this, 0);
    if (!counts) return false;
    std::vector<uint8_t> countBytes(static_cast<size_t>(pixels));
    if (!readDeviceBuffer(main, counts, readback.get(), uint64_t(pixels), countBytes.data(), kCountBufferSite,
                          __LINE__))
      return false;
    for (int i = 0; i < layout.matteCount; ++i) {
      ID3D12Resource* matte = multimatteBuffers[i].get();
      if (!matte) continue;
      if (!readDeviceBuffer(main, matte, readback.get(), uint64_t(pixels) * 4, source.data(), kMatteBufferSite,
                            __LINE__))
        return false;
      convertMultiMatte(source.data(), countBytes.data(), pixels, values.data());
      writeChannelFloats(region, layout.firstMatte + i, values.data(), 4);
    }
  }

  // The raw beauty, re-modulated when the accumulation left albedo and emission out.
  if (const int raw = layout.channelOf(kElementRawRGBA); raw >= 0) {
    if (!readRenderElement(source.data(), readback.get(), kOutputBeauty)) return false;
    const auto* halves = reinterpret_cast<const uint16_t*>(source.data());
    for (int64_t i = 0; i < pixels * 4; ++i) values[size_t(i)] = ZUtils::halfToFloatFlushed(halves[i]);
    if (m)
      for (int64_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) values[size_t(p * 4 + c)] *= m[c];
    if (remodulate && linearAlbedo.size() == size_t(pixels) * 3 && linearEmission.size() == size_t(pixels) * 3)
      remodulateRaw(values.data(), linearAlbedo.data(), linearEmission.data(), pixels);
    writeChannelFloats(region, raw, values.data(), 4);
  }
  return true;
}

}  // namespace zvdx
