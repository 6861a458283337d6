// The preferences window in a started application on the software device:
// the main window binds it to the core's post-processing and to the
// denoisers this machine runs (none of the AI ones), the Edit menu shows
// it, the window takes the icon size and the hover switch, the start-up
// broadcast gives it the stored values and its note goes through the
// message layer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <vector>

#include "app/dialogs/prefs_dialog.h"
#include "app/shell/test_main_window.h"
#include "app/dialogs/tovira_prefs_dialog.h"
#include "app/props/app_props.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_message.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/variant.h"

namespace apptest {
namespace {

using PrefsAppTest = StartedAppTest;

// No events are processed between storing a choice and reading the form, so the form has to update
// within the property's setter.
TEST_F(PrefsAppTest, Prefs_TheMachinesDenoisersLeaveOnlyTheOwnOneWhateverIsStored) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraPrefsDialog* dialog = testWindow(app->mainWindow())->prefsDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parent(), testWindow(app->mainWindow()));
  EXPECT_FALSE(dialog->isVisible());
  PrefsDialog& f = *dialog->form();
  AppProps& props = *app->appProps();
  const zvdx::DenoiserAvailability available = app->denoiserAvailability();
  // The texts and hidden controls expected below hold only without an AI denoiser. On a machine
  // that has one the test stops here instead of failing line by line.
  ASSERT_FALSE(available.optix || available.dlss || available.intel) << "this machine has no AI denoiser";
  // The start-up fallbacks leave the own denoiser or OptiX stored.
  const int atStart = props.denoiserChoice();
  EXPECT_TRUE(atStart == 0 || atStart == 1) << atStart;
  // HDR as the display allows it.
  const zvdx::Property* hdr = app->core()->postProcessOptions->hdr_on;
  // Compared with bit 0 of the descriptor's flags rather than a fixed value, because the answer
  // differs between displays.
  EXPECT_EQ(f.groupHdr->isEnabled(), bool(hdr->desc->flags & 1u));

  // Start-up turns a stored 6 into 0 here, so 6 comes afterwards.
  for (int stored : {atStart, 0, 1, 6}) {
    SCOPED_TRACE(stored);
    props.setDenoiserChoice(stored);
    // The choice stays as stored although the box has a single entry to show: with 6 stored, the
    // form displays its one denoiser and must not write that fallback back into the properties.
    EXPECT_EQ(props.denoiserChoice(), stored);
    EXPECT_EQ(f.comboDenoiserModePrimary->count(), 1);
    EXPECT_EQ(f.comboDenoiserModePrimary->currentText(), QStringLiteral("Solvane"));
    EXPECT_FALSE(f.comboDenoiserModePrimary->isEnabled());
    EXPECT_EQ(f.comboDenoiserModeSecondary->count(), 1);
    EXPECT_EQ(f.comboDenoiserModeSecondary->currentText(), QStringLiteral("Same as Primary"));
    EXPECT_FALSE(f.comboDenoiserModeSecondary->isEnabled());
    // The dialog is never shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the widget itself was hidden.
    EXPECT_TRUE(f.labelDenoiserDesc->isHidden());
    EXPECT_FALSE(f.labelOptixError->isHidden());
    EXPECT_EQ(f.labelOptixError->text(), QStringLiteral("NVIDIA OptiX AI denoiser not available.\nIt requires driver "
                                                        "515 or newer.\nUsing Solvane denoiser instead."));
    EXPECT_EQ(f.labelOptixError->styleSheet(), QStringLiteral("QLabel { color: red; }"));
    // The own denoiser's controls stay in the form for each stored value, while the OptiX sample
    // count below is hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{f.labelSpatialFilterStrength, f.spinSpatialFilterStrength,
                                                     f.checkSpatialDenoising, f.labelSpatialIterations,
                                                     f.spinSpatialIterations, f.checkTemporalDenoising,
                                                     f.checkTemporalAA})
      EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_TRUE(f.spinOptixSamples->isHidden());
    EXPECT_FALSE(f.checkOptixLegacy->isEnabled());
  }
}

// A change made in a widget has to reach the core's property at once. A change made in the core is
// looked for in the widget only after events were processed, so it may arrive queued.
TEST_F(PrefsAppTest, Prefs_PostProcessControlsFollowTheCoresPropertiesBothWays) {
  ASSERT_NO_FATAL_FAILURE(start());
  PrefsDialog& f = *testWindow(app->mainWindow())->prefsDialog()->form();
  zvdx::PostProcessOptionsImpl& post = *app->core()->postProcessOptions;

  const zvdx::PropertyDesc& strength = *post.strength->desc;
  QDoubleSpinBox* spin = f.spinSpatialFilterStrength;
  // Limits, step and decimals are taken from the core's descriptor, so a changed range there needs
  // no change here.
  EXPECT_DOUBLE_EQ(spin->minimum(), strength.min.floatValue());
  EXPECT_DOUBLE_EQ(spin->maximum(), strength.max.floatValue());
  // The step is a float widened to double: 0.01f, for example, becomes about 0.0099999998, which
  // an exact comparison with 0.01 would reject.
  EXPECT_NEAR(spin->singleStep(), strength.step.floatValue(), 1e-7);
  EXPECT_EQ(spin->decimals(), strength.decimals);
  // 0.25 and 0.75 are exact in binary, so the trip between the box's double and the property's
  // float loses nothing.
  spin->setValue(0.25);
  EXPECT_FLOAT_EQ(post.strength->value.floatValue(), 0.25f);
  post.strength->setValue(zvdx::Variant(0.75f));
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(spin->value(), 0.75);

  const zvdx::PropertyDesc& iterations = *post.iterations->desc;
  QSpinBox* count = f.spinSpatialIterations;
  EXPECT_EQ(count->minimum(), iterations.min.intValue());
  EXPECT_EQ(count->maximum(), iterations.max.intValue());
  // Picks an end of the range that the box does not show yet: at the minimum it takes the maximum,
  // otherwise the minimum. QSpinBox signals only a real change, so setting the current value would
  // test nothing.
  const int other = count->value() == count->minimum() ? count->maximum() : count->minimum();
  count->setValue(other);
  EXPECT_EQ(post.iterations->value.intValue(), other);
  // 6 has to lie within the descriptor's range, since a QSpinBox clamps what it is given.
  post.iterations->setValue(zvdx::Variant(int32_t(6)));
  QCoreApplication::processEvents();
  EXPECT_EQ(count->value(), 6);

  struct Check {
    QCheckBox* box;
    zvdx::Property* property;
  };
  // Works from either starting state: the click must invert the property, then the core sets the
  // old value and the box must follow it back.
  for (const Check& c : {Check{f.checkSpatialDenoising, post.spatial_filter_on},
                         Check{f.checkTemporalDenoising, post.temporal_filter_on},
                         Check{f.checkTemporalAA, post.temporal_aa_on}}) {
    SCOPED_TRACE(c.box->objectName().toStdString());
    const bool before = c.property->value.boolValue();
    EXPECT_EQ(c.box->checkState(), before ? Qt::Checked : Qt::Unchecked);
    c.box->click();
    EXPECT_EQ(c.property->value.boolValue(), !before);
    c.property->setValue(zvdx::Variant(before));
    QCoreApplication::processEvents();
    EXPECT_EQ(c.box->checkState(), before ? Qt::Checked : Qt::Unchecked);
  }
}

TEST_F(PrefsAppTest, Prefs_TheEditMenuShowsTheDialogAndTheWindowTakesIconSizeAndHoverTabs) {
  ASSERT_NO_FATAL_FAILURE(start());
  TestMainWindow& window = *testWindow(app->mainWindow());
  QAction* action = window.preferencesAction();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("&Preferences..."));
  EXPECT_FALSE(action->icon().isNull());
  EXPECT_TRUE(window.editMenu()->actions().contains(action));
  QSignalSpy activated(&window, &TestMainWindow::dialogOptionsActivated);
  // The second trigger finds the dialog already open: it must stay visible rather than toggle, and
  // the signal is sent again.
  for (int times : {1, 2}) {
    action->trigger();
    EXPECT_TRUE(window.prefsDialog()->isVisible());
    EXPECT_EQ(activated.count(), times);
  }
  EXPECT_FALSE(window.prefsDialog()->isModal());

  // The icon size box is hidden, but its value reaches the window.
  PrefsDialog& f = *window.prefsDialog()->form();
  EXPECT_TRUE(f.spinIconSize->isHidden());
  EXPECT_EQ(f.spinIconSize->value(), app->appProps()->iconSize());
  // A hidden spin box still emits its change signal, which is how the value gets to the window's
  // own size and to QMainWindow's.
  f.spinIconSize->setValue(30);
  EXPECT_EQ(window.toolIconSize(), 30);
  EXPECT_EQ(window.iconSize(), QSize(30, 30));
  // Whatever the switch was at first, going on and then off makes at least the second step a real
  // change.
  for (bool on : {true, false}) {
    app->appProps()->setShowTabsOnHover(on);
    EXPECT_EQ(window.hoverTabs(), on);
    EXPECT_EQ(window.leftSideBar()->hoverOpens(), on);
    EXPECT_EQ(window.rightSideBar()->hoverOpens(), on);
    EXPECT_EQ(f.checkHoverTabs->isChecked(), on);
  }
  // The form is read again after closing, so the dialog must not be deleted on close.
  window.prefsDialog()->close();
  EXPECT_FALSE(window.prefsDialog()->isVisible());
  EXPECT_EQ(f.spinIconSize->value(), 30) << "closing only hides";
}

// The values are stored between make() and init(), so start-up itself has to bring them into the
// form.
TEST_F(PrefsAppTest, Prefs_StartUpShowsStoredValuesAndRaisesAThresholdBelowTheRange) {
  TestApp& a = make();
  a.appProps()->setSkipHomeScreen(true);
  a.appProps()->setPauseSampleThreshold(20);
  a.appProps()->setSelectionOpacity(55);
  a.appProps()->setDropBehavior(3);
  ASSERT_TRUE(a.init()) << debugLog();
  a.idleTimer()->stop();
  PrefsDialog& f = *testWindow(a.mainWindow())->prefsDialog()->form();
  // The stored 20 is below the box's range and comes up as 64. The raised value is also written
  // back, so form and properties agree; 55 and 3 pass unchanged.
  EXPECT_EQ(f.spinSampleThreshold->value(), 64);
  EXPECT_EQ(a.appProps()->pauseSampleThreshold(), 64);
  EXPECT_EQ(f.sliderSelOpacity->value(), 55.0);
  EXPECT_TRUE(f.radioDropPlace->isChecked());
  EXPECT_EQ(a.appProps()->dropBehavior(), 3);
}

TEST_F(PrefsAppTest, Prefs_TheDisplacementNoteGoesThroughTheMessageLayer) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<MessageRequest> asked;
  // Answers in place of a real message box, which would wait for a user. Each request is copied,
  // since the reference need not outlive the call.
  setMessageAnswerer([&](MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Ok;
  });
  ToviraPrefsDialog* dialog = testWindow(app->mainWindow())->prefsDialog();
  dialog->show();
  dialog->form()->tabWidget->setCurrentIndex(2);
  dialog->form()->checkDisplace2D->click();
  // The answerer refers to the local vector, so it is removed before that goes out of scope.
  setMessageAnswerer(nullptr);
  // The note only informs: the switch is stored at once, and one click asks exactly once.
  EXPECT_TRUE(app->appProps()->displacementEmulate2D());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Emulated 2D Displacement"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Changes will be applied the next time a scene is loaded."));
  EXPECT_EQ(asked[0].kind, kMessageInfo);
}

}  // namespace
}  // namespace apptest
