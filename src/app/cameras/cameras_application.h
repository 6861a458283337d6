#pragma once
// What the camera panel and the timeline editor need of the application,
// which implements it: the camera slots and timeline items of the project,
// loading, overwriting and making a slot, the slot in use, the timeline's
// root and the panels' services (scene states, message boxes).
#include <QStringList>
#include <QVector>

#include "app/project/camera_timeline_application.h"

class AnimationGroupParallel;
class PanelsApplication;

class CamerasApplication : public CameraTimelineApplication {
 public:
  // Moves the view to the slot, smoothly unless instantly.
  virtual void onCamLoad(CameraConfig* camera, bool instantly) = 0;
  // The slot takes the current view.
  virtual void onCamOverwrite(CameraConfig* camera) = 0;
  // The slot the application treats as the one in use.
  virtual void setCurrentCameraSlot(CameraConfig* camera) = 0;
  virtual QStringList cameraNames() const = 0;
  // A new slot from the current view (sceneCameraIndex -1) or from that
  // scene camera, named by the application when the name is empty; null,
  // after the application told the user why, when no more slots may exist.
  virtual CameraConfig* addCameraSlot(const QString& name, int sceneCameraIndex,
                                      bool tryToUpdateExisting) = 0;
  // Seconds a camera change, a new transition and a new pause take.
  virtual float cameraTransitionTime() const = 0;
  // The slot goes; the panel has dropped its card.
  virtual void onCamDelete(CameraConfig* camera) = 0;
  // Made unique among the slots' names first.
  virtual void onCamRename(CameraConfig* camera, QString name) = 0;
  // The next suitable rendered frame becomes the slot's thumbnail.
  virtual void setThumbnailPendingSlot(CameraConfig* camera) = 0;
  // The application's camera vector, which the panel refills in its order.
  virtual QVector<CameraConfig*>& cameraVector() = 0;
  virtual void showStatusMessage(const QString& text, int milliseconds) = 0;
  virtual AnimationGroupParallel* animationRoot() const = 0;
  virtual PanelsApplication* panelsApplication() = 0;
};
