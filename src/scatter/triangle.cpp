/*
 * Gives each triangle vertex a tangent perpendicular to its normal, built from the direction in
 * which v grows across the surface. Where the UVs or the edges give no usable direction, a fixed
 * axis takes over.
 */
#include "scatter/triangle.h"

#include <cmath>

namespace Ostrel::Scatter {

namespace {

bool isUsableDirection(const Dir& t) {
  return std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) && dot(t, t) >= 1e-16f;
}

bool isNearZero(const Dir& t) {
  return std::abs(t.x) <= 1e-6f && std::abs(t.y) <= 1e-6f && std::abs(t.z) <= 1e-6f;
}

// The surface direction in which v grows, from the u and v differences of
// the channel; not usable when the channel is collapsed.
Dir vDirection(const TriangleGeometry& g, const UvwChannel& w) {
  // Each edge is du * U + dv * V, and combining two edges cancels U. For UVs (0,0), (1,0), (0,1),
  // det is -1 and the result is e2 normalised.
  const Pos d1 = w[1] - w[0], d2 = w[2] - w[0];
  const Dir e1(g.p1 - g.p0), e2(g.p2 - g.p0);
  const float det = d1.y * d2.x - d2.y * d1.x;
  if (std::abs(det) > 1e-6f) return normalize((d2.x * e1 - d1.x * e2) / det);
  const Pos d3 = w[2] - w[1];
  const float denominator = d3.y * d1.x - d3.x * d1.y;
  if (denominator == 0) return Dir(NAN, NAN, NAN);
  return normalize((d1.x * Dir(g.p2 - g.p1) - d3.x * e1) / denominator);
}

}  // namespace

void Triangle::computeTangents(int uvChannel) {
  Dir t(NAN, NAN, NAN);
  if (uvChannel >= 0 && size_t(uvChannel) < uvw.size()) t = vDirection(*this, uvw[size_t(uvChannel)]);
  if (!isUsableDirection(t)) {
    t = normalize(Dir(p2 - p0) + Dir(p1 - p0));
    if (!isUsableDirection(t)) {
      const Dir s = normal0 + normal1 + normal2;
      t = std::abs(s.x) >= std::abs(s.z) ? Dir(0, 0, 1) : Dir(1, 0, 0);
    }
  }
  // The axes step in when T is parallel to a normal. With both at (0,0,1), the first two products
  // vanish and the x axis gives (0,-1,0).
  const Dir candidates[3] = {t, Dir(0, 0, 1), Dir(1, 0, 0)};
  const Dir* normals[3] = {&normal0, &normal1, &normal2};
  Dir* tangents[3] = {&tangent0, &tangent1, &tangent2};
  for (int k = 0; k < 3; ++k) {
    Dir tangent;
    for (const Dir& candidate : candidates) {
      tangent = cross(candidate, *normals[k]);
      if (!isNearZero(tangent)) break;
    }
    *tangents[k] = tangent;
  }
}

}  // namespace Ostrel::Scatter
