// The first-person modes, walkthrough recording, the view commands, the
// preset, pivot and resolution slots and the HDR switch on a started
// application with the room loaded.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QStatusBar>
#include <QTableWidgetItem>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/commands/mouse_3d_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/commands/mouse_navigation.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/tovira_gui.h"
#include "app/project/camera_config.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "app/dialogs/shortcut_keys.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/shell/viewport_widget.h"
#include "support/navlib_script.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/post/post_process.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Compared with the status bar character by character, so a change to the application's wording
// has to be made here as well.
const char* const kFreeLookText =
    "Free look mode: Use WASD, E/Q to move and mouse or arrow keys to look around. Hold Shift to move faster.";

// The counter every ZUtils::Timer reads while a test drives time, in nanoseconds.
int64_t g_counterNs = 0;
// A plain function, because the timer hook takes a function pointer. It only reads the global, so
// time stands still until a test writes a new value.
int64_t drivenCounter() { return g_counterNs; }

class NavigationRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    scene = app->core()->scene;
    w = testWindow(app->mainWindow());
    camera = zvdx::coreActiveCamera(*app->core());
    ASSERT_NE(camera, nullptr);
  }
  // The counter hook is process-wide and would freeze time for later tests. It is removed here and
  // not in the test that sets it, because TearDown also runs when an ASSERT leaves the test early.
  void TearDown() override {
    ZUtils::Timer::setCounterForTesting(nullptr);
    RoomAppTest::TearDown();
  }
  // Steps a running camera change to its end.
  void finishCameraChange() {
    stepCameraTransitionToItsEnd();
    ASSERT_EQ(app->runningCameraTransition(), nullptr);
  }
  int cameraSteps() const { return app->cameraUndoStack()->doneCount(); }
  // Gives an empty string on an empty stack, so a comparison reports a readable mismatch instead
  // of dereferencing a null action.
  const char* newestCameraStep() const {
    const Action* newest = app->cameraUndoStack()->newestDone();
    return newest ? newest->name() : "";
  }
  // isHidden is asked and not isVisible, because a Qt widget counts as visible only when its
  // ancestors are shown as well. One hidden bar is enough for false, so after free look each of
  // them must have come back.
  bool toolBarsShown() const {
    for (QToolBar* bar : w->findChildren<QToolBar*>())
      if (bar->isHidden()) return false;
    return true;
  }
  void selectNothing() {
    ToviraApp::ObjectIdTable none;
    app->onObjectsSelectionChanged(none, zvdx::Selection::kReplace);
  }
  // Goes through the core's edit block: the value is written, useFov marks it as the field to
  // apply, and setCameraParams carries it over to the camera.
  void setFov(float fov) {
    zvdx::CameraEdit& e = app->core()->getCameraParams();
    e.fov = fov;
    e.useFov = 1;
    app->core()->setCameraParams();
  }
  // The search resumes one character after each hit, so overlapping matches count too. The log
  // keeps what earlier steps wrote, so callers compare the count before and after an action and do
  // not expect a fixed number.
  int countInLog(const std::string& text) const {
    const std::string log = debugLog();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  zvdx::Scene* scene = nullptr;
  TestMainWindow* w = nullptr;
  zvdx::CameraParams* camera = nullptr;
};

// The cases share one application and run in table order, each starting from the state the one
// before it left: free look is entered in the third and left only in the sixth. Reordering or
// removing one changes what the others check.
TEST_F(NavigationRoom, FirstPersonModesSwitchTheControllerCollisionsAndInterface) {
  MouseNavigation& nav = *app->mouseNavigation();
  QWidget* viewport = w->viewportWidget();
  // The user's wish for collisions is one property and what the core is told another. With the
  // wish on, the core's value shows whether a first-person mode is active, and the cases below
  // read it for that.
  app->sceneProps()->setCamCollisionsUI(true);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"while paused both slots do nothing",
       [&] {
         app->onPauseRender(1);
         app->onFirstPerson(true);
         app->onFPSNavigation(true);
         EXPECT_FALSE(app->firstPersonActive);
         EXPECT_FALSE(app->fpsNavigationActive);
         EXPECT_EQ(nav.activePreset, nav.preset);
         EXPECT_FALSE(app->sceneProps()->camCollisionsCORE());
         app->onPauseRender(0);
       }},
      {"a user pause leaves both modes and brings the interface back",
       [&] {
         // Both modes are switched on together, so that one pause has to undo both of them. The
         // asserts make sure there is something to leave before the pause is tested.
         app->onFirstPerson(true);
         app->onFPSNavigation(true);
         ASSERT_TRUE(app->firstPersonActive);
         ASSERT_FALSE(w->interfaceShown());
         app->onPauseRender(1);
         EXPECT_FALSE(app->firstPersonActive);
         EXPECT_TRUE(w->interfaceShown());
         EXPECT_FALSE(app->fpsNavigationActive);
         EXPECT_EQ(nav.activePreset, nav.preset);
         EXPECT_FALSE(app->sceneProps()->camCollisionsCORE());
         app->onPauseRender(0);
       }},
      {"entering free look from outside the viewport",
       [&] {
         // The cursor starts outside the viewport, so the check that it sits at the centre
         // afterwards cannot pass by chance. The assert confirms that the platform really put it
         // there.
         const QPoint outside = viewport->mapToGlobal(QPoint(-50, -50));
         QCursor::setPos(outside);
         ASSERT_EQ(QCursor::pos(), outside);
         // Stands for keys still held from before. Entering has to clear them, or the camera would
         // go on moving for a key whose release it may not see.
         camera->movementKeys = 0x44;
         app->onFirstPerson(true);
         EXPECT_TRUE(app->firstPersonActive);
         EXPECT_EQ(QCursor::pos(), viewport->mapToGlobal(viewport->rect().center()));
         EXPECT_EQ(nav.activePreset, 3);
         EXPECT_TRUE(app->sceneProps()->camCollisionsCORE());
         EXPECT_FALSE(w->interfaceShown());
         EXPECT_FALSE(toolBarsShown());
         EXPECT_EQ(w->statusMessage().toStdString(), kFreeLookText);
         EXPECT_EQ(camera->movementKeys, 0u);
       }},
      {"the message stays for 10000 ms",
       [&] {
         // Lets pending events run first, so that a message which something queued replaces at
         // once would be noticed here and not pass in the case above.
         QCoreApplication::processEvents();
         EXPECT_EQ(w->statusMessage().toStdString(), kFreeLookText);
         EXPECT_EQ(w->statusMessageTimeout(), 10000);
       }},
      {"first-person navigation during free look only notes itself and ends the operation",
       [&] {
         // Three sentinels: a running orbit, collisions off and a held key. A full entry would
         // turn collisions on and clear the key, so finding the last two unchanged shows that only
         // the flag was set and the operation ended.
         nav.operation = MouseNavigation::kOrbit;
         app->sceneProps()->setCamCollisionsCORE(false);
         camera->movementKeys = 4;
         app->onFPSNavigation(true);
         EXPECT_TRUE(app->fpsNavigationActive);
         EXPECT_TRUE(w->fpsNavigationActive);
         EXPECT_EQ(nav.operation, MouseNavigation::kNone);
         EXPECT_FALSE(app->sceneProps()->camCollisionsCORE()) << "nothing more";
         EXPECT_EQ(camera->movementKeys, 4u) << "nothing more";
         app->onFPSNavigation(false);
         EXPECT_FALSE(w->fpsNavigationActive);
       }},
      {"leaving free look",
       [&] {
         // The previous case switched the core's collisions off by hand. They go on again first,
         // since otherwise the check that leaving turns them off would pass without anything
         // happening.
         app->sceneProps()->setCamCollisionsCORE(true);
         camera->movementKeys = 0x48;
         app->onFirstPerson(false);
         EXPECT_FALSE(app->firstPersonActive);
         EXPECT_FALSE(app->sceneProps()->camCollisionsCORE());
         EXPECT_TRUE(w->interfaceShown());
         EXPECT_TRUE(toolBarsShown());
         EXPECT_EQ(camera->movementKeys, 0u);
         EXPECT_EQ(nav.activePreset, nav.preset);
       }},
      {"right-button navigation on its own",
       [&] {
         // The key mask is set to a fresh value before entering and again before leaving, because
         // both transitions have to clear it and one zero could otherwise be left over from the
         // other.
         camera->movementKeys = 1;
         app->onFPSNavigation(true);
         EXPECT_EQ(nav.activePreset, 3);
         EXPECT_TRUE(app->sceneProps()->camCollisionsCORE());
         EXPECT_TRUE(w->interfaceShown()) << "only free look hides the interface";
         EXPECT_EQ(camera->movementKeys, 0u);
         camera->movementKeys = 2;
         app->onFPSNavigation(false);
         EXPECT_FALSE(app->sceneProps()->camCollisionsCORE());
         EXPECT_EQ(nav.activePreset, nav.preset);
         EXPECT_EQ(camera->movementKeys, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST_F(NavigationRoom, FreeLookIsATelemetryFeature) {
  // Telemetry is enabled first, since the feature record is read right after and has to exist. The
  // flag is checked before the mode as well, so a value already set by starting the application
  // would be noticed.
  app->appProps()->setTelemetryEnabled(true);
  ASSERT_NE(app->featuresUsed(), nullptr);
  EXPECT_FALSE(app->featuresUsed()->free_look());
  app->onFirstPerson(true);
  EXPECT_TRUE(app->featuresUsed()->free_look());
  app->onFirstPerson(false);
}

// The overlay's unlock switch is read once per process: each case runs the
// check below in a process of its own.
void runOverlayInputCheck(bool unlocked) {
  testsupport::TempFolder folder;
  testsupport::ChildProcess::Options options;
  // The first variable tells the child test which case it plays; the second lets it run without a
  // display. The switch itself is removed explicitly in the locked case, because a child would
  // otherwise inherit it from the environment the tests were started in.
  options.set = {{"SOLVANE_OVERLAY_UNLOCK_CHILD", unlocked ? "1" : "0"}, {"QT_QPA_PLATFORM", "offscreen"}};
  if (unlocked)
    options.set["ZVDX_UNLOCK_IMGUI"] = "1";
  else
    options.unset = {"ZVDX_UNLOCK_IMGUI"};
  const testsupport::SelfTestRun run =
      testsupport::runSelfTest("OverlayUnlockChild.FreeLookAndTheOverlaysInput", options, folder.path(), 120);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.passed()) << run.out << run.err;
}

TEST(OverlayUnlock, WithTheSwitchTheOverlayTakesNoInputDuringFreeLook) { runOverlayInputCheck(true); }
TEST(OverlayUnlock, WithoutItTheOverlaysInputFlagIsNeverTouched) { runOverlayInputCheck(false); }

class OverlayUnlockChild : public StartedAppTest {};

TEST_F(OverlayUnlockChild, FreeLookAndTheOverlaysInput) {
  const char* mode = std::getenv("SOLVANE_OVERLAY_UNLOCK_CHILD");
  // In an ordinary run of the whole suite the variable is missing and the test skips itself; it is
  // meaningful only in a process whose switch was prepared by runOverlayInputCheck.
  if (!mode) GTEST_SKIP() << "run by the OverlayUnlock cases";
  const bool unlocked = std::string(mode) == "1";
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraGUI* overlay = app->gui();
  ASSERT_NE(overlay, nullptr);
  // Starting from true makes the effect of entering visible: with the switch the flag must go to
  // false, without it the flag must still be true.
  overlay->inputEnabled = true;
  app->onFirstPerson(true);
  ASSERT_TRUE(app->firstPersonActive);
  EXPECT_EQ(overlay->inputEnabled, !unlocked);
  // Without the switch the flag is still true at this point, and leaving free look could set it to
  // true unnoticed. With false put in, the last check holds only if leaving does not write the
  // flag.
  if (!unlocked) overlay->inputEnabled = false;  // a value leaving would not set
  app->onFirstPerson(false);
  EXPECT_EQ(overlay->inputEnabled, unlocked);
}

// Builds a key with an unrotated basis. The indices c * 3 + c are 0, 4 and 8, the diagonal of the
// three basis vectors stored first; 9 to 11 hold the position, of which only x is set. Two keys
// with the same x and focal length differ in time alone.
CameraKey keyAt(float x, float time, float focal = 35.0f) {
  CameraKey key;
  for (int c = 0; c < 3; ++c) key.transform[c * 3 + c] = 1.0f;
  key.transform[9] = x;
  key.focalLength = focal;
  key.time = time;
  return key;
}

TEST_F(NavigationRoom, RecordingAddsOneKeyPerTickAndTrimsStillEnds) {
  // The hook has to be in place before recording starts, because the key times are counted from
  // that moment. The base of one second is arbitrary; only differences from it reach the keys.
  ZUtils::Timer::setCounterForTesting(&drivenCounter);
  g_counterNs = 1'000'000'000;
  const int slotCount = app->cameraSlots().size();
  app->onRecordWalkthrough(true);
  ASSERT_TRUE(app->recordingWalkthrough);
  ASSERT_EQ(app->cameraSlots().size(), slotCount + 1);
  CameraConfig* recorded = app->cameraSlots().back();
  EXPECT_EQ(recorded->objectName(), QStringLiteral("Recorded Camera"));
  EXPECT_EQ(app->recordedCamera, recorded);
  // Counted after recording began, so a key that starting may add does not disturb the indices of
  // the ticks below.
  const int before = recorded->keys.size();
  for (int64_t ms : {40, 120, 250}) {
    // The tick reads the driven clock, so 40 ms after the start means a counter of 1,040,000,000
    // ns and a key time of 40. The uneven gaps show that the time is measured and not counted in
    // ticks.
    g_counterNs = 1'000'000'000 + ms * 1'000'000;
    app->onIdleTick();
  }
  ASSERT_EQ(recorded->keys.size(), before + 3) << "one key per tick";
  EXPECT_FLOAT_EQ(recorded->keys[before].time, 40.0f);
  EXPECT_FLOAT_EQ(recorded->keys[before + 1].time, 120.0f);
  EXPECT_FLOAT_EQ(recorded->keys[before + 2].time, 250.0f);
  const CameraKey& first = recorded->keys[before];
  // The key stores the three basis vectors one after another: index 5 is component 2 of vector 1.
  // The position follows at 9 to 11.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(first.transform[i], camera->transform.m.c[i / 3][i % 3]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first.transform[9 + i], camera->transform.offset[i]) << i;
  EXPECT_FLOAT_EQ(recorded->keys[before].orthoWidth, float(app->sceneProps()->camOrthoWidth()));

  // The trimming on keys of our own: times in ms.
  const float NaN = std::nanf("");
  struct Case {
    const char* name;
    QVector<CameraKey> keys;
    QVector<float> times;  // after trimming
    QVector<float> xs;
  };
  // Fifteen keys: five still ones up to 2000 ms, three moving and seven still from 4000 ms.
  // Trimming keeps the last of the first group and the first of the last, so the keys at 2000 to
  // 4000 remain, five in number, and are shifted to start at 0.
  QVector<CameraKey> walk;
  for (int t = 0; t <= 2000; t += 500) walk.append(keyAt(0.0f, float(t)));             // still for 2 s
  for (int t = 2500; t <= 3500; t += 500) walk.append(keyAt(float(t - 2000), float(t)));  // moving
  for (int t = 4000; t <= 7000; t += 500) walk.append(keyAt(2000.0f, float(t)));        // still for 3 s
  // NaN compares unequal to itself, so the first two keys do not count as a still beginning
  // although they look alike, and nothing is cut.
  QVector<CameraKey> withNaN = {keyAt(NaN, 0), keyAt(NaN, 100), keyAt(1, 200)};
  // The position is the same throughout, yet the focal length changes between the first and second
  // key, so the beginning is not still. The last two are equal, and only the final key goes.
  QVector<CameraKey> focalChange = {keyAt(0, 0), keyAt(0, 100, 50.0f), keyAt(0, 200, 50.0f)};
  const Case cases[] = {
      {"still ends keep one key each, starting at 0", walk, {0, 500, 1000, 1500, 2000}, {0, 500, 1000, 1500, 2000}},
      {"all equal: nothing removed", {keyAt(3, 0), keyAt(3, 10), keyAt(3, 20)}, {0, 10, 20}, {3, 3, 3}},
      {"a NaN never equals", withNaN, {0, 100, 200}, {NaN, NaN, 1}},
      {"the focal length counts", focalChange, {0, 100}, {0, 0}},
      {"one key stays", {keyAt(1, 5)}, {5}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording is still running, so this is the camera that trimming works on. Its keys are
    // replaced as a whole for each case, which leaves no trace of the ticks above or of the case
    // before.
    recorded->keys = c.keys;
    app->trimRecordedWalkthrough();
    ASSERT_EQ(recorded->keys.size(), c.times.size());
    for (int i = 0; i < c.times.size(); ++i) {
      EXPECT_FLOAT_EQ(recorded->keys[i].time, c.times[i]) << i;
      // An ordinary float comparison fails for NaN even when both sides hold it, so these values
      // are tested for being NaN instead.
      if (std::isnan(c.xs[i]))
        EXPECT_TRUE(std::isnan(recorded->keys[i].transform[9])) << i;
      else
        EXPECT_FLOAT_EQ(recorded->keys[i].transform[9], c.xs[i]) << i;
    }
  }

  // Stopping trims when autoTrimCamera is on, and not when it is off.
  for (bool autoTrim : {false, true}) {
    SCOPED_TRACE(autoTrim ? "auto trim" : "no trim");
    app->appProps()->setAutoTrimCamera(autoTrim);
    // The first pass ends the recording begun at the top of the test; the second finds it stopped
    // and starts a new one. That makes a new slot, so the pointer has to be taken again.
    if (!app->recordingWalkthrough) {
      app->onRecordWalkthrough(true);
      recorded = app->recordedCamera;
      ASSERT_NE(recorded, nullptr);
    }
    recorded->keys = walk;
    app->onRecordWalkthrough(false);
    EXPECT_FALSE(app->recordingWalkthrough);
    EXPECT_EQ(app->recordedCamera, nullptr);
    EXPECT_EQ(recorded->keys.size(), autoTrim ? 5 : walk.size());
    // A tick after the stop must leave the keys alone: 15 without trimming, 5 with it. The camera
    // is read through the saved pointer, since recordedCamera is null by now but the slot stays in
    // the list.
    app->onIdleTick();
    EXPECT_EQ(recorded->keys.size(), autoTrim ? 5 : walk.size()) << "no key once stopped";
  }
}

TEST_F(NavigationRoom, FlippingTheUpAxisTwiceComesBackAndEverySunFollows) {
  std::vector<zvdx::LightEx*> suns;
  for (zvdx::LightEx* light : scene->lights)
    if (light && !light->deleted && light->lightType() == zvdx::kLightSun) suns.push_back(light);
  ASSERT_FALSE(suns.empty()) << "the room has a sun";
  // A scripted device takes the place of the real one and counts how often the connection is
  // opened and closed, which is how a reconnection is seen below.
  testsupport::DeviceScript device;
  auto mouse3D =
      std::make_unique<Mouse3DNavigation>(app->core(), w, app.get(), testsupport::scriptedConnection(device));
  ASSERT_TRUE(mouse3D->connect());
  app->setMouse3DNavigation(std::move(mouse3D));
  app->appProps()->setTelemetryEnabled(true);
  const int first = camera->upAxis;
  const ZUtils::Transform pose = camera->transform;
  for (int flip = 1; flip <= 2; ++flip) {
    SCOPED_TRACE(flip);
    // The dirty marks are cleared before each flip, so finding them set afterwards is the work of
    // that flip and not left from loading the room or from the first round.
    for (zvdx::LightEx* sun : suns)
      if (sun->sunState) sun->sunState->dirty = false;
    scene->lightsDirty = false;
    app->onFlipUpAxis();
    const bool zUp = camera->upAxis == 1;
    EXPECT_EQ(camera->upAxis == first, flip == 2);
    const ZUtils::Vector up = zUp ? ZUtils::Vector(0, 0, 1) : ZUtils::Vector(0, 1, 0);
    for (zvdx::LightEx* sun : suns) {
      EXPECT_EQ(sun->up.x, up.x);
      EXPECT_EQ(sun->up.y, up.y);
      EXPECT_EQ(sun->up.z, up.z);
      if (sun->sunState) {
        EXPECT_TRUE(sun->sunState->dirty);
      }
    }
    EXPECT_TRUE(scene->lightsDirty);
    EXPECT_EQ(w->statusMessage(), QStringLiteral("Up axis flipped. ") +
                                      (zUp ? QStringLiteral("Z is now up.") : QStringLiteral("Y is now up.")));
    EXPECT_EQ(device.closes, flip) << "one reconnection per flip";
    // One opening comes from connect() above and one from each flip, so the count is 2 after the
    // first and 3 after the second, while the closings are one fewer.
    EXPECT_EQ(device.opens, flip + 1) << "one reconnection per flip";
  }
  EXPECT_TRUE(app->featuresUsed()->flip_axis());
  // Compared exactly and without a tolerance: two flips have to give back the same basis bit for
  // bit in value, with no drift from repeated rotation.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(camera->transform.m.c[c][i], pose.m.c[c][i]);
}

TEST_F(NavigationRoom, FramingFitsTheBoxIntoTheViewAsOneCameraStep) {
  // A square render gives the same opening angle in both directions, so the expected distance
  // depends on the field of view alone.
  app->onResolutionChange(256, 256, false, 0, nullptr, true);
  ASSERT_EQ(app->core()->outputWidth, app->core()->outputHeight) << "a square render";
  selectNothing();
  setFov(60.0f);
  ASSERT_FLOAT_EQ(camera->fov, 60.0f);
  // The test writes made-up bounds straight into the loaded scene. The real ones are kept here and
  // put back before the selection is framed.
  const float saved[2][3] = {{scene->boundsMin[0], scene->boundsMin[1], scene->boundsMin[2]},
                             {scene->boundsMax[0], scene->boundsMax[1], scene->boundsMax[2]}};
  const auto setBox = [&](ZUtils::Vector lo, ZUtils::Vector hi) {
    for (int i = 0; i < 3; ++i) {
      scene->boundsMin[i] = lo[i];
      scene->boundsMax[i] = hi[i];
    }
  };
  const ZUtils::Vector centre(5, 0, 0);
  // The box is 2 units wide on each side, so its bounding sphere has the radius sqrt(3). In
  // perspective the distance is sqrt(3) / sin(30 degrees) = 2 * sqrt(3), about 3.464; in
  // orthographic the width is the sphere's diameter, which is the same number.
  const double expected = 2.0 * std::sqrt(3.0);
  for (bool ortho : {false, true}) {
    SCOPED_TRACE(ortho ? "orthographic" : "perspective");
    camera->transform.offset = ZUtils::Vector(-3.0f, -6.0f, 2.0f);
    // Only the low four bits are exchanged, 5 for orthographic and 0 for perspective; the
    // remaining flags keep their values.
    camera->flags = (camera->flags & ~0xFu) | (ortho ? 5u : 0u);
    camera->changed = 1;
    const ZUtils::Vector start = camera->transform.offset;
    setBox({4, -1, -1}, {6, 1, 1});
    const int steps = cameraSteps();
    app->onFrameView();
    ASSERT_EQ(cameraSteps(), steps + 1);
    EXPECT_STREQ(newestCameraStep(), "Frame Selection/Scene");
    EXPECT_FALSE(app->sceneStateTransitionOpen()) << "no scene-state transition";
    EXPECT_EQ(app->runningCameraTransition(), nullptr) << "applied at once";
    const ZUtils::Vector to = centre - camera->transform.offset;
    const ZUtils::Vector view = -camera->transform.m.c[2];
    EXPECT_NEAR(ZUtils::dot(view, to) / to.length(), 1.0, 1e-4) << "looks at the centre";
    EXPECT_EQ(camera->flags & 0xFu, ortho ? 5u : 0u);
    if (ortho) {
      EXPECT_NEAR(camera->orthoWidth, expected, 1e-4);
      EXPECT_NEAR((camera->transform.offset - start).length(), 0.0, 1e-4) << "stays where it is";
    } else {
      EXPECT_NEAR(to.length(), expected, 1e-4);
    }
    // The navigation target has to move to the framed centre along with the camera, or the next
    // orbit around the target would turn about a point at the old distance.
    EXPECT_NEAR(app->mouseNavigation()->targetDistance, to.length(), 1e-4);
    app->onEditUndo(true);
    EXPECT_NEAR((camera->transform.offset - start).length(), 0.0, 1e-4) << "undo goes back";
  }
  // The loop ends in orthographic, so the camera goes back to perspective here; the distance
  // formula at the end of the test holds only for that.
  camera->flags &= ~0xFu;

  // A zero-size box warns and leaves the camera; an empty scene does nothing.
  const ZUtils::Transform before = camera->transform;
  const int warnings = countInLog("Cannot frame view!");
  const int steps = cameraSteps();
  setBox({1, 2, 3}, {1, 2, 3});
  app->onFrameView();
  EXPECT_EQ(countInLog("Cannot frame view!"), warnings + 1);
  // A minimum above the maximum is how bounds look when nothing has been added to them. This is
  // told apart from the zero-size box: no warning is logged, and no camera step is made either.
  setBox({1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f});
  app->onFrameView();
  EXPECT_EQ(countInLog("Cannot frame view!"), warnings + 1) << "nothing logged";
  EXPECT_EQ(cameraSteps(), steps);
  // The bytes are compared, so even a rewrite of the pose with rounding would be noticed; framing
  // that was refused must not touch it.
  EXPECT_EQ(std::memcmp(&camera->transform, &before, sizeof before), 0);
  std::copy_n(saved[0], 3, scene->boundsMin);
  std::copy_n(saved[1], 3, scene->boundsMax);

  // The selection's box wins over the scene's.
  const zvdx::MovableUID sphere = scene->objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(sphere, 0);
  ToviraApp::ObjectIdTable ids;
  ids.append(sphere);
  app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
  const zvdx::SelectionBounds box = scene->objects.selection.getBounds();
  const ZUtils::Vector lo(box.min[0], box.min[1], box.min[2]), hi(box.max[0], box.max[1], box.max[2]);
  app->onFrameView();
  // The expected centre and radius are worked out from the selection's own box. The scene's bounds
  // are back at their real values by now, so framing the room instead would give a different
  // distance.
  const ZUtils::Vector to = (lo + hi) * 0.5f - camera->transform.offset;
  EXPECT_NEAR(to.length(), (hi - lo).length() * 0.5f / std::sin(30.0 * M_PI / 180.0), 1e-3);
}

// Framing from inside the closed room: the camera stays where it sees what
// it framed (backing away for the whole room would leave it outside the
// walls, looking at their backs), and the size the user chose stays chosen
// although the view traces fewer pixels.
TEST_F(NavigationRoom, FramingFromInsideTheRoomKeepsTheFramedObjectsInViewAndTheChosenSize) {
  app->appProps()->setResolutionFilter(1);  // the view traces half the size
  app->onResolutionChange(1280, 720, false, 0, nullptr, false);
  // Guards the premise of the test. If the traced size equalled the chosen one, the checks on the
  // chosen size below could not tell the two apart.
  ASSERT_NE(app->currentRenderResolution(), QSize(1280, 720));
  QComboBox* presets = w->resolutionPresets();
  ASSERT_NE(presets, nullptr);
  const QString preset = presets->currentText();
  const zvdx::MovableUID sphere = scene->objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(sphere, 0);
  // Both cases start from this pose, so the second is not helped by where framing the sphere left
  // the camera.
  const ZUtils::Transform start = camera->transform;

  struct Case {
    const char* name;
    bool selectSphere;
  };
  for (const Case& c : {Case{"the sphere", true}, Case{"the scene", false}}) {
    SCOPED_TRACE(c.name);
    camera->transform = start;
    camera->changed = 1;
    ToviraApp::ObjectIdTable ids;
    // With the sphere left out the table stays empty, and replacing the selection by it selects
    // nothing, so the same call then frames the scene.
    if (c.selectSphere) ids.append(sphere);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
    app->onFrameView();
    ASSERT_STREQ(newestCameraStep(), "Frame Selection/Scene");

    const ZUtils::Vector at = camera->transform.offset;
    // The bounds of the room's inside: 6 units in x, 8 in y and 3 in height from the floor at 0.
    EXPECT_TRUE(at.x > -3 && at.x < 3 && at.y > -4 && at.y < 4 && at.z > 0 && at.z < 3)
        << "inside the room: " << at.x << " " << at.y << " " << at.z;
    const int width = app->core()->outputWidth, height = app->core()->outputHeight;
    ASSERT_GT(width * height, 0);
    // One entry per pixel, filled with the invalid id beforehand so that an entry the trace left
    // alone would not count as an object. The ranges passed below include both ends, hence width -
    // 1 and height - 1, and the last argument is the length of a row.
    std::vector<zvdx::MovableUID> seen(size_t(width) * size_t(height), zvdx::kInvalidMovableUID);
    ASSERT_TRUE(scene->traceObjectIds(seen.data(), 0, width - 1, 0, height - 1, width));
    const auto framed = std::count_if(seen.begin(), seen.end(), [&](zvdx::MovableUID id) {
      return c.selectSphere ? id == sphere : id != zvdx::kInvalidMovableUID;
    });
    // A twentieth of the view is enough to show that the framed object is really seen: at 640 by
    // 360 pixels that is 11,520 of 230,400.
    EXPECT_GE(double(framed), 0.05 * double(seen.size())) << "of " << seen.size() << " pixels";

    EXPECT_EQ(presets->currentText().toStdString(), preset.toStdString());
    EXPECT_EQ(app->requestedRenderResolution(), QSize(1280, 720));
    // Undoing restores the camera, and that path too must leave the combo box and the requested
    // size as the user set them.
    app->onEditUndo(true);
    EXPECT_EQ(presets->currentText().toStdString(), preset.toStdString()) << "undone";
    EXPECT_EQ(app->requestedRenderResolution(), QSize(1280, 720)) << "undone";
  }
}

TEST_F(NavigationRoom, LevellingAndRestoringAreSmoothCameraSteps) {
  // Set well above one second, so that the upper limit on levelling has something to cut; with a
  // shorter time the check on the duration would prove nothing.
  app->appProps()->setCamTransitionTime(3.0);
  QWidget* viewport = w->viewportWidget();
  for (int upAxis : {1, 0}) {
    SCOPED_TRACE(upAxis == 1 ? "Z up" : "Y up");
    camera->upAxis = upAxis;
    // Tilts and rolls the camera first, because a camera that is already level would satisfy the
    // checks below without any change.
    camera->rotateAroundPivot(10.0f, 25.0f);
    camera->rollCamera(15.0f);
    camera->changed = 1;
    const int steps = cameraSteps();
    QTest::keyClick(viewport, Qt::Key_X);
    ASSERT_EQ(cameraSteps(), steps + 1);
    EXPECT_STREQ(newestCameraStep(), "Level Camera");
    // The name alone does not show how the change is made. The cast tells a gliding step from one
    // applied at once, and gives access to its duration.
    auto* step = dynamic_cast<const SmoothChangeCameraAction*>(app->cameraUndoStack()->newestDone());
    ASSERT_NE(step, nullptr);
    EXPECT_LE(step->duration(), 1.0) << "at most one second";
    // The pose is still on its way while the transition runs, so it has to be stepped to its end
    // before the view is measured.
    ASSERT_NO_FATAL_FAILURE(finishCameraChange());
    const ZUtils::Vector view = -camera->transform.m.c[2];
    // The projection of the view on the up axis, divided by its length, is the sine of the pitch;
    // near 0 means that the camera looks along the horizon.
    EXPECT_LT(std::abs(ZUtils::dot(view, camera->worldUp())) / view.length(), 1e-6);
    EXPECT_EQ(camera->rollDeg, 0.0f);
  }
  camera->upAxis = 1;

  // Back to slot 0's first key.
  ASSERT_FALSE(app->cameraSlots().isEmpty());
  const CameraConfig* original = app->cameraSlots()[0];
  ASSERT_FALSE(original->keys.isEmpty());
  // Moves the camera away from the stored key, since restoring a pose that was never left would
  // show nothing.
  camera->transform.offset = camera->transform.offset + ZUtils::Vector(3, 2, 1);
  camera->changed = 1;
  app->appProps()->setCamTransitionTime(1.5);
  const int steps = cameraSteps();
  app->onRestoreSceneCamera();
  ASSERT_EQ(cameraSteps(), steps + 1);
  EXPECT_STREQ(newestCameraStep(), "Switch Camera");
  auto* glide = dynamic_cast<const SmoothChangeCameraAction*>(app->cameraUndoStack()->newestDone());
  ASSERT_NE(glide, nullptr);
  // 1.5 is above the one second that limits levelling, so finding it unchanged shows that the
  // limit does not apply to this command.
  EXPECT_EQ(glide->duration(), 1.5) << "smooth, without the one-second limit";
  ASSERT_NO_FATAL_FAILURE(finishCameraChange());
  const float* key = original->keys[0].transform;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(camera->transform.m.c[i / 3][i % 3], key[i], 1e-5) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera->transform.offset[i], key[9 + i], 1e-5) << i;
}

TEST_F(NavigationRoom, ThePresetFromTheDialogIsStoredAndTakesEffectInFreeLookWhileMouseLookGoesOn) {
  ToviraKeyShortcutDialog* dialog = w->openKeyShortcutDialog();
  ASSERT_EQ(w->keyShortcutDialog(), dialog);
  // Three presets can be chosen. The first-person controls run as activePreset 3, which is not
  // offered in the dialog.
  EXPECT_EQ(dialog->presetBox()->count(), 3);
  app->appProps()->setNavigationPreset(0);
  app->onFirstPerson(true);
  // Remembers the controls that free look put in force. Choosing a preset changes the stored one
  // and the shortcut tables at once, but this value must hold until free look ends, when the new
  // preset takes over.
  const int look = app->mouseNavigation()->activePreset;
  dialog->presetBox()->setCurrentIndex(1);
  EXPECT_EQ(app->appProps()->navigationPreset(), 1);
  EXPECT_EQ(app->currentShortcuts[2], 0) << "Maya's bindings are written";
  EXPECT_EQ(app->defaultShortcuts[2], 0);
  EXPECT_EQ(app->mouseNavigation()->preset, 1);
  EXPECT_EQ(app->mouseNavigation()->activePreset, look) << "mouse look goes on";
  EXPECT_EQ(dialog->shortcutItem(3)->text(), bindingText(app->currentShortcuts[3]));
  app->onFirstPerson(false);
  EXPECT_EQ(app->mouseNavigation()->activePreset, 1);

  // Outside free look the preset's entries follow, and the property's own
  // change puts its value into the combo box.
  app->appProps()->setNavigationPreset(0);
  EXPECT_EQ(dialog->presetBox()->currentIndex(), 0);
  EXPECT_EQ(app->currentShortcuts[2], 0x08000002) << "Alt+right under every preset but Maya";
  // The entries whose text has to follow the switch back. Each is compared with the text made from
  // the current table, so the dialog may not go on showing what it drew for the earlier preset.
  for (int id : {2, 3, 4, 5, 6, 16})
    EXPECT_EQ(dialog->shortcutItem(id)->text(), bindingText(app->currentShortcuts[size_t(id)])) << id;
}

TEST_F(NavigationRoom, PivotTypesReachTheControllerAndTheToolButton) {
  QToolButton* button = w->pivotToolButton();
  const QList<QAction*> actions = button->actions();
  ASSERT_EQ(actions.size(), 3);
  const char* texts[] = {"Navigate around cursor ray hit", "Navigate around target", "Navigate around selection"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(actions[i]->text().toStdString(), texts[i]);
  // The button is first brought to a known action, so that after type 3, for which there is none,
  // the check shows it was left alone and not cleared or set to another.
  app->onNavigationPivotTypeChanged(2);
  ASSERT_EQ(button->defaultAction(), actions[2]);
  app->onNavigationPivotTypeChanged(3);
  EXPECT_EQ(app->mouseNavigation()->pivotType, 3);
  EXPECT_EQ(app->appProps()->navigationPivotType(), 3);
  EXPECT_EQ(button->defaultAction(), actions[2]) << "no action for type 3";
  app->onNavigationPivotTypeChanged(1);
  EXPECT_EQ(button->defaultAction()->text(), QStringLiteral("Navigate around target"));
  EXPECT_EQ(app->appProps()->navigationPivotType(), 1);
  // The opposite direction: here the button's action leads and the controller has to follow, where
  // the calls above came in through the slot.
  actions[0]->trigger();
  EXPECT_EQ(app->mouseNavigation()->pivotType, 0);
}

TEST_F(NavigationRoom, TheResolutionFilterAndTheTimelineSizeApplyTheirResolution) {
  app->appProps()->setTelemetryEnabled(true);
  // The list already holds the sizes applied while the application started; it is cleared so that
  // the counts below belong to this test's own calls.
  app->resolutionChanges.clear();
  const int filter = app->appProps()->resolutionFilter();
  app->onResolutionFilterChanged(filter);
  ASSERT_EQ(app->resolutionChanges.size(), 1u) << "also for the same value";
  EXPECT_EQ(app->resolutionChanges[0],
            std::make_pair(app->requestedResolution.width(), app->requestedResolution.height()));
  EXPECT_TRUE(app->featuresUsed()->resolution_filter_changed());
  app->onResolutionFilterChanged(2);
  EXPECT_EQ(app->appProps()->resolutionFilter(), 2);
  EXPECT_EQ(app->resolutionChanges.size(), 2u);
  // Puts the filter back before the timeline cases, whose table reads the render resolution
  // afterwards.
  app->onResolutionFilterChanged(filter);

  struct Case {
    const char* name;
    QSize size;
    bool snapshotSettings;
    bool applied;
  };
  const Case cases[] = {
      {"zero width", {0, 720}, false, false},
      {"zero height", {640, 0}, false, false},
      {"the interactive size", app->renderResolution, false, false},
      {"an offline render's settings hold", {320, 240}, true, false},
      {"another size", {320, 240}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands for an offline render in progress, whose size must not be changed by the timeline.
    // The settings are given back at the end of the same case, so the next one with the same size
    // is applied.
    if (c.snapshotSettings) app->applySnapshotSettings();
    app->resolutionChanges.clear();
    app->onTimelineResolutionChange(c.size.width(), c.size.height());
    // The requested size is remembered in each case, even where it is not applied, a zero width or
    // height included.
    EXPECT_EQ(app->timelineResolution, c.size);
    ASSERT_EQ(app->resolutionChanges.size(), c.applied ? 1u : 0u);
    if (c.applied) {
      EXPECT_EQ(app->resolutionChanges[0], std::make_pair(c.size.width(), c.size.height()));
    }
    if (c.snapshotSettings) app->restoreInteractiveSettings();
  }
}

TEST_F(NavigationRoom, TheHdrSwitchChangesEveryFormatTogetherOnlyWhereHdrShows) {
  AppRenderer& renderer = *app->appRenderer();
  ToviraGUI& overlay = *app->gui();
  zvdx::ToviraCore& core = *app->core();
  zvdx::PostProcess& post = *core.postProcess;
  // The first part needs a machine where the switch has nothing to act on. The assert stops the
  // test otherwise, since the unchanged counters below would then be wrong expectations.
  ASSERT_FALSE(renderer.hdrCapable) << "this machine shows no HDR";
  const int overlayBuilds = overlay.pipelineStateBuilds, compositeBuilds = post.compositePassBuilds;
  app->setHdrOutput(true);
  EXPECT_EQ(renderer.backBufferFormat, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(overlay.pipelineStateBuilds, overlayBuilds);
  EXPECT_EQ(core.hdrOutput, 0);
  EXPECT_FALSE(post.settings.hdrOn);
  EXPECT_EQ(post.compositePassBuilds, compositeBuilds);

  // Set by hand, so the path for a capable display runs without one. It is taken back at the end
  // of the test.
  renderer.hdrCapable = true;
  struct Case {
    const char* name;
    bool on;
    DXGI_FORMAT swapChain;
    int compositeBuilds;  // more than before the case
  };
  // The rows build on each other: the second repeats the first to show what a call without a
  // change costs, and the third returns to where the renderer began.
  const Case cases[] = {
      {"on", true, DXGI_FORMAT_R16G16B16A16_FLOAT, 1},
      {"on again: only the overlay", true, DXGI_FORMAT_R16G16B16A16_FLOAT, 0},
      {"off", false, DXGI_FORMAT_R8G8B8A8_UNORM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int overlayBefore = overlay.pipelineStateBuilds, compositeBefore = post.compositePassBuilds;
    // The address of the final texture's resource. When the composite pass is not rebuilt it has
    // to stay the same, which shows that the texture was kept and not made anew with the same
    // format.
    const ID3D12Resource* finalBefore = post.texFinalResult.resource.get();
    app->setHdrOutput(c.on);
    EXPECT_EQ(renderer.backBufferFormat, c.swapChain);
    // The numeric values of the two DXGI formats, 10 for the 16-bit float one and 28 for the 8-bit
    // one, checked as well because they are a binary interface and not just names.
    EXPECT_EQ(int(renderer.backBufferFormat), c.on ? 10 : 28);
    EXPECT_EQ(renderer.hdrOutput, c.on);
    // The overlay rebuilds its pipeline state on each call, also when the format stays, whereas
    // the composite pass is rebuilt only on a change.
    EXPECT_EQ(overlay.pipelineStateBuilds, overlayBefore + 1);
    EXPECT_EQ(overlay.backBufferFormat, c.swapChain);
    EXPECT_EQ(core.hdrOutput, c.on ? 1 : 0);
    EXPECT_EQ(post.settings.hdrOn, c.on);
    EXPECT_EQ(post.compositePassBuilds, compositeBefore + c.compositeBuilds);
    if (c.compositeBuilds == 0) {
      EXPECT_EQ(post.texFinalResult.resource.get(), finalBefore);
      continue;
    }
    EXPECT_EQ(post.texFinalResult.format, c.on ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(post.texFinalResult.width, post.outputWidth);
    EXPECT_EQ(post.texFinalResult.height, post.outputHeight);
  }

  // "hdr_on" itself switches through the application's observer.
  zvdx::Property* hdrOn = core.postProcessOptions->hdr_on;
  ASSERT_NE(hdrOn, nullptr);
  // The last case left HDR off, so setting the property to true is a real change. No call to
  // setHdrOutput is made here; the renderer and the core have to follow the property alone.
  hdrOn->setValue(zvdx::Variant(true));
  EXPECT_EQ(renderer.backBufferFormat, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(core.hdrOutput, 1);
  hdrOn->setValue(zvdx::Variant(false));
  EXPECT_EQ(core.hdrOutput, 0);
  renderer.hdrCapable = false;
}

}  // namespace
}  // namespace apptest
