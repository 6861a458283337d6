#pragma once
// What the timeline editor's menu entries, duration dialog and tracks do
// when they fire, with the values taken when they were made.
#include <QString>

class Animation;
class AnimationGroup;
class CameraAnimation;
class CameraTransitionAnimation;
class QDoubleSpinBox;
class QSpinBox;
class SceneAnimation;
class ToviraAnimationEditor;

// Where the clip starts on the timeline: its track's start plus what plays
// of the clips before it.
double clipTimelineStart(const AnimationGroup& track, const Animation* clip);

// The chosen easing goes to the transition and to every later one.
void setTransitionEasing(CameraTransitionAnimation* transition, int type, ToviraAnimationEditor* editor);
// Emits camIndexChanged only for another camera.
void setActiveSceneCamera(SceneAnimation* scene, int index);
// The flag word of the menu's making, with the bit set or cleared.
void setScenePart(SceneAnimation* scene, unsigned word, unsigned bit, bool checked);
// The camera clip gives way to a clip of the named slot at its place; the
// transitions around follow.
void replaceCameraClip(ToviraAnimationEditor* editor, CameraAnimation* clip, const QString& name);

// The duration dialog's values of its opening.
struct DurationDialogContext {
  ToviraAnimationEditor* editor;
  Animation* clip;
  double fps;
  int startFrame;
  double start;
};
// One field edited: the clip takes the duration (whole frames in a frame
// display mode), at least one frame, and the other field shows it without
// reporting back.
void durationSecondsEdited(const DurationDialogContext& context, QSpinBox* frames, double seconds);
void durationFramesEdited(const DurationDialogContext& context, QDoubleSpinBox* seconds, int frames);
