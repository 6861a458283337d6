// The Camera and Navigation pop-ups and the Grid Overlay pop-up in a started
// application: the navigation settings against the scene's camera
// properties and the real undo stack, the pivot and precision switches, the
// focus-point tool, the composition guide's record and its hand-over to the
// core; on a display of their own, the guide in the viewport image.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>

#include "app/commands/mouse_navigation.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/grid_overlay_settings.h"
#include "app/shell/tovira_app.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/overlay/grid_overlay.h"

namespace apptest {
namespace {

// Shared ground for the pop-up tests: each one starts the application, changes a setting on one
// side (a widget, an action or a scene property) and checks that the other side follows. The
// accessors reach through app into live objects, so they are used only after start() or
// startShownWithRoom() has run. Undo behaviour is measured as a difference in steps() from a count
// taken beforehand. Guide settings are read from the application's own record, which a tick later
// passes to the core.
class NavigationPopupApp : public ProgramWindowAppTest {
 protected:
  SceneProps& scene() const { return *app->sceneProps(); }
  AppProps& props() const { return *app->appProps(); }
  // Number of steps that can be undone at the moment; it goes up with a recorded edit and down
  // again with an undo.
  int steps() const { return app->undoStack()->doneCount(); }
  // The live record and not a copy: a test can write to it directly, and the next idle tick picks
  // the change up.
  GridOverlaySettings& grid() const { return app->gridOverlaySettings; }
  QWidget* gridButton() const { return window().cameraToolBar->widgetForAction(window().gridOverlayAction); }
  // Sends only the press, straight to the tool button that the toolbar made for the action.
  // sendEvent delivers synchronously, so the result can be checked on the next line without
  // running the event loop.
  void rightClickGridButton() const {
    QWidget* b = gridButton();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &press);
  }
};

// --- Navigation pop-up ---

TEST_F(NavigationPopupApp, EyeHeightShowsSeventeenEighteenthsOfTheAvatarAndStoresItBackAsOneStep) {
  // A fatal failure inside a helper returns only from that helper; the wrapper ends the test as
  // well, so nothing below touches an application that did not start.
  ASSERT_NO_FATAL_FAILURE(start());
  auto* eye = qobject_cast<QDoubleSpinBox*>(window().eyeHeightBox);
  ASSERT_NE(eye, nullptr);
  const int before = steps();
  // The box shows the avatar height times 17/18: 1.8 * 17 / 18 = 1.7.
  scene().setCamAvatarHeight(1.8);
  EXPECT_NEAR(eye->value(), 1.7, 1e-9);
  // Moves the box away from 1.7, to about 1.889. Without this the setValue(1.7) below would change
  // nothing, and a spin box emits no change signal for an equal value.
  scene().setCamAvatarHeight(2.0);
  EXPECT_EQ(steps(), before) << "values from the property are not recorded";
  eye->setValue(1.7);
  EXPECT_NEAR(scene().camAvatarHeight(), 1.8, 1e-9);
  EXPECT_EQ(steps(), before + 1);

  // A right click sets the box back to the avatar height kept as the reset
  // value, not to a taller one.
  window().updateCameraResetValues();
  // The reset value was taken while the height was 1.8, so raising the property to 2.4 afterwards
  // must not move it. The right click then has a real distance to go back.
  scene().setCamAvatarHeight(2.4);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(eye, &press);
  EXPECT_NEAR(scene().camAvatarHeight(), 1.8, 1e-6);
}

// The box shows the stored ratio minus the height tolerance, and a typed value is stored with the
// tolerance added, up to 0.8. With a tolerance of 0.05, typing 0.6 stores 0.65 and shows 0.6;
// typing 0.79 would give 0.84, is stored as 0.8 and comes back as 0.75.
TEST_F(NavigationPopupApp, TheStepHeightRatioShowsTheStepAboveTheToleranceAndIsCapped) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  scene().setCamHeightTolerance(0.05);
  scene().setCamStepHeightRatio(0.5);
  EXPECT_NEAR(w.stepHeightRatioBox->value(), 0.45, 1e-9);
  const int before = steps();
  const struct {
    double typed, stored, shown;
  } cases[] = {{0.6, 0.65, 0.6}, {0.79, 0.8, 0.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    w.stepHeightRatioBox->setValue(c.typed);
    EXPECT_NEAR(scene().camStepHeightRatio(), c.stored, 1e-9);
    EXPECT_NEAR(w.stepHeightRatioBox->value(), c.shown, 1e-9);
    // The typed value, taken after the capped ratio came back.
    EXPECT_NEAR(w.heightToleranceBox->maximum(), c.typed, 1e-9);
    // The tolerance itself stays put while its upper limit moves, as 0.05 lies below both limits
    // tried here.
    EXPECT_NEAR(scene().camHeightTolerance(), 0.05, 1e-9);
  }
  EXPECT_EQ(steps(), before) << "the ratio is set directly";
  // The other two are undo steps.
  w.gravityBox->setValue(3.5);
  EXPECT_DOUBLE_EQ(scene().camGravity(), 3.5);
  EXPECT_EQ(steps(), before + 1);
}

TEST_F(NavigationPopupApp, CollisionOffClosesTheOpenCollisionsGroupAndHidesItsRows) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* collision = w.collisionAction;
  // The named member and the numbered lookup must give the same action object, so a trigger
  // through either one reaches the same switch.
  ASSERT_EQ(collision, w.action(17));
  // At start the row, its button and the group are hidden.
  for (QWidget* hidden : {w.eyeHeightBox, w.eyeHeightLabel, static_cast<QWidget*>(w.collisionsSettingsButton),
                          static_cast<QWidget*>(w.collisionsGroup)})
    EXPECT_TRUE(hidden->isHidden());
  EXPECT_TRUE(w.collisionsGroup->title().isEmpty());

  // The trigger runs the whole switch: property, status message and row visibility. The group is
  // opened separately by its settings button, and that button appears only once collisions are on.
  collision->trigger();
  EXPECT_TRUE(scene().camCollisionsUI());
  EXPECT_EQ(w.statusMessage().toStdString(), "Collisions enabled");
  // isHidden() reads the widget's own flag, so it gives an answer while the pop-up is closed;
  // isVisible() would be false for every child of a closed window.
  EXPECT_FALSE(w.eyeHeightBox->isHidden());
  EXPECT_FALSE(w.collisionsSettingsButton->isHidden());
  w.collisionsSettingsButton->click();
  EXPECT_FALSE(w.collisionsGroup->isHidden());

  collision->trigger();
  EXPECT_FALSE(scene().camCollisionsUI());
  // Switching off also releases the settings button, so the button and the hidden group agree
  // again.
  EXPECT_FALSE(w.collisionsSettingsButton->isChecked());
  for (QWidget* hidden : {w.eyeHeightBox, w.eyeHeightLabel, static_cast<QWidget*>(w.collisionsSettingsButton),
                          static_cast<QWidget*>(w.collisionsGroup)})
    EXPECT_TRUE(hidden->isHidden());
  EXPECT_EQ(w.statusMessage().toStdString(), "Collisions disabled");
  EXPECT_EQ(w.statusMessageTimeout(), 10000);

  // A change of the property elsewhere checks the action and runs the switch.
  scene().setCamCollisionsUI(true);
  EXPECT_TRUE(collision->isChecked());
  EXPECT_FALSE(w.eyeHeightBox->isHidden());
}

TEST_F(NavigationPopupApp, APivotTypeMovesTheControllerAndThePropertyAndAnUnknownOneNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QToolButton* button = w.pivotToolButton();
  ASSERT_EQ(button, w.navigationPivotButton);
  EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
  EXPECT_EQ(button->actions().size(), 3);
  const char* texts[] = {"Navigate around cursor ray hit", "Navigate around target", "Navigate around selection"};
  for (int type = 0; type < 3; ++type) EXPECT_EQ(w.pivotActions[type]->text().toStdString(), texts[type]);
  // Counting down to 0 leaves the property at 0, which the last check of this test relies on.
  for (int type : {2, 1, 0}) {
    SCOPED_TRACE(type);
    w.pivotActions[type]->trigger();
    EXPECT_EQ(button->defaultAction(), w.pivotActions[type]);
    EXPECT_EQ(props().navigationPivotType(), type);
    EXPECT_EQ(app->mouseNavigation()->pivotType, type);
  }
  // Calls the slot directly, past the actions. Type 1 moves the button's default action; 3 is
  // outside 0 to 2 and leaves it where it was. The property keeps the 0 from the loop throughout.
  w.onNavigationPivotTypeChanged(1);
  EXPECT_EQ(button->defaultAction(), w.pivotActions[1]);
  w.onNavigationPivotTypeChanged(3);
  EXPECT_EQ(button->defaultAction(), w.pivotActions[1]);
  EXPECT_EQ(props().navigationPivotType(), 0) << "the window's slot moves only the button";
}

TEST_F(NavigationPopupApp, MousePrecisionSlowsTheControllerWithTheGreyIcon) {
  ASSERT_NO_FATAL_FAILURE(start());
  QAction* precision = window().mousePrecisionAction;
  // QIcon has no equality operator, so both icons are rendered at 16 pixels and their images are
  // compared.
  const auto looksLike = [&](const char* file) {
    return precision->icon().pixmap(16).toImage() ==
           QIcon(QStringLiteral(":/res/icons/") + QLatin1String(file)).pixmap(16).toImage();
  };
  EXPECT_TRUE(looksLike("mousedevice_speed_blue.svg"));
  // The first trigger checks the action and slows the controller to 0.167; the second unchecks it
  // and restores the full factor of 1.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    precision->trigger();
    EXPECT_EQ(precision->isChecked(), on);
    EXPECT_FLOAT_EQ(app->mouseNavigation()->precision, on ? 0.167f : 1.0f);
    EXPECT_TRUE(looksLike(on ? "mousedevice_speed_grey.svg" : "mousedevice_speed_blue.svg"));
  }
}

TEST_F(NavigationPopupApp, AMoveSpeedFromThePropertyIsShownWithoutAStep) {
  ASSERT_NO_FATAL_FAILURE(start());
  QDoubleSpinBox* speed = window().moveSpeedBox;
  const int before = steps();
  scene().setCamMoveSpeed(3.25);
  EXPECT_DOUBLE_EQ(speed->value(), 3.25);
  EXPECT_EQ(steps(), before);
  speed->setValue(2.5);
  EXPECT_DOUBLE_EQ(scene().camMoveSpeed(), 2.5);
  EXPECT_EQ(steps(), before + 1);
  // The 3.25 being restored came from the property and was never a step of its own, so this shows
  // that the edit recorded the value it replaced. The undo must also reach the box without adding
  // a new step.
  app->onEditUndo(false);
  EXPECT_DOUBLE_EQ(scene().camMoveSpeed(), 3.25);
  EXPECT_DOUBLE_EQ(speed->value(), 3.25);
  EXPECT_EQ(steps(), before);
}

// --- Camera pop-up and the grid overlay ---

TEST_F(NavigationPopupApp, PickFocusPointIsTheToolEightEitherWay) {
  ASSERT_NO_FATAL_FAILURE(start());
  QAction* pick = window().pickFocusPointAction;
  ASSERT_EQ(pick, window().action(29));
  pick->trigger();
  EXPECT_EQ(props().currentTool(), 8);
  // A tool chosen elsewhere must uncheck the action, and choosing 8 through the property must
  // check it, so the two stay in step in both directions.
  props().setCurrentTool(1);
  EXPECT_FALSE(pick->isChecked());
  props().setCurrentTool(8);
  EXPECT_TRUE(pick->isChecked());
  // The action is checked at this point, so the trigger unchecks it. That selects tool 0 and does
  // not go back to the tool 1 used earlier.
  pick->trigger();
  EXPECT_EQ(props().currentTool(), 0);
}

TEST_F(NavigationPopupApp, ARightClickOnGridOverlayOpensThePanelAndSwitchesTheOverlayOn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // Building the panel stored its line width and colour.
  EXPECT_FALSE(grid().enabled);
  EXPECT_EQ(grid().lineWidth, 3);
  EXPECT_EQ(grid().type, 0);
  for (float c : grid().color) EXPECT_FLOAT_EQ(c, 1.0f);
  EXPECT_FALSE(w.gridOverlayPanel->isVisible());

  rightClickGridButton();
  EXPECT_TRUE(w.gridOverlayPanel->isVisible());
  EXPECT_TRUE(w.gridOverlayAction->isChecked());
  EXPECT_TRUE(grid().enabled);
  // The right click toggles the panel: the first opens it, this one hides it and the third opens
  // it again for the check on unchecking.
  rightClickGridButton();
  EXPECT_FALSE(w.gridOverlayPanel->isVisible());
  EXPECT_TRUE(grid().enabled) << "hiding the panel keeps the overlay";

  // Unchecking the action switches it off and hides an open panel.
  rightClickGridButton();
  w.gridOverlayAction->trigger();
  EXPECT_FALSE(grid().enabled);
  EXPECT_FALSE(w.gridOverlayPanel->isVisible());
}

TEST_F(NavigationPopupApp, TheLineWidthIsAlwaysOdd) {
  ASSERT_NO_FATAL_FAILURE(start());
  QSpinBox* width = window().gridLineWidthBox;
  EXPECT_EQ(width->value(), 3);
  // The values are typed into the spin box's inner line edit and committed with Return, so they
  // take the keyboard path that setValue() would skip.
  QLineEdit* edit = width->findChild<QLineEdit*>();
  // Even widths drop to the odd number below, so 8 becomes 7 and 2 becomes 1, while odd ones are
  // kept. The box and the record must agree after each entry.
  for (const auto& [typed, kept] : {std::pair{"8", 7}, {"15", 15}, {"2", 1}, {"5", 5}}) {
    SCOPED_TRACE(typed);
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(typed));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(width->value(), kept);
    EXPECT_EQ(grid().lineWidth, kept);
  }
}

TEST_F(NavigationPopupApp, OnlyTheGoldenSpiralFlipsAndTheFlipsOutliveOtherGuides) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const int before = steps();
  QComboBox* type = w.gridOverlayCombo;
  // Fatal on a wrong count, because the loop below reads the entries by index and the later checks
  // use those indices as guide types.
  ASSERT_EQ(type->count(), 5);
  const char* names[] = {"Rule Of Thirds", "Central Cross", "Golden Spiral", "Golden Ratio", "Diagonals"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(type->itemText(i).toStdString(), names[i]);

  type->setCurrentIndex(2);
  EXPECT_EQ(grid().type, 2);
  EXPECT_TRUE(w.flipHorizontalButton->isEnabled());
  EXPECT_TRUE(w.flipVerticalButton->isEnabled());
  EXPECT_EQ(w.flipHorizontalButton->toolTip().toStdString(), "Flip overlay grid horizontally");
  EXPECT_EQ(w.flipVerticalButton->toolTip().toStdString(), "Flip overlay grid vertically");
  w.flipHorizontalButton->click();
  w.flipVerticalButton->click();
  EXPECT_TRUE(grid().flipHorizontal);
  EXPECT_TRUE(grid().flipVertical);

  // Leaving the spiral disables both flip buttons and changes their tooltips, but the flags in the
  // record must survive so that they apply again when the spiral returns.
  type->setCurrentIndex(4);
  EXPECT_EQ(grid().type, 4);
  for (QPushButton* flip : {w.flipHorizontalButton, w.flipVerticalButton}) {
    EXPECT_FALSE(flip->isEnabled());
    EXPECT_EQ(flip->toolTip().toStdString(), "Not applicable to selected overlay grid");
  }
  EXPECT_TRUE(grid().flipHorizontal && grid().flipVertical) << "the flags stay";

  type->setCurrentIndex(2);
  // Both flips are still on from before the change of guide, so one click each turns them off.
  w.flipHorizontalButton->click();
  w.flipVerticalButton->click();
  EXPECT_FALSE(grid().flipHorizontal);
  EXPECT_FALSE(grid().flipVertical);
  // Channels are stored as fractions of 255, so 51 becomes 0.2. The low alpha of 10 does not scale
  // the three colour values.
  w.gridOverlayColorButton->setColor(QColor(255, 0, 51, 10));
  EXPECT_FLOAT_EQ(grid().color[0], 1.0f);
  EXPECT_FLOAT_EQ(grid().color[1], 0.0f);
  EXPECT_FLOAT_EQ(grid().color[2], 0.2f);
  EXPECT_EQ(steps(), before) << "no guide change is an undo step";
}

TEST_F(NavigationPopupApp, TheTickHandsAChangedRecordToTheCoreOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::ToviraCore& core = *app->core();
  // A record of the test's own, different from the window's, so the hand-over can be checked
  // without any widget involved.
  GridOverlaySettings s;
  s.enabled = true;
  s.flipVertical = true;
  s.type = 3;
  s.lineWidth = 9;
  s.color[1] = 0.5f;
  EXPECT_TRUE(handOverGridOverlay(s, core));
  EXPECT_TRUE(gridOverlayOf(core) == s);
  EXPECT_EQ(core.gridOverlay->type, 3);
  EXPECT_EQ(core.gridLineWidth, 9u);
  EXPECT_FLOAT_EQ(core.gridColor[1], 0.5f);
  EXPECT_EQ(core.overlayRedrawForced, 1);
  // Clearing the flag by hand makes a second request visible. The same record again must return
  // false and leave the flag at 0, so an unchanged guide forces no redraw.
  core.overlayRedrawForced = 0;
  EXPECT_FALSE(handOverGridOverlay(s, core));
  EXPECT_EQ(core.overlayRedrawForced, 0);

  // The window's record reaches the core with the next tick.
  grid().type = 1;
  // The core still holds the test's record with a width of 9. The tick replaces it with the
  // window's, which is why the width returns to 3 along with the new type.
  app->onIdleTick();
  EXPECT_EQ(core.gridOverlay->type, 1);
  EXPECT_EQ(core.gridLineWidth, 3u);
}

// --- On a real display ---

// The parent starts an X server; the child draws the thirds in white into
// the viewport image and saves the Navigation pop-up with its Collisions
// group and the viewport with the golden spiral.
TEST(NavigationPopupsOnDisplay, TheGuideIsDrawnIntoTheViewportImage) {
  // The test name passed here must match the child below, and the environment variable must match
  // the one it reads; otherwise the child would not run or would skip itself.
  runChildOnDisplay(
      "NavigationPopupApp.ChildDrawsTheGuideOnTheDisplay", "1280x800x24",
      [](const std::string& folder) {
        return std::map<std::string, std::string>{{"SOLVANE_NAV_POPUP_PICTURES", folder}};
      },
      [](const std::string& folder) {
        for (const char* name : {"navigation_popup.png", "golden_spiral.png"})
          ASSERT_NO_FATAL_FAILURE(keepBesideTheProgram(folder, name));
      });
}

TEST_F(NavigationPopupApp, ChildDrawsTheGuideOnTheDisplay) {
  const char* out = std::getenv("SOLVANE_NAV_POPUP_PICTURES");
  // In an ordinary run the variable is not set and the test skips, since it needs the display and
  // the picture folder that the parent provides.
  if (!out) GTEST_SKIP() << "run by NavigationPopupsOnDisplay";
  const QString folder = QString::fromUtf8(out);
  viewportRenderFilter = 4;
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1100, 700)));
  ToviraQMainWindow& w = window();
  // Each idle tick is followed by event processing, so what the tick posted is handled before the
  // next one; the remaining events are settled once at the end.
  const auto settle = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      app->onIdleTick();
      QCoreApplication::processEvents();
    }
    testsupport::settleEvents();
  };
  QWidget* viewport = w.viewportWidget();
  // Reads the pixels from the screen at the viewport's global position, so it sees what is really
  // displayed. Anything lying over the viewport would be in the image too, and the pop-up is
  // opened only after these checks.
  const auto viewportImage = [&] {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, viewport->mapToGlobal(QPoint(0, 0)).x(), viewport->mapToGlobal(QPoint(0, 0)).y(),
                     viewport->width(), viewport->height())
        .toImage();
  };
  // White within a pixel of each third of the width and height, along the
  // middle stretch of the line.
  const auto whiteAtThirds = [](const QImage& image) {
    // Counts up to four lines: two vertical and two horizontal. Each is sampled at one place along
    // its length, over two pixels to either side, so at a width of 900 columns 298 to 302 and 598
    // to 602 are searched.
    int found = 0;
    for (int k = 1; k <= 2; ++k) {
      for (const bool vertical : {true, false}) {
        const int at = (vertical ? image.width() : image.height()) * k / 3;
        bool white = false;
        for (int d = -2; d <= 2 && !white; ++d) {
          const QPoint p = vertical ? QPoint(at + d, image.height() / 2 + 7) : QPoint(image.width() / 2 + 7, at + d);
          const QColor c = image.pixelColor(p);
          white = c.red() > 240 && c.green() > 240 && c.blue() > 240;
        }
        found += white ? 1 : 0;
      }
    }
    return found;
  };
  settle(3);
  const QImage without = viewportImage();
  // The empty scene must show no white at these places, or the four found later would not prove
  // that the guide was drawn.
  EXPECT_EQ(whiteAtThirds(without), 0);

  w.gridOverlayAction->trigger();
  ASSERT_TRUE(app->gridOverlaySettings.enabled);
  // Ticks until the lines show, rather than a fixed number of frames.
  QElapsedTimer clock;
  clock.start();
  // One tick per pass with a fresh image each time, for at most a minute. Running out of time only
  // leaves the loop; the check after it reports the failure.
  do settle(1);
  while (whiteAtThirds(viewportImage()) != 4 && clock.elapsed() < 60000);
  EXPECT_EQ(whiteAtThirds(viewportImage()), 4) << "all four lines of thirds";

  // The note's pictures: the Navigation pop-up with its Collisions group,
  // then the golden spiral.
  QWidget* navigation = w.popupToolBar()->widgetForAction(w.openNavigationAction);
  QTest::mouseClick(navigation, Qt::LeftButton, Qt::NoModifier, QPoint(6, navigation->height() / 2));
  // Collisions must be on before the settings button is clicked, as the button is hidden until
  // then.
  w.collisionAction->trigger();
  w.collisionsSettingsButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.navigationPopup->isVisible(); }, 30000));
  testsupport::settleEvents();
  // Checked again after settling, since the events handled in between could have closed the pop-up
  // before the picture is taken.
  ASSERT_TRUE(w.navigationPopup->isVisible());
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/navigation_popup.png"));
  QTest::mouseClick(navigation, Qt::LeftButton, Qt::NoModifier, QPoint(6, navigation->height() / 2));

  w.gridOverlayCombo->setCurrentIndex(2);
  // The spiral is only photographed: no pixels are checked here, and a fixed number of ticks gives
  // it time to replace the thirds.
  settle(20);
  ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/golden_spiral.png"));
}

}  // namespace
}  // namespace apptest
