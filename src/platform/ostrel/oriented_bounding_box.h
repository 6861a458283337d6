#pragma once
// A box in any orientation: centre, half extents along its own axes, and the
// rotation R as three rows, so that a corner is centre + R·(±h).
#include "platform/ostrel/math_types.h"

namespace Ostrel {

class OrientedBoundingBox {
 public:
  OrientedBoundingBox() = default;
  // The box `box` placed by `tm`. The axes are the transform's columns,
  // normalised, and their lengths scale the half extents (a transform with
  // shear gives the box of those lengths, not the sheared one). An empty
  // box gives an empty result, which intersects nothing.
  OrientedBoundingBox(const BoundingBox<Pos>& box, const AffineTm& tm);

  // Exact overlap (touching counts): the separating-axis test over the 15
  // axes, in double precision, with a small slack on the rotation terms so
  // that near-parallel edges give no false separation.
  bool intersects(const OrientedBoundingBox& other) const;
  bool isEmpty() const;
  // Axis k of the box (column k of R).
  Dir axis(int k) const { return {rotation[0][k], rotation[1][k], rotation[2][k]}; }

  Pos centre;
  Dir halfExtents{-1, -1, -1};
  Dir rotation[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

}  // namespace Ostrel
