/*
 * Lays out the channels of a raw output region and converts render buffers into the float values
 * stored in them. layoutRawOutputChannels comes first and returns the channel indices; the convert
 * functions then fill plain float arrays, which writeChannelFloats copies into a channel. Beside
 * that path, reduceBeauty resamples an output-size image to render size, and element bands are
 * kept as run lists between packElementBand and unpackElementBand.
 */
#include "zvdx/core/raw_output_elements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/core/env_var_int.h"
#include "utils/image/half_float.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/core/output_pixels.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

bool exrAlbedoChannelOn() {
  static EnvVarInt albedo("ZVDX_EXR_ALBEDO", 0);
  return albedo.get() != 0;
}

// Table order is channel order: layoutRawOutputChannels walks these rows from the top, so moving
// one changes the channel indices of a region. Sample Count has -1 where the other rows name an
// output kind.
const RawElementChannel kRawElementChannels[16] = {
    {"Z", 1, 1002, 0, kElementZ, kOutputNormalDepth, false, false},
    {"Bumped Normals", 5, 1003, 64, kElementBumpedNormals, kOutputNormalDepth, false, false},
    {"Velocity", 3, 1005, 64, kElementVelocity, kOutputVelocity, false, false},
    {"Self-Illumination", 2, 1006, 0, kElementSelfIllumination, kOutputAdditional, true, true},
    {"Background", 2, 1007, 0, kElementBackground, kOutputAdditional, true, true},
    {"Lighting", 2, 1008, 0, kElementLighting, kOutputLighting, true, true},
    {"GI", 2, 1009, 0, kElementGI, kOutputGi, true, true},
    {"Reflection", 2, 1010, 0, kElementReflection, kOutputReflection, true, true},
    {"Specular", 2, 1011, 0, kElementSpecular, kOutputSpecular, true, true},
    {"Refraction", 2, 1012, 0, kElementRefraction, kOutputRefraction, true, true},
    {"Atmosphere", 2, 1013, 0, kElementAtmosphere, kOutputAtmosphere, true, true},
    {"Diffuse Filter", 2, 1014, 0, kElementDiffuseFilter, kOutputDiffuseFilter, false, true},
    {"Object Mask", 2, 1015, 0, kElementObjectMask, kOutputObjectMask, false, true},
    {"Material Mask", 2, 1016, 0, kElementMaterialMask, kOutputMaterialMask, false, true},
    {"Raw RGBA", 6, 1018, 0, kElementRawRGBA, kOutputBeauty, true, false},
    {"Sample Count", 1, 1020, 64, kElementSampleCount, -1, false, false},
};

const RawElementChannel* findRawElement(uint32_t bit) {
  for (const RawElementChannel& e : kRawElementChannels)
    if (e.bit == bit) return &e;
  return nullptr;
}

int32_t RawOutputLayout::channelOf(uint32_t bit) const {
  // bit & (bit - 1) clears the lowest set bit, so anything left means several bits were passed.
  // The upper limit keeps the index inside the element array; bit 8, for instance, reads
  // element[3].
  if (bit == 0 || (bit & (bit - 1)) != 0 || bit > kElementSampleCount) return -1;
  return element[std::countr_zero(bit)];
}

RawOutputLayout layoutRawOutputChannels(ZUtils::RenderRegionData& region, int width, int height,
                                        uint32_t elementFlags, bool multiFile, bool albedo, int matteCount,
                                        const ZUtils::Table<ZUtils::CharString, 100>* matteNames, bool allocate) {
  RawOutputLayout layout;
  const uint32_t bits = elementFlags & kElementChannelBits;
  const int mattes = std::max(matteCount, 0);
  // This sum has to match the setChannel calls below, so a new channel there needs a term here.
  // Multi-file with albedo, three elements and two mattes makes 1 + 1 + 1 + 3 + 2 = 8: beauty 0,
  // alpha 1, elements 2 to 4, albedo 5, mattes 6 and 7.
  layout.channelCount = 1 + (multiFile ? 1 : 0) + (albedo ? 1 : 0) + std::popcount(bits) + mattes;
  RegionRect rect;
  rect.x1 = width;
  rect.y1 = height;
  region.setRegion(rect);
  region.setNumChannels(layout.channelCount);
  int next = 0;
  region.setChannel(next++, 6, kAliasBeauty, "", 0);
  if (multiFile) {
    layout.alpha = next;
    region.setChannel(next++, 1, kAliasAlpha, "Alpha", 0);
  }
  for (const RawElementChannel& e : kRawElementChannels) {
    if (!(bits & e.bit)) continue;
    layout.element[std::countr_zero(e.bit)] = next;
    region.setChannel(next++, e.type, e.alias, e.name, e.flags);
  }
  if (albedo) {
    layout.albedo = next;
    region.setChannel(next++, 2, kAliasAlbedo, "Albedo", 0);
  }
  if (mattes > 0) layout.firstMatte = next;
  layout.matteCount = mattes;
  for (int m = 0; m < mattes; ++m) {
    // A missing table, a table shorter than the matte count and an empty name all lead to the
    // numbered fallback, which counts from 1.
    const char* given = matteNames && m < matteNames->count ? (*matteNames)[m].ptr() : nullptr;
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "MultiMatte #%d", m + 1);
    region.setChannel(next++, 6, kAliasMultiMatte, given && *given ? given : fallback, 0);
  }
  if (allocate) region.allocateAll();
  return layout;
}

float roundToHalf(float x) { return halfToFloatFlushed(ZUtils::floatToHalf(x)); }

namespace {

// The output pixels a render pixel covers along one axis, with their overlap.
struct Span {
  int first = 0, last = 0;  // inclusive, clipped to the image
  std::vector<float> weights;
};

// Pixel i covers [a, b) in output coordinates, and each weight is the length of its overlap with
// one output pixel. For i = 1 with 2 render and 3 output pixels, a = 1.5 and b = 3, giving pixels
// 1 and 2 with weights 0.5 and 1. The ceil(b) - 1 leaves out a pixel that starts exactly at b.
Span spanOf(int i, int renderSize, int outputSize) {
  Span s;
  const double scale = double(outputSize) / double(renderSize);
  const double a = i * scale, b = (i + 1) * scale;
  s.first = std::clamp(int(std::floor(a)), 0, outputSize - 1);
  s.last = std::clamp(int(std::ceil(b)) - 1, s.first, outputSize - 1);
  for (int o = s.first; o <= s.last; ++o) {
    const double w = std::min(b, double(o + 1)) - std::max(a, double(o));
    s.weights.push_back(float(std::max(w, 0.0)));
  }
  return s;
}

bool isOne(const float* m) { return !m || (m[0] == 1.0f && m[1] == 1.0f && m[2] == 1.0f); }

}  // namespace

// Averages the output pixels under each render pixel, weighted by covered area. The weight is a
// product of a row and a column part, so the column spans are computed once and reused for every
// row. Equal sizes are copied as they are, 16 bytes a pixel, and an empty output gives a black
// image with zero alpha.
void reduceBeauty(const float* output, int outputWidth, int outputHeight, float* render, int renderWidth,
                  int renderHeight, bool halfSums, const float* multiplier) {
  if (renderWidth <= 0 || renderHeight <= 0) return;
  const bool scale = !isOne(multiplier);
  if (outputWidth == renderWidth && outputHeight == renderHeight) {
    std::memcpy(render, output, size_t(renderWidth) * renderHeight * 16);
  } else if (outputWidth <= 0 || outputHeight <= 0) {
    std::memset(render, 0, size_t(renderWidth) * renderHeight * 16);
    return;
  } else {
    std::vector<Span> columns;
    columns.resize(size_t(renderWidth));
    for (int x = 0; x < renderWidth; ++x) columns[size_t(x)] = spanOf(x, renderWidth, outputWidth);
    for (int y = 0; y < renderHeight; ++y) {
      const Span row = spanOf(y, renderHeight, outputHeight);
      for (int x = 0; x < renderWidth; ++x) {
        const Span& column = columns[size_t(x)];
        float sum[4] = {0, 0, 0, 0};
        float area = 0;
        for (int oy = row.first; oy <= row.last; ++oy) {
          const float wy = row.weights[size_t(oy - row.first)];
          const float* line = output + size_t(oy) * outputWidth * 4;
          for (int ox = column.first; ox <= column.last; ++ox) {
            const float w = wy * column.weights[size_t(ox - column.first)];
            area += w;
            for (int c = 0; c < 4; ++c) sum[c] += line[ox * 4 + c] * w;
          }
        }
        const float inverse = area > 0 ? 1.0f / area : 0.0f;
        float* out = render + (size_t(y) * renderWidth + x) * 4;
        // With halfSums the rounding falls on the weighted sum, before the division by the area;
        // rounding the mean instead would give different values.
        for (int c = 0; c < 4; ++c) out[c] = (halfSums ? roundToHalf(sum[c]) : sum[c]) * inverse;
      }
    }
  }
  if (!scale) return;
  const int64_t n = int64_t(renderWidth) * renderHeight;
  // Alpha is left out of the multiplier. A null multiplier counts as one in isOne and has already
  // returned above.
  for (int64_t p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) render[p * 4 + c] *= multiplier[c];
}

// Each run takes four halves, a count and one RGB value, against three for a plain pixel. Four
// equal pixels shrink from 12 halves to 4, while three runs in four pixels would need 12 and are
// stored plain. The comparison is bitwise, so unpacking restores the exact halves, NaN patterns
// included.
ResolvedElementBand packElementBand(const uint16_t* halves, int64_t pixels) {
  ResolvedElementBand band;
  // Made in a scratch run list, then held at its own size: the bands of a
  // frame stay for its save.
  std::vector<uint16_t> runs;
  runs.reserve(size_t(pixels) * 3);
  for (int64_t p = 0; p < pixels;) {
    // A run stops at 0xFFFF pixels because its count is stored in 16 bits; a longer stretch
    // continues as another run.
    int64_t q = p + 1;
    while (q < pixels && q - p < 0xFFFF && std::memcmp(halves + q * 3, halves + p * 3, 6) == 0) ++q;
    if (int64_t(runs.size()) + 4 >= pixels * 3) {
      // No smaller as runs.
      band.data.assign(halves, halves + pixels * 3);
      return band;
    }
    runs.push_back(uint16_t(q - p));
    runs.insert(runs.end(), halves + p * 3, halves + p * 3 + 3);
    p = q;
  }
  band.runs = true;
  band.data.assign(runs.begin(), runs.end());
  return band;
}

void unpackElementBand(const ResolvedElementBand& band, int64_t pixels, uint16_t* out) {
  if (!band.runs) {
    std::copy_n(band.data.data(), std::min<int64_t>(pixels * 3, int64_t(band.data.size())), out);
    return;
  }
  int64_t p = 0;
  // The loop stops at the end of the data or at `pixels`, whichever comes first, so `out` is not
  // overrun; if the data is short, the remaining pixels keep their old contents.
  for (size_t i = 0; i + 3 < band.data.size() && p < pixels; i += 4)
    for (int64_t k = 0; k < band.data[i] && p < pixels; ++k, ++p) std::copy_n(&band.data[i + 1], 3, out + p * 3);
}

uint64_t ResolvedElementSums::bytes() const {
  uint64_t total = 0;
  for (const auto& kind : bands)
    for (const ResolvedElementBand& b : kind) total += b.data.size() * sizeof(uint16_t);
  return total;
}

// A range test on the enum: a kind placed between these two values is treated as summed as well.
bool isSummedOutputKind(int kind) { return kind >= kOutputLighting && kind <= kOutputMaterialMask; }

// Works pixel by pixel in a fixed order: read, divide by the sample count, normalise or mask,
// multiply, encode. The multiplier has to come before the sRGB curve because it scales linear
// light. `components` is the source stride, and components that the source lacks read as zero.
void convertColorElement(const void* source, bool halfSource, int components, int64_t pixels, uint32_t mask,
                         bool srgb, const float* multiplier, float* destination, const float* inverseCounts) {
  const auto* halves = static_cast<const uint16_t*>(source);
  const auto* floats = static_cast<const float*>(source);
  const bool scale = !isOne(multiplier);
  for (int64_t p = 0; p < pixels; ++p) {
    float v[4] = {0, 0, 0, 0};
    for (int c = 0; c < std::min(components, 4); ++c)
      v[c] = halfSource ? halfToFloatFlushed(halves[p * components + c]) : floats[p * components + c];
    // Turns sums into means: a sum of 6 over 4 samples, with an inverse count of 0.25, gives 1.5.
    if (inverseCounts)
      for (float& x : v) x *= inverseCounts[p];
    // The buffer keeps the mean of the pixel's normals, shorter where they
    // differ (silhouettes); the element is their unit direction.
    if (mask == kElementBumpedNormals) {
      const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A zero or non-finite length leaves the normal as it is, since dividing would produce NaN.
      if (length > 0.0f && std::isfinite(length))
        for (int c = 0; c < 3; ++c) v[c] /= length;
    }
    bool write = true;
    // Self-illumination and background share one buffer and alpha separates them: above zero
    // belongs to the first, the rest to the second. The two tests are exact opposites, so each
    // pixel is written to one element and is black in the other.
    if (mask == kElementSelfIllumination) write = v[3] > 0.0f;
    if (mask == kElementBackground) write = !(v[3] > 0.0f);
    float* out = destination + p * 3;
    for (int c = 0; c < 3; ++c) out[c] = write ? v[c] : 0.0f;
    if (scale)
      for (int c = 0; c < 3; ++c) out[c] *= multiplier[c];
    if (srgb)
      for (int c = 0; c < 3; ++c) out[c] = linearToSrgb(out[c]);
  }
}

void convertHalfComponent(const uint16_t* source, int components, int component, int64_t pixels,
                          float* destination) {
  for (int64_t p = 0; p < pixels; ++p) destination[p] = halfToFloatFlushed(source[p * components + component]);
}

void convertMultiMatte(const uint8_t* rgba8, const uint8_t* counts, int64_t pixels, float* destination) {
  for (int64_t p = 0; p < pixels; ++p) {
    const uint8_t n = counts[p];
    // The bytes are totals over the pixel's samples: 3 with a count of 4 gives 0.75. A count of
    // zero yields 0 instead of a division by zero.
    const float inverse = n ? 1.0f / float(n) : 0.0f;
    for (int c = 0; c < 4; ++c) destination[p * 4 + c] = std::min(1.0f, float(rgba8[p * 4 + c]) * inverse);
  }
}

void remodulateRaw(float* rawRgba, const float* albedo, const float* emission, int64_t pixels) {
  // Works in place with two strides, four floats for the raw colour and three for albedo and
  // emission; raw alpha is untouched. For example, 0.5 x 0.8 + 0.1 = 0.5.
  for (int64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) rawRgba[p * 4 + c] = rawRgba[p * 4 + c] * albedo[p * 3 + c] + emission[p * 3 + c];
}

// `count` is in floats, not pixels, and an interleaved alpha would be encoded along with the
// colour.
void encodeSrgb(float* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) values[i] = linearToSrgb(values[i]);
}

void writeChannelFloats(ZUtils::RenderRegionData& region, int channel, const float* values, int components,
                        int64_t first, int64_t count) {
  // A negative count means up to the end of the region: 100 x 50 pixels from `first` 4000 leaves
  // 1000. `components` must fit the channel's pixel size, as that many floats are written at each
  // pixel.
  const int64_t n = count < 0 ? int64_t(region.width) * region.height - first : count;
  const size_t bytes = size_t(components) * 4;
  for (int64_t k = 0; k < n; ++k) std::memcpy(region.pixel(channel, first + k), values + k * components, bytes);
}

}  // namespace zvdx
