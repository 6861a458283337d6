// Render elements read back from the output buffers into the channels of an
// element save: the beauty at the render size, the selected elements, the
// multimattes and the raw beauty, each converted on the host.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// The read-back buffer mapped after a copy of one output buffer, unmapped
// when it goes; the conversions read its rows in place instead of copying
// the whole frame first.
struct MappedElement {
  ID3D12Resource* readback = nullptr;
  const uint8_t* bytes = nullptr;
  MappedElement() = default;
  MappedElement(const MappedElement&) = delete;
  MappedElement& operator=(const MappedElement&) = delete;
  ~MappedElement() {
    if (bytes) readback->Unmap(0, nullptr);
  }
};

// Runs of this many pixels at a time keep the host's working copies small.
constexpr int64_t kRowPixels = 4096;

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

namespace {

// Output `kind` of the main device's current slot, through the read-back
// buffer. False only when the map failed; a kind the outputs do not hold
// leaves `out.bytes` null (it reads as zeros).
bool mapRenderElement(ToviraCore& core, ID3D12Resource* readback, int kind, MappedElement& out) {
  const uint64_t bytes = uint64_t(outputBufferBytesPerPixel(kind)) * uint64_t(std::max(core.renderWidth, 0)) *
                         uint64_t(std::max(core.renderHeight, 0));
  ID3D12Resource* buffer = core.outputBuffer(0, core.frameSlot, kind);
  if (!buffer) return true;
  out.readback = readback;
  out.bytes = readBackUnorderedBuffer(*core.device(0)->directWrapper, buffer, readback, bytes, kReadElementSite,
                                      __LINE__);
  return out.bytes != nullptr;
}

}  // namespace

bool ToviraCore::readRenderElement(void* destination, ID3D12Resource* readback, int kind) {
  const uint64_t bytes =
      uint64_t(outputBufferBytesPerPixel(kind)) * uint64_t(std::max(renderWidth, 0)) * uint64_t(std::max(renderHeight, 0));
  MappedElement mapped;
  if (!mapRenderElement(*this, readback, kind, mapped)) return false;
  // An element whose buffer the outputs do not hold reads as zeros.
  if (mapped.bytes)
    std::memcpy(destination, mapped.bytes, bytes);
  else
    std::memset(destination, 0, bytes);
  return true;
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
                                                         exrAlbedoChannelOn(), mattes, &multimatteElements);
  float multiplier[3];
  elementMultiplier(multiplier);
  const bool plain = multiplier[0] == 1.0f && multiplier[1] == 1.0f && multiplier[2] == 1.0f;
  const float* m = plain ? nullptr : multiplier;
  std::vector<float> row(static_cast<size_t>(kRowPixels) * 4), alphaRow(static_cast<size_t>(kRowPixels));

  // The beauty: the final 8-bit image, or the HDR beauty in EXR saves. At
  // the render size it goes to the channel a run of pixels at a time; an
  // upscaled output is reduced whole.
  {
    std::vector<uint8_t> bytes(size_t(outputPixels) * (eightBit ? 4 : 8));
    if (eightBit)
      copyBeauty(bytes.data(), false, true, true);  // B, G, R, A
    else
      copyBeauty(bytes.data(), true, false, true);
    const auto toFloats = [&](int64_t first, int64_t n, float* out) {
      for (int64_t k = 0; k < n; ++k) {
        float* o = out + k * 4;
        if (eightBit) {
          const uint8_t* b = &bytes[size_t(first + k) * 4];
          o[0] = b[2] * 0.003921569f;
          o[1] = b[1] * 0.003921569f;
          o[2] = b[0] * 0.003921569f;
          o[3] = b[3] * 0.003921569f;
        } else {
          const uint16_t* h = reinterpret_cast<const uint16_t*>(bytes.data()) + (first + k) * 4;
          for (int c = 0; c < 4; ++c) o[c] = ZUtils::halfToFloatFlushed(h[c]);
        }
      }
    };
    const auto writeBeauty = [&](const float* values, int64_t first, int64_t n) {
      writeChannelFloats(region, layout.beauty, values, 4, first, n);
      if (layout.alpha < 0) return;
      for (int64_t k = 0; k < n; ++k) alphaRow[size_t(k)] = values[k * 4 + 3];
      writeChannelFloats(region, layout.alpha, alphaRow.data(), 1, first, n);
    };
    if (OW == W && OH == H) {
      for (int64_t first = 0; first < pixels; first += kRowPixels) {
        const int64_t n = std::min(kRowPixels, pixels - first);
        toFloats(first, n, row.data());
        if (!eightBit && m)
          for (int64_t k = 0; k < n; ++k)
            for (int c = 0; c < 3; ++c) row[size_t(k * 4 + c)] *= m[c];
        writeBeauty(row.data(), first, n);
      }
    } else {
      std::vector<float> output(size_t(outputPixels) * 4);
      toFloats(0, outputPixels, output.data());
      std::vector<uint8_t>().swap(bytes);
      std::vector<float> beauty(size_t(pixels) * 4);
      reduceBeauty(output.data(), OW, OH, beauty.data(), W, H, !eightBit, eightBit ? nullptr : m);
      std::vector<float>().swap(output);
      for (int64_t first = 0; first < pixels; first += kRowPixels)
        writeBeauty(beauty.data() + first * 4, first, std::min(kRowPixels, pixels - first));
    }
  }
  if (layout.channelCount < 2) return true;

  Device& main = *device(0);
  const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                      D3D12_MEMORY_POOL_UNKNOWN, main.nodeMask, main.nodeMask};
  ID3D12ResourcePtr readback =
      createBuffer(main, uint64_t(pixels) * 16, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
  if (!readback) return false;

  // The colour elements and masks hold sums: each pixel's divided by its sample count.
  std::vector<float> inverseCounts;
  bool summed = false;
  for (const RawElementChannel& e : kRawElementChannels)
    summed = summed || (layout.channelOf(e.bit) >= 0 && isSummedOutputKind(e.kind));
  if (summed) {
    // With several devices each traces its own rows, which the band copies
    // brought to the main device: a pixel's count is that of the device
    // that traced it, the only one whose count is not 0.
    std::vector<uint32_t> counts(static_cast<size_t>(pixels), 0u), deviceCounts;
    for (int d = 0; d < deviceCount(); ++d) {
      ID3D12Resource* buffer = coreScenePixelSampleCounts(*this, d);
      if (!buffer) return false;
      ID3D12Resource* target = readback.get();
      ID3D12ResourcePtr own;
      if (d > 0) {
        Device& other = *device(d);
        const D3D12_HEAP_PROPERTIES otherHeap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                                 D3D12_MEMORY_POOL_UNKNOWN, other.nodeMask, other.nodeMask};
        own = createBuffer(other, uint64_t(pixels) * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                           otherHeap);
        if (!own) return false;
        target = own.get();
      }
      deviceCounts.resize(counts.size());
      if (!readDeviceBuffer(*device(d), buffer, target, uint64_t(pixels) * 4, deviceCounts.data(), kReadElementSite,
                            __LINE__))
        return false;
      for (size_t p = 0; p < counts.size(); ++p) counts[p] = std::max(counts[p], deviceCounts[p]);
    }
    inverseCounts.resize(counts.size());
    for (size_t p = 0; p < counts.size(); ++p) inverseCounts[p] = counts[p] ? 1.0f / float(counts[p]) : 0.0f;
  }

  const bool remodulate = beautyWithoutAlbedoAndEmission && layout.channelOf(kElementRawRGBA) >= 0 &&
                          layout.albedo >= 0 &&
                          (layout.channelOf(kElementSelfIllumination) >= 0 || layout.channelOf(kElementBackground) >= 0);
  const uint32_t emissionBit =
      layout.channelOf(kElementSelfIllumination) >= 0 ? kElementSelfIllumination : kElementBackground;
  // Linear copies for the raw beauty's re-modulation, which 8-bit saves
  // would otherwise take from the sRGB-encoded channels.
  std::vector<float> linearAlbedo, linearEmission;

  const auto colourInto = [&](int channel, int kind, uint32_t mask, bool srgb, const float* scale,
                              std::vector<float>* linearCopy) {
    MappedElement source;
    if (!mapRenderElement(*this, readback.get(), kind, source)) return false;
    if (linearCopy) linearCopy->assign(size_t(pixels) * 3, 0.0f);
    if (!source.bytes) return true;  // no buffer: the channel keeps its zeros
    const int components = outputBufferChannelCount(kind);
    const int bytesPerPixel = outputBufferBytesPerPixel(kind);
    const bool half = outputBufferFormat(kind) == DXGI_FORMAT_R16G16B16A16_FLOAT;
    const float* inverse = isSummedOutputKind(kind) && !inverseCounts.empty() ? inverseCounts.data() : nullptr;
    for (int64_t first = 0; first < pixels; first += kRowPixels) {
      const int64_t n = std::min(kRowPixels, pixels - first);
      convertColorElement(source.bytes + first * bytesPerPixel, half, components, n, mask, false, scale, row.data(),
                          inverse ? inverse + first : nullptr);
      if (linearCopy) std::copy_n(row.data(), n * 3, linearCopy->data() + first * 3);
      if (srgb) encodeSrgb(row.data(), n * 3);
      writeChannelFloats(region, channel, row.data(), 3, first, n);
    }
    return true;
  };
  // Components straight from a buffer of floats or halves: Z, velocity, raw beauty.
  const auto componentsInto = [&](int channel, int kind, int components, const auto& convert) {
    MappedElement source;
    if (!mapRenderElement(*this, readback.get(), kind, source)) return false;
    if (!source.bytes) return true;
    for (int64_t first = 0; first < pixels; first += kRowPixels) {
      const int64_t n = std::min(kRowPixels, pixels - first);
      convert(source.bytes, first, n, row.data());
      writeChannelFloats(region, channel, row.data(), components, first, n);
    }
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
    bool read = true;
    if (bit == kElementZ) {
      read = componentsInto(channel, e.kind, 1, [](const uint8_t* src, int64_t first, int64_t n, float* out) {
        convertHalfComponent(reinterpret_cast<const uint16_t*>(src) + first * 4, 4, 3, n, out);
      });
    } else if (bit == kElementVelocity) {
      read = componentsInto(channel, e.kind, 2, [](const uint8_t* src, int64_t first, int64_t n, float* out) {
        std::memcpy(out, src + first * 8, size_t(n) * 8);
      });
    } else {
      const bool emission = remodulate && bit == emissionBit;
      read = colourInto(channel, e.kind, bit, eightBit && e.srgb, e.multiplier ? m : nullptr,
                        emission ? &linearEmission : nullptr);
    }
    if (!read) return false;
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
      MappedElement source;
      source.readback = readback.get();
      source.bytes = readBackUnorderedBuffer(*main.directWrapper, matte, readback.get(), uint64_t(pixels) * 4,
                                             kMatteBufferSite, __LINE__);
      if (!source.bytes) return false;
      for (int64_t first = 0; first < pixels; first += kRowPixels) {
        const int64_t n = std::min(kRowPixels, pixels - first);
        convertMultiMatte(source.bytes + first * 4, countBytes.data() + first, n, row.data());
        writeChannelFloats(region, layout.firstMatte + i, row.data(), 4, first, n);
      }
    }
  }

  // The raw beauty, re-modulated when the accumulation left albedo and emission out.
  if (const int raw = layout.channelOf(kElementRawRGBA); raw >= 0) {
    const bool remodulated =
        remodulate && linearAlbedo.size() == size_t(pixels) * 3 && linearEmission.size() == size_t(pixels) * 3;
    if (!componentsInto(raw, kOutputBeauty, 4, [&](const uint8_t* src, int64_t first, int64_t n, float* out) {
          const auto* halves = reinterpret_cast<const uint16_t*>(src) + first * 4;
          for (int64_t i = 0; i < n * 4; ++i) out[i] = ZUtils::halfToFloatFlushed(halves[i]);
          if (m)
            for (int64_t p = 0; p < n; ++p)
              for (int c = 0; c < 3; ++c) out[p * 4 + c] *= m[c];
          if (remodulated)
            remodulateRaw(out, linearAlbedo.data() + first * 3, linearEmission.data() + first * 3, n);
        }))
      return false;
  }
  return true;
}

}  // namespace zvdx
