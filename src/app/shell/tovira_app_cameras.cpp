// Camera slots and the timeline items that play them.

#include "app/project/animation.h"
#include "app/project/camera_groups_list.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

// Builds timeline items and picks their starting duration, either the transition time from the app
// properties or the length of the camera's own animation, and reports time changes of a transition
// item back to the app.
NullAnimation* ToviraApp::newNullAnimation() {
  return makeNullAnimation(this, m_appProps->camTransitionTime());
}

// A scene camera lasts as long as the scene's animation range; others last until their final key,
// whose time is divided by 1000, so 2500 gives 2.5. A null camera, fewer than two keys or no scene
// gives 0.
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
  // With the app as context object, Qt drops the connection when either side is destroyed, so the
  // captured pointer is not used after the item is gone.
  connect(transition, &Animation::timeChanged, this,
          [this, transition](double time) { onCameraTransitionTime(transition, time); });
  return transition;
}
