#include "zvdx/scene/physical_lens.h"

#include <algorithm>
#include <cmath>

#include "zvdx/scene/camera_params.h"

namespace zvdx {

PhysicalLens PhysicalLens::of(const CameraParams& c) {
  return {c.filmWidth, c.focalLength,     c.zoomFactor,       c.focusDistance,
          c.lensShift, c.horizontalShift, c.horizontalOffset, c.verticalOffset};
}

float PhysicalLens::inverseImageDistance() const {
  if (!(focalLength > 0.0f)) return 0.0f;
  const float inverse = focusDistance > 0.0f && std::isfinite(focusDistance)
                            ? 1.0f / focalLength - 1.0f / focusDistance
                            : 1.0f / focalLength;
  return inverse > 0.0f ? inverse : 0.0f;
}

ZUtils::Vector cameraRayDirection(float x, float y, const PhysicalLens& lens) {
  const float zoom = lens.zoomFactor != 0.0f ? lens.zoomFactor : 1.0f;
  const float scale = lens.filmWidth / zoom * lens.inverseImageDistance();
  // The film sits behind the lens; a point right of centre sees the scene to
  // the right, so the image inversion is folded into the sign here.
  ZUtils::Vector d((x + lens.horizontalOffset) * scale + lens.horizontalShift,
                   (y + lens.verticalOffset) * scale + lens.lensShift, 1.0f);
  const float len = d.length();
  return d * (1.0f / len);
}

float cameraHorizontalFov(const PhysicalLens& lens) {
  const ZUtils::Vector a = cameraRayDirection(0.5f, 0.0f, lens);
  const ZUtils::Vector b = cameraRayDirection(-0.5f, 0.0f, lens);
  return std::min(2.0f * std::atan((a.x / a.z - b.x / b.z) * 0.5f), 3.1101768f);
}

float focalLengthForFov(float fovRadians, const PhysicalLens& lens) {
  // The field of view falls as the focal length grows.
  PhysicalLens probe = lens;
  float lo = 0.0001f, hi = 500.0f, mid = hi;
  for (int step = 0; step < 24; ++step) {
    mid = 0.5f * (lo + hi);
    probe.focalLength = mid;
    const float fov = cameraHorizontalFov(probe);
    if (std::fabs(fov - fovRadians) < 1e-5f) break;
    if (fov > fovRadians)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

}  // namespace zvdx
