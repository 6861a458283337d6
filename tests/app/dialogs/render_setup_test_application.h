/*
 * Stands in for the application behind the render setup dialog, so tests can run the dialog
 * without the real program. A test sets the plain fields first, the overrides answer from them,
 * and whatever the dialog requests is recorded in counters and vectors to be checked afterwards.
 * Camera slots are owned here, so pointers handed out become invalid when this object is
 * destroyed.
 */
#pragma once
// The render setup dialog's application for tests: sizes, camera slots and
// scene states to find, file prompts that answer what the test set, and a
// task queue that records what the dialog queues.
#include <QMap>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/dialogs/render_setup_application.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"

namespace dialogstest {

struct FakeRenderSetupApplication : RenderSetupApplication {
  QSize timelineRenderResolution() const override { return timeline; }
  QSize currentRenderResolution() const override { return current; }
  QSize requestedRenderResolution() const override { return requested; }
  // The first slot with the name wins. An empty name finds nothing, even if a slot has no name.
  CameraConfig* findCamera(const QString& name) const override {
    for (const auto& slot : cameraSlots)
      if (!name.isEmpty() && slot->objectName() == name) return slot.get();
    return nullptr;
  }
  QStringList cameraNames() const override {
    QStringList names;
    for (const auto& slot : cameraSlots) names << slot->objectName();
    return names;
  }
  CameraConfig* addCameraSlot(const QString& name, int sceneCameraIndex, bool) override {
    if (refuseNewSlots) return nullptr;
    // The number is taken before the slot is added, so with no slots yet an unnamed one becomes
    // "Camera 0".
    CameraConfig* slot = addSlot(name.isEmpty() ? QStringLiteral("Camera %1").arg(cameraSlots.size()) : name,
                                 sceneCameraIndex);
    // Counts only slots made through this call; those a test sets up with addSlot are left out.
    ++slotsMade;
    return slot;
  }
  QPixmap currentViewThumbnail() override { return view; }
  QStringList sceneStateNames() const override { return sceneStates; }
  // A group without an entry gives -1.
  int groupSceneStateIndex(int groupIndex) const override { return groupStates.value(groupIndex, -1); }
  QStringList cameraGroupNames() const override { return groupNames; }
  int countEnabledMultiMattes() const override { return multimattes; }
  int renderQualityPreset() const override { return preset; }
  QMap<int, QString> renderQualityPresetNames() const override {
    return {{0, "Low"}, {1, "Medium"}, {2, "High"}, {3, "Ultra"}, {4, "Custom"}};
  }
  // Only records the index; renderQualityPreset keeps answering with the preset field.
  void onRenderQualityPresetChange(int index) override { presetChanges.push_back(index); }
  QString chooseImageSaveFile() override {
    ++imagePrompts;
    return promptAnswer;
  }
  QString chooseVideoSaveFile(int outputType) override {
    videoPrompts.push_back(outputType);
    return promptAnswer;
  }
  void queueTask(std::shared_ptr<BaseTaskInfo> task) override { tasks.push_back(std::move(task)); }

  // Each slot is allocated on its own, so the returned pointer stays valid when the vector grows.
  CameraConfig* addSlot(const QString& name, int sceneCameraIndex = -1) {
    cameraSlots.push_back(std::make_unique<CameraConfig>(nullptr, sceneCameraIndex));
    cameraSlots.back()->setObjectName(name);
    return cameraSlots.back().get();
  }
  // Gives the kinds in queueing order, so a test can compare the whole queue at once.
  std::vector<int> taskKinds() const {
    std::vector<int> kinds;
    for (const auto& task : tasks) kinds.push_back(task->kind);
    return kinds;
  }

  QSize timeline{0, 0};
  QSize current{1280, 720};
  QSize requested{1280, 720};
  QPixmap view;  // the current view's thumbnail
  std::vector<std::unique_ptr<CameraConfig>> cameraSlots;
  bool refuseNewSlots = false;
  int slotsMade = 0;
  QStringList sceneStates;
  QMap<int, int> groupStates;
  QStringList groupNames;
  int multimattes = 0;
  int preset = 1;
  std::vector<int> presetChanges;
  QString promptAnswer;  // what both file prompts give
  int imagePrompts = 0;
  std::vector<int> videoPrompts;
  std::vector<std::shared_ptr<BaseTaskInfo>> tasks;
};

}  // namespace dialogstest
