// The program's window around high-quality renders, viewport capture,
// camera recording and playback in a started application: the messages
// and labels the end of a render gives, the render dialog over the
// timeline's trimmed frames, the capture controls through a capture and
// a file that cannot be written, and where Play starts. Boxes and dialogs
// are answered through the message layer's test hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/dialogs/tovira_render_progress_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/project/animation.h"
#include "app/props/scene_props.h"
#include "main_window_fixture.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_spin_box.h"

namespace apptest {
namespace {

// Bits of the window's statusFlags(). A render job holds the first from its begin call to its end,
// and a viewport capture holds the second while it runs.
constexpr uint32_t kHighQuality = 0x04;
constexpr uint32_t kCapture = 0x08;

class OfflineFeedbackApp : public ProgramWindowAppTest {
 protected:
  // The label belongs to the statistics dialog, so the tests read and preset it there rather than
  // on the main window.
  QLabel* offlineTimeLabel() const { return window().sceneStatsDialog()->offlineTimeLabel; }
};

// Calls the end handlers directly with made-up times and frame counts, so no render runs. Each row
// starts from the same preset label, message and flag, which makes "left alone" distinguishable
// from "set".
TEST_F(OfflineFeedbackApp, TheEndOfAStillOrASequenceIsReportedInLabelStatusBarAndLog) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // A marker is needed because an empty label is itself an expected result: an aborted still
  // clears the text, while a sequence frame must not touch it.
  const QString kept = QStringLiteral("(kept)");
  struct Case {
    const char* name;
    std::function<void(ToviraQMainWindow&)> end;
    QString label;    // (kept): left as it was
    QString message;  // empty: none
    bool highQualityAfter;
  };
  // The label adds both times, 1.5 + 0.25 = 1.750, while the message lists them apart. For a
  // sequence, 125.9 s is 2.10 minutes in the label, but the message drops the fraction and says 2m
  // 5s. Stopping at frame 4 of 10 counts as aborted even with the flag false, and so does frame 10
  // of 10 with the flag true.
  const Case cases[] = {
      {"a saved still",
       [](ToviraQMainWindow& w) { w.endSnapshot(QStringLiteral("C:/out/a.png"), 1.5f, 0.25f, 0, 1, false); },
       "Last snapshot rendered and saved in 1.750 seconds",
       "Snapshot rendered in 1.5 seconds (+0.25s to write file): C:/out/a.png", false},
      {"a still without a file name",
       [](ToviraQMainWindow& w) { w.endSnapshot(QString(), 1.5f, 0.25f, 0, 1, false); },
       "Last snapshot rendered and saved in 1.750 seconds", "Snapshot rendered in 1.5 seconds (+0.25s to write file)",
       false},
      {"an aborted still", [](ToviraQMainWindow& w) { w.endSnapshot(QString(), 3.0f, 0.0f, 0, 0, true); }, "",
       "Snapshot render aborted", false},
      {"a frame of a sequence",
       [](ToviraQMainWindow& w) { w.endSnapshot(QString(), 12.3456789f, 0.0f, 3, 10, false); }, kept,
       "Sequence frame 3 of 10 rendered in 12.3457 seconds", true},
      {"an aborted frame of a sequence",
       [](ToviraQMainWindow& w) { w.endSnapshot(QString(), 2.0f, 0.0f, 3, 10, true); }, kept, "", true},
      {"a complete sequence", [](ToviraQMainWindow& w) { w.endSequence(125.9f, 10, 10, false); },
       "Last sequence rendered in 2.10 minutes", "Complete sequence of 10 frames rendered in 2m 5s", false},
      {"a sequence that stopped early", [](ToviraQMainWindow& w) { w.endSequence(30.0f, 4, 10, false); }, "",
       "Sequence aborted on frame 4 of 10", false},
      {"an aborted sequence at its last frame", [](ToviraQMainWindow& w) { w.endSequence(30.0f, 10, 10, true); },
       "", "Sequence aborted on frame 10 of 10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offlineTimeLabel()->setText(QStringLiteral("earlier render"));
    w.showStatusMessage(QStringLiteral("before"), 0);
    // No job was begun here, so the flag is raised by hand to give the end call something to
    // clear. Frames inside a sequence must leave it raised, because the job goes on.
    w.setStatusFlag(kHighQuality, true);
    c.end(w);
    EXPECT_EQ(offlineTimeLabel()->text(), c.label == kept ? QStringLiteral("earlier render") : c.label);
    EXPECT_EQ(w.statusMessage(), c.message.isEmpty() ? QStringLiteral("before") : c.message);
    // An aborted sequence frame reports nothing itself; the abort is announced by endSequence. The
    // timeout and log are therefore checked just for rows with a message.
    if (!c.message.isEmpty()) {
      EXPECT_EQ(w.statusMessageTimeout(), 10000);
      EXPECT_NE(debugLog().find(c.message.toStdString()), std::string::npos);
    }
    EXPECT_EQ((w.statusFlags() & kHighQuality) != 0, c.highQualityAfter);
  }
}

// Follows one dialog object through two jobs. It is created on first use, hidden at the end of a
// job and reused, so the pointer taken from the first job must still be valid in the second.
TEST_F(OfflineFeedbackApp, AJobsProgressWindowAndTagLastUntilItsStillOrSequenceEnds) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  EXPECT_EQ(w.renderProgressDialog(), nullptr);
  w.beginSnapshotSequence(3);
  ToviraRenderProgressDialog* progress = w.renderProgressDialog();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(w.statusFlags() & kHighQuality);
  w.updateSnapshotProgress(1, 5, 10);
  // Frame 1 of 3 ends here, which must not close the window or drop the tag; endSequence does
  // that.
  w.endSnapshot(QString(), 1.0f, 0.0f, 1, 3, false);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_TRUE(w.statusFlags() & kHighQuality);
  w.endSequence(3.0f, 3, 3, false);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(w.statusFlags() & kHighQuality);
  // The window is kept for the next job.
  w.beginSnapshotSequence(1);
  EXPECT_EQ(w.renderProgressDialog(), progress);
  EXPECT_TRUE(progress->isVisible());
  // A job of one still has no endSequence call, so endSnapshot must close the window itself, here
  // on the aborted path.
  w.endSnapshot(QString(), 1.0f, 0.0f, 0, 1, true);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(w.statusFlags() & kHighQuality);
}

// The range offered is the span less its offsets: 0 + 10 = 10 for the first frame and 100 - 5 = 95
// for the last. The second row changes the rate to 30 and must give the same frames, and the third
// checks the untrimmed span.
TEST_F(OfflineFeedbackApp, RenderSetupOffersTheTimelinesFramesInsideItsOffsetsAndShowsThePause) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  Animation& timeline = *app->animationRoot();
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  struct Case {
    double fps;
    int head, tail;
    uint32_t pauseFlags;
    int first, last;
  };
  const Case cases[] = {
      {24.0, 10, 5, 0u, 10, 95},
      {30.0, 10, 5, 1u, 10, 95},
      {25.0, 0, 0, 0u, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    timeline.setFps(c.fps, false);
    timeline.setSpanFrames(0, 100);
    timeline.setOffsetInFrames(c.head);
    timeline.setOffsetOutFrames(c.tail);
    // Read back first, so that an offset the timeline did not take stops the test here instead of
    // showing up as a wrong dialog range.
    ASSERT_EQ(timeline.offsetInFrames(), c.head);
    ASSERT_EQ(timeline.offsetOutFrames(), c.tail);
    app->onPauseRender(c.pauseFlags);
    w.highQualityRenderAction()->trigger();
    EXPECT_TRUE(dialog.isVisible());
    // The frames offered; a range chosen before is kept inside them.
    EXPECT_EQ(dialog.controls().firstFrameSpin->minimum(), c.first);
    EXPECT_EQ(dialog.controls().lastFrameSpin->maximum(), c.last);
    EXPECT_DOUBLE_EQ(dialog.controls().fpsSpin->value(), c.fps);
    // The open dialog adds its own bit to the pause flags already shown: 0 becomes 8 and 1 becomes
    // 9. Cancelling must take away that bit alone and leave an earlier pause standing. This 8 is a
    // pause flag and has nothing to do with kCapture, which has the same value.
    EXPECT_EQ(w.shownPauseFlags(), c.pauseFlags | 8u);
    dialog.controls().cancelButton->click();
    EXPECT_EQ(w.shownPauseFlags(), c.pauseFlags);
  }
}

// One action both starts and stops the capture, so its text, its check mark, the status flag and
// the separate stop action must change together. The second half checks that a failed start leaves
// the four as they were when idle.
TEST_F(OfflineFeedbackApp, QuickRecordShowsTheCaptureUntilStoppedOrItsFileCannotBeWritten) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  testsupport::TempFolder folder;
  // The generated file goes beside the scene file.
  app->sceneProps()->setFilenameScene(QString::fromStdString(folder / "room.zvscene"));
  answerWith(QMessageBox::Ok);
  QAction* quick = w.quickRecordAction();
  ASSERT_TRUE(quick->isCheckable());

  quick->trigger();
  EXPECT_TRUE(quick->isChecked());
  EXPECT_EQ(quick->text(), QStringLiteral("Stop Recording Viewport"));
  EXPECT_TRUE(w.statusFlags() & kCapture);
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Started capturing viewport"));
  EXPECT_TRUE(w.stopRecordingAction()->isEnabled());
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(asked.empty()) << asked.front().text.toStdString();
  ASSERT_TRUE(tickFrames(3));
  quick->trigger();
  EXPECT_FALSE(quick->isChecked());
  EXPECT_EQ(quick->text(), QStringLiteral("Quick Record Viewport"));
  EXPECT_FALSE(w.statusFlags() & kCapture);
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Stopped capturing viewport"));
  EXPECT_EQ(w.statusMessageTimeout(), 10000);
  EXPECT_FALSE(w.stopRecordingAction()->isEnabled());
  int videos = 0;
  // Counts .mp4 files whose name starts with "room_", taken from the scene file's name. rfind with
  // position 0 matches at the start of the name and nowhere else.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    if (entry.path().extension() == ".mp4" && entry.path().filename().string().rfind("room_", 0) == 0) ++videos;
  EXPECT_EQ(videos, 1);

  // A file that cannot be written: the application says so, the controls go back.
  for (const bool quickly : {true, false}) {
    SCOPED_TRACE(quickly ? "quick record into a folder that is a file" : "the capture dialog's file");
    // A path below a regular file cannot be created whatever the user's permissions, so the
    // failure does not depend on who runs the test.
    const std::string blocker = folder / "not_a_folder";
    { std::ofstream(blocker) << "x"; }
    app->sceneProps()->setFilenameScene(QString::fromStdString(blocker + "/room.zvscene"));
    // The second argument is the path the file dialog returns. The quick recording takes its
    // folder from the scene's file name instead, so both are pointed below the blocker.
    answerWith(QMessageBox::Ok, QString::fromStdString(blocker + "/clip.mp4"));
    if (quickly)
      quick->trigger();
    else
      w.onStartRecording();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().text, QStringLiteral("Can't write to file location"));
    EXPECT_FALSE(quick->isChecked());
    EXPECT_EQ(quick->text(), QStringLiteral("Quick Record Viewport"));
    EXPECT_FALSE(w.statusFlags() & kCapture);
    EXPECT_FALSE(w.stopRecordingAction()->isEnabled());
  }
}

// The two timeouts carry the meaning: 0 for a message that stands as long as the recording runs,
// 10000 for the closing one, which may expire.
TEST_F(OfflineFeedbackApp, CameraRecordingShowsItsTagAndAMessageThatStaysWhileItRuns) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  w.toggleCameraRecording();
  EXPECT_TRUE(w.recordAction()->isChecked());
  EXPECT_TRUE(w.statusFlags() & 0x02u);
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Recording camera..."));
  EXPECT_EQ(w.statusMessageTimeout(), 0);
  w.toggleCameraRecording();
  EXPECT_FALSE(w.recordAction()->isChecked());
  EXPECT_FALSE(w.statusFlags() & 0x02u);
  EXPECT_EQ(w.statusMessage(), QStringLiteral("Stopped. Camera recording saved."));
  EXPECT_EQ(w.statusMessageTimeout(), 10000);
}

// Play rewinds just when it could not advance: at the trimmed end with looping off. With looping
// on, or from the middle, it starts where the time stands.
TEST_F(OfflineFeedbackApp, PlayAtTheTrimmedEndWithoutLoopingStartsAtTheTrimmedStart) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  Animation& timeline = *app->animationRoot();
  timeline.setFps(25.0, false);
  timeline.setSpanFrames(0, 100);
  timeline.setOffsetInFrames(10);
  timeline.setOffsetOutFrames(5);
  // Worked out from the timeline's own values rather than written as numbers, because the times
  // below are compared exactly. At 25 frames per second the trims of 10 and 5 frames give 0.4 and
  // 3.8 seconds.
  const double trimmedStart = timeline.start() + timeline.offsetIn();
  const double trimmedEnd = timeline.end() - timeline.offsetOut();
  struct Case {
    const char* name;
    bool loop;
    double at;
    double startsAt;
  };
  const Case cases[] = {
      {"at the end", false, trimmedEnd, trimmedStart},
      {"at the end, looping", true, trimmedEnd, trimmedEnd},
      {"in the middle", false, 2.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timeline.setLoop(c.loop);
    timeline.setTime(c.at, true);
    ASSERT_EQ(timeline.time(), c.at);
    w.playButton()->click();
    EXPECT_TRUE(app->animationPlaying);
    // No frame is ticked between the click and this check, so the time seen is where playback
    // starts, before it has advanced.
    EXPECT_EQ(timeline.time(), c.startsAt);
    w.playButton()->click();
    EXPECT_FALSE(app->animationPlaying);
    // Pausing moves nothing.
    EXPECT_EQ(timeline.time(), c.startsAt);
  }
}

TEST_F(OfflineFeedbackApp, TheSceneLoadTextGoesToTheStatistics) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The two bytes are the UTF-8 form of one accented letter. Read as Latin-1 they would become two
  // characters, and the comparison below would fail.
  window().updateLoadInfo("Loaded in 1.2 s \xc3\xa9");
  EXPECT_EQ(window().sceneStatsDialog()->loadTimeLabel->text(), QStringLiteral("Loaded in 1.2 s \u00e9"));
}

}  // namespace
}  // namespace apptest
