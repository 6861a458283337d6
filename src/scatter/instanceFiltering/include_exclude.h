#pragma once
// Include and exclude areas seen along one world axis: an instance must lie
// in some include area (when there is one) and outside every exclude area;
// within each area's falloff band its keep probability and its scale fall
// off with the distance. In the final pass the same areas trim the
// instance's elements through the edge-trimming solver.
#include "scatter/area_modifiers.h"
#include "scatter/bvh.h"
#include "scatter/distribution_object.h"
#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

class EdgeTrimmingSolver;

// The projected segment from origin to origin + direction.
struct LineSegment2 {
  Vector2 origin, direction;
};
struct SearchTriangle2 {
  Vector2 a, b, c;
  // (a, b - a), (b, c - b), (c, a - c).
  LineSegment2 edges[3];
};
OSTREL_SCATTER_API Bvh<Vector2>::Box boxOf(const LineSegment2& s);
OSTREL_SCATTER_API Bvh<Vector2>::Box boxOf(const SearchTriangle2& t);
OSTREL_SCATTER_API SearchTriangle2 makeSearchTriangle(const Vector2& a, const Vector2& b, const Vector2& c);
// Squared distances to p: the segment's nearest point, and the nearest edge
// or corner of the triangle (its inside is not tested here).
OSTREL_SCATTER_API double squaredDistance(const LineSegment2& s, const Vector2& p);
OSTREL_SCATTER_API double squaredDistance(const SearchTriangle2& t, const Vector2& p);
// The plane coordinates of p seen along `axis` (0 X, 1 Y, any other Z), in
// their natural order.
OSTREL_SCATTER_API Vector2 projectAlong(uint8_t axis, const Pos& p);

// What the areas say about one point.
struct AreaResult {
  int32_t includeCount = 0;
  float includeScale = 0, includeDensity = 0;
  float excludeScale = 1, excludeDensity = 1;
  float scaleFactor() const { return includeCount > 0 ? std::min(includeScale, excludeScale) : excludeScale; }
  float densityFactor() const { return includeCount > 0 ? std::min(includeDensity, excludeDensity) : excludeDensity; }
};

class OSTREL_SCATTER_API IncludeExcludeFilter final : public IInstanceFilter {
 public:
  enum Pass : int32_t { kAreaTest = 1, kElementTrimming = 2 };

  // Builds the projected areas and their trees when there are target
  // triangles and at least one modifier. Empty entries are left out;
  // `solver` may be empty.
  IncludeExcludeFilter(const Stack<DistributionTriangle>& triangles,
                       const Stack<SharedPtr<SplineModifier>>& splineModifiers,
                       const Stack<SharedPtr<MeshModifier>>& meshModifiers, SharedPtr<EdgeTrimmingSolver> solver);
  bool filterOrModify(InstanceData& instance) const override;
  // A set of Pass bits; both after construction.
  void setPasses(int32_t passes) { m_passes = passes; }
  int32_t passes() const { return m_passes; }

  // Every area at the world point P; stops with "ScatterCore/ScatterCore"
  // line 153 on an operation other than include or exclude.
  AreaResult evaluate(const Pos& p) const;

 private:
  struct ProjectedSplines {
    Stack<LineSegment2> segments;
    Bvh<Vector2> tree;
  };
  struct ProjectedMesh {
    Stack<SearchTriangle2> triangles;
    Bvh<Vector2> tree;
  };
  // The distance of p from a mesh area: -infinity inside.
  double meshDistance(const MeshModifier& m, const ProjectedMesh& projected, const Vector2& p) const;

  Stack<SharedPtr<const SplineModifier>> m_splineModifiers;
  Stack<SharedPtr<const MeshModifier>> m_meshModifiers;
  Stack<ProjectedSplines> m_projectedSplines;
  Stack<ProjectedMesh> m_projectedMeshes;
  SharedPtr<EdgeTrimmingSolver> m_solver;
  int32_t m_passes = kAreaTest | kElementTrimming;
};

}  // namespace Ostrel::Scatter
