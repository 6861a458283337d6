// The program's animation bar in a started application: the forced render
// size with its aspect lock, the snap step across frame-rate changes,
// collapsing a zoomed editor, and playback of the master timeline through
// the Play action, the speed box and the loop button.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "app/cameras/tovira_animation_editor.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_pose.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "support/fake_counter.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/scene/camera_params.h"

namespace apptest {
namespace {

// Drives the bar's controls and checks that the application follows, and the other way round:
// widgets set the requested render size, frame rate, speed and loop, while loaded projects and
// sync calls bring values back to the widgets. The application is the reference for the render
// size, where 0 by 0 means that nothing is forced. Tests that play or zoom first give the timeline
// a known length, since the expected numbers are derived from it. The display test runs only as a
// child process that is given its output path in an environment variable.
class AnimationBarApp : public ProgramWindowAppTest {
 protected:
  QSize requested() const { return app->timelineRenderResolution(); }
  // Force resolution on, with the lock as given.
  void force(bool locked) {
    // Checking the box twice does no harm, but triggering the lock toggles it, so it is triggered
    // only when its state differs from the one wanted.
    ToviraQMainWindow& w = window();
    w.forceResolutionBox()->setChecked(true);
    if (w.lockAspectAction()->isChecked() != locked) w.lockAspectAction()->trigger();
  }
  // QIcon offers no comparison, so icons are compared as images drawn at one common size.
  static QImage picture(const QIcon& icon) { return icon.pixmap(24, 24).toImage(); }
};

TEST_F(AnimationBarApp, StartsCollapsedWithNothingForced) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  EXPECT_EQ(w.animationBar()->objectName(), "bgDark");
  EXPECT_FALSE(w.animEditorAction()->isChecked());
  // isHidden() tells the widget's own state. isVisible() would also be false for a shown widget
  // inside a window that is not on screen, and so would prove nothing here.
  EXPECT_TRUE(w.editorSettings()->isHidden());
  EXPECT_TRUE(w.playbackSettings()->isHidden());
  EXPECT_FALSE(w.animationEditorWidget()->tracksVisible());
  EXPECT_FALSE(w.forceResolutionBox()->isChecked());
  // The list type is spelled out because the widgets are of different classes, and a plain braced
  // list could not find a common type for them.
  for (QWidget* hidden : std::initializer_list<QWidget*>{w.forcedWidthBox(), w.forcedHeightBox(),
                                                         w.forcedAspectBox(), w.lockAspectButton()})
    EXPECT_TRUE(hidden->isHidden());
  EXPECT_EQ(requested(), QSize(0, 0));
  EXPECT_EQ(w.playAction(), w.action(12)) << "the Play command of the shortcut table";
  EXPECT_EQ(w.playAction()->text(), "Play");
  EXPECT_EQ(w.playbackFpsBox()->value(), app->animationRoot()->fps());
  // The bar's editor controls are the ones a project's editor state reaches.
  w.applyAnimationEditorState(true, 2, 7, false);
  ToviraAnimationEditor& editor = *w.animationEditorWidget();
  EXPECT_TRUE(editor.shotMode());
  EXPECT_EQ(editor.timeDisplay(), 2);
  EXPECT_EQ(editor.snapFrames(), 7);
  EXPECT_FALSE(editor.autoTransition());
}

TEST_F(AnimationBarApp, TheLockedAspectRoundsTheOtherSideHalfUp) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // Unlocked, an aspect of 2 at height 720 gives width 1440 and the exact
  // ratio of the rounded size back in its box.
  force(false);
  EXPECT_TRUE(w.forcedAspectBox()->isEnabled());
  w.forcedAspectBox()->setValue(2.0);
  EXPECT_EQ(w.forcedWidthBox()->value(), 1440);
  EXPECT_EQ(w.forcedHeightBox()->value(), 720);
  EXPECT_EQ(w.forcedAspectBox()->value(), 2.0);
  EXPECT_EQ(requested(), QSize(1440, 720));

  // Locks the ratio at the 2.0 reached above; from here on a change to one side sets the other.
  w.lockAspectAction()->trigger();
  EXPECT_FALSE(w.forcedAspectBox()->isEnabled()) << "locked, the aspect is fixed";
  struct Case {
    int width;
    int height;
  };
  // 1001 / 2 + 0.5 = 501.0; 1000 / 2 + 0.5 = 500.5, truncated.
  for (const Case& c : {Case{1001, 501}, Case{1000, 500}}) {
    SCOPED_TRACE(c.width);
    w.forcedWidthBox()->setValue(c.width);
    EXPECT_EQ(w.forcedHeightBox()->value(), c.height);
    // The locked ratio stays 2.0 although 1001 by 501 is really about 1.998. Were it taken again
    // from the rounded sides, each edit would move it a little further.
    EXPECT_EQ(w.forcedAspectBox()->value(), 2.0);
    EXPECT_EQ(requested(), QSize(c.width, c.height));
  }
  // The height leads the same way.
  w.forcedHeightBox()->setValue(333);
  // 333 * 2 = 666 is exact, so no rounding takes part.
  EXPECT_EQ(w.forcedWidthBox()->value(), 666);
  EXPECT_EQ(requested(), QSize(666, 333));
}

TEST_F(AnimationBarApp, UncheckingForceResolutionClearsTheRequestWhateverTheBoxesShow) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  force(true);
  // The starting size has the ratio 16:9, which the lock holds for the numbers below.
  EXPECT_EQ(requested(), QSize(1280, 720)) << "checking requests the shown size";
  for (QWidget* shown : std::initializer_list<QWidget*>{w.forcedWidthBox(), w.forcedHeightBox(),
                                                        w.forcedAspectBox(), w.lockAspectButton()})
    EXPECT_FALSE(shown->isHidden());
  w.forcedWidthBox()->setValue(1600);
  // 1600 / (16 / 9) = 900. Asserted, because the later steps rest on the ratio still being 16:9.
  ASSERT_EQ(w.forcedHeightBox()->value(), 900);

  w.forceResolutionBox()->setChecked(false);
  EXPECT_EQ(requested(), QSize(0, 0));
  EXPECT_TRUE(w.forcedWidthBox()->isHidden());
  EXPECT_EQ(w.forcedWidthBox()->value(), 1600) << "the boxes keep their size";
  // Unforced, a changed box requests nothing.
  w.forcedHeightBox()->setValue(600);
  EXPECT_EQ(requested(), QSize(0, 0));

  w.forceResolutionBox()->setChecked(true);
  EXPECT_EQ(requested(), QSize(w.forcedWidthBox()->value(), w.forcedHeightBox()->value()));
  // The lock worked on while nothing was forced: 600 * 16 / 9 = 1066.67, plus 0.5 and truncated
  // gives 1067.
  EXPECT_EQ(requested(), QSize(1067, 600));
  EXPECT_FALSE(w.forcedAspectBox()->isEnabled()) << "still locked";
}

TEST_F(AnimationBarApp, ChangingFpsKeepsTheSnapStepInFrames) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  ToviraAnimationEditor& editor = *w.animationEditorWidget();
  // The step is entered as a number of frames; its length in seconds is derived from the frame
  // rate.
  w.animationEditor().snapFrames->setValue(5);
  struct Case {
    double fps;
    double seconds;
  };
  // Five frames last 5 / 25 = 0.2 s and 5 / 50 = 0.1 s. Keeping the seconds instead would turn the
  // step into ten frames at the doubled rate.
  for (const Case& c : {Case{25.0, 0.2}, Case{50.0, 0.1}}) {
    SCOPED_TRACE(c.fps);
    w.playbackFpsBox()->setValue(c.fps);
    EXPECT_EQ(app->animationRoot()->fps(), c.fps);
    EXPECT_EQ(editor.snapFrames(), 5);
    EXPECT_DOUBLE_EQ(editor.snapInterval(), c.seconds);
  }
}

TEST_F(AnimationBarApp, AProjectsFrameRateAndEditorStateReachTheBar) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const std::string project = folder / "rate.solvane";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(project) << R"({"additional_options": {"sequence_fps_default": 30, "anim_ed_snap_frames": 6}})";
  ASSERT_TRUE(app->loadConfig(QString::fromStdString(project), false, true));
  EXPECT_EQ(app->animationRoot()->fps(), 30.0);
  EXPECT_EQ(w.playbackFpsBox()->value(), 30.0) << "the box shows the timeline's rate";
  EXPECT_EQ(w.animationEditor().snapFrames->value(), 6);
  // Six frames at 30 a second are 0.2 s. The result is right only if the step is worked out with
  // both the loaded rate and the loaded frame count.
  EXPECT_DOUBLE_EQ(w.animationEditorWidget()->snapInterval(), 6 / 30.0) << "the snap step follows the new rate";
}

TEST_F(AnimationBarApp, CollapsingAZoomedEditorResetsItsViewAndHidesTheSettings) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  Animation& timeline = *app->animationRoot();
  timeline.setFps(25.0, false);
  // A hundred frames at 25 a second make a timeline of 4 s.
  timeline.setSpanFrames(0, 100);
  ToviraAnimationEditor& editor = *w.animationEditorWidget();

  w.animEditorAction()->trigger();
  EXPECT_TRUE(editor.tracksVisible());
  EXPECT_FALSE(w.editorSettings()->isHidden());
  EXPECT_FALSE(w.playbackSettings()->isHidden());
  EXPECT_FALSE(editor.trackButton(1)->isHidden());
  // The view covers a quarter of the timeline, 1 s of 4, which is a zoom level of 4. Collapsing
  // must widen it to the full span again.
  editor.setView(timeline.start(), timeline.start() + timeline.duration() / 4);
  ASSERT_EQ(editor.zoomLevel(), 4.0);

  w.animEditorAction()->trigger();
  EXPECT_EQ(editor.zoomLevel(), 1.0);
  EXPECT_EQ(editor.viewStart(), timeline.start());
  EXPECT_EQ(editor.viewEnd(), timeline.end());
  EXPECT_FALSE(editor.tracksVisible());
  EXPECT_TRUE(editor.trackButton(1)->isHidden());
  EXPECT_TRUE(w.editorSettings()->isHidden());
  EXPECT_TRUE(w.playbackSettings()->isHidden());
}

TEST_F(AnimationBarApp, PlayShowsPauseAndTheBarSetsSpeedAndLoop) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  Animation& timeline = *app->animationRoot();
  timeline.setFps(25.0, false);
  timeline.setSpanFrames(0, 50);

  // The button toggles: the first click starts playback and the second stops it, and the action's
  // text and icon name what the next click will do.
  w.playButton()->click();
  EXPECT_TRUE(app->animationPlaying);
  EXPECT_EQ(w.playAction()->text(), "Pause");
  EXPECT_EQ(picture(w.playAction()->icon()), picture(QIcon(QStringLiteral(":/res/icons/pause.svg"))));
  w.playButton()->click();
  EXPECT_FALSE(app->animationPlaying);
  EXPECT_EQ(w.playAction()->text(), "Play");
  EXPECT_EQ(picture(w.playAction()->icon()), picture(QIcon(QStringLiteral(":/res/icons/play.svg"))));

  w.playbackSpeedBox()->setValue(2.5);
  EXPECT_EQ(timeline.speed(), 2.5);
  w.loopAction()->trigger();
  EXPECT_TRUE(timeline.loop());
  w.loopAction()->trigger();
  EXPECT_FALSE(timeline.loop());

  // Set elsewhere, the timeline's values come back to the bar.
  timeline.setSpeed(0.5);
  timeline.setLoop(true);
  // The argument is the playing state to show, hence the checked Play action and the text "Pause"
  // below. Speed and loop are read from the timeline.
  w.syncPlaybackControls(true);
  EXPECT_EQ(w.playbackSpeedBox()->value(), 0.5);
  EXPECT_TRUE(w.loopAction()->isChecked());
  EXPECT_TRUE(w.playAction()->isChecked());
  EXPECT_EQ(w.playAction()->text(), "Pause");
  EXPECT_EQ(timeline.speed(), 0.5) << "writing the box sets nothing back";
}

TEST_F(AnimationBarApp, PlaybackMovesTheViewAlongACameraSlotAndStopsAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  // A slot of two keys two seconds apart, as the camera track's only item.
  auto* slot = new CameraConfig(app.get(), -1);
  slot->setObjectName(QStringLiteral("Walk"));
  // Key times are in milliseconds while the timeline counts in seconds, so the last key at 2000
  // gives a duration of 2.0. Only x changes, from 0 to 8, which makes 4 units a second.
  for (const auto& [x, ms] : {std::pair{0.0f, 0.0f}, std::pair{8.0f, 2000.0f}}) {
    CameraPose pose;
    pose.setTransform(ZUtils::Transform(ZUtils::Matrix(), {x, 0, 0}));
    pose.key.time = ms;
    slot->keys.append(pose.key);
  }
  slot->settings = CameraSettings::fromCameraEdit(app->core()->getCameraParams());
  // The slot is made known to the application first; the animation built from it then joins the
  // cameras group and gives the timeline its length.
  app->onCamNew(slot);
  app->camerasGroup()->addAnimation(app->newCameraAnimation(slot));
  Animation& timeline = *app->animationRoot();
  ASSERT_DOUBLE_EQ(timeline.duration(), 2.0);
  // Without looping, playback ends by itself, and the loop below relies on that to finish.
  timeline.setLoop(false);
  timeline.setTime(timeline.start(), true);
  // Half speed; the test moves the playback clock on by 100 ms a tick.
  w.playbackSpeedBox()->setValue(0.5);
  const testsupport::FakeCounter fake;
  const int64_t frequency = ZUtils::Timer().frequency;

  w.playButton()->click();
  ASSERT_TRUE(app->animationPlaying);
  // One frame's movement at the slot's speed: 4 units a second.
  const double frameMove = 4.0 / timeline.fps();
  bool sampledNearOne = false;
  // Each tick of 100 ms moves the timeline by 0.05 s at half speed, so about 40 ticks cover the 2
  // s. The upper bound only keeps a playback that never stops from hanging the test.
  for (int tick = 0; app->animationPlaying && tick < 10000; ++tick) {
    fake.pass(frequency, 100'000);
    app->onIdleTick();
    const double t = timeline.time() - timeline.start();
    // The window is 0.1 s wide and a tick moves 0.05 s, so playback cannot step over it. The flag
    // limits the check to the first hit.
    if (!sampledNearOne && t >= 0.95 && t <= 1.05) {
      sampledNearOne = true;
      const float x = zvdx::coreActiveCamera(*app->core())->transform.offset.x;
      // The sampled time may be 0.05 s off the middle, which at 4 units a second is 0.2 units, and
      // one frame's movement is added. The next check uses the real time t and so allows one frame
      // only.
      EXPECT_NEAR(x, slot->samplePath(1.0).transform[9], 0.05 * 4.0 + frameMove) << "at " << t;
      EXPECT_NEAR(x, slot->samplePath(t).transform[9], frameMove) << "at " << t;
    }
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(sampledNearOne);
  EXPECT_FALSE(app->animationPlaying) << "a timeline that does not loop stops at its end";
  EXPECT_EQ(w.playAction()->text(), "Play");
  EXPECT_FALSE(w.playAction()->isChecked());
}

// --- The bar on a real display ---

// The parent starts an X server; the child expands the bar with both
// settings groups and the forced size showing, and saves the screen.
TEST(AnimationBarOnDisplay, TheExpandedBarShowsBothSettingsGroups) {
  // The test name and the variable name must match the child test below, which skips itself when
  // the variable is not set.
  runChildSavingTheScreen("AnimationBarApp.ChildExpandsTheBarOnTheDisplay", "SOLVANE_ANIMATION_BAR_PICTURE",
                          "animation_bar.png");
}

TEST_F(AnimationBarApp, ChildExpandsTheBarOnTheDisplay) {
  const char* out = std::getenv("SOLVANE_ANIMATION_BAR_PICTURE");
  // In an ordinary run nobody sets the variable, so the test skips before it starts the
  // application.
  if (!out) GTEST_SKIP() << "run by AnimationBarOnDisplay";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1200, 760)));
  ToviraQMainWindow& w = window();
  w.animEditorAction()->trigger();
  w.forceResolutionBox()->setChecked(true);
  // Layout changes are carried out by posted events, so they have to be handled before visibility
  // and positions are read.
  testsupport::settleEvents();
  EXPECT_TRUE(w.editorSettings()->isVisible());
  EXPECT_TRUE(w.playbackSettings()->isVisible());
  EXPECT_TRUE(w.forcedWidthBox()->isVisible());
  EXPECT_TRUE(w.playButton()->isVisible());
  // Both groups inside the bar, the bar under the viewport.
  const QRect bar = w.animationBar()->rect();
  // mapTo() gives each group's corner in the bar's coordinates, and contains() then demands that
  // the whole group fits inside, not just a part of it.
  for (QWidget* group : {w.editorSettings(), w.playbackSettings()})
    EXPECT_TRUE(bar.contains(QRect(group->mapTo(w.animationBar(), QPoint(0, 0)), group->size())));
  // Both points are mapped to the window, where y grows downwards: the bar's top edge may not lie
  // above the viewport's bottom edge.
  EXPECT_GE(w.animationBar()->mapTo(&w, QPoint(0, 0)).y(),
            w.viewportWidget()->mapTo(&w, QPoint(0, w.viewportWidget()->height())).y());
  // Window 0 stands for the whole screen, so the picture shows what the display really presents
  // and not a widget drawn on its own.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(out)));
}

}  // namespace
}  // namespace apptest
