// The application's render queue through the project file: the queue's
// jobs save in order and come back behind the jobs already queued, with
// their camera slots found among the application's; the refreshes a loaded
// project asks for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app/shell/started_app.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "support/render_queue_project.h"

namespace apptest {
namespace {

using RenderQueueApp = StartedAppTest;

TEST_F(RenderQueueApp, TheQueueSavesInOrderAndLoadsBehindTheJobsQueued) {
  make();
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  EXPECT_TRUE(dialog.queueTasks().empty());
  auto* hall = new CameraConfig(app.get(), -1);
  // The name is what a loaded job is matched by, so it has to be set before the project is read
  // back.
  hall->setObjectName(QStringLiteral("Hall"));
  app->onCamNew(hall);

  const auto still = testsupport::newRenderTask();
  still->camera = hall;
  still->taskName = QStringLiteral("Hall");
  still->task->imagePath = "hall.png";
  const auto sequence = testsupport::newRenderTask();
  // The last frame and the width set this job apart from the still, so jobs loaded in the wrong
  // order would show a difference.
  sequence->task->lastFrame = 24;
  sequence->task->overrides[kOverrideOutputWidth] = 800;
  dialog.appendToQueue(still, true);
  dialog.appendToQueue(sequence, true);
  ASSERT_EQ(dialog.queueTasks(), (RenderTaskQueue{still, sequence}));
  EXPECT_EQ(dialog.queueRowCount, 2);

  const std::string path = folder / "queue.solvane";
  ASSERT_TRUE(testsupport::saveRenderQueue(dialog.queueTasks(), path));
  // Loading adds to the queue and does not replace it: two queued jobs and two loaded ones give
  // four, with the original objects still in front.
  testsupport::loadRenderQueue(path, dialog, *app);
  const RenderTaskQueue& queue = dialog.queueTasks();
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[0], still);
  EXPECT_EQ(queue[1], sequence);
  // An empty text means that the two jobs do not differ.
  EXPECT_EQ(testsupport::renderTaskDifference(*queue[2], *still), "");
  EXPECT_EQ(testsupport::renderTaskDifference(*queue[3], *sequence), "");
  EXPECT_EQ(queue[2]->camera, hall) << "found by the slot's name";

  dialog.showQueuedTasks();
  EXPECT_EQ(dialog.queueRowCount, 4);
  // Deferred deletions wait for the event loop, which does not run here, so they are delivered by
  // hand; otherwise old rows could still be counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog.controls().queueListLayout->count(), 4) << "one row per job, the old ones gone";
  // Only the folder part of the scene's name becomes the output folder.
  dialog.refreshDefaults(QString::fromStdString(folder / "scenes/room.zvscene"));
  EXPECT_EQ(dialog.outputFolder, QString::fromStdString(folder / "scenes"));
}

}  // namespace
}  // namespace apptest
