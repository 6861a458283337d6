// The program's window with the room open, as a new user meets it: the
// developer overlay hidden until the View menu shows it, a click that
// selects with the tool the window starts with, undo keys in a committed
// field, the camera keys while the right button is held, an Alt drag that
// leaves the menu bar alone, a preset chosen in free look, the shortcut
// editor's rows and the camera panel's field of view. Keys and buttons are
// real events sent through the application.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <cmath>
#include <tuple>

#include "app/commands/mouse_navigation.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

class FirstUse : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1400, 860)));
    viewport = window().viewportWidget();
    ASSERT_TRUE(tickFrames(2));
  }
  zvdx::CameraParams& camera() { return *zvdx::coreActiveCamera(*app->core()); }
  ZUtils::Vector cameraPosition() { return camera().transform.offset; }
  ZUtils::Vector viewDirection() { return camera().transform.m.c[2]; }
  QWidget* viewport = nullptr;
};

TEST_F(FirstUse, TheOverlayIsHiddenUntilTheViewMenuShowsItAndTheChoiceIsKept) {
  EXPECT_FALSE(app->overlayShown());
  QAction* entry = menuEntry(QStringLiteral("&View"), QStringLiteral("Developer &Overlay"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isCheckable());
  EXPECT_FALSE(entry->isChecked());
  entry->trigger();
  EXPECT_TRUE(app->overlayShown());
  window().saveUiSettings();
  EXPECT_TRUE(QSettings(preferencesFilePath(), QSettings::IniFormat).value("WindowState/OverlayShown").toBool());
  entry->trigger();
  EXPECT_FALSE(app->overlayShown());
}

TEST_F(FirstUse, AClickWithTheStartingToolSelectsWhatItHitsAndTheViewShowsIt) {
  EXPECT_EQ(app->appProps()->currentTool(), 1) << "the window starts with the Select tool";
  const QPointF centre = QRectF(viewport->rect()).center();
  // The pointer arrives, then clicks, as a user's does.
  for (const auto& [type, button, held] :
       {std::tuple{QEvent::MouseMove, Qt::NoButton, Qt::MouseButtons(Qt::NoButton)},
        std::tuple{QEvent::MouseButtonPress, Qt::LeftButton, Qt::MouseButtons(Qt::LeftButton)},
        std::tuple{QEvent::MouseButtonRelease, Qt::LeftButton, Qt::MouseButtons(Qt::NoButton)}}) {
    QMouseEvent e(type, centre, button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  }
  ASSERT_EQ(app->selectedObjects.count(), 1) << "the room's centre shows the sphere";
  zvdx::Scene& scene = *app->core()->scene;
  EXPECT_FALSE(scene.objects.selection.empty());
  ASSERT_TRUE(tickFrames(2));
  EXPECT_TRUE(app->core()->displayOptions.blendOverlay) << "the selection display reaches the view";
  // Move acts on it from that first click: the Translate panel has it.
  app->appProps()->setCurrentTool(2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window().sidePanels().transformNoSelection[0]->isHidden());
}

TEST_F(FirstUse, UndoKeysInACommittedFieldUndoTheValueWhileTypedTextKeepsItsOwnUndo) {
  // Any light's intensity box of the lister.
  QDoubleSpinBox* box = nullptr;
  for (ToviraLightWidget* light : window().lightWidgets)
    for (QDoubleSpinBox* b : light->findChildren<QDoubleSpinBox*>())
      if (!box && b->isEnabled() && b->value() > 1.0 && b->maximum() >= 40.0) box = b;
  ASSERT_NE(box, nullptr);
  const double before = box->value();
  window().activateWindow();
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, QStringLiteral("40"));
  // Uncommitted: Ctrl+Z is the field's own text undo.
  QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box->findChild<QLineEdit*>()->text().left(2), QString::number(int(before)).left(2));
  box->selectAll();
  QTest::keyClicks(box, QStringLiteral("40"));
  const int steps = app->undoStack()->size();
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_DOUBLE_EQ(box->value(), 40.0);
  ASSERT_GT(app->undoStack()->size(), steps) << "the commit is an undo step";
  ASSERT_TRUE(window().action(30)->isEnabled());
  ASSERT_FALSE(box->findChild<QLineEdit*>()->isModified());
  // Committed: the keys are the window's undo, with the focus still there.
  // The box follows its property with the links' batched refresh.
  const auto boxShows = [box](double wanted) {
    QDeadlineTimer deadline(10000);
    while (box->value() != wanted && !deadline.hasExpired()) QCoreApplication::processEvents();
    return box->value() == wanted;
  };
  QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(boxShows(before)) << box->value();
  EXPECT_TRUE(box->hasFocus());
  QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(boxShows(40.0)) << box->value();
}

TEST_F(FirstUse, TheRightButtonWithLeftTurnsTheViewOnlyWhileHeld) {
  const QPoint centre = viewport->rect().center();
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, centre);
  const ZUtils::Vector start = viewDirection();
  QTest::keyPress(&window(), Qt::Key_Left);
  ASSERT_TRUE(tickFrames(3));
  EXPECT_GT((viewDirection() - start).length(), 0.0f) << "held, the key pans the view";
  QTest::keyRelease(&window(), Qt::Key_Left);
  ASSERT_TRUE(tickFrames(1));
  const ZUtils::Vector stopped = viewDirection();
  ASSERT_TRUE(tickFrames(3));
  EXPECT_EQ((viewDirection() - stopped).length(), 0.0f) << "released, it stops";
  // W walks: the position moves while it is held.
  const ZUtils::Vector from = cameraPosition();
  QTest::keyPress(&window(), Qt::Key_W);
  ASSERT_TRUE(tickFrames(3));
  QTest::keyRelease(&window(), Qt::Key_W);
  EXPECT_GT((cameraPosition() - from).length(), 0.0f);
  QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, centre);
}

TEST_F(FirstUse, AnAltMiddleDragInTheViewportLeavesTheMenuBarAlone) {
  viewport->setFocus();
  const QPoint from = viewport->rect().center();
  QTest::keyPress(viewport, Qt::Key_Alt);
  QTest::mousePress(viewport, Qt::MiddleButton, Qt::AltModifier, from);
  QTest::mouseMove(viewport, from + QPoint(40, 10));
  QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::AltModifier, from + QPoint(40, 10));
  QTest::keyRelease(viewport, Qt::Key_Alt);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QCoreApplication::processEvents();
  EXPECT_EQ(qobject_cast<QMenuBar*>(QApplication::focusWidget()), nullptr);
  for (QMenu* menu : window().menuBarWidget()->findChildren<QMenu*>()) EXPECT_FALSE(menu->isVisible());
}

TEST_F(FirstUse, APresetChosenInFreeLookKeepsMouseLookAndWritesItsBindings) {
  app->appProps()->setNavigationPreset(0);
  app->onFirstPerson(true);
  ASSERT_TRUE(app->firstPersonActive);
  app->appProps()->setNavigationPreset(1);
  EXPECT_EQ(app->mouseNavigation()->activePreset, 3) << "mouse look goes on";
  EXPECT_EQ(app->currentShortcuts[2], 0) << "the preset's own entries are written";
  app->onFirstPerson(false);
  EXPECT_EQ(app->mouseNavigation()->activePreset, 1);
}

TEST_F(FirstUse, TheShortcutEditorShowsTenOneLineRowsAndOnlyFixedRowsLookDisabled) {
  ToviraKeyShortcutDialog* editor = window().openKeyShortcutDialog();
  ASSERT_NE(editor, nullptr);
  editor->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
  const int line = editor->fontMetrics().height();
  for (QTableWidget* table : editor->tables()) {
    for (int row = 0; row < table->rowCount(); ++row) EXPECT_LT(table->rowHeight(row), 2 * line) << row;
    const QTableWidgetItem* name = table->item(0, 0);
    if (name && name->flags() == Qt::NoItemFlags && name->data(Qt::UserRole).toInt() > 0)
      EXPECT_EQ(name->foreground().color(), table->palette().color(QPalette::Active, QPalette::Text));
  }
  QTableWidget* shown = editor->tables()[1];  // the navigation table, the longest
  editor->findChild<QTabWidget*>()->setCurrentIndex(1);
  QCoreApplication::processEvents();
  int visible = 0;
  for (int row = 0; row < shown->rowCount(); ++row)
    if (const QRect r = shown->visualRect(shown->model()->index(row, 0));
        r.height() > 0 && r.top() >= 0 && r.bottom() <= shown->viewport()->height())
      ++visible;
  EXPECT_GE(visible, 10);
  editor->hide();
}

TEST_F(FirstUse, TheCameraPanelShowsTheFieldOfViewTheRenderUses) {
  // Not the start-up default of 75 degrees: the scene's camera, to the
  // rounding of the focal length box the lens mode shows (0.001 mm).
  const double rendered = double(camera().fov);
  EXPECT_NEAR(app->sceneProps()->camFov(), rendered, 0.02);
  EXPECT_NEAR(window().sidePanels().fovBox->value(), rendered, 0.02);
}

}  // namespace
}  // namespace apptest
