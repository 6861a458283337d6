/*
 * Keeps an instance when the height of its base point on the target lies in a band, then thins the
 * kept ones by a falloff curve. filterOrModify takes the height from the rest pose and compares
 * the curve's value with a threshold, which thinningThreshold picks from a fixed table by hashing
 * the instance id and the object-space base point. No random state is kept, so the outcome does
 * not depend on the order in which instances are tested.
 */
#include "scatter/instanceFiltering/altitude_limitation.h"

#include <array>
#include <bit>
#include <cmath>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel::Scatter {

namespace {

constexpr int kThresholdCount = 1000;

// FNV-1a over the four bytes of the float, lowest byte first.
uint64_t hashCoordinate(float v) {
  // -0.0 and 0.0 hash alike.
  const uint32_t w = v == 0.0f ? 0u : std::bit_cast<uint32_t>(v);
  uint64_t h = 0xcbf29ce484222325ull;
  for (int k = 0; k < 4; ++k) {
    h ^= (w >> (8 * k)) & 0xffu;
    h *= 0x100000001b3ull;
  }
  return h;
}

uint64_t combine(uint64_t k, uint64_t h) { return k ^ (h + 0x9e3779b9ull + (k << 6) + (k >> 2)); }

// The 96-bit mix step of the lookup2 hash; answers c.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c) {
  // clang-format off
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
  // clang-format on
  return c;
}

// Base-2 radical inverses of 0 to 999, below 1.
const std::array<float, kThresholdCount>& thresholds() {
  static const std::array<float, kThresholdCount> table = [] {
    std::array<float, kThresholdCount> t{};
    for (uint32_t i = 0; i < uint32_t(kThresholdCount); ++i) {
      float p = 0.5f, r = 0;
      // Mirrors the binary digits of i behind the point: 6 is 110, read from the low end as 0, 1,
      // 1, which gives 0 + 0.25 + 0.125 = 0.375.
      for (uint32_t v = i; v != 0; v /= 2) {
        r += float(v % 2) * p;
        p *= 0.5f;
      }
      t[i] = std::min(r, 0.99999994f);
    }
    return t;
  }();
  return table;
}

}  // namespace

AltitudeLimitationFilter::AltitudeLimitationFilter(ArrayView<const DistributionObject> objects,
                                                   ArrayView<const DistributionTriangle> triangles,
                                                   const AltitudeLimitationCachedConfig& config)
    : m_objects(objects), m_triangles(triangles), m_config(&config) {
  thresholds();
}

float AltitudeLimitationFilter::thinningThreshold(uint64_t id, const Pos& q) {
  uint64_t k = hashCoordinate(q.x);
  k = combine(k, hashCoordinate(q.y));
  k = combine(k, hashCoordinate(q.z));
  const uint32_t c = mix(uint32_t(id) & 0x7fffffffu, uint32_t(k >> 32), uint32_t(k));
  return thresholds()[c % uint32_t(kThresholdCount)];
}

bool AltitudeLimitationFilter::filterOrModify(InstanceData& instance) const {
  const AltitudeLimitationCachedConfig& config = *m_config;
  const DistributionTriangle& triangle = m_triangles[size_t(instance.triangle)];
  const DistributionObject& object = m_objects[size_t(instance.targetIndex)];
  const auto pointOn = [&](const TriangleGeometry& g) {
    return g.p0 + (g.p1 - g.p0) * instance.b + (g.p2 - g.p0) * instance.c;
  };
  float h = pointOn(triangle.restGeometry).z;
  switch (config.limitMode) {
    case 0:
      // Measures from the target's rest origin and adds the pivot: z = 130 with the origin at 100
      // and a pivot height of 5 gives 35.
      h = h - object.restTransform.m[2][3] + object.pivot.z;
      break;
    case 1:
      break;
    default:
      Ostrel::Detail::throwStopException("ScatterCore/instanceFiltering/AltitudeLimitation", 90);
  }
  // Both ends belong to the band; the negated form also rejects a NaN height.
  if (!(h >= config.lower && h <= config.upper)) return false;
  if (!config.falloffCurve.hasControlPoints()) return true;
  // A band of one height takes the curve's value at its start.
  const float span = config.upper - config.lower;
  const float f = config.falloffCurve(span > 0 ? (h - config.lower) / span : 0.0f);
  if (f >= 1) return true;
  // Takes the current geometry, not the rest one, because inverseTransform undoes the current
  // pose.
  const Pos q = object.inverseTransform.transformPoint(pointOn(triangle.geometry));
  // Strict, so a curve value of 0 removes the instance even when its threshold is 0.
  return f > thinningThreshold(instance.id, q);
}

}  // namespace Ostrel::Scatter
