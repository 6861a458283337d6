// The idle tick on the start-up scene: frames reach the viewport widget, the
// viewport frame shows after the first frames, a hidden window and a paused
// one cost a sleep instead of a frame, frame failures are reported once, the
// statistics refresh at a bounded rate and the viewport size decides when a
// new render size is asked for.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/started_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/viewport_widget.h"
#include "support/fake_counter.h"

namespace apptest {
namespace {

using IdleTickTest = StartedAppTest;

const char kRenderError[] =
    "RENDER ERROR! Most likely insufficient GPU memory. Check debug log for error messages.";

TEST_F(IdleTickTest, Tick_FramesOfTheStartupSceneReachTheViewportAndItsFrameShowsAfterThree) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start(240, 180));
  // A quick machine ticks within the rest a change's previews wait for, and
  // the view shows its preview without a new frame: these frames count
  // whole samples.
  app->core()->navigationRestMs = 0;
  QFrame* frame = testWindow(app->mainWindow())->viewportFrame();
  EXPECT_FALSE(frame->isVisible());
  ASSERT_TRUE(tickFrames(3));
  EXPECT_EQ(app->framesSinceSceneLoad, 3);
  EXPECT_FALSE(frame->isVisible()) << "three frames are not more than three";
  ASSERT_TRUE(tickFrames(3));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(app->lastFrameStatus(), 0);

  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  AppRenderer& renderer = *app->appRenderer();
  EXPECT_EQ(QSize(renderer.width, renderer.height), viewport->size()) << "the swap chain follows the widget";
  EXPECT_EQ(app->lastViewportSize, testWindow(app->mainWindow())->viewportWrapper()->size() - QSize(4, 4));
  EXPECT_EQ(viewport->size(), app->lastViewportSize);
  const QImage shown = viewport->grab().toImage().convertToFormat(QImage::Format_RGBX8888);
  const QImage buffer = readBackBuffer(renderer, int(renderer.lastBackBufferIndex));
  // Under a display server, what the screen shows (for a look at it).
  if (const char* path = std::getenv("SOLVANE_TICK_SCREENSHOT"))
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(path));
  EXPECT_EQ(differingPixels(shown, buffer), 0);
  EXPECT_NE(testWindow(app->mainWindow())->resolutionLabelText(), QString());
}

// A window that shows nothing (hidden, or minimised with no job, capture or
// headset taking its frames) renders nothing and the idle timer polls slowly.
TEST_F(IdleTickTest, Tick_HiddenOrMinimisedMainWindowRendersNothingAndTheTimerPollsSlowly) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(tickFrames(1));
  QWidget* window = testWindow(app->mainWindow());
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {{"hidden", [&] { window->hide(); }}, {"minimised", [&] { window->showMinimized(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    QCoreApplication::processEvents();
    const size_t before = app->presents.size();
    for (int i = 0; i < 20; ++i) app->onIdleTick();
    EXPECT_EQ(app->presents.size(), before);
    EXPECT_EQ(app->tickPauseMs(), ToviraApp::kIdlePollMs);
    window->showNormal();
    QCoreApplication::processEvents();
    app->onIdleTick();
    EXPECT_GT(app->presents.size(), before);
  }
}

// Paused, the view keeps its image on screen: nothing is presented until
// the overlay over it, new back buffers or a refresh need it.
TEST_F(IdleTickTest, Tick_PausedPresentsOnlyWhatChanges) {
  ASSERT_NO_FATAL_FAILURE(start(160, 120));
  ASSERT_TRUE(tickFrames(2));
  app->onPauseRender(1);
  AppRenderer& renderer = *app->appRenderer();
  renderer.swapChainChanged = false;
  const size_t first = app->presents.size();
  for (int i = 0; i < 10; ++i) app->onIdleTick();
  EXPECT_EQ(app->presents.size(), first);
  EXPECT_EQ(app->tickPauseMs(), ToviraApp::kIdlePollMs);

  // New back buffers take the last image, both of them.
  renderer.swapChainChanged = true;
  app->onIdleTick();
  ASSERT_EQ(app->presents.size(), first + 1);
  EXPECT_FALSE(app->presents.back().withCore);
  EXPECT_EQ(differingPixels(readBackBuffer(renderer, 0), readBackBuffer(renderer, 1)), 0);
  app->onIdleTick();
  EXPECT_EQ(app->presents.size(), first + 1);

  // The overlay is drawn over the paused image, composed again for the two
  // frames its showing asks, then at the paused pace.
  app->setOverlayShown(true);
  for (int i = 0; i < 3; ++i) app->onIdleTick();
  EXPECT_EQ(app->presents.size(), first + 4);
  EXPECT_EQ(app->tickPauseMs(), 16);
  app->setOverlayShown(false);
}

TEST_F(IdleTickTest, Tick_SettledFrameSlowsTheIdleTimerAndInputWakesIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->forcedStatus = 1;
  app->skipRendering = true;
  app->idleTimer()->start(0);
  app->onIdleTick();  // the first step also sizes the outputs
  app->onIdleTick();
  EXPECT_EQ(app->tickPauseMs(), ToviraApp::kIdlePollMs);
  EXPECT_EQ(app->idleTimer()->interval(), ToviraApp::kIdlePollMs);
  // Input from the window system: the next tick comes at once.
  QTest::keyClick(testWindow(app->mainWindow())->viewportWidget(), Qt::Key_Shift);
  EXPECT_EQ(app->idleTimer()->interval(), 0);
  app->idleTimer()->stop();
  QElapsedTimer t;
  t.start();
  // The flag follows with the next statistics refresh.
  const auto flagged = [&] {
    return (testWindow(app->mainWindow())->statusFlags() & TestMainWindow::kStatusNoNewImage) != 0;
  };
  while (!flagged() && t.elapsed() < 30000) app->onIdleTick();
  EXPECT_EQ(testWindow(app->mainWindow())->statusFlags() & TestMainWindow::kStatusNoNewImage,
            TestMainWindow::kStatusNoNewImage);
}

TEST_F(IdleTickTest, Tick_FailedFrameAsksOnceShowsTheErrorAndAGoodFrameClearsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->skipRendering = true;
  for (const bool safe : {true, false}) {
    SCOPED_TRACE(safe ? "safe allocations" : "no safe allocations");
    app->appProps()->setSafeAllocations(safe);
    app->forcedStatus = 3;
    testing::internal::CaptureStdout();
    app->onIdleTick();
    std::string out = testing::internal::GetCapturedStdout();
    // Only with safe allocations is there something to reload without; the
    // question is answered No when nobody can answer it.
    EXPECT_EQ(out.find("Scene is not properly loaded, likely due to insufficient GPU memory.") != std::string::npos,
              safe)
        << out;
    EXPECT_TRUE(app->renderErrorShown());
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage().toStdString(), kRenderError);

    app->forcedStatus = 4;
    testing::internal::CaptureStdout();
    app->onIdleTick();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << "a second failing frame shows nothing new";
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage().toStdString(), kRenderError);

    app->forcedStatus = 0;
    app->onIdleTick();
    EXPECT_FALSE(app->renderErrorShown());
    EXPECT_EQ(testWindow(app->mainWindow())->statusMessage(), QString());
  }
}

TEST_F(IdleTickTest, Tick_StatisticsRefreshAtMostEvery30Ms) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->skipRendering = true;
  app->forcedStatus = 0;
  // The test moves the session clock on by 5 ms a tick: 200 ms in 40 ticks.
  const testsupport::FakeCounter fake;
  const int64_t frequency = ZUtils::Timer().frequency;
  app->onIdleTick();
  const int before = testWindow(app->mainWindow())->renderStatsRefreshes;
  const size_t presents = app->presents.size();
  for (int tick = 0; tick < 40; ++tick) {
    fake.pass(frequency, 5'000);
    app->onIdleTick();
  }
  const int refreshes = testWindow(app->mainWindow())->renderStatsRefreshes - before;
  EXPECT_GT(app->presents.size() - presents, size_t(refreshes) * 4) << "ticks are much faster than refreshes";
  EXPECT_GE(refreshes, 3);
  EXPECT_LE(refreshes, 200 / 30 + 1);
}

TEST_F(IdleTickTest, Tick_ViewportWrapperFourPixelsLargerAsksForNoNewSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->skipRendering = true;
  app->forcedStatus = 0;
  const QSize wrapper = testWindow(app->mainWindow())->viewportWrapper()->size();
  struct Case {
    const char* what;
    QSize stored;
    bool asks;
  };
  const Case cases[] = {{"four larger", wrapper - QSize(4, 4), false},
                        {"five larger", wrapper - QSize(5, 5), true},
                        {"four wider, five higher", wrapper - QSize(4, 5), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->lastViewportSize = c.stored;
    app->renderResolution = QSize(1, 1);  // any request reaches the core
    const size_t before = app->requests.size();
    app->onIdleTick();
    EXPECT_EQ(app->requests.size() - before, c.asks ? 1u : 0u);
    EXPECT_EQ(app->lastViewportSize, wrapper - QSize(4, 4));
  }
}

}  // namespace
}  // namespace apptest
