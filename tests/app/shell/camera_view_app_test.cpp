// The view a pose is written into and the lens values it leaves in the
// camera properties; the navigation state that takes the tool, the docked
// panels and editing away and gives them back; the viewport image on the
// clipboard, checked against the core's image and an outside BMP reader.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDockWidget>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/project/camera_pose.h"
#include "app/shell/test_main_window.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "support/run_tool.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/property_owner.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

class CameraViewApp : public StartedAppTest {
 protected:
  // A failed start is fatal here, so googletest skips the test body and no test touches a core or
  // window that did not come up.
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start());
  }
  // Returns the core's active camera itself, so writing through it changes the live view. It is
  // looked up again on each call.
  zvdx::CameraParams& view() { return *zvdx::coreActiveCamera(*app->core()); }
  // The pose the view holds now.
  CameraPose currentPose() {
    // Only the transform and the roll come from the view. The lens values keep the pose's
    // defaults, so a test that depends on them has to set them itself.
    CameraPose pose;
    pose.setTransform(view().transform);
    pose.key.rollAngle = view().rollDeg;
    return pose;
  }
  // Accumulation runs: a restart sets the sample count back to 0.
  void markAccumulating() {
    // Any count other than 0 would do. Clearing pendingChanges as well means that a bit found
    // later was set after this call.
    app->core()->samplesDone = 7;
    app->core()->pendingChanges = 0;
  }
  // Both signs are required: the count is back at 0 and the bit with value 2 is set in
  // pendingChanges.
  bool restarted() { return app->core()->samplesDone == 0 && (app->core()->pendingChanges & 2u) != 0; }
};

// One row per way a pose meets the view and the lens properties.
TEST_F(CameraViewApp, APoseIsWrittenIntoTheViewAndTheLensProperties) {
  // Field of view of a 50 mm lens on a 36 mm gate: half the gate over the focal length is 18 / 50
  // = 0.36, whose arctangent is 19.7989 degrees, doubled to 39.5978.
  const double kFov50At36 = 2.0 * std::atan(36.0 / 100.0) * 180.0 / 3.14159265358979;  // 39.5978
  struct Case {
    const char* name;
    std::function<void(CameraPose&)> edit;
    bool camUseFov = false;
    bool useFov = false;
    double metersScale = 0.01;
    int camType = 0;
    double startFov = 60.0;
    bool restarts = false;
    // An empty optional means the row does not check that property.
    std::optional<double> fov, focal, ortho;
    // Zero demands an exact result. Rows that convert between focal length and field of view allow
    // for rounding.
    double tolerance = 0.0;
  };
  // NaN compares unequal to everything, itself included, so the two NaN rows expect a restart.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values follow the field order of Case. With camUseFov off, the pose's 35 mm arrives unchanged
  // at each metres scale. With it on, useFov picks the direction: false turns 50 mm into 39.5978
  // degrees and leaves the property at 99, while true ignores the pose's 20 mm and derives 50 mm
  // from the starting 39.5978 degrees. Lens changes alone restart nothing; a changed transform or
  // roll does.
  const Case cases[] = {
      {"the same pose", [](CameraPose& p) { p.key.focalLength = 35.0f; }, false, false, 0.01, 0, 60.0, false,
       std::nullopt, 35.0},
      {"only the roll differs", [](CameraPose& p) { p.key.rollAngle += 12.5f; }, false, false, 0.01, 0, 60.0, true},
      {"a NaN position", [nan](CameraPose& p) { p.key.transform[10] = nan; }, false, false, 0.01, 0, 60.0, true},
      {"a NaN roll", [nan](CameraPose& p) { p.key.rollAngle = nan; }, false, false, 0.01, 0, 60.0, true},
      {"a moved position", [](CameraPose& p) { p.key.transform[9] += 1.0f; }, false, false, 0.01, 0, 60.0, true},
      {"35 mm at metres scale 1", [](CameraPose& p) { p.key.focalLength = 35.0f; }, false, false, 1.0, 0, 60.0,
       false, 60.0, 35.0},
      {"35 mm at inches", [](CameraPose& p) { p.key.focalLength = 35.0f; }, false, false, 0.0254, 0, 60.0, false,
       60.0, 35.0},
      {"the focal length gives the field of view", [](CameraPose& p) { p.key.focalLength = 50.0f; }, true, false,
       0.01, 0, 60.0, false, kFov50At36, 99.0, std::nullopt, 0.001},
      {"the field of view gives the focal length", [](CameraPose& p) { p.key.focalLength = 20.0f; }, true, true,
       0.01, 0, kFov50At36, false, kFov50At36, 50.0, std::nullopt, 0.01},
      {"an orthographic camera takes the width", [](CameraPose& p) { p.key.orthoWidth = 250.0f; }, false, false,
       0.01, 5, 60.0, false, std::nullopt, std::nullopt, 250.0},
      {"a perspective camera keeps its width", [](CameraPose& p) { p.key.orthoWidth = 250.0f; }, false, false,
       0.01, 0, 60.0, false, std::nullopt, std::nullopt, 1000.0},
  };
  // Saved before the loop because rows overwrite the live view; each row starts again from these
  // two values.
  const ZUtils::Transform start = view().transform;
  const float startRoll = view().rollDeg;
  SceneProps& p = *app->sceneProps();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view().transform = start;
    view().rollDeg = startRoll;
    p.setRenderMetersScale(c.metersScale);
    p.setCamType(c.camType);
    p.setCamOrthoWidth(1000.0);
    p.setCamUseFov(c.camUseFov);
    // The 36 mm gate and the zoom of 1 are what kFov50At36 assumes; another value here would shift
    // the expected angles.
    p.setCamFilmGateMM(36.0);
    p.setCamZoomFactor(1.0);
    p.setCamVertTilt(0.0);
    p.setCamHorTilt(0.0);
    p.setCamHorShift(0.0);
    p.setCamVertShift(0.0);
    p.setCamFocusDistance(1e6);
    p.setCamFov(c.startFov);
    // A marker that differs from the 35 and 50 mm other rows expect, so a focal length that was
    // not written shows up.
    p.setCamFocalLengthMM(99.0);
    // Taken after the view is reset, so before the edit the pose matches the view and only the
    // row's own change can cause a restart.
    CameraPose pose = currentPose();
    pose.key.focalLength = 35.0f;
    pose.key.orthoWidth = 1000.0f;
    c.edit(pose);
    // Has to come after the property setters and directly before the call, so that a restart
    // caused by the setup is not counted as the pose's.
    markAccumulating();
    app->applyCameraView(pose, c.useFov);
    EXPECT_EQ(restarted(), c.restarts);
    if (c.restarts) {
      const ZUtils::Transform written = pose.transform();
      // Compared as bytes, since in the NaN rows an ordinary comparison would fail even when the
      // value was written correctly.
      EXPECT_EQ(std::memcmp(&view().transform, &written, sizeof(ZUtils::Transform)), 0);
      EXPECT_EQ(std::memcmp(&view().rollDeg, &pose.key.rollAngle, sizeof(float)), 0);
      EXPECT_EQ(view().changed, 1);
    }
    if (c.fov) EXPECT_NEAR(p.camFov(), *c.fov, c.tolerance);
    if (c.focal) EXPECT_NEAR(p.camFocalLengthMM(), *c.focal, c.tolerance);
    if (c.ortho) EXPECT_DOUBLE_EQ(p.camOrthoWidth(), *c.ortho);
  }
}

TEST_F(CameraViewApp, TheNavigationPresetIsHiddenInFirstPersonModes) {
  struct Case {
    int preset;
    bool freeLook, fpsNavigation;
    int expected;
  };
  // Presets 0 to 2 pass through, and values on either side of that range give -1. The last two
  // rows use valid presets, so their -1 can come only from the free look or the first-person
  // navigation flag.
  for (const Case& c : {Case{0, false, false, 0}, Case{1, false, false, 1}, Case{2, false, false, 2},
                        Case{3, false, false, -1}, Case{-1, false, false, -1}, Case{1, true, false, -1},
                        Case{2, false, true, -1}}) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << ", free look " << c.freeLook << ", fps "
                                    << c.fpsNavigation);
    app->appProps()->setNavigationPreset(c.preset);
    app->firstPersonActive = c.freeLook;
    app->fpsNavigationActive = c.fpsNavigation;
    EXPECT_EQ(app->navigationPresetIndex(), c.expected);
  }
}

// Adds two docked panels to the started window, one open and one closed, so tests can tell
// restoring the earlier layout from simply showing everything.
class NavigationState : public CameraViewApp {
 protected:
  void SetUp() override {
    CameraViewApp::SetUp();
    TestMainWindow& window = *testWindow(app->mainWindow());
    // A child widget counts as visible only while its window is shown, so without this the panel
    // checks would mean nothing.
    window.show();
    // The window is the parent and owns both panels; the fixture's pointers only observe them.
    shown = new QDockWidget(QStringLiteral("Shown"), &window);
    window.addDockWidget(Qt::LeftDockWidgetArea, shown);
    shown->show();
    closed = new QDockWidget(QStringLiteral("Closed"), &window);
    window.addDockWidget(Qt::RightDockWidgetArea, closed);
    closed->hide();
    QCoreApplication::processEvents();
    // Without this check, a panel that never appeared would pass for one hidden by navigation.
    ASSERT_TRUE(shown->isVisible());
  }
  // True when every editing action has the expected state, which also holds for an empty list. The
  // free look test therefore first asserts that there are actions.
  bool editingEnabled(bool expected) {
    for (QAction* a : testWindow(app->mainWindow())->editingActions())
      if (a->isEnabled() != expected) return false;
    return true;
  }
  QDockWidget* shown = nullptr;
  QDockWidget* closed = nullptr;
  // Stands for a light being placed; the tests only compare its address.
  zvdx::PropertyOwner light;
};

TEST_F(NavigationState, FreeLookHidesTheLightPlacementAndGivesItBack) {
  ASSERT_FALSE(testWindow(app->mainWindow())->editingActions().isEmpty());
  // The tool and the placed light are the state that entering navigation must put aside and
  // leaving must bring back.
  app->appProps()->setCurrentTool(7);
  app->placedLight = &light;
  app->firstPersonActive = true;
  app->updateNavigationMode();
  EXPECT_EQ(app->appProps()->currentTool(), 0);
  EXPECT_EQ(app->placedLight, nullptr);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_TRUE(editingEnabled(false));

  // First-person navigation joins: still navigating, nothing remembered twice.
  app->fpsNavigationActive = true;
  app->updateNavigationMode();
  // Navigation lasts while either flag is set. Had one of these updates saved the tool again,
  // rememberedTool would now hold the 0 set on entry, and the 7 would be lost.
  app->firstPersonActive = false;
  app->updateNavigationMode();
  EXPECT_EQ(app->appProps()->currentTool(), 0);
  EXPECT_EQ(app->rememberedTool, 7);

  // With the last flag cleared the mode ends: tool, light and panel return, and rememberedTool
  // goes back to -1, its mark for nothing saved.
  app->fpsNavigationActive = false;
  app->updateNavigationMode();
  EXPECT_EQ(app->appProps()->currentTool(), 7);
  EXPECT_EQ(app->placedLight, &light);
  EXPECT_EQ(app->rememberedTool, -1);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_FALSE(closed->isVisible()) << "a panel closed before stays closed";
  EXPECT_TRUE(editingEnabled(true));
}

TEST_F(NavigationState, PlaybackEndsThePickListTool) {
  // Unlike tool 7 in the test above, tool 6 is dropped for good: after playback the tool is still
  // 0, although the panel and the editing actions come back.
  app->appProps()->setCurrentTool(6);
  app->onToggleAnimation(true);
  EXPECT_EQ(app->appProps()->currentTool(), 0);
  EXPECT_FALSE(shown->isVisible());
  app->onToggleAnimation(false);
  EXPECT_EQ(app->appProps()->currentTool(), 0);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_TRUE(editingEnabled(true));
}

TEST_F(NavigationState, WithALiveLinkHostOnlyItsEditingActionFollows) {
  // Both state values must behave alike. Each pass ends with navigation off and the action enabled
  // again, so the second starts from the same point.
  for (int state : {2, 3}) {
    SCOPED_TRACE(state);
    app->liveLinkState().state = state;
    QAction* liveLink = testWindow(app->mainWindow())->liveLinkEditingAction();
    app->firstPersonActive = true;
    app->updateNavigationMode();
    EXPECT_FALSE(liveLink->isEnabled());
    // The window's own editing actions stay enabled even during navigation; only the live link
    // action is switched off.
    EXPECT_TRUE(editingEnabled(true));
    app->firstPersonActive = false;
    app->updateNavigationMode();
    EXPECT_TRUE(liveLink->isEnabled());
  }
}

TEST_F(CameraViewApp, RightAfterALoadNothingIsCopiedButTheCopyIsReported) {
  // A marker: if the copy wrote an image to the clipboard, this text would be gone.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  // With the count at a single step the image is held back: neither the hook nor the clipboard
  // gets anything, but viewportCopied is still emitted once.
  app->core()->samplesDone = app->core()->sampleStep;  // one frame
  QSignalSpy copied(app.get(), &ToviraApp::viewportCopied);
  int hooked = 0;
  app->clipboardBitmapHook = [&hooked](const QByteArray&) { ++hooked; };
  app->copyViewportToClipboard();
  EXPECT_EQ(copied.count(), 1);
  EXPECT_EQ(hooked, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(CameraViewApp, TheClipboardHoldsTheFinalImageAsA32BitTopDownBitmap) {
  // Moves past the single-step state in which, as the test above shows, nothing is copied.
  ASSERT_TRUE(tickSamples(3));
  QByteArray bitmap;
  app->clipboardBitmapHook = [&bitmap](const QByteArray& b) { bitmap = b; };
  QSignalSpy copied(app.get(), &ToviraApp::viewportCopied);
  app->copyViewportToClipboard();
  EXPECT_EQ(copied.count(), 1);
  zvdx::ToviraCore& core = *app->core();
  const int width = core.outputWidth, height = core.outputHeight;
  // Four bytes per pixel after 56 bytes of headers; an output of 1280 x 720, for example, would
  // give 3,686,400 + 56 = 3,686,456.
  ASSERT_EQ(bitmap.size(), width * height * 4 + 56);

  std::vector<uint8_t> bgra(size_t(width) * size_t(height) * 4);
  // Fetched with no ticks since the copy, so both images come from the same samples. The pixels
  // arrive blue first, hence px[2] as red below.
  core.copyBeauty(bgra.data(), false, true, false);
  const QImage image = QGuiApplication::clipboard()->image();
  ASSERT_EQ(image.size(), QSize(width, height));
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = &bgra[(size_t(y) * width + x) * 4];
      // qRgb sets alpha to 255, so a clipboard pixel that is not fully opaque counts as differing
      // too.
      if (image.pixel(x, y) != qRgb(px[2], px[1], px[0])) ++differing;
    }
  EXPECT_EQ(differing, 0);

  // An outside reader sees a BMP of the output size with the same pixels.
  const std::string path = folder / "clipboard.bmp";
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before the script opens it.
  std::ofstream(path, std::ios::binary).write(bitmap.constData(), bitmap.size());
  const std::string script = folder / "check.py";
  // Reads the pixel offset at byte 10 and the size at byte 18. The height is stored negative for
  // top-down rows, so the script prints -h. It then swaps the raw blue-first pixels to RGB and
  // compares them with what Pillow decodes.
  std::ofstream(script) << "import struct, sys\n"
                           "from PIL import Image\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "offset, = struct.unpack_from('<I', data, 10)\n"
                           "w, h, planes, bits = struct.unpack_from('<iiHH', data, 18)\n"
                           "im = Image.open(sys.argv[1])\n"
                           "raw = data[offset:]\n"
                           "rgb = bytes(b for i in range(0, len(raw), 4) for b in (raw[i+2], raw[i+1], raw[i]))\n"
                           "print(im.format, im.size, offset, w, -h, bits, im.convert('RGB').tobytes() == rgb)\n";
  const std::string expected = "BMP (" + std::to_string(width) + ", " + std::to_string(height) + ") 56 " +
                               std::to_string(width) + " " + std::to_string(height) + " 32 True\n";
  // Error output is merged into the result, so a Python failure appears in the mismatch message.
  // The quotes keep paths with spaces in one piece.
  EXPECT_EQ(testsupport::runTool("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1"), expected);
}

}  // namespace
}  // namespace apptest
