#include "zvdx/kernels/path_lights.h"

#include <algorithm>
#include <bit>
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

// A point of the IES light's luminous opening from two uniform numbers, in
// the light's frame: kind (bits 25-27) 0 a rectangle, 1 a disc, 2 an
// ellipsoid, 3 a cylinder, 4 a box seen by its middle section; axis (bits
// 28-29) 0 z, 1 x, 2 y as the disc's normal or the cylinder's length.
PtVec3 iesOpeningPoint(const HLSLLightData& r, float u, float v) {
  const PtVec3 h{std::fabs(r.c0[0]), std::fabs(r.c0[1]), std::fabs(r.c0[2])};
  const uint32_t kind = (r.typeAndFlags >> 25) & 7u, axis = (r.typeAndFlags >> 28) & 3u;
  const float a = 2.0f * u - 1.0f, b = 2.0f * v - 1.0f;
  const float radius = std::sqrt(u), phi = 2.0f * kPi * v;
  const float dx = radius * std::cos(phi), dy = radius * std::sin(phi);
  switch (kind) {
    case 1:
      if (axis == 1) return {dx * h.x, 0.0f, dy * h.z};
      if (axis == 2) return {0.0f, dx * h.y, dy * h.z};
      return {dx * h.x, dy * h.y, 0.0f};
    case 2: {
      const float z = 1.0f - 2.0f * u, s = std::sqrt(std::max(0.0f, 1.0f - z * z));
      return {s * std::cos(phi) * h.x, s * std::sin(phi) * h.y, z * h.z};
    }
    case 3: {
      const float c = std::cos(phi), sn = std::sin(phi);
      if (axis == 1) return {a * h.x, c * h.y, sn * h.z};
      if (axis == 2) return {c * h.x, a * h.y, sn * h.z};
      return {c * h.x, sn * h.y, a * h.z};
    }
    default:
      return {a * h.x, b * h.y, 0.0f};
  }
}

}  // namespace

PtVec3 pathLightTableValue(const PathLightTable& t, float u, float v, bool wrapU) {
  if (!t.texels || t.width == 0 || t.height == 0) return {};
  const float fx = u * float(t.width) - 0.5f, fy = std::clamp(v * float(t.height) - 0.5f, 0.0f, float(t.height - 1));
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  const auto column = [&](float x) -> uint32_t {
    const int64_t i = int64_t(x), w = int64_t(t.width);
    if (wrapU) return uint32_t(((i % w) + w) % w);
    return uint32_t(std::clamp<int64_t>(i, 0, w - 1));
  };
  const uint32_t xa = column(x0f), xb = column(x0f + 1.0f);
  const uint32_t ya = uint32_t(y0f), yb = std::min(ya + 1, t.height - 1);
  const uint32_t n = std::max(t.channels, 1u);
  const auto at = [&](uint32_t x, uint32_t y) {
    const float* p = t.texels + size_t(y) * t.pitch + size_t(x) * n;
    return n >= 3 ? PtVec3{p[0], p[1], p[2]} : PtVec3{p[0]};
  };
  const PtVec3 top = at(xa, ya) * (1.0f - tx) + at(xb, ya) * tx;
  const PtVec3 bottom = at(xa, yb) * (1.0f - tx) + at(xb, yb) * tx;
  return top * (1.0f - ty) + bottom * ty;
}

float iesProfileValue(const HLSLLightData& r, PtVec3 fromLight, PathLightTextures* textures) {
  const int32_t slot = std::bit_cast<int32_t>(r.uSize);
  if (slot < 0) return 1.0f;
  PathLightTable table;
  if (!textures || !textures->table(slot, table) || !table.texels) return 0.0f;
  // The luminaire's frame: -z the main emission, the azimuth from +x towards +y.
  const PtVec3 x = normalize(vec(r.tmX)), y = normalize(vec(r.tmY)), z = normalize(vec(r.tmZ));
  const float lx = dot(fromLight, x), ly = dot(fromLight, y), lz = dot(fromLight, z);
  const float theta = std::acos(std::clamp(-lz, -1.0f, 1.0f)) * kInvPi;  // 0 at the nadir, 1 at the zenith
  if ((r.typeAndFlags & 0x100000u) != 0) {
    // One row along the vertical angle: the profile is the same at every azimuth.
    PathLightTable row = table;
    row.height = 1;
    return std::max(pathLightTableValue(row, theta, 0.0f, false).x, 0.0f);
  }
  float phi = std::atan2(ly, lx) * (0.5f * kInvPi);
  if (phi < 0.0f) phi += 1.0f;
  // Rows are azimuths, columns vertical angles.
  return std::max(pathLightTableValue(table, theta, phi, false).x, 0.0f);
}

PathMeshLights::PathMeshLights(std::span<const HLSLTriangleLightData> triangles) : m_triangles(triangles) {
  m_prefix.resize(triangles.size() + 1, 0.0);
  for (size_t i = 0; i < triangles.size(); ++i) {
    const float a = triangles[i].area;
    m_prefix[i + 1] = m_prefix[i] + (std::isfinite(a) && a > 0.0f ? double(a) : 0.0);
  }
}

bool PathMeshLights::range(const HLSLLightData& r, uint32_t& first, uint32_t& end) const {
  if (pathLightType(r) != 11) return false;
  const int32_t f = std::bit_cast<int32_t>(r.vSize), n = std::bit_cast<int32_t>(r.distribution);
  if (f < 0 || n <= 0 || size_t(f) >= m_triangles.size()) return false;
  first = uint32_t(f);
  end = uint32_t(std::min<uint64_t>(uint64_t(f) + uint64_t(n), m_triangles.size()));
  return end > first;
}

float PathMeshLights::area(const HLSLLightData& r) const {
  uint32_t first, end;
  return range(r, first, end) ? float(m_prefix[end] - m_prefix[first]) : 0.0f;
}

bool PathMeshLights::pick(const HLSLLightData& r, float u, uint32_t& triangle, float& probability) const {
  uint32_t first, end;
  if (!range(r, first, end)) return false;
  const double lo = m_prefix[first], total = m_prefix[end] - lo;
  if (!(total > 0.0)) return false;
  const double target = lo + double(u) * total;
  const auto it = std::upper_bound(m_prefix.begin() + first + 1, m_prefix.begin() + end + 1, target);
  triangle = std::min(uint32_t(it - m_prefix.begin()) - 1, end - 1);
  // Never a triangle without area, whatever the rounding at its ends.
  while (triangle > first && !(m_prefix[triangle + 1] > m_prefix[triangle])) --triangle;
  while (triangle + 1 < end && !(m_prefix[triangle + 1] > m_prefix[triangle])) ++triangle;
  probability = float((m_prefix[triangle + 1] - m_prefix[triangle]) / total);
  return probability > 0.0f;
}

bool meshLightFaces(const HLSLLightData& r, PtVec3 n, PtVec3 toViewer) {
  const float side = dot(n, toViewer);
  return (r.typeAndFlags & 0x800u) != 0 ? side != 0.0f : side > 0.0f;
}

bool sampleTriangleLight(const HLSLTriangleLightData& t, const HLSLLightData& r, PtVec3 origin, float u, float v,
                         PathLightSample& out) {
  out = {};
  const PtVec3 a = vec(t.v0), b = vec(t.v1), c = vec(t.v2);
  const PtVec3 n = cross(b - a, c - a);
  const float area2 = length(n);
  if (!(area2 > 0.0f)) return false;
  const float su = std::sqrt(u);
  const PtVec3 p = a * (1.0f - su) + b * (su * (1.0f - v)) + c * (su * v);
  const PtVec3 w = p - origin;
  const float d = length(w);
  if (!(d > 0.0f)) return false;
  out.direction = w * (1.0f / d);
  out.distance = d;
  const PtVec3 unitN = n * (1.0f / area2);
  if (!meshLightFaces(r, unitN, -out.direction)) return false;
  const float cosL = std::fabs(dot(unitN, out.direction));
  if (!(cosL > 0.0f)) return false;
  out.pdf = d * d / (0.5f * area2 * cosL);
  out.value = vec(r.color) * (1.0f / out.pdf);
  return std::isfinite(out.pdf);
}

bool isPathLightSampled(const HLSLLightData& r) { return pathLightType(r) != 7; }

bool samplePathLight(const HLSLLightData& r, PtVec3 origin, float u, float v, PathLightSample& out,
                     PathLightTextures* textures) {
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
    case 6: {
      // `color` times pi times the profile is the intensity; with soft
      // shadows the light leaves from a point of its opening.
      PtVec3 from = vec(r.pos);
      if ((r.typeAndFlags & 0x4000u) != 0) {
        const PtVec3 o = iesOpeningPoint(r, u, v);
        from = from + normalize(vec(r.tmX)) * o.x + normalize(vec(r.tmY)) * o.y + normalize(vec(r.tmZ)) * o.z;
      }
      const PtVec3 w = from - origin;
      const float d = length(w);
      if (!(d > 0.0f)) return false;
      out.direction = w * (1.0f / d);
      out.distance = d;
      out.delta = true;
      const float k = kPi * iesProfileValue(r, -out.direction, textures) * decayOf(r, d, 2.0f);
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
