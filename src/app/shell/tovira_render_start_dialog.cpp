/*
 * Appends jobs to the queue, ignoring null ones, and keeps the shown state in step; an empty scene
 * name clears the output folder.
 */
#include "app/shell/tovira_render_start_dialog.h"

#include <QFileInfo>

void ToviraRenderStartDialog::addTask(std::shared_ptr<RenderTaskUiData> task, bool) {
  if (!task) return;
  m_queueTasks.push_back(std::move(task));
  ++shownRows;
}

void ToviraRenderStartDialog::showQueuedTasks() {
  shownRows = int(m_queueTasks.size());
  ++showings;
}

void ToviraRenderStartDialog::refreshDefaults(const QString& sceneFileName) {
  outputFolder = sceneFileName.isEmpty() ? QString() : QFileInfo(sceneFileName).absolutePath();
}
