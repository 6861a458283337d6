#pragma once
// The application's animation objects: the timeline's groups and items,
// the scene's own tracks and the animated suns. Times are seconds.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "app/project/camera_config.h"
#include "utils/core/table.h"

class Animation : public QObject {
  Q_OBJECT

 public:
  explicit Animation(QObject* parent = nullptr) : QObject(parent) {}

  double startTime() const { return m_start; }
  // A group's duration follows from its children.
  virtual double duration() const { return m_duration; }
  void setSpan(double start, double duration) {
    m_start = start;
    m_duration = duration;
    m_startFrame = int(m_fps * start + 0.001);
    emit spanChanged(start, start + duration);
  }
  // Whole frames at the item's rate: the start frame is kept as given, the
  // times follow from it.
  void setSpanFrames(int startFrame, int frameCount) {
    setSpan(startFrame / m_fps, frameCount / m_fps);
    m_startFrame = startFrame;
  }
  int startFrame() const { return m_startFrame; }
  // What plays of the item: its duration less the trimmed head and tail.
  double effectiveDuration() const {
    const double rest = duration() - m_headOffset - m_tailOffset;
    return rest > 0.0 ? rest : 0.0;
  }

  double fps() const { return m_fps; }
  // 0 becomes 1. With keepFrames the start and length in frames stay and
  // the times follow; otherwise the times stay.
  virtual void setFps(double fps, bool keepFrames);
  int frameCount() const { return int(m_fps * duration() + 0.001); }

  // The trimmed head and tail, in seconds.
  double headOffset() const { return m_headOffset; }
  double tailOffset() const { return m_tailOffset; }
  void setHeadOffset(double offset);
  void setTailOffset(double offset);

  // Whether the item passes its time on while it plays (a track that is on).
  bool emitsTime() const { return m_emitTime; }
  void setEmitTime(bool on) { m_emitTime = on; }

 signals:
  void timeChanged(double time);
  void spanChanged(double start, double end);
  void offsetsChanged(double head, double tail);

 private:
  double m_start = 0.0;
  double m_duration = 0.0;
  double m_fps = 30.0;
  int m_startFrame = 0;
  double m_headOffset = 0.0;
  double m_tailOffset = 0.0;
  bool m_emitTime = true;
};

// A group of items in order; the group does not own them, and forgets an
// item that is deleted.
class AnimationGroup : public Animation {
  Q_OBJECT

 public:
  explicit AnimationGroup(QObject* parent = nullptr) : Animation(parent) {}

  const QList<Animation*>& animations() const { return m_items; }
  // -1 (or any index past the end) appends; the item takes the group's
  // frame rate, its times kept. Returns the index it took.
  int addAnimation(Animation* item, int index = -1);
  // Returns the index the item had; -1 when it was none of the group's.
  int removeAnimation(Animation* item);
  // From the last item to the first.
  void removeAllAnimations();
  // The children follow.
  void setFps(double fps, bool keepFrames) override;

 signals:
  void animationAdded(Animation* item);
  void animationRemoved(Animation* item);

 private slots:
  void forgetDestroyed(QObject* item);

 private:
  QList<Animation*> m_items;
};

// The scene's own animation tracks, played for one render view.
class SceneAnimation : public Animation {
  Q_OBJECT

 public:
  // The bits of updateMask: the track categories it plays, and whether it
  // interpolates between frames.
  static constexpr unsigned kCamera = 0x1, kLights = 0x2, kObjects = 0x4, kMaterials = 0x8,
                            kFrameInterpolation = 0x100;

  explicit SceneAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // The scene's cameras by name and the one that plays.
  QStringList cameraNames;
  int cameraIndex = 0;
  unsigned updateMask = 511;
  double currentTime = 0.0;

 signals:
  void camIndexChanged(int newIndex);
};

// One animated sun: object id, then start and end as day, month, year, hour,
// minute, second.
struct SunKey {
  int32_t objectId;
  int32_t start[6];
  int32_t end[6];
};
static_assert(sizeof(SunKey) == 52);

class SunAnimation : public Animation {
  Q_OBJECT

 public:
  explicit SunAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // No suns, no span, nothing trimmed.
  void reset() {
    sunKeys.setCount(0);
    setHeadOffset(0.0);
    setTailOffset(0.0);
    setSpan(0.0, 0.0);
  }

  ZUtils::Table<SunKey, 100> sunKeys;
};

// Plays its items one after the other: lasts as long as they do together.
class AnimationGroupSequential : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupSequential(QObject* parent = nullptr) : AnimationGroup(parent) {}

  double duration() const override;
};

// Plays its items side by side: lasts as long as the longest. The timeline's
// root is one, with its clock.
class AnimationGroupParallel : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupParallel(QObject* parent = nullptr) : AnimationGroup(parent) {}

  double duration() const override;

  double currentTime() const { return m_currentTime; }
  void setCurrentTime(double time) { m_currentTime = time; }
  double playbackSpeed() const { return m_playbackSpeed; }
  void setPlaybackSpeed(double multiplier) { m_playbackSpeed = multiplier; }
  // Only a positive rate is taken; the times stay.
  void setDefaultFps(double fps) {
    if (fps > 0.0) setFps(fps, false);
  }

 private:
  double m_currentTime = 0.0;
  double m_playbackSpeed = 1.0;
};

// A timeline item that plays a camera slot; the slot may go away under it.
class CameraAnimation : public Animation {
  Q_OBJECT

 public:
  explicit CameraAnimation(CameraConfig* camera, QObject* parent = nullptr)
      : Animation(parent), camera(camera) {}

  QPointer<CameraConfig> camera;
};

// A pause between camera items.
class NullAnimation : public Animation {
  Q_OBJECT

 public:
  explicit NullAnimation(QObject* parent = nullptr) : Animation(parent) {}
};

// The move from the camera item before it to the one after it; the scene
// blends between their scene states while it plays.
class CameraTransitionAnimation : public Animation {
  Q_OBJECT

 public:
  enum Easing { Linear = 0, InQuad = 1, OutQuad = 2, InOutQuad = 3 };

  explicit CameraTransitionAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // The transition goes with the item it starts from or leads to; pointed
  // at another item, it no longer goes with the one before.
  void setSourceObject(CameraAnimation* previous) { repoint(source, previous); }
  void setTargetObject(CameraAnimation* next) { repoint(target, next); }
  // The progress at a time since the item's start, eased, within [0, 1].
  double easedProgress(double localTime) const {
    double u = duration() > 0.0 ? localTime / duration() : 1.0;
    u = u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u;
    switch (easing) {
      case InQuad:
        return u * u;
      case OutQuad:
        return u * (2.0 - u);
      case InOutQuad:
        return u < 0.5 ? 2.0 * u * u : -1.0 + (4.0 - 2.0 * u) * u;
      default:
        return u;
    }
  }

  int easing = Linear;
  // Written through the setters, which keep the transition going with them.
  QPointer<CameraAnimation> source;  // the camera item it starts from
  QPointer<CameraAnimation> target;

 private:
  void repoint(QPointer<CameraAnimation>& end, CameraAnimation* item);
};

// Timeline items as the application makes them, children of `parent`. A
// pause and a transition last the camera transition time, at least 0.1 s.
NullAnimation* makeNullAnimation(QObject* parent, float transitionTime);
// A camera item of `duration` seconds named after its slot, following the
// slot's renames and going when the slot goes.
CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* camera, double duration);
// A transition from `before` to `after` (either may be null), deleted with
// either of them.
CameraTransitionAnimation* makeCameraTransition(QObject* parent, QObject* before, QObject* after,
                                                float transitionTime);
