#pragma once
// The channels of an element save and the host side of their readback: the
// channel table, the beauty's reduction from the output to the render size,
// and the per-pixel conversions of the output buffers into channel values.
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace ZUtils {
class RegionRowSource;
class RenderRegionData;
}  // namespace ZUtils

namespace zvdx {

class ToviraCore;

// The current image's element save into `region`: the beauty (and alpha)
// held in it, every other channel made by `rows` a batch of rows at a time
// from the output buffers (set as the region's row source). The outputs must
// stay as they are until the region is written. False when a buffer cannot
// be read.
bool streamRawOutputElements(ToviraCore& core, ZUtils::RenderRegionData& region, bool multiFile, bool eightBit,
                             std::unique_ptr<ZUtils::RegionRowSource>& rows);

// Colour elements resolved from their sums (ToviraCore::resolveElementSums):
// per output kind the halves an EXR save writes, three a pixel, in bands of
// `bandRows` rows at width x height; an element with none was not resolved.
// Masks and filters are mostly runs of one value, and an element the scene
// never lit is all zeros: a band that holds fewer runs than pixels keeps
// the runs.
struct ResolvedElementBand {
  std::vector<uint16_t> data;  // raw: 3 halves a pixel; runs: count, then 3 halves, per run
  bool runs = false;
};
struct ResolvedElementSums {
  int width = 0, height = 0, bandRows = 1;
  std::vector<ResolvedElementBand> bands[kOutputKindCount];
  uint64_t bytes() const;
};
// A band of `pixels` pixels of three halves, kept raw or as runs, whichever is smaller.
ResolvedElementBand packElementBand(const uint16_t* halves, int64_t pixels);
// The band's halves again, three a pixel, into `out` (room for `pixels`).
void unpackElementBand(const ResolvedElementBand& band, int64_t pixels, uint16_t* out);

// Render-element bits of the element flags.
inline constexpr uint32_t kElementBumpedNormals = 0x1;
inline constexpr uint32_t kElementZ = 0x2;
inline constexpr uint32_t kElementVelocity = 0x4;
inline constexpr uint32_t kElementLighting = 0x8;
inline constexpr uint32_t kElementSpecular = 0x10;
inline constexpr uint32_t kElementGI = 0x20;
inline constexpr uint32_t kElementReflection = 0x40;
inline constexpr uint32_t kElementRefraction = 0x80;
inline constexpr uint32_t kElementSelfIllumination = 0x100;
inline constexpr uint32_t kElementAtmosphere = 0x200;
inline constexpr uint32_t kElementBackground = 0x400;
inline constexpr uint32_t kElementDiffuseFilter = 0x800;
inline constexpr uint32_t kElementObjectMask = 0x1000;
inline constexpr uint32_t kElementMaterialMask = 0x2000;
inline constexpr uint32_t kElementRawRGBA = 0x8000;
// Each pixel's samples since the restart: where adaptive sampling spent them.
inline constexpr uint32_t kElementSampleCount = 0x10000;
// Bit 0x4000 (multimattes) adds no channel of its own.
inline constexpr uint32_t kElementChannelBits = 0x1BFFF;
// Every bit of the element flags.
inline constexpr uint32_t kElementFlagBits = 0x1FFFF;

// Channel aliases of the beauty, its alpha, the albedo and the multimattes.
inline constexpr int32_t kAliasBeauty = 1000;
inline constexpr int32_t kAliasAlpha = 1001;
inline constexpr int32_t kAliasAlbedo = 1004;
inline constexpr int32_t kAliasMultiMatte = 1019;

// Whether element saves carry an "Albedo" channel (ZVDX_EXR_ALBEDO).
bool exrAlbedoChannelOn();

// One selectable element: its channel and where its pixels come from.
struct RawElementChannel {
  const char* name;
  int32_t type;   // region channel type
  int32_t alias;
  int32_t flags;  // channel flags; 64 keeps the channel in float
  uint32_t bit;
  int32_t kind;  // output buffer; -1: the per-pixel sample counts
  bool multiplier;
  bool srgb;  // in 8-bit saves
};

// The elements in channel order ("Z" ... "Raw RGBA", "Sample Count").
extern const RawElementChannel kRawElementChannels[16];
const RawElementChannel* findRawElement(uint32_t bit);

// Where each channel of an element save sits; -1 for none.
struct RawOutputLayout {
  int32_t beauty = 0;
  int32_t alpha = -1;
  int32_t albedo = -1;
  int32_t element[17] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // by bit index
  int32_t firstMatte = -1;
  int32_t matteCount = 0;
  int32_t channelCount = 0;

  int32_t channelOf(uint32_t bit) const;
};

// Sets up and allocates the region's channels at width x height: the beauty,
// "Alpha" with multiFile, one per element bit, "Albedo" when asked, one per
// multimatte (named after `matteNames`, else "MultiMatte #n").
RawOutputLayout layoutRawOutputChannels(ZUtils::RenderRegionData& region, int width, int height,
                                        uint32_t elementFlags, bool multiFile, bool albedo, int matteCount,
                                        const ZUtils::Table<ZUtils::CharString, 100>* matteNames,
                                        bool allocate = true);

// Nearest half float, magnitudes below the smallest normal half becoming zero.
float roundToHalf(float x);

// The beauty at the render size from RGBA floats at the output size: each
// render pixel is the area-weighted mean of the output pixels it covers
// (exactly the 2 x 2 mean at a ratio of 2), reading only pixels inside the
// output image. With halfSums (EXR saves) each weighted sum is rounded to a
// half float before it is divided. A multiplier (or null) then scales R, G, B.
void reduceBeauty(const float* output, int outputWidth, int outputHeight, float* render, int renderWidth,
                  int renderHeight, bool halfSums, const float* multiplier);

// Colour elements per pixel: the first three components of `components`
// per pixel (halves or floats). Mask 0x100 writes only where the fourth
// component is above 0, mask 0x400 only where it is 0 or less, others
// always; then the multiplier (or null), then, with srgb, the sRGB transfer.
// Mask 0x1 (normals) writes each vector at unit length, a zero one as it is.
// Pixels not written are 0.
// With `inverseCounts` (one per pixel, or null) the source values are sums,
// scaled by it first.
void convertColorElement(const void* source, bool halfSource, int components, int64_t pixels, uint32_t mask,
                         bool srgb, const float* multiplier, float* destination,
                         const float* inverseCounts = nullptr);
// Whether the accumulation keeps a kind as sums over the samples (the
// colour elements and the masks), to be divided by the pixel's count.
bool isSummedOutputKind(int kind);
// Component `component` of `components` halves per pixel, as floats.
void convertHalfComponent(const uint16_t* source, int components, int component, int64_t pixels, float* destination);
// A multimatte's RGBA8 pixels divided by the per-pixel count: min(1, byte / count),
// 0 where the count is 0.
void convertMultiMatte(const uint8_t* rgba8, const uint8_t* counts, int64_t pixels, float* destination);
// The raw beauty put back together: RGB = raw x albedo + emission, all linear.
void remodulateRaw(float* rawRgba, const float* albedo, const float* emission, int64_t pixels);
// The sRGB transfer on every value.
void encodeSrgb(float* values, int64_t count);

// Copies `components` floats per pixel into a channel of the region (paged
// storage): `count` pixels from pixel `first`, or, with count -1, all of them.
void writeChannelFloats(ZUtils::RenderRegionData& region, int channel, const float* values, int components,
                        int64_t first = 0, int64_t count = -1);

}  // namespace zvdx
