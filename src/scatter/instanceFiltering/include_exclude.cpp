/*
 * Scales, thins or removes instances by their distance to include and exclude areas made of
 * splines and meshes. The constructor flattens the modifiers along their axes into 2D segments and
 * triangles under search trees. evaluate flattens a point the same way, turns its distance to each
 * area into a falloff and gathers the results, the largest value for includes and the smallest for
 * excludes. filterOrModify applies that result to the instance itself, to its elements through the
 * EdgeTrimmingSolver, or to both, as m_passes selects.
 */
#include "scatter/instanceFiltering/include_exclude.h"

#include <cmath>
#include <limits>

#include "scatter/instanceFiltering/edge_trimming.h"

namespace Ostrel::Scatter {

namespace {

constexpr int32_t kAreaLeafSize = 3;
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
using Box = Bvh<Vector2>::Box;

double dot2(double ax, double ay, double bx, double by) { return ax * bx + ay * by; }

// The squared distance to the segment's line where p projects onto the
// segment (within 1e-6), else +infinity.
double squaredLineDistance(const LineSegment2& s, const Vector2& p) {
  const double dx = s.direction.x, dy = s.direction.y;
  const double l = std::sqrt(dx * dx + dy * dy);
  if (!(l > 0)) return kUnbounded;
  const double px = double(p.x) - s.origin.x, py = double(p.y) - s.origin.y;
  // t is the distance along the segment. From (0, 0) with direction (4, 0), p = (1, 3) gives t = 1
  // and c = -3, so 9; p = (5, 3) has t = 5 > 4 and is left to the end points.
  const double t = dot2(px, py, dx, dy) / l;
  if (!(t >= -1e-6 && t <= l + 1e-6)) return kUnbounded;
  const double c = (px * dy - py * dx) / l;
  return c * c;
}

double squaredPointDistance(const Vector2& a, const Vector2& p) {
  const double dx = double(p.x) - a.x, dy = double(p.y) - a.y;
  return dx * dx + dy * dy;
}

}  // namespace

Box boxOf(const LineSegment2& s) {
  Box box;
  box.add(s.origin);
  box.add(s.origin + s.direction);
  return box;
}

Box boxOf(const SearchTriangle2& t) {
  Box box;
  box.add(t.a);
  box.add(t.b);
  box.add(t.c);
  return box;
}

SearchTriangle2 makeSearchTriangle(const Vector2& a, const Vector2& b, const Vector2& c) {
  return {a, b, c, {{a, b - a}, {b, c - b}, {c, a - c}}};
}

double squaredDistance(const LineSegment2& s, const Vector2& p) {
  const double line = squaredLineDistance(s, p);
  if (line < kUnbounded) return line;
  return std::min(squaredPointDistance(s.origin, p), squaredPointDistance(s.origin + s.direction, p));
}

// Measures to the outline, so a point inside the triangle still gets a distance above 0;
// meshDistance has to test for inside first.
double squaredDistance(const SearchTriangle2& t, const Vector2& p) {
  double best = std::min({squaredPointDistance(t.a, p), squaredPointDistance(t.b, p), squaredPointDistance(t.c, p)});
  for (const LineSegment2& e : t.edges) best = std::min(best, squaredLineDistance(e, p));
  return best;
}

// Drops the coordinate along the axis, which makes an area endless in that direction.
Vector2 projectAlong(uint8_t axis, const Pos& p) {
  switch (axis) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.x, p.z};
    default:
      return {p.x, p.y};
  }
}

IncludeExcludeFilter::IncludeExcludeFilter(const Stack<DistributionTriangle>& triangles,
                                           const Stack<SharedPtr<SplineModifier>>& splineModifiers,
                                           const Stack<SharedPtr<MeshModifier>>& meshModifiers,
                                           SharedPtr<EdgeTrimmingSolver> solver)
    : m_solver(std::move(solver)) {
  for (const SharedPtr<SplineModifier>& m : splineModifiers)
    if (m) m_splineModifiers.push_back(m);
  for (const SharedPtr<MeshModifier>& m : meshModifiers)
    if (m) m_meshModifiers.push_back(m);
  // Sized after the null modifiers are dropped, so index i means the same modifier in both arrays,
  // and before the return below, so the slots exist even when no tree is built.
  m_projectedSplines.resize(m_splineModifiers.size());
  m_projectedMeshes.resize(m_meshModifiers.size());
  if (triangles.empty() || (m_splineModifiers.empty() && m_meshModifiers.empty())) return;
  for (size_t i = 0; i < m_meshModifiers.size(); ++i) {
    const MeshModifier& m = *m_meshModifiers[i];
    ProjectedMesh& out = m_projectedMeshes[i];
    out.triangles.reserve(m.triangles.size());
    for (const Triangle& t : m.triangles)
      out.triangles.push_back(
          makeSearchTriangle(projectAlong(m.axis, t.p0), projectAlong(m.axis, t.p1), projectAlong(m.axis, t.p2)));
    out.tree.build(out.triangles, kAreaLeafSize);
  }
  for (size_t i = 0; i < m_splineModifiers.size(); ++i) {
    const SplineModifier& m = *m_splineModifiers[i];
    ProjectedSplines& out = m_projectedSplines[i];
    out.segments.reserve(m.segments.size());
    for (const SplineModifier::Segment& s : m.segments) {
      const Vector2 a = projectAlong(m.axis, s.start), b = projectAlong(m.axis, s.end);
      out.segments.push_back({a, b - a});
    }
    out.tree.build(out.segments, kAreaLeafSize);
  }
}

double IncludeExcludeFilter::meshDistance(const MeshModifier& m, const ProjectedMesh& projected,
                                          const Vector2& p) const {
  bool inside = false;
  projected.tree.forEachCandidate(p, [&](int32_t i) {
    const SearchTriangle2& t = projected.triangles[size_t(i)];
    const double e0x = double(t.b.x) - t.a.x, e0y = double(t.b.y) - t.a.y;
    const double e1x = double(t.c.x) - t.a.x, e1y = double(t.c.y) - t.a.y;
    const double e2x = double(p.x) - t.a.x, e2y = double(p.y) - t.a.y;
    const double d00 = dot2(e0x, e0y, e0x, e0y), d01 = dot2(e0x, e0y, e1x, e1y), d11 = dot2(e1x, e1y, e1x, e1y);
    const double d = d00 * d11 - d01 * d01;
    // A triangle parallel to the axis flattens to a line; it is skipped to avoid dividing by 0,
    // but its edges still count in the nearest search.
    if (d == 0) return false;
    const double d20 = dot2(e2x, e2y, e0x, e0y), d21 = dot2(e2x, e2y, e1x, e1y);
    const double u = (d11 * d20 - d01 * d21) / d, v = (d00 * d21 - d01 * d20) / d;
    // The slack of about 0.001 keeps a point on the seam between two triangles from falling
    // through. For (0, 0), (4, 0), (0, 4) and p = (1, 1), d is 256 and u and v are 64 / 256 =
    // 0.25, so inside.
    inside = std::min(u, v) > -0.000999 && std::max(u, v) < 1.000999 && u + v < 1.000999;
    return inside;
  });
  if (inside) return -kUnbounded;
  if (!(m.far > 1e-6f)) return kUnbounded;
  const auto nearest = projected.tree.nearest(p, double(m.far) * m.far, [&](int32_t i) {
    return squaredDistance(projected.triangles[size_t(i)], p);
  });
  return nearest.index >= 0 ? std::sqrt(nearest.squaredDistance) : kUnbounded;
}

AreaResult IncludeExcludeFilter::evaluate(const Pos& point) const {
  AreaResult r;
  const auto apply = [&r](const AreaModifier& m, double d) {
    const float distance = float(d);
    const float f = falloff(FalloffRamp{m.operation, m.near, m.far}, distance);
    const bool inBand = m.near < distance && distance < m.far;
    // The modifier's scale and density count strictly between near and far: with near 2, far 6 and
    // scale 0.5, an f of 0.5 at distance 4 becomes 0.25, while at distance 2 or 6 f is used as it
    // is.
    const float s = inBand ? f * m.scale : f, g = inBand ? f * m.density : f;
    if (m.operation == 0) {
      // Goes up for each include area applied, whether or not the point is within its reach.
      ++r.includeCount;
      if (!std::isnan(s)) r.includeScale = std::max(r.includeScale, s);
      if (!std::isnan(g)) r.includeDensity = std::max(r.includeDensity, g);
    } else {
      if (!std::isnan(s)) r.excludeScale = std::min(r.excludeScale, s);
      if (!std::isnan(g)) r.excludeDensity = std::min(r.excludeDensity, g);
    }
  };
  // An exclude area that has removed everything ends the evaluation.
  const auto excluded = [&r] { return r.excludeScale <= 1e-6f || r.excludeDensity <= 1e-6f; };
  for (size_t i = 0; i < m_splineModifiers.size(); ++i) {
    // The exclude values can only fall, so the areas still to come could not raise them again.
    if (excluded()) return r;
    const SplineModifier& m = *m_splineModifiers[i];
    const ProjectedSplines& projected = m_projectedSplines[i];
    double d = kUnbounded;
    if (m.far > 1e-6f) {
      const Vector2 p = projectAlong(m.axis, point);
      const auto nearest = projected.tree.nearest(p, double(m.far) * m.far, [&](int32_t k) {
        return squaredDistance(projected.segments[size_t(k)], p);
      });
      if (nearest.index >= 0) d = std::sqrt(nearest.squaredDistance);
    }
    apply(m, d);
  }
  for (size_t i = 0; i < m_meshModifiers.size(); ++i) {
    if (excluded()) return r;
    const MeshModifier& m = *m_meshModifiers[i];
    apply(m, meshDistance(m, m_projectedMeshes[i], projectAlong(m.axis, point)));
  }
  return r;
}

bool IncludeExcludeFilter::filterOrModify(InstanceData& instance) const {
  if (m_passes & kAreaTest) {
    const AreaResult r = evaluate(instance.position);
    const float scale = r.scaleFactor();
    if (!(scale > 1e-6f)) return false;
    // Thins with a random number stored in the instance, so the choice is repeatable: at a factor
    // of 0.5, 0.3 stays and 0.7 goes.
    if (instance.translationRandom[0] >= r.densityFactor()) return false;
    for (float& c : instance.scaleMultiplier.v) c *= scale;
  }
  if ((m_passes & kElementTrimming) && m_solver)
    m_solver->modifyElementVisibilities(
        [this](Pos p) {
          // Elements are not thinned by chance: where the scale passes, one stays as long as some
          // density is left.
          const AreaResult r = evaluate(p);
          return r.scaleFactor() > 1e-6f && r.densityFactor() > 0;
        },
        instance);
  return true;
}

}  // namespace Ostrel::Scatter
