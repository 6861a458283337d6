#include "zvdx/kernels/path_camera.h"

#include <cmath>
#include <cstring>

namespace zvdx::kernels {
namespace {

float floatAt(const uint8_t* r, uint32_t offset) {
  float v;
  std::memcpy(&v, r + offset, 4);
  return v;
}

PtVec3 rowAt(const uint8_t* r, int row) {
  return {floatAt(r, 16 * row), floatAt(r, 16 * row + 4), floatAt(r, 16 * row + 8)};
}

}  // namespace

PathCamera PathCamera::fromRecord(const uint8_t* r) {
  PathCamera c;
  c.right = rowAt(r, 0);
  c.up = rowAt(r, 1);
  c.forward = rowAt(r, 2);
  c.position = rowAt(r, 3);
  c.tanHalfFov = std::tan(0.5f * floatAt(r, kFovOffset));
  std::memcpy(&c.width, r + kRenderWidthOffset, 4);
  std::memcpy(&c.height, r + kRenderHeightOffset, 4);
  c.clipNear = floatAt(r, kClipNearOffset);
  c.clipFar = floatAt(r, kClipFarOffset);
  c.orthoPixelSize = floatAt(r, kOrthoPixelOffset);
  if (!(c.clipFar > c.clipNear)) c.clipFar = 1e27f;
  return c;
}

PathRay PathCamera::ray(float x, float y) const {
  const float w = float(width > 0 ? width : 1), h = float(height > 0 ? height : 1);
  const float sx = x - 0.5f * w, sy = 0.5f * h - y;  // pixels from the image centre, y up
  PathRay r;
  if (orthoPixelSize > 0.0f) {
    r.origin = position + right * (sx * orthoPixelSize) + up * (sy * orthoPixelSize);
    r.direction = normalize(forward);
    r.tMin = clipNear;
    r.tMax = clipFar;
    return r;
  }
  const float scale = 2.0f * tanHalfFov / w;  // square pixels: the field of view is horizontal
  const PtVec3 d = forward + right * (sx * scale) + up * (sy * scale);
  r.origin = position;
  r.direction = normalize(d);
  // Clipping distances are along the view axis.
  const float along = dot(r.direction, normalize(forward));
  r.tMin = along > 0.0f ? clipNear / along : 0.0f;
  r.tMax = along > 0.0f ? clipFar / along : 1e27f;
  return r;
}

bool PathCamera::project(PtVec3 p, float& x, float& y) const {
  if (width <= 0 || height <= 0) return false;
  const float w = float(width), h = float(height);
  const PtVec3 d = p - position;
  // The inverse of ray(): the offsets along right and up per unit along forward.
  const float rr = dot(right, right), uu = dot(up, up), ff = dot(forward, forward);
  if (!(rr > 0.0f && uu > 0.0f && ff > 0.0f)) return false;
  const float a = dot(d, right) / rr, b = dot(d, up) / uu, c = dot(d, forward) / ff;
  float sx, sy;
  if (orthoPixelSize > 0.0f) {
    sx = a / orthoPixelSize;
    sy = b / orthoPixelSize;
  } else {
    const float scale = 2.0f * tanHalfFov / w;
    if (!(c > 0.0f) || !(scale > 0.0f)) return false;
    sx = a / (c * scale);
    sy = b / (c * scale);
  }
  x = sx + 0.5f * w;
  y = 0.5f * h - sy;
  return true;
}

}  // namespace zvdx::kernels
