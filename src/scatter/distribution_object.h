#pragma once
// Surface and volume targets: the caller's input record of a target object,
// and the world-space records the mesh distribution makes of it and of each
// of its triangles.
#include <cstdint>

#include "platform/ostrel/color_or_map.h"
#include "platform/ostrel/opaque_handle.h"
#include "scatter/shading/shade_context.h"
#include "scatter/triangle.h"

namespace Ostrel::Scatter {

// A constant, or a map whose evaluator gives the value at a shade context.
struct FloatOrMap {
  float constant = 1.0f;
  SharedPtr<IMapEvaluator> evaluator;  // may be empty
};

// Another pose of a target to place instances on: one geometry per
// triangle, from the first, and its object-to-world transform.
struct RestPose {
  Stack<TriangleGeometry> geometry;
  AffineTm transform;
};

struct DistributionObjectInput {
  OpaqueHandle handle;
  Stack<Triangle> triangles;
  AffineTm transform;  // object to world, current pose
  Optional<RestPose> restPose;
  FloatOrMap densityMap;
  ColorOrMap::Evaluator diffuseMap;
  // Multiplies the triangle areas and the volume, so the target's share of
  // random instances.
  float weight = 1.0f;
  // Copied into the record; the altitude limitation reads it.
  Pos pivot;
};

struct DistributionObject {
  // Hash of the object-space normals: the same for the same triangles
  // wherever the target stands.
  uint64_t identityKey = 0;
  OpaqueHandle handle;
  BoundingBox<Pos> boundingBox;  // object space, current pose
  AffineTm transform;
  AffineTm inverseTransform;  // the identity for a transform without inverse
  ShadeContext shadeContextTemplate;
  BoundingBox<Pos> restBoundingBox;
  AffineTm restTransform;
  ShadeContext restShadeContextTemplate;
  bool hasRestPose = false;
  // Weighted box volume, and the running sum up to and including this one.
  float volume = 0, cumulativeVolume = 0;
  int32_t firstTriangle = 0, triangleCount = 0;
  FloatOrMap densityMap;
  ColorOrMap::Evaluator diffuseMap;
  float area = 0;  // world space, unweighted
  Pos pivot;
};

// A rectangle [u, u + du) x [v, v + dv) of a triangle's (u, v) square and
// its mean density.
struct DensityCell {
  float u = 0, v = 0, du = 0, dv = 0, density = 0;
};

// A triangle's density map compressed into cells, with a guide table that
// makes the search for the cell of a running sum a short scan.
struct DensityCellTable {
  float tolerance = 1e-4f;
  Stack<DensityCell> cells;
  Stack<float> cellSums;  // running sum of du * dv * density
  Stack<int32_t> guide;   // 4 * cells + 1 entries
  float guideScale = 0;
};

struct DistributionTriangle {
  TriangleGeometry geometry;  // world space
  Stack<UvwChannel> uvw;
  StaticArray<int32_t, 2> attributes{};
  // The rest pose in world space; the current geometry without one.
  TriangleGeometry restGeometry;
  float weight = 0;  // world area times the object's weight
  int32_t object = 0;
  // Empty (sampled uniformly) unless a density map was applied.
  DensityCellTable densityCells;
};

}  // namespace Ostrel::Scatter
