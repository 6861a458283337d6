/*
 * Derives what shading asks about one point, such as its place in a space, texture coordinates and
 * bounding box, from the fields of its ShadeContext. Each answer is computed anew and changes
 * nothing, so the fields must be filled first. Unknown space codes throw, while a missing triangle
 * or channel gives an empty or default value.
 */
#include "scatter/shading/shade_context.h"

#include <algorithm>

#include "scatter/distribution_object.h"

namespace Ostrel::Scatter {

namespace {

constexpr const char* kSource = "ScatterCore/shading/ShadeContext";

DPos toDPos(const Pos& p) { return {p.x, p.y, p.z}; }

}  // namespace

ShadingPoint ShadeContext::getShadingPoint() const { return {toDPos(position), normal}; }

DPos ShadeContext::getPositionInSpace(int space) const {
  switch (space) {
    case 0:
    case 2:
      return toDPos(position);
    case 1:
    case 3:
      return toDPos(worldToObject.transformPoint(position));
    default:
      Ostrel::Detail::throwStopException(kSource, 104);
  }
}

Pos ShadeContext::getPositionInObjectBox() const {
  const Pos p = worldToObject.transformPoint(position) - objectBox.min;
  const Pos extent = objectBox.max - objectBox.min;
  // The lower bound avoids dividing by zero on a flat box. Points outside the box give values
  // outside 0 to 1.
  return {p.x / std::max(extent.x, 1e-6f), p.y / std::max(extent.y, 1e-6f), p.z / std::max(extent.z, 1e-6f)};
}

Optional<int32_t> ShadeContext::getTriangleAttribute(int kind) const {
  if (!triangle) return {};
  if (kind == 4) return triangle->attributes[0];
  if (kind == 0) return triangle->attributes[1];
  return {};
}

Pos ShadeContext::getUvw(int channel) const {
  // A template has no channels.
  if (uvw.empty()) return {};
  const int count = int(uvw.size());
  // Wraps in both directions: with 4 channels, 5 reads channel 1 and -1 reads channel 3.
  return uvw[size_t((channel % count + count) % count)];
}

BoundingBox<Pos> ShadeContext::getObjectBox(int space) const {
  // The codes differ from getPositionInSpace: here 0 is object space and 1 is world space.
  switch (space) {
    case 0:
      return objectBox;
    case 1:
      return transformBox(objectToWorld, objectBox);
    default:
      Ostrel::Detail::throwStopException(kSource, 126);
  }
}

AffineTm ShadeContext::getShadingToWorld() const {
  return AffineTm::translation(Dir(-shadingOffset[0], -shadingOffset[1], -shadingOffset[2]));
}

AffineTm ShadeContext::getWorldToShading() const {
  return AffineTm::translation(Dir(shadingOffset[0], shadingOffset[1], shadingOffset[2]));
}

DPos ShadeContext::getShadingOffset() const { return {shadingOffset[0], shadingOffset[1], shadingOffset[2]}; }

}  // namespace Ostrel::Scatter
