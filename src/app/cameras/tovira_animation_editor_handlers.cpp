#include "app/cameras/tovira_animation_editor_handlers.h"

#include <QDoubleSpinBox>
#include <QSpinBox>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"

double clipTimelineStart(const AnimationGroup& track, const Animation* clip) {
  double start = track.start();
  for (const Animation* item : track.animations()) {
    if (item == clip) break;
    start += item->effectiveDuration();
  }
  return start;
}

void setTransitionEasing(CameraTransitionAnimation* transition, int type, ToviraAnimationEditor* editor) {
  if (transition) transition->interpolation = type;
  editor->setEasingType(type);
}

void setActiveSceneCamera(SceneAnimation* scene, int index) {
  if (index == scene->camIndex) return;
  scene->camIndex = index;
  emit scene->camIndexChanged(index);
}

void setScenePart(SceneAnimation* scene, unsigned word, unsigned bit, bool checked) {
  scene->categories = checked ? word | bit : word & ~bit;
}

void replaceCameraClip(ToviraAnimationEditor* editor, CameraAnimation* clip, const QString& name) {
  CamerasApplication* app = editor->app();
  CameraConfig* slot = app->findCamera(name);
  CameraAnimation* replacement = app->newCameraAnimation(slot);
  AnimationGroup* track = editor->cameraTrack();
  if (!track || !replacement) return;
  const int index = track->removeAnimation(clip);
  track->addAnimation(replacement, index);
  clip->deleteLater();
  editor->fixTransitions(track);
}

namespace {

// The clip takes f frames, or s seconds at the start it had.
void applyDuration(const DurationDialogContext& context, int frames, double seconds) {
  if (context.editor->timeDisplay() != 0)
    context.clip->setSpanFrames(context.startFrame, frames);
  else
    context.clip->setSpan(context.start, seconds);
}

}  // namespace

void durationSecondsEdited(const DurationDialogContext& context, QSpinBox* frames, double seconds) {
  // The field's smallest value is one frame rounded to its decimals, which
  // can be a little less: below one frame counts as one, never as none.
  int count = int(seconds * context.fps);
  if (count < 1) {
    count = 1;
    seconds = 1.0 / context.fps;
  }
  applyDuration(context, count, seconds);
  // Blocked only around the write, so that the field edits again afterwards.
  frames->blockSignals(true);
  frames->setValue(count);
  frames->blockSignals(false);
}

void durationFramesEdited(const DurationDialogContext& context, QDoubleSpinBox* seconds, int frames) {
  const double value = frames / context.fps;
  applyDuration(context, frames, value);
  seconds->blockSignals(true);
  seconds->setValue(value);
  seconds->blockSignals(false);
}
