#pragma once
// The timeline editor: the application's tracks of clips under one root
// group, the camera track at child 1. It adds pauses, transitions and camera
// clips, deletes clips, moves the time, edits a clip's duration in a small
// dialog and offers all of it in the menus of a clip and of a place between
// clips.
#include <QPoint>
#include <QPointer>
#include <QWidget>

class Animation;
class AnimationGroup;
class AnimationGroupParallel;
class CameraAnimation;
class CameraConfig;
class CamerasApplication;
class QMenu;
class ToviraToolDialog;

class ToviraAnimationEditor : public QWidget {
  Q_OBJECT

 public:
  // Shows the root's tracks; a null root shows the application's.
  ToviraAnimationEditor(CamerasApplication* app, AnimationGroupParallel* root = nullptr, QWidget* parent = nullptr);

  CamerasApplication* app() const { return m_app; }
  AnimationGroupParallel* root() const;
  // Child 1 of the root; null while the root has fewer children.
  AnimationGroup* cameraTrack() const;

  // Given to each transition the editor makes (a QEasingCurve::Type; 0 none).
  int easingType() const { return m_easingType; }
  void setEasingType(int type) { m_easingType = type; }
  // 0 shows times as minutes and seconds; other values show frame numbers,
  // and the duration dialog then edits whole frames.
  int timeDisplayMode() const { return m_timeDisplayMode; }
  void setTimeDisplayMode(int mode) { m_timeDisplayMode = mode; }
  // A camera clip added between camera clips gets transitions to them.
  bool autoTransition() const { return m_autoTransition; }
  void setAutoTransition(bool on) { m_autoTransition = on; }

  // The shown part of the timeline, in seconds.
  double visibleStart() const { return m_visibleStart; }
  double visibleEnd() const { return m_visibleEnd; }
  void setVisibleRange(double start, double end) {
    m_visibleStart = start;
    m_visibleEnd = end;
  }
  // How often the layout was recomputed.
  int changeCount() const { return m_changeCount; }

  // The menu of a clip of a track, opened at globalPos, and of the place
  // before (afterClip false) or after the camera track's clip at clipIndex.
  // The caller owns the menu.
  QMenu* clipMenu(AnimationGroup* track, Animation* clip, QPoint globalPos);
  QMenu* insertionMenu(int clipIndex, bool afterClip);

  void onAddPause(AnimationGroup* track, Animation* before, Animation* after);
  void onAddTransition(AnimationGroup* track, CameraAnimation* before, CameraAnimation* after);
  void onAddCamera(AnimationGroup* track, int position, CameraConfig* cam);
  void onDeleteAll(AnimationGroup* track);
  void onGoToTime(double timeSeconds);
  // The dialog deletes itself when it closes.
  ToviraToolDialog* onDurationDialog(QPoint globalPos, Animation* anim);
  void onChange();
  void onTrackAdded(Animation* animTrack);
  void onTrackSubSequenceAdded(Animation* anim);
  void updateTransitions(AnimationGroup* track);

 private:
  CamerasApplication* m_app;
  QPointer<AnimationGroupParallel> m_root;
  int m_easingType = 3;
  int m_timeDisplayMode = 0;
  bool m_autoTransition = true;
  double m_visibleStart = 0.0;
  double m_visibleEnd = 60.0;
  int m_changeCount = 0;
};
