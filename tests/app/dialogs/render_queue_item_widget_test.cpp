// The render queue's rows on the offscreen platform, over a table of jobs:
// the check mark, the title, the summary and tooltip, the thumbnails and
// the three buttons' signals; and a column of rows drawn on a display of
// its own (Xvfb) to be looked at.
#include "app/dialogs/render_queue_item_widget.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/tovira_tasks.h"
#include "app/project/camera_config.h"
#include "app/project/render_task_ui_data.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// Adds the task record that a fresh RenderTaskUiData lacks, so the builders below can write
// through job->task without a null check.
std::shared_ptr<RenderTaskUiData> newJob() {
  auto job = std::make_shared<RenderTaskUiData>();
  job->task = std::make_shared<OfflineRenderTaskInfo>();
  return job;
}

// A sequence 0 to 48 at 24 fps, 1920 x 1080, every option set.
std::shared_ptr<RenderTaskUiData> sequenceJob() {
  auto job = newJob();
  job->taskName = QStringLiteral("Render Task #1");
  job->taskSceneState = QStringLiteral("Evening");
  job->fps = 24.0f;
  OfflineRenderTaskInfo& t = *job->task;
  t.firstFrame = 0;
  t.lastFrame = 48;
  // Both ends count: 48 - 0 + 1 = 49, the total that the tooltip shows.
  t.frameCount = 49;
  t.samples = 400;
  t.imagePath = "/renders/hall.png";
  t.videoPath = "/renders/hall.mp4";
  // Optional settings live in this map by key. A stored false reads "Off" in the tooltip, while a
  // key that is absent reads "N/A", so the false entries here are not redundant.
  t.overrides[kOverrideCameraType] = 0;
  t.overrides[kOverrideOutputWidth] = 1920;
  t.overrides[kOverrideOutputHeight] = 1080;
  t.overrides[kOverrideDenoiser] = true;
  t.overrides[kOverrideReduceFlickering] = false;
  t.overrides[kOverrideLightCache] = true;
  t.overrides[kOverrideMotionBlur] = false;
  return job;
}

// A still of the slot, whose optional settings were never set.
std::shared_ptr<RenderTaskUiData> stillJob(CameraConfig* slot) {
  auto job = newJob();
  // The name is copied out of the slot, so the title outlives the slot; without a slot the fixed
  // name keeps the row from being untitled.
  job->taskName = slot ? slot->objectName() : QStringLiteral("Hall");
  job->camera = slot;
  job->taskSceneState = QStringLiteral("CURRENT");
  // Equal first and last frames make a single frame, which the tooltip expected below labels
  // "[Still image]".
  job->task->firstFrame = job->task->lastFrame = 12;
  job->task->samples = 1000;
  job->task->imagePath = "/renders/still.png";
  return job;
}

// Starts from the sequence and changes what a frame list affects. The list 1,3,5-10 holds 1 + 1 +
// 6 = 8 frames, so frameCount is 8 although first and last span ten.
std::shared_ptr<RenderTaskUiData> frameListJob() {
  auto job = sequenceJob();
  job->taskName = QStringLiteral("Render Task #2");
  job->task->frameList = QStringLiteral("1,3,5-10");
  job->task->firstFrame = 1;
  job->task->lastFrame = 10;
  job->task->frameCount = 8;
  // With an empty path the tooltip has no "Video file" line at all, as the expected list below
  // shows.
  job->task->videoPath = ZUtils::CharString();
  job->task->overrides[kOverrideCameraType] = 3;
  return job;
}

// Splitting keeps empty parts, so a blank line counts as an entry and the expected lists must
// contain "" at that place.
QStringList summaryOf(const RenderQueueItemWidget& row) { return row.summaryLabel->text().split(QLatin1Char('\n')); }
QStringList tooltipOf(const RenderQueueItemWidget& row) { return row.toolTip().split(QLatin1Char('\n')); }

// Pins the defaults that the job builders rely on, above all the null task. The application comes
// first because the record holds a QPixmap, which needs one.
TEST(RenderTaskUiData, AFreshRecordIsEnabledWithNothingElse) {
  testsupport::testApplication();
  const auto fresh = std::make_shared<RenderTaskUiData>();
  EXPECT_TRUE(fresh->enabled);
  EXPECT_EQ(fresh->task, nullptr);
  EXPECT_TRUE(fresh->camera.isNull());
  EXPECT_TRUE(fresh->taskName.isEmpty());
  EXPECT_TRUE(fresh->taskSceneState.isEmpty());
  EXPECT_TRUE(fresh->dialogSceneState.isEmpty());
  EXPECT_TRUE(fresh->thumbnail.isNull());
  EXPECT_EQ(fresh->fps, 0.0f);
  EXPECT_EQ(fresh->outputTypes, 0);
  EXPECT_FALSE(fresh->rotationFocus || fresh->stereoTopBottom);
}

// The record does not own the slot, so its camera reference has to clear itself when the slot is
// destroyed; a plain pointer would be left dangling.
TEST(RenderTaskUiData, DeletingTheSlotOfAQueuedStillLeavesItsCameraNull) {
  testsupport::testApplication();
  auto* slot = new CameraConfig(nullptr, -1);
  slot->setObjectName(QStringLiteral("Hall"));
  const auto job = stillJob(slot);
  ASSERT_EQ(job->camera, slot);
  delete slot;
  EXPECT_TRUE(job->camera.isNull());
}

TEST(RenderQueueItemWidget, TheCheckMarkIsTheJobsEnabledFlagAndTheButtonsStayUsable) {
  testsupport::testApplication();
  for (bool sequence : {false, true}) {
    SCOPED_TRACE(sequence ? "sequence" : "still");
    const auto job = sequence ? sequenceJob() : stillJob(nullptr);
    RenderQueueItemWidget row(job);
    EXPECT_EQ(row.objectName(), QStringLiteral("thumbnail"));
    ASSERT_TRUE(row.isCheckable());
    EXPECT_TRUE(row.isChecked());
    // The row shares the job with the test, so toggling the box must write straight through to the
    // job's flag.
    row.setChecked(false);
    EXPECT_FALSE(job->enabled);
    // A checkable group box disables its children when it is unchecked. The buttons can only be
    // enabled here because the row turns them back on, which keeps a disabled job editable and
    // removable.
    for (QWidget* b : {static_cast<QWidget*>(row.editButton), static_cast<QWidget*>(row.updateButton),
                       static_cast<QWidget*>(row.deleteButton)})
      EXPECT_TRUE(b->isEnabled());
    row.setChecked(true);
    EXPECT_TRUE(job->enabled);
  }

  // Built for a disabled job: unchecked, and the handler, which would make
  // the buttons usable again, did not run, so the group box left them off.
  const auto disabled = sequenceJob();
  // Set before the row is built, since the row takes its first check state from this flag.
  disabled->enabled = false;
  RenderQueueItemWidget row(disabled);
  EXPECT_FALSE(row.isChecked());
  // Building the row must not write its own default check state back into the job.
  EXPECT_FALSE(disabled->enabled);
  EXPECT_FALSE(row.editButton->isEnabled());
}

TEST(RenderQueueItemWidget, ALongTitleIsElidedInTheMiddleTo120Pixels) {
  testsupport::testApplication();
  for (const char* title : {"Hall", "A camera slot with a name far too long to fit the title of its row"}) {
    SCOPED_TRACE(title);
    const auto job = stillJob(nullptr);
    job->taskName = QString::fromLatin1(title);
    RenderQueueItemWidget row(job);
    const QFontMetrics metrics(row.font());
    EXPECT_EQ(row.title(), metrics.elidedText(job->taskName, Qt::ElideMiddle, 120));
    // The width depends on the font of the machine, so the test measures which case applies
    // instead of assuming it from the title's length.
    if (metrics.horizontalAdvance(job->taskName) > 120) {
      EXPECT_NE(row.title(), job->taskName);
      // Eliding in the middle keeps both ends: the "A" that opens the long title and the "w" of
      // its last word, "row".
      EXPECT_TRUE(row.title().startsWith(QLatin1Char('A')) && row.title().endsWith(QLatin1Char('w')));
    } else {
      EXPECT_EQ(row.title(), job->taskName);
    }
  }
}

TEST(RenderQueueItemWidget, TheSummaryAndTooltipShowTheJobsSettings) {
  testsupport::testApplication();
  // Shared by both still cases of the table and deleted by the last one, so that case has to stay
  // at the end: the one before it still expects "Camera: Hall".
  auto* slot = new CameraConfig(nullptr, -1);
  slot->setObjectName(QStringLiteral("Hall"));
  struct Case {
    const char* what;
    std::shared_ptr<RenderTaskUiData> job;
    // Deletes the slot before the row is built, so the row meets a camera that is already null.
    // Only the camera line of the tooltip is then checked, and the tooltip column stays empty.
    bool deleteSlot;
    QStringList summary;
    QStringList tooltip;
  };
  // All jobs are built here, before the loop runs, so the last still points at a live slot until
  // its own turn comes.
  const Case cases[] = {
      {"a sequence",
       sequenceJob(),
       false,
       {"Perspective", "1920x1080", "Evening", "0-48", "@ 24 fps"},
       {"Render Task #1 [Sequence]", "", "Frames: 0-48 (49 total)", "FPS: 24", "Resolution: 1920x1080",
        "Scene State: Evening", "Samples: 400", "Camera type: Perspective", "Output file: /renders/hall.png",
        "Video file: /renders/hall.mp4", "Denoiser: On", "Denoiser anti-flicker: Off", "Light cache: On",
        "Motion blur: Off"}},
      {"a custom frame list",
       frameListJob(),
       false,
       {"Spherical", "1920x1080", "Evening", "Custom frame list"},
       {"Render Task #2 [Sequence]", "", "Custom frame list (8 frames)", "FPS: 24", "Resolution: 1920x1080",
        "Scene State: Evening", "Samples: 400", "Camera type: Spherical", "Output file: /renders/hall.png",
        "Denoiser: On", "Denoiser anti-flicker: Off", "Light cache: On", "Motion blur: Off"}},
      {"a still whose options were never set",
       stillJob(slot),
       false,
       {"", "0x0", "CURRENT", ""},
       {"Hall [Still image]", "", "Camera: Hall", "Resolution: 0x0", "Scene State: CURRENT", "Samples: 1000",
        "Camera type: ", "Output file: /renders/still.png", "Denoiser: N/A", "Denoiser anti-flicker: N/A",
        "Light cache: N/A"}},
      {"a still whose slot was deleted", stillJob(slot), true, {"", "0x0", "CURRENT", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.deleteSlot) delete slot;
    RenderQueueItemWidget row(c.job);
    EXPECT_EQ(summaryOf(row), c.summary);
    if (c.deleteSlot)
      EXPECT_EQ(tooltipOf(row)[2], QStringLiteral("Camera: "));
    else
      EXPECT_EQ(tooltipOf(row), c.tooltip);
  }

  // A sequence never set gets N/A for motion blur too.
  const auto plain = newJob();
  // A last frame past the first is enough to make the job a sequence. That matters because a
  // still's tooltip ends at the light cache, with no motion blur line.
  plain->task->lastFrame = 5;
  RenderQueueItemWidget row(plain);
  EXPECT_EQ(tooltipOf(row).mid(tooltipOf(row).size() - 4),
            (QStringList{"Denoiser: N/A", "Denoiser anti-flicker: N/A", "Light cache: N/A", "Motion blur: N/A"}));
}

TEST(RenderQueueItemWidget, ThumbnailsAreTheJobsOrGenerated) {
  testsupport::testApplication();
  {
    RenderQueueItemWidget row(sequenceJob());
    const QImage picture = row.thumbnailLabel->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(picture.size(), QSize(144, 81));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(28, 28, 28)) << "the outline in the palette's Dark";
    EXPECT_EQ(picture.pixelColor(143, 80), QColor(28, 28, 28));
    // Inside the outline but left of the icon, the generated picture stays transparent.
    EXPECT_EQ(picture.pixelColor(10, 70).alpha(), 0);
    // The icon sits from x = 31, 81 pixels square: something is drawn there.
    bool drawn = false;
    // The icon is centred: (144 - 81) / 2 gives 31 in whole pixels, and 31 + 81 = 112 is the first
    // column past it. Row 40 is the middle of the 81.
    for (int x = 31; x < 112 && !drawn; ++x) drawn = picture.pixelColor(x, 40).alpha() > 0;
    EXPECT_TRUE(drawn);
  }
  {
    RenderQueueItemWidget row(stillJob(nullptr));
    const QImage picture = row.thumbnailLabel->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(picture.size(), QSize(144, 81));
    // A still without a picture gets plain opaque black: the corners show no outline, and the
    // point that is transparent for a sequence is black here.
    for (QPoint p : {QPoint(0, 0), QPoint(10, 70), QPoint(143, 80)}) EXPECT_EQ(picture.pixelColor(p), QColor(0, 0, 0));
  }
  {
    const auto job = stillJob(nullptr);
    job->thumbnail = QPixmap(144, 81);
    job->thumbnail.fill(QColor(200, 10, 10));
    RenderQueueItemWidget row(job);
    // The centre would be black had the row generated a picture, so red shows that the job's own
    // thumbnail was used.
    EXPECT_EQ(row.thumbnailLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(70, 40), QColor(200, 10, 10));
  }
}

TEST(RenderQueueItemWidget, TheButtonsAskForTheirOwnJobAndADeletedRowGoes) {
  testsupport::testApplication();
  const auto first = sequenceJob();
  const auto second = stillJob(nullptr);
  QWidget list;
  auto* layout = new QVBoxLayout(&list);
  auto* rowA = new RenderQueueItemWidget(first);
  auto* rowB = new RenderQueueItemWidget(second);
  layout->addWidget(rowA);
  layout->addWidget(rowB);
  // Keeps each signal's name with the job it carried, in order of arrival. The entries hold
  // references to the jobs, which matters for the use count at the end.
  std::vector<std::pair<std::string, std::shared_ptr<RenderTaskUiData>>> asked;
  for (RenderQueueItemWidget* row : {rowA, rowB}) {
    QObject::connect(row, &RenderQueueItemWidget::loadTask, [&](auto t) { asked.emplace_back("load", t); });
    // Stands in for the dialog writing its settings back. The handler changes the job while the
    // signal is being emitted, so the row must read the job again afterwards to show the new
    // title.
    QObject::connect(row, &RenderQueueItemWidget::storeTask, [&](auto t) {
      asked.emplace_back("store", t);
      t->taskName = QStringLiteral("Stored");
    });
    QObject::connect(row, &RenderQueueItemWidget::deleteTask, [&](auto t) { asked.emplace_back("delete", t); });
  }
  EXPECT_EQ(rowB->editButton->text(), QStringLiteral("Edit settings in dialog"));
  EXPECT_EQ(rowB->updateButton->text(), QStringLiteral("Update settings from dialog"));
  EXPECT_EQ(rowB->deleteButton->toolTip(), QStringLiteral("Delete from the queue."));
  rowB->editButton->click();
  rowA->updateButton->click();
  EXPECT_EQ(rowA->title(), QStringLiteral("Stored")) << "the row shows the job as the dialog left it";
  const QPointer<RenderQueueItemWidget> doomed = rowB;
  rowB->deleteButton->click();
  EXPECT_EQ(asked.size(), 2u) << "the first click only arms the button";
  rowB->deleteButton->click();
  using Asked = std::vector<std::pair<std::string, std::shared_ptr<RenderTaskUiData>>>;
  // Shared pointers compare by address, so this checks that each row sent its own job object and
  // not a copy.
  EXPECT_EQ(asked, (Asked{{"load", second}, {"store", first}, {"delete", second}}));
  EXPECT_FALSE(doomed.isNull()) << "deleted later, not inside its own signal";
  // No event loop runs in this test, so the pending deletion has to be delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(doomed.isNull());
  EXPECT_EQ(layout->count(), 1);
  // The record still holds the second job twice, from "load" and "delete". Without clearing it,
  // the count below could not drop to the one local reference.
  asked.clear();
  EXPECT_EQ(second.use_count(), 1) << "the row and its connections let go of the job";
}

// Works in two processes: a child run of this test program draws the rows on the private display
// and saves a screenshot, which is then read back and its pixels counted.
TEST(RenderQueuePicture, AColumnOfFourRowsIsDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // Tall enough for four rows.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "640x720x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "RenderQueuePictureChild.Draw", {{"SOLVANE_RENDER_QUEUE_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_RENDER_QUEUE_PICTURE));
  ASSERT_EQ(image.size(), QSize(640, 720));
  // The still's camera thumbnail (its blue sky) and the outlines of the
  // three generated ones, in the palette's Dark, are all there.
  int sky = 0, outline = 0;
  // Scans the whole screen and counts exact colours, so the checks do not depend on where the
  // layout puts the rows.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      sky += image.pixelColor(x, y) == QColor(40, 90, 160);
      outline += image.pixelColor(x, y) == QColor(28, 28, 28);
    }
  // The sky is the upper 55 of the thumbnail's 81 rows: 144 * 55 = 7920 pixels, of which nine
  // tenths, 7128, must be exceeded.
  EXPECT_GT(sky, 144 * 55 * 9 / 10);
  // Each outline is about 2 * (144 + 81) = 450 pixels, so three make 1350 and the limit is 1215.
  // The tenth allowed also covers the corners, which this sum counts twice.
  EXPECT_GT(outline, 3 * 2 * (144 + 81) * 9 / 10);
}

// The drawing half. In an ordinary run the variable is unset and the test skips itself.
TEST(RenderQueuePictureChild, Draw) {
  if (!std::getenv("SOLVANE_RENDER_QUEUE_PICTURE")) GTEST_SKIP() << "run by RenderQueuePicture";
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  // Declared before the page, so it is destroyed after the rows that show its job.
  const auto slot = std::make_unique<CameraConfig>(nullptr, -1);
  slot->setObjectName(QStringLiteral("Hall from the gallery, looking down"));
  const auto still = stillJob(slot.get());
  still->thumbnail = QPixmap(144, 81);
  still->thumbnail.fill(QColor(40, 90, 160));
  {
    // The inner block ends the painter before the pixmap is used again. The ground starts at y =
    // 55 and is 26 high, which leaves the 55 rows of sky that the parent test counts.
    QPainter painter(&still->thumbnail);
    painter.fillRect(0, 55, 144, 26, QColor(120, 100, 70));
  }
  still->task->overrides[kOverrideOutputWidth] = 1280;
  still->task->overrides[kOverrideOutputHeight] = 720;
  still->task->overrides[kOverrideCameraType] = 5;
  const auto disabled = sequenceJob();
  disabled->enabled = false;
  disabled->taskName = QStringLiteral("Render Task #3");
  QWidget page;
  page.setWindowFlags(Qt::FramelessWindowHint);
  page.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&page);
  // Only the still brings its own thumbnail; the other three are sequences with generated ones,
  // which gives the three outlines counted by the parent.
  for (const auto& job : {still, sequenceJob(), disabled, frameListJob()}) column->addWidget(new RenderQueueItemWidget(job));
  column->addStretch(1);
  // Covers the display exactly, so the screenshot holds nothing but the page.
  page.setGeometry(0, 0, 640, 720);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 30000));
  // Being exposed does not mean that everything is painted, so pending events are worked off
  // before the grab.
  testsupport::settleEvents();
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_RENDER_QUEUE_PICTURE)));
}

}  // namespace
