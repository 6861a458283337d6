// The render progress window on the offscreen platform, with its time driven
// by the test: the bars of a still and of a sequence, the durations it
// shows, what a pause leaves out, which controls each kind of job shows,
// the console lines and what its buttons ask of the application.
#include "app/dialogs/tovira_render_progress_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/render_progress_application.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "utils/core/timer.h"

namespace {

// Nanoseconds of the counter every timer reads while a test runs here.
int64_t g_nowNs = 0;
int64_t testCounter() { return g_nowNs; }
void advanceMs(int64_t ms) { g_nowNs += ms * 1000000; }

struct RecordingProgressApplication : RenderProgressApplication {
  bool consoleStatusEnabled() const override { return console; }
  void onFileAbortSnapshot() override { calls.push_back("abort"); }
  void onFileAbortSnapshotAndSave() override { calls.push_back("stop and save"); }
  void showRenderPause(bool pausing) override { calls.push_back(pausing ? "pause" : "resume"); }
  bool console = false;
  std::vector<std::string> calls;
};

class RenderProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nowNs = 1'000'000'000;
    ZUtils::Timer::setCounterForTesting(&testCounter);
  }
  void TearDown() override {
    dialog.reset();
    ZUtils::Timer::setCounterForTesting(nullptr);
  }
  void make() { dialog = std::make_unique<ToviraRenderProgressDialog>(&app); }
  QPushButton* button(const QString& text) const {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Standard output of the updates.
  std::string printedBy(const std::vector<std::pair<int, int>>& updates, int maxSamples) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    for (const auto& [frame, samples] : updates) dialog->updateProgress(frame, samples, maxSamples);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  QApplication& qtApp = testsupport::testApplication();
  RecordingProgressApplication app;
  std::unique_ptr<ToviraRenderProgressDialog> dialog;
};

TEST_F(RenderProgressDialogTest, TheBarsCountHundredthsOfAPercentOfTheFrameAndOfTheJob) {
  make();
  dialog->begin(1);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->windowTitle(), "Rendering HQ snapshot");
  dialog->updateProgress(1, 50, 100);
  EXPECT_EQ(dialog->frameBar->value(), 5000);
  EXPECT_EQ(dialog->totalBar->value(), 5000);
  EXPECT_EQ(dialog->itemLabel->text(), "HQ snapshot");

  dialog->begin(4);
  EXPECT_EQ(dialog->frameBar->value(), 0);
  EXPECT_EQ(dialog->totalBar->value(), 0);
  EXPECT_EQ(dialog->windowTitle(), "Rendering HQ sequence");
  EXPECT_EQ(dialog->itemLabel->text(), "HQ sequence frame 1 of 4");
  dialog->updateProgress(1, 100, 100);
  dialog->updateProgress(2, 50, 100);
  EXPECT_EQ(dialog->frameBar->value(), 5000) << "a new frame starts its bar again";
  EXPECT_EQ(dialog->totalBar->value(), 3750);
  EXPECT_EQ(dialog->itemLabel->text(), "HQ sequence frame 2 of 4");
  // Within a frame the bar only grows.
  dialog->updateProgress(2, 10, 100);
  EXPECT_EQ(dialog->frameBar->value(), 5000);
  EXPECT_EQ(dialog->totalBar->value(), 3750);
  EXPECT_EQ(dialog->frameBar->maximum(), 10000);
  EXPECT_TRUE(dialog->frameBar->isTextVisible());
}

TEST_F(RenderProgressDialogTest, DurationsAreHoursMinutesAndSecondsWithWholeDaysInFront) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {5000, "00:00:05"},
      {5999, "00:00:05"},
      {90000, "00:01:30"},
      {86399999, "23:59:59"},
      {86400000, "1:00:00:00"},
      {86400000 + 3600000 + 60000 + 1000, "1:01:01:01"},
      {12LL * 86400000 + 7200000, "12:02:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToviraRenderProgressDialog::formatDuration(c.ms), c.text) << c.ms;
}

TEST_F(RenderProgressDialogTest, TheTimesFollowTheCountedRenderingEveryHalfSecondAndAPauseIsLeftOut) {
  make();
  dialog->begin(1);
  advanceMs(30000);
  dialog->updateProgress(1, 25, 100);
  EXPECT_EQ(dialog->elapsedLabel->text(), "Elapsed: 00:00:30");
  EXPECT_EQ(dialog->remainingLabel->text(), "Remaining: 00:01:30");
  // Not 500 ms later: the labels wait.
  advanceMs(400);
  dialog->updateProgress(1, 50, 100);
  EXPECT_EQ(dialog->elapsedLabel->text(), "Elapsed: 00:00:30");
  EXPECT_EQ(dialog->elapsedMs, 30400);

  // Paused for ten minutes, then one second more.
  QPushButton* pause = dialog->pauseButton;
  pause->click();
  EXPECT_EQ(pause->text(), "Resume");
  advanceMs(600000);
  pause->click();
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"pause", "resume"}));
  advanceMs(1600);
  dialog->updateProgress(1, 50, 100);
  EXPECT_EQ(dialog->elapsedMs, 32000);
  EXPECT_EQ(dialog->elapsedLabel->text(), "Elapsed: 00:00:32");
  EXPECT_EQ(dialog->remainingLabel->text(), "Remaining: 00:00:32");

  // At 0 % nothing remains to be estimated.
  dialog->begin(2);
  EXPECT_EQ(dialog->elapsedLabel->text(), "Elapsed: 00:00:00") << "the job before is not this one";
  advanceMs(1000);
  dialog->updateProgress(1, 0, 100);
  EXPECT_EQ(dialog->elapsedLabel->text(), "Elapsed: 00:00:01");
  EXPECT_EQ(dialog->remainingLabel->text(), "Remaining: 00:00:00");
}

TEST_F(RenderProgressDialogTest, SequencesHideStopAndSaveAndStillsHideTheTotal) {
  make();
  for (int frames : {1, 5, 1}) {
    dialog->begin(frames);
    const bool still = frames == 1;
    EXPECT_EQ(dialog->stopAndSaveButton->isVisible(), still) << frames;
    EXPECT_EQ(dialog->totalLabel->isVisible(), !still) << frames;
    EXPECT_EQ(dialog->totalBar->isVisible(), !still) << frames;
    EXPECT_TRUE(button("Abort")->isVisible());
    EXPECT_EQ(dialog->pauseButton->text(), "Pause");
  }
  EXPECT_EQ(button("Abort")->objectName(), "primaryRedButton");
  EXPECT_EQ(dialog->pauseButton->objectName(), "secondaryButton");
  EXPECT_EQ(dialog->stopAndSaveButton->objectName(), "secondaryButton");
  EXPECT_EQ(dialog->totalLabel->text(), "Total");
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
}

TEST_F(RenderProgressDialogTest, AbortAndStopAndSaveCloseTheWindowAndEndTheJob) {
  make();
  const struct {
    const char* button;
    const char* call;
  } cases[] = {{"Abort", "abort"}, {"Stop and save", "stop and save"}};
  for (const auto& c : cases) {
    app.calls.clear();
    dialog->begin(1);
    button(c.button)->click();
    EXPECT_FALSE(dialog->isVisible()) << c.button;
    EXPECT_EQ(dialog->result(), QDialog::Rejected) << c.button;
    EXPECT_EQ(app.calls, std::vector<std::string>{c.call});
  }
}

TEST_F(RenderProgressDialogTest, TheConsoleGetsALineForEachPercentGainedAndOneAtTheEnd) {
  app.console = true;
  make();
  dialog->begin(1);
  // 0.4 % steps: a line once a whole percent more is done.
  std::vector<std::pair<int, int>> updates;
  for (int s = 1; s <= 8; ++s) updates.push_back({1, s});
  EXPECT_EQ(printedBy(updates, 250), "Job 1.20% done...\nJob 2.40% done...\n");
  // Then to the end, with the last pass reported twice: every line at least
  // a percent above the one before and as soon as it is, the end once.
  updates.clear();
  for (int s = 9; s <= 250; ++s) updates.push_back({1, s});
  updates.push_back({1, 250});
  const std::string rest = printedBy(updates, 250);
  std::vector<double> percents;
  for (size_t at = 0; (at = rest.find("Job ", at)) != std::string::npos; at += 4)
    percents.push_back(std::stod(rest.substr(at + 4)));
  ASSERT_GT(percents.size(), 50u) << rest;
  // 9 of 250 is 3.6 %, but the bar step is truncated from a float product.
  EXPECT_DOUBLE_EQ(percents.front(), 3.59);
  double before = 2.4;
  for (size_t i = 0; i + 1 < percents.size(); ++i) {
    EXPECT_GE(percents[i] - before, 0.995) << percents[i];
    EXPECT_LT(percents[i] - before, 1.405) << percents[i];
    before = percents[i];
  }
  EXPECT_EQ(rest.substr(rest.size() - 20), "Job 100.00% done...\n");
  EXPECT_EQ(rest.find("Job 100.00%"), rest.rfind("Job 100.00%"));
  // A new job counts from 0 again.
  dialog->begin(2);
  EXPECT_EQ(printedBy({{1, 1}, {2, 1}}, 2), "Job 25.00% done...\nJob 75.00% done...\n");

  // Without console status nothing is printed.
  app.console = false;
  make();
  dialog->begin(1);
  EXPECT_EQ(printedBy({{1, 1}, {1, 2}}, 2), "");
}

}  // namespace
