#pragma once
// What the camera slots, their groups and the timeline need of the
// application: its render size, its slot list and the factories of
// timeline items. The application object implements it, so a slot finds it
// as its parent.
#include <QSize>
#include <QVector>

class CameraAnimation;
class CameraConfig;
class CameraTransitionAnimation;
class NullAnimation;
class QObject;
class QString;
class CameraGroupsPanel;

class CameraTimelineApplication {
 public:
  virtual ~CameraTimelineApplication() = default;

  // The render size new slots take (1280 x 720 unless changed).
  virtual QSize defaultRenderResolution() const = 0;
  // In display order: ungrouped slots first, then each group's.
  virtual const QVector<CameraConfig*>& cameraSlots() const = 0;
  // The first slot of that name; null for an empty name or none.
  virtual CameraConfig* findCamera(const QString& name) const = 0;
  virtual CameraGroupsPanel& cameraGroupsList() = 0;

  // Timeline items, children of the application.
  virtual NullAnimation* newNullAnimation() = 0;
  virtual CameraAnimation* newCameraAnimation(CameraConfig* camera) = 0;
  // Between two items; the application blends their scene states along it.
  virtual CameraTransitionAnimation* newCameraTransitionAnimation(QObject* before, QObject* after) = 0;
  // The timeline's playback size; fromConfig while a project is applied.
  virtual void onTimelineResolutionChange(int width, int height, bool fromConfig) = 0;
};
