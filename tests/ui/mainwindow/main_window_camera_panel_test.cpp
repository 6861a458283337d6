// The Camera tab's "Current camera options" in a started application: the
// rows the camera type, lens mode and exposure mode leave in the rollout,
// the advanced groups inline and as pop-ups, and the bindings to the
// scene's camera properties through the real undo stacks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/project/camera_lens_props.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/core/exr_camera_record.h"
#include "zvdx/scene/camera_params.h"

namespace apptest {
namespace {

using W = ToviraQMainWindow;

// The helpers fetch the panel widgets and scene properties through the running application on each
// call, so a test can drive one side and check the other. startOnCameraTab leaves the Camera page
// current, which the visibility checks depend on: a widget on a page that is not current is not
// visible. The two step counters read separate undo stacks, and the tests compare both to see
// where a change was recorded, if at all.
class CameraOptionsApp : public ProgramWindowAppTest {
 protected:
  // Started with the left panel pinned open on the Camera page.
  void startOnCameraTab() {
    // A fatal assertion returns only from the function it is in. This wrapper ends the helper
    // after a failed start, and the tests wrap startOnCameraTab() in the same way so that they end
    // too and do not go on to use an unstarted window.
    ASSERT_NO_FATAL_FAILURE(start(900, 900));
    showCameraTab();
  }
  // togglePinned() flips the state, so an already pinned bar must be left alone or the call would
  // unpin it. The events are processed so that the page change has reached the widgets before a
  // test looks at them.
  void showCameraTab() {
    SidePanelWidgets& p = panels();
    if (!p.leftBar->pinned()) p.leftBar->togglePinned();
    p.leftStack->setCurrentWidget(p.cameraTab);
    QCoreApplication::processEvents();
  }
  SidePanelWidgets& panels() const { return window().sidePanels(); }
  SceneProps& scene() const { return *app->sceneProps(); }
  // The same group constant indexes the buttons, the inline groups and the pop-ups, so these three
  // arrays must keep the same order.
  ToviraAdvSettingButton* button(int group) const { return panels().advancedButtons[size_t(group)]; }
  ToviraGroupBox* group(int group) const { return panels().advancedGroups[size_t(group)]; }
  ToviraToolDialog* popup(int group) const { return panels().advancedPopups[size_t(group)]; }
  // Laid out in the rollout and on screen (moved widgets show on the next pass).
  bool inRollout(QWidget* w) const {
    QCoreApplication::processEvents();
    // indexOf() gives -1 for a widget that is not an item of the grid itself. A box inside an
    // advanced group therefore fails this check even while it is visible; use shown() for those.
    return panels().cameraOptionsGrid->indexOf(w) >= 0 && w->isVisible();
  }
  bool shown(QWidget* w) const {
    QCoreApplication::processEvents();
    return w->isVisible();
  }
  // This counts the steps currently done, so it falls by one on an undo. The stack's size() is a
  // different number, because it still includes the undone step.
  int steps() const { return app->undoStack()->doneCount(); }
  int cameraSteps() const { return app->cameraUndoStack()->doneCount(); }
  // Typed into the box and committed with Return, as a user types.
  static QLineEdit* edit(QAbstractSpinBox* box) { return box->findChild<QLineEdit*>(); }
  static void type(QDoubleSpinBox* box, const QString& text) {
    // Selecting everything first makes the typed text replace the old value; otherwise the digits
    // would go into the text already there.
    edit(box)->selectAll();
    QTest::keyClicks(edit(box), text);
    QTest::keyClick(edit(box), Qt::Key_Return);
  }
};

// --- Layout (offscreen) ---

TEST_F(CameraOptionsApp, OrthographicKeepsOnlyTheRowsWithoutALens) {
  // Opens three advanced groups, then switches the camera type back and forth and checks each row
  // of a table against the rollout. An advanced group counts as a row of its own here, since it is
  // an item of the same grid.
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  // Their groups open first: the orthographic camera takes them away too.
  scene().setCamUseFov(false);
  // The focal length mode set just before is needed for the sensor group: in field of view mode
  // its button is disabled, and click() on a disabled button does nothing.
  for (int g : {W::kSensorGroup, W::kDofGroup, W::kTiltShiftGroup}) button(g)->click();
  struct Row {
    const char* name;
    QWidget* widget;
    bool perspective, orthographic;
  };
  const Row rows[] = {
      {"Orth. width", p.orthoWidthBox, false, true},
      {"Resolution", p.advancedButtons[W::kResolutionGroup], true, true},
      {"Camera type", p.cameraTypeCombo, true, true},
      {"Lens mode", p.lensModeCombo, true, false},
      {"Focal length", p.focalLengthBox, true, false},
      {"Sensor & Lens group", p.advancedGroups[W::kSensorGroup], true, false},
      {"Exposure mode", p.exposureModeCombo, true, true},
      {"Motion blur", p.motionBlurSwitch, true, true},
      {"Depth of field", p.dofSwitch, true, false},
      {"Depth of field group", p.advancedGroups[W::kDofGroup], true, false},
      {"Tilt & Shift", p.tiltCorrection, true, false},
      {"Tilt & Shift group", p.advancedGroups[W::kTiltShiftGroup], true, false},
      {"Clipping", p.clipSwitch, true, true},
  };
  const int stepsBefore = steps();
  // Going 1, 0, 1 checks both directions: the perspective rows and their opened groups must come
  // back after being taken away, and must then go a second time.
  for (int type : {1, 0, 1}) {
    p.cameraTypeCombo->setCurrentIndex(type);
    const bool ortho = type == 1;
    // The combo index is not the property's value: index 1 stands for camera type 5 and index 0
    // for type 0.
    EXPECT_EQ(scene().camType(), ortho ? 5 : 0);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (ortho ? " orthographic" : " perspective"));
      EXPECT_EQ(inRollout(r.widget), ortho ? r.orthographic : r.perspective);
    }
    EXPECT_FALSE(shown(p.fovBox)) << "neither lens box shows";
    // The film gate box sits inside the sensor group, so it shows only while that group is open,
    // which the click before the loop arranged for the perspective camera.
    EXPECT_EQ(shown(p.filmGateBox), !ortho) << "the group's rows go with it";
  }
  EXPECT_GT(steps(), stepsBefore) << "the choices are undo steps";
  EXPECT_EQ(p.orthoWidthLabel->text(), "Orth. width");
}

TEST_F(CameraOptionsApp, FieldOfViewModeClosesAndDisablesTheSensorGroup) {
  // Follows the sensor group through focal length, field of view and focal length again. The lens
  // box that is not in use is moved into the group rather than deleted, so its parent changes with
  // each switch while the pointer stays valid.
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  ToviraAdvSettingButton* sensor = button(W::kSensorGroup);
  const QString plainTip =
      QStringLiteral("<p style='white-space:pre'>Open advanced <b>Sensor & Lens</b> Settings</p>");
  p.lensModeCombo->setCurrentIndex(0);
  ASSERT_FALSE(scene().camUseFov());
  EXPECT_TRUE(sensor->isEnabled());
  EXPECT_EQ(sensor->toolTip(), plainTip);
  // This click has to open the group, so the switch to focal length above must have left it
  // closed. Further down the same switch opens it without a click, because field of view mode had
  // closed an open group.
  sensor->click();
  ASSERT_TRUE(shown(group(W::kSensorGroup)));
  EXPECT_TRUE(inRollout(p.focalLengthBox));
  EXPECT_EQ(p.focalLengthBox->parentWidget(), p.cameraOptions);

  p.lensModeCombo->setCurrentIndex(1);
  EXPECT_TRUE(scene().camUseFov());
  EXPECT_FALSE(shown(group(W::kSensorGroup)));
  EXPECT_FALSE(sensor->isChecked());
  EXPECT_FALSE(sensor->isEnabled());
  // The reason is appended to the plain tip, and the return to focal length must take it off
  // again, as the comparison with plainTip below checks.
  EXPECT_EQ(sensor->toolTip(), plainTip + "Disabled when lens mode is set to field of view.");
  EXPECT_TRUE(inRollout(p.fovBox));
  EXPECT_EQ(p.focalLengthBox->parentWidget(), group(W::kSensorGroup)) << "the other box waits in the group";

  p.lensModeCombo->setCurrentIndex(0);
  EXPECT_TRUE(shown(group(W::kSensorGroup))) << "focal length opens it again";
  EXPECT_TRUE(sensor->isChecked());
  EXPECT_TRUE(sensor->isEnabled());
  EXPECT_EQ(sensor->toolTip(), plainTip);
  EXPECT_TRUE(inRollout(p.focalLengthBox));
  EXPECT_EQ(p.fovBox->parentWidget(), group(W::kSensorGroup)) << "the field of view waits in the group";
  EXPECT_FALSE(shown(p.fovBox));
  EXPECT_TRUE(shown(p.filmGateBox));
}

TEST_F(CameraOptionsApp, TheExposureModeChoosesItsRows) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  button(W::kExposureGroup)->click();
  ASSERT_TRUE(shown(group(W::kExposureGroup)));
  struct Case {
    int mode;
    QWidget* inRollout;  // the value row under the mode row; null for none
    bool iso, fNumber, shutter, exposureValue, whiteBalance;
  };
  // Mode 0 comes first and last: the second time, the ISO and exposure value rows and the white
  // balance have already been shown and must be hidden again. In modes 1 and 2 the chosen value
  // box has to be an item of the rollout, not just visible.
  const Case cases[] = {
      {0, nullptr, false, true, false, false, false},
      {1, p.isoBox, true, true, true, false, true},
      {2, p.exposureValueBox, false, true, false, true, true},
      {0, nullptr, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    p.exposureModeCombo->setCurrentIndex(c.mode);
    EXPECT_EQ(scene().camExposureMode(), c.mode);
    EXPECT_TRUE(inRollout(p.exposureModeCombo));
    EXPECT_EQ(shown(p.isoBox), c.iso);
    EXPECT_EQ(shown(p.isoLabel), c.iso);
    EXPECT_EQ(shown(p.fNumberBox), c.fNumber);
    EXPECT_EQ(shown(p.shutterBox), c.shutter);
    EXPECT_EQ(shown(p.exposureValueBox), c.exposureValue);
    EXPECT_EQ(shown(p.whiteBalanceButton), c.whiteBalance);
    EXPECT_EQ(shown(p.whiteBalanceLabel), c.whiteBalance);
    if (c.inRollout) EXPECT_TRUE(inRollout(c.inRollout));
    // The f-number and shutter boxes stay in the exposure group in each mode; only their
    // visibility changes. The shutter box, for example, is hidden in modes 0 and 2 without being
    // moved.
    EXPECT_EQ(p.fNumberBox->parentWidget(), group(W::kExposureGroup));
    EXPECT_EQ(p.shutterBox->parentWidget(), group(W::kExposureGroup));
  }
}

TEST_F(CameraOptionsApp, TheMotionBlurAndClippingSwitchesShowTheirButtonsAndLinkTheirOptions) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  EXPECT_EQ(p.motionBlurSwitch->text(), "Motion blur (Post)");
  EXPECT_EQ(p.exposureTimeLabel->text(), "Exposure time");
  EXPECT_TRUE(p.motionBlurSwitch->isTristate());
  struct Case {
    const char* name;
    QCheckBox* check;
    int group;
  };
  for (const Case& c : {Case{"motion blur", p.motionBlurSwitch, W::kMotionBlurGroup},
                        Case{"clipping", p.clipSwitch, W::kClippingGroup}}) {
    SCOPED_TRACE(c.name);
    // The clicks below are toggles, so the switch has to start unchecked. The order matters as
    // well: the group's button appears only once the switch is on, and only the button's own click
    // opens the group.
    ASSERT_FALSE(c.check->isChecked());
    EXPECT_FALSE(shown(button(c.group)));
    c.check->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(button(c.group)));
    button(c.group)->click();
    ASSERT_TRUE(shown(group(c.group)));
  }

  // Clipping: the switch goes straight to the property; closing leaves no step.
  const int stepsBefore = steps(), cameraBefore = cameraSteps();
  EXPECT_TRUE(scene().camClipEnabled());
  p.clipSwitch->click();
  EXPECT_FALSE(scene().camClipEnabled());
  EXPECT_FALSE(shown(group(W::kClippingGroup)));
  EXPECT_FALSE(shown(button(W::kClippingGroup)));
  EXPECT_FALSE(button(W::kClippingGroup)->isChecked());
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_EQ(cameraSteps(), cameraBefore);

  // Motion blur reaches the post-process option through its link.
  p.motionBlurSwitch->click();
  EXPECT_FALSE(shown(group(W::kMotionBlurGroup)));
  EXPECT_FALSE(shown(button(W::kMotionBlurGroup)));
}

// --- Bindings ---

TEST_F(CameraOptionsApp, ATypedFieldOfViewIsOneStepAndDerivesTheFocalLength) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  ASSERT_TRUE(scene().camUseFov());
  const double focalBefore = scene().camFocalLengthMM();
  const int stepsBefore = steps(), cameraBefore = cameraSteps();
  type(p.fovBox, QStringLiteral("60"));
  EXPECT_DOUBLE_EQ(scene().camFov(), 60.0);
  // Exactly one step: the focal length that follows from the typed angle must not record a second
  // one, or a single undo would not bring the angle back.
  EXPECT_EQ(steps(), stepsBefore + 1);
  EXPECT_EQ(cameraSteps(), cameraBefore);
  // The expected focal length is worked out with the application's own helpers: the lens values
  // are read after the edit, 60 degrees becomes radians, focalLengthForFov finds the length, and
  // the scene's scale turns it into millimetres. The property must match closely, the box only to
  // half of its last shown decimal.
  zvdx::CameraLensParams lens = lensParamsFromSceneProps(scene());
  const double derived =
      lensFocalLengthMM(zvdx::focalLengthForFov(lensFovRadians(60.0), lens), scene().renderMetersScale());
  EXPECT_NE(scene().camFocalLengthMM(), focalBefore);
  EXPECT_NEAR(scene().camFocalLengthMM(), derived, 1e-9);
  EXPECT_NEAR(p.focalLengthBox->value(), derived, 0.0005);

  // The argument picks the stack: false undoes on the general one, true on the camera's.
  app->onEditUndo(false);
  EXPECT_DOUBLE_EQ(scene().camFov(), 75.0);
  EXPECT_NEAR(scene().camFocalLengthMM(), focalBefore, 0.01) << "the focal length follows the undo";
}

TEST_F(CameraOptionsApp, AFocalLengthComesBackAsTheBisectionFindsIt) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  SceneProps& s = scene();
  // Fixes the values the angle depends on besides the focal length. With a 36 mm gate and a focus
  // this far away, 50 mm gives 2 * atan(18 / 50), about 39.6 degrees, which is the number expected
  // below.
  s.setRenderMetersScale(1.0);
  s.setCamFilmGateMM(36.0);
  s.setCamFocusDistance(1000.0);
  p.lensModeCombo->setCurrentIndex(0);
  ASSERT_FALSE(s.camUseFov());
  type(p.focalLengthBox, QStringLiteral("50"));
  EXPECT_NEAR(s.camFov(), 39.6, 0.05);
  EXPECT_NEAR(p.fovBox->value(), s.camFov(), 0.0005) << "shown to three decimals";
  zvdx::CameraLensParams lens = lensParamsFromSceneProps(s);
  const double bisected =
      lensFocalLengthMM(zvdx::focalLengthForFov(lensFovRadians(p.fovBox->value()), lens), 1.0);
  EXPECT_NEAR(s.camFocalLengthMM(), bisected, 1e-9);
  EXPECT_NE(p.focalLengthBox->value(), 50.0);
  EXPECT_NEAR(p.focalLengthBox->value(), 50.0, 0.01) << "a few thousandths away";
}

TEST_F(CameraOptionsApp, BladesGoOnTheCameraStack) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  // The depth of field group is opened first; the checks that the sides and rotation boxes show
  // would otherwise depend on a closed group.
  button(W::kDofGroup)->click();
  const int stepsBefore = steps(), cameraBefore = cameraSteps();
  p.bladesCheck->click();
  EXPECT_TRUE(scene().camDofPolygonal());
  EXPECT_TRUE(shown(p.sidesBox));
  EXPECT_TRUE(shown(p.rotationBox));
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_EQ(cameraSteps(), cameraBefore + 1);
  app->onEditUndo(false);
  EXPECT_TRUE(scene().camDofPolygonal()) << "the general undo leaves it";
  app->onEditUndo(true);
  EXPECT_FALSE(scene().camDofPolygonal());
  EXPECT_FALSE(p.bladesCheck->isChecked());
  EXPECT_FALSE(shown(p.sidesBox));
  EXPECT_FALSE(shown(p.rotationLabel));
}

TEST_F(CameraOptionsApp, UndoingTheLensModeLaysTheRolloutOutWithoutANewStep) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  ASSERT_TRUE(scene().camUseFov());
  p.lensModeCombo->setCurrentIndex(0);
  ASSERT_FALSE(scene().camUseFov());
  // Both counts are needed. After the undo the done count must be one lower while the size stays
  // the same, since the undone step remains in the history. A step pushed by the widgets' reaction
  // would upset this.
  const int stepsAfterChoice = steps();
  const int historyAfterChoice = app->undoStack()->size();
  ASSERT_TRUE(inRollout(p.focalLengthBox));
  app->onEditUndo(false);
  EXPECT_TRUE(scene().camUseFov());
  EXPECT_EQ(p.lensModeCombo->currentIndex(), 1);
  EXPECT_TRUE(inRollout(p.fovBox));
  EXPECT_FALSE(shown(p.focalLengthBox));
  EXPECT_FALSE(button(W::kSensorGroup)->isEnabled());
  EXPECT_EQ(steps(), stepsAfterChoice - 1);
  EXPECT_EQ(app->undoStack()->size(), historyAfterChoice) << "no step pushed by the reaction";
}

TEST_F(CameraOptionsApp, ChangesMadeElsewhereReachTheWidgetsWithoutSteps) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  SceneProps& s = scene();
  const int stepsBefore = steps(), cameraBefore = cameraSteps();
  // The setters are called directly, as code outside the panel would. No events are processed
  // before the first checks, so the widgets must follow at once. Type 5 also takes the depth of
  // field switch out of the rollout, yet its checked state must still follow the property.
  s.setCamFNumber(5.6);
  s.setCamDofNumSides(7);
  s.setCamWhiteBalance(QColor(200, 180, 160));
  s.setCamDof(true);
  s.setCamType(5);
  s.setCamExposureMode(2);
  EXPECT_DOUBLE_EQ(p.fNumberBox->value(), 5.6);
  EXPECT_EQ(p.sidesBox->value(), 7);
  EXPECT_EQ(p.whiteBalanceButton->color(), QColor(200, 180, 160));
  EXPECT_TRUE(p.dofSwitch->isChecked());
  EXPECT_EQ(p.cameraTypeCombo->currentIndex(), 1);
  EXPECT_TRUE(inRollout(p.orthoWidthBox));
  EXPECT_EQ(p.exposureModeCombo->currentIndex(), 2);
  EXPECT_TRUE(inRollout(p.exposureValueBox));
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_EQ(cameraSteps(), cameraBefore);
}

TEST_F(CameraOptionsApp, ARightClickRestoresTheLoadedScenesValue) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  SidePanelWidgets& p = panels();
  SceneProps& s = scene();
  // Values of before the scene, as start-up would have recorded them.
  s.setCamFNumber(2.5);
  s.setCamShutterSpeed(33.0);
  s.setCamFilmGateMM(12.0);
  // Records the three values above as the ones a right click restores. Opening the scene must
  // replace them, or the clicks below would bring back 2.5, 33 and 12.
  window().updateCameraResetValues();
  // The answer is set up before the file is opened, in case the open asks about unsaved changes.
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  struct Case {
    const char* name;
    QDoubleSpinBox* box;
    double before, loaded;
  };
  const Case cases[] = {{"F-number", p.fNumberBox, 2.5, s.camFNumber()},
                        {"shutter speed", p.shutterBox, 33.0, s.camShutterSpeed()},
                        {"film gate", p.filmGateBox, 12.0, s.camFilmGateMM()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the scene held the same number as before, restoring the old value would look just like
    // restoring the loaded one.
    ASSERT_NE(c.loaded, c.before) << "the scene brings its own value";
    // Moves the box away from the loaded value by 3, so the right click has something to restore.
    // The click goes to the inner line edit, which is the widget under the pointer in a spin box.
    c.box->setValue(c.loaded + 3.0);
    ASSERT_NE(c.box->value(), c.loaded);
    QTest::mouseClick(edit(c.box), Qt::RightButton);
    EXPECT_NEAR(c.box->value(), c.loaded, 0.0005);
  }
  QTest::mouseClick(edit(p.sidesBox), Qt::RightButton);
  EXPECT_EQ(p.sidesBox->value(), s.camDofNumSides());
}

TEST_F(CameraOptionsApp, AFocalLengthSceneStartsWithItsRowsInPlace) {
  // make() is used without start() so that the lens mode can be set before init(). The test makes
  // no mode change afterwards, so the rows must be right from the property's value at start-up.
  make();
  app->sceneProps()->setCamUseFov(false);
  app->appProps()->setSkipHomeScreen(true);
  ASSERT_TRUE(app->init());
  app->idleTimer()->stop();
  showCameraTab();
  SidePanelWidgets& p = panels();
  EXPECT_EQ(p.lensModeCombo->currentIndex(), 0);
  EXPECT_TRUE(inRollout(p.focalLengthBox));
  EXPECT_FALSE(shown(p.fovBox));
  EXPECT_TRUE(button(W::kSensorGroup)->isEnabled());
}

// The room's camera takes its lens from its focal length, and its rays
// follow its field of view, which the render's EXR records. Both lens modes
// show that angle and that lens, and a switch between them keeps the angle.
TEST_F(CameraOptionsApp, BothLensModesShowTheFieldOfViewTheRoomRendersWith) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  QCoreApplication::processEvents();
  SidePanelWidgets& p = panels();
  // A reference to the scene's own camera, so camera.fov in the loop is read anew after each
  // switch, while the rendered angle and focalMM stay the values from before the first one.
  const zvdx::CameraParams& camera = *zvdx::coreActiveCamera(*app->core());
  const float rendered = zvdx::exrCameraRecord(camera).fieldOfView;
  // The focus distance matters at this tolerance. Focused at 10 m, a 40 mm lens has its image at
  // 40 * 10000 / (10000 - 40), about 40.16 mm, and a 36 mm gate then sees 2 * atan(18 / 40.16),
  // about 48.284 degrees. Focused at infinity it would be about 48.455.
  ASSERT_NEAR(rendered, 48.2838, 0.0001) << "the room's 40 mm lens focused at 10";
  const double focalMM = double(camera.focalLength) * double(camera.metersPerUnit) * 1000.0;
  // Each mode is entered twice, and each time the values are compared with those from before the
  // loop, so a small drift per switch cannot hide behind the previous round's result.
  for (int mode : {0, 1, 0, 1}) {
    SCOPED_TRACE(mode == 1 ? "field of view" : "focal length");
    p.lensModeCombo->setCurrentIndex(mode);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene().camUseFov(), mode == 1);
    EXPECT_NEAR(p.fovBox->value(), rendered, 0.0005) << "the box shows the angle to its three decimals";
    EXPECT_NEAR(p.focalLengthBox->value(), focalMM, 0.0005);
    EXPECT_NEAR(camera.fov, rendered, 1e-4) << "the switch keeps the rendered angle";
    EXPECT_NEAR(scene().camFov(), rendered, 1e-4);
  }
}

// --- Pop-ups on a real display ---

// The parent starts an X server; the child opens the pop-ups on it and
// saves the Camera tab inline and with pop-ups.
TEST(CameraPopupsOnDisplay, PopUpsKeepClearAndCloseWithTheTab) {
  // The child test is named by string, so renaming it means changing this too. The environment
  // variable does two jobs: it gives the child the folder for its pictures, and its absence makes
  // the child skip itself in an ordinary run.
  runChildOnDisplay(
      "CameraOptionsApp.ChildOpensThePopups", "1280x1024x24",
      [](const std::string& folder) {
        return std::map<std::string, std::string>{{"SOLVANE_CAMERA_PANEL_PICTURES", folder}};
      },
      [](const std::string& folder) {
        // These names must match the ones the child passes to saveScreen.
        for (const char* name : {"camera_tab_focal_length.png", "camera_tab_popups.png"})
          keepBesideTheProgram(folder, name);
      });
}

// The room opened in the window, saved, opened again and saved without an
// edit: what the lens boxes do when the loaded values arrive changes no
// number, so both files hold the same bytes and the lens the scene gives.
TEST_F(CameraOptionsApp, ASaveWithoutAnEditKeepsTheLensAsSaved) {
  ASSERT_NO_FATAL_FAILURE(startOnCameraTab());
  answerWith(QMessageBox::Discard);
  ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
  QCoreApplication::processEvents();
  testsupport::TempFolder folder;
  const std::string a = folder / "a.solvane", b = folder / "b.solvane";
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(a)));
  // Loading the first file sends the saved lens values through the boxes again. A box that wrote
  // its rounded number back to the scene would make the second file differ.
  ASSERT_TRUE(app->onFileOpenConfig(QString::fromStdString(a), true));
  QCoreApplication::processEvents();
  ASSERT_TRUE(app->onFileSaveConfigAs(QString::fromStdString(b)));
  const auto text = [](const std::string& path) {
    // Read in binary, so the comparison is of the bytes and no line ending is translated.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(b), text(a));
  // Compared exactly, not with a tolerance: a focal length found back from a rounded angle would
  // miss 40 by a small amount.
  EXPECT_EQ(scene().camFilmGateMM(), 36.0);
  EXPECT_EQ(scene().camFocalLengthMM(), 40.0);
}

TEST_F(CameraOptionsApp, ChildOpensThePopups) {
  const char* out = std::getenv("SOLVANE_CAMERA_PANEL_PICTURES");
  if (!out) GTEST_SKIP() << "run by CameraPopupsOnDisplay";
  const QString folder = QString::fromUtf8(out);
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1100, 1000)));
  ToviraQMainWindow& w = window();
  SidePanelWidgets& p = panels();
  const auto settle = [] { testsupport::settleEvents(); };
  const auto saveScreen = [&](const char* name) {
    settle();
    // Window 0 stands for the whole screen, so the pop-ups, which are windows of their own, are in
    // the picture. The assertion leaves only this lambda, hence the wrapper around each call.
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + QLatin1String(name)));
  };
  showCameraTab();
  p.lensModeCombo->setCurrentIndex(0);
  for (int g : {W::kSensorGroup, W::kDofGroup}) button(g)->click();
  p.dofSwitch->click();
  ASSERT_NO_FATAL_FAILURE(saveScreen("camera_tab_focal_length.png"));
  // The second click on each button closes its group again, so no group is open when the
  // preference below moves them into pop-ups.
  for (int g : {W::kSensorGroup, W::kDofGroup}) button(g)->click();

  app->appProps()->setAdvCamParamsDialogs(true);
  for (ToviraToolDialog* d : p.advancedPopups) ASSERT_FALSE(d->isVisible());
  EXPECT_EQ(group(W::kSensorGroup)->parentWidget(), popup(W::kSensorGroup));
  // The doubled ampersand is Qt's way to show a single one; a lone "&" in a group box title marks
  // a shortcut letter.
  EXPECT_EQ(group(W::kSensorGroup)->title(), "Sensor && Lens") << "titled in its pop-up";

  // The second one would cover the first: it goes 6 pixels below it. Each
  // pop-up closes once the focus moves to another window; for the picture
  // both stay open.
  ToviraToolDialog* first = popup(W::kResolutionGroup);
  ToviraToolDialog* second = popup(W::kSensorGroup);
  for (ToviraToolDialog* d : {first, second}) d->setStayOpen(true);
  button(W::kResolutionGroup)->click();
  ASSERT_TRUE(first->isVisible());
  // Lets the first pop-up reach its final place and size, since the second one's position is
  // checked against that geometry.
  settle();
  button(W::kSensorGroup)->click();
  ASSERT_TRUE(second->isVisible());
  // QRect::bottom() is the last row inside the rectangle, not the one after it. A pop-up at y 100
  // that is 200 high has its bottom at 299, so the next one starts at 305.
  EXPECT_EQ(second->y(), first->geometry().bottom() + 6);
  EXPECT_EQ(second->x(), first->x()) << "beside its button as the first is beside its own";
  EXPECT_FALSE(second->geometry().intersects(first->geometry()));
  ASSERT_NO_FATAL_FAILURE(saveScreen("camera_tab_popups.png"));
  EXPECT_TRUE(first->isVisible());
  for (ToviraToolDialog* d : {first, second}) d->setStayOpen(false);

  // Switching the page closes them all; back on Camera none opens.
  for (int page : {1, 2}) {
    SCOPED_TRACE(page);
    for (int g : {W::kResolutionGroup, W::kExposureGroup})
      if (!popup(g)->isVisible()) button(g)->click();
    p.leftStack->setCurrentIndex(page);
    settle();
    for (ToviraToolDialog* d : p.advancedPopups) EXPECT_FALSE(d->isVisible());
    // The buttons must be unchecked along with the closed dialogs, or a button would claim an open
    // pop-up and its next click would only uncheck it.
    for (ToviraAdvSettingButton* b : p.advancedButtons) EXPECT_FALSE(b->isChecked());
    p.leftStack->setCurrentWidget(p.cameraTab);
    settle();
    for (ToviraToolDialog* d : p.advancedPopups) EXPECT_FALSE(d->isVisible());
  }

  // A pop-up closed by the focus leaving it stays closed after the page switch.
  button(W::kClippingGroup)->click();
  ASSERT_TRUE(popup(W::kClippingGroup)->isVisible());
  // Closes the dialog through accept() instead of moving the focus. The button has to follow, and
  // the return to the Camera page below must not open the pop-up again.
  popup(W::kClippingGroup)->accept();
  EXPECT_FALSE(button(W::kClippingGroup)->isChecked());
  p.leftStack->setCurrentIndex(1);
  p.leftStack->setCurrentWidget(p.cameraTab);
  settle();
  EXPECT_FALSE(popup(W::kClippingGroup)->isVisible());

  // The Motion Blur pop-up is not kept clear of.
  p.motionBlurSwitch->click();
  ASSERT_TRUE(button(W::kMotionBlurGroup)->isVisibleTo(&w));
  button(W::kMotionBlurGroup)->click();
  button(W::kDofGroup)->click();
  ASSERT_TRUE(popup(W::kMotionBlurGroup)->isVisible());
  ASSERT_TRUE(popup(W::kDofGroup)->isVisible());
  // The opposite of the resolution and sensor pair above: here the overlap is expected, because
  // the placement takes no account of this pop-up.
  EXPECT_TRUE(popup(W::kDofGroup)->geometry().intersects(popup(W::kMotionBlurGroup)->geometry()));

  // With the preference off nothing is closed by the page switch.
  app->appProps()->setAdvCamParamsDialogs(false);
  for (ToviraToolDialog* d : p.advancedPopups) EXPECT_FALSE(d->isVisible());
  button(W::kExposureGroup)->click();
  // isHidden() looks at the group's own state, not at whether its parents are on screen, so the
  // check does not depend on the page being shown.
  ASSERT_FALSE(group(W::kExposureGroup)->isHidden());
  EXPECT_EQ(group(W::kExposureGroup)->parentWidget(), p.cameraOptions);
  p.leftStack->setCurrentIndex(2);
  p.leftStack->setCurrentWidget(p.cameraTab);
  EXPECT_TRUE(button(W::kExposureGroup)->isChecked());
  EXPECT_FALSE(group(W::kExposureGroup)->isHidden());
}

}  // namespace
}  // namespace apptest
