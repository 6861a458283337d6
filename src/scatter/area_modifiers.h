#pragma once
// Include and exclude areas as a caller hands them to a run: a flat mesh
// or a chain of segments, with how strongly and along which engine-space
// axis the area acts.
#include <cstdint>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "scatter/triangle.h"

namespace Ostrel::Scatter {

struct AreaModifier {
  int32_t operation = 0;  // 0 include, 1 exclude
  // The falloff band: distances from the area in world units.
  float near = 0, far = 0;
  float scale = 1.0f, density = 1.0f;
  uint8_t axis = 2;  // 0 X, 1 Y, 2 Z
};

struct MeshModifier : AreaModifier {
  Stack<Triangle> triangles;
};

struct SplineModifier : AreaModifier {
  struct Segment {
    Pos start, end;
  };
  Stack<Segment> segments;
};

}  // namespace Ostrel::Scatter
