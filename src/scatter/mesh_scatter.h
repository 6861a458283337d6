#pragma once
// The mesh distribution's targets: each target object and each of its
// triangles turned into a world-space record, with the weights that drive
// the random choice of a triangle (area) or of an object (volume).
#include "platform/ostrel/oriented_bounding_box.h"
#include "scatter/distribution_object.h"

namespace Ostrel::Scatter {

class ScatterCore;
struct CachedConfig;
struct DependentConfig;
struct InstanceData;

// A point on a triangle with what is interpolated there; (b, c) weigh
// vertices 1 and 2, vertex 0 takes 1 - b - c.
struct TriangleSample {
  float b = 0, c = 0;
  Stack<Pos> uvw;  // per channel
  Dir tangent, normal;
  Pos position;
};

// The point with the barycentric weights (1 - b - c, b, c).
OSTREL_SCATTER_API TriangleSample trianglePointAt(const TriangleGeometry& geometry,
                                                  ArrayView<const UvwChannel> uvw, float b, float c);
// Without the UVW channels.
OSTREL_SCATTER_API TriangleSample trianglePointAt(const TriangleGeometry& geometry, float b, float c);
// The barycentric weights (b, c) that sampleTrianglePoint places (u, v) at.
OSTREL_SCATTER_API Vector2 barycentricOf(const Vector2& uv);
// For (u, v) in [0, 1)²; a uniform (u, v) gives a point uniform in area.
OSTREL_SCATTER_API TriangleSample sampleTrianglePoint(const TriangleGeometry& geometry,
                                                      ArrayView<const UvwChannel> uvw, const Vector2& uv);

// Compresses a rows x cols grid of densities (row-major, overwritten) into
// the table's cells; returns the area-weighted mean density.
OSTREL_SCATTER_API float buildDensityCells(DensityCellTable& table, float* grid, int32_t rows, int32_t cols);
// The (u, v) of a table with cells for (h3, h5) in [0, 1)²: uniform within
// the cells, cells chosen in proportion to area times density.
OSTREL_SCATTER_API Vector2 sampleDensityCell(const DensityCellTable& table, float h3, float h5);

// Discards one step of `stream`, then takes nine unit floats for the
// instance's scale, translation and rotation random vectors: ten steps in all.
OSTREL_SCATTER_API void takeTransformRandoms(uint64_t& stream, InstanceData& instance);

class OSTREL_SCATTER_API MeshScatter {
 public:
  // A target triangle's vertices in texture space.
  struct UvwSearchTriangle {
    Vector2 uv0, uv1, uv2;
  };

  // Reads the engine's model table and the run's settings when asked.
  MeshScatter(const ScatterCore& core, const CachedConfig& cached, const DependentConfig& dependent);

  // Appends one target and its triangles, in world space, and applies its
  // rest pose when it has one.
  void addDistributionObject(const DistributionObjectInput& input);
  // Poses the object's first triangles on the rest geometry; a rest pose
  // without geometry changes nothing.
  void applyRestPose(int32_t objectIndex, const RestPose& restPose);
  // Whether a run can place anything: a root model with frequency, and
  // triangle weight (surface modes) or volume (volume mode).
  bool canGenerate() const;
  void clear();

  // Places the instances of a surface (1) or volume (3) random run: the
  // same records for the same seed, targets and settings whatever the
  // number of threads. Adds the targets first.
  void generateRandom(const Stack<SharedPtr<DistributionObjectInput>>& targets, int32_t instanceCountLimit,
                      Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes);
  // Sizes the outputs to the planned count (the boxes only when collisions
  // are avoided) and fills them slice by slice, as many slices at once as
  // the engine's scheduler has workers.
  void scatterInstances(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const;
  // Fills slice `slice` of `sliceCount` equal ranges of the instances.
  void scatterInstancesSlice(int32_t slice, int32_t sliceCount, Stack<InstanceData>& instances,
                             Stack<OrientedBoundingBox>& boxes) const;
  // Places the instances of a UV-grid run (mode 2): lattice points in each
  // target's texture space, the same records whatever the number of threads.
  // Adds the targets first.
  void generateUvGrid(const Stack<SharedPtr<DistributionObjectInput>>& targets, int32_t instanceCountLimit,
                      Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes);
  // The per-target lattice walk, target after target, up to the limit.
  void scatterUvw(Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) const;
  // Reweighs the triangles by the first target's density map, sampled
  // about `sampleCount` times.
  void updateDistributionByDensityMap(int64_t sampleCount);
  int32_t instanceCount() const { return m_instanceCount; }

  const Stack<DistributionObject>& objects() const { return m_objects; }
  const Stack<DistributionTriangle>& triangles() const { return m_triangles; }
  // The running sum of the triangle weights, one entry per triangle.
  const Stack<float>& triangleSums() const { return m_triangleSums; }
  // Of all world triangle areas, unweighted.
  float totalArea() const { return m_totalArea; }

 private:
  // Takes the limit, adds the targets and answers canGenerate.
  bool prepareRun(const Stack<SharedPtr<DistributionObjectInput>>& targets, int32_t instanceCountLimit);

  const ScatterCore& m_core;
  const CachedConfig& m_cachedConfig;
  const DependentConfig& m_dependentConfig;
  Stack<DistributionObject> m_objects;
  Stack<DistributionTriangle> m_triangles;
  Stack<float> m_triangleSums;
  float m_totalArea = 0;
  int32_t m_instanceCount = 0;
  int32_t m_instanceLimit = 0;
};

}  // namespace Ostrel::Scatter
