#pragma once
// A four-sided frustum without near and far planes: a pyramid from an apex
// through four corners, or a box through the corners along a direction.
#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"

namespace Ostrel {

class Frustum {
 public:
  // `corners` in order around the section. Side plane k runs through the
  // apex and corners k and k+1 (pyramid), or through corners k and k+1
  // parallel to `direction` (box). Each plane is moved outward by `margin`
  // (none: 0).
  Frustum(const StaticArray<Pos, 4>& corners, bool pyramid, const Pos& apex, const Dir& direction,
          Optional<float> margin = {});

  // Inside (or on) all four side planes.
  bool isPointInside(const Pos& p) const;
  // Signed distance of p to side plane k as moved by the margin, positive outside.
  float signedDistance(int k, const Pos& p) const;

 private:
  Dir m_normal[4];
  float m_offset[4] = {0, 0, 0, 0};
};

}  // namespace Ostrel
