// Camera changes on the loaded room as the user meets them: jumps and
// glides with their duration, easing and undo, the temporary "CURRENT"
// scene state they blend from, other scene cameras, resolution and camera
// type at the end, overlapping changes, navigation recorded as camera
// moves, the camera properties taken from the core, the settings and key
// blends, and camera slots played as timeline items.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPointer>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/cameras/tovira_camera_widget.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/project/camera_pose.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "support/qt_test_application.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Plays camera changes on a loaded room against a clock that stands still until a test moves it,
// so that positions in the middle of a glide can be checked exactly. The fixture installs this
// counter as the undo clock, and tick() advances it and then runs one idle step, in which running
// transitions and recorded key navigation make progress. Helpers build scene states and camera
// slots through the application's own calls. The tests start a change, tick to a chosen moment and
// compare the camera, the scene states, the environment intensity and the undo stack. The counter
// is global because the clock function is a lambda without captures.
int64_t g_clock = 0;

// A transform without rotation that differs in x alone, so one number tells how far the camera has
// come.
ZUtils::Transform at(float x) { return ZUtils::Transform(ZUtils::Matrix(), {x, 0, 0}); }

class CameraChanges : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // Set again for each test, so that no elapsed time carries over from the one before.
    g_clock = 5000000;
    setUndoClock([] { return g_clock; });
    // Stops SetUp if the room did not load, before the pointers below are taken from the
    // application.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    model = app->sceneStates();
    env = app->core()->rendererOptions->env_intensity;
    camera().transform = at(0);
    camera().rollDeg = 0;
    // Comes after the camera is placed, so the placing is not a step and the undo stack starts
    // empty.
    app->clearUndoForNewScene();
  }
  void TearDown() override {
    // The fixture's clock is taken out before the application is torn down.
    setUndoClock(nullptr);
    RoomAppTest::TearDown();
  }
  // Looks the active camera up on each call. A change can make another camera active, so the
  // reference should not be kept across ticks.
  zvdx::CameraParams& camera() const { return *zvdx::coreActiveCamera(*app->core()); }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  // The clock moves first, so that the idle step sees the new time. One call is one step, however
  // many milliseconds it covers.
  void tick(int64_t ms) {
    g_clock += ms;
    app->onIdleTick();
  }
  // A scene state whose environment sub-state holds the intensity `value`;
  // the scene is back at its look before afterwards.
  int stateWith(const QString& name, float value) {
    // The sub-state is made from the live scene: the value is set, reported as a change from the
    // old one, and saved under the name. Applying the original environment at the end undoes the
    // visible effect.
    const zvdx::Variant before = env->value;
    env->setValue(zvdx::Variant(value));
    SubStatesManager& m = *model->subStatesManager();
    m.recordPropertyChange(env, before);
    m.setModified(kSubStateEnvironment);
    model->createSubState(name, kSubStateEnvironment);
    // The new state goes to the end, so the old size is its index, which is returned.
    const int index = int(model->sceneStates.size());
    // Just the second of the five entries names a sub-state, the environment one made above.
    model->insertSceneState(index, SceneState{"NONE", name, "NONE", "NONE", "NONE"}, name);
    model->applySubState(SceneStatesManager::kOriginalScene, kSubStateEnvironment);
    return index;
  }
  // A free slot with one key per x, a second apart.
  CameraConfig* slotAt(std::initializer_list<float> xs, int sceneState = -1) {
    auto* slot = new CameraConfig(app.get(), -1);
    slot->setObjectName(QStringLiteral("Slot %1").arg(++slotCount));
    // Key times are in milliseconds and start at 0: three positions give 0, 1000 and 2000.
    float time = 0;
    for (float x : xs) {
      CameraPose pose;
      pose.setTransform(at(x));
      pose.key.time = time;
      slot->keys.append(pose.key);
      time += 1000;
    }
    // In these tests each getCameraParams is followed by a setCameraParams; keep the pair
    // together.
    slot->settings = CameraSettings::fromCameraEdit(app->core()->getCameraParams());
    app->core()->setCameraParams();
    slot->sceneStateIndex = sceneState;
    // The slot is handed to the application once its keys, settings and scene state are filled in.
    app->onCamNew(slot);
    return slot;
  }
  int countNamed(const QStringList& names, const QString& name) const { return int(names.count(name)); }
  // No scene state and no sub-state of any kind is called "CURRENT".
  void expectNoCurrentLeft() const {
    // Looks through the scene states and the five kinds of sub-state, since the temporary state
    // could leave a trace in any of them.
    EXPECT_EQ(countNamed(model->sceneStateNames(), SceneStatesManager::kCurrent), 0);
    for (int kind = 0; kind < 5; ++kind)
      EXPECT_EQ(countNamed(*model->namesOfKind(kind), SceneStatesManager::kCurrent), 0) << "kind " << kind;
  }
  // The cast gives null when the newest step is of another kind, so a test should assert on the
  // result before using it.
  const SmoothChangeCameraAction* newestChange() const {
    return dynamic_cast<const SmoothChangeCameraAction*>(app->cameraUndoStack()->newestDone());
  }

  // Borrowed from the application, like env below, and good until the teardown.
  SceneStatesManager* model = nullptr;
  zvdx::Property* env = nullptr;
  int slotCount = 0;
};

// One change is one undo step although it moves the camera, applies settings and switches the
// scene state. The limited row shows the cap: the 3 s from the settings become 1 s. InOutQuad
// gives 2 * 0.25 * 0.25 = 0.125 at a quarter of the time, which is x = 1 on the way to 8, and x =
// 4 at half.
TEST_F(CameraChanges, AChangeJumpsOrGlidesAsOneSwitchStepAndCrossFadesToTheTargetState) {
  app->appProps()->setCamTransitionTime(3.0f);
  const float original = env->value.floatValue();
  struct Case {
    const char* name;
    bool viaLoad;  // through onCamLoad (limit off), else changeCamera itself
    bool smooth, limit;
    double duration;
  };
  const Case cases[] = {
      {"instant load", true, false, false, 0.0},
      {"smooth load, 3 s", true, true, false, 3.0},
      {"smooth and limited", false, true, true, 1.0},
  };
  const QEasingCurve curve(QEasingCurve::InOutQuad);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera().transform = at(0);
    app->clearUndoForNewScene();
    const int bright = stateWith(QStringLiteral("Bright %1").arg(c.name), original + 2.0f);
    // Counted after the row's own state was added, so one more means the temporary state.
    const int states = int(model->sceneStates.size());
    CameraConfig* slot = slotAt({8}, bright);
    if (c.viaLoad) {
      app->onCamLoad(slot, !c.smooth);
    } else {
      // On this route the caller names the target state before the change. onCamLoad takes it from
      // the slot.
      app->setTargetSceneState(bright);
      CameraPose target;
      target.key = slot->keys.first();
      target.sceneRenderView = -1;
      app->changeCamera(target, slot->settings, c.smooth, c.limit, SmoothChangeCameraAction::kSwitch);
    }
    ASSERT_NE(newestChange(), nullptr);
    EXPECT_EQ(newestChange()->duration(), c.duration);
    EXPECT_STREQ(newestChange()->name(), "Switch Camera");
    EXPECT_EQ(app->cameraUndoStack()->size(), 1);
    if (c.smooth) {
      EXPECT_EQ(int(model->sceneStates.size()), states + 1) << "the temporary state while it plays";
      EXPECT_EQ(model->sceneStates.last().name, SceneStatesManager::kCurrent);
      // The four ticks add up to the full duration: 750 + 750 + 1499 + 1 = 3000 ms for the 3 s
      // row.
      const int64_t d = int64_t(c.duration * 1000);
      tick(d / 4);
      EXPECT_NEAR(camera().transform.offset.x, 8.0 * curve.valueForProgress(0.25), 1e-4);
      EXPECT_NEAR(camera().transform.offset.x, 1.0, 1e-4) << "0.125 of the way";
      tick(d / 4);
      EXPECT_NEAR(camera().transform.offset.x, 4.0, 1e-4);
      // One millisecond before the end the transition is still running; the next tick finishes it.
      tick(d / 2 - 1);
      EXPECT_NE(app->runningCameraTransition(), nullptr);
      tick(1);
    }
    EXPECT_EQ(app->runningCameraTransition(), nullptr);
    // Compared without tolerance, so the end must set the target itself and not a blended value
    // close to it.
    EXPECT_EQ(camera().transform, at(8)) << "the target exactly";
    EXPECT_EQ(int(model->sceneStates.size()), states) << "the temporary state is gone";
    expectNoCurrentLeft();
    EXPECT_EQ(model->currentSceneState, model->sceneStates[bright].name) << "the target state at the end";
    EXPECT_EQ(env->value, zvdx::Variant(original + 2.0f));
    // The target index is used up by the change, so a later one does not inherit it.
    EXPECT_EQ(app->targetSceneStateIndex, -1);

    app->onEditUndo(true);
    if (c.smooth) {
      // Half of the duration in milliseconds, 1500 for the 3 s row. The undo of a glide takes as
      // long as the glide did.
      tick(int64_t(c.duration * 500));
      EXPECT_NEAR(camera().transform.offset.x, 4.0, 1e-4) << "undo glides back too";
      tick(int64_t(c.duration * 500));
    }
    EXPECT_EQ(camera().transform, at(0)) << "undo runs back to the start";
    // Puts the environment back, so the next row starts from the original intensity.
    model->applySubState(SceneStatesManager::kOriginalScene, kSubStateEnvironment);
  }
}

// The same slot position is reached on both routes. The double click must arrive without a single
// tick, while the click needs the full 2 s.
TEST_F(CameraChanges, ACardsClickGlidesToItsSlotAndItsDoubleClickJumps) {
  app->appProps()->setCamTransitionTime(2.0f);
  for (bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick ? "double click" : "click");
    camera().transform = at(0);
    app->clearUndoForNewScene();
    CameraConfig* slot = slotAt({8});
    ToviraCameraWidget card(slot, 1, app.get());
    // Shown before the mouse events are sent to its thumbnail.
    card.show();
    if (doubleClick) {
      QTest::mouseDClick(card.thumbnail(), Qt::LeftButton);
    } else {
      QTest::mouseClick(card.thumbnail(), Qt::LeftButton);
      ASSERT_NE(app->runningCameraTransition(), nullptr) << "the view glides";
      tick(1000);
      EXPECT_NEAR(camera().transform.offset.x, 4.0, 1e-4) << "half way after half the time";
      tick(1000);
    }
    // For the double click this is checked without a tick in between, so a glide still running
    // would fail here.
    EXPECT_EQ(app->runningCameraTransition(), nullptr);
    EXPECT_EQ(camera().transform, at(8));
    EXPECT_EQ(app->currentCamera, slot);
  }
}

TEST_F(CameraChanges, WhileRecordingIsSuspendedAChangeIsDroppedAndTheCameraStaysWhereItIs) {
  app->appProps()->setCamTransitionTime(2.0f);
  const int states = int(model->sceneStates.size());
  CameraConfig* slot = slotAt({8});
  {
    // The suspension lasts for this block. The ticks after it run with recording on again and
    // cover 3 s, longer than the 2 s glide, so a change that was merely put off would show.
    ToviraApp::UndoSuspension suspended(*app);
    app->onCamLoad(slot, false);
  }
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  tick(1000);
  tick(2000);
  EXPECT_EQ(camera().transform, at(0));
  EXPECT_EQ(app->cameraUndoStack()->size(), 0);
  EXPECT_EQ(int(model->sceneStates.size()), states);
  expectNoCurrentLeft();
}

// While gliding to a slot of another scene camera, the application moves the camera that is active
// at the start. At the end it puts that one back and makes the other active, so the first keeps
// its own position.
TEST_F(CameraChanges, AnotherSceneCameraBecomesActiveOnlyAtTheEndAfterTheMovedOneIsPutBack) {
  app->appProps()->setCamTransitionTime(2.0f);
  auto second = std::make_shared<zvdx::CameraParams>(camera());
  // Away from the slot's key at 20, so that the end shows the camera was given the key's position
  // and did not keep its own.
  second->transform = at(50);
  scene().cameras.push_back(second);
  // The 1 ties the slot to the scene camera of that index, the one just added; -1 would make it a
  // free slot.
  auto* slot = new CameraConfig(app.get(), 1);
  slot->setObjectName(QStringLiteral("Second"));
  CameraPose pose;
  pose.setTransform(at(20));
  slot->keys.append(pose.key);
  slot->settings = CameraSettings::fromCameraEdit(app->core()->getCameraParams());
  app->core()->setCameraParams();
  app->onCamNew(slot);

  app->onCamLoad(slot, false);
  tick(1000);
  EXPECT_EQ(scene().currentCamera, 0) << "still the first camera half-way";
  // Half of the way from 0 to 20, on the first camera.
  EXPECT_NEAR(scene().cameras[0]->transform.offset.x, 10.0f, 1e-4);
  tick(1000);
  EXPECT_EQ(scene().currentCamera, 1);
  EXPECT_EQ(scene().cameras[0]->transform, at(0)) << "the first camera is back where it started";
  EXPECT_EQ(scene().cameras[1]->transform, at(20));

  // Undo switches back to the first camera as well as restoring its position.
  app->onEditUndo(true);
  tick(2000);
  EXPECT_EQ(scene().currentCamera, 0);
  EXPECT_EQ(scene().cameras[0]->transform, at(0));
}

// A target's size counts when both numbers are set and no animation is playing; otherwise the
// requested resolution stays.
TEST_F(CameraChanges, TheTargetsResolutionAndCameraTypeApplyAtTheEndOnly) {
  struct Case {
    const char* name;
    int width, height;
    bool playing;
    QSize expected;
  };
  const QSize before = app->requestedResolution;
  const Case cases[] = {
      {"no width", 0, 600, false, before},
      {"no height", 800, 0, false, before},
      {"while the animation plays", 800, 600, true, before},
      {"a full size", 800, 600, false, QSize(800, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each row, so that a size taken by an earlier row can't hide a failure.
    app->onResolutionChange(before.width(), before.height());
    app->animationPlaying = c.playing;
    CameraPose target;
    target.setTransform(at(1));
    target.renderWidth = c.width;
    target.renderHeight = c.height;
    // A camera type of -1 means to keep the present one, as the type rows below show.
    target.cameraType = -1;
    // Not smooth, so the change is at its end when the call returns and the resolution can be
    // checked at once.
    app->changeCamera(target, CameraSettings::fromCameraEdit(app->core()->getCameraParams()), false, false, 1);
    app->core()->setCameraParams();
    app->animationPlaying = false;
    EXPECT_EQ(app->requestedResolution, c.expected);
  }

  // Two orthographic cameras of widths 10 and 20; then to a perspective one.
  app->appProps()->setCamTransitionTime(2.0f);
  // Type 5 is the orthographic camera; the blend of its width is seen when both ends have it.
  app->sceneProps()->setCamType(5);
  CameraSettings narrow = CameraSettings::fromCameraEdit(app->core()->getCameraParams());
  app->core()->setCameraParams();
  narrow.orthoWidth = 10;
  CameraSettings wide = narrow;
  wide.orthoWidth = 20;
  CameraPose ortho;
  ortho.setTransform(at(2));
  ortho.cameraType = 5;
  // Jumps to width 10, which gives the glide below a known start.
  app->changeCamera(ortho, narrow, false, false, 1);
  EXPECT_EQ(app->sceneProps()->camOrthoWidth(), 10.0);
  ortho.setTransform(at(3));
  app->changeCamera(ortho, wide, true, false, 1);
  tick(1000);
  // Just the range is checked here: somewhere between 10 and 20 half-way, and exactly 20 at the
  // end.
  EXPECT_GT(app->sceneProps()->camOrthoWidth(), 10.0);
  EXPECT_LT(app->sceneProps()->camOrthoWidth(), 20.0);
  tick(1000);
  EXPECT_EQ(app->sceneProps()->camOrthoWidth(), 20.0);

  struct TypeCase {
    int target, expected;
  };
  // From type 5 the targets 0 and 3 are taken over, while -1 leaves 5 in place.
  for (const TypeCase& c : {TypeCase{0, 0}, TypeCase{-1, 5}, TypeCase{3, 3}}) {
    SCOPED_TRACE(c.target);
    app->sceneProps()->setCamType(5);
    CameraPose to;
    // Gives the positions 10, 9 and 13, so each row has a real movement to play.
    to.setTransform(at(float(10 + c.target)));
    to.cameraType = c.target;
    app->changeCamera(to, wide, true, false, 1);
    tick(1000);
    EXPECT_EQ(app->sceneProps()->camType(), 5) << "half-way the type stays";
    tick(1000);
    EXPECT_EQ(app->sceneProps()->camType(), c.expected);
  }
}

// Starting a second change while the first is a quarter through must remove the first one's
// temporary state before adding its own.
TEST_F(CameraChanges, ANewChangeEndsTheRunningTransitionAndLeavesNoCurrentStateBehind) {
  app->appProps()->setCamTransitionTime(2.0f);
  const int states = int(model->sceneStates.size());
  const int dim = stateWith(QStringLiteral("Dim"), 0.5f);
  const int bright = stateWith(QStringLiteral("Bright"), 4.0f);
  CameraConfig* first = slotAt({8}, dim);
  CameraConfig* second = slotAt({-8}, bright);
  app->onCamLoad(first, false);
  tick(500);
  ASSERT_EQ(model->sceneStates.last().name, SceneStatesManager::kCurrent);
  app->onCamLoad(second, false);
  EXPECT_EQ(countNamed(model->sceneStateNames(), SceneStatesManager::kCurrent), 1)
      << "the first change's temporary state went at once";
  // The three are the dim and bright states made above and one temporary state.
  EXPECT_EQ(int(model->sceneStates.size()), states + 3);
  // Runs 2500 ms, beyond the 2 s of the second change, so extra ticks after its end must do no
  // harm.
  for (int i = 0; i < 5; ++i) tick(500);
  EXPECT_EQ(camera().transform, at(-8));
  EXPECT_EQ(int(model->sceneStates.size()), states + 2);
  expectNoCurrentLeft();
  EXPECT_EQ(model->currentSceneState, QStringLiteral("Bright"));
  EXPECT_EQ(env->value, zvdx::Variant(4.0f));
  // The interrupted change remains on the stack as a step of its own.
  EXPECT_EQ(app->cameraUndoStack()->size(), 2);
}

// Movement is noticed by comparing the view between ticks while the key flag is set. Gaps of 200
// ms join into one step, and a pause of 1500 ms starts a new one.
TEST_F(CameraChanges, KeyNavigationWithoutLongPausesIsOneCameraMoveThatUndoesExactly) {
  // An odd start, so that exact means every float.
  ZUtils::Transform start = at(0.1f);
  // Two perpendicular columns of length one, since 0.6 * 0.6 + 0.8 * 0.8 = 1, so the view is truly
  // turned and not just moved.
  start.m[0] = ZUtils::Vector(0.6f, 0.8f, 0.0f);
  start.m[1] = ZUtils::Vector(-0.8f, 0.6f, 0.0f);
  camera().transform = start;
  // An idle step before any key, so that the unmoved view has been seen as the start.
  tick(100);
  // Five ticks 200 ms apart with a key held; the view moves after each.
  float x = 0.1f;
  for (int i = 0; i < 5; ++i) {
    // Set again before each tick, as a held key would do.
    app->cameraKeyMoved = true;
    tick(200);
    camera().transform.offset.x = (x += 0.37f);
  }
  // The loop's last move came after its last tick, so it takes further ticks for it to be seen and
  // the step to end there.
  tick(200);
  tick(200);
  ASSERT_EQ(app->cameraUndoStack()->size(), 1);
  EXPECT_STREQ(app->cameraUndoStack()->newestDone()->name(), "Camera Move");
  // A copy, because the camera moves on and the undo below must return to exactly this.
  const ZUtils::Transform firstEnd = camera().transform;

  // A pause of more than a second, then more movement: a second step.
  tick(1500);
  app->cameraKeyMoved = true;
  tick(100);
  camera().transform.offset.y = 3.0f;
  tick(100);
  tick(100);
  EXPECT_EQ(app->cameraUndoStack()->size(), 2);
  app->onEditUndo(true);
  // Compared byte by byte, since undo has to restore the saved view and not recompute it.
  EXPECT_EQ(std::memcmp(&camera().transform, &firstEnd, sizeof(firstEnd)), 0);
  app->onEditUndo(true);
  EXPECT_EQ(std::memcmp(&camera().transform, &start, sizeof(start)), 0) << "the view from before the first tick";
}

// Each row changes the core's camera, synchronises and checks either the properties or the camera.
// The rows share one camera and one job, so what a row sets stays for the next unless that row
// sets it again.
TEST_F(CameraChanges, TheCameraPropertiesFollowTheCore) {
  SceneProps& p = *app->sceneProps();
  struct Case {
    const char* name;
    std::function<void(zvdx::CameraParams&)> setUp;
    bool fromLiveLink;
    std::function<void(zvdx::CameraParams&)> check;
  };
  const Case cases[] = {
      {"a far clip beyond the range", [](zvdx::CameraParams& c) { c.clipFar = 1e20f; }, false,
       [&](zvdx::CameraParams&) { EXPECT_EQ(p.camClipFar(), 1e12); }},
      {"the film gate at metres scale 1",
       [](zvdx::CameraParams& c) {
         c.metersPerUnit = 1.0f;
         // The width is in scene units: 0.036 units of 1 m each are 36 mm.
         c.filmWidth = 0.036f;
       },
       false,
       [&](zvdx::CameraParams&) {
         EXPECT_NEAR(p.camFilmGateMM(), 36.0, 1e-4);
         EXPECT_EQ(p.renderMetersScale(), 1.0);
       }},
      {"the white balance",
       [](zvdx::CameraParams& c) {
         c.whiteBalance[0] = 0.5f;
         c.whiteBalance[1] = 0.25f;
         c.whiteBalance[2] = 1.0f;
       },
       false,
       [&](zvdx::CameraParams&) {
         const QColor balance = p.camWhiteBalance();
         EXPECT_NEAR(balance.redF(), 0.5, 1e-3);
         EXPECT_NEAR(balance.greenF(), 0.25, 1e-3);
         EXPECT_NEAR(balance.blueF(), 1.0, 1e-3);
         EXPECT_EQ(balance.alphaF(), 1.0);
       }},
      {"a live-link job's camera type, panorama and stereo",
       [&](zvdx::CameraParams& c) {
         // Makes one unit a centimetre, so the eye distance of 65 mm set below becomes 0.065 /
         // 0.01 = 6.5 units.
         c.metersPerUnit = 0.01f;
         app->currentJob.overrides[kOverrideCameraType] = 3;
       },
       true,
       [&](zvdx::CameraParams& c) {
         // The low four bits of the flags hold the camera type.
         EXPECT_EQ(c.flags & 0xFu, 3u);
         EXPECT_EQ(p.camType(), 3);
         // The snapshot angles are set in degrees and arrive in radians: 180 gives pi and 90 gives
         // half of pi.
         EXPECT_FLOAT_EQ(c.projectionParams[0], 3.1415927f);
         EXPECT_FLOAT_EQ(c.projectionParams[1], 3.1415927f / 2.0f);
         EXPECT_FLOAT_EQ(c.stereoEyeDistance, 6.5f);
         EXPECT_EQ(c.flags & 0x180u, 0x180u) << "rotation focus and top-bottom";
       }},
      {"a job's camera type out of range",
       [&](zvdx::CameraParams& c) {
         c.flags = (c.flags & ~0xFu) | 2u;
         // 16 is the first value that does not fit in four bits. It must be ignored, so the type 2
         // set above stays.
         app->currentJob.overrides[kOverrideCameraType] = 16;
       },
       true, [&](zvdx::CameraParams& c) { EXPECT_EQ(c.flags & 0xFu, 2u); }},
      {"no job: the live-link values stay out",
       [&](zvdx::CameraParams& c) {
         c.flags &= ~0xFu;
         c.stereoEyeDistance = 1.0f;
         app->currentJob.overrides[kOverrideCameraType] = 3;
         // Takes back the rendering state that the loop has just set, so the override of 3 and the
         // snapshot values have no job to apply to.
         app->currentJob.state = kJobNone;
       },
       true,
       [&](zvdx::CameraParams& c) {
         EXPECT_EQ(c.flags & 0xFu, 0u);
         EXPECT_EQ(c.stereoEyeDistance, 1.0f);
       }},
  };
  // Set once for the whole table; the rows without a live link do not look at them.
  app->appProps()->setSnapshotFovX(180.0f);
  app->appProps()->setSnapshotFovY(90.0f);
  app->appProps()->setSnapshotEyeDistMM(65);
  app->appProps()->setSnapshotRotFocus(true);
  app->appProps()->setSnapshotTopBottom(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before setUp, which lets a row withdraw the job again.
    app->currentJob.state = kJobRendering;
    c.setUp(camera());
    app->syncCamProps(c.fromLiveLink);
    app->currentJob.state = kJobNone;
    c.check(camera());
  }
}

// Number settings are blended, clipping switches at the end, and depth of field, exposure mode and
// the field-of-view switch stay as the properties had them, whatever the two sides say.
TEST_F(CameraChanges, SettingsBlendInDoubleAndLeaveTheOthersAlone) {
  SceneProps& p = *app->sceneProps();
  CameraSettings from, to;
  // Treats the block as an array of floats beginning at fov. This holds while fov is the first
  // member and the fields are four bytes wide; a member of another size needs a different fill.
  float* f = &from.fov;
  float* g = &to.fov;
  // Every float of the block its own value on each side.
  for (size_t i = 0; i < sizeof(CameraSettings) / 4; ++i) {
    f[i] = 0.1f * float(i + 1);
    g[i] = 0.7f * float(i + 3);
  }
  // The whole-number fields were filled with float bits by the loop and get proper values here.
  // Both sides have useFov off, so the argument of the call alone decides whether the field of
  // view is blended.
  from.useFov = to.useFov = 0;
  from.whiteBalance[0] = 0.2f, to.whiteBalance[0] = 0.6f;
  from.whiteBalance[1] = 0.4f, to.whiteBalance[1] = 0.8f;
  from.whiteBalance[2] = 0.0f, to.whiteBalance[2] = 1.0f;
  from.clipEnabled = 0, to.clipEnabled = 1;
  from.dof = 0, to.dof = 1;
  from.exposureMode = 0, to.exposureMode = 2;
  // Blends in double and rounds to float once. The values are compared for equality, and a blend
  // done in float could differ in the last bits.
  const auto mixed = [](float a, float b, double t) { return double(float(double(a) * (1 - t) + double(b) * t)); };
  struct Case {
    double t;
    bool useFov;
  };
  for (const Case& c : {Case{0.25, false}, Case{0.25, true}, Case{1.0, false}}) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << ", useFov " << c.useFov);
    // Known values on the properties that may be left alone, so that an unwanted write shows.
    p.setCamFov(11.0);
    p.setCamClipEnabled(false);
    p.setCamDof(false);
    p.setCamExposureMode(1);
    p.setCamFocalLengthMM(42.0);
    p.setCamUseFov(true);
    app->blendCameraSettings(c.t, from, to, c.useFov);
    const std::pair<const char*, std::pair<double, double>> values[] = {
        {"camOrthoWidth", {p.camOrthoWidth(), mixed(from.orthoWidth, to.orthoWidth, c.t)}},
        {"camFilmGateMM", {p.camFilmGateMM(), mixed(from.filmGateMM, to.filmGateMM, c.t)}},
        {"camZoomFactor", {p.camZoomFactor(), mixed(from.zoomFactor, to.zoomFactor, c.t)}},
        {"camFocusDistance", {p.camFocusDistance(), mixed(from.focusDistance, to.focusDistance, c.t)}},
        {"camFNumber", {p.camFNumber(), mixed(from.fNumber, to.fNumber, c.t)}},
        {"camISO", {p.camISO(), mixed(from.iso, to.iso, c.t)}},
        {"camShutterSpeed", {p.camShutterSpeed(), mixed(from.shutterSpeed, to.shutterSpeed, c.t)}},
        {"camVertTilt", {p.camVertTilt(), mixed(from.verticalTilt, to.verticalTilt, c.t)}},
        {"camHorTilt", {p.camHorTilt(), mixed(from.horizontalTilt, to.horizontalTilt, c.t)}},
        {"camVertShift", {p.camVertShift(), mixed(from.verticalShift, to.verticalShift, c.t)}},
        {"camHorShift", {p.camHorShift(), mixed(from.horizontalShift, to.horizontalShift, c.t)}},
        {"camExposureValue", {p.camExposureValue(), mixed(from.exposureValue, to.exposureValue, c.t)}},
        {"camApertureSizeMM", {p.camApertureSizeMM(), mixed(from.apertureSizeMM, to.apertureSizeMM, c.t)}},
        {"camClipNear", {p.camClipNear(), mixed(from.clipNear, to.clipNear, c.t)}},
        {"camClipFar", {p.camClipFar(), mixed(from.clipFar, to.clipFar, c.t)}},
        {"camFov", {p.camFov(), c.useFov ? mixed(from.fov, to.fov, c.t) : 11.0}},
    };
    for (const auto& [name, v] : values) EXPECT_EQ(v.first, v.second) << name;
    const QColor balance = p.camWhiteBalance();
    // At a quarter red is 0.2 * 0.75 + 0.6 * 0.25 = 0.3. QColor keeps its components in 16 bits,
    // hence the tolerance.
    EXPECT_NEAR(balance.redF(), mixed(0.2f, 0.6f, c.t), 1e-3);
    EXPECT_NEAR(balance.greenF(), mixed(0.4f, 0.8f, c.t), 1e-3);
    EXPECT_NEAR(balance.blueF(), mixed(0.0f, 1.0f, c.t), 1e-3);
    EXPECT_EQ(balance.alphaF(), 1.0);
    EXPECT_EQ(p.camClipEnabled(), c.t >= 1) << "clipping switches only at the end";
    EXPECT_FALSE(p.camDof());
    EXPECT_EQ(p.camExposureMode(), 1);
    EXPECT_TRUE(p.camUseFov());
  }
}

// Covers blending two keys and sampling a path of keys. The rotation is turned along the way, the
// other values are mixed linearly, and at the two ends the stored key comes back unchanged.
TEST(CameraKeyBlend, TheRotationTurnsHalfWayAndTheEndsAreKeptBitForBit) {
  testsupport::testApplication();  // a slot holds a pixmap
  // 90 degrees apart about the vertical axis, with a little float noise in
  // the ends so that bit for bit means something.
  CameraKey a, b;
  // Nine floats for the three columns of the rotation. The offset follows them, so index 9 is its
  // x.
  const float noisy[9] = {1.0f, 1e-7f, 0.0f, -1e-7f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const float turned[9] = {0.0f, 1.0f, 0.0f, -1.0f, 3e-8f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(a.transform, noisy, sizeof(noisy));
  std::memcpy(b.transform, turned, sizeof(turned));
  a.transform[9] = 0, b.transform[9] = 10;
  a.rollAngle = 0, b.rollAngle = 30;
  a.focalLength = 35, b.focalLength = 85;
  a.orthoWidth = 100, b.orthoWidth = 300;

  CameraKey out;
  // A marker that shows whether the blend touches the time.
  out.time = 77.0f;
  blendCameraKeys(a, b, 0.5, out);
  // The first column's angle in the ground plane: 0 degrees in one key and 90 in the other, so 45
  // half-way.
  const double angle = std::atan2(double(out.transform[1]), double(out.transform[0])) * 180.0 / 3.141592653589793;
  EXPECT_NEAR(angle, 45.0, 1e-5);
  EXPECT_NEAR(out.transform[8], 1.0f, 1e-6);
  EXPECT_EQ(out.transform[9], 5.0f);
  EXPECT_EQ(out.rollAngle, 15.0f);
  // The middle of 35 and 85.
  EXPECT_EQ(out.focalLength, 60.0f);
  EXPECT_EQ(out.orthoWidth, 200.0f);
  EXPECT_EQ(out.time, 77.0f) << "the time is not written";
  for (const auto& [u, end] : {std::pair{0.0, noisy}, std::pair{1.0, turned}}) {
    // Computing the ends would lose the noise in the floats, so they have to be copied from the
    // key.
    blendCameraKeys(a, b, u, out);
    EXPECT_EQ(std::memcmp(out.transform, end, sizeof(noisy)), 0) << "u " << u;
  }

  // A path of keys at 0, 1000 and 1000 ms (the last two at one time).
  CameraConfig path(nullptr, -1);
  CameraKey c = b;
  c.transform[9] = 99;
  path.keys = {a, b, c};
  a.time = 0, b.time = 1000, c.time = 1000;
  // The list holds copies, so it is filled again now that the times are set.
  path.keys = {a, b, c};
  struct Case {
    double t;
    float x;
  };
  // Sample times are in seconds and key times in milliseconds, so 0.5 lies midway between the
  // first two keys. Times outside the path keep to its ends. Exactly at 1.0 the first of the two
  // keys there is used, and beyond it the last.
  for (const Case& s : {Case{-1, 0}, Case{0, 0}, Case{0.5, 5}, Case{1.0, 10}, Case{2.0, 99}}) {
    SCOPED_TRACE(s.t);
    EXPECT_EQ(path.samplePath(s.t).transform[9], s.x);
  }
}

// An item made for a slot reacts to timeChanged by moving the camera or the scene's time. Its
// length comes from the slot's keys or, for a scene camera, from the scene's animation range.
TEST_F(CameraChanges, CameraSlotsPlayAsTimelineItems) {
  // A free slot's item lasts its path and puts the view on it.
  CameraConfig* still = slotAt({1});
  // Five keys a second apart make a path of 4 s, while the single key above gives 0.
  CameraConfig* walk = slotAt({0, 0, 0, 0, 8});
  EXPECT_EQ(app->newCameraAnimation(still)->duration(), 0.0);
  CameraAnimation* walking = app->newCameraAnimation(walk);
  EXPECT_EQ(walking->duration(), 4.0);
  walk->keys[4].transform[9] = 8;
  walk->keys[4].time = 4000;
  // Leaves the keys at 0 and 4000 ms, so that 2.0 s is exactly half-way. The item was made before
  // this edit and must follow the slot's present keys.
  walk->keys.remove(1, 3);
  emit walking->timeChanged(2.0);
  CameraKey half;
  blendCameraKeys(walk->keys[0], walk->keys[1], 0.5, half);
  // Expected to be equal, since the item should place the camera with the same blend as
  // blendCameraKeys.
  EXPECT_EQ(camera().transform.offset.x, half.transform[9]);
  EXPECT_EQ(camera().transform.offset.x, 4.0f);

  // A slot without keys changes nothing.
  auto* empty = new CameraConfig(app.get(), -1);
  app->onCamNew(empty);
  camera().transform = at(3);
  emit app->newCameraAnimation(empty)->timeChanged(1.0);
  EXPECT_EQ(camera().transform, at(3));

  // A scene camera's item lasts the scene's animation range and sets the
  // scene's camera time.
  scene().animationRangeStart = 1.0;
  scene().animationRangeEnd = 6.0;
  auto* sceneCamera = new CameraConfig(app.get(), 0);
  sceneCamera->keys.append(walk->keys[0]);
  app->onCamNew(sceneCamera);
  CameraAnimation* sceneItem = app->newCameraAnimation(sceneCamera);
  // The range from 1 to 6 lasts 5 s.
  EXPECT_EQ(sceneItem->duration(), 5.0);
  emit sceneItem->timeChanged(2.5);
  // The item's time is passed on as it is, without adding the range's start of 1.
  EXPECT_EQ(scene().currentTime, 2.5);
  EXPECT_EQ(camera().transform, at(0));

  // A transition time of 0.05 s is raised to 0.1 s. The expected value is widened from float
  // because 0.1f and 0.1 differ as doubles.
  for (const auto& [time, span] : {std::pair{0.05f, double(0.1f)}, std::pair{2.0f, 2.0}}) {
    app->appProps()->setCamTransitionTime(time);
    EXPECT_EQ(app->newNullAnimation()->duration(), span) << time;
  }

  // Items of a deleted slot go, and so does a transition next to them.
  QPointer<CameraAnimation> gone = app->newCameraAnimation(still);
  QPointer<CameraTransitionAnimation> between = app->newCameraTransitionAnimation(gone, walking);
  EXPECT_EQ(between->interpolation, 0);
  app->onCamDelete(still);
  // Deferred deletions wait for an event loop, which does not run here, so they are delivered by
  // hand. Several rounds leave room for one deletion that schedules another.
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
  EXPECT_TRUE(between.isNull());
}

// The time is divided by the 2 s span and then eased: 0 is linear, 1 squares it, 2 is the mirrored
// square and 3 does both halves. At 0.5 s the progress u is 0.25, giving 0.25, 0.0625, 1 - 0.75 *
// 0.75 = 0.4375 and 2 * 0.0625 = 0.125.
TEST_F(CameraChanges, ATransitionBlendsTheCamerasAroundItWithItsEasing) {
  app->appProps()->setCamTransitionTime(2.0f);
  const int dim = stateWith(QStringLiteral("Dim"), 1.0f);
  const int bright = stateWith(QStringLiteral("Bright"), 3.0f);
  CameraAnimation* before = app->newCameraAnimation(slotAt({0, 4}, dim));
  CameraAnimation* after = app->newCameraAnimation(slotAt({20, 30}, bright));
  CameraTransitionAnimation* transition = app->newCameraTransitionAnimation(before, after);
  // The element type is written out because the items are of two different classes. Their order
  // puts the transition between its two cameras.
  for (Animation* item : std::initializer_list<Animation*>{before, transition, after})
    app->camerasGroup()->addAnimation(item);
  struct Case {
    int easing;
    double time, t;
  };
  const Case cases[] = {{0, 0.5, 0.25},   {1, 0.5, 0.0625}, {2, 0.5, 0.4375},
                        {3, 0.5, 0.125}, {1, 1.0, 0.25},   {2, 1.0, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "easing " << c.easing << " at " << c.time);
    transition->interpolation = c.easing;
    emit transition->timeChanged(c.time);
    // From the first camera's last key (4) to the second's first (20).
    EXPECT_NEAR(camera().transform.offset.x, 4.0 + 16.0 * c.t, 1e-4);
    EXPECT_NEAR(env->value.floatValue(), 1.0 + 2.0 * c.t, 1e-5);
  }

  // Trimmed ends are sampled on the paths.
  transition->interpolation = 0;
  // Both paths last 1 s. Half a second cut from the first one's end gives x = 2 between 0 and 4,
  // and half a second cut from the second one's start gives 25 between 20 and 30.
  before->setOffsetOut(0.5);
  after->setOffsetIn(0.5);
  emit transition->timeChanged(0.0);
  EXPECT_NEAR(camera().transform.offset.x, 2.0, 1e-4);
  emit transition->timeChanged(2.0);
  EXPECT_NEAR(camera().transform.offset.x, 25.0, 1e-4);

  // Neighbours identical or gone, or no duration: nothing happens.
  camera().transform = at(-1);
  const zvdx::Variant look = env->value;
  CameraTransitionAnimation same;
  same.setSpan(0, 2);
  same.source = before;
  same.target = before;
  // Its target is left unset.
  CameraTransitionAnimation none;
  none.setSpan(0, 2);
  none.source = before;
  // With a span of 0 there is no progress to compute from the time.
  CameraTransitionAnimation instant;
  instant.setSpan(0, 0);
  instant.source = before;
  instant.target = after;
  for (CameraTransitionAnimation* t : {&same, &none, &instant}) {
    // Called directly, since these local items were not made by the application's own functions.
    app->onCameraTransitionTime(t, 1.0);
    EXPECT_EQ(camera().transform, at(-1));
    EXPECT_EQ(env->value, look);
  }
  app->camerasGroup()->reset();
}

}  // namespace
}  // namespace apptest
