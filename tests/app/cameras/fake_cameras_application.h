/*
 * Stands in for the application behind CamerasApplication and keeps what it is told in public
 * members, so that a test drives the panel or the editor and then reads them. Slot queries,
 * additions, renames and deletions share one list, cams, which cameraVector also hands out for
 * writing. Clips come from the project's factories with fixed lengths, and two tracks sit under
 * one root. The panel is built by whichever of addCard, panel or cameraGroupsList is called first,
 * and it needs a QApplication by then.
 */
#pragma once
// The application as the camera panel and the timeline editor see it:
// named free slots, items made by the project's own factories, and a record
// of the loads, overwrites and the slot in use.
#include <QObject>

#include <memory>
#include <utility>
#include <vector>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"

namespace testsupport {

class FakeCamerasApplication : public QObject, public CamerasApplication {
 public:
  static constexpr double kCameraClipSeconds = 4.0;
  static constexpr float kTransitionSeconds = 1.0f;

  FakeCamerasApplication() {
    root->setParent(this);
    sceneTrack->setParent(this);
    cameraTrack->setParent(this);
    // The scene track goes in first, the camera track second; a fixture that adds its own track
    // comes after both. The member initialisers have made the three objects before this body runs.
    root->addAnimation(sceneTrack);
    root->addAnimation(cameraTrack);
  }

  CameraConfig* addSlot(const QString& name) {
    auto* slot = new CameraConfig(this, -1);
    slot->setObjectName(name);
    cams.append(slot);
    return slot;
  }
  // A slot with its card in the panel (group -1: ungrouped), as the
  // application adds one.
  CameraConfig* addCard(const QString& name, int groupIndex = -1, int sceneCameraIndex = -1) {
    auto* slot = new CameraConfig(this, -1);
    slot->setObjectName(name);
    slot->sceneCameraIndex = sceneCameraIndex;
    // The slot goes to the panel only; this function does not append it to cams itself, unlike
    // addSlot.
    panel().addCamera(nullptr, slot, groupIndex, false);
    return slot;
  }
  // Made on first use, after the test's QApplication.
  ToviraCameraGroupsList& panel() {
    if (!list) list = std::make_unique<ToviraCameraGroupsList>(this);
    return *list;
  }

  // A default QSize is invalid, -1 by -1, rather than zero.
  QSize defaultRenderResolution() const override { return {}; }
  const QVector<CameraConfig*>& cameraSlots() const override { return cams; }
  CameraConfig* findCamera(const QString& name) const override {
    // The first match wins when two slots share a name.
    for (CameraConfig* slot : cams)
      if (slot->objectName() == name) return slot;
    return nullptr;
  }
  CameraGroupsPanel& cameraGroupsList() override { return panel(); }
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
  void onCamDelete(CameraConfig* camera) override {
    // Recorded even when the slot is not in cams; deletion is scheduled only when it was removed
    // from there. deleteLater leaves the object alive until the event loop runs, after which the
    // recorded pointer serves only for comparison.
    deletes.push_back(camera);
    if (cams.removeOne(camera)) camera->deleteLater();
  }
  void onCamRename(CameraConfig* camera, QString name) override {
    renames.emplace_back(camera, name);
    camera->setObjectName(name);
  }
  void setThumbnailPendingSlot(CameraConfig* camera) override { pending = camera; }
  QVector<CameraConfig*>& cameraVector() override { return cams; }
  void showStatusMessage(const QString& text, int milliseconds) override {
    status.emplace_back(text, milliseconds);
  }
  QStringList cameraNames() const override {
    QStringList names;
    for (const CameraConfig* slot : cams) names << slot->objectName();
    return names;
  }
  // Refused, as the application refuses it, once slotLimit slots exist.
  CameraConfig* addCameraSlot(const QString& name, int sceneCameraIndex, bool tryToUpdateExisting) override {
    // Noted before the limit is tested, so a refused request shows up too. tryToUpdateExisting is
    // only recorded: no slot is looked up or reused.
    slotRequests.push_back({name, sceneCameraIndex, tryToUpdateExisting});
    if (cams.size() >= slotLimit) return nullptr;
    // The number is the count before the new slot joins: the first unnamed slot in an empty list
    // is "Camera 0".
    CameraConfig* slot = addSlot(name.isEmpty() ? QStringLiteral("Camera %1").arg(cams.size()) : name);
    slot->sceneCameraIndex = sceneCameraIndex;
    return slot;
  }
  float cameraTransitionTime() const override { return kTransitionSeconds; }
  AnimationGroupParallel* animationRoot() const override { return root; }
  PanelsApplication* panelsApplication() override { return panels; }
  PanelsApplication* panels = nullptr;  // not owned; none by default

  struct SlotRequest {
    QString name;
    int sceneCameraIndex;
    bool tryToUpdateExisting;
  };
  std::vector<SlotRequest> slotRequests;
  int slotLimit = 100;

  QVector<CameraConfig*> cams;
  AnimationGroupParallel* root = new AnimationGroupParallel;
  AnimationGroupSequential* sceneTrack = new AnimationGroupSequential;
  AnimationGroupSequential* cameraTrack = new AnimationGroupSequential;
  std::vector<std::pair<CameraConfig*, bool>> loads;
  std::vector<CameraConfig*> overwrites;
  CameraConfig* current = nullptr;
  CameraConfig* pending = nullptr;
  std::vector<CameraConfig*> deletes;
  std::vector<std::pair<CameraConfig*, QString>> renames;
  std::vector<std::pair<QString, int>> status;
  // Last: the cards go before the slots and the tracks they show.
  std::unique_ptr<ToviraCameraGroupsList> list;
};

}  // namespace testsupport
