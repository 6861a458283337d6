#pragma once
// The application's animation objects: the timeline's groups and items,
// the scene's own tracks and the animated suns. Times are seconds.
#include <QList>
#include <QObject>
#include <QPointer>

#include "app/project/camera_config.h"
#include "utils/core/table.h"

class Animation : public QObject {
  Q_OBJECT

 public:
  explicit Animation(QObject* parent = nullptr) : QObject(parent) {}

  double startTime() const { return m_start; }
  double duration() const { return m_duration; }
  void setSpan(double start, double duration) {
    m_start = start;
    m_duration = duration;
    emit spanChanged(start, start + duration);
  }

 signals:
  void timeChanged(double time);
  void spanChanged(double start, double end);

 private:
  double m_start = 0.0;
  double m_duration = 0.0;
};

// A group of items in order; the group does not own them.
class AnimationGroup : public Animation {
  Q_OBJECT

 public:
  explicit AnimationGroup(QObject* parent = nullptr) : Animation(parent) {}

  const QList<Animation*>& animations() const { return m_items; }
  // -1 (or any index past the end) appends.
  void addAnimation(Animation* item, int index = -1) {
    if (index < 0 || index > m_items.size()) index = m_items.size();
    m_items.insert(index, item);
    emit animationAdded(item);
  }
  void removeAnimation(Animation* item) {
    if (m_items.removeOne(item)) emit animationRemoved(item);
  }

 signals:
  void animationAdded(Animation* item);
  void animationRemoved(Animation* item);

 private:
  QList<Animation*> m_items;
};

// The scene's own animation tracks, played for one render view.
class SceneAnimation : public Animation {
  Q_OBJECT

 public:
  explicit SceneAnimation(QObject* parent = nullptr) : Animation(parent) {}

  int cameraIndex = 0;
  unsigned updateMask = 511;
  double currentTime = 0.0;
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

  ZUtils::Table<SunKey, 16> sunKeys;
};

class AnimationGroupSequential : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupSequential(QObject* parent = nullptr) : AnimationGroup(parent) {}
};

class AnimationGroupParallel : public AnimationGroup {
  Q_OBJECT

 public:
  explicit AnimationGroupParallel(QObject* parent = nullptr) : AnimationGroup(parent) {}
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

  void setTargetObject(CameraAnimation* next) { target = next; }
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
  QPointer<CameraAnimation> target;
};
