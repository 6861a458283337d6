#pragma once
// What the collision-sampling and distance probes compute for each sample.
// The walk navigation uploads a CollisionData record and reads back 32 rows
// of 37 records (x, y, z, distance); docs/kernels.md gives the spreads.
//
// Stand probe (mode 2): row i is a point of a disc of radius r around the
// position, perpendicular to up. Column 0 traces up from it; column 1 traces
// down from u below it (u = g / 18, the head margin).
// Sweep probe (mode 0): row i is the capsule-axis point head + (low - head)
// i / 31. Columns 0-31 trace along the direction from that point shifted
// sideways across the capsule's width; column 32 traces up from the head
// disc, column 33 down from the eye disc (radius r, where the avatar stands
// now), column 34 along the direction from the axis point (distance minus r).
// A hit gives the surface normal turned along the ray and its distance; a
// miss gives (0, 0, 0, 1e27).
#include <array>
#include <cstdint>

#include "utils/core/vector.h"
#include "zvdx/kernels/records/collision_data.h"

namespace zvdx::kernels {

inline constexpr float kNoHit = 1e27f;

struct CollisionRay {
  ZUtils::Vector origin;
  ZUtils::Vector direction;  // unit length
};

struct CollisionHit {
  float distance = kNoHit;
  ZUtils::Vector normal;  // geometric normal, any orientation
};

// Closest-hit tracing the samples need; the GPU pass and the tests provide it.
class CollisionTracer {
 public:
  virtual CollisionHit trace(const CollisionRay& ray) = 0;

 protected:
  ~CollisionTracer() = default;
};

// Whether (row, column) is a sample of the record's probe.
bool isCollisionSample(const CollisionData& record, uint32_t row, uint32_t column);
// The ray of sample (row, column); only for samples of the probe.
CollisionRay collisionSampleRay(const CollisionData& record, uint32_t row, uint32_t column);
// One record (x, y, z, distance) of the result buffer.
std::array<float, 4> collisionSample(const CollisionData& record, uint32_t row, uint32_t column,
                                     CollisionTracer& tracer);

// Ray i of the 32 rays of a distance probe: from the point i / 31 of the way
// from A to B, along the direction.
CollisionRay distanceProbeRay(const ZUtils::Vector& pointA, const ZUtils::Vector& pointB,
                              const ZUtils::Vector& direction, uint32_t index);

}  // namespace zvdx::kernels
