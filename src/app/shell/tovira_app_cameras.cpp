// Camera slots and the timeline items that play them.
#include <QSet>

#include "app/project/animation.h"
#include "app/project/camera_groups_list.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

CameraConfig* ToviraApp::findCamera(const QString& name) const {
  if (name.isEmpty()) return nullptr;
  for (CameraConfig* camera : m_cameraSlots)
    if (camera->objectName() == name) return camera;
  return nullptr;
}

void ToviraApp::makeUniqueCameraName(QString& name) const {
  QSet<QString> taken;
  for (const CameraConfig* camera : m_cameraSlots) taken.insert(camera->objectName());
  if (!taken.contains(name)) return;
  const QString base = name;
  for (int n = 2;; ++n) {
    name = QStringLiteral("%1 #%2").arg(base).arg(n);
    if (!taken.contains(name)) return;
  }
}

void ToviraApp::onCamNew(CameraConfig* camera, bool tryToUpdateExistingCamera) {
  if (!camera) return;
  if (tryToUpdateExistingCamera) {
    CameraConfig* existing = nullptr;
    for (CameraConfig* slot : m_cameraSlots)
      if (slot != camera && slot->objectName() == camera->objectName()) {
        existing = slot;
        break;
      }
    if (existing) {
      existing->keys = camera->keys;
      existing->settings = camera->settings;
      existing->cameraType = camera->cameraType;
      existing->thumbnail = camera->thumbnail;
      existing->renderWidth = camera->renderWidth;
      existing->renderHeight = camera->renderHeight;
      existing->groupIndex = camera->groupIndex;
      existing->sceneStateIndex = camera->sceneStateIndex;
      if (existing->sceneCameraIndex < 0) existing->sceneCameraIndex = camera->sceneCameraIndex;
      emit existing->thumbnailUpdated(existing->thumbnail);
      emit existing->sceneStateUpdated(existing->sceneStateIndex);
      camera->deleteLater();
      return;
    }
  }
  if (m_cameraSlots.contains(camera)) return;
  QString name = camera->objectName();
  makeUniqueCameraName(name);
  if (name != camera->objectName()) camera->setObjectName(name);
  camera->setParent(this);
  m_cameraGroups->addCamera(camera);
}

NullAnimation* ToviraApp::newNullAnimation() {
  return makeNullAnimation(this, m_appProps->camTransitionTime());
}

CameraAnimation* ToviraApp::newCameraAnimation(CameraConfig* camera) {
  double duration = 0.0;
  if (camera && camera->sceneCameraIndex >= 0) {
    if (const zvdx::Scene* scene = m_core ? m_core->scene : nullptr)
      duration = scene->animationRangeEnd - scene->animationRangeStart;
  } else if (camera && camera->keys.size() >= 2) {
    duration = camera->keys.last().time / 1000.0;
  }
  return makeCameraAnimation(this, camera, duration);
}

CameraTransitionAnimation* ToviraApp::newCameraTransitionAnimation(QObject* before, QObject* after) {
  CameraTransitionAnimation* transition =
      makeCameraTransition(this, before, after, m_appProps->camTransitionTime());
  connect(transition, &Animation::timeChanged, this,
          [this, transition](double time) { onCameraTransitionTime(transition, time); });
  return transition;
}
