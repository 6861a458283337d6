#pragma once
// The timeline: a tree of animations. A clip has a span on its own time
// axis, a current time, head and tail trims, a frame rate and a speed; each
// time its time is applied it emits timeChanged, and whoever listens moves
// the scene, the camera or the sun. Groups are animations too: a parallel
// group plays its children at its own time, a sequential one plays them one
// after another. Times are seconds.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <utility>

#include "app/project/camera_config.h"
#include "utils/core/table.h"

class Animation : public QObject {
  Q_OBJECT

 public:
  explicit Animation(QObject* parent = nullptr) : QObject(parent) {}
  ~Animation() override;

  // No trims, no span.
  virtual void reset();
  // Keeps the time inside the new span and the head trim inside the
  // duration; applies the time again afterwards.
  virtual void setSpan(double start, double duration);
  virtual double start() const { return m_start; }
  virtual double end() const { return m_start + m_duration; }
  virtual double duration() const { return m_duration; }
  // What plays: the duration less both trims, never negative.
  virtual double effectiveDuration() const;
  // Whole frames at the clip's rate; the times follow from them.
  virtual void setSpanFrames(int startFrame, int frameCount);
  virtual int startFrame() const { return m_startFrame; }
  virtual int endFrame() const { return m_startFrame + m_frameCount; }
  virtual int frameCount() const { return m_frameCount; }
  // The first and last frame of the span at `fps`, numbered as the clip
  // numbers its own frames at that rate.
  std::pair<int, int> frameRangeAt(double fps) const;
  virtual int effectiveFrameCount() const { return int(effectiveDuration() * m_fps); }

  // Confined to the trimmed span unless unclamped; with loop a time past
  // either end wraps by one trimmed length at most. Evaluates when the time
  // changed, when forced, and always for a clip that has nothing to play.
  virtual void setTime(double t, bool force = false);
  virtual double time() const { return m_time; }
  // By dt times the speed, backwards when reversed.
  virtual void advance(double dt);
  virtual void setSpeed(double speed) { m_speed = speed; }
  virtual double speed() const { return m_speed; }
  virtual void setFrame(int n, bool force = false);
  virtual int frame() const { return m_frame; }
  virtual void stepFrame();
  // 0 becomes 1. With keepFrames the frames stay and the seconds follow;
  // otherwise the seconds stay, nothing is signalled or applied again.
  virtual void setFps(double fps, bool keepFrames);
  virtual double fps() const { return m_fps; }

  // The trims, unclamped; the time is not applied again.
  virtual void setOffsetIn(double offset);
  virtual double offsetIn() const { return m_offsetIn; }
  virtual void setOffsetOut(double offset);
  virtual double offsetOut() const { return m_offsetOut; }
  virtual void setOffsetInFrames(int n) { setOffsetIn(n / m_fps); }
  virtual int offsetInFrames() const { return int(m_offsetIn * m_fps); }
  virtual void setOffsetOutFrames(int n) { setOffsetOut(n / m_fps); }
  virtual int offsetOutFrames() const { return int(m_offsetOut * m_fps); }

  virtual void setLoop(bool loop) { m_loop = loop; }
  virtual bool loop() const { return m_loop; }
  virtual void setUnclamped(bool unclamped) { m_unclamped = unclamped; }
  virtual bool isUnclamped() const { return m_unclamped; }
  virtual void setReverse(bool reverse) { m_reverse = reverse; }
  virtual bool reverse() const { return m_reverse; }
  // Off mutes the clip, or a group with everything in it.
  virtual void setEmitTime(bool on) { m_emitTime = on; }
  virtual bool emitTime() const { return m_emitTime; }
  // At the trimmed end (the trimmed start when reversed); never while looping.
  virtual bool isFinished() const;

  virtual void evaluate(bool force);
  virtual void emitSpanChanged() { emit spanChanged(m_start, m_start + m_duration); }
  virtual void emitOffsetsChanged() { emit offsetsChanged(m_offsetIn, m_offsetOut); }

 signals:
  void timeChanged(double time);
  void spanChanged(double start, double end);
  void offsetsChanged(double offsetIn, double offsetOut);
  // From the destructor, while the clip still answers as an Animation
  // (QObject::destroyed comes when only the QObject is left): the groups
  // that hold it drop it then.
  void animationDestroyed(Animation* anim);

 private:
  double m_start = 0.0;
  double m_duration = 0.0;
  double m_time = 0.0;
  int m_startFrame = 0;
  int m_frameCount = 0;
  int m_frame = 0;
  double m_fps = 24.0;
  double m_speed = 1.0;
  double m_offsetIn = 0.0;
  double m_offsetOut = 0.0;
  bool m_loop = false;
  bool m_unclamped = false;
  bool m_reverse = false;
  bool m_emitTime = true;
};

// Children in play order. The group does not own them but forgets a child
// that is destroyed.
class AnimationGroup : public Animation {
  Q_OBJECT

 public:
  const QList<Animation*>& animations() const { return m_items; }
  // An index outside the list appends; the child takes the group's frame
  // rate with its seconds kept. Returns the index it took.
  virtual int addAnimation(Animation* anim, int index = -1);
  // The first occurrence at or after `from` (negative counts from the end);
  // returns its index, -1 when there is none.
  virtual int removeAnimation(Animation* anim, int from = 0);
  // Removes every child, the last first; the group's own span stays.
  void reset() override;
  // The children follow with the rate as given.
  void setFps(double fps, bool keepFrames) override;

 signals:
  void animationAdded(Animation* anim);
  void animationRemoved(Animation* anim);

 protected:
  explicit AnimationGroup(QObject* parent = nullptr) : Animation(parent) {}

 private slots:
  void dropDestroyed(Animation* anim);

 private:
  QList<Animation*> m_items;
};

// Plays every child at the group's time; spans from the earliest child start
// to the latest child end. The timeline's root is one.
class AnimationGroupParallel : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupParallel(QObject* parent = nullptr) : AnimationGroup(parent) {}

  int addAnimation(Animation* anim, int index = -1) override;
  int removeAnimation(Animation* anim, int from = 0) override;
  void evaluate(bool force) override;

 private:
  void updateSpan();
};

// Plays its children one after another, each on its own time axis; lasts as
// long as their trimmed lengths together.
class AnimationGroupSequential : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupSequential(QObject* parent = nullptr) : AnimationGroup(parent) {}

  int addAnimation(Animation* anim, int index = -1) override;
  int removeAnimation(Animation* anim, int from = 0) override;
  void evaluate(bool force) override;

 private:
  void updateSpan();
};

// The scene's own animation tracks, played through one scene camera.
class SceneAnimation : public Animation {
  Q_OBJECT

 public:
  // The bits of `categories`: the track kinds it plays, and whether it
  // interpolates between frames. Bits 4 to 7 are set and never stored.
  static constexpr unsigned kCamera = 0x1, kLights = 0x2, kObjects = 0x4, kMaterials = 0x8,
                            kFrameInterpolation = 0x100, kAllCategories = 0x1FF;

  explicit SceneAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // No span, no trims, every category, the first camera.
  void reset() override;

  QStringList cameraNames;
  int camIndex = 0;
  unsigned categories = kAllCategories;

 signals:
  void camIndexChanged(int newIndex);
};

// One animated sun: the light's id, then start and end as day, month, year,
// hour, minute, second.
struct SunKey {
  int32_t objectId;
  int32_t start[6];
  int32_t end[6];
};
static_assert(sizeof(SunKey) == 52);

// The date and time of sun lights, from each key's start to its end over
// the clip's span.
class SunAnimation : public Animation {
  Q_OBJECT

 public:
  explicit SunAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // No suns, no span, nothing trimmed.
  void reset() override;

  ZUtils::Table<SunKey, 100> keys;
};

// A clip that plays a camera slot's path; the slot may go away under it.
class CameraAnimation : public Animation {
  Q_OBJECT

 public:
  explicit CameraAnimation(CameraConfig* camera, QObject* parent = nullptr)
      : Animation(parent), camera(camera) {}

  QPointer<CameraConfig> camera;
};

// A pause between camera clips.
class NullAnimation : public Animation {
  Q_OBJECT

 public:
  explicit NullAnimation(QObject* parent = nullptr) : Animation(parent) {}
};

// The move from the camera clip before it to the one after it; the scene
// blends between their scene states while it plays. Goes (deferred) with
// either clip.
class CameraTransitionAnimation : public Animation {
  Q_OBJECT

 public:
  // Qt's easing types of the same values.
  enum Interpolation { Linear = 0, InQuad = 1, OutQuad = 2, InOutQuad = 3 };

  explicit CameraTransitionAnimation(QObject* parent = nullptr) : Animation(parent) {}

  // Null allowed; the clip no longer held stops taking the transition along.
  void setSourceObject(QObject* clip) { repoint(source, clip); }
  void setTargetObject(QObject* clip) { repoint(target, clip); }

  int interpolation = Linear;
  // Written through the setters, which tie the transition to them.
  QPointer<CameraAnimation> source;
  QPointer<CameraAnimation> target;

 private:
  void repoint(QPointer<CameraAnimation>& end, QObject* clip);
};

// Clips as the application makes them, children of `parent`. A pause and a
// transition last the camera transition time, at least 0.1 s.
NullAnimation* makeNullAnimation(QObject* parent, float transitionTime);
// A camera clip of `duration` seconds named after its slot, following the
// slot's renames and going when the slot goes.
CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* camera, double duration);
// A transition from `before` to `after` (either may be null).
CameraTransitionAnimation* makeCameraTransition(QObject* parent, QObject* before, QObject* after,
                                                float transitionTime);
