/*
 * Carries out camera commands for a view. The ToviraCore methods at the end forward to the free
 * functions above them, which look up the scene's current camera and leave the arithmetic to
 * CameraNavigation or to the camera edit helpers. A rotation, dolly or pan restarts rendering only
 * when the navigation call returns true. Parameter edits go through the core's cameraEdit record:
 * one call fills it, another applies it.
 */
#include "zvdx/tovira_core_camera.h"

#include "zvdx/camera_params.h"
#include "zvdx/scene.h"
#include "zvdx/tovira_core.h"

namespace zvdx {

namespace {

constexpr uint32_t kCameraChanged = 2;

}  // namespace

// Gives null without a scene or when currentCamera lies outside the list, a negative value
// included. The navigation and pick functions then do nothing more, while the two parameter
// functions pass the null on to their helpers.
CameraParams* coreActiveCamera(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene || scene->currentCamera < 0 || size_t(scene->currentCamera) >= scene->cameras.size())
    return nullptr;
  return scene->currentCameraParams();
}

// The camera is tested before it is dereferenced for the call, and a result of false leaves the
// running rendering alone. Dolly and pan follow the same pattern.
void coreRotateCamera(ToviraCore& core, float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot) {
  CameraParams* camera = coreActiveCamera(core);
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

// The result is reset before anything can fail, so an early return leaves the defaults and not the
// values of an earlier pick.
void corePickPoint(ToviraCore& core, int x, int y, PickPointResult& result, bool shaderFlag) {
  result = PickPointResult();
  CameraParams* camera = coreActiveCamera(core);
  PickTraceRecord record;
  if (!camera || !coreSceneTracePixel(core.scene, x, y, shaderFlag, record)) return;
  CameraNavigation::readPickRecord(*camera, float(x), float(y), core.outputWidth, core.outputHeight, record,
                                   result);
  // Looked up only for a hit; otherwise objectId keeps its default. The scene cannot be null here,
  // because coreActiveCamera found a camera in it.
  if (!result.noHit) result.objectId = core.scene->objects.findObjectByInstance(record.instanceId);
}

void coreSetActiveRenderView(ToviraCore& core, int index) {
  Scene* scene = core.scene;
  if (!scene || index == scene->currentCamera) return;
  if (index >= 0 && size_t(index) < scene->cameras.size()) {
    scene->currentCamera = index;
    // The flag is set although the camera's own values are the same, because the view has switched
    // to a different camera.
    scene->cameras[size_t(index)]->changed = 1;
  }
  core.restartRendering(kCameraChanged, true, true);
}

CameraEdit& coreGetCameraParams(ToviraCore& core, CameraEdit& edit) {
  // Used while the core has no gizmo settings of its own. Reading does not create them, and this
  // local lives long enough for the reference below.
  const GizmoViewSettings defaults;
  const GizmoViewSettings& gizmo = core.gizmoViewSettings ? *core.gizmoViewSettings : defaults;
  fillCameraEdit(edit, coreActiveCamera(core), coreSceneWalkSettings(core.scene), gizmo);
  return edit;
}

// The gizmo settings are created on first use, because applyCameraEdit takes them by reference.
// The walk settings are edited in a local copy that is passed back afterwards. cameraParamsChanged
// is only ever raised here, so an edit that changes nothing does not clear an earlier mark.
void coreSetCameraParams(ToviraCore& core, CameraEdit& edit) {
  if (!core.gizmoViewSettings) core.gizmoViewSettings = std::make_unique<GizmoViewSettings>();
  WalkNavigationSettings walk = coreSceneWalkSettings(core.scene);
  if (applyCameraEdit(edit, coreActiveCamera(core), walk, *core.gizmoViewSettings))
    core.cameraParamsChanged = 1;
  coreSceneStoreWalkSettings(core.scene, walk);
}

WalkNavigationSettings coreSceneWalkSettings(Scene*) { return {}; }
void coreSceneStoreWalkSettings(Scene*, const WalkNavigationSettings&) {}
bool coreSceneTracePixel(Scene*, int, int, bool, PickTraceRecord&) { return false; }

}  // namespace zvdx

namespace zvdx {

// Returns the core's own record, so a caller changes it through the reference and then calls
// setCameraParams to apply it.
CameraEdit& ToviraCore::getCameraParams() { return coreGetCameraParams(*this, cameraEdit); }
void ToviraCore::setCameraParams() { coreSetCameraParams(*this, cameraEdit); }
void ToviraCore::rotateCamera(float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot) {
  coreRotateCamera(*this, horizontalDeg, verticalDeg, pivot);
}
void ToviraCore::dollyCamera(float factor, const ZUtils::Vector* target) { coreDollyCamera(*this, factor, target); }
void ToviraCore::panCamera(float dx, float dy, float aspect, const ZUtils::Vector* point) {
  corePanCamera(*this, dx, dy, aspect, point);
}
void ToviraCore::pickPoint(int x, int y, PickPointResult& result, bool shaderFlag) {
  corePickPoint(*this, x, y, result, shaderFlag);
}
void ToviraCore::setActiveRenderView(int index) { coreSetActiveRenderView(*this, index); }

}  // namespace zvdx
