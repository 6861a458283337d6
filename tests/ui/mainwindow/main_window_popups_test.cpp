// The tool row's pop-up tool bar in a started application: the pop-ups its
// buttons open one at a time (on a display of their own), the view modes and
// what they do to the denoiser, the Render pop-up's switches, the
// virtual-reality buttons of the experimental features, and the DLSS,
// upscaling and render-resolution controls on cores that allow upscaling
// or not.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QComboBox>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/tovira_dlss_action.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"

namespace apptest {
namespace {

// The program's window on a core that allows half-resolution upscaling, or
// one that does not, whatever the device says.
class UpscalingWindow : public ToviraQMainWindow {
 public:
  UpscalingWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps, bool allow)
      : ToviraQMainWindow(app, appProps, sceneProps), m_allow(allow) {}
  // The base class runs first because the field is overwritten afterwards; in the other order a
  // value the base class sets from the device could win. A null core is passed on to the base
  // class and has no field to set.
  void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) override {
    ToviraQMainWindow::attachScene(hub, core);
    if (core) core->recentNvidiaDriver = m_allow ? 1 : 0;
  }

 private:
  // Fixed when the window is built and read again at each attachScene, so a core attached later
  // gets the same setting as the first.
  bool m_allow;
};

// The accessors below follow app, window() and the core without checks, so they may be used once a
// start function has succeeded. References they return belong to that start and must be fetched
// again after another startOn.
class PopupBarApp : public ProgramWindowAppTest {
 protected:
  // Tests here set the variable for the whole process. Clearing it in the tear-down, which also
  // runs after a failed assertion, keeps the experimental buttons out of the next test's window.
  void TearDown() override {
    unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    ProgramWindowAppTest::TearDown();
  }
  // A fresh start with the core's upscaling switch and the denoisers the
  // application sees (the core's own when not given).
  void startOn(bool allowUpscaling, std::optional<zvdx::DenoiserAvailability> available = std::nullopt) {
    // The running application goes first, so one test can call startOn several times and each call
    // builds a new window and core.
    app.reset();
    // The flag is captured by value because the factory is stored and called later, from outside
    // this function's frame.
    mainWindowFactory = [allowUpscaling](ToviraApp* a, AppProps* p, SceneProps* s) -> MainWindowServices* {
      return new UpscalingWindow(a, p, s, allowUpscaling);
    };
    make();
    // Set between make() and init(), so the start-up choice of the denoiser already sees it. An
    // empty optional leaves the core's own answer in force.
    app->availability = available;
    app->appProps()->setSkipHomeScreen(true);
    // A failed ASSERT leaves this helper but not the test that called it, which is why callers
    // wrap startOn in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(app->init()) << debugLog();
    // With the idle timer stopped no frame comes on its own account between two checks. The single
    // processEvents then delivers what init() has queued.
    app->idleTimer()->stop();
    QCoreApplication::processEvents();
  }
  AppProps& props() const { return *app->appProps(); }
  zvdx::Property& denoiserAmount() const { return *app->core()->postProcessOptions->denoiser_duration; }
  ToviraFloatSliderSpinner& denoiserSlider() const {
    return *dynamic_cast<ToviraFloatSliderSpinner*>(window().denoiserSlider());
  }
  // The one slider the pop-up tool bar made for the DLSS control.
  ToviraEnumSlider& dlssSlider() const {
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. In the
    // return, the first star reads the iterator and the second the widget pointer stored in the
    // container.
    EXPECT_EQ(window().dlssAction()->widgets.size(), 1);
    return **window().dlssAction()->widgets.begin();
  }
  // The texts come in the order of the action's items, and the tests compare whole lists, so a
  // changed order fails as well as a missing entry. The second half of each pair is left out.
  std::vector<std::string> dlssEntries() const {
    std::vector<std::string> texts;
    for (const auto& item : window().dlssAction()->items) texts.push_back(item.first.toStdString());
    return texts;
  }
};

// The start state the other tests build on: pop-ups shut, rendering running, Beauty mode, gizmos
// on. A changed default should fail here first.
TEST_F(PopupBarApp, TheBarAndItsPopUpsStartClosedWithTheirSwitchesOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // Each action is paired with its tool tip, which also names the button in failure messages, even
  // when the action itself is null.
  const std::pair<QAction*, const char*> buttons[] = {{w.openCameraAction, "Open Camera settings"},
                                                      {w.openNavigationAction, "Open Navigation settings"},
                                                      {w.openRenderAction, "Open Render settings"},
                                                      {w.openViewFiltersAction, "Open View filters"}};
  for (const auto& [button, text] : buttons) {
    ASSERT_NE(button, nullptr) << text;
    EXPECT_EQ(button->toolTip().toStdString(), text);
    EXPECT_FALSE(button->icon().isNull()) << text;
    EXPECT_TRUE(button->isCheckable());
    EXPECT_FALSE(button->isChecked()) << text;
    // The window starts with the Select tool, which offers the view filters too.
    EXPECT_TRUE(button->isVisible()) << text;
    // MenuButtonPopup gives the button a separate arrow part beside its main part. The display
    // test below clicks near the left edge for that reason.
    EXPECT_EQ(qobject_cast<QToolButton*>(w.popupToolBar()->widgetForAction(button))->popupMode(),
              QToolButton::MenuButtonPopup);
  }
  // The denoiser choice closes the pop-ups through the four buttons.
  EXPECT_EQ(w.exclusiveViewActions(), (std::array<QAction*, 4>{w.openCameraAction, w.openNavigationAction,
                                                               w.openRenderAction, w.openViewFiltersAction}));
  EXPECT_FALSE(w.renderPopup->isVisible());
  EXPECT_FALSE(w.viewFilterPopup->isVisible());
  // Despite its name the action is checked while rendering runs; unchecking it pauses.
  EXPECT_TRUE(w.pauseRenderingAction()->isChecked());
  // One QAction serves as run action, as command 13 and as the render tool bar's entry, so a state
  // set through one of them shows in the others. Separate actions would need to be kept in step by
  // hand.
  EXPECT_EQ(w.pauseRenderingAction(), w.runAction());
  EXPECT_EQ(w.commandActions().value(13), w.pauseRenderingAction());
  EXPECT_TRUE(w.renderToolBar->actions().contains(w.pauseRenderingAction()));
  EXPECT_TRUE(w.colorCorrectionsAction->isChecked());
  EXPECT_EQ(w.viewModeBox()->currentText().toStdString(), "Beauty");
  EXPECT_EQ(qobject_cast<QCheckBox*>(w.lightGizmosCheckBox.data())->checkState(), Qt::Checked);
  EXPECT_TRUE(app->core()->lightGizmos);
  // The dialog's combo box and the pop-up's slider show the same quality, so both must start at
  // index 4.
  EXPECT_EQ(app->renderStartDialog()->controls().qualityCombo->currentIndex(), 4);
  EXPECT_EQ(w.qualitySlider()->value(), 4);
  EXPECT_TRUE(w.renderPopup->isAncestorOf(w.qualitySlider()));
  // The HDR button shows the "on" artwork while checked.
  const QIcon& hdr = w.hdrAction->icon();
  // QIcon falls back to the other state's picture when one state has none, so an icon without its
  // own "on" artwork would give two equal images here.
  EXPECT_NE(hdr.pixmap(16, QIcon::Normal, QIcon::On).toImage(), hdr.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
}

TEST_F(PopupBarApp, TheViewModesCarryTheirRenderElementsAndSeparatorsCannotBeChosen) {
  ASSERT_NO_FATAL_FAILURE(start());
  QComboBox& modes = *window().viewModeBox();
  // The rows stand in the order of the combo box, which is not the order of the flag values:
  // Global Illumination (32) comes before Lighting (8). Code that needs the flag must therefore
  // read the item's data and not compute it from the index.
  const struct {
    const char* text;  // null: a separator
    int flag;
  } expected[] = {{"Beauty", 0},       {nullptr, 0},           {"Atmosphere", 512},
                  {"Background", 1024}, {"Diffuse Filter", 2048}, {"Global Illumination", 32},
                  {"Lighting", 8},      {"Reflection", 64},     {"Refraction", 128},
                  {"Specular", 16},     {"Self-Illumination", 256}, {nullptr, 0},
                  {"Bumped Normals", 1}, {"Z-Depth", 2},         {nullptr, 0},
                  {"Material Mask", 8192}, {"Object Mask", 4096}};
  // Fatal on purpose, since the loop below uses the same index for the table and for the model's
  // items. The 17 entries are 14 modes and 3 separators.
  ASSERT_EQ(modes.count(), 17);
  // As many visible rows as entries, so the open list needs no scrolling. A new view mode has to
  // raise both numbers.
  EXPECT_EQ(modes.maxVisibleItems(), 17);
  // The item flags are read from the model, because QComboBox offers no getter for them. The cast
  // holds as long as the box keeps a standard item model.
  auto* model = qobject_cast<QStandardItemModel*>(modes.model());
  ASSERT_NE(model, nullptr);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    const Qt::ItemFlags flags = model->item(i)->flags();
    // A separator has no data at all, while Beauty carries 0. An invalid variant also reads as 0
    // through toInt, so validity, text and flags are what tell the two apart.
    if (!expected[i].text) {
      EXPECT_FALSE(modes.itemData(i).isValid());
      EXPECT_FALSE(flags & Qt::ItemIsEnabled);
      EXPECT_FALSE(flags & Qt::ItemIsSelectable);
      continue;
    }
    EXPECT_EQ(modes.itemText(i).toStdString(), expected[i].text);
    EXPECT_EQ(modes.itemData(i).toInt(), expected[i].flag);
    EXPECT_TRUE(flags & Qt::ItemIsEnabled);
  }
}

TEST_F(PopupBarApp, LeavingBeautyKeepsTheDenoiserAmountAndBeautyBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // With OptiX chosen the button shows (a hidden action stays disabled).
  props().setDenoiserChoice(0);
  // The tips are read while Beauty is current and kept as the reference, so the last step can show
  // that the original texts return after the replacement text.
  QWidget* slider = denoiserSlider().slider();
  const std::string sliderTip = slider->toolTip().toStdString();
  const std::string buttonTip = w.denoiserToggleAction()->toolTip().toStdString();
  ASSERT_EQ(sliderTip,
            "Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends with raw.");
  ASSERT_EQ(buttonTip, "Toggle denoiser");
  denoiserAmount().setValue(zvdx::Variant(0.75f));
  // From 0.75, Lighting sets the option to 0 and keeps 0.75 aside. Reflection then starts from an
  // option that is already 0 and must not save that 0 over the 0.75. Beauty puts 0.75 back. Two
  // modes other than Beauty in a row are needed to catch the overwriting.
  const struct {
    const char* mode;
    float amount;  // of the option afterwards
    bool enabled;
    uint elements;
  } steps[] = {{"Lighting", 0.0f, false, 8}, {"Reflection", 0.0f, false, 64}, {"Beauty", 0.75f, true, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.mode);
    // Emptied before each change so that the comparison below with a one-element list also proves
    // that a mode change reports its render element exactly once.
    app->resolutionElementFlags.clear();
    w.viewModeBox()->setCurrentText(QString::fromLatin1(s.mode));
    EXPECT_FLOAT_EQ(denoiserAmount().value.floatValue(), s.amount);
    EXPECT_DOUBLE_EQ(w.savedDenoiserAmount, 0.75);
    EXPECT_EQ(denoiserSlider().isEnabled(), s.enabled);
    EXPECT_EQ(w.denoiserButton->isEnabled(), s.enabled);
    const std::string only = "Denoiser can only be used in Beauty view mode";
    EXPECT_EQ(slider->toolTip().toStdString(), s.enabled ? sliderTip : only);
    EXPECT_EQ(w.denoiserButton->toolTip().toStdString(), s.enabled ? buttonTip : only);
    EXPECT_EQ(app->resolutionElementFlags, std::vector<uint>{s.elements});
    EXPECT_EQ(w.lastViewMode, w.viewModeBox()->currentIndex());
  }
}

TEST_F(PopupBarApp, PauseRenderingStopsTheFramesAndResumesThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* pause = w.pauseRenderingAction();
  // Frames must be seen to arrive first; otherwise the unchanged count during the pause would
  // prove nothing.
  ASSERT_TRUE(tickFrames(2));
  pause->trigger();
  EXPECT_FALSE(pause->isChecked());
  // The user's pause is the flag value 1. The window's shown flags and the application's own are
  // checked apart because both have to follow the button.
  EXPECT_EQ(w.shownPauseFlags(), 1u);
  EXPECT_EQ(app->pauseFlags, 1u);
  const int rendered = app->presentsWithCore();
  // The idle timer's work is done by hand here: five ticks that would present frames if the pause
  // did not hold them back.
  for (int i = 0; i < 5; ++i) {
    app->onIdleTick();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(app->presentsWithCore(), rendered);
  pause->trigger();
  EXPECT_TRUE(pause->isChecked());
  EXPECT_EQ(w.shownPauseFlags(), 0u);
  EXPECT_EQ(app->pauseFlags, 0u);
  EXPECT_TRUE(tickFrames(2));
}

TEST_F(PopupBarApp, TheRenderSetupDialogShowsThePauseWithoutTriggeringIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* pause = w.pauseRenderingAction();
  ToviraRenderStartDialog& dialog = *app->renderStartDialog();
  // QAction::setChecked emits toggled but not triggered. A count of 0 at the end thus shows that
  // the dialog changed the button's state without acting as a user's click on it.
  QSignalSpy triggers(pause, &QAction::triggered);
  // With reason 2 still set, closing the dialog must leave the button unchecked, as rendering is
  // still paused. With 0 nothing else holds rendering and the button returns to checked.
  for (const uint32_t otherReason : {2u, 0u}) {
    SCOPED_TRACE(otherReason);
    app->onPauseRender(otherReason);
    // Put back to checked by hand, since reason 2 may already have unchecked it. The check after
    // the dialog opens then sees a change the dialog made.
    pause->setChecked(true);
    w.highQualityRenderAction()->trigger();
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_FALSE(pause->isChecked());
    dialog.controls().cancelButton->click();
    EXPECT_EQ(pause->isChecked(), otherReason == 0);
  }
  EXPECT_EQ(triggers.count(), 0);
}

TEST_F(PopupBarApp, TheDenoiserButtonSetsTheAmountThroughItsSlider) {
  ASSERT_NO_FATAL_FAILURE(start());
  QAction* button = window().denoiserToggleAction();
  for (const bool on : {false, true, false}) {
    SCOPED_TRACE(on);
    // If the button already has the wanted state, this trigger moves it away, so the next one is a
    // real change into that state. For example, wanting off while off goes on, then off.
    if (button->isChecked() == on) button->trigger();
    button->trigger();
    EXPECT_EQ(button->isChecked(), on);
    // The slider counts in percent and the option in fractions: 100 on the slider is 1.0 in the
    // option.
    EXPECT_DOUBLE_EQ(denoiserSlider().slider()->value(), on ? 100.0 : 0.0);
    EXPECT_FLOAT_EQ(denoiserAmount().value.floatValue(), on ? 1.0f : 0.0f);
  }
}

TEST_F(PopupBarApp, LightGizmosSetTheCoresSwitchOnUnlessUnchecked) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto* gizmos = qobject_cast<QCheckBox*>(window().lightGizmosCheckBox.data());
  ASSERT_NE(gizmos, nullptr);
  EXPECT_EQ(gizmos->text().toStdString(), "Light Gizmos");
  EXPECT_TRUE(gizmos->isTristate());
  // Starting from the checked default, each entry differs from the one before, so every
  // setCheckState is a change that sends the box's signal. Both "on" states are reached from
  // Unchecked, so the core's switch has to flip each time.
  for (const auto& [state, on] : {std::pair{Qt::Unchecked, false}, {Qt::PartiallyChecked, true},
                                  {Qt::Unchecked, false}, {Qt::Checked, true}}) {
    SCOPED_TRACE(int(state));
    gizmos->setCheckState(state);
    EXPECT_EQ(app->core()->lightGizmos, on);
  }
}

// The keyboard's light-gizmo command (G) goes to the check box the user sees.
TEST_F(PopupBarApp, TheLightGizmoKeyFlipsTheCheckBoxAndTheCoresSwitch) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  auto* gizmos = qobject_cast<QCheckBox*>(window().lightGizmosCheckBox.data());
  ASSERT_NE(gizmos, nullptr);
  // The key does not walk through the three states as a click on a tristate box does: a partly
  // checked box counts as on and goes to Unchecked, and an unchecked one goes straight to Checked.
  const struct {
    Qt::CheckState before, after;
  } cases[] = {{Qt::Checked, Qt::Unchecked}, {Qt::Unchecked, Qt::Checked}, {Qt::PartiallyChecked, Qt::Unchecked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.before));
    gizmos->setCheckState(c.before);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    // The event is handed straight to the application's handler, so the result does not depend on
    // which widget has the keyboard focus.
    app->keyPressEvent(&press);
    EXPECT_EQ(gizmos->checkState(), c.after);
    EXPECT_EQ(app->core()->lightGizmos, c.after != Qt::Unchecked);
  }
}

TEST_F(PopupBarApp, TheVirtualRealityButtonsComeOnlyWithExperimentalFeatures) {
  // The cast is needed because all elements of the list must have one type, and a bare nullptr has
  // its own. The null entry stands for an unset variable; "0" and "abc" must count as off although
  // the variable is set.
  for (const char* value : {"1", "0x1", "0", "abc", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", value, 1);
    else
      unsetenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    // A fresh start for each value, after the variable is set, because the buttons either exist or
    // do not from the window's start on.
    ASSERT_NO_FATAL_FAILURE(startOn(false));
    const bool expected = value && (std::string(value) == "1" || std::string(value) == "0x1");
    ToviraQMainWindow& w = window();
    EXPECT_EQ(w.virtualRealityAction(1) != nullptr, expected);
    EXPECT_EQ(w.virtualRealityAction(2) != nullptr, expected);
    EXPECT_EQ(w.vrButton != nullptr, expected);
    // Without the feature the pointers are expected to be null, so the checks below would have
    // nothing to read.
    if (!expected) continue;
    EXPECT_EQ(w.monoVrAction->text().toStdString(), "Monoscopic VR");
    EXPECT_EQ(w.stereoVrAction->text().toStdString(), "Stereoscopic VR");
    EXPECT_TRUE(w.popupToolBar()->actions().contains(w.monoVrAction));
    EXPECT_TRUE(w.vrButton->actions().contains(w.stereoVrAction));
  }
}

TEST_F(PopupBarApp, TheVirtualRealityButtonsSwitchTheModeAndAFailedStartUnchecksThem) {
  setenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", "1", 1);
  // Copied into a string at once, as the pointer from getenv may no longer be valid after the
  // setenv below.
  const char* runtime = std::getenv("XR_RUNTIME_JSON");
  const std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  // The OpenXR loader reads its runtime's manifest from this path. A path that does not exist
  // makes the start fail on machines with a headset runtime installed, too.
  setenv("XR_RUNTIME_JSON", "/nonexistent/solvane_runtime.json", 1);
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const struct {
    QAction* button;
    int before, after;
    bool monoChecked, stereoChecked;
  } cases[] = {{w.monoVrAction, 1, 0, false, false},
               {w.stereoVrAction, 0, 2, false, true},
               {w.monoVrAction, 2, 1, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    props().setVirtualReality(c.before);
    c.button->trigger();
    EXPECT_EQ(props().virtualReality(), c.after);
    EXPECT_EQ(w.monoVrAction->isChecked(), c.monoChecked);
    EXPECT_EQ(w.stereoVrAction->isChecked(), c.stereoChecked);
  }
  // Without an OpenXR runtime the start fails: its box, then both off.
  answerWith(QMessageBox::Ok);
  app->updateVirtualReality();
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(props().virtualReality(), 0);
  EXPECT_FALSE(w.monoVrAction->isChecked());
  EXPECT_FALSE(w.stereoVrAction->isChecked());
  if (savedRuntime)
    setenv("XR_RUNTIME_JSON", savedRuntime->c_str(), 1);
  else
    unsetenv("XR_RUNTIME_JSON");
}

TEST_F(PopupBarApp, TheUpscaleControlsFollowTheDenoiserChoiceAndTheDevice) {
  // Choice 0 shows the upscale button if the core allows it, 5 and 6 show the DLSS control
  // whatever the core allows, and 1 and 3 show neither. The separator is there when one of the two
  // is, so it never stands alone.
  const struct {
    bool allowUpscaling;
    int choice;
    bool upscale, dlss, separator;
  } cases[] = {{true, 0, true, false, true},  {true, 5, false, true, true},  {true, 6, false, true, true},
               {true, 1, false, false, false}, {true, 3, false, false, false}, {false, 0, false, false, false},
               {false, 5, false, true, true},  {false, 1, false, false, false}};
  std::optional<bool> started;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.choice) + (c.allowUpscaling ? " with upscaling" : " without upscaling"));
    // An empty optional is unequal to either bool, so the first case starts the application. After
    // that it restarts when the flag changes, which with the cases grouped by flag makes two
    // starts for eight cases.
    if (started != c.allowUpscaling) ASSERT_NO_FATAL_FAILURE(startOn(c.allowUpscaling));
    started = c.allowUpscaling;
    ToviraQMainWindow& w = window();
    props().setDenoiserChoice(c.choice);
    const bool inBar = w.popupToolBar()->actions().contains(w.upscaleAction);
    EXPECT_EQ(inBar, c.allowUpscaling);
    // On a core without upscaling the action is not in the bar at all, and the && then keeps its
    // isVisible from being asked.
    EXPECT_EQ(inBar && w.upscaleAction->isVisible(), c.upscale);
    EXPECT_EQ(w.dlssAction()->isVisible(), c.dlss);
    EXPECT_EQ(w.upscaleSeparator->isVisible(), c.separator);
  }
}

// The default choice is DLSS combined, which falls back where DLSS is missing.
// Each start in a fresh folder: a start stores the choice it fell back to.
TEST_F(PopupBarApp, AStartUpChoiceOfDlssFallsBackWhereTheMachineLacksIt) {
  ASSERT_NO_FATAL_FAILURE(startOn(false));
  // The exact fallback depends on the machine, so the test just rules out the combined choice.
  EXPECT_NE(props().denoiserChoice(), 6);
  EXPECT_FALSE(window().dlssAction()->isVisible());
  EXPECT_EQ(dlssEntries(), (std::vector<std::string>{"Performance (4X)", "DLAA (1X)"}));
}

TEST_F(PopupBarApp, AStartUpChoiceOfDlssIsOfferedWhereTheMachineHasIt) {
  zvdx::DenoiserAvailability available;
  available.optix = available.dlss = true;
  ASSERT_NO_FATAL_FAILURE(startOn(false, available));
  // The preferences' two boxes may settle on plain DLSS.
  const int choice = props().denoiserChoice();
  EXPECT_TRUE(choice == 5 || choice == 6) << choice;
  EXPECT_TRUE(window().dlssAction()->isVisible());
  // Plain DLSS (5) has four presets, the combined choice (6) two, so the expected length follows
  // the choice the start settled on.
  EXPECT_EQ(dlssEntries().size(), choice == 5 ? 4u : 2u);
  EXPECT_EQ(dlssSlider().valueLabel()->text().toStdString(), "Performance (4X)");
}

TEST_F(PopupBarApp, APresetNoLongerOfferedFallsBackAndTheRendererGetsThePresetsFactor) {
  ASSERT_NO_FATAL_FAILURE(startOn(true));
  ToviraQMainWindow& w = window();
  props().setDenoiserChoice(5);
  ASSERT_EQ(dlssEntries(),
            (std::vector<std::string>{"Performance (4X)", "Balanced (3X)", "Quality (2.25X)", "DLAA (1X)"}));
  // The reference is held across several changes of the denoiser choice, so the same slider widget
  // has to be refilled and not replaced.
  ToviraEnumSlider& slider = dlssSlider();
  slider.slider()->setValue(1);
  EXPECT_EQ(props().upscaleDlssPreset(), 1);
  EXPECT_EQ(slider.valueLabel()->text().toStdString(), "Balanced (3X)");
  // Balanced does not exist for choice 6. The preset goes back to 0, and the label and the
  // property must both show it.
  props().setDenoiserChoice(6);
  EXPECT_EQ(dlssEntries(), (std::vector<std::string>{"Performance (4X)", "DLAA (1X)"}));
  EXPECT_EQ(slider.valueLabel()->text().toStdString(), "Performance (4X)");
  EXPECT_EQ(props().upscaleDlssPreset(), 0);
  // The property reaches the slider too.
  props().setUpscaleDlssPreset(5);
  EXPECT_EQ(slider.valueLabel()->text().toStdString(), "DLAA (1X)");

  props().setDenoiserChoice(5);
  // The position of preset 2 is looked up for the same reason.
  slider.slider()->setValue(slider.indexOf(2));
  ASSERT_EQ(props().upscaleDlssPreset(), 2);
  app->applyDenoiserChoice(5);
  EXPECT_EQ(props().upscaleDlssPreset(), 2);
  // The label counts pixels, the factor counts one side: 1.5 times 1.5 is the 2.25X of Quality.
  EXPECT_FLOAT_EQ(app->lastUpscaleFactor, 1.5f);

  props().setDenoiserChoice(0);
  w.upscaleAction->trigger();
  EXPECT_TRUE(props().upscaleInteractive());
  // Plain upscaling renders at half resolution per side, hence the factor 2.
  app->applyDenoiserChoice(0);
  EXPECT_FLOAT_EQ(app->lastUpscaleFactor, 2.0f);
  props().setUpscaleInteractive(false);
  EXPECT_FALSE(w.upscaleAction->isChecked());
}

TEST_F(PopupBarApp, EachResolutionEntryAsksForItsFilterUnlessItIsCurrent) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QToolButton* button = w.resolutionFilterButton;
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
  ASSERT_EQ(button->actions().size(), 6);
  // The texts continue the prefix below, which has already opened the bold tag; each entry closes
  // it itself.
  const char* const bold[6] = {"25% of the current camera</b> resolution.",
                               "50% of the current camera</b> resolution.",
                               "current camera</b> resolution.",
                               "25% of viewport</b> resolution keeping current camera aspect ratio.",
                               "50% of viewport</b> resolution keeping current camera aspect ratio.",
                               "viewport</b> resolution keeping current camera aspect ratio."};
  const std::string prefix = "<p style='white-space:pre'>Render at <b>";
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(button->actions()[i], w.resolutionFilterActions[i]);
    // Made anew in each round, so its count starts at 0 and covers this entry's trigger alone.
    QSignalSpy filters(&props(), &AppProps::resolutionFilterChanged);
    const size_t asked = app->resolutionChanges.size();
    // Read before the trigger, which makes the entry current. The entry that is current from the
    // start must ask for nothing.
    const bool current = props().resolutionFilter() == i;
    w.resolutionFilterActions[i]->trigger();
    EXPECT_EQ(props().resolutionFilter(), i);
    EXPECT_EQ(app->resolutionChanges.size() > asked, !current);
    EXPECT_EQ(filters.count(), current ? 0 : 1);
    EXPECT_EQ(button->defaultAction(), w.resolutionFilterActions[i]);
    EXPECT_EQ(button->toolTip().toStdString(), prefix + bold[i]);
    // Again: the entry is current now.
    const size_t after = app->resolutionChanges.size();
    w.resolutionFilterActions[i]->trigger();
    EXPECT_EQ(app->resolutionChanges.size(), after);
  }
  // The valid filters are 0 to 5. For a number beyond them the button shows the last entry, full
  // viewport resolution.
  props().setResolutionFilter(9);
  w.updateResolutionFilterButton();
  EXPECT_EQ(button->defaultAction(), w.resolutionFilterActions[5]);
  EXPECT_EQ(button->toolTip().toStdString(), prefix + bold[5]);
}

// --- The pop-ups on a real display ---

// The parent starts an X server; the child opens, swaps and closes the
// pop-ups on it and saves the screen with the Render settings pop-up open.
TEST(PopupBarOnDisplay, ThePopUpsOpenOneAtATimeBelowTheToolRow) {
  // The child is found by the test name in this string, so renaming that test means changing it
  // here as well. The variable carries the picture's path and tells the child that it may run.
  runChildSavingTheScreen("PopupBarApp.ChildOpensThePopUpsOnTheDisplay", "SOLVANE_RENDER_POPUP_PICTURE",
                          "render_popup.png");
}

TEST_F(PopupBarApp, ChildOpensThePopUpsOnTheDisplay) {
  const char* out = std::getenv("SOLVANE_RENDER_POPUP_PICTURE");
  // In an ordinary run of all tests the variable is unset and the child skips, as it needs the
  // display its parent starts.
  if (!out) GTEST_SKIP() << "run by PopupBarOnDisplay";
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1100, 700)));
  ToviraQMainWindow& w = window();
  QToolBar* bar = w.popupToolBar();
  // The assertions return from the lambda alone, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE.
  const auto click = [&](QAction* button) {
    QWidget* b = bar->widgetForAction(button);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible()) << button->text().toStdString();
    // Six pixels from the left edge hits the button's main part and not the arrow at its other
    // side.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
    testsupport::settleEvents();
  };
  // Worked out at each call from the bar's current place. A bar 30 pixels high with its corner at
  // (100, 50) has its bottom left at (100, 79), which puts the pop-up at (87, 69).
  const auto spot = [&] { return bar->mapToGlobal(bar->rect().bottomLeft()) + QPoint(-13, -10); };

  // "Open View filters" shows while a selection or transform tool is current.
  for (int tool = 0; tool <= 8; ++tool) {
    props().setCurrentTool(tool);
    EXPECT_EQ(w.openViewFiltersAction->isVisible(), tool >= 1 && tool <= 5) << tool;
  }
  // The loop ends on tool 8, which hides the view filter button. A tool from 1 to 5 brings it back
  // for the clicks below.
  props().setCurrentTool(2);
  testsupport::settleEvents();

  ASSERT_NO_FATAL_FAILURE(click(w.openRenderAction));
  ASSERT_TRUE(w.openRenderAction->isChecked());
  ASSERT_TRUE(w.renderPopup->isVisible());
  EXPECT_EQ(w.renderPopup->pos(), spot());
  EXPECT_GE(w.renderPopup->width(), 175);
  // Looked at by the note: the open Render settings pop-up.
  testsupport::settleEvents();
  // Window 0 means the whole screen, so the picture holds the pop-up together with the main
  // window.
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(out)));

  // The View filter pop-up takes its place.
  ASSERT_NO_FATAL_FAILURE(click(w.openViewFiltersAction));
  EXPECT_TRUE(w.viewFilterPopup->isVisible());
  EXPECT_EQ(w.viewFilterPopup->pos(), spot());
  EXPECT_GE(w.viewFilterPopup->width(), 175);
  EXPECT_FALSE(w.renderPopup->isVisible());
  EXPECT_FALSE(w.openRenderAction->isChecked());
  EXPECT_TRUE(w.openViewFiltersAction->isChecked());
  // Its button unchecked hides it.
  ASSERT_NO_FATAL_FAILURE(click(w.openViewFiltersAction));
  EXPECT_FALSE(w.viewFilterPopup->isVisible());
  EXPECT_FALSE(w.openViewFiltersAction->isChecked());

  // Escape inside a pop-up closes it with its button.
  ASSERT_NO_FATAL_FAILURE(click(w.openRenderAction));
  ASSERT_TRUE(w.renderPopup->isVisible());
  QTest::keyClick(w.renderPopup, Qt::Key_Escape);
  testsupport::settleEvents();
  EXPECT_FALSE(w.renderPopup->isVisible());
  EXPECT_FALSE(w.openRenderAction->isChecked());

  // So does moving the main window.
  ASSERT_NO_FATAL_FAILURE(click(w.openViewFiltersAction));
  ASSERT_TRUE(w.viewFilterPopup->isVisible());
  w.move(w.pos() + QPoint(30, 20));
  // The X server reports the move later, so the test waits for the pop-up to hide, for 30 seconds
  // at most, instead of checking at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.viewFilterPopup->isVisible(); }, 30000));
  EXPECT_FALSE(w.viewFilterPopup->isVisible());
  EXPECT_FALSE(w.openViewFiltersAction->isChecked());
  // The buttons without a pop-up yet open nothing and leave the others shut.
  ASSERT_NO_FATAL_FAILURE(click(w.openCameraAction));
  EXPECT_FALSE(w.renderPopup->isVisible());
  EXPECT_FALSE(w.viewFilterPopup->isVisible());
}

}  // namespace
}  // namespace apptest
