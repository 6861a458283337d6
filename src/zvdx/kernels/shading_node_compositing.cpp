// Layering and masks, conditions and logic.
#include "zvdx/kernels/shading_node_compositing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zvdx/kernels/shading_node_compositing_record.h"

namespace zvdx::kernels {

using compositing::Color;
using compositing::divide;
using compositing::finite;
using compositing::intensity;
using compositing::Record;

bool shadingCompare(int32_t op, float a, float b) {
  switch (op) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a > b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a <= b;
    default: return false;
  }
}

namespace {

// Blend mode M of one channel, b the lower and t the top value.
template <int32_t M>
float blendOne(float b, float t) {
  if constexpr (M == 2) return (b + t) * 0.5f;
  else if constexpr (M == 3 || M == 12) return b + t;
  else if constexpr (M == 4) return b - t;
  else if constexpr (M == 5) return std::min(b, t);
  else if constexpr (M == 6) return b * t;
  else if constexpr (M == 7) return t <= 0.0f ? 0.0f : 1.0f - divide(1.0f - b, t);
  else if constexpr (M == 8) return b + t - 1.0f;
  else if constexpr (M == 9) return std::max(b, t);
  else if constexpr (M == 10) return 1.0f - (1.0f - b) * (1.0f - t);
  else if constexpr (M == 11) return t >= 1.0f ? 1.0f : divide(b, 1.0f - t);
  else if constexpr (M == 13) return 2.0f * b * t;
  else if constexpr (M == 14) return 2.0f * b * t + b;
  else if constexpr (M == 15) return b < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - b) * (1.0f - t);
  else if constexpr (M == 16) return (1.0f - 2.0f * t) * b * b + 2.0f * t * b;
  else if constexpr (M == 17) return t < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - b) * (1.0f - t);
  else if constexpr (M == 18) return t < 0.5f ? std::min(b, 2.0f * t) : std::max(b, 2.0f * t - 1.0f);
  else if constexpr (M == 19) return b + t >= 1.0f ? 1.0f : 0.0f;
  else if constexpr (M == 20) return std::fabs(b - t);
  else if constexpr (M == 21) return b + t - 2.0f * b * t;
  else return t;
}

// Calls f with blendOne of `mode`: one dispatch per layer rather than per channel.
template <typename F>
auto withBlend(int32_t mode, F&& f) {
  switch (mode) {
    case 2: return f(blendOne<2>);
    case 3: return f(blendOne<3>);
    case 4: return f(blendOne<4>);
    case 5: return f(blendOne<5>);
    case 6: return f(blendOne<6>);
    case 7: return f(blendOne<7>);
    case 8: return f(blendOne<8>);
    case 9: return f(blendOne<9>);
    case 10: return f(blendOne<10>);
    case 11: return f(blendOne<11>);
    case 12: return f(blendOne<12>);
    case 13: return f(blendOne<13>);
    case 14: return f(blendOne<14>);
    case 15: return f(blendOne<15>);
    case 16: return f(blendOne<16>);
    case 17: return f(blendOne<17>);
    case 18: return f(blendOne<18>);
    case 19: return f(blendOne<19>);
    case 20: return f(blendOne<20>);
    case 21: return f(blendOne<21>);
    default: return f(blendOne<1>);
  }
}

}  // namespace

float shadingBlendChannel(int32_t mode, float b, float t) {
  return withBlend(mode, [&](auto blend) { return blend(b, t); });
}

namespace {

// The top colour blended onto the lower one by `mode` (22 hue, 23 saturation, 24 hue and
// saturation, 25 value: the top's parts of HSV taken into the lower colour's).
Color blendColors(int32_t mode, const Color& lower, const Color& top) {
  Color r;
  if (mode >= 22 && mode <= 25) {
    Color hsv = compositing::rgbToHsv(lower);
    const Color t = compositing::rgbToHsv(top);
    if (mode == 22 || mode == 24) hsv.r = t.r;
    if (mode == 23 || mode == 24) hsv.g = t.g;
    if (mode == 25) hsv.b = t.b;
    r = compositing::hsvToRgb(hsv);
  } else {
    r = withBlend(mode, [&](auto blend) {
      return Color{blend(lower.r, top.r), blend(lower.g, top.g), blend(lower.b, top.b), 0.0f};
    });
  }
  return r;
}

// `top` of weight a (its alpha × opacity × mask) over `lower`: the blend weighed in by a,
// the alphas combined as "over". The first layer laid down is always normal.
void layOver(Color& lower, const Color& top, float a, int32_t mode) {
  a = compositing::clamp01(a);
  const Color blended = blendColors(mode, lower, top);
  for (int k = 0; k < 3; ++k) lower[k] = finite(lower[k] + (blended[k] - lower[k]) * a);
  lower.a = a + lower.a * (1.0f - a);
}

}  // namespace

// 70: textures (4) from the last (the bottom) to the first (the top), each by its blend
// mode (7; 1 normal when the list is short, 0 leaves the layer out) weighed by its alpha;
// the result's alpha × "alpha" (9) when that is present.
void texLayered(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(10)) return;
  const Record::List textures = n.list(4, 4, true), modes = n.list(7, 1, false);
  Color c{0, 0, 0, 0};
  bool first = true;
  for (uint32_t i = textures.count; i-- > 0;) {
    const int32_t mode = i < modes.count ? n.intElement(modes, i) : 1;
    if (mode == 0) continue;
    const Color top = n.colorElement(textures, i);
    layOver(c, top, top.a, first ? 1 : mode);
    first = false;
  }
  if (n.flag(3, 0x4)) c.a *= n.floatInput(9, 3, 0x2);
  n.write(c);
}

// 16: as TexLayered, each layer weighed also by its opacity (12; 1 when the list is short)
// and by its mask's intensity (7; 1 without a mask).
void texLayeredMax(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(15)) return;
  const Record::List textures = n.list(4, 4, true), masks = n.list(7, 4, true), modes = n.list(10, 1, false),
                     opacities = n.list(12, 1, false);
  Color c{0, 0, 0, 0};
  bool first = true;
  for (uint32_t i = textures.count; i-- > 0;) {
    const int32_t mode = i < modes.count ? n.intElement(modes, i) : 1;
    if (mode == 0) continue;
    const Color top = n.colorElement(textures, i);
    float a = top.a * (i < opacities.count ? n.numberElement(opacities, i) : 1.0f);
    if (i < masks.count) a *= intensity(n.colorElement(masks, i));
    layOver(c, top, a, first ? 1 : mode);
    first = false;
  }
  if (n.flag(3, 0x4)) c.a *= n.floatInput(14, 3, 0x2);
  n.write(c);
}

namespace {

// TexComposite's operations of a and b: 0 add, 1 subtract, 2 difference, 3 multiply,
// 4 divide (0 by 0), 5 minimum, 6 maximum, 7 a over b (by a's alpha `over`), 8 b.
float compositeOp(int32_t op, float a, float b, float over) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return std::fabs(a - b);
    case 3: return a * b;
    case 4: return divide(a, b);
    case 5: return std::min(a, b);
    case 6: return std::max(a, b);
    case 7: return a * over + b * (1.0f - over);
    case 8: return b;
    default: return a;
  }
}

}  // namespace

// 51: a + (operation(a, b) − a) × factor, channel by channel, alpha from alpha_a and alpha_b.
void texComposite(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(16)) return;
  Color a = n.colorInput(4, 3, 0x1), b = n.colorInput(9, 3, 0x4);
  a.a = n.floatInput(8, 3, 0x2);
  b.a = n.floatInput(13, 3, 0x8);
  const int32_t op = n.word(14);
  const float factor = n.floatInput(15, 3, 0x10);
  Color r;
  for (int k = 0; k < 3; ++k) r[k] = a[k] + (compositeOp(op, a[k], b[k], a.a) - a[k]) * factor;
  const float alpha = op == 7 ? a.a + b.a * (1.0f - a.a) : compositeOp(op, a.a, b.a, a.a);
  r.a = a.a + (alpha - a.a) * factor;
  n.write(r);
}

// 56: TexComposite's operations on float_a and float_b ("over" gives float_a).
void texFloatComposite(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(8)) return;
  const float a = n.floatInput(4, 3, 0x1), b = n.floatInput(5, 3, 0x2);
  const int32_t op = n.word(6);
  n.write(a + (compositeOp(op, a, b, 1.0f) - a) * n.floatInput(7, 3, 0x4));
}

// 27: sourceA and sourceB by operator: 0 add, 1 subtract (A − B), 2 multiply, 3 mix by
// mix_amount, 4 darken, 5 lighten, else A; every channel.
void texCompMax(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(14)) return;
  const Color a = n.colorInput(4, 3, 0x2), b = n.colorInput(8, 3, 0x4);
  const int32_t op = n.word(12);
  const float m = n.number(13);
  Color r;
  for (int k = 0; k < 4; ++k) {
    switch (op) {
      case 0: r[k] = a[k] + b[k]; break;
      case 1: r[k] = a[k] - b[k]; break;
      case 2: r[k] = a[k] * b[k]; break;
      case 3: r[k] = a[k] + (b[k] - a[k]) * m; break;
      case 4: r[k] = std::min(a[k], b[k]); break;
      case 5: r[k] = std::max(a[k], b[k]); break;
      default: r[k] = a[k]; break;
    }
  }
  n.write(r);
}

// 15: color1 × (1 − t) + color2 × t, t the mix map's intensity when present, else
// mix_amount; with use_curve, t smoothed from transition_lower (0) to transition_upper (1),
// a step at transition_lower when the two meet or cross.
void texMix(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(20)) return;
  const Color a = n.colorInput(4, 3, 0x2), b = n.colorInput(8, 3, 0x4);
  float t = n.flag(3, 0x10) ? intensity(n.colorInput(12, 3, 0x8)) : n.number(16);
  if (n.word(19)) {
    const float upper = n.number(17), lower = n.number(18);
    if (upper <= lower) {
      t = t >= lower ? 1.0f : 0.0f;
    } else {
      const float s = std::clamp((t - lower) / (upper - lower), 0.0f, 1.0f);
      t = s * s * (3.0f - 2.0f * s);
    }
  }
  Color r;
  for (int k = 0; k < 4; ++k) r[k] = a[k] + (b[k] - a[k]) * t;
  n.write(r);
}

// 75: the texture × the mask's intensity (1 − it with invert_mask); unchanged without a mask.
void texMaskMax(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(13)) return;
  Color c = n.colorInput(4, 3, 0x1);
  if (n.flag(3, 0x4)) {
    float m = intensity(n.colorInput(8, 3, 0x2));
    if (n.word(12)) m = 1.0f - m;
    for (int k = 0; k < 4; ++k) c[k] *= m;
  }
  n.write(c);
}

// 48: m = mask_alpha moved towards the mask's luminance by mask_alpha_is_luminance;
// alpha in_alpha × m, colour in_color × (p + (1 − p) × m), p = preserve_color.
void texColorMask(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(16)) return;
  Color c = n.colorInput(4, 3, 0x1);
  const Color mask = n.colorInput(10, 3, 0x8);
  const float lum = kShadingLuminance[0] * mask.r + kShadingLuminance[1] * mask.g + kShadingLuminance[2] * mask.b;
  const float maskAlpha = n.floatInput(14, 3, 0x10);
  const float m = maskAlpha + (lum - maskAlpha) * compositing::clamp01(n.number(15));
  const float keep = compositing::clamp01(n.floatInput(9, 3, 0x4));
  for (int k = 0; k < 3; ++k) c[k] *= keep + (1.0f - keep) * m;
  c.a = n.floatInput(8, 3, 0x2) * m;
  n.write(c);
}

// 61: in_float × mask.
void texFloatMask(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (n.holds(6)) n.write(n.floatInput(4, 3, 0x1) * n.floatInput(5, 3, 0x2));
}

// 43: color_input's colour with alpha_input as its alpha.
void texColorAndAlpha(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(9)) return;
  Color c = n.colorInput(4, 3, 0x1);
  c.a = n.floatInput(8, 3, 0x2);
  n.write(c);
}

namespace {

// The operator a float "condition" input selects: the nearest whole number.
int32_t conditionOperator(float condition) {
  const float r = std::round(finite(condition));
  return r < 0.0f || r > 5.0f ? -1 : int32_t(r);
}

}  // namespace

// 52: result_true when op_a `operation` op_b, else result_false.
void texCondition(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(16)) return;
  const bool holds = shadingCompare(n.word(5), n.floatInput(6, 4, 0x1), n.floatInput(7, 4, 0x2));
  n.write(holds ? n.colorInput(8, 4, 0x4) : n.colorInput(12, 4, 0x8));
}

// 53: color_if_true when first_term `operation` second_term, else color_if_false.
void texCondition2(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(15)) return;
  const bool holds = shadingCompare(n.word(4), n.floatInput(5, 3, 0x1), n.floatInput(6, 3, 0x2));
  n.write(holds ? n.colorInput(7, 3, 0x4) : n.colorInput(11, 3, 0x8));
}

// 44: colour a with alpha_a when the intensity of a compares with that of b by the
// operator "condition" selects, else colour b with alpha_b.
void texColorCondition(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(15)) return;
  Color a = n.colorInput(4, 3, 0x1), b = n.colorInput(9, 3, 0x4);
  a.a = n.floatInput(8, 3, 0x2);
  b.a = n.floatInput(13, 3, 0x8);
  const bool holds = shadingCompare(conditionOperator(n.floatInput(14, 3, 0x10)), intensity(a), intensity(b));
  n.write(holds ? a : b);
}

// 57: 1 when float_a compares with float_b by the operator "condition" selects, else 0.
void texFloatCondition(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(7)) return;
  const int32_t op = conditionOperator(n.floatInput(6, 3, 0x4));
  n.write(shadingCompare(op, n.floatInput(4, 3, 0x1), n.floatInput(5, 3, 0x2)) ? 1.0f : 0.0f);
}

// 47: 1 when color_a `operation` color_b in red, green and blue (for "not equal": in
// one of them), else 0.
void texColorLogic(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(13)) return;
  const Color a = n.colorInput(4, 3, 0x1), b = n.colorInput(8, 3, 0x2);
  const int32_t op = n.word(12);
  bool all = true;
  for (int k = 0; k < 3; ++k) all = all && shadingCompare(op == 1 ? 0 : op, a[k], b[k]);
  n.write((op == 1 ? !all : all) ? 1.0f : 0.0f);
}

// 60: 1 when float_a `operation` float_b, else 0.
void texFloatLogic(void* p, d3d12::rt::ShaderContext&) {
  const Record n(p);
  if (!n.holds(7)) return;
  n.write(shadingCompare(n.word(6), n.floatInput(4, 3, 0x1), n.floatInput(5, 3, 0x2)) ? 1.0f : 0.0f);
}

}  // namespace zvdx::kernels
