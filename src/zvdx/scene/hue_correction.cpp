/*
 * Prepares a colour correction once, then runs colours through it. The constructor turns the tint
 * into a hue and notes whether the settings change nothing, which lets apply return its input at
 * once. Otherwise apply goes from RGB to hue, saturation and lightness and back through
 * hslChannel, then adds contrast and brightness.
 */
#include "zvdx/scene/hue_correction.h"

#include <algorithm>
#include <cmath>

namespace zvdx {
namespace {

// A quotient whose divisor is too small against its numerator counts as 0.
float safeRatio(float numerator, float denominator) {
  return std::fabs(numerator) < std::fabs(denominator) * 1e6f ? numerator / denominator : 0.0f;
}

float wrapDegrees(float h) {
  h = std::fmod(h, 360.0f);
  if (h < 0.0f) h += 360.0f;
  // Adding 360 to a tiny negative hue can round to exactly 360, which must become 0 to stay in
  // range.
  return h >= 360.0f ? 0.0f : h;
}

// 60 x the usual sector formula, in [0, 360).
float hueOf(const ZUtils::Color& c, float mx, float mn) {
  const float d = mx - mn;
  if (d <= 0.0f) return 0.0f;
  float sector;
  if (mx == c.r)
    sector = safeRatio(c.g - c.b, d);
  else if (mx == c.g)
    sector = 2.0f + safeRatio(c.b - c.r, d);
  else
    sector = 4.0f + safeRatio(c.r - c.g, d);
  return wrapDegrees(sector * 60.0f);
}

float hslChannel(float p, float q, float x) {
  // Hue is in turns here; dropping the whole part wraps the thirds added by the caller and tinted
  // hues outside one turn.
  x -= std::floor(x);
  if (x < 1.0f / 6.0f) return p + (q - p) * 6.0f * x;
  if (x < 0.5f) return q;
  if (x < 2.0f / 3.0f) return p + (q - p) * 6.0f * (2.0f / 3.0f - x);
  return p;
}

}  // namespace

HueCorrection::HueCorrection(const EnvironmentColorCorrection& correction) : params(correction) {
  const ZUtils::Color tint(correction.tint[0], correction.tint[1], correction.tint[2]);
  tintHue = hueOf(tint, std::max({tint.r, tint.g, tint.b}), std::min({tint.r, tint.g, tint.b}));
  identity = correction.tintStrength == 0.0f && correction.hueShift == 0.0f && correction.saturation == 0.0f &&
             correction.brightness == 0.0f && correction.contrast == 1.0f;
}

ZUtils::Color HueCorrection::apply(const ZUtils::Color& in) const {
  if (identity) return in;
  ZUtils::Color c = in;
  // A maximum of 2 gives d = 2.0002; scaling leaves 0.9999, and the 1e-4 added below brings it to
  // 1.
  const float d = std::max({c.r, c.g, c.b}) / 0.9999f;
  const bool scaled = d > 1.0f;
  if (scaled) c = c * (1.0f / d);
  c = c + ZUtils::Color(1e-4f, 1e-4f, 1e-4f);

  const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const float l = std::max(0.0f, (mx + mn) * 0.5f);
  float s = 0.0f;
  const float rest = 2.0f - mx - mn;
  if (mx != mn && l != 0.0f && rest != 0.0f) {
    if (l <= 0.5f)
      s = safeRatio(mx - mn, mx + mn);
    else if (l <= 1.0f)
      s = safeRatio(mx - mn, rest);
    else
      s = std::max(0.0f, safeRatio(mn - mx, rest));
  }
  float h = hueOf(c, mx, mn);
  // A grey has no saturation to scale, so the shift and saturation settings skip it.
  if (s > 0.0f) {
    h = wrapDegrees(h + params.hueShift);
    s = std::max(0.0f, (params.saturation + 1.0f) * s);
  }
  if (tintHue >= 0.0f && tintHue <= 360.0f) h = (tintHue - h) * params.tintStrength + h;

  const float hh = h / 360.0f;
  const float q = l < 0.5f ? (1.0f + s) * l : (l < 1.0f ? l + s - l * s : l - s + l * s);
  const float p = 2.0f * l - q;
  ZUtils::Color out(hslChannel(p, q, hh + 1.0f / 3.0f), hslChannel(p, q, hh), hslChannel(p, q, hh - 1.0f / 3.0f));
  for (int i = 0; i < 3; ++i) {
    // The offset comes off before rescaling, since it was added after the scaling down.
    float x = std::max(0.0f, out[i]) - 1e-4f;
    if (scaled) x *= d;
    out[i] = (x - 0.5f) * params.contrast + 0.5f + params.brightness;
  }
  return out;
}

}  // namespace zvdx
