// Render elements read back from the output buffers into the channels of an
// element save: the beauty at the render size, the selected elements, the
// multimattes and the raw beauty, each converted on the host.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <Imath/half.h>

#include "utils/image/half_float.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/vector.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_frame_update.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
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

namespace {

// How a channel of an element save is made from the output buffers.
struct MadeChannel {
  enum Source { kNone, kBeauty, kAlpha, kColour, kZ, kVelocity, kRaw, kMatte, kSamples } source = kNone;
  int kind = 0;
  uint32_t mask = 0;
  bool srgb = false;
  bool scaled = false;
  int matte = -1;
};

// The element channels of a save, read from the main device's output
// buffers a batch of rows at a time through a read-back buffer the size of
// one batch.
class ElementRows final : public ZUtils::RegionRowSource {
 public:
  ElementRows(ToviraCore& core, const RawOutputLayout& layout, const float* multiplier, int channels)
      : core(core), width(core.renderWidth), height(core.renderHeight), layout(layout),
        made(size_t(std::max(channels, 0))) {
    if (multiplier) {
      std::copy_n(multiplier, 3, scale);
      m = scale;
    }
  }

  bool makesChannel(int channel) const override {
    return channel >= 0 && size_t(channel) < made.size() && made[size_t(channel)].source != MadeChannel::kNone;
  }

  bool readRows(int channel, int y, int rows, float* out) override {
    // Outputs resized since the region was laid out no longer hold its rows.
    if (core.renderWidth != width || core.renderHeight != height) return false;
    const int W = width;
    rows = std::min(rows, height - y);
    if (!makesChannel(channel) || y < 0 || rows <= 0) return false;
    const int64_t first = int64_t(y) * W, n = int64_t(rows) * W;
    const MadeChannel& c = made[size_t(channel)];
    switch (c.source) {
      case MadeChannel::kBeauty:
        if (!beautyRows(first, n, out)) return false;
        if (!eightBit && m)
          for (int64_t k = 0; k < n; ++k)
            for (int j = 0; j < 3; ++j) out[k * 4 + j] *= m[j];
        return true;
      case MadeChannel::kAlpha:
        alphas.resize(size_t(n) * 4);
        if (!beautyRows(first, n, alphas.data())) return false;
        for (int64_t k = 0; k < n; ++k) out[k] = alphas[size_t(k * 4 + 3)];
        return true;
      case MadeChannel::kColour:
        return colourRows(c, first, n, out);
      case MadeChannel::kZ:
        return bufferRows(c.kind, first, n, out, 1, [&](const uint8_t* src) {
          convertHalfComponent(reinterpret_cast<const uint16_t*>(src), 4, 3, n, out);
        });
      case MadeChannel::kVelocity:
        return bufferRows(c.kind, first, n, out, 2, [&](const uint8_t* src) { std::memcpy(out, src, size_t(n) * 8); });
      case MadeChannel::kRaw:
        return rawRows(c, first, n, out);
      case MadeChannel::kMatte:
        return matteRows(c, first, n, out);
      case MadeChannel::kSamples:
        if (!inverseCountRows(first, n)) return false;
        for (int64_t k = 0; k < n; ++k) out[k] = float(counts[size_t(k)]);
        return true;
      default:
        return false;
    }
  }

  ToviraCore& core;
  const int width, height;  // of the region
  RawOutputLayout layout;
  std::vector<MadeChannel> made;
  float scale[3] = {1, 1, 1};
  const float* m = nullptr;
  bool remodulate = false;
  MadeChannel albedo, emission;  // what the raw beauty's re-modulation reads
  // The final 8-bit image (B, G, R, A) or the HDR beauty's halves, at the
  // output size; with beautyByRows the halves of the rows read last.
  std::vector<uint8_t> beauty;
  bool eightBit = false, beautyByRows = false;

  // Pixels [first, first + n) of the beauty as RGBA floats, whole rows when by rows.
  bool beautyRows(int64_t first, int64_t n, float* out) {
    if (!beautyByRows) {
      beautyFloats(first, n, out);
      return true;
    }
    // The beauty and the alpha of a batch share one read.
    if (beautyFirst != first || int64_t(beauty.size()) != n * 8) {
      beautyFirst = -1;
      beauty.resize(size_t(n) * 8);
      if (!core.copyBeautyRows(reinterpret_cast<uint16_t*>(beauty.data()), int(first / width), int(n / width),
                               beautyReadback, beautyReadbackBytes))
        return false;
      beautyFirst = first;
    }
    beautyFloats(0, n, out);
    return true;
  }

  // Pixels [first, first + n) of the beauty as RGBA floats.
  void beautyFloats(int64_t first, int64_t n, float* out) const {
    for (int64_t k = 0; k < n; ++k) {
      float* o = out + k * 4;
      if (eightBit) {
        const uint8_t* b = &beauty[size_t(first + k) * 4];
        o[0] = b[2] * 0.003921569f;
        o[1] = b[1] * 0.003921569f;
        o[2] = b[0] * 0.003921569f;
        o[3] = b[3] * 0.003921569f;
      } else {
        const uint16_t* h = reinterpret_cast<const uint16_t*>(beauty.data()) + (first + k) * 4;
        for (int c = 0; c < 4; ++c) o[c] = ZUtils::halfToFloatFlushed(h[c]);
      }
    }
  }

 private:
  // Grows the main device's read-back buffer to `bytes`.
  bool ensureReadback(uint64_t bytes) {
    if (readback && readbackBytes >= bytes) return true;
    Device& main = *core.device(0);
    const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, main.nodeMask, main.nodeMask};
    readback = createBuffer(main, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    readbackBytes = readback ? bytes : 0;
    return bool(readback);
  }

  // Pixels [first, first + n) of a buffer of `bytesPerPixel` on device d,
  // copied into `destination`.
  bool readRange(int d, ID3D12Resource* buffer, int64_t first, int64_t n, int bytesPerPixel, void* destination,
                 const char* site, int line) {
    const uint64_t bytes = uint64_t(n) * uint64_t(bytesPerPixel);
    ID3D12Resource* target = nullptr;
    if (d == 0) {
      if (!ensureReadback(bytes)) return false;
      target = readback.get();
    } else {
      if (others.size() < size_t(d)) others.resize(size_t(d));
      auto& [own, ownBytes] = others[size_t(d - 1)];
      if (!own || ownBytes < bytes) {
        Device& other = *core.device(d);
        const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                            D3D12_MEMORY_POOL_UNKNOWN, other.nodeMask, other.nodeMask};
        own = createBuffer(other, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
        ownBytes = own ? bytes : 0;
        if (!own) return false;
      }
      target = own.get();
    }
    const uint8_t* mapped = readBackUnorderedBuffer(*core.device(d)->directWrapper, buffer, target, bytes, site, line,
                                                    uint64_t(first) * uint64_t(bytesPerPixel));
    if (!mapped) return false;
    std::memcpy(destination, mapped, bytes);
    target->Unmap(0, nullptr);
    return true;
  }

  // Output `kind`'s pixels [first, first + n) handed to `convert`; a kind the
  // outputs do not hold gives zeros of `floats` a pixel.
  template <typename Convert>
  bool bufferRows(int kind, int64_t first, int64_t n, float* out, int floats, const Convert& convert) {
    ID3D12Resource* buffer = core.outputBuffer(0, core.frameSlot, kind);
    if (!buffer) {
      std::fill_n(out, n * floats, 0.0f);
      return true;
    }
    const int bytesPerPixel = outputBufferBytesPerPixel(kind);
    bytes.resize(size_t(n) * bytesPerPixel);
    if (!readRange(0, buffer, first, n, bytesPerPixel, bytes.data(), kReadElementSite, __LINE__)) return false;
    convert(bytes.data());
    return true;
  }

  // Each pixel's 1 / samples: with several devices each traces its own rows,
  // which the band copies brought to the main device, so a pixel's count is
  // that of the device that traced it, the only one whose count is not 0.
  // The rows last read serve every summed channel of the same batch.
  bool inverseCountRows(int64_t first, int64_t n) {
    if (inverseFirst == first && int64_t(inverse.size()) == n) return true;
    inverseFirst = -1;
    counts.assign(size_t(n), 0u);
    deviceCounts.resize(size_t(n));
    for (int d = 0; d < core.deviceCount(); ++d) {
      ID3D12Resource* buffer = coreScenePixelSampleCounts(core, d);
      if (!buffer || !readRange(d, buffer, first, n, 4, deviceCounts.data(), kReadElementSite, __LINE__)) return false;
      for (size_t p = 0; p < counts.size(); ++p) counts[p] = std::max(counts[p], deviceCounts[p]);
    }
    inverse.resize(size_t(n));
    for (size_t p = 0; p < counts.size(); ++p) inverse[p] = counts[p] ? 1.0f / float(counts[p]) : 0.0f;
    inverseFirst = first;
    return true;
  }

 public:
  // Colour elements and masks hold sums, divided by the pixel's samples.
  bool colourRows(const MadeChannel& c, int64_t first, int64_t n, float* out) {
    if (const ResolvedElementSums* r = core.resolvedElementSums.get();
        r && r->width == width && r->height == height && !r->bands[c.kind].empty()) {
      resolvedRows(*r, c.kind, first, n, out);
      if (c.srgb) encodeSrgb(out, n * 3);
      return true;
    }
    if (!core.outputBuffer(0, core.frameSlot, c.kind)) {
      std::fill_n(out, n * 3, 0.0f);
      return true;
    }
    const bool summed = isSummedOutputKind(c.kind);
    if (summed && !inverseCountRows(first, n)) return false;
    return bufferRows(c.kind, first, n, out, 3, [&](const uint8_t* src) {
      const bool half = outputBufferFormat(c.kind) == DXGI_FORMAT_R16G16B16A16_FLOAT;
      convertColorElement(src, half, outputBufferChannelCount(c.kind), n, c.mask, false, c.scaled ? m : nullptr, out,
                          summed ? inverse.data() : nullptr);
      if (c.srgb) encodeSrgb(out, n * 3);
    });
  }

 private:
  // Pixels [first, first + n) of a resolved element: exactly the values its
  // sums gave, as the EXR writer's halves of them. The band decoded last
  // stays for the rows after it.
  void resolvedRows(const ResolvedElementSums& r, int kind, int64_t first, int64_t n, float* out) {
    const int64_t bandPixels = int64_t(r.bandRows) * width;
    for (int64_t p = first; p < first + n;) {
      const int64_t band = p / bandPixels;
      if (decodedKind != kind || decodedBand != band) {
        decoded.resize(size_t(bandPixels) * 3);
        unpackElementBand(r.bands[kind][size_t(band)], std::min(bandPixels, int64_t(width) * height - band * bandPixels),
                          decoded.data());
        decodedKind = kind;
        decodedBand = band;
      }
      const int64_t end = std::min(first + n, (band + 1) * bandPixels);
      const uint16_t* h = decoded.data() + (p - band * bandPixels) * 3;
      for (int64_t i = 0; i < (end - p) * 3; ++i) out[(p - first) * 3 + i] = float(half(half::FromBits, h[i]));
      p = end;
    }
  }
  std::vector<uint16_t> decoded;
  int decodedKind = -1;
  int64_t decodedBand = -1;

  // The raw beauty, re-modulated when the accumulation left albedo and emission out.
  bool rawRows(const MadeChannel& c, int64_t first, int64_t n, float* out) {
    if (!core.outputBuffer(0, core.frameSlot, c.kind)) {
      std::fill_n(out, n * 4, 0.0f);
      return true;
    }
    if (remodulate) {
      linearAlbedo.resize(size_t(n) * 3);
      linearEmission.resize(size_t(n) * 3);
      if (!colourRows(albedo, first, n, linearAlbedo.data()) || !colourRows(emission, first, n, linearEmission.data()))
        return false;
    }
    return bufferRows(c.kind, first, n, out, 4, [&](const uint8_t* src) {
      const auto* halves = reinterpret_cast<const uint16_t*>(src);
      for (int64_t i = 0; i < n * 4; ++i) out[i] = ZUtils::halfToFloatFlushed(halves[i]);
      if (m)
        for (int64_t p = 0; p < n; ++p)
          for (int k = 0; k < 3; ++k) out[p * 4 + k] *= m[k];
      if (remodulate) remodulateRaw(out, linearAlbedo.data(), linearEmission.data(), n);
    });
  }

  // A multimatte: its RGBA8 buffer divided by the scene's per-pixel count.
  bool matteRows(const MadeChannel& c, int64_t first, int64_t n, float* out) {
    ID3D12Resource* matte = c.matte < core.multimatteBuffers.count ? core.multimatteBuffers[c.matte].get() : nullptr;
    if (!matte) {
      std::fill_n(out, n * 4, 0.0f);
      return true;
    }
    ID3D12Resource* sampleCounts = coreSceneSampleCountBuffer(core, 0);
    rgba8.resize(size_t(n) * 4);
    // Every matte of a batch divides by the same counts.
    if (matteCountsFirst != first || int64_t(matteCounts.size()) != n) {
      matteCountsFirst = -1;
      matteCounts.resize(size_t(n));
      if (!sampleCounts || !readRange(0, sampleCounts, first, n, 1, matteCounts.data(), kCountBufferSite, __LINE__))
        return false;
      matteCountsFirst = first;
    }
    if (!readRange(0, matte, first, n, 4, rgba8.data(), kMatteBufferSite, __LINE__)) return false;
    convertMultiMatte(rgba8.data(), matteCounts.data(), n, out);
    return true;
  }

  ID3D12ResourcePtr readback;
  uint64_t readbackBytes = 0;
  std::vector<std::pair<ID3D12ResourcePtr, uint64_t>> others;  // devices 1 and on
  std::vector<uint8_t> bytes, matteCounts, rgba8;
  std::vector<uint32_t> counts, deviceCounts;
  std::vector<float> inverse, linearAlbedo, linearEmission, alphas;
  ID3D12ResourcePtr beautyReadback;
  uint64_t beautyReadbackBytes = 0;
  int64_t inverseFirst = -1, matteCountsFirst = -1, beautyFirst = -1;  // first pixel of the rows held, -1 for none
};

}  // namespace

bool ToviraCore::elementSumsResolvable() const {
  // Auto exposure reaches the multiplier through the post-processing, which
  // runs after the resolution.
  const bool exposureFollowsImage = postProcessOptions && boolValue(postProcessOptions->apply_exposure) &&
                                    postProcess && postProcess->settings.auto_exposure;
  return deviceCount() == 1 && !exposureFollowsImage;
}

bool ToviraCore::resolveElementSums() {
  if (!elementSumsResolvable() || !isReady() || coreSceneIsBroken(*this)) return false;
  waitForAllDevices();
  const int W = renderWidth, H = renderHeight;
  if (W <= 0 || H <= 0) return false;
  ZUtils::RenderRegionData region;
  const RawOutputLayout layout = layoutRawOutputChannels(region, W, H, outputFlags & kElementChannelBits, false,
                                                         false, 0, nullptr, false);
  float multiplier[3];
  elementMultiplier(multiplier);
  const bool plain = multiplier[0] == 1.0f && multiplier[1] == 1.0f && multiplier[2] == 1.0f;
  ElementRows rows(*this, layout, plain ? nullptr : multiplier, region.channels.count);
  // What an earlier call resolved stays: those sums are gone.
  std::shared_ptr<ResolvedElementSums> resolved = resolvedElementSums;
  if (!resolved || resolved->width != W || resolved->height != H) {
    resolved = std::make_shared<ResolvedElementSums>();
    resolved->width = W;
    resolved->height = H;
    resolved->bandRows = int(std::max<int64_t>(1, kRowPixels / W));
  }
  const int64_t bandPixels = int64_t(resolved->bandRows) * W;
  std::vector<float> values(size_t(bandPixels) * 3);
  std::vector<uint16_t> halves(size_t(bandPixels) * 3);
  CommandWrapper& wrapper = *device(0)->directWrapper;
  int count = 0;
  uint64_t sumBytes = 0;
  for (const RawElementChannel& e : kRawElementChannels) {
    if (e.kind < 0 || !isSummedOutputKind(e.kind) || layout.channelOf(e.bit) < 0) continue;
    ID3D12Resource* buffer = outputBuffer(0, frameSlot, e.kind);
    if (!buffer || !resolved->bands[e.kind].empty()) continue;
    MadeChannel c;
    c.source = MadeChannel::kColour;
    c.kind = e.kind;
    c.mask = e.bit;
    c.scaled = e.multiplier;
    std::vector<ResolvedElementBand> bands;
    for (int64_t first = 0; first < int64_t(W) * H; first += bandPixels) {
      const int64_t n = std::min(bandPixels, int64_t(W) * H - first);
      // A failed read leaves the sums and what was resolved before them.
      if (!rows.colourRows(c, first, n, values.data())) return false;
      for (int64_t i = 0; i < n * 3; ++i) halves[size_t(i)] = half(values[size_t(i)]).bits();
      bands.push_back(packElementBand(halves.data(), n));
    }
    resolved->bands[e.kind] = std::move(bands);
    // Each element's sums go before the next one's halves are made.
    wrapper.commandList->DiscardResource(buffer, nullptr);
    wrapper.execute();
    wrapper.waitForIdle();
    resolvedElementSums = resolved;
    sumBytes += buffer->GetDesc().Width;
    ++count;
  }
  if (!resolvedElementSums) return false;
  logDebug(&logHandler, "Resolved %d render elements at %dx%d into %llu bytes; their sums (%llu bytes) are given back.",
           count, W, H, static_cast<unsigned long long>(resolved->bytes()), static_cast<unsigned long long>(sumBytes));
  return true;
}

bool streamRawOutputElements(ToviraCore& core, ZUtils::RenderRegionData& region, bool multiFile, bool eightBit,
                             std::unique_ptr<ZUtils::RegionRowSource>& rows) {
  rows.reset();
  region.rowSource = nullptr;
  if (!core.isReady() || coreSceneIsBroken(core)) return false;
  core.reapplyPostProcessing();
  const int W = core.renderWidth, H = core.renderHeight;
  const int OW = core.outputWidth, OH = core.outputHeight;
  if (W <= 0 || H <= 0) return false;
  const int64_t pixels = int64_t(W) * H;
  const int64_t outputPixels = int64_t(std::max(OW, 0)) * std::max(OH, 0);
  const int mattes = core.deviceCount() > 0 ? core.multimatteBuffers.count / core.deviceCount() : 0;
  const RawOutputLayout layout =
      layoutRawOutputChannels(region, W, H, core.outputFlags & kElementChannelBits, multiFile, exrAlbedoChannelOn(),
                              mattes, &core.multimatteElements, false);
  float multiplier[3];
  core.elementMultiplier(multiplier);
  const bool plain = multiplier[0] == 1.0f && multiplier[1] == 1.0f && multiplier[2] == 1.0f;
  const float* m = plain ? nullptr : multiplier;

  // Every channel is made by rows, but the beauty of an upscaled output.
  auto source = std::make_unique<ElementRows>(core, layout, m, region.channels.count);
  const auto colour = [&](int kind, uint32_t mask, bool srgb, bool scaled) {
    MadeChannel c;
    c.source = MadeChannel::kColour;
    c.kind = kind;
    c.mask = mask;
    c.srgb = srgb;
    c.scaled = scaled;
    return c;
  };
  bool summed = false;
  for (const RawElementChannel& e : kRawElementChannels) {
    const int channel = layout.channelOf(e.bit);
    if (channel < 0) continue;
    MadeChannel& c = source->made[size_t(channel)];
    if (e.bit == kElementZ) {
      c.source = MadeChannel::kZ;
      c.kind = e.kind;
    } else if (e.bit == kElementVelocity) {
      c.source = MadeChannel::kVelocity;
      c.kind = e.kind;
    } else if (e.bit == kElementRawRGBA) {
      c.source = MadeChannel::kRaw;
      c.kind = kOutputBeauty;
    } else if (e.bit == kElementSampleCount) {
      c.source = MadeChannel::kSamples;
      summed = true;  // reads the counts
    } else {
      c = colour(e.kind, e.bit, eightBit && e.srgb, e.multiplier);
      summed = summed || isSummedOutputKind(e.kind);
    }
  }
  if (layout.albedo >= 0) source->made[size_t(layout.albedo)] = colour(kOutputAlbedo, 0, eightBit, false);
  for (int i = 0; i < layout.matteCount; ++i) {
    MadeChannel& c = source->made[size_t(layout.firstMatte + i)];
    c.source = MadeChannel::kMatte;
    c.matte = i;
  }
  // Linear copies for the raw beauty's re-modulation, which 8-bit saves
  // would otherwise take from the sRGB-encoded channels.
  source->remodulate = core.beautyWithoutAlbedoAndEmission && layout.channelOf(kElementRawRGBA) >= 0 &&
                       layout.albedo >= 0 &&
                       (layout.channelOf(kElementSelfIllumination) >= 0 || layout.channelOf(kElementBackground) >= 0);
  if (source->remodulate) {
    const uint32_t bit =
        layout.channelOf(kElementSelfIllumination) >= 0 ? kElementSelfIllumination : kElementBackground;
    const RawElementChannel& e = *findRawElement(bit);
    source->albedo = colour(kOutputAlbedo, 0, false, false);
    source->emission = colour(e.kind, bit, false, e.multiplier);
  }
  // Buffers whose absence fails the save fail it before anything is written.
  if (summed)
    for (int d = 0; d < core.deviceCount(); ++d)
      if (!coreScenePixelSampleCounts(core, d)) return false;
  if (layout.matteCount > 0 && !coreSceneSampleCountBuffer(core, 0)) return false;
  // The beauty: the final 8-bit image, or the HDR beauty in EXR saves. At
  // the render size it is made by rows, the HDR halves read from the
  // post-processing a batch at a time; an upscaled output is reduced whole
  // into the region.
  source->eightBit = eightBit;
  const bool sameSize = OW == W && OH == H;
  source->beautyByRows = sameSize && !eightBit && core.beautyRowsReadable();
  if (!source->beautyByRows) {
    source->beauty.resize(size_t(outputPixels) * (eightBit ? 4 : 8));
    if (eightBit)
      core.copyBeauty(source->beauty.data(), false, true, true);  // B, G, R, A
    else
      core.copyBeauty(source->beauty.data(), true, false, true);
  }
  if (sameSize) {
    source->made[size_t(layout.beauty)].source = MadeChannel::kBeauty;
    if (layout.alpha >= 0) source->made[size_t(layout.alpha)].source = MadeChannel::kAlpha;
  }
  region.rowSource = source.get();
  region.allocateAll();
  if (!sameSize) {
    std::vector<float> output(size_t(outputPixels) * 4);
    source->beautyFloats(0, outputPixels, output.data());
    std::vector<uint8_t>().swap(source->beauty);
    std::vector<float> reduced(size_t(pixels) * 4), alphaRow(static_cast<size_t>(kRowPixels));
    reduceBeauty(output.data(), OW, OH, reduced.data(), W, H, !eightBit, eightBit ? nullptr : m);
    std::vector<float>().swap(output);
    for (int64_t first = 0; first < pixels; first += kRowPixels) {
      const int64_t n = std::min(kRowPixels, pixels - first);
      const float* values = reduced.data() + first * 4;
      writeChannelFloats(region, layout.beauty, values, 4, first, n);
      if (layout.alpha < 0) continue;
      for (int64_t k = 0; k < n; ++k) alphaRow[size_t(k)] = values[k * 4 + 3];
      writeChannelFloats(region, layout.alpha, alphaRow.data(), 1, first, n);
    }
  }
  rows = std::move(source);
  return true;
}

bool ToviraCore::saveRawOutputElements(ZUtils::RenderRegionData& region, bool multiFile, bool eightBit) {
  // Held whole: the region outlives the outputs it was read from.
  std::unique_ptr<ZUtils::RegionRowSource> rows;
  if (!streamRawOutputElements(*this, region, multiFile, eightBit, rows)) return false;
  return region.fillFromRows();
}

}  // namespace zvdx
