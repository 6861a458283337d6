#pragma once
// The application as the camera panel and the timeline editor see it:
// named free slots, items made by the project's own factories, and a record
// of the loads, overwrites and the slot in use.
#include <QObject>

#include <utility>
#include <vector>

#include "app/cameras/cameras_application.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_groups_list.h"

namespace testsupport {

class FakeCamerasApplication : public QObject, public CamerasApplication {
 public:
  static constexpr double kCameraClipSeconds = 4.0;
  static constexpr float kTransitionSeconds = 1.0f;

  FakeCamerasApplication() {
    root->setParent(this);
    sceneTrack->setParent(this);
    cameraTrack->setParent(this);
    root->addAnimation(sceneTrack);
    root->addAnimation(cameraTrack);
  }

  CameraConfig* addSlot(const QString& name) {
    auto* slot = new CameraConfig(this, -1);
    slot->setObjectName(name);
    cams.append(slot);
    return slot;
  }

  QSize defaultRenderResolution() const override { return {}; }
  const QVector<CameraConfig*>& cameraSlots() const override { return cams; }
  CameraConfig* findCamera(const QString& name) const override {
    for (CameraConfig* slot : cams)
      if (slot->objectName() == name) return slot;
    return nullptr;
  }
  ToviraCameraGroupsList& cameraGroupsList() override { return list; }
  NullAnimation* newNullAnimation() override { return makeNullAnimation(this, kTransitionSeconds); }
  CameraAnimation* newCameraAnimation(CameraConfig* camera) override {
    return makeCameraAnimation(this, camera, kCameraClipSeconds);
  }
  CameraTransitionAnimation* newCameraTransitionAnimation(QObject* before, QObject* after) override {
    return makeCameraTransition(this, before, after, kTransitionSeconds);
  }
  void onTimelineResolutionChange(int, int, bool) override {}

  void onCamLoad(CameraConfig* camera, bool instantly) override { loads.emplace_back(camera, instantly); }
  void onCamOverwrite(CameraConfig* camera) override { overwrites.push_back(camera); }
  void setCurrentCameraSlot(CameraConfig* camera) override { current = camera; }
  QStringList cameraNames() const override {
    QStringList names;
    for (const CameraConfig* slot : cams) names << slot->objectName();
    return names;
  }
  AnimationGroupParallel* animationRoot() const override { return root; }
  PanelsApplication* panelsApplication() override { return panels; }
  PanelsApplication* panels = nullptr;  // not owned; none by default

  QVector<CameraConfig*> cams;
  ToviraCameraGroupsList list{cams};
  AnimationGroupParallel* root = new AnimationGroupParallel;
  AnimationGroupSequential* sceneTrack = new AnimationGroupSequential;
  AnimationGroupSequential* cameraTrack = new AnimationGroupSequential;
  std::vector<std::pair<CameraConfig*, bool>> loads;
  std::vector<CameraConfig*> overwrites;
  CameraConfig* current = nullptr;
};

}  // namespace testsupport
