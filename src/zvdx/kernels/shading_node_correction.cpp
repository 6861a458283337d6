// Colour corrections, curves, ramps and remaps, and the conversions.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zvdx/kernels/shading_node_compositing.h"
#include "zvdx/kernels/shading_node_compositing_record.h"
#include "zvdx/kernels/shading_noise.h"

namespace zvdx::kernels {

using compositing::Color;
using compositing::divide;
using compositing::finite;
using compositing::intensity;
using compositing::power;
using compositing::Record;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// c^(1 / g); a gamma of 0 leaves the channel.
float gammaChannel(float c, float g) { return g == 0.0f ? c : power(c, 1.0f / g); }

float srgbDecode(float c) { return c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

Color clampColor(Color c, const Color& lo, const Color& hi, int channels) {
  for (int k = 0; k < channels; ++k) c[k] = std::max(std::min(c[k], hi[k]), lo[k]);
  return c;
}

// x in [lo, hi] mapped onto [0, 1]; 0 for an empty range.
float normalizeRange(float x, float lo, float hi) { return divide(x - lo, hi - lo); }

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// The weight between two keys by the interpolation of the lower one: 0 none, 1 linear,
// 2 ease in, 3 ease out, 4 and above smooth (ease in and out); below 0 linear.
float shapeWeight(int32_t interpolation, float t) {
  switch (interpolation) {
    case 0: return 0.0f;
    case 2: return t * t;
    case 3: return 1.0f - (1.0f - t) * (1.0f - t);
    default: return interpolation >= 4 ? smooth(t) : t;
  }
}

// The two keys around t of n keys at positions pos(i), which need not be sorted: the
// highest position at or below t and the lowest above it; beyond the ends the end key
// is held (both indices the same).
struct KeyPair {
  int32_t lo = -1, hi = -1;
  float t = 0.0f;  // from lo to hi
};
template <typename Pos>
KeyPair findKeys(uint32_t n, float t, Pos pos) {
  KeyPair k;
  float loPos = 0, hiPos = 0, minPos = 0, maxPos = 0;
  int32_t minKey = -1, maxKey = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const float p = pos(i);
    if (minKey < 0 || p < minPos) minKey = int32_t(i), minPos = p;
    if (maxKey < 0 || p >= maxPos) maxKey = int32_t(i), maxPos = p;
    if (p <= t && (k.lo < 0 || p >= loPos)) k.lo = int32_t(i), loPos = p;
    if (p > t && (k.hi < 0 || p < hiPos)) k.hi = int32_t(i), hiPos = p;
  }
  if (n == 0) return k;
  if (k.lo < 0) return {minKey, minKey, 0.0f};
  if (k.hi < 0) return {maxKey, maxKey, 0.0f};
  k.t = std::clamp(divide(t - loPos, hiPos - loPos), 0.0f, 1.0f);
  return k;
}

Color mixColor(const Color& a, const Color& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The texture coordinates of the shading point: the coordinate generator's result when
// the input at `at` is fed by a node, else UV channel 0.
Color pointUvw(const Record& n, uint32_t at, uint32_t flagWord, uint32_t bit) {
  if (n.flag(flagWord, bit)) return n.vectorInput(at, flagWord, bit);
  const auto* p = n.payload();
  return p ? Color{p->uvw[0][0], p->uvw[0][1], p->uvw[0][2], 0.0f} : Color{};
}

}  // namespace

// 8: source_color (4), or texture_map (8, bits 0x1 node, 0x2 present) when present; rewired,
// hue, saturation and tint in HSL when have_hsl_correction, then the lightness.
void colorCorrection(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(61)) return;
  const Color in = n.flag(3, 0x2) ? n.colorInput(8, 3, 0x1) : n.colorConstant(4);
  Color c;
  for (int k = 0; k < 4; ++k) {
    switch (const int32_t r = n.word(12 + k)) {
      case 0: case 1: case 2: case 3: c[k] = in[r]; break;
      case 4: case 5: case 6: case 7: c[k] = 1.0f - in[r - 4]; break;
      case 8: c[k] = intensity(in); break;
      case 9: c[k] = 1.0f; break;
      default: c[k] = 0.0f; break;
    }
  }
  if (n.word(48)) {
    Color hsl = compositing::rgbToHsl(c);
    hsl.r += n.number(16) / 360.0f;
    const float tint = std::clamp(n.number(22) / 100.0f, 0.0f, 1.0f);
    if (tint > 0.0f) {
      float d = n.number(47) / 360.0f - hsl.r;
      d -= std::round(d);  // the short way round
      hsl.r += d * tint;
    }
    hsl.g = compositing::clamp01(hsl.g * (1.0f + n.number(17) / 100.0f));
    c = compositing::hslToRgb(hsl);
  }
  if (n.word(23) == 0) {
    const float contrast = n.number(25), brightness = n.number(24);
    for (int k = 0; k < 3; ++k) c[k] = (c[k] - 0.5f) * contrast + 0.5f + brightness;
  } else {
    // The exponent 1 / adv_contrast, per channel with its adv_use_ flag.
    for (int k = 0; k < 3; ++k) {
      const float e = n.word(31 + k) ? n.number(54 + k) : n.number(53);
      if (std::fabs(e - 1.0f) >= 1e-6f) c[k] = power(c[k], e);
    }
  }
  n.write(c);
}

namespace {

Color monoColor(Color c) {
  const float m = intensity(c);
  return {m, m, m, c.a};
}
Color invertColor(Color c) { return {1 - c.r, 1 - c.g, 1 - c.b, c.a}; }
Color clampRange(Color c, float lo, float hi, bool normalize) {
  for (int k = 0; k < 3; ++k) {
    c[k] = std::max(std::min(c[k], hi), lo);
    if (normalize) c[k] = normalizeRange(c[k], lo, hi);
  }
  return c;
}

}  // namespace

// 33: source_color or texture_map (present bit 0x2), then the pre-process, HSL, HSV,
// channel and post-process stages, each when switched on.
void colorCorrect(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(58)) return;
  Color c = n.flag(3, 0x2) ? n.colorInput(8, 3, 0x1) : n.colorConstant(4);
  if (n.word(12)) {
    for (int k = 0; k < 3; ++k)
      c[k] = gammaChannel((c[k] + n.number(13) - 0.5f) * n.number(14) + 0.5f, n.number(15));
    if (n.word(16)) c = monoColor(c);
    if (n.word(17)) c = invertColor(c);
    if (n.word(18) && c.a > 0.0f)
      for (int k = 0; k < 3; ++k) c[k] /= c.a;
    if (n.word(19)) c = clampRange(c, n.number(20), n.number(21), n.word(22) != 0);
  }
  const auto gainOffset = [&](float v, uint32_t at, uint32_t bit) {
    return v * n.floatInput(at + 1, 3, bit << 1) + n.floatInput(at, 3, bit);
  };
  if (n.word(23)) {
    Color hsl = compositing::rgbToHsl(c);
    hsl.r = hsl.r * n.floatInput(25, 3, 0x8) + n.floatInput(24, 3, 0x4) / 360.0f;
    hsl.g = compositing::clamp01(gainOffset(hsl.g, 26, 0x10));
    hsl.b = gainOffset(hsl.b, 28, 0x40);
    c = compositing::hslToRgb(hsl);
  }
  if (n.word(30)) {
    Color hsv = compositing::rgbToHsv(c);
    hsv.r = hsv.r * n.floatInput(32, 3, 0x200) + n.floatInput(31, 3, 0x100) / 360.0f;
    hsv.g = compositing::clamp01(gainOffset(hsv.g, 33, 0x400));
    hsv.b = gainOffset(hsv.b, 35, 0x1000);
    c = compositing::hsvToRgb(hsv);
  }
  if (n.word(37)) {
    // Each channel from a source (0 red, 1 green, 2 blue, 3 alpha, 4 intensity, 5 zero, 6 one) × gain + offset.
    const Color in = c;
    const uint32_t bits[4] = {0x4000, 0x10000, 0x40000, 0x100000};
    for (int k = 0; k < 4; ++k) {
      const uint32_t at = 38 + 3 * uint32_t(k);
      const int32_t source = n.word(at);
      const float v = source >= 0 && source < 4 ? in[source] : source == 4 ? intensity(in) : source == 6 ? 1.0f : 0.0f;
      c[k] = gainOffset(v, at + 1, bits[k]);
    }
    if (n.word(50))
      for (int k = 0; k < 3; ++k) c[k] *= c.a;
  }
  if (n.word(51)) {
    if (n.word(52)) c = monoColor(c);
    if (n.word(53)) c = invertColor(c);
    if (n.word(54)) c = clampRange(c, n.number(55), n.number(56), n.word(57) != 0);
  }
  n.write(c);
}

// 46: in_color with in_alpha; unpremultiplied, hue shift and HSV gains, gain, offset,
// gamma and clamp of the colour, of the alpha, premultiplied. Switches are floats above 0.5.
void texColorCorrect(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(41)) return;
  Color c = n.colorInput(4, 3, 0x1);
  c.a = n.floatInput(8, 3, 0x2);
  if (n.floatInput(9, 3, 0x4) > 0.5f && c.a > 0.0f)
    for (int k = 0; k < 3; ++k) c[k] /= c.a;
  Color hsv = compositing::rgbToHsv(c);
  hsv.r += n.floatInput(11, 3, 0x10) / 360.0f;
  hsv.g = compositing::clamp01(hsv.g * n.floatInput(12, 3, 0x20));
  hsv.b *= n.floatInput(13, 3, 0x80);
  c = compositing::hsvToRgb(hsv);
  const Color gain = n.colorInput(14, 3, 0x200), offset = n.colorInput(18, 3, 0x800),
              gamma = n.colorInput(22, 3, 0x1000);
  for (int k = 0; k < 3; ++k) c[k] = gammaChannel(c[k] * gain[k] + offset[k], gamma[k]);
  if (n.floatInput(26, 3, 0x4000) > 0.5f)
    c = clampColor(c, n.colorInput(27, 3, 0x8000), n.colorInput(31, 3, 0x10000), 3);
  c.a = gammaChannel(c.a * n.floatInput(35, 3, 0x40000) + n.floatInput(36, 3, 0x100000), n.floatInput(37, 3, 0x400000));
  if (n.floatInput(38, 3, 0x1000000) > 0.5f)
    c.a = std::max(std::min(c.a, n.floatInput(40, 3, 0x4000000)), n.floatInput(39, 3, 0x2000000));
  if (n.floatInput(10, 3, 0x8) > 0.5f)
    for (int k = 0; k < 3; ++k) c[k] *= c.a;
  n.write(c);
}

// 59: (in_float × gain + offset)^(1 / gamma), clamped to [clamp_min, clamp_max] with clamp.
void texFloatCorrect(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(11)) return;
  float v = n.floatInput(4, 3, 0x1) * n.floatInput(5, 3, 0x2) + n.floatInput(6, 3, 0x8);
  v = gammaChannel(v, n.floatInput(7, 3, 0x20));
  if (n.word(8)) v = std::max(std::min(v, n.number(10)), n.number(9));
  n.write(v);
}

// 26: the transfer that the material fold composes from color_space and gamma over a
// block without one: 1 power 1 / gamma, 2 the sRGB decoding, 0 and 3 none. As in the
// fold, "multiplier" is not applied.
void texMaxGamma(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(11)) return;
  Color c = n.colorInput(4, 3, 0x1);
  const int32_t space = n.word(9);
  const float gamma = n.number(10);
  for (int k = 0; k < 3; ++k) {
    if (space == 1) {
      const float e = 1.0f / gamma;
      if (std::isfinite(e) && std::fabs(e - 1.0f) >= 1e-6f) c[k] = power(c[k], e);
    } else if (space == 2) {
      c[k] = srgbDecode(c[k]);
    }
  }
  n.write(c);
}

// 36: input (5) channel by channel to the power 1 / gamma (9); alpha kept.
void mayaGamma(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(13)) return;
  Color c = n.colorInput(5, 4, 0x1);
  const Color g = n.colorInput(9, 4, 0x2);
  for (int k = 0; k < 3; ++k) c[k] = gammaChannel(c[k], g[k]);
  n.write(c);
}

// 77: (value − bias) × contrast + bias per channel; alpha kept.
void texMayaContrast(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(16)) return;
  Color c = n.colorInput(4, 3, 0x1);
  const Color contrast = n.colorInput(8, 3, 0x2), bias = n.colorInput(12, 3, 0x4);
  for (int k = 0; k < 3; ++k) c[k] = (c[k] - bias[k]) * contrast[k] + bias[k];
  n.write(c);
}

// 41: every channel held in [min_color, max_color]; the minimum wins when min > max.
void texClamp(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(16)) return;
  n.write(clampColor(n.colorInput(4, 3, 0x1), n.colorInput(8, 3, 0x2), n.colorInput(12, 3, 0x8), 4));
}

// 92: value held in [oldMin, oldMax] and mapped onto [newMin, newMax]; newMin for an empty old range.
void texSetRange(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(25)) return;
  Color c = n.colorInput(5, 4, 0x1);
  const Color oldMin = n.colorInput(9, 4, 0x2), oldMax = n.colorInput(13, 4, 0x4), newMin = n.colorInput(17, 4, 0x8),
              newMax = n.colorInput(21, 4, 0x10);
  for (int k = 0; k < 3; ++k) {
    const float t = std::clamp(normalizeRange(c[k], oldMin[k], oldMax[k]), 0.0f, 1.0f);
    c[k] = newMin[k] + t * (newMax[k] - newMin[k]);
  }
  n.write(c);
}

// 87: color_a × color_b; alpha by alpha_mode: 0 color_a's, 1 color_b's, other their product.
void texRGBMultiplyMax(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(13)) return;
  const Color a = n.colorInput(4, 3, 0x1), b = n.colorInput(8, 3, 0x2);
  const int32_t mode = n.word(12);
  n.write(Color{a.r * b.r, a.g * b.g, a.b * b.b, mode == 0 ? a.a : mode == 1 ? b.a : a.a * b.a});
}

// 88: r × red + g × green + b × blue; alpha kept.
void texRGBTintMax(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(17)) return;
  const Color c = n.colorInput(4, 3, 0x1);
  const Color r = n.colorWords(8), g = n.colorWords(11), b = n.colorWords(14);
  Color out{0, 0, 0, c.a};
  for (int k = 0; k < 3; ++k) out[k] = c.r * r[k] + c.g * g[k] + c.b * b[k];
  n.write(out);
}

// 3: the curve at input_float from the samples graph building takes of it over
// [minx, maxx], by a Catmull-Rom spline through the samples; below and above, the end samples, or with
// out_of_range_type 1 the line through the two end samples. Without samples: point 0's
// y, or the input itself when the curve has no point.
void texBezierCurve(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(17)) return;
  const float x = n.floatInput(4, 3, 0x1);
  const Record::List samples = n.list(15, 1, false);
  if (samples.count < 2) {
    const Record::List points = n.list(5, 1, false);
    n.write(n.word(12) > 0 && points.count >= 2 ? n.numberElement(points, 1) : x);
    return;
  }
  const float minx = n.number(13), maxx = n.number(14);
  const uint32_t last = samples.count - 1;
  const float at = normalizeRange(x, minx, maxx) * float(last);
  const auto sample = [&](uint32_t i) { return n.numberElement(samples, i); };
  float y;
  if (at <= 0.0f || at >= float(last)) {
    const bool low = at <= 0.0f;
    y = sample(low ? 0 : last);
    if (n.word(11) == 1) {
      const float slope = low ? sample(1) - sample(0) : sample(last) - sample(last - 1);
      y += slope * (low ? at : at - float(last));
    }
  } else {
    // Catmull-Rom through the samples around: the error falls with the fourth power of
    // the sample spacing where the curve is smooth, the square for straight lines between.
    const uint32_t i = std::min(uint32_t(at), last - 1);
    const float t = at - float(i);
    // Beyond the first and last sample, the quadratic through the three end samples.
    const float p1 = sample(i), p2 = sample(i + 1);
    const float p0 = i > 0 ? sample(i - 1) : last >= 2 ? 3.0f * p1 - 3.0f * p2 + sample(2) : 2.0f * p1 - p2;
    const float p3 = i + 2 <= last ? sample(i + 2) : last >= 2 ? 3.0f * p2 - 3.0f * p1 + sample(i - 1) : 2.0f * p2 - p1;
    y = p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
  }
  n.write(y);
}

namespace {

// The position along a ramp of `type` at (u, v), with the waves applied first.
float rampPosition(int32_t type, float u, float v, float uWave, float vWave) {
  const float u2 = u + uWave * std::sin(kTwoPi * v), v2 = v + vWave * std::sin(kTwoPi * u);
  const float du = u2 - 0.5f, dv = v2 - 0.5f;
  switch (type) {
    case 1: return u2;
    case 2: return (u2 + v2) * 0.5f;
    case 3: return std::atan2(dv, du) / kTwoPi + 0.5f;
    case 4: return 2.0f * std::sqrt(du * du + dv * dv);
    case 5: return 2.0f * std::max(std::fabs(du), std::fabs(dv));
    case 6: return 4.0f * std::fabs(du) * std::fabs(dv);
    default: return v2;
  }
}

Color rampColorAt(const Record& n, const Record::List& pos, const Record::List& colors, int32_t interpolation,
                  float t) {
  const uint32_t count = std::min(pos.count, colors.count);
  const KeyPair k = findKeys(count, t, [&](uint32_t i) { return n.floatElement(pos, i); });
  if (k.lo < 0) return {};
  const Color lo = n.colorElement(colors, uint32_t(k.lo));
  if (k.lo == k.hi) return lo;
  return mixColor(lo, n.colorElement(colors, uint32_t(k.hi)), shapeWeight(interpolation, k.t));
}

// The footprint of the shading point in UV units, and the hub's noise table (null: the
// ramps draw without their noise).
float pointFootprint(const Record& n) {
  const auto* p = n.payload();
  return p ? noise::footprintOf(p->dUVWdx[0], p->dUVWdy[0]) : 0.0f;
}
const int32_t* noiseTableOf(const Record& n) { return n.payload() ? n.payload()->noiseTable : nullptr; }

// The planes along w of TexRamp's four noises, so that they do not move together.
constexpr float kRampNoisePlanes[4] = {0.37f, 3.71f, 7.13f, 11.59f};

// One octave of gradient noise in [-1, 1] at (u, v) x frequency on a plane, faded
// towards its mean 0 as the footprint covers its features.
float rampNoise(const int32_t* table, float u, float v, float frequency, float footprint, float plane) {
  const float f = finite(frequency);
  return noise::fractal(table, {u * f, v * f, plane}, footprint * std::fabs(f), noise::Fractal{});
}

// TexRamp's HSV noise: hue (degrees), saturation and value each moved by
// amount x n / 2 of its own noise; the saturation stays in [0, 1], the value at 0 or
// above. A channel of amount 0 is left out, and without any the colour is untouched.
Color rampHsvNoise(const Record& n, const int32_t* table, Color c, float u, float v, float footprint) {
  float shift[3] = {};
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const float amount = finite(n.number(32 + 2 * k));
    if (amount == 0.0f) continue;
    shift[k] = 0.5f * amount * rampNoise(table, u, v, n.number(33 + 2 * k), footprint, kRampNoisePlanes[1 + k]);
    any = true;
  }
  if (!any) return c;
  Color hsv = compositing::rgbToHsv(c);
  hsv.r += shift[0] / 360.0f;
  hsv.g = compositing::clamp01(hsv.g + shift[1]);
  hsv.b = std::max(finite(hsv.b + shift[2]), 0.0f);
  return compositing::hsvToRgb(hsv);
}

}  // namespace

// 85: the ramp's colours (15) at the position (12) that `type` gives of the point's
// coordinates, with the ramp's interpolation; the end colours beyond the ends. Type 7
// blends the first four colours by the corners, type 8 averages the ramp along u and v.
// The noise (noise_amount_mod, noise_frequency_mod) moves u and v by up to
// noise_amount before the ramp is read; the HSV noise (do_hsv_noise) moves the colour.
void texRamp(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(40)) return;
  const Record::List pos = n.list(12, 1, true), colors = n.list(15, 4, true);
  Color uvw = pointUvw(n, 8, 3, 0x2);
  const int32_t type = n.word(18), interpolation = n.word(19);
  const float uWave = n.number(20), vWave = n.number(21);
  const int32_t* table = noiseTableOf(n);
  const float u0 = uvw.r, v0 = uvw.g;
  const float footprint = table ? pointFootprint(n) : 0.0f;
  const float amount = finite(n.number(30));
  if (table && amount != 0.0f) {
    const float frequency = n.number(31);
    uvw.r += 0.5f * amount * rampNoise(table, u0, v0, frequency, footprint, kRampNoisePlanes[0]);
    uvw.g += 0.5f * amount * rampNoise(table, u0, v0, frequency, footprint, -kRampNoisePlanes[0]);
  }
  Color out;
  if (type == 7) {
    const uint32_t count = colors.count;
    if (count == 0) return n.write(Color{});
    const auto corner = [&](uint32_t i) { return n.colorElement(colors, std::min(i, count - 1)); };
    const float u = compositing::clamp01(uvw.r), v = compositing::clamp01(uvw.g);
    out = mixColor(mixColor(corner(0), corner(1), u), mixColor(corner(2), corner(3), u), v);
  } else if (type == 8) {
    const Color a = rampColorAt(n, pos, colors, interpolation, rampPosition(1, uvw.r, uvw.g, uWave, vWave));
    const Color b = rampColorAt(n, pos, colors, interpolation, rampPosition(0, uvw.r, uvw.g, uWave, vWave));
    out = mixColor(a, b, 0.5f);
  } else {
    out = rampColorAt(n, pos, colors, interpolation, rampPosition(type, uvw.r, uvw.g, uWave, vWave));
  }
  if (table && n.word(38)) out = rampHsvNoise(n, table, out, u0, v0, footprint);
  n.write(out);
}

// 21: the colours (14) at the sorted positions (12), each key with its interpolation
// (22); the position is gradient_position when a node feeds it, else what gradient_type
// gives of the point: 5 texture_map's intensity, 6 the normal's z, the others of (u, v);
// then moved by the noise of the gradient textures (noise_amount, noise_type,
// noise_size_final, noise_phase, noise_levels, the thresholds and noise_smooth_final).
void texGradRamp(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(35)) return;
  const Record::List pos = n.list(12, 1, false), colors = n.list(14, 4, true), interp = n.list(22, 1, false);
  float t;
  if (n.flag(3, 0x10)) {
    t = n.floatInput(32, 3, 0x10);
  } else {
    const Color uvw = pointUvw(n, 8, 3, 0x2);
    const float u = uvw.r, v = uvw.g, du = u - 0.5f, dv = v - 0.5f;
    switch (n.word(21)) {
      case 1: t = 2.0f * std::max(std::fabs(du), std::fabs(dv)); break;
      case 2: t = (u + v) * 0.5f; break;
      case 5: t = intensity(n.colorInput(17, 3, 0x4)); break;
      case 6: t = n.payload() ? std::fabs(n.payload()->normal[2]) : 0.0f; break;
      case 7: t = 1.0f - std::fabs(2.0f * u - 1.0f); break;
      case 8: t = 2.0f * std::sqrt(du * du + dv * dv); break;
      case 9: case 10: t = std::atan2(dv, du) / kTwoPi + 0.5f; break;
      case 11: t = std::max(std::fabs(2.0f * u - 1.0f), std::fabs(2.0f * v - 1.0f)); break;
      default: t = u; break;
    }
  }
  noise::PositionNoise moved;
  moved.amount = n.number(24);
  if (moved.amount != 0.0f && noiseTableOf(n)) {
    const Color uvw = pointUvw(n, 8, 3, 0x2);
    moved.type = n.word(25);
    moved.frequency = n.number(33);  // noise_size_final
    moved.phase = n.number(27);
    moved.levels = n.number(28);
    moved.low = n.number(29), moved.high = n.number(30);
    moved.smooth = n.number(34);  // noise_smooth_final
    t += noise::positionNoiseOffset(noiseTableOf(n), uvw.r, uvw.g, pointFootprint(n), moved);
  }
  const uint32_t count = std::min(pos.count, colors.count);
  const KeyPair k = findKeys(count, t, [&](uint32_t i) { return n.numberElement(pos, i); });
  if (k.lo < 0) return n.write(Color{});
  const Color lo = n.colorElement(colors, uint32_t(k.lo));
  if (k.lo == k.hi) return n.write(lo);
  const int32_t shape = uint32_t(k.lo) < interp.count ? n.intElement(interp, uint32_t(k.lo))
                        : interp.count ? n.intElement(interp, 0) : 1;
  n.write(mixColor(lo, n.colorElement(colors, uint32_t(k.hi)), shapeWeight(shape, k.t)));
}

namespace {

// One remap curve of positions (kind 16), values (kind 16, or 17 for colours, channel
// `channel`) and key types at (positions, values, types); x itself when it has no key.
// Key types: 0 none, 1 linear, 2 and above smooth.
float remapCurve(const Record& n, uint32_t at, bool colorValues, int channel, float x) {
  const Record::List pos = n.list(at, 1, true), values = n.list(at + 3, colorValues ? 4 : 1, true),
                     types = n.list(at + 6, 1, false);
  const uint32_t count = std::min({pos.count, values.count, types.count});
  const KeyPair k = findKeys(count, x, [&](uint32_t i) { return n.floatElement(pos, i); });
  if (k.lo < 0) return x;
  const auto value = [&](int32_t i) {
    return colorValues ? n.colorElement(values, uint32_t(i))[channel] : n.floatElement(values, uint32_t(i));
  };
  if (k.lo == k.hi) return value(k.lo);
  const int32_t type = n.intElement(types, uint32_t(k.lo));
  const float w = type <= 0 ? 0.0f : type == 1 ? k.t : smooth(k.t);
  return value(k.lo) + (value(k.hi) - value(k.lo)) * w;
}

}  // namespace

// 86: the input brought onto [0, 1] by input_min and input_max (each its texture when
// present) plus input_bias, through the curves of `type` (0 the float curve, 1 the colour
// curve, 2 red, green and blue, 3 hue, saturation and value of input_color), mapped onto
// [output_min, output_max]. Outputs: 0 and 3 the colour, 1 and 2 the value (type 0) or
// the colour's intensity.
void texRemap(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(86)) return;
  const float bias = n.flag(5, 0x8) ? n.floatInput(13, 5, 0x4) : n.number(12);
  const float lo = n.flag(5, 0x20) ? n.floatInput(15, 5, 0x10) : n.number(14);
  const float hi = n.flag(5, 0x80) ? n.floatInput(17, 5, 0x40) : n.number(16);
  const float outLo = n.number(18), outHi = n.number(19);
  const auto in = [&](float v) { return normalizeRange(v, lo, hi) + bias; };
  const auto out = [&](float y) { return outLo + y * (outHi - outLo); };
  const int32_t type = n.word(6);
  Color c{0, 0, 0, 1};
  float value;
  if (type == 0 || type == 1) {
    const float x = in(n.floatInput(7, 5, 0x1));
    if (type == 0) {
      value = out(remapCurve(n, 20, false, 0, x));
      c = {value, value, value, 1.0f};
    } else {
      for (int k = 0; k < 3; ++k) c[k] = out(remapCurve(n, 28, true, k, x));
      value = intensity(c);
    }
  } else {
    const Color input = n.colorInput(8, 5, 0x2);
    c.a = input.a;
    if (type == 2) {
      for (int k = 0; k < 3; ++k) c[k] = out(remapCurve(n, 36 + 8 * uint32_t(k), false, 0, in(input[k])));
    } else {
      Color hsv = compositing::rgbToHsv(input);
      for (int k = 0; k < 3; ++k) hsv[k] = out(remapCurve(n, 60 + 8 * uint32_t(k), false, 0, in(hsv[k])));
      c = compositing::hsvToRgb(hsv);
      c.a = input.a;
    }
    value = intensity(c);
  }
  if (n.word(84)) c.a = intensity(c);
  if (n.output() == 1 || n.output() == 2)
    n.write(value);
  else
    n.write(c);
}

// 34: the mono weights of color_texture (5).
void colorTextureToMono(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(9)) return;
  const Color c = n.colorInput(5, 3, 0x1);
  n.write(kShadingMono[0] * c.r + kShadingMono[1] * c.g + kShadingMono[2] * c.b);
}

// 72: the luminance weights of input (5).
void texLuminance(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(9)) return;
  const Color c = n.colorInput(5, 4, 0x1);
  n.write(kShadingLuminance[0] * c.r + kShadingLuminance[1] * c.g + kShadingLuminance[2] * c.b);
}

// 68: (hue in turns, saturation, value) to RGB; alpha kept.
void texHSVToRGB(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (n.holds(9)) n.write(compositing::hsvToRgb(n.colorInput(5, 4, 0x1)));
}

// 89: RGB to (hue in turns in [0, 1), saturation, value); alpha kept.
void texRGBToHSV(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (n.holds(9)) n.write(compositing::rgbToHsv(n.colorInput(5, 4, 0x1)));
}

// 78: input × conversion_factor.
void texMayaConversion(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (n.holds(7)) n.write(n.floatInput(5, 4, 0x1) * n.number(6));
}

// 37: by operation, 1 color1 × color2, 2 color1 / color2 (0 where color2 is 0), 3 color1
// to the power color2 (0 without a real value), else color1; alpha color1's.
void mayaMultiplyDivide(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(14)) return;
  Color a = n.colorInput(5, 4, 0x1);
  const Color b = n.colorInput(9, 4, 0x2);
  const int32_t op = n.word(13);
  for (int k = 0; k < 3; ++k) a[k] = op == 1 ? a[k] * b[k] : op == 2 ? divide(a[k], b[k]) : op == 3 ? power(a[k], b[k]) : a[k];
  n.write(a);
}

// 84: by operation, 1 the sum, 2 the first minus the others, 3 the mean of a list, else
// its first element; 0 for an empty list. Output 1 over input1D, 2 over input2D (x and y),
// 0 and 3 over input3D; colour outputs have alpha 1.
void texPlusMinusAverage(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(15)) return;
  const int32_t op = n.word(5), output = n.output();
  const auto combine = [op](float acc, float v, uint32_t i) {
    if (i == 0) return v;
    return op == 1 || op == 3 ? acc + v : op == 2 ? acc - v : acc;
  };
  if (output == 1) {
    const Record::List l = n.list(6, 1, true);
    float acc = 0.0f;
    for (uint32_t i = 0; i < l.count; ++i) acc = combine(acc, n.floatElement(l, i), i);
    if (op == 3 && l.count) acc /= float(l.count);
    return n.write(acc);
  }
  const bool twoD = output == 2;
  const Record::List l = n.list(twoD ? 9 : 12, 4, true);
  Color acc{0, 0, 0, 1};
  for (uint32_t i = 0; i < l.count; ++i) {
    const Color e = n.colorElement(l, i);
    for (int k = 0; k < 3; ++k) acc[k] = combine(acc[k], e[k], i);
  }
  for (int k = 0; k < 3; ++k)
    if (op == 3 && l.count) acc[k] /= float(l.count);
  if (twoD) acc.b = 0.0f;
  n.write(acc);
}

// 102: by operation, 1 the dot product (in every channel), 2 the cross product, 3 the
// transform's matrix times input1, 4 the whole transform applied to input1 as a point,
// else input1; normalized with normalize (a zero vector stays 0). Alpha 1.
void texVectorProduct(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(27)) return;
  const Color a = n.colorInput(6, 4, 0x1), b = n.colorInput(10, 4, 0x2);
  Color r{a.r, a.g, a.b, 1.0f};
  switch (n.word(5)) {
    case 1: r.r = r.g = r.b = a.r * b.r + a.g * b.g + a.b * b.b; break;
    case 2: r = {a.g * b.b - a.b * b.g, a.b * b.r - a.r * b.b, a.r * b.g - a.g * b.r, 1.0f}; break;
    case 3: case 4:
      // Rows of the matrix part: the x of the three columns, then their y, then their z.
      for (int k = 0; k < 3; ++k) {
        const uint32_t row = 14 + 3 * uint32_t(k);
        r[k] = n.number(row) * a.r + n.number(row + 1) * a.g + n.number(row + 2) * a.b +
               (n.word(5) == 4 ? n.number(23 + uint32_t(k)) : 0.0f);
      }
      break;
    default: break;
  }
  if (n.word(26)) {
    const float len = std::sqrt(finite(r.r * r.r + r.g * r.g + r.b * r.b));
    for (int k = 0; k < 3; ++k) r[k] = len > 0.0f ? finite(r[k] / len) : 0.0f;
  }
  n.write(r);
}

// 103: the vector as a colour of alpha 1.
void texVectorToColor(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(8)) return;
  Color c = n.vectorInput(5, 4, 0x1);
  c.a = 1.0f;
  n.write(c);
}

}  // namespace zvdx::kernels
