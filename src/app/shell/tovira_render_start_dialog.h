#pragma once
// The render setup dialog as far as the project file uses it: the render
// queue in queue order, jobs appended to it, and the two refreshes a loaded
// project asks for. Its controls, row widgets and the checks of jobs the
// user adds come with the dialogs.
#include <QString>

#include <memory>

#include "app/project/render_queue_dialog.h"

class ToviraRenderStartDialog : public RenderQueueDialog {
 public:
  const RenderTaskQueue& queueTasks() const override { return m_queueTasks; }
  void addTask(std::shared_ptr<RenderTaskUiData> task, bool skipChecks) override;

  // Shows every queued job again (after a project was applied).
  void showQueuedTasks();
  // The defaults that follow the scene: the output folder is the scene
  // file's folder.
  void refreshDefaults(const QString& sceneFileName);

  // What the stand-in shows: one row per job since the last showing.
  int shownRows = 0;
  int showings = 0;
  QString outputFolder;

 private:
  RenderTaskQueue m_queueTasks;
};
