#pragma once
// The render queue's section of a project file without the application:
// camera slots to find by name, a queue that records how jobs were added,
// the writer's and the reader's calls, and a comparison of two jobs field
// by field that names the first difference.
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "support/slot_list_panel.h"
#include "app/project/camera_timeline_application.h"
#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/render_queue_dialog.h"
#include "app/project/render_task_ui_data.h"

namespace testsupport {

// Only the slots are used of the application.
struct RenderQueueSlots : QObject, CameraTimelineApplication {
  QSize defaultRenderResolution() const override { return {640, 360}; }
  const QVector<CameraConfig*>& cameraSlots() const override { return slotList; }
  CameraConfig* findCamera(const QString& name) const override {
    // The empty name is refused because an unnamed slot has an empty objectName and would match
    // it. Of two slots with the same name, the one added first is found.
    for (CameraConfig* c : slotList)
      if (!name.isEmpty() && c->objectName() == name) return c;
    return nullptr;
  }
  CameraGroupsPanel& cameraGroupsList() override { return groups; }
  // The three factories return null, so code run against this application must not use an
  // animation it asks for.
  NullAnimation* newNullAnimation() override { return nullptr; }
  CameraAnimation* newCameraAnimation(CameraConfig*) override { return nullptr; }
  CameraTransitionAnimation* newCameraTransitionAnimation(QObject*, QObject*) override { return nullptr; }
  void onTimelineResolutionChange(int, int, bool) override {}

  CameraConfig* addSlot(const QString& name, const QPixmap& thumbnail = QPixmap()) {
    auto* slot = new CameraConfig(this, -1);
    slot->setObjectName(name);
    slot->thumbnail = thumbnail;
    slotList.push_back(slot);
    return slot;
  }

  // Declared before `groups`, whose initialiser takes it: members are initialised in declaration
  // order.
  QVector<CameraConfig*> slotList;
  testsupport::SlotListPanel groups{slotList};
};

struct RecordingQueue : RenderQueueDialog {
  const RenderTaskQueue& queueTasks() const override { return queue; }
  void appendToQueue(std::shared_ptr<RenderTaskUiData> task, bool skipChecks) override {
    queue.push_back(std::move(task));
    // Pushed together with the row, so checksSkipped[i] belongs to queue[i] as long as rows come
    // in only through appendToQueue. A test that fills `queue` directly breaks this pairing.
    checksSkipped.push_back(skipChecks);
  }
  RenderTaskQueue queue;
  std::vector<bool> checksSkipped;
};

// A new row as the reader makes one.
inline std::shared_ptr<RenderTaskUiData> newRenderTask() {
  auto row = std::make_shared<RenderTaskUiData>();
  // The row starts without a task, and the next line writes through the pointer.
  row->task = std::make_shared<OfflineRenderTaskInfo>();
  row->task->initiatedFrom = kFromUiBatch;
  return row;
}

// Writes only the render settings; false when the file could not be written.
inline bool saveRenderQueue(const RenderTaskQueue& queue, const std::string& path) {
  ConfigSaveImpl writer(nullptr);
  writer.addRenderTasks(queue);
  ZUtils::ErrorCode error;
  // saveToFile returns a text that is empty on success, hence the test for emptiness.
  return writer.saveToFile(error, path.c_str()).isEmpty();
}

// Reads the file's render settings into the queue.
inline void loadRenderQueue(const std::string& path, RenderQueueDialog& dialog,
                            const CameraTimelineApplication& app) {
  ConfigLoadImpl reader(nullptr);
  ZUtils::ErrorCode error;
  // The file has to be loaded first: loadRenderTasks takes no path and works from what the reader
  // already holds.
  reader.loadFile(error, path.c_str());
  reader.loadRenderTasks(dialog, app);
}

// The type name goes in front because the value's text alone can hide a difference: int 7 and
// double 7 both print as "7", but read here as "int 7" and "double 7".
inline std::string describeVariant(const QVariant& v) {
  return v.isValid() ? std::string(v.typeName()) + " " + v.toString().toStdString() : "unset";
}

// Empty when the two jobs hold the same, else the first field that differs.
inline std::string renderTaskDifference(const RenderTaskUiData& a, const RenderTaskUiData& b) {
  // A null string becomes "", so null and empty paths count as equal.
  auto text = [](const ZUtils::CharString& s) { return std::string(s.ptr() ? s.ptr() : ""); };
  // Compares bytes rather than values: a NaN equals an identical NaN, while 0.0 and -0.0 differ,
  // which == would judge the other way round.
  auto bits = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
// Returns from the enclosing function at the first mismatch. `what` is evaluated only then, so the
// longer messages built from strings cost nothing while fields agree.
#define SOLVANE_DIFFER(what, same) \
  if (!(same)) return what;
  SOLVANE_DIFFER("enabled", a.enabled == b.enabled)
  SOLVANE_DIFFER("fps", bits(a.fps, b.fps))
  SOLVANE_DIFFER("camera", a.camera.data() == b.camera.data())
  SOLVANE_DIFFER("orthoWidth", bits(a.orthoWidth, b.orthoWidth))
  SOLVANE_DIFFER("fovX", bits(a.fovX, b.fovX))
  SOLVANE_DIFFER("fovY", bits(a.fovY, b.fovY))
  SOLVANE_DIFFER("eyeDistMm", bits(a.eyeDistMm, b.eyeDistMm))
  SOLVANE_DIFFER("rotationFocus", a.rotationFocus == b.rotationFocus)
  SOLVANE_DIFFER("stereoTopBottom", a.stereoTopBottom == b.stereoTopBottom)
  SOLVANE_DIFFER("outputTypes", a.outputTypes == b.outputTypes)
  SOLVANE_DIFFER("taskSceneState", a.taskSceneState == b.taskSceneState)
  SOLVANE_DIFFER("dialogSceneState", a.dialogSceneState == b.dialogSceneState)
  SOLVANE_DIFFER("taskName", a.taskName == b.taskName)
  SOLVANE_DIFFER("thumbnail", a.thumbnail.isNull() == b.thumbnail.isNull() &&
                                  (a.thumbnail.isNull() || a.thumbnail.toImage() == b.thumbnail.toImage()))
  SOLVANE_DIFFER("task", (a.task == nullptr) == (b.task == nullptr))
  if (!a.task) return "";
  // Both tasks exist from here on: the "task" check above returned if just one was null, and the
  // line before this one if both were.
  const OfflineRenderTaskInfo &x = *a.task, &y = *b.task;
  // For the overrides at the end, validity and userType are compared besides ==, since QVariant's
  // == may convert between types and call int 1 and double 1 equal.
  SOLVANE_DIFFER("taskId", x.taskId == y.taskId)
  SOLVANE_DIFFER("imagePath " + text(x.imagePath) + " / " + text(y.imagePath),
                 text(x.imagePath) == text(y.imagePath))
  SOLVANE_DIFFER("videoPath", text(x.videoPath) == text(y.videoPath))
  SOLVANE_DIFFER("firstFrame", x.firstFrame == y.firstFrame)
  SOLVANE_DIFFER("lastFrame", x.lastFrame == y.lastFrame)
  SOLVANE_DIFFER("frameStep", x.frameStep == y.frameStep)
  SOLVANE_DIFFER("frameCount", x.frameCount == y.frameCount)
  SOLVANE_DIFFER("samples", x.samples == y.samples)
  SOLVANE_DIFFER("renderElements", x.renderElements == y.renderElements)
  SOLVANE_DIFFER("frameList", x.frameList == y.frameList)
  SOLVANE_DIFFER("state", x.state == y.state)
  SOLVANE_DIFFER("initiatedFrom", x.initiatedFrom == y.initiatedFrom)
  SOLVANE_DIFFER("autoAdvance", x.autoAdvance == y.autoAdvance)
  SOLVANE_DIFFER("remainingPasses", x.remainingPasses == y.remainingPasses)
  SOLVANE_DIFFER("currentFrame", x.currentFrame == y.currentFrame)
  SOLVANE_DIFFER("frameIndex", x.frameIndex == y.frameIndex)
  SOLVANE_DIFFER("fps", bits(x.fps, y.fps))
  for (size_t i = 0; i < x.overrides.size(); ++i)
    SOLVANE_DIFFER("override " + std::to_string(i) + ": " + describeVariant(x.overrides[i]) + " / " +
                       describeVariant(y.overrides[i]),
                   x.overrides[i] == y.overrides[i] && x.overrides[i].isValid() == y.overrides[i].isValid() &&
                       x.overrides[i].userType() == y.overrides[i].userType())
#undef SOLVANE_DIFFER
  return "";
}

}  // namespace testsupport
