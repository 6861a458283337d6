// Camera slots as timeline items: pauses, camera items that play a slot's
// path or a scene camera's own tracks, and transitions between them.
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_pose.h"
#include "app/props/app_props.h"
#include "zvdx/device/log_handler.h"
#include "app/shell/tovira_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

float ToviraApp::cameraTransitionTime() const { return m_appProps->camTransitionTime(); }

NullAnimation* ToviraApp::newNullAnimation() {
  return makeNullAnimation(this, m_appProps->camTransitionTime());
}

CameraAnimation* ToviraApp::newCameraAnimation(CameraConfig* camera) {
  double duration = 0.0;
  if (camera && camera->sceneCameraIndex >= 0) {
    if (const zvdx::Scene* scene = m_core ? m_core->scene : nullptr)
      duration = scene->animationRangeEnd - scene->animationRangeStart;
  } else if (camera && camera->keys.size() >= 2) {
    duration = double(camera->keys.last().time) * 0.001;
  }
  CameraAnimation* item = makeCameraAnimation(this, camera, duration);
  // The item's guarded slot: a deleted slot is evaluated as none.
  connect(item, &Animation::timeChanged, this, [this, item](double t) { evaluateCameraAnimation(item->camera, t); });
  return item;
}

CameraTransitionAnimation* ToviraApp::newCameraTransitionAnimation(QObject* before, QObject* after) {
  CameraTransitionAnimation* transition =
      makeCameraTransition(this, before, after, m_appProps->camTransitionTime());
  connect(transition, &Animation::timeChanged, this,
          [this, transition](double time) { onCameraTransitionTime(transition, time); });
  return transition;
}

void ToviraApp::evaluateCameraAnimation(CameraConfig* camera, double t) {
  if (!camera || !m_core || !m_core->scene) return;
  if (camera->keys.isEmpty()) {
    // A project file may carry a slot without a pose: there is nothing to play.
    logWarning("Camera slot \"%s\" holds no camera key and is not loaded", camera->objectName().toUtf8().constData());
    return;
  }
  zvdx::Scene* scene = m_core->scene;
  CameraPose pose;
  if (camera->sceneCameraIndex < 0) {
    pose.key = camera->samplePath(t);
    applyCameraView(pose, false);
    blendCameraSettings(0, camera->settings, camera->settings, false);
    zvdx::CameraParams* view = zvdx::coreActiveCamera(*m_core);
    // An offline job renders with the camera type it was given.
    if (view && !currentJob.isRunning() && camera->cameraType >= 0 && camera->cameraType <= 15 &&
        (view->flags & 0xFu) != uint32_t(camera->cameraType)) {
      view->flags = (view->flags & ~0xFu) | uint32_t(camera->cameraType);
      view->changed = 1;
      m_core->restartRendering(2, true, false);
    }
    return;
  }
  m_core->setActiveRenderView(camera->sceneCameraIndex);
  pose.key = camera->keys.first();
  applyCameraView(pose, false);
  blendCameraSettings(0, camera->settings, camera->settings, false);
  // A live-link host drives its scene's cameras itself.
  if (scene->liveLinkSceneLoaded) return;
  scene->setAnimationTime(t, SceneAnimation::kCamera, m_core->cameraChangedCallback, m_core->cameraChangedUserData);
}
