/*
 * Turns the raw bytes of a camera record into a PathCamera, then maps between render pixels and
 * world space with it. ray() goes from a pixel to a ray, and project() undoes the same arithmetic
 * to find the pixel of a world point, so a change to the shifts, tilts or lens scale in one needs
 * its inverse in the other. Both branch on orthoPixelSize, where a positive value selects parallel
 * rays.
 */
#include "zvdx/kernels/path_camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "zvdx/kernels/records/per_frame_data.h"

namespace zvdx::kernels {
namespace {

// Copies the bytes, so the record needs no float alignment; the caller must ensure that offset + 4
// bytes are readable.
float floatAt(const uint8_t* r, uint32_t offset) {
  float v;
  std::memcpy(&v, r + offset, 4);
  return v;
}

PtVec3 rowAt(const uint8_t* r, int row) {
  return {floatAt(r, 16 * row), floatAt(r, 16 * row + 4), floatAt(r, 16 * row + 8)};
}

}  // namespace

bool PathCamera::fromPerFrame(const void* perFrame, uint64_t size, PathCamera& camera,
                              float& renderPerOutput) {
  renderPerOutput = 1.0f;
  // The size is checked up to the end of the whole record, so the reads below need no checks of
  // their own.
  if (!perFrame || size < offsetof(PerFrameData, camera) + PerFrameData::kCameraRecordSize) return false;
  const auto* record = static_cast<const uint8_t*>(perFrame) + offsetof(PerFrameData, camera);
  camera = fromRecord(record);
  const float ratio = floatAt(record, kOutputToRenderRatioOffset);
  // A ratio of 2 gives 0.5 render pixels per output pixel; zero, negative or non-finite ratios
  // keep the 1 set above.
  if (ratio > 0.0f && std::isfinite(ratio)) renderPerOutput = 1.0f / ratio;
  return true;
}

PathCamera PathCamera::fromRecord(const uint8_t* r) {
  PathCamera c;
  c.right = rowAt(r, 0);
  c.up = rowAt(r, 1);
  c.forward = rowAt(r, 2);
  c.position = rowAt(r, 3);
  c.lensScale = floatAt(r, kLensScaleOffset);
  std::memcpy(&c.width, r + kRenderWidthOffset, 4);
  std::memcpy(&c.height, r + kRenderHeightOffset, 4);
  c.clipNear = floatAt(r, kClipNearOffset);
  c.clipFar = floatAt(r, kClipFarOffset);
  c.orthoPixelSize = floatAt(r, kOrthoPixelOffset);
  // Written as a negation so that a NaN distance also ends up with the far default.
  if (!(c.clipFar > c.clipNear)) c.clipFar = 1e27f;

  const uint8_t* lens = r + kLensBlockOffset;
  uint32_t typeAndFlags = 0;
  int32_t upAxis = 0;
  std::memcpy(&typeAndFlags, lens, 4);
  std::memcpy(&upAxis, r + kUpAxisOffset, 4);
  float v = floatAt(lens, 20);
  if (typeAndFlags & kAutoVerticalTilt) {
    // Keeps verticals vertical: the tilt that the up axis's lean asks for.
    const bool yUp = upAxis == 0;
    // The horizontal part of up is the sine of the lean, and s / sqrt(1 - s^2) its tangent: 0.6
    // gives 0.75. At s >= 1 the root would fail, so the tilt is 0.
    const float s = yUp ? std::hypot(c.up.x, c.up.z) : std::hypot(c.up.x, c.up.y);
    const float t = s < 1.0f ? s / std::sqrt(1.0f - s * s) : 0.0f;
    v = (yUp ? c.forward.y : c.forward.z) > 0.0f ? t : -t;
  }
  const float h = floatAt(lens, 24);
  // Small tilts become exactly 0, which ray() tests for to skip its square roots.
  c.verticalTilt = std::fabs(v) > kTiltThreshold ? v : 0.0f;
  c.horizontalTilt = std::fabs(h) > kTiltThreshold ? h : 0.0f;
  c.horizontalShift = floatAt(lens, 28);
  c.verticalShift = floatAt(lens, 32);
  return c;
}

PathRay PathCamera::ray(float x, float y) const {
  const float w = float(width > 0 ? width : 1), h = float(height > 0 ? height : 1);
  PathRay r;
  if (orthoPixelSize > 0.0f) {
    const float sx = x - 0.5f * w, sy = 0.5f * h - y;  // pixels from the image centre, y up
    r.origin = position + right * (sx * orthoPixelSize) + up * (sy * orthoPixelSize);
    r.direction = normalize(forward);
    r.tMin = clipNear;
    r.tMax = clipFar;
    return r;
  }
  // Image-plane coordinates in units of the width, y up, the shifts taken
  // off; then the tilted frame's coordinates (x, y, depth) with the lens
  // distance 1 / lensScale (the projections' inverse).
  const float a = x / w - 0.5f - horizontalShift, b = (0.5f * h - y) / w - verticalShift;
  // Untilted, the divisor is exactly 1: most cameras skip the roots.
  const float cx = horizontalTilt != 0.0f ? a / std::sqrt(horizontalTilt * horizontalTilt + 1.0f) : a;
  const float cy = verticalTilt != 0.0f ? b / std::sqrt(verticalTilt * verticalTilt + 1.0f) : b;
  const float depth = (lensScale > 0.0f ? 1.0f / lensScale : 1.0f) + cy * verticalTilt + cx * horizontalTilt;
  const PtVec3 d = forward * depth + right * cx + up * cy;
  r.origin = position;
  r.direction = normalize(d);
  // Clipping distances are along the view axis.
  const float along = dot(r.direction, normalize(forward));
  // Dividing by the cosine to the axis turns an axial distance into one along the ray: near 1 at
  // cosine 0.5 starts at 2.
  r.tMin = along > 0.0f ? clipNear / along : 0.0f;
  r.tMax = along > 0.0f ? clipFar / along : 1e27f;
  return r;
}

bool PathCamera::project(PtVec3 p, float& x, float& y) const {
  if (width <= 0 || height <= 0) return false;
  const float w = float(width), h = float(height);
  const PtVec3 d = p - position;
  // Coordinates in the camera frame (right, up and forward are orthonormal).
  const float rr = dot(right, right), uu = dot(up, up), ff = dot(forward, forward);
  // The squared lengths are divisors below; the negated test also rejects NaN axes.
  if (!(rr > 0.0f && uu > 0.0f && ff > 0.0f)) return false;
  float a = dot(d, right) / rr, b = dot(d, up) / uu;
  const float c = dot(d, forward) / ff;
  float sx, sy;
  if (orthoPixelSize > 0.0f) {
    sx = a / (orthoPixelSize * w);
    sy = b / (orthoPixelSize * w);
  } else {
    if (!(c > 0.0f) || !(lensScale > 0.0f)) return false;
    // Takes off the tilt terms that ray() added to its depth, which leaves a multiple of the lens
    // distance. It needs a and b before the roots scale them.
    const float depth = c - b * verticalTilt - a * horizontalTilt;
    if (!(depth > 0.0f)) return false;
    a *= std::sqrt(horizontalTilt * horizontalTilt + 1.0f);
    b *= std::sqrt(verticalTilt * verticalTilt + 1.0f);
    const float q = lensScale * depth;
    sx = a / q + horizontalShift;
    sy = b / q + verticalShift;
  }
  x = (sx + 0.5f) * w;
  y = 0.5f * h - w * sy;
  return true;
}

}  // namespace zvdx::kernels
