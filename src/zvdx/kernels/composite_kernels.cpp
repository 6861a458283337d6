/*
 * Grades the rendered image for the display, one output pixel at a time, or shows one of the debug
 * views instead. compositeSetup gathers the views, constants and exposure of a draw into a
 * CompositeState, which the pixel and span functions then only read. Each pixel first tries
 * debugView; if that declines, the source texel goes through exposure, tone curve, contrast, HSL,
 * colour balance, sRGB encoding, LUT and the final range, in that order. The curve functions at
 * the top are also exported, so that host code can predict what the display will show.
 */
#include "zvdx/kernels/composite_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "zvdx/kernels/post_texels.h"
#include "zvdx/kernels/records/composite_constants.h"
#include "zvdx/kernels/records/display_tone.h"

namespace zvdx::kernels {

// A ratio of two quadratics in x. The subtracted 0.02 / 0.3 is the ratio's value at x = 0, so
// black stays black as long as toe is not zero.
float hableCurve(float x, float shoulder, float linearStrength, float linearAngle, float toe) {
  const float a = shoulder + 0.05f, b = linearStrength, c = linearAngle, d = toe;
  return ((a * x + b * c) * x + 0.02f * d) / ((a * x + b) * x + 0.3f * d) - 0.02f / 0.3f;
}

// The ratio tends to 2.51 / 2.43, a little above 1, hence the clamp: x = 1 gives 0.80, and from
// about x = 7.2 the result is 1.
float acesFitCurve(float x) {
  const float y = (x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f);
  return std::clamp(y, 0.0f, 1.0f);
}

float srgbEncode(float y) {
  return y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1.0f / 2.4f) - 0.055f;
}

DisplayTone displayToneOf(const CompositeConstants& k) {
  DisplayTone t{};
  // The exposure value counts in stops: each +1 doubles the three multipliers.
  for (int c = 0; c < 3; ++c) t.scale[c] = k.exposureAndWB[c] * std::exp2(k.exposureAndWB[3]);
  t.scale[3] = 1.0f;
  t.hilightBurn = k.hilightBurn;
  t.filmicType = k.filmicType;
  t.filmicGamma = k.filmicGamma;
  t.hableShoStr = k.hableShoStr;
  t.hableLinStr = k.hableLinStr;
  t.hableLinAngle = k.hableLinAngle;
  t.hableToeStr = k.hableToeStr;
  t.hableYScale = k.hableYScale;
  return t;
}

float displayToneCurve(float v, const DisplayTone& t) {
  // Highlight burn: 1 leaves the image; below 1 compresses bright values towards 1 / (1 - burn).
  const float burn = 1.0f - std::clamp(t.hilightBurn, 0.0f, 1.0f);
  // With hilightBurn 0.5, a value of 4 becomes 1.33 and 100 becomes 1.96, nearing the limit of 2.
  // Zero and negative values skip this step.
  if (burn > 0.0f && v > 0.0f) v = v / (1.0f + burn * v);
  if (t.filmicType == 1) {
    // Zero comes first in the outer max, so a NaN from the curve also turns into 0.
    v = std::max(0.0f, hableCurve(2.0f * std::max(v, 0.0f), t.hableShoStr, t.hableLinStr, t.hableLinAngle,
                                  t.hableToeStr)) *
        t.hableYScale;
  } else if (t.filmicType == 2) {
    v = acesFitCurve(std::max(v, 0.0f));
  }
  // The gamma belongs to the filmic curves, so type 0 ignores it. The test above zero guards the
  // division; with a gamma of 2, 0.25 becomes 0.5.
  if (t.filmicType != 0 && t.filmicGamma > 0.0f && t.filmicGamma != 1.0f)
    v = std::pow(std::max(v, 0.0f), 1.0f / t.filmicGamma);
  return v;
}

float displayedLuminance(float linear, const DisplayTone& t) {
  // The weights add up to 1, so equal multipliers pass through as they are; multipliers 2, 1, 1
  // give 1.2126.
  const float scale = 0.2126f * t.scale[0] + 0.7152f * t.scale[1] + 0.0722f * t.scale[2];
  return srgbEncode(std::max(displayToneCurve(linear * scale, t), 0.0f));
}

namespace {

using namespace d3d12::engine;
using post::HalfImage;

// Inverse of srgbEncode; 0.04045 is the encoded value of its 0.0031308 threshold.
float srgbDecode(float x) { return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// Everything a draw's pixels share, filled once by compositeSetup.
struct CompositeState {
  HalfImage source;
  ResourceView views[kCompositeSlotCount];
  CompositeConstants k;
  DisplayTone tone;
  uint32_t outW, outH;
  float exposureScale[3];  // camera multiplier x 2^EV; auto exposure is added per frame from its history
};

void compositeSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<CompositeState*>(state);
  s.source = HalfImage::of(b.shaderResource(kCompositeSource, 0));
  for (int i = 0; i < kCompositeSlotCount; ++i) s.views[i] = b.shaderResource(uint32_t(i), 0);
  const ConstantData cb = b.constants(0, 1);
  s.k = {};
  // The constants were zeroed first, so a buffer shorter than the struct leaves the remaining
  // fields at zero, which switches off the steps they control.
  if (cb.bound()) std::memcpy(&s.k, cb.data, std::min<size_t>(cb.size, sizeof s.k));
  // The output takes the source's size; without a source the render size stands in, so that buffer
  // debug views can still be mapped.
  s.outW = s.source.bound() ? s.source.width : s.k.renderWidth;
  s.outH = s.source.bound() ? s.source.height : s.k.renderHeight;
  float ev = s.k.exposureAndWB[3];
  if (s.k.autoExposureOn) {
    const float* history = reinterpret_cast<const float*>(bufferElement(s.views[kCompositeAutoExposureHistory], 0));
    // The history's first element is in stops and adds to the camera's value. A missing or
    // non-finite entry leaves the manual exposure alone.
    if (history && std::isfinite(*history)) ev += *history;
  }
  for (int c = 0; c < 3; ++c) s.exposureScale[c] = s.k.exposureAndWB[c] * std::exp2(ev);
  // This tone's own scale leaves out auto exposure. Grading uses only its curve parameters and
  // multiplies by exposureScale instead.
  s.tone = displayToneOf(s.k);
}

// Maps an output pixel to the element of a render-sized, row-by-row buffer. With 1920 output and
// 960 render columns, x = 1919 reads column 959. The products are 64-bit so that they cannot wrap,
// and the clamps keep the index inside the image.
uint64_t renderIndex(const CompositeState& s, uint32_t x, uint32_t y) {
  const uint32_t rw = s.k.renderWidth, rh = s.k.renderHeight;
  const uint32_t rx = s.outW ? uint32_t(uint64_t(x) * rw / s.outW) : x;
  const uint32_t ry = s.outH ? uint32_t(uint64_t(y) * rh / s.outH) : y;
  return uint64_t(std::min(ry, rh ? rh - 1 : 0)) * rw + std::min(rx, rw ? rw - 1 : 0);
}

// A debug source: a half texture at the output pixel or a per-pixel buffer record.
enum class Record { Half4, Float4, Float3, Float2, Float1, Id };

Float4 readRecord(const CompositeState& s, int slot, Record r, uint32_t x, uint32_t y) {
  const ResourceView& v = s.views[slot];
  if (!v.bound()) return {};
  // A texture is read as half floats whatever r says, and is scaled by its own size, which may
  // differ from both the render and the output size.
  if (v.isTexture()) {
    const HalfImage image = HalfImage::of(v);
    if (!image.bound() || !s.outW || !s.outH) return {};
    return image.loadClamped(int(uint64_t(x) * image.width / s.outW), int(uint64_t(y) * image.height / s.outH));
  }
  const uint64_t p = renderIndex(s, x, y);
  switch (r) {
    case Record::Half4:
      return post::loadHalf4(v, p);
    case Record::Float4:
      return post::loadFloat4(v, p);
    case Record::Float3: {
      const auto f = post::loadElement<std::array<float, 3>>(v, p);
      return {f[0], f[1], f[2], 1.0f};
    }
    case Record::Float2: {
      const auto f = post::loadElement<std::array<float, 2>>(v, p);
      return {f[0], f[1], 0.0f, 1.0f};
    }
    case Record::Float1: {
      const float f = post::loadElement<float>(v, p);
      return {f, f, f, 1.0f};
    }
    case Record::Id: {
      const int32_t id = post::loadId(v, p);
      if (id < 0) return {0, 0, 0, 1};
      // Multiplying and folding the high bits down gives neighbouring ids unlike colours, while an
      // id keeps its colour from frame to frame. Id 1, for example, gives 223, 69, 54 out of 255.
      uint32_t h = uint32_t(id) * 0x9E3779B1u;
      h ^= h >> 15;
      return {float(h & 255) / 255.0f, float((h >> 8) & 255) / 255.0f, float((h >> 16) & 255) / 255.0f, 1.0f};
    }
  }
  return {};
}

enum class Show { Rgb, Normal, Depth, Alpha, Grey, Checker, Velocity };

// One debug view: the input it reads, how an element is decoded if that input is a buffer, and how
// the decoded value becomes a colour.
struct DebugView {
  int slot;
  Record record;
  Show show;
};

// Views 1 to 28; see docs/kernels.md for what each shows.
constexpr DebugView kDebugViews[28] = {
    {kCompositeCurrColor, Record::Half4, Show::Rgb},                 // 1 rgb current colour
    {kCompositeColorHistory, Record::Half4, Show::Rgb},              // 2 colour history
    {kCompositeHistoryCounter, Record::Half4, Show::Grey},           // 3 history count
    {kCompositeColorVar, Record::Half4, Show::Rgb},                  // 4 filtered colour
    {kCompositeColorVar, Record::Half4, Show::Alpha},                // 5 variance
    {kCompositeNormDepth, Record::Half4, Show::Normal},              // 6 normal
    {kCompositeNormDepth, Record::Half4, Show::Depth},               // 7 depth
    {kCompositeSvgfId, Record::Id, Show::Rgb},                       // 8 id
    {kCompositeSource, Record::Half4, Show::Checker},                // 9 checker pattern
    {kCompositeVelocity, Record::Float2, Show::Velocity},            // 10 velocity
    {kCompositeCheckerColor, Record::Half4, Show::Rgb},              // 11 checker current colour
    {kCompositeCheckerHistory, Record::Half4, Show::Rgb},            // 12
    {kCompositeCheckerCounter, Record::Half4, Show::Grey},           // 13
    {kCompositeCheckerVar, Record::Half4, Show::Rgb},                // 14
    {kCompositeCheckerVar, Record::Half4, Show::Alpha},              // 15
    {kCompositeCheckerNormDepth, Record::Half4, Show::Normal},       // 16
    {kCompositeCheckerNormDepth, Record::Half4, Show::Depth},        // 17
    {kCompositeCheckerSvgfId, Record::Id, Show::Rgb},                // 18
    {kCompositeSource, Record::Half4, Show::Checker},                // 19
    {kCompositeCheckerVelocity, Record::Float2, Show::Velocity},     // 20
    {kCompositeAlbedo, Record::Half4, Show::Rgb},                    // 21 albedo
    {kCompositeAdditional, Record::Float4, Show::Rgb},               // 22 additional
    {kCompositeSource, Record::Half4, Show::Alpha},                  // 23 alpha
    {kCompositeNoiseLevel, Record::Float1, Show::Grey},              // 24 noise level
    {kCompositeWorldPosition, Record::Float3, Show::Rgb},            // 25 world position
    {kCompositeMaterialParams, Record::Float3, Show::Rgb},           // 26 material parameters
    {kCompositeNormDepth, Record::Half4, Show::Rgb},                 // 27 unmapped normal
    {kCompositeAdditional, Record::Float4, Show::Alpha},             // 28 opaque depth
};

bool debugView(const CompositeState& s, int id, uint32_t x, uint32_t y, Float4& out) {
  // False tells the caller to grade the pixel as usual; id 0 therefore means no debug view.
  if (id < 1 || id > 28) return false;
  const DebugView& d = kDebugViews[id - 1];
  const Float4 v = readRecord(s, d.slot, d.record, x, y);
  switch (d.show) {
    case Show::Rgb:
      out = {v.x, v.y, v.z, 1.0f};
      break;
    case Show::Normal:
      // Moves components from -1..1 into 0..1, so a zero component shows as mid grey.
      out = {v.x * 0.5f + 0.5f, v.y * 0.5f + 0.5f, v.z * 0.5f + 0.5f, 1.0f};
      break;
    case Show::Depth:
      out = {v.w, v.w, v.w, 1.0f};
      break;
    case Show::Alpha:
      out = {v.w, v.w, v.w, 1.0f};
      break;
    case Show::Grey:
      out = {v.x, v.x, v.x, 1.0f};
      break;
    case Show::Checker: {
      // The pattern comes from the pixel's position alone: (0, 0) and (1, 1) are black, (1, 0) is
      // white.
      const float c = ((x ^ y) & 1) ? 1.0f : 0.0f;
      out = {c, c, c, 1.0f};
      break;
    }
    case Show::Velocity:
      out = {std::fabs(v.x), std::fabs(v.y), 0.0f, 1.0f};
      break;
  }
  return true;
}

float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The hue comes out as a fraction of a full turn: pure blue gives 4 / 6. Expects non-negative
// channels, which gradeColor ensures beforehand.
void rgbToHsl(const float c[3], float& h, float& sat, float& l) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  l = 0.5f * (mx + mn);
  const float d = mx - mn;
  // A grey has no hue, and returning here also keeps d out of the divisions below.
  if (d <= 0.0f) {
    h = sat = 0.0f;
    return;
  }
  // For channels above 1 the first divisor can reach zero or less. The floor keeps the result
  // finite but huge, and the caller clamps it to 1.
  sat = l > 0.5f ? d / std::max(2.0f - mx - mn, 1e-6f) : d / std::max(mx + mn, 1e-6f);
  if (mx == c[0])
    h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
  else if (mx == c[1])
    h = (c[2] - c[0]) / d + 2.0f;
  else
    h = (c[0] - c[1]) / d + 4.0f;
  h /= 6.0f;
}

float hueChannel(float p, float q, float t) {
  // Wraps the hue, since hslToRgb passes values a third of a turn to either side. The channel then
  // climbs from p to q over the first sixth, holds q up to a half, falls back by two thirds and
  // stays at p.
  t -= std::floor(t);
  if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
  return p;
}

void hslToRgb(float h, float sat, float l, float c[3]) {
  if (sat <= 0.0f) {
    c[0] = c[1] = c[2] = l;
    return;
  }
  const float q = l < 0.5f ? l * (1.0f + sat) : l + sat - l * sat;
  // p mirrors q about the lightness, so the largest and smallest channel again average to l.
  const float p = 2.0f * l - q;
  c[0] = hueChannel(p, q, h + 1.0f / 3.0f);
  c[1] = hueChannel(p, q, h);
  c[2] = hueChannel(p, q, h - 1.0f / 3.0f);
}

// Schlick's bias on each half of [0, 1], mirrored: an S-curve about 0.5.
float contrastCurve(float t, float bias) {
  // Values at or below 0, NaN, and values from 1 up pass unchanged, so highlights beyond 1 survive
  // this step.
  if (!(t > 0.0f)) return t;
  if (t >= 1.0f) return t;
  const auto s = [bias](float u) { return u / (bias * (1.0f - u) + 1.0f); };
  // With bias 1, t = 0.25 becomes 0.167 and t = 0.75 becomes 0.833; 0, 0.5 and 1 stay where they
  // are.
  return t < 0.5f ? 0.5f * s(2.0f * t) : 1.0f - 0.5f * s(2.0f - 2.0f * t);
}

// The LUT on sRGB-encoded values, as ColorLut::lookup with a uniform grid.
void applyLut(const CompositeState& s, float c[3]) {
  const ResourceView& lut = s.views[kCompositeLutData];
  const int32_t n = s.k.lutSideSize;
  // Interpolation needs two entries per axis, so a smaller table is ignored.
  if (!s.k.shouldApplyLUT || n < 2 || !lut.bound()) return;
  int32_t index[3];
  float t[3];
  for (int i = 0; i < 3; ++i) {
    const float last = float(n - 1), scale = s.k.lutCubeSideInv[i];
    // f is the position in grid steps: with 33 entries, a minimum of 0 and a scale of 32, an input
    // of 0.4 gives 12.8, so index 12 and weight 0.8. A non-finite scale picks the last entry.
    float f = std::isfinite(scale) ? (c[i] - s.k.lutDomainMin[i]) * scale : last;
    // The negated test also sends NaN to the first entry, before the conversion to an integer.
    if (!(f >= 0.0f)) f = 0.0f;
    f = std::min(f, last);
    // Stops at n - 2 so that index + 1 exists; the top of the range is then reached with weight 1.
    index[i] = std::clamp(int32_t(f), 0, n - 2);
    t[i] = f - float(index[i]);
  }
  const auto entry = [&](int64_t k) { return post::loadElement<std::array<float, 3>>(lut, uint64_t(k)); };
  float out[3];
  if (!s.k.lutIs3D) {
    for (int i = 0; i < 3; ++i) {
      // In a 1D table each channel looks up its own position and takes only its own component.
      const float a = entry(index[i])[size_t(i)], b = entry(index[i] + 1)[size_t(i)];
      out[i] = a + (b - a) * t[i];
    }
  } else {
    // 64-bit, because the cube of the side can exceed 32 bits.
    const int64_t side = n;
    // The eight corners of the cell: bit 0 of k steps along red, bit 1 along green, bit 2 along
    // blue. Red varies fastest in the table.
    std::array<float, 3> e[8];
    for (int k = 0; k < 8; ++k)
      e[k] = entry(((index[2] + (k >> 2)) * side + index[1] + ((k >> 1) & 1)) * side + index[0] + (k & 1));
    for (int i = 0; i < 3; ++i) {
      const auto lerp = [](float a, float b, float w) { return a + (b - a) * w; };
      const float c00 = lerp(e[0][size_t(i)], e[1][size_t(i)], t[0]), c10 = lerp(e[2][size_t(i)], e[3][size_t(i)], t[0]);
      const float c01 = lerp(e[4][size_t(i)], e[5][size_t(i)], t[0]), c11 = lerp(e[6][size_t(i)], e[7][size_t(i)], t[0]);
      out[i] = lerp(lerp(c00, c10, t[1]), lerp(c01, c11, t[1]), t[2]);
    }
  }
  // An amount of 0 keeps the input and 1 takes the table's colour in full.
  for (int i = 0; i < 3; ++i) c[i] += (out[i] - c[i]) * s.k.lutAmount;
}

// The grade of one source texel whose red and blue are c[0] and c[2].
Float4 gradeColor(const CompositeState& s, const Float4& src, float (&c)[3]);

Float4 gradePixel(const CompositeState& s, uint32_t x, uint32_t y) {
  const CompositeConstants& k = s.k;
  Float4 src = s.source.loadClamped(int(x), int(y));
  float c[3] = {src.x, src.y, src.z};
  // Chromatic aberration: red and blue read along the ray from the centre, outwards and inwards.
  if (k.chromaticAber != 0.0f && s.source.bound()) {
    const float cx = 0.5f * float(s.source.width), cy = 0.5f * float(s.source.height);
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    // The shift is a percentage of the distance from the centre. At amount 1 a pixel 960 columns
    // out moves by 9.6, while the centre does not move. Green and alpha stay with the unshifted
    // texel.
    const float dx = (px - cx) * k.chromaticAber * 0.01f, dy = (py - cy) * k.chromaticAber * 0.01f;
    c[0] = s.source.bilinear(px + dx, py + dy).x;
    c[2] = s.source.bilinear(px - dx, py - dy).z;
  }
  return gradeColor(s, src, c);
}

Float4 gradeColor(const CompositeState& s, const Float4& src, float (&c)[3]) {
  const CompositeConstants& k = s.k;
  for (int i = 0; i < 3; ++i) c[i] = displayToneCurve(c[i] * s.exposureScale[i], s.tone);
  if (k.contrastBias != 0.0f)
    for (float& v : c) v = contrastCurve(v, k.contrastBias);
  if (k.hslCorrection[0] != 0.0f || k.hslCorrection[1] != 0.0f || k.hslCorrection[2] != 0.0f) {
    float h, sat, l;
    // Negative channels would upset the saturation formula, so they are cut here, but only when an
    // HSL correction is set.
    float clamped[3] = {std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)};
    rgbToHsl(clamped, h, sat, l);
    h += k.hslCorrection[0];
    sat = std::clamp(sat + k.hslCorrection[1], 0.0f, 1.0f);
    l = std::max(0.0f, l + k.hslCorrection[2]);
    // The floor brings a shifted hue back into one turn, whichever way it was moved.
    hslToRgb(h - std::floor(h), sat, l, c);
  }
  if (k.colorBalanceOn) {
    const float l = std::clamp(luma(c[0], c[1], c[2]), 0.0f, 1.0f);
    // The three weights add up to 1 at each luminance: 0.5 gives 0.25, 0.5 and 0.25.
    const float shadows = (1.0f - l) * (1.0f - l), highlights = l * l, midtones = 1.0f - shadows - highlights;
    for (int i = 0; i < 3; ++i)
      c[i] += shadows * k.balanceShadows[i] + midtones * k.balanceMidtones[i] + highlights * k.balanceHighlights[i] +
              k.balanceAll[i];
  }
  // Must come before applyLut, whose table is indexed by encoded values.
  for (float& v : c) v = srgbEncode(v);
  applyLut(s, c);
  if (k.hdrOn) {
    // Linear scRGB: 1.0 is 80 nits.
    const float white = k.hdrWhiteLevel / 80.0f, top = k.hdrLuminanceClamp / 80.0f;
    // Undoes the encoding that the LUT needed and scales to the display's white: a level of 200
    // puts 1.0 at 2.5. The luminance limit caps the result.
    for (float& v : c) v = std::min(srgbDecode(std::max(v, 0.0f)) * white, top);
  } else {
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
  }
  // The coverage goes on unchanged: saves that keep the alpha read it here.
  return {c[0], c[1], c[2], std::isfinite(src.w) ? std::clamp(src.w, 0.0f, 1.0f) : 1.0f};
}

bool compositePixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<CompositeState>();
  const uint32_t x = post::pixelX(in), y = post::pixelY(in);
  // With a second view set, pixels whose centre lies right of the line show it. At 0.5 of a
  // 1920-wide output that starts at x = 960. If the first id is 0, the left side shows the graded
  // image.
  const int id = s.k.debugTextureIdB != 0 && s.outW && float(x) + 0.5f > s.k.debugTexCmpLine * float(s.outW)
                     ? s.k.debugTextureIdB
                     : s.k.debugTextureId;
  Float4 debug;
  if (debugView(s, id, x, y, debug)) {
    for (int i = 0; i < 3; ++i) debug[i] = s.k.hdrOn ? debug[i] : std::clamp(debug[i], 0.0f, 1.0f);
    out.color[0] = debug;
    return true;
  }
  out.color[0] = gradePixel(s, x, y);
  return true;
}

// Without a debug view or chromatic aberration a pixel's grade is its
// texel's alone: a run of equal texels (a preview's block, a flat
// background) is graded once.
void compositeSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<CompositeState>();
  // Debug views and aberration depend on the pixel's position, so equal texels need not give equal
  // results and each pixel is worked out by itself.
  if (s.k.debugTextureId != 0 || s.k.debugTextureIdB != 0 || s.k.chromaticAber != 0.0f) {
    post::eachPixelOfSpan<&compositePixel>(span, context, out, keep);
    return;
  }
  Float4 last{}, graded{};
  bool have = false;
  for (int32_t x = span.x0; x < span.x1; ++x) {
    const Float4 src = s.source.loadClamped(x, span.y);
    // Compares bits, so a repeated NaN texel is also reused. The have flag is needed because last
    // starts as zeros and would match a black first texel before anything is graded.
    if (!have || std::memcmp(&src, &last, sizeof src) != 0) {
      // A copy, because gradeColor works in place and src is still needed for the next comparison.
      float c[3] = {src.x, src.y, src.z};
      graded = gradeColor(s, src, c);
      last = src;
      have = true;
    }
    out[x - span.x0].color[0] = graded;
    keep[x - span.x0] = true;
  }
}

// The name must match the one in kPostCompositeBlob, and the state size must be that of the struct
// compositeSetup fills.
const PixelKernel kComposite{"postComposite", sizeof(CompositeState), &compositeSetup, &compositePixel,
                             &compositeSpan};

}  // namespace

void registerCompositeKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kComposite); }

}  // namespace zvdx::kernels
