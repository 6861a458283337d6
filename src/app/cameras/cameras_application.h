#pragma once
// What the camera panel and the timeline editor need of the application,
// which implements it: the camera slots and timeline items of the project,
// loading and overwriting a slot, the slot in use, the timeline's root and
// the panels' services (scene states, message boxes).
#include <QStringList>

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
  virtual AnimationGroupParallel* animationRoot() const = 0;
  virtual PanelsApplication* panelsApplication() = 0;
};
