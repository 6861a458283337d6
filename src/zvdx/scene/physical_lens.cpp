#include "zvdx/scene/physical_lens.h"

#include <algorithm>
#include <cmath>

#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

bool positiveFinite(float v) { return v > 0.0f && std::isfinite(v); }

ZUtils::Vector normalisedOrAhead(float a, float b, float c) {
  float len = std::sqrt(a * a + b * b + c * c);
  if (std::isinf(len)) {
    // Squares of a far focal plane overflow; its direction does not.
    const float m = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
    a /= m, b /= m, c /= m;
    len = std::sqrt(a * a + b * b + c * c);
  }
  if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, -1.0f};
  return {a / len, b / len, c / len};
}

}  // namespace

CameraLensParams cameraLensParams(const CameraParams& c) {
  return {c.filmWidth, c.focalLength,     c.zoomFactor,       c.focusDistance,
          c.lensShift, c.horizontalShift, c.horizontalOffset, c.verticalOffset};
}

ZUtils::Vector cameraRayDirection(float x, float y, const CameraLensParams& lens) {
  const float f = lens.focalLength, g = lens.filmGate;
  const float z = positiveFinite(lens.zoomFactor) ? lens.zoomFactor : 1.0f;
  const float th = lens.horizontalTilt, tv = lens.verticalTilt;
  const float hx = (x + lens.horizontalShift) / std::sqrt(1.0f + th * th);
  const float vy = (y + lens.verticalShift) / std::sqrt(1.0f + tv * tv);
  if (!(f > 0.0f)) {
    // The limit of a vanishing focal length: the film's offsets alone set
    // the direction, the focal plane's distance drops out.
    return normalisedOrAhead(-hx, -vy, tv * vy + th * hx);
  }
  float F = lens.focusDistance, i = f;
  if (positiveFinite(F)) {
    if (F <= f) return {0.0f, 0.0f, -1.0f};  // no real image: straight ahead
    i = f * F / (F - f);
  } else {
    F = 1.0f;  // focus at infinity: the focal plane's distance only scales the ray
  }
  const float s = -(F * g) / (i * z);
  const float a = hx * s;
  const float b = vy * s;
  return normalisedOrAhead(a, b, -(tv * b + F + th * a));
}

float cameraHorizontalFov(const CameraLensParams& lens) {
  if (!(lens.focalLength > 0.0f)) return kCameraMaxFov;
  const ZUtils::Vector d1 = cameraRayDirection(-0.5f, 0.0f, lens);
  const ZUtils::Vector d2 = cameraRayDirection(0.5f, 0.0f, lens);
  const float fov = 2.0f * std::atan((d2.x / d2.z - d1.x / d1.z) * 0.5f);
  if (std::isnan(fov)) return 0.0f;
  return std::min(fov, kCameraMaxFov);
}

float focalLengthForFov(float wantedFov, CameraLensParams& lens) {
  // The field of view falls as the focal length grows.
  float low = 0.0001f, high = 500.0f;
  float guess = (low + high) * 0.5f;
  for (int halvings = 0;; ++halvings) {
    lens.focalLength = guess;
    const float fov = cameraHorizontalFov(lens);
    if (std::fabs(wantedFov - fov) <= 0.00001f || halvings == 24) break;
    if (wantedFov > fov)
      high = guess;
    else
      low = guess;
    guess = (low + high) * 0.5f;
  }
  return guess;
}

}  // namespace zvdx
