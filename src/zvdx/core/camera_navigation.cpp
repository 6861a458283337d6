/*
 * Moves one camera block for orbit, dolly and pan, turns a traced pixel record into a pick result,
 * and finds the view that frames a sphere. Orbit, dolly and pan edit the caller's CameraParams in
 * place and return whether they acted; dolly, pan and the pivot correction raise camera.changed
 * themselves, while a turn goes through camera.orbit. Framing works on a copy, so the caller's
 * camera stays as it was and the new transform and distance are handed back. Nothing is kept
 * between calls except what the camera block holds.
 */
#include "zvdx/core/camera_navigation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "zvdx/kernels/path_camera.h"
#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;

// A zero vector comes back unchanged, since 0 >= 0 holds in the test, so a caller can detect it by
// a result of length zero.
ZUtils::Vector safeNormalize(const ZUtils::Vector& v) {
  const float len = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (largest >= 1e18f * len) return v;
  return v * (1.0f / len);
}

}  // namespace

bool CameraNavigation::rotate(CameraParams& camera, float horizontalDeg, float verticalDeg,
                              const ZUtils::Vector* pivot) {
  // The pivot and orbit distance are stored before the angles are looked at, so a call with two
  // zero angles still places the pivot although it returns false.
  if (pivot) {
    camera.pivot = *pivot;
    camera.orbitDistance = (*pivot - camera.position()).length();
  }
  if (horizontalDeg == 0.0f && verticalDeg == 0.0f) return false;
  camera.orbit(horizontalDeg, verticalDeg);
  return true;
}

bool CameraNavigation::dolly(CameraParams& camera, float factor, const ZUtils::Vector* target) {
  // (factor - 1) / factor: a zero, negative or non-finite factor would throw
  // the camera to infinity or through the target.
  if (!(factor > 0.0f) || !std::isfinite(factor)) return false;
  const ZUtils::Vector view = camera.viewDirection();
  // Without a target the goal is the focus point, focusDistance along the view axis.
  const ZUtils::Vector goal = target ? *target : camera.position() + view * camera.focusDistance;
  ZUtils::Vector w = goal - camera.position();
  float len = w.length();
  // On top of the goal there is no direction left to move along, so the view axis stands in for
  // it.
  if (len < 1e-6f) {
    w = view;
    len = w.length();
  }
  // Close to the goal a fraction of the distance would shrink to nothing, so a forward step there
  // has a fixed length of 0.01. Otherwise factor 2 covers (2 - 1) / 2 = half the distance, and
  // factor 0.5 gives -1, backing off to twice the distance.
  if (factor > 1.0f && len < 0.01f && len > 0.0f)
    camera.transform.offset += w * (0.01f / len);
  else
    camera.transform.offset += w * ((factor - 1.0f) / factor);
  camera.changed = 1;
  return true;
}

bool CameraNavigation::pan(CameraParams& camera, float dx, float dy, float aspect,
                           const ZUtils::Vector* point) {
  if (!(aspect > 0.0f)) return false;
  const ZUtils::Vector& right = camera.transform.m.c[0];
  const ZUtils::Vector& up = camera.transform.m.c[1];
  if (camera.isOrthographic()) {
    // The camera moves against dx so the scene follows the cursor: with orthoWidth 1000, aspect 2
    // and dx = dy = 0.1 it goes 100 left and 50 up.
    camera.transform.offset += right * -(dx * camera.orthoWidth) + up * (dy * camera.orthoWidth / aspect);
  } else {
    if (!point) return false;
    // Depth is measured along the view axis, not along the ray to the point, because the width of
    // the view plane grows with that axial depth.
    const float depth = ZUtils::dot(*point - camera.position(), camera.viewDirection());
    const float fov = camera.fov * kDegToRad;
    camera.transform.offset += right * -(dx * 2.0f * depth * std::tan(fov / 2.0f)) +
                               up * (dy * 2.0f * depth * std::tan(fov / aspect / 2.0f));
  }
  camera.changed = 1;
  return true;
}

void CameraNavigation::readPickRecord(const CameraParams& camera, float x, float y, int outputWidth,
                                      int outputHeight, const PickTraceRecord& record,
                                      PickPointResult& result) {
  result.direction = record.direction;
  result.normal = record.normal;
  result.position = camera.position() + record.direction * record.distance;
  // Orthographic rays are parallel and start across the view plane, so the hit is shifted by the
  // pixel's place in it; x = 0 lies half an orthoWidth to the left.
  if (camera.isOrthographic() && outputWidth > 0 && outputHeight > 0 && camera.renderWidth > 0) {
    const float across = (x / float(outputWidth) - 0.5f) * camera.orthoWidth;
    const float upwards = (0.5f - y / float(outputHeight)) * camera.orthoWidth * float(camera.renderHeight) /
                          float(camera.renderWidth);
    result.position += camera.lookRight * across + camera.lookUp * upwards;
  }
  result.viewDepth = record.distance * ZUtils::dot(record.direction, camera.lookForward);
  result.noHit = record.instanceId >= 0 ? 0 : 1;
  result.objectId = kInvalidMovableUID;
  result.liveLinkObject = nullptr;
}

ZUtils::Vector CameraNavigation::pixelDirection(CameraParams& camera, int x, int y) {
  uint8_t record[kCameraRecordSize] = {};
  computeCameraConstants(camera, record);
  const kernels::PathCamera view = kernels::PathCamera::fromRecord(record);
  float ratio = 1.0f;
  std::memcpy(&ratio, record + kernels::PathCamera::kOutputToRenderRatioOffset, sizeof ratio);
  // The record stores output to render, so its inverse scales the pixel centre into render pixels;
  // an unusable ratio counts as 1.
  const float renderPerOutput = ratio > 0.0f && std::isfinite(ratio) ? 1.0f / ratio : 1.0f;
  if (view.width <= 0 || view.height <= 0) return camera.viewDirection();
  const kernels::PathRay ray =
      view.ray((float(x) + 0.5f) * renderPerOutput, (float(y) + 0.5f) * renderPerOutput);
  return {ray.direction.x, ray.direction.y, ray.direction.z};
}

void CameraNavigation::moveOrbitPivot(CameraParams& camera, const ZUtils::Matrix& startAxes,
                                      const ZUtils::Vector& from, const ZUtils::Vector& to) {
  // After the turn from startAxes to the current axes M, the position is
  // pivot - M startAxes^T (pivot - start position) for either pivot.
  const ZUtils::Vector d = to - from;
  const ZUtils::Vector inStart(ZUtils::dot(startAxes.c[0], d), ZUtils::dot(startAxes.c[1], d),
                               ZUtils::dot(startAxes.c[2], d));
  // Subtracting the two positions leaves d - M startAxes^T d. With no turn this is zero; after a
  // half turn about the up axis, d = (1, 0, 0) becomes (-1, 0, 0) and the camera moves by (2, 0,
  // 0).
  camera.transform.offset += d - camera.transform.m * inStart;
  camera.changed = 1;
}

void computeFrameView(ZUtils::Transform& outTransform, FrameView& outView, const CameraParams& camera,
                      const ZUtils::Vector& target, float radius) {
  const ZUtils::Vector away = camera.position() - target;
  CameraParams view = camera;
  // A camera sitting on the target has no direction to look along: it keeps its own.
  if (safeNormalize(away).length() != 0.0f) view.lookAt(target);
  outTransform = view.transform;
  if (camera.renderHeight > 0) {
    const float aspect = float(camera.renderWidth) / float(camera.renderHeight);
    // The field of view and orthoWidth are horizontal, so in a wide image the height is the
    // tighter fit: at 1920 x 1080 a radius of 1 grows to 1.78.
    if (aspect > 1.0f) radius *= aspect;
  }
  if (camera.isOrthographic()) {
    outView.orthoWidth = 2.0f * radius;
    // An orthographic camera keeps its position, as only the width sets the framing.
    outView.distance = away.length();
    return;
  }
  // The sine, not the tangent, makes the edge rays touch the sphere: at 60 degrees the distance is
  // radius / 0.5, twice the radius.
  const float distance = radius / std::sin(camera.fov * kDegToRad / 2.0f);
  ZUtils::Vector direction = safeNormalize(away);
  // A camera sitting on the target backs off along its own view axis.
  if (direction.length() == 0.0f) direction = -camera.viewDirection();
  outTransform.offset = target + direction * distance;
  outView.distance = distance;
}

}  // namespace zvdx
