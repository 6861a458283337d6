/*
 * Looks up the active camera, hands it to navigation, picking or editing code, and restarts
 * rendering where the change calls for it. The ToviraCore methods at the end mostly forward to the
 * free functions, while frameSphere does its own geometry on the transform and edit values passed
 * in. Parameter editing is a round trip through one shared buffer: getCameraParams fills
 * cameraEdit from the camera, walk and gizmo settings, the caller changes it, and setCameraParams
 * applies it. Without an active camera, the rotate, dolly, pan and stereo calls do nothing.
 */
#include "zvdx/core/tovira_core_camera.h"

#include <cmath>

#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

constexpr uint32_t kCameraChanged = 2;

}  // namespace

CameraParams* coreActiveCamera(ToviraCore& core) {
  Scene* scene = core.scene;
  // The negative test must come before the cast, since a negative index turned into size_t becomes
  // a huge number.
  if (!scene || scene->currentCamera < 0 || size_t(scene->currentCamera) >= scene->cameras.size())
    return nullptr;
  return scene->currentCameraParams();
}

void coreRotateCamera(ToviraCore& core, float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot) {
  CameraParams* camera = coreActiveCamera(core);
  // Accumulated rendering is restarted only when the navigation call returns true, so a rejected
  // or empty move costs nothing.
  if (camera && CameraNavigation::rotate(*camera, horizontalDeg, verticalDeg, pivot))
    core.restartRendering(kCameraChanged, true, false);
}

void coreDollyCamera(ToviraCore& core, float factor, const ZUtils::Vector* target) {
  CameraParams* camera = coreActiveCamera(core);
  if (camera && CameraNavigation::dolly(*camera, factor, target))
    core.restartRendering(kCameraChanged, true, false);
}

void corePanCamera(ToviraCore& core, float dx, float dy, float aspect, const ZUtils::Vector* point) {
  CameraParams* camera = coreActiveCamera(core);
  if (camera && CameraNavigation::pan(*camera, dx, dy, aspect, point))
    core.restartRendering(kCameraChanged, true, false);
}

void corePickPoint(ToviraCore& core, int x, int y, PickPointResult& result, bool shaderFlag) {
  // Resetting first means a missing camera or a missed trace leaves a default result, not data
  // from an earlier pick.
  result = PickPointResult();
  CameraParams* camera = coreActiveCamera(core);
  PickTraceRecord record;
  if (!camera || !coreSceneTracePixel(core.scene, x, y, shaderFlag, record)) return;
  CameraNavigation::readPickRecord(*camera, float(x), float(y), core.outputWidth, core.outputHeight, record,
                                   result);
  // The instance id from the trace is mapped to an object index; a negative index counts as no
  // object and skips the plug-in lookup below.
  if (!result.noHit) result.objectId = core.scene->objects.findObjectByInstance(record.instanceId);
  // During a host job the hit object's plug-in goes with the pick.
  if (!result.noHit && result.objectId >= 0 && core.scene->liveLink)
    result.liveLinkObject = core.scene->liveLink->findPluginByObjectIndex(uint32_t(result.objectId));
}

void coreSetActiveRenderView(ToviraCore& core, int index) {
  Scene* scene = core.scene;
  // Selecting the view that is already current returns before the restart.
  if (!scene || index == scene->currentCamera) return;
  if (index >= 0 && size_t(index) < scene->cameras.size()) {
    scene->currentCamera = index;
    scene->cameras[size_t(index)]->changed = 1;
  }
  core.restartRendering(kCameraChanged, true, true);
}

void coreSetStereoParams(ToviraCore& core, float eyeDistanceMM, bool rotateFocus, bool topBottom) {
  CameraParams* camera = coreActiveCamera(core);
  if (!camera) return;
  constexpr uint32_t kRotateFocus = 0x80, kTopBottom = 0x100;
  const float metersPerUnit = camera->metersPerUnit > 0.0f ? camera->metersPerUnit : 1.0f;
  // Millimetres become metres, then scene units: 65 mm at 0.01 metres per unit gives 0.065 / 0.01
  // = 6.5 units. A scale of zero or less was replaced by 1 above, which avoids dividing by zero.
  camera->stereoEyeDistance = eyeDistanceMM * 0.001f / metersPerUnit;
  // Both stereo bits are cleared before being set again, and the other bits survive, including the
  // low four that frameSphere tests. For example, 0x185 with only rotateFocus on becomes 0x85.
  camera->flags = (camera->flags & ~(kRotateFocus | kTopBottom)) | (rotateFocus ? kRotateFocus : 0u) |
                  (topBottom ? kTopBottom : 0u);
  camera->changed = 1;
  core.restartRendering(kCameraChanged, false, false);
}

CameraEdit& coreGetCameraParams(ToviraCore& core, CameraEdit& edit) {
  const GizmoViewSettings defaults;
  // Reading falls back to local defaults and does not allocate; the settings object is created on
  // the first write, in coreSetCameraParams.
  const GizmoViewSettings& gizmo = core.gizmoViewSettings ? *core.gizmoViewSettings : defaults;
  fillCameraEdit(edit, coreActiveCamera(core), coreSceneWalkSettings(core.scene), gizmo);
  return edit;
}

void coreSetCameraParams(ToviraCore& core, CameraEdit& edit) {
  if (!core.gizmoViewSettings) core.gizmoViewSettings = std::make_unique<GizmoViewSettings>();
  // Starting from the scene's current values lets walk settings that the edit leaves alone survive
  // the store below, which runs whatever applyCameraEdit returns.
  WalkNavigationSettings walk = coreSceneWalkSettings(core.scene);
  if (applyCameraEdit(edit, coreActiveCamera(core), walk, *core.gizmoViewSettings))
    core.cameraParamsChanged = 1;
  coreSceneStoreWalkSettings(core.scene, walk);
}

// Returns a copy, or defaults without a scene. The field list must match
// coreSceneStoreWalkSettings, or a setting would be lost in the round trip.
WalkNavigationSettings coreSceneWalkSettings(Scene* scene) {
  WalkNavigationSettings s;
  if (!scene) return s;
  const WalkNavigation& walk = scene->walk;
  s.moveSpeed = walk.moveSpeed;
  s.collisionsEnabled = walk.collisionsEnabled;
  s.eyeHeight = walk.eyeHeight;
  s.stepHeightRatio = walk.stepHeightRatio;
  s.heightTolerance = walk.heightTolerance;
  s.gravity = walk.gravity;
  s.falling = walk.falling;
  return s;
}

void coreSceneStoreWalkSettings(Scene* scene, const WalkNavigationSettings& s) {
  if (!scene) return;
  WalkNavigation& walk = scene->walk;
  walk.moveSpeed = s.moveSpeed;
  walk.collisionsEnabled = s.collisionsEnabled;
  walk.eyeHeight = s.eyeHeight;
  walk.stepHeightRatio = s.stepHeightRatio;
  walk.heightTolerance = s.heightTolerance;
  walk.gravity = s.gravity;
  // A new avatar or collision mode settles onto the ground again.
  walk.falling = s.falling;
}

bool coreSceneTracePixel(Scene* scene, int x, int y, bool shaderFlag, PickTraceRecord& record) {
  if (!scene) return false;
  ZUtils::Table<Scene::PickHit, 100> hits;
  // Equal corners shrink the rectangle to one pixel. On failure the record stays untouched, and
  // only the first hit is used.
  if (!scene->traceScreenRect(hits, x, x, y, y, shaderFlag ? 2 : 0) || hits.count < 1) return false;
  const Scene::PickHit& hit = hits.items[0];
  record.direction = {hit.direction[0], hit.direction[1], hit.direction[2]};
  record.normal = {hit.normal[0], hit.normal[1], hit.normal[2]};
  record.distance = hit.distance;
  record.instanceId = hit.instanceId;
  return true;
}

}  // namespace zvdx

namespace zvdx {

CameraEdit& ToviraCore::getCameraParams() { return coreGetCameraParams(*this, cameraEdit); }
void ToviraCore::setCameraParams() { coreSetCameraParams(*this, cameraEdit); }
void ToviraCore::rotateCamera(float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot) {
  coreRotateCamera(*this, horizontalDeg, verticalDeg, pivot);
}
void ToviraCore::dollyCamera(float factor, const ZUtils::Vector* target) {
  coreDollyCamera(*this, factor, target);
}
void ToviraCore::panCamera(float dx, float dy, float aspect, const ZUtils::Vector* point) {
  corePanCamera(*this, dx, dy, aspect, point);
}
void ToviraCore::pickPoint(int x, int y, PickPointResult& result, bool shaderFlag) {
  corePickPoint(*this, x, y, result, shaderFlag);
}
// Turns the view towards the centre, then fits the sphere by widening an orthographic view or
// moving a perspective one. Only transform and params are written; the caller has to apply them.
void ToviraCore::frameSphere(ZUtils::Transform& transform, CameraEdit& params, const CameraParams& camera,
                             const ZUtils::Vector& centre, float radius) const {
  ZUtils::Vector forward = centre - transform.offset;
  // A camera at the centre keeps looking where it looked.
  forward = forward.length() > 1e-12f ? forward * (1.0f / forward.length()) : -transform.m.c[2];
  ZUtils::Vector right = ZUtils::cross(forward, camera.worldUp());
  // Looking straight along world up makes the cross product vanish, so the old right axis is kept
  // to avoid dividing by zero.
  if (right.length() < 1e-6f) right = transform.m.c[0];
  right = right * (1.0f / right.length());
  const ZUtils::Vector up = ZUtils::cross(right, forward);
  transform.m = ZUtils::Matrix(right, up, -forward);
  const float aspect = outputHeight > 0 ? float(outputWidth) / float(outputHeight) : 1.0f;
  // Widths drive the fit, so a wide image needs a larger radius. At 1600 x 800, radius 3 becomes 6
  // and orthoWidth 12, leaving a visible height of 6, the sphere's diameter.
  if (aspect > 1.0f) radius *= aspect;
  if ((camera.flags & 0xFu) == 5u) {
    params.orthoWidth = 2.0f * radius;
    params.focusDistance = (centre - transform.offset).length();
    return;
  }
  // The edge of the view cone touches the sphere at this distance: radius 3 with a 60 degree fov
  // gives 3 / sin(30°) = 6. The fov is in degrees and must not be zero.
  const float distance = radius / std::sin(params.fov * 0.5f * 3.14159265358979f / 180.0f);
  transform.offset = centre - forward * distance;
  params.focusDistance = distance;
}

void ToviraCore::setActiveRenderView(int index) { coreSetActiveRenderView(*this, index); }
void ToviraCore::setStereoParams(float eyeDistanceMM, bool rotateFocus, bool topBottom) {
  coreSetStereoParams(*this, eyeDistanceMM, rotateFocus, topBottom);
}

}  // namespace zvdx
