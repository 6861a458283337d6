#include "zvdx/kernels/path_lights.h"

#include <algorithm>
#include <cmath>

namespace zvdx::kernels {
namespace {

constexpr uint32_t kNoDecay = 0x400u;
constexpr uint32_t kPointSun = 0x100u;

PtVec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }

// A direction within the cone of half-angle acos(cosMax) around the unit
// axis, uniform over its solid angle.
PtVec3 sampleCone(PtVec3 axis, float cosMax, float u, float v) {
  const float cosT = 1.0f - u * (1.0f - cosMax);
  const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
  const float phi = 2.0f * kPi * v;
  const PtFrame frame(axis);
  return normalize(frame.toWorld({sinT * std::cos(phi), sinT * std::sin(phi), cosT}));
}

// The light's frame: x, y and its emitting axis -z, unit.
struct LightFrame {
  PtVec3 x, y, axis;
  explicit LightFrame(const HLSLLightData& r)
      : x(normalize(vec(r.tmX))), y(normalize(vec(r.tmY))), axis(-normalize(vec(r.tmZ))) {}
};

// 1 / d^n for a decay exponent n, 1 with the no-decay flag.
float decayOf(const HLSLLightData& r, float d, float exponent) {
  if ((r.typeAndFlags & kNoDecay) != 0 || exponent <= 0.0f) return 1.0f;
  return exponent == 2.0f ? 1.0f / (d * d) : std::pow(d, -exponent);
}

// The spot cone of type 1: `distribution` the outer half-angle and
// `distributionCoeff` 1 / penumbra, or with flag 0x100000 their cosines;
// the dropoff, the barn doors and the decay regions.
float spotFactor(const HLSLLightData& r, const LightFrame& f, PtVec3 toPoint, float d) {
  const float cosT = dot(toPoint, f.axis);
  // The coefficient's sign is not relied on: 1 / (cos outer - cos inner) is negative.
  const float coeff = std::fabs(r.distributionCoeff);
  float k;
  if ((r.typeAndFlags & 0x100000u) != 0) {
    k = coeff > 0.0f ? std::clamp((cosT - r.distribution) * coeff, 0.0f, 1.0f)
                                   : (cosT >= r.distribution ? 1.0f : 0.0f);
  } else {
    const float theta = std::acos(std::clamp(cosT, -1.0f, 1.0f));
    k = coeff > 0.0f ? std::clamp((r.distribution - theta) * coeff, 0.0f, 1.0f)
                                   : (theta <= r.distribution ? 1.0f : 0.0f);
  }
  if (k <= 0.0f) return 0.0f;
  if (r.c0[0] > 0.0f) k *= std::pow(std::max(cosT, 0.0f), r.c0[0]);
  if ((r.typeAndFlags & 0x200000u) != 0) {
    // Barn doors: angles off the axis towards -x, +x, +y and -y.
    const float depth = std::max(cosT, 1e-6f), ax = std::atan2(dot(toPoint, f.x), depth),
                ay = std::atan2(dot(toPoint, f.y), depth);
    if (-ax > r.c0[2] || ax > r.c1[0] || ay > r.c1[1] || -ay > r.c1[2]) return 0.0f;
  }
  if ((r.typeAndFlags & 0x400000u) != 0) {
    // Decay regions: lit only between the start and end of one of them (squared distances).
    const float d2 = d * d;
    const bool lit = (d2 >= r.c2[0] && d2 <= r.c2[1]) || (d2 >= r.c2[2] && d2 <= r.c3[0]) ||
                     (d2 >= r.c3[1] && d2 <= r.c3[2]);
    if (!lit) return 0.0f;
  }
  return k * decayOf(r, d, r.c0[1]);
}

// Decay of the 3ds Max lights: type 0 none, 1 inverse, 2 inverse square,
// from the decay start (c1.z); then the near and far attenuation ranges.
float maxAttenuation(const HLSLLightData& r, float d) {
  const uint32_t decayType = (r.typeAndFlags >> 25) & 3u;
  float a = 1.0f;
  if (decayType != 0 && (r.typeAndFlags & kNoDecay) == 0) {
    const float start = r.c1[2] > 0.0f ? r.c1[2] : 1.0f;
    const float q = start / std::max(d, 1e-6f);
    a = decayType == 1 ? q : q * q;
  }
  if ((r.typeAndFlags & 0x100000u) != 0) a *= std::clamp((d - r.c0[1]) * r.c0[2], 0.0f, 1.0f);
  if ((r.typeAndFlags & 0x200000u) != 0) a *= std::clamp((r.c1[0] - d) * r.c1[1], 0.0f, 1.0f);
  return a;
}

// The cone of the 3ds Max spot (`uSize` cos of the fall-off half-angle,
// `vSize` 1 / (its difference to the hotspot's)), or its rectangle of
// `distribution` and `distributionCoeff` in tangent units; 1 with overshoot.
float maxSpotFactor(const HLSLLightData& r, const LightFrame& f, PtVec3 toPoint) {
  if ((r.typeAndFlags & 0x400000u) != 0) return 1.0f;
  const float cosT = dot(toPoint, f.axis);
  if (cosT <= 0.0f) return 0.0f;
  const uint32_t shape = (r.typeAndFlags >> 28) & 3u;
  if (shape == 1 || shape == 2) {
    const float sx = std::fabs(dot(toPoint, f.x)) / cosT * r.distribution,
                sy = std::fabs(dot(toPoint, f.y)) / cosT * r.distributionCoeff;
    const float m = std::max(sx, sy);
    if (m >= 1.0f) return 0.0f;
    return r.c0[0] < 1.0f ? std::clamp((1.0f - m) / (1.0f - r.c0[0]), 0.0f, 1.0f) : 1.0f;
  }
  if (cosT < r.uSize) return 0.0f;
  return r.vSize > 0.0f ? std::clamp((cosT - r.uSize) * r.vSize, 0.0f, 1.0f) : 1.0f;
}

// The cylinder of the 3ds Max direct light: `uSize` its fall-off radius,
// `vSize` 1 / (that minus the hotspot radius).
float maxDirectFactor(const HLSLLightData& r, const LightFrame& f, PtVec3 origin) {
  if ((r.typeAndFlags & 0x400000u) != 0) return 1.0f;
  const PtVec3 w = origin - vec(r.pos);
  const float px = dot(w, f.x), py = dot(w, f.y);
  const uint32_t shape = (r.typeAndFlags >> 28) & 3u;
  float m;
  if (shape == 1 || shape == 2)
    m = std::max(std::fabs(px) * r.distribution, std::fabs(py) * r.distributionCoeff) * r.uSize;
  else
    m = std::sqrt(px * px + py * py);
  if (m >= r.uSize) return 0.0f;
  return r.vSize > 0.0f ? std::clamp((r.uSize - m) * r.vSize, 0.0f, 1.0f) : 1.0f;
}

PtVec3 sunAxis(const HLSLLightData& r) { return normalize(PtVec3{r.c0[2], r.c1[2], r.c2[2]}); }

// The sphere's cone from the origin: false from inside it.
bool sphereCone(const HLSLLightData& r, PtVec3 origin, PtVec3& axis, float& d, float& cosMax, float& solidAngle) {
  const PtVec3 w = vec(r.pos) - origin;
  d = length(w);
  const float radius = r.uSize;
  if (!(radius > 0.0f) || !(d > radius * 1.0001f)) return false;
  axis = w * (1.0f / d);
  const float s2 = (radius * radius) / (d * d);
  cosMax = std::sqrt(std::max(0.0f, 1.0f - s2));
  solidAngle = 2.0f * kPi * s2 / (1.0f + cosMax);  // 2 pi (1 - cosMax) without the cancellation
  return solidAngle > 0.0f;
}

}  // namespace

bool isPathLightSampled(const HLSLLightData& r) {
  const int32_t type = pathLightType(r);
  return type != 7 && type != 11 && type != 6;
}

bool samplePathLight(const HLSLLightData& r, PtVec3 origin, float u, float v, PathLightSample& out) {
  const int32_t type = pathLightType(r);
  const PtVec3 color = vec(r.color);
  out = {};
  switch (type) {
    case 0:
    case 1:
    case 3:
    case 4: {
      // Point intensity: `color` is what the light sends per steradian.
      const PtVec3 w = vec(r.pos) - origin;
      const float d = length(w);
      if (!(d > 0.0f)) return false;
      out.direction = w * (1.0f / d);
      out.distance = d;
      out.delta = true;
      float k;
      const LightFrame f(r);
      if (type == 0)
        k = decayOf(r, d, 2.0f);
      else if (type == 1)
        k = spotFactor(r, f, -out.direction, d);
      else
        k = maxAttenuation(r, d) * (type == 4 ? maxSpotFactor(r, f, -out.direction) : 1.0f);
      out.value = color * k;
      return k > 0.0f;
    }
    case 2:
    case 5:
    case 9: {
      // `color` is the irradiance on a surface facing the light.
      const LightFrame f(r);
      out.direction = -f.axis;
      out.distance = 1e30f;
      out.delta = true;
      const float k = type == 5 ? maxDirectFactor(r, f, origin) * maxAttenuation(r, 0.0f) : 1.0f;
      out.value = color * k;
      return k > 0.0f;
    }
    case 8: {
      // `color` is the sphere's radiance, sampled over the cone it covers.
      PtVec3 axis;
      float d, cosMax, solidAngle;
      if (!sphereCone(r, origin, axis, d, cosMax, solidAngle)) return false;
      out.direction = sampleCone(axis, cosMax, u, v);
      const float b = dot(out.direction, axis) * d, radius = r.uSize;
      out.distance = b - std::sqrt(std::max(0.0f, b * b - (d * d - radius * radius)));
      out.pdf = 1.0f / solidAngle;
      out.value = color * solidAngle;
      return true;
    }
    case 10: {
      // `color` is twice the sun's irradiance; its disc has a uniform radiance.
      const PtVec3 axis = sunAxis(r);
      out.distance = 1e30f;
      out.value = color * 0.5f;
      if ((r.typeAndFlags & kPointSun) != 0 || !(r.vSize > 0.0f)) {
        out.direction = axis;
        out.delta = true;
        return true;
      }
      out.direction = sampleCone(axis, r.uSize, u, v);
      out.pdf = r.vSize / (2.0f * kPi);
      return true;
    }
    default:
      return false;
  }
}

float pathLightPdf(const HLSLLightData& r, PtVec3 origin, PtVec3 direction) {
  switch (pathLightType(r)) {
    case 8: {
      PtVec3 axis;
      float d, cosMax, solidAngle;
      if (!sphereCone(r, origin, axis, d, cosMax, solidAngle)) return 0.0f;
      return dot(direction, axis) >= cosMax * (1.0f - 1e-6f) ? 1.0f / solidAngle : 0.0f;
    }
    case 10:
      if ((r.typeAndFlags & kPointSun) != 0 || !(r.vSize > 0.0f)) return 0.0f;
      return dot(direction, sunAxis(r)) >= r.uSize ? r.vSize / (2.0f * kPi) : 0.0f;
    default:
      return 0.0f;
  }
}

PtVec3 pathSunRadiance(const HLSLLightData& r, PtVec3 direction) {
  if (pathLightType(r) != 10 || (r.typeAndFlags & kPointSun) != 0 || !(r.vSize > 0.0f)) return {};
  if (dot(direction, sunAxis(r)) < r.uSize) return {};
  return vec(r.color) * (0.5f * r.vSize / (2.0f * kPi));
}

}  // namespace zvdx::kernels
