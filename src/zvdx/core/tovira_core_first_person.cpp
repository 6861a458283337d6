// The keyboard's part of navigation: first-person keys in the active camera,
// the gizmo's keyboard state and the roll command.
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

void ToviraCore::setLookKeys(uint32_t keys, bool pressed) {
  CameraParams* camera = coreActiveCamera(*this);
  if (!camera) return;
  // The look speed ramps from the first key held, not from each one.
  if (camera->lookKeys == 0) camera->lookTimer.restart(ZUtils::Timer::kMilliseconds);
  camera->lookKeys = pressed ? camera->lookKeys | keys : camera->lookKeys & ~keys;
}

void ToviraCore::resetFirstPersonInput() {
  CameraParams* camera = coreActiveCamera(*this);
  if (!camera) return;
  camera->movementKeys = 0;
  camera->moveTimer.restart(ZUtils::Timer::kMilliseconds);
  camera->moveStepTimer.restart(ZUtils::Timer::kMilliseconds);
}

void ToviraCore::setGizmoHover(bool dropPreview, bool shiftReleased) {
  SceneGizmos* gizmos = scene ? scene->gizmos.get() : nullptr;
  if (!gizmos) return;
  if (dropPreview) gizmos->updateGpuData();
  gizmos->dropPreview = dropPreview;
  gizmos->shiftReleased = shiftReleased;
}

void ToviraCore::rollCamera(float deltaDeg) {
  CameraParams* camera = coreActiveCamera(*this);
  if (!camera) return;
  camera->rollCamera(deltaDeg);
  restartRendering(2, true, false);
}

}  // namespace zvdx
