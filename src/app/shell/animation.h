#pragma once
// The application's animation objects as far as the application object
// builds and deletes them: the timeline model comes with the cameras and
// timeline. Times are seconds.
#include <QObject>

#include "utils/core/table.h"

class Animation : public QObject {
  Q_OBJECT

 public:
  explicit Animation(QObject* parent = nullptr) : QObject(parent) {}

 signals:
  void timeChanged(double time);
  void spanChanged(double start, double end);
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

class AnimationGroupSequential : public Animation {
  Q_OBJECT

 public:
  explicit AnimationGroupSequential(QObject* parent = nullptr) : Animation(parent) {}
};

class AnimationGroupParallel : public Animation {
  Q_OBJECT

 public:
  explicit AnimationGroupParallel(QObject* parent = nullptr) : Animation(parent) {}
};
