#pragma once
// One target triangle as the caller hands it over: object-space vertices
// with their normals, tangents and UVW channels.
#include <cstdint>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

// The three vertex UVW vectors of one channel.
using UvwChannel = StaticArray<Pos, 3>;

// Positions, normals and tangents of a triangle's vertices.
struct TriangleGeometry {
  Pos p0, p1, p2;
  Dir normal0, normal1, normal2;
  Dir tangent0, tangent1, tangent2;
};

struct OSTREL_SCATTER_API Triangle : TriangleGeometry {
  // Channel 0 carries the planar-mapping coordinates, channel 1 the
  // selected map channel; a target triangle carries at least these two.
  Stack<UvwChannel> uvw;
  // The face value and the target's triangle count, copied but never read
  // by the distributions.
  StaticArray<int32_t, 2> attributes{};

  // Fills the three vertex tangents: cross(T, n_k), with T the direction in
  // which v grows on channel `uvChannel`, or the edge-sum direction when the
  // channel is negative or gives no usable direction. Not normalised.
  void computeTangents(int uvChannel);
};

}  // namespace Ostrel::Scatter
