// Smooth camera changes on the undo clock: a transition stepped once per
// tick with the eased progress, its end, an immediate request for the same
// target absorbed, and an action deleted while it runs never stepped again.
#include "app/project/smooth_change_camera_action.h"

#include <gtest/gtest.h>

#include <QEasingCurve>

#include <memory>
#include <vector>

#include "app/project/undo_clock.h"

namespace {

// Milliseconds that the undo clock reports while a test runs. A test moves time by assigning here;
// nothing advances it by itself.
int64_t g_transitionNow = 0;

// The application's side, as the action sees it: one running transition,
// ticked by the test, and what the callbacks were called with.
struct Host {
  Action* running = nullptr;
  CameraTransitionStep step = nullptr;
  std::vector<double> applied;
  int finished = 0;

  // One tick of the application's idle loop.
  void tick() {
    if (!running) return;
    // A step that returns true has ended its run, and a registered action without a step counts as
    // ended too. The comma keeps both resets under the one condition.
    if (!step || step(running)) running = nullptr, step = nullptr;
  }
};
Host g_host;

const SmoothChangeCameraAction::ApplicationCallbacks kCallbacks{
    [](ToviraApp*, Action* action, CameraTransitionStep step) {
      // A non-null step registers the action in place of whatever ran before, since the host holds
      // a single slot. A null step from the registered action empties that slot.
      if (step)
        g_host.running = action, g_host.step = step;
      else if (g_host.running == action)
        g_host.running = nullptr, g_host.step = nullptr;
      else
        g_host.step = nullptr;
    },
    [](ToviraApp*, Action* action) {
      // The slot is emptied only for its own action, so a call for some other action leaves the
      // running transition registered.
      if (g_host.running == action) g_host.running = nullptr, g_host.step = nullptr;
    },
    [](ToviraApp*) { ++g_host.finished; }};

// Keeps the progress and drops the poses and settings, so a test can compare the whole run as one
// list of numbers.
void recordApply(ToviraApp*, const CameraPose&, const CameraSettings&, const CameraPose&,
                 const CameraSettings&, double progress) {
  g_host.applied.push_back(progress);
}

// Elements 0, 4 and 8 form the diagonal of an unrotated 3x3 block and element 9 takes x, so two of
// these poses differ only where their x differs.
CameraPose poseAt(float x) {
  CameraPose pose;
  pose.key.transform[0] = pose.key.transform[4] = pose.key.transform[8] = 1.0f;
  pose.key.transform[9] = x;
  return pose;
}

class SmoothCameraChange : public ::testing::Test {
 protected:
  SmoothCameraChange() {
    // The host and the time are globals that outlive a test, so each test starts by resetting
    // them.
    g_host = Host();
    g_transitionNow = 0;
    setUndoClock([] { return g_transitionNow; });
  }
  ~SmoothCameraChange() override { setUndoClock(nullptr); }
  // Builds a change from x = 0 with default settings to toX. Zero seconds makes the immediate
  // request, and nothing runs until the caller calls redo().
  std::unique_ptr<SmoothChangeCameraAction> change(float toX, double seconds, int kind = 1,
                                                   CameraSettings toSettings = CameraSettings()) {
    return std::make_unique<SmoothChangeCameraAction>(poseAt(0), CameraSettings(), poseAt(toX), toSettings,
                                                      seconds, &recordApply, nullptr, kind, kCallbacks);
  }
};

TEST_F(SmoothCameraChange, ATransitionStepsWithTheEasedProgressAndFinishesOnce) {
  auto action = change(5, 2.0);
  EXPECT_STREQ(action->name(), "Switch Camera");
  EXPECT_EQ(action->redo(), 0);
  EXPECT_EQ(g_host.running, action.get());
  EXPECT_TRUE(g_host.applied.empty()) << "the first step comes with the tick";
  const QEasingCurve curve(QEasingCurve::InOutQuad);
  std::vector<double> expected;
  // At 500 ms of 2 s the linear progress is 0.25, which InOutQuad eases to 2 * 0.25 * 0.25 =
  // 0.125. All five inputs and results are exact binary fractions, so the lists can be compared
  // with plain equality.
  for (int64_t ms : {250, 500, 1000, 1750, 2000}) {
    g_transitionNow = ms;
    g_host.tick();
    expected.push_back(curve.valueForProgress(double(ms) / 1000.0 / 2.0));
    EXPECT_EQ(action->inProgress(), ms < 2000);
  }
  EXPECT_EQ(g_host.applied, expected);
  EXPECT_EQ(g_host.finished, 1);
  EXPECT_EQ(g_host.running, nullptr);
  g_host.tick();
  EXPECT_EQ(g_host.applied.size(), expected.size());

  // Undo plays the same way back.
  g_host.applied.clear();
  EXPECT_EQ(action->undo(), 0);
  // Three seconds exceed the two-second duration, so a single tick lands on the end. Progress runs
  // up to 1.0 for undo as well, and the finish count goes from 1 to 2.
  g_transitionNow += 3000;
  g_host.tick();
  EXPECT_EQ(g_host.applied, std::vector<double>{1.0});
  EXPECT_EQ(g_host.finished, 2);
}

TEST_F(SmoothCameraChange, AnImmediateRequestForTheSameTargetIsAbsorbedAndEndsTheTransition) {
  CameraSettings target;
  target.fov = 50.0f;
  target.clipFar = 900.0f;
  auto running = change(5, 2.0, 1, target);
  running->redo();
  g_transitionNow = 500;
  g_host.tick();
  ASSERT_TRUE(running->inProgress());

  struct Case {
    const char* what;
    float x;
    float fov;
  };
  const Case cases[] = {
      {"another target", 6, 50.0f},
      {"other camera settings", 5, 51.0f},
  };
  // Each case differs from the running target in one value only, and merge() answers 1 when it
  // refuses.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraSettings settings = target;
    settings.fov = c.fov;
    auto immediate = change(c.x, 0.0, 1, settings);
    EXPECT_EQ(running->merge(immediate.get()), 1);
  }
  EXPECT_EQ(running->merge(change(5, 1.0, 1, target).get()), 1) << "a smooth request for the same target too";
  // The same target at once, as the application runs it: the change first,
  // then the merge.
  auto immediate = change(5, 0.0, 1, target);
  // One step has been applied so far, at 500 ms. The immediate redo() must add exactly one more
  // without waiting for a tick.
  const size_t before = g_host.applied.size();
  immediate->redo();
  EXPECT_EQ(g_host.applied.size(), before + 1);
  EXPECT_EQ(g_host.applied.back(), 1.0);
  EXPECT_EQ(running->merge(immediate.get()), 0);
  EXPECT_EQ(running->duration(), 0.0);
  EXPECT_FALSE(running->inProgress());
  // The absorbed change is destroyed before the next ticks, so the running one has to manage
  // without it.
  immediate.reset();
  // 1000 ms still lies inside the original two seconds, so a transition that had not been cut
  // short would apply another step here.
  g_transitionNow = 1000;
  g_host.tick();
  g_host.tick();
  EXPECT_EQ(g_host.applied.size(), before + 1) << "the absorbing transition is not stepped again";
  EXPECT_EQ(g_host.running, nullptr);
}

TEST_F(SmoothCameraChange, ADeletedRunningChangeIsNeverSteppedAndAnOlderOneLeavesItRunning) {
  // This one is never redone, so it was never the registered action.
  auto older = change(3, 2.0);
  auto running = change(5, 2.0);
  running->redo();
  older.reset();
  EXPECT_EQ(g_host.running, running.get()) << "deleting another change keeps this one running";
  g_transitionNow = 100;
  g_host.tick();
  EXPECT_EQ(g_host.applied.size(), 1u);
  running.reset();
  EXPECT_EQ(g_host.running, nullptr);
  g_transitionNow = 200;
  g_host.tick();  // would step freed memory if the change had stayed registered
  EXPECT_EQ(g_host.applied.size(), 1u);
}

TEST_F(SmoothCameraChange, EveryKindNamesItsStep) {
  // The index is the kind; kind 4 has an empty name.
  const char* names[] = {"Move Camera", "Switch Camera", "Level Camera", "Frame Selection/Scene", ""};
  for (int kind = 0; kind < 5; ++kind) EXPECT_STREQ(change(1, 0.0, kind)->name(), names[kind]);
}

}  // namespace
