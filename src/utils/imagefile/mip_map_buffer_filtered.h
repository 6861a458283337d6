/*
 * Turns a texture position and a footprint into one colour by choosing mip levels and blending
 * samples from them. derivativeLookup selects a filter by filterType; apart from the elliptical
 * filter, which has its own lookup, the main path ends in filteredLookup or, for long thin
 * footprints, in a row of probes taken by anisotropicLookup. FootprintEllipse supplies the axes
 * that both axis-based filters start from. The lookups read the buffer's level tables and window
 * mapping, so prepareFiltering has to run first: with fewer than two levels filteredLookup gives
 * the missing-texture colour.
 */
#pragma once
// Lookups averaged over a footprint: trilinear by the footprint's size, and
// by two derivative vectors the box, minor-axis and anisotropic filters.
// Included by mip_map_buffer_impl.h only.
//
// Filter parameters come from scene data; the filters use them corrected so
// that no value hangs or breaks a lookup (the stored parameters stay as set).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_buffer_lookups.h"

namespace ZUtils {

namespace mip_map_detail {

// Only the bits of alpha are compared, so the colour channels do not matter and the float rule
// that a NaN never equals itself plays no part.
inline bool isMissingColor(const AColor& c) {
  return std::bit_cast<uint32_t>(c.alpha) == std::bit_cast<uint32_t>(kMissingTextureColor.alpha);
}

// All exponent bits set: infinity or not a number.
inline bool notFinite(float x) { return (std::bit_cast<uint32_t>(x) & 0x7F800000u) == 0x7F800000u; }

// a + t (b - a) per channel; a level that gives the missing-texture colour
// is returned as it is, not blended into a colour.
inline AColor blendLevels(const AColor& a, const AColor& b, float t) {
  if (isMissingColor(a)) return a;
  if (isMissingColor(b)) return b;
  AColor r;
  for (int i = 0; i < 4; ++i) r[i] = a[i] + t * (b[i] - a[i]);
  return r;
}

inline float correctedBlur(float blur) { return std::isfinite(blur) ? blur : 1.0f; }
// NaN becomes 2, and values below 0.01, negatives included, are raised to 0.01, so a Gaussian
// weight cannot grow with distance.
inline float correctedGaussAlpha(float alpha) {
  if (alpha != alpha) return 2.0f;
  return alpha < 0.01f ? 0.01f : alpha;
}
// The result lies in 1 to 64, with NaN giving 16. This bounds the work of anisotropicLookup: a
// ratio of 64 gives floor(2 * 64 - 0.5) = 127 probes.
inline float correctedMaxAnisotropy(float ratio) {
  if (ratio != ratio) return 16.0f;
  return std::min(std::max(ratio, 1.0f), 64.0f);
}

// The footprint ellipse of two derivative vectors in texel units: the
// quadratic form A dx^2 + B dx dy + C dy^2 = F and its semi-axes.
struct FootprintEllipse {
  float A, B, C, F;
  float major, minor;
  // Angle of the form's axes, atan2 of (B, A - C) scaled by 1 / F.
  float theta;

  FootprintEllipse(float su, float sv, const float d1[2], const float d2[2]) {
    const float x1 = su * d1[0], y1 = sv * d1[1], x2 = su * d2[0], y2 = sv * d2[1];
    A = y1 * y1 + y2 * y2;
    C = x1 * x1 + x2 * x2;
    B = -2.0f * x1 * y1 - 2.0f * x2 * y2;
    // Equals (x1 y2 - x2 y1)^2, so it is 0 when the vectors are parallel. A NaN fails the test
    // below and passes on into the axes, where the callers' notFinite checks catch it.
    F = A * C - 0.25f * B * B;
    if (F > 0.0f) {
      // Example: vectors (4, 0) and (0, 2) in texels give A = 4, C = 16, F = 64, so s = 0.3125 and
      // root = 0.1875; major is sqrt(2 / 0.125) = 4 and minor sqrt(2 / 0.5) = 2.
      const float p = (A - C) / F, q = B * (1.0f / F), s = (A + C) * (1.0f / F);
      const float root = std::sqrt(p * p + q * q);
      major = std::sqrt(2.0f / (s - root));
      minor = std::sqrt(2.0f / (s + root));
      theta = std::atan2(q, p);
    } else {
      // Zero area (zero derivatives, or both along one line): the axes are
      // the square roots of the eigenvalues, the smaller one 0 up to rounding.
      const float half = 0.5f * (A + C);
      // Example: (3, 4) with a zero second vector gives A = 16, C = 9, B = -24; half and spread
      // are both 12.5, so major is 5 and minor 0.
      const float spread = std::sqrt(0.25f * (A - C) * (A - C) + 0.25f * B * B);
      major = std::sqrt(std::max(half + spread, 0.0f));
      minor = std::sqrt(std::max(half - spread, 0.0f));
      theta = std::atan2(B, A - C);
    }
  }
};

}  // namespace mip_map_detail

// Stands in for the whole texture when a footprint is too large or not finite; the position is not
// used, and at least one level must exist.
template <class P, int Tiled>
AColor MipMapBuffer<P, Tiled>::coarsestTexel() {
  AColor c;
  getLevelTexel(c, 0, 0, numLevels - 1);
  return c;
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::filteredLookup(AColor& out, const float uv[2], const float size[2], int wrap) {
  if constexpr (Tiled == 0) {
    if (!baseLevel || baseLevel->isEmpty()) {
      out = kMissingTextureColor;
      return;
    }
  }
  if (numLevels < 2) {
    out = kMissingTextureColor;
    return;
  }
  double u, v;
  if (!mapUVToCrop(windowMapping, uv, u, v, wrap)) {
    out = mip_map_detail::kZeroColor;
    return;
  }
  // Geometric mean of the footprint's sides in texels. The negated tests below also send a NaN to
  // level 0, before it could reach the conversion to int.
  const float d = std::sqrt((float(width) * size[0]) * (float(height) * size[1]));
  if (!(d >= 1e-8f)) return sampleLevel(out, u, v, 0, wrap);
  // 1.442695 is 1 / ln 2, so this is log2(d) - 0.5. Example: d = 8 gives 2.5, an even blend of
  // levels 2 and 3.
  const float level = std::log(d) * 1.442695f - 0.5f;
  if (!(level > 0.0f)) return sampleLevel(out, u, v, 0, wrap);
  if (level >= float(numLevels)) return sampleLevel(out, u, v, numLevels - 1, wrap);
  const int i = int(std::floor(level));
  AColor a, b;
  sampleLevel(a, u, v, i, wrap);
  sampleLevel(b, u, v, i + 1, wrap);
  out = mip_map_detail::blendLevels(a, b, level - float(i));
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::anisotropicLookup(AColor& out, const float uv[2], const float d1[2],
                                               const float d2[2], const FilterParams& params, int wrap) {
  using namespace mip_map_detail;
  const float blur = correctedBlur(params.blur), maxRatio = correctedMaxAnisotropy(params.maxAnisotropy);
  const float alpha = correctedGaussAlpha(params.gaussAlpha);
  const float w = float(getWidth()), h = float(getHeight());
  const FootprintEllipse e(w * blur, h * blur, d1, d2);
  // Must come before the level is computed, since converting a non-finite float to int is
  // undefined.
  if (notFinite(e.F) || notFinite(e.major) || notFinite(e.minor)) {
    out = coarsestTexel();
    return;
  }
  // Half of theta plus a quarter turn points along the major axis. For the vectors (4, 0) and (0,
  // 2) theta is -pi and phi is 0, the u direction.
  const float phi = e.theta * 0.5f + 1.5707964f;
  // Axes of at least one texel keep the logarithm below from going negative, so the level index
  // starts at 0.
  float major = std::max(e.major, 1.0f), minor = std::max(e.minor, 1.0f);
  if (major / minor > maxRatio) {
    // Shortens the major axis and widens the minor one to reach the allowed ratio with their
    // product unchanged. Example: 64 and 1 with a limit of 16 become 32 and 2.
    major = std::sqrt(minor * maxRatio * major);
    minor = major / maxRatio;
  }
  const float level = std::log(minor) * 1.442695f;
  if (level >= float(numLevels)) {
    out = coarsestTexel();
    return;
  }
  const int n = std::max(int(std::floor(2.0f * major / minor - 0.5f)), 1);
  // A ratio below 1.25 gives one probe. It is handled here because the step below divides by n -
  // 1.
  if (n == 1) {
    const float size[2] = {std::fabs(d1[0]) + std::fabs(d2[0]), std::fabs(d1[1]) + std::fabs(d2[1])};
    filteredLookup(out, uv, size, wrap);
    return;
  }
  // The n probes run from -(major - minor) to +(major - minor) along the axis. Example: axes 4 and
  // 2 give n = 3 and step 2, so offsets of -2, 0 and 2 texels.
  const float step = 2.0f * (major - minor) / float(n - 1);
  const float hu = std::cos(phi) * step * 0.5f / w, hv = std::sin(phi) * step * 0.5f / h;
  const int i = int(std::floor(level));
  const float t = level - float(i);
  auto sample = [&](float su, float sv) {
    const float p[2] = {su, sv};
    AColor a, b;
    levelLookup(a, p, i, wrap);
    levelLookup(b, p, i + 1, wrap);
    return blendLevels(a, b, t);
  };
  AColor sum(0.0f, 0.0f, 0.0f, 0.0f);
  float weights = 0.0f;
  // Offsets count in half steps: an odd n uses k = 0, 2, 4 and so on, an even n uses 1, 3, 5,
  // which keeps the row centred without a middle probe.
  for (int k = (n % 2 == 0) ? 1 : 0; k <= n; k += 2) {
    // This is exp(-alpha (offset / major)^2), the offset being k * step / 2. With offset 2, major
    // 4 and alpha 2 it is exp(-0.5), about 0.61.
    const float weight = std::exp(-0.25f * float(k * k) * step * step * alpha / (major * major));
    for (int side = 0; side < (k == 0 ? 1 : 2); ++side) {
      const float sign = side == 0 ? 1.0f : -1.0f;
      const AColor s = sample(uv[0] + sign * float(k) * hu, uv[1] + sign * float(k) * hv);
      if (isMissingColor(s)) {
        out = s;
        return;
      }
      for (int c = 0; c < 4; ++c) sum[c] += weight * s[c];
      weights += weight;
    }
  }
  const float scale = 1.0f / weights;
  for (int c = 0; c < 4; ++c) sum[c] *= scale;
  out = sum;
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::derivativeLookup(AColor& out, const float uv[2], const float d1[2],
                                              const float d2[2], int wrap) {
  using namespace mip_map_detail;
  if constexpr (Tiled == 0) {
    if (!baseLevel || baseLevel->isEmpty()) {
      out = kMissingTextureColor;
      return;
    }
  }
  switch (filterType) {
    case 1: {
      double u, v;
      if (!mapUVToCrop(windowMapping, uv, u, v, wrap)) {
        out = kZeroColor;
        return;
      }
      // Has to precede the use of ellipticWeights, whose table may be absent or belong to an
      // earlier gaussAlpha.
      ensureEllipticWeights();
      EWAFilter state;
      state.params = filterParams;
      state.buffer = this;
      state.weights = &ellipticWeights;
      // The mapping flips v.
      const float p[2] = {float(u), float(v)}, n1[2] = {d1[0], -d1[1]}, n2[2] = {d2[0], -d2[1]};
      if constexpr (Tiled == 0) {
        EWALookupContext<P> context;
        context.buffer = this;
        context.decoder = &decoder;
        ellipticalLookup(out, p, n1, n2, state, context);
      } else {
        EWATiledLookupContext<P> context;
        context.buffer = this;
        context.decoder = &decoder;
        context.resourceManager = resourceManager;
        context.threadManager = threadManager;
        ellipticalLookupTiled(out, p, n1, n2, state, context);
      }
      return;
    }
    case 2:
      anisotropicLookup(out, uv, d1, d2, filterParams, wrap);
      return;
    case 3: {
      const float blur = correctedBlur(filterParams.blur);
      const FootprintEllipse e(float(width) * blur, float(height) * blur, d1, d2);
      // A NaN in the v derivatives selects the finest level; tested first, because the next check
      // would send it to the coarsest.
      if (e.A != e.A) {
        levelLookup(out, uv, 0, wrap);
        return;
      }
      if (notFinite(e.F) || notFinite(e.major) || notFinite(e.minor)) {
        out = coarsestTexel();
        return;
      }
      const float maxRatio = correctedMaxAnisotropy(filterParams.maxAnisotropy);
      const float major = std::max(e.major, 1.0f);
      float minor = std::max(e.minor, 1.0f);
      if (major / minor > maxRatio) minor = std::sqrt(minor * maxRatio * major) * (1.0f / maxRatio);
      // Dividing by the buffer's size cancels the multiplication in filteredLookup, whose d then
      // equals minor.
      const float size[2] = {minor / float(width), minor / float(height)};
      filteredLookup(out, uv, size, wrap);
      return;
    }
    default: {
      // Extent of the box around the origin and both vectors. Example: u parts 0.02 and -0.01 give
      // 0.03, while 0.02 and 0.01 give 0.02.
      const float size[2] = {std::max({0.0f, d1[0], d2[0]}) - std::min({0.0f, d1[0], d2[0]}),
                             std::max({0.0f, d1[1], d2[1]}) - std::min({0.0f, d1[1], d2[1]})};
      filteredLookup(out, uv, size, wrap);
      return;
    }
  }
}

}  // namespace ZUtils
