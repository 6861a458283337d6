// The render setup dialog in the started application: a window of the main
// window, its quality box applying the main window's presets, the memory
// estimate of a requested size from the core, its preparation in the image
// or the scene folder, the render paused while the dialog is open; and the
// progress window the jobs drive, with its pause, abort and stop-and-save.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/tovira_render_progress_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/jobs/tovira_tasks.h"
#include "app/network/render_quality_presets.h"
#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "zvdx/core/tovira_core.h"

namespace apptest {
namespace {

using RenderSetupApp = StartedAppTest;
using Dialog = ToviraRenderStartDialog;

// Jobs of the started application with the progress window they drive.
class RenderProgressApp : public StartedAppTest {
 protected:
  // The base set-up has to run before start(), and the span and resolution need the started
  // application. The span 10 to 40 holds every frame the jobs below use, and the small image keeps
  // them short.
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
    app->animationRoot()->setSpanFrames(10, 40);
    app->appProps()->setSnapshotRes(QSize(128, 128));
  }
  // Builds a job without queueing it. The defaults give the still at frame 10 with a frame count
  // of 1, while frames 10 to 12 give 12 - 10 + 1 = 3. The current frame starts at the first.
  std::shared_ptr<OfflineRenderTaskInfo> job(const std::string& image, int samples, int first = 10,
                                             int last = 10) {
    auto task = std::make_shared<OfflineRenderTaskInfo>();
    task->imagePath = ZUtils::CharString((folder / image).c_str());
    task->samples = samples;
    task->firstFrame = task->currentFrame = first;
    task->lastFrame = last;
    task->frameCount = last - first + 1;
    return task;
  }
  // Null until a job has opened the window, so callers that may run earlier test the pointer
  // first.
  ToviraRenderProgressDialog* progress() const { return testWindow(app->mainWindow())->renderProgressDialog(); }
  // One tick of the application and its events.
  void tick() {
    // The application works first and its events follow, so the widgets are up to date when the
    // next condition is read.
    app->onIdleTick();
    QCoreApplication::processEvents();
  }
  // Ticks until `done` holds, at most 20 s; whether it did.
  bool tickUntil(const std::function<bool()>& done) {
    // The condition is read before the first tick, and once more after the loop, so one that comes
    // true on the last tick still counts.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) tick();
    return done();
  }
  // Both parts are needed: the queue may be empty while its last job still runs, and no job may be
  // running while others wait.
  bool idle() const { return app->taskQueue.empty() && app->currentJob.state == kJobNone; }
  bool exists(const std::string& name) const { return std::filesystem::exists(folder / name); }
  // Finds a button by its visible text and gives null if none has it. The progress window has to
  // exist already.
  QPushButton* button(const QString& text) const {
    for (QPushButton* b : progress()->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
};

TEST_F(RenderProgressApp, AJobOpensTheWindowWhichFollowsItsPassesAndClosesAtTheEnd) {
  struct Seen {
    int frame, frameBar, totalBar;
    std::string item;
  };
  // The file carries the frame's own number, 12, while the item text counts within the job, so the
  // same frame is "3 of 3".
  const struct {
    const char* what;
    int first, last, samples;
    const char* file;
    std::string lastItem;
  } cases[] = {
      {"still", 10, 10, 6, "still.png", "HQ snapshot"},
      {"sequence", 10, 12, 3, "sequence.00012.png", "HQ sequence frame 3 of 3"},
  };
  // Kept outside the loop, so the second job can be checked to reuse the first one's window.
  ToviraRenderProgressDialog* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->queueTask(job(c.what + std::string(".png"), c.samples, c.first, c.last));
    std::vector<Seen> seen;
    // A sample is taken after each tick and before the idle check, but only while the window is
    // visible, so `seen` holds just what a user could have read.
    ASSERT_TRUE(tickUntil([&] {
      if (progress() && progress()->isVisible())
        seen.push_back({progress()->shownFrame, progress()->frameBar->value(), progress()->totalBar->value(),
                        progress()->itemLabel->text().toStdString()});
      return idle();
    }));
    ASSERT_TRUE(progress());
    if (!first) first = progress();
    EXPECT_EQ(progress(), first) << "made once and kept";
    EXPECT_EQ(progress()->parentWidget(), testWindow(app->mainWindow()));
    // A sequence's last frame may still be on its way to the disk; it
    // appears under its name once complete.
    EXPECT_TRUE(tickUntil([&] { return exists(c.file); }));
    // Open while the job ran, closed as accepted at its end.
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_EQ(progress()->result(), QDialog::Accepted);
    EXPECT_EQ(progress()->frameCount, c.last - c.first + 1);
    EXPECT_EQ(seen.back().item, c.lastItem);
    EXPECT_EQ(progress()->frameBar->value(), 10000) << "the last pass fills the frame's bar";
    if (c.first < c.last) EXPECT_EQ(progress()->totalBar->value(), 10000);
    // The total only grows and every frame of a sequence is shown, each
    // while the window is open.
    std::vector<int> frames;
    // The total may stand still but not fall. Repeated frames are folded into one, so samples
    // showing 1, 1, 2, 2, 3 become 1, 2, 3.
    for (size_t i = 0; i < seen.size(); ++i) {
      if (i > 0) EXPECT_GE(seen[i].totalBar, seen[i - 1].totalBar);
      if (frames.empty() || frames.back() != seen[i].frame) frames.push_back(seen[i].frame);
    }
    std::vector<int> all;
    // The expected list starts at 1 because the window counts frames from the job's start, not
    // from frame 10. A skipped frame or a step back would break the match.
    for (int f = 1; f <= c.last - c.first + 1; ++f) all.push_back(f);
    EXPECT_EQ(frames, all);
  }
}

TEST_F(RenderProgressApp, PauseHoldsTheJobAndTheViewAndResumeGoesOn) {
  TestMainWindow& window = *testWindow(app->mainWindow());
  // Enough passes that the job is still running when the pause button is clicked.
  app->queueTask(job("paused.png", 40));
  // Waits for visible progress, so that the pause falls inside a running job and not before it.
  ASSERT_TRUE(tickUntil([&] { return progress() && progress()->frameBar->value() > 0; }));
  QPushButton* pause = progress()->pauseButton;
  pause->click();
  EXPECT_EQ(pause->text(), "Resume");
  // The button sets bit 1; the render setup dialog uses bit 8, so the two pauses can be told
  // apart.
  EXPECT_EQ(app->pauseFlags, 1u);
  EXPECT_EQ(window.shownPauseFlags(), 1u);
  EXPECT_FALSE(window.runAction()->isChecked());
  EXPECT_EQ(app->appState, ToviraApp::RenderingOfflinePaused);
  // Both values are read after the click, so the ticks below are compared with the paused state
  // itself.
  const int held = progress()->frameBar->value();
  const int passes = app->currentJob.remainingPasses;
  for (int i = 0; i < 30; ++i) tick();
  EXPECT_EQ(app->currentJob.remainingPasses, passes) << "no pass while paused";
  EXPECT_EQ(progress()->frameBar->value(), held);
  EXPECT_TRUE(progress()->isVisible());
  // The same button resumes the job, so its text has to follow the state.
  pause->click();
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(app->pauseFlags, 0u);
  EXPECT_TRUE(window.runAction()->isChecked());
  ASSERT_TRUE(tickUntil([&] { return idle(); }));
  EXPECT_TRUE(exists("paused.png"));
  EXPECT_EQ(progress()->frameBar->value(), 10000);
  EXPECT_EQ(app->appState, ToviraApp::RenderingInteractive);
}

TEST_F(RenderProgressApp, AbortDropsTheImageAndStopAndSaveWritesItAndBothEmptyTheQueue) {
  // The buttons differ only in whether the image is written; both close the window as rejected and
  // empty the queue.
  const struct {
    const char* button;
    bool written;
  } cases[] = {{"Abort", false}, {"Stop and save", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    const std::string name = std::string(c.button) + ".png";
    // Long enough to be interrupted. The job behind it has a single sample, so it would soon leave
    // a file if it were not dropped.
    app->queueTask(job(name, 200));
    app->queueTask(job(std::string(c.button) + " behind.png", 1));
    // The bar runs to 10000, so 100 is one hundredth of it: the job has begun rendering and "Stop
    // and save" has something to write.
    ASSERT_TRUE(tickUntil([&] {
      return app->currentJob.isRunning() && progress()->isVisible() && progress()->frameBar->value() >= 100;
    }));
    QPushButton* b = button(c.button);
    ASSERT_TRUE(b);
    // The window, the job and the queue are checked right after the click, with no tick between,
    // so the button has to do all its work at once.
    b->click();
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_EQ(progress()->result(), QDialog::Rejected);
    EXPECT_EQ(app->currentJob.state, kJobNone);
    EXPECT_TRUE(app->taskQueue.empty());
    // A few ticks give a job left in the queue the chance to start before its file is looked for.
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(exists(name), c.written);
    EXPECT_FALSE(exists(std::string(c.button) + " behind.png")) << "the job behind is dropped";
    // Reading the image back shows that it is a complete file of the snapshot resolution although
    // the job was stopped early.
    if (c.written) EXPECT_EQ(QImage(QString::fromStdString(folder / name)).size(), QSize(128, 128));
  }
}

TEST_F(RenderSetupApp, TheDialogIsTheMainWindowsAndItsQualityBoxAppliesTheWindowsPreset) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  TestMainWindow& window = *testWindow(app->mainWindow());
  EXPECT_EQ(dialog.parentWidget(), &window);
  EXPECT_TRUE(dialog.isWindow());
  EXPECT_EQ(dialog.controls().qualityCombo->currentIndex(), window.qualityPresets()->currentIndex());
  // Changing the index emits the box's signal, so this takes the same path as a choice made by the
  // user.
  dialog.controls().qualityCombo->setCurrentIndex(2);
  EXPECT_EQ(window.qualityPresets()->currentIndex(), 2);
  // The core here offers neither OptiX nor Open Image Denoise.
  ASSERT_EQ(dialog.controls().denoiserCombo->count(), 1);
  EXPECT_EQ(dialog.controls().denoiserCombo->currentText(), "Solvane (fallback)");
  EXPECT_EQ(app->appProps()->snapshotDenoiserType(), 1);
}

TEST_F(RenderSetupApp, OpeningWritesTheBaselineAndShowsThePauseUntilCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  TestMainWindow& window = *testWindow(app->mainWindow());
  // The view has to be running first, or the unchecked action after opening would prove nothing.
  ASSERT_TRUE(window.runAction()->isChecked());
  window.onDialogStartOffline(0, 0, 1.0, false);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.isModal());
  // The shown flags are the application's own with bit 8 added, so a pause set elsewhere stays
  // visible.
  EXPECT_EQ(window.shownPauseFlags(), app->pauseFlags | 8u);
  EXPECT_FALSE(window.runAction()->isChecked());
  EXPECT_EQ(dialog.gpuMemoryBudget, int64_t(app->renderStats().gpuMemoryBudget));
  EXPECT_EQ(dialog.gpuMemoryUsage, int64_t(app->renderStats().gpuMemoryUsage));
  EXPECT_GT(dialog.gpuMemoryBudget, 0);
  // The interactive view's own estimate, from the core: the pixel buffers
  // with the post-processing images, the denoiser's and the light cache's.
  zvdx::ResolutionRequest view;
  // Output and render size are equal, so the estimate involves no scaling between them.
  view.outputWidth = view.renderWidth = app->renderResolution.width();
  view.outputHeight = view.renderHeight = app->renderResolution.height();
  view.denoiserMode = app->effectiveDenoiser(false);
  const zvdx::MemoryEstimate base = app->core()->estimateMemoryUsage(view);
  // The estimate is split over three figures: the total with the second post-processing entry for
  // the images, the first entry for the denoiser, and the light cache by itself.
  EXPECT_EQ(dialog.baseImageBytes, int64_t(base.total + base.postProcess[1]));
  EXPECT_EQ(dialog.baseDenoiserBytes, int64_t(base.postProcess[0]));
  EXPECT_EQ(dialog.baseLightCacheBytes, int64_t(base.lightCache));

  // A 3840 x 2160 still through the window's handler.
  {
    // With the spin boxes blocked, setting the size raises no signal of theirs, so the request
    // below is the one being checked. The block ends with this scope.
    const QSignalBlocker a(dialog.controls().widthSpin), b(dialog.controls().heightSpin);
    dialog.setResolution(3840, 2160);
  }
  dialog.requestMemoryEstimate();
  zvdx::ResolutionRequest uhd;
  // This request has to match the one the dialog makes field by field, or the two figures would
  // differ.
  uhd.outputWidth = uhd.renderWidth = 3840;
  uhd.outputHeight = uhd.renderHeight = 2160;
  uhd.offline = 1;
  // A job without the denoiser makes none of its buffers: the estimate follows the dialog's box.
  uhd.noDenoiseBlend = dialog.controls().denoiserCheck->isChecked() ? 0 : 1;
  uhd.reducedExtras = 1;
  // Asks for the offline denoiser, where the view's estimate above asked for the interactive one.
  uhd.denoiserMode = app->effectiveDenoiser(true);
  const zvdx::MemoryEstimate need = app->core()->estimateMemoryUsage(uhd);
  // What the job allocates, not its difference from the view's.
  const int64_t pixelBuffers = int64_t(need.total + need.postProcess[1]);
  EXPECT_GT(pixelBuffers, dialog.baseImageBytes);
  // A megabyte is 1000000 bytes here and the division drops the rest, so 1999999 bytes would read
  // "1 MB".
  EXPECT_EQ(dialog.controls().imageMemoryLabel->text().toStdString(),
            QStringLiteral("%1 MB").arg(pixelBuffers / 1000000).toStdString());

  dialog.controls().cancelButton->click();
  EXPECT_FALSE(dialog.isVisible());
  // Cancelling takes away bit 8 alone, and the run action is checked again only if no other pause
  // is left.
  EXPECT_EQ(window.shownPauseFlags(), app->pauseFlags & ~8u);
  EXPECT_EQ(window.runAction()->isChecked(), app->pauseFlags == 0);
}

TEST_F(RenderSetupApp, OpeningPreparesInTheImageFolderElseTheScenesAndStartRendersThere) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  TestMainWindow& window = *testWindow(app->mainWindow());
  const Dialog::Controls& ui = dialog.controls();
  std::filesystem::create_directories(folder / "scenes");
  std::filesystem::create_directories(folder / "images");
  // The scene file itself is never created; its name is enough to give the folder.
  app->sceneProps()->setFilenameScene(QString::fromStdString(folder / "scenes/room.zvscene"));
  const struct {
    const char* what;
    std::string imageFolder;
    std::string output;
  } cases[] = {
      {"no image folder yet", "", folder / "scenes/render.png"},
      {"the image prompt's folder", folder / "images", folder / "images/render.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty folder stands for no image saved so far, and the output then falls back to the
    // scene's folder.
    window.dialogFolders[TestMainWindow::SaveImageFolder] = QString::fromStdString(c.imageFolder);
    // Cleared so that the path checked below is the one this opening prepares, not the one from
    // the case before.
    ui.outputPathEdit->clear();
    window.onDialogStartOffline(0, 0, 24.0, false);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.defaultsLoaded);
    EXPECT_EQ(ui.outputPathEdit->text().toStdString(), c.output);
    EXPECT_EQ(app->pauseFlags & 8u, 8u) << "the view really pauses";
    ui.cancelButton->click();
    EXPECT_EQ(app->pauseFlags & 8u, 0u);
  }
  // "Start" ends the pause and renders into the prepared name.
  window.onDialogStartOffline(0, 0, 24.0, false);
  // The image folder of the last case is still set, so the job goes to images/render.png.
  ui.stillImageRadio->click();
  dialog.setResolution(128, 128);
  ui.samplesSpin->setValue(2);
  ui.startButton->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(app->pauseFlags & 8u, 0u);
  QElapsedTimer t;
  t.start();
  // Ticks at least once before asking whether the work is done, and gives up after 20 seconds.
  do {
    app->onIdleTick();
    QCoreApplication::processEvents();
  } while ((!app->taskQueue.empty() || app->currentJob.state != kJobNone) && t.elapsed() < 20000);
  // The size confirms that the resolution set in the dialog reached the file under the prepared
  // name.
  EXPECT_EQ(QImage(QString::fromStdString(folder / "images/render.png")).size(), QSize(128, 128));
  ASSERT_TRUE(window.renderProgressDialog());
  EXPECT_EQ(window.renderProgressDialog()->result(), QDialog::Accepted);
}

TEST_F(RenderSetupApp, AnAppliedProjectPreparesTheDialogForTheAnimationWithoutOpeningIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  const std::string project = folder / "frames.solvane";
  // The project is an empty object. The temporary stream closes at the end of the statement, so
  // the file is complete before it is loaded.
  std::ofstream(project) << "{}";
  app->animationRoot()->setSpanFrames(20, 30);
  // Makes sure that loading the project is what prepares the dialog.
  ASSERT_FALSE(dialog.defaultsLoaded);
  ASSERT_TRUE(app->loadConfig(QString::fromStdString(project), false, true));
  // The span is read back after loading, so the limits are compared with the frames in force and
  // not with 20 and 30.
  const int first = app->animationRoot()->startFrame(), last = app->animationRoot()->endFrame();
  ASSERT_LT(first, last);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(dialog.defaultsLoaded);
  EXPECT_TRUE(dialog.controls().sequenceRadio->isEnabled());
  // The limits keep a sequence at two frames or more: for a span of 20 to 30 the first frame goes
  // up to 29 and the last runs from 21 to 30.
  EXPECT_EQ(dialog.controls().firstFrameSpin->maximum(), last - 1);
  EXPECT_EQ(dialog.controls().lastFrameSpin->maximum(), last);
  EXPECT_EQ(dialog.controls().lastFrameSpin->minimum(), first + 1);
}

}  // namespace
}  // namespace apptest
