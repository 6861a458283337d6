// The property wiring with the real core: what a change of each kind of
// wired property writes into the core's camera block, options, active
// camera and the main window, and the re-broadcast that ends the wiring.
#include <gtest/gtest.h>

#include <QAction>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/network/tovira_telemetry.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "app/wiring/tovira_dlss_action.h"
#include "platform/win32/win32_registry.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/scene/camera_params.h"

namespace apptest {
namespace {

using PropsWiringTest = StartedAppTest;

// Each test starts an application around the real core, changes a wired property through its
// setter, then reads the result straight from the camera block, the options, the active camera or
// the main window. No event loop runs between setter and check, so a handler must have finished by
// the time the setter returns. The last test differs: it sets its values between make() and
// init(), so that the wiring itself has to carry them over. The free helper functions turn a
// selector's entries and a stored registry value into plain strings for comparison.
std::vector<std::string> wiringSelectorTexts(const ToviraDlssAction* dlss) {
  std::vector<std::string> texts;
  for (const auto& item : dlss->items) texts.push_back(item.first.toStdString());
  return texts;
}

TEST_F(PropsWiringTest, Wiring_FarClipFromOneTrillionOnIsUnboundedWhicheverClipPropertyChanged) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  SceneProps* s = app->sceneProps();
  zvdx::ToviraCore* core = app->core();
  struct Case {
    const char* what;
    std::function<void()> change;
    float far;
  };
  // The cases build on each other and must keep their order: the near and enabled cases need the
  // 1e12 that the first one left in the far clip. The last value probes the threshold in float
  // steps. Floats near 1e12 are 65536 apart, 1e12 itself rounds to 999999995904, and 999999930000
  // rounds to 999999930368, the very next float below, which must still be passed on as a finite
  // distance.
  const Case cases[] = {
      {"far 1e12", [&] { s->setCamClipFar(1e12); }, FLT_MAX},
      {"near while far holds 1e12", [&] { s->setCamClipNear(0.5); }, FLT_MAX},
      {"enabled while far holds 1e12", [&] { s->setCamClipEnabled(true); }, FLT_MAX},
      {"far 1e11", [&] { s->setCamClipFar(1e11); }, float(1e11)},
      {"far 2e12", [&] { s->setCamClipFar(2e12); }, FLT_MAX},
      {"far just below 1e12 as a float", [&] { s->setCamClipFar(999999930000.0); }, float(999999930000.0)},
  };
  // The camera properties follow the core's camera from the start: a far
  // clip elsewhere, so that the first case changes it.
  s->setCamClipFar(1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core->getCameraParams().clipFar = 0.0f;  // a stale block shows a handler that did not run
    c.change();
    EXPECT_EQ(core->cameraEdit.clipFar, c.far);
  }
  // Set by the second and third case; the far clip changes after them must not have disturbed
  // either value.
  EXPECT_EQ(core->cameraEdit.clipEnabled, 1);
  EXPECT_EQ(core->cameraEdit.clipNear, 0.5f);
}

TEST_F(PropsWiringTest, Wiring_CameraTypeToolAndSelectionReachTheCore) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  AppProps* a = app->appProps();
  SceneProps* s = app->sceneProps();
  zvdx::ToviraCore* core = app->core();
  zvdx::CameraParams* camera = zvdx::coreActiveCamera(*core);
  ASSERT_NE(camera, nullptr);

  // Camera type: outside 0 to 15 nothing, else only the low four bits.
  camera->flags = 0xABCD0007u;
  // The values just outside the range would show a handler that masks without checking: 16 would
  // leave 0xABCD0000 and -1 would leave 0xABCD000F. The high digits of the starting value show
  // that the other 28 bits survive a valid change.
  s->setCamType(16);
  EXPECT_EQ(camera->flags, 0xABCD0007u);
  s->setCamType(-1);
  EXPECT_EQ(camera->flags, 0xABCD0007u);
  s->setCamType(3);
  EXPECT_EQ(camera->flags, 0xABCD0003u);

  // Tool: 8 and above become 0 and drop the pick list; 6 keeps it.
  ToviraObjectListWidget pickList(QString(), app.get(), core->scene, {zvdx::Graph::kObjectNode, 0, "targets"},
                                  false);
  // The app is handed a pointer to a local widget. Tool 6 has to be tried before tool 9, because 9
  // resets that pointer to null and leaves nothing to keep.
  app->setPickList(&pickList);
  a->setCurrentTool(6);
  EXPECT_EQ(core->cameraEdit.gizmo.currentTool, 6);
  EXPECT_EQ(app->pickList(), &pickList);
  a->setCurrentTool(9);
  EXPECT_EQ(core->cameraEdit.gizmo.currentTool, 0);
  EXPECT_EQ(app->pickList(), nullptr);
  // Counted only now, since the earlier tool changes may have refreshed the panel too; the check
  // is for exactly one more refresh.
  const int panelRefreshes = testWindow(app->mainWindow())->gizmoPanelRefreshes;
  a->setCurrentTool(2);
  EXPECT_EQ(testWindow(app->mainWindow())->gizmoPanelRefreshes, panelRefreshes + 1);

  // A percentage becomes a fraction, 50 / 100 = 0.5, and the one property feeds two fields of the
  // block.
  a->setSelectionOpacity(50);
  EXPECT_EQ(core->cameraEdit.gizmo.selectionOpacity, 0.5f);
  EXPECT_EQ(core->cameraEdit.gizmo.selectionHighlightOpacity, 0.5f);
  // Channels go from 0..255 to 0..1: 255 gives 1, 0 gives 0 and 51 / 255 gives 0.2, which has no
  // exact float and so gets the tolerant comparison. An alpha of 10 would have pulled the opacity
  // down to about 0.04.
  a->setSelectionColor(QColor(255, 0, 51, 10));
  EXPECT_EQ(core->cameraEdit.gizmo.selectionColor[0], 1.0f);
  EXPECT_EQ(core->cameraEdit.gizmo.selectionColor[1], 0.0f);
  EXPECT_FLOAT_EQ(core->cameraEdit.gizmo.selectionColor[2], 0.2f);
  EXPECT_EQ(core->cameraEdit.gizmo.selectionOpacity, 0.5f);  // the colour's alpha is not used
}

TEST_F(PropsWiringTest, Wiring_OptionsTakeClampedAndConvertedValues) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  AppProps* a = app->appProps();
  zvdx::RendererOptionsImpl& r = *app->core()->rendererOptions;
  zvdx::PostProcessOptionsImpl& p = *app->core()->postProcessOptions;
  struct Case {
    int level;
    int32_t stored;
  };
  // Levels are clamped to 0..3, so 7 is stored as 3 and -2 as 0, while 1 and 3 pass unchanged.
  for (const Case& c : {Case{7, 3}, Case{-2, 0}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.level);
    a->setDisplacementTessellationLevel(c.level);
    // The payload is read as an integer on the next line, which means something only if the
    // variant holds one; hence the fatal check.
    ASSERT_EQ(r.displacement_tessellation->value.type, zvdx::Variant::Int);
    EXPECT_EQ(r.displacement_tessellation->value.payload.i, c.stored);
  }
  a->setDisplacementVariableTessellation(0);
  EXPECT_EQ(r.displacement_variable_tessellation->value.payload.b, 0);
  // The integer property is reduced to a truth value, so 5 is stored as 1. Writing 0 first makes
  // sure that the 1 comes from this call.
  a->setDisplacementVariableTessellation(5);
  EXPECT_EQ(r.displacement_variable_tessellation->value.payload.b, 1);
  a->setHdrWhiteLevel(200.25f);
  EXPECT_EQ(p.hdr_white_level->value.payload.f, 200.25f);
  a->setDenoiserSwitchSamples(33);
  EXPECT_EQ(p.ai_first_sample->value.payload.i, 33);
}

TEST_F(PropsWiringTest, Wiring_DenoiserChoiceFillsTheDlssSelectorAndHandsOnTheFactor) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  AppProps* a = app->appProps();
  TestMainWindow* w = testWindow(app->mainWindow());
  // All are checked beforehand, so that finding them unchecked later proves the denoiser choice
  // did it.
  for (QAction* action : w->exclusiveViewActions()) action->setChecked(true);
  a->setDenoiserChoice(5);
  EXPECT_EQ(wiringSelectorTexts(w->dlssAction()),
            (std::vector<std::string>{"Performance (4X)", "Balanced (3X)", "Quality (2.25X)", "DLAA (1X)"}));
  // The entry's data, not its text, carries the number behind it; the fourth entry, DLAA, holds 5.
  EXPECT_EQ(w->dlssAction()->items[3].second.toInt(), 5);
  for (QAction* action : w->exclusiveViewActions()) EXPECT_FALSE(action->isChecked());
  for (int choice : {0, 1, 3, 6, 9}) {
    SCOPED_TRACE(choice);
    a->setDenoiserChoice(choice);
    EXPECT_EQ(wiringSelectorTexts(w->dlssAction()),
              (std::vector<std::string>{"Performance (4X)", "DLAA (1X)"}));
    // isHidden() tells whether the control itself was hidden, whatever the state of its parent
    // window. The amount control and the toggle action swap places: choice 1 shows the first, the
    // other choices the second.
    EXPECT_EQ(!w->denoiserAmountControl()->isHidden(), choice == 1);
    EXPECT_EQ(w->denoiserToggleAction()->isVisible(), choice != 1);
  }
  a->setUpscaleInteractive(true);
  a->setDenoiserChoice(0);
  EXPECT_EQ(app->lastUpscaleFactor, 2.0f);
  a->setUpscaleInteractive(false);
  // The choice is already 0, so it goes through 1 to make the next call a real change that hands
  // on a factor again.
  a->setDenoiserChoice(1);
  a->setDenoiserChoice(0);
  EXPECT_EQ(app->lastUpscaleFactor, 1.0f);
  a->setUpscaleDlssPreset(3);
  a->setDenoiserChoice(6);
  EXPECT_EQ(app->lastUpscaleFactor, 3.0f);
}

TEST_F(PropsWiringTest, Wiring_CollisionsFollowTheSwitchOnlyDuringFirstPersonNavigation) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  SceneProps* s = app->sceneProps();
  s->setCamCollisionsUI(true);
  EXPECT_FALSE(s->camCollisionsCORE());
  EXPECT_EQ(app->core()->cameraEdit.collisions, 0);
  app->onFPSNavigation(true);
  // The switch is still on from before navigation began, so it is turned off first; only then is
  // turning it on a change.
  s->setCamCollisionsUI(false);
  s->setCamCollisionsUI(true);
  EXPECT_TRUE(s->camCollisionsCORE());
  EXPECT_EQ(app->core()->cameraEdit.collisions, 1);
}

// The opt-in as the per-user environment holds it; empty when absent.
std::string wiringStoredOptIn() {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, "Environment", 0, win32::KEY_READ, &key) != 0) return "";
  // Registry strings need not end in a null. The buffer is zeroed and its last byte is withheld
  // from the reported size, so the text built from it is terminated even when the value fills the
  // rest.
  win32::BYTE buffer[64] = {};
  win32::DWORD size = sizeof buffer - 1;
  win32::DWORD type = 0;
  const bool found =
      win32::RegQueryValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", nullptr, &type, buffer, &size) == 0;
  win32::RegCloseKey(key);
  return found && type == win32::REG_SZ ? std::string(reinterpret_cast<const char*>(buffer)) : "";
}

TEST_F(PropsWiringTest, Wiring_TelemetryOptInIsStoredForTheUser) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  // Off is what the absent value reads as: the closing broadcast stores nothing.
  EXPECT_EQ(wiringStoredOptIn(), "");
  app->appProps()->setTelemetryEnabled(true);
  EXPECT_EQ(wiringStoredOptIn(), "1");
  EXPECT_TRUE(app->telemetry()->enabled);
  // Turning the option off again writes "0" instead of removing the value, so an explicit refusal
  // stays distinct from never having chosen.
  app->appProps()->setTelemetryEnabled(false);
  EXPECT_EQ(wiringStoredOptIn(), "0");
}

TEST_F(PropsWiringTest, Wiring_ValuesSetBeforeTheWiringReachTheCoreThroughTheClosingBroadcast) {
  ownDenoiser = true;
  // make() is used in place of start() because the values must be in the properties before init()
  // connects them.
  make();
  app->appProps()->setHdrMaxLuminance(750.5f);
  app->appProps()->setMouseSensitivity(2.5f);
  app->sceneProps()->setCamFNumber(2.8);
  app->appProps()->setSkipHomeScreen(true);
  app->appProps()->setDenoiserChoice(1);
  ASSERT_TRUE(app->init()) << debugLog();
  app->idleTimer()->stop();
  const zvdx::Property* clamp = app->core()->postProcessOptions->hdr_luminance_clamp;
  ASSERT_EQ(clamp->value.type, zvdx::Variant::Float);
  EXPECT_EQ(clamp->value.payload.f, 750.5f);
  ASSERT_NE(app->mouseNavigation(), nullptr);
  EXPECT_EQ(app->mouseNavigation()->sensitivity, 2.5f);
  EXPECT_FLOAT_EQ(app->core()->getCameraParams().fNumber, 2.8f);
}

}  // namespace
}  // namespace apptest
