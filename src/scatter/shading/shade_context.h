#pragma once
// The engine's shade context: a point on one of its targets, as the maps
// (density, transform and diffuse maps) see it.
#include <cstdint>

#include "platform/ostrel/shade_context.h"
#include "scatter/config/scatter_api.h"

namespace Ostrel::Scatter {

struct DistributionTriangle;

class OSTREL_SCATTER_API ShadeContext final : public NullShadeContext {
 public:
  // None for a target's template.
  const DistributionTriangle* triangle = nullptr;
  Pos position;  // world space
  Dir normal;    // normalised
  // One UVW per channel of the triangle.
  Stack<Pos> uvw;
  AffineTm objectToWorld, worldToObject;
  BoundingBox<Pos> objectBox;  // object space
  Float4 shadingOffset;
  uint8_t flag = 0;

  ShadingPoint getShadingPoint() const override;
  // Spaces 0 and 2 are world space, 1 and 3 object space; others stop.
  DPos getPositionInSpace(int space) const override;
  // Per component in [0, 1] over the object box; a flat extent counts as 1e-6.
  Pos getPositionInObjectBox() const override;
  Dir getNormal() const override { return normal; }
  // Kind 4 the triangle's first attribute, kind 0 its second.
  Optional<int32_t> getTriangleAttribute(int kind) const override;
  // Channels wrap around the triangle's channel count.
  Pos getUvw(int channel) const override;
  uint8_t getFlag() const override { return flag; }
  AffineTm getWorldToObject() const override { return worldToObject; }
  // Space 0 the object box, 1 its world box; others stop.
  BoundingBox<Pos> getObjectBox(int space) const override;
  AffineTm getShadingToWorld() const override;
  AffineTm getWorldToShading() const override;
  DPos getShadingOffset() const override;
};

}  // namespace Ostrel::Scatter
