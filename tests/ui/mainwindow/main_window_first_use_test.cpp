// The program's window with the room open, as a new user meets it: the
// developer overlay hidden until the View menu shows it, a click that
// selects with the tool the window starts with, undo keys in a committed
// field, the camera keys while the right button is held, an Alt drag that
// leaves the menu bar alone, a preset chosen in free look, the shortcut
// editor's rows and the camera panel's field of view; the render setup
// dialog and the playback bar as they open and at the narrowest window.
// Keys and buttons are real events sent through the application. With
// SOLVANE_FIRST_USE_PICTURES naming a folder, the dialog and the narrow
// window are written there as PNG files.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>

#include "app/commands/mouse_navigation.h"
#include "app/cameras/tovira_animation_editor.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/dialogs/render_queue_item_widget.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/panels/objects/tovira_light_widget.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/render_task_ui_data.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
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
    viewportRenderFilter = 4;
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1400, 860)));
    viewport = window().viewportWidget();
    ASSERT_TRUE(tickFrames(2));
  }
  zvdx::CameraParams& camera() { return *zvdx::coreActiveCamera(*app->core()); }
  ZUtils::Vector cameraPosition() { return camera().transform.offset; }
  ZUtils::Vector viewDirection() { return camera().transform.m.c[2]; }
  QWidget* viewport = nullptr;
};

// Writes `picture` as `name` into the folder SOLVANE_FIRST_USE_PICTURES names.
void keepPicture(const QImage& picture, const char* name) {
  const char* folder = std::getenv("SOLVANE_FIRST_USE_PICTURES");
  if (!folder || !*folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  EXPECT_TRUE(picture.save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name))));
}

// Processes events until `done` holds or the deadline passes; whether it held.
bool eventually(const std::function<bool()>& done, int milliseconds = 10000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// The share of a picture's pixels that are (near) black.
double blackShare(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return 1.0;
  qint64 black = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) black += qGray(rgb.pixel(x, y)) < 8 ? 1 : 0;
  return double(black) / double(qint64(rgb.width()) * rgb.height());
}

// The mean difference of two pictures' grey levels inside `area`.
double meanDifference(const QImage& a, const QImage& b, const QRect& area) {
  double sum = 0.0;
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!a.valid(x, y) || !b.valid(x, y)) continue;
      sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
      ++n;
    }
  return n > 0 ? sum / n : 0.0;
}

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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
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

// At its opening size the editor shows every command name whole
// ("Toggle Fullscreen Mode and ..." was cut), in every table.
TEST_F(FirstUse, TheShortcutEditorOpensWideEnoughForEveryCommandName) {
  ToviraKeyShortcutDialog* editor = window().openKeyShortcutDialog();
  ASSERT_NE(editor, nullptr);
  editor->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
  auto* tabs = editor->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  for (int t = 0; t < int(editor->tables().size()); ++t) {
    tabs->setCurrentIndex(t);
    QCoreApplication::processEvents();
    QTableWidget* table = editor->tables()[size_t(t)];
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->rowCount(); ++row)
      if (const QTableWidgetItem* name = table->item(row, 0))
        EXPECT_LE(metrics.horizontalAdvance(name->text()), table->visualItemRect(name).width() - 8)
            << name->text().toStdString() << " in table " << t;
  }
  EXPECT_LE(editor->width(), editor->screen()->availableGeometry().width());
  editor->hide();
}

TEST_F(FirstUse, TheCameraPanelShowsTheFieldOfViewTheRenderUses) {
  // Not the start-up default of 75 degrees: the scene's camera, to the
  // box's three decimals.
  const double rendered = double(camera().fov);
  EXPECT_NEAR(app->sceneProps()->camFov(), rendered, 1e-4);
  EXPECT_NEAR(window().sidePanels().fovBox->value(), rendered, 0.0005);
}

TEST_F(FirstUse, AKeypadDigitBoundInTheEditorRunsItsCommandInTheViewport) {
  ToviraKeyShortcutDialog* editor = window().openKeyShortcutDialog();
  ASSERT_NE(editor, nullptr);
  const struct {
    int command;
    Qt::Key key;
    std::function<int()> state;
  } cases[] = {
      {25, Qt::Key_7, [this] { return app->appProps()->currentTool(); }},  // the Move tool
      {34, Qt::Key_8, [this] { return int(app->sceneProps()->autoUpdateDynamicObjects()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    editor->modifyCommandShortcut(editor->shortcutItem(c.command));
    ASSERT_NE(editor->capturer(), nullptr);
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::KeypadModifier);
    QCoreApplication::sendEvent(editor->capturer(), &press);
    QKeyEvent release(QEvent::KeyRelease, c.key, Qt::KeypadModifier);
    QCoreApplication::sendEvent(editor->capturer(), &release);
    ASSERT_TRUE(eventually([&] { return editor->capturer() == nullptr; }));
    ASSERT_EQ(app->currentShortcuts[size_t(c.command)], int(Qt::KeypadModifier) | int(c.key));
  }
  editor->hide();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const int before = c.state();
    viewport->setFocus();
    QTest::keyClick(viewport, c.key, Qt::KeypadModifier);
    EXPECT_NE(c.state(), before) << "the command ran";
  }
  EXPECT_EQ(app->appProps()->currentTool(), 2);
}

TEST_F(FirstUse, AnAltReleaseAfterADragTheWindowManagerTookArmsNoMenu) {
  // The window manager keeps the button and the motion of an Alt drag: the
  // program sees Alt go down, the pointer elsewhere and Alt come up.
  viewport->setFocus();
  const QPoint from = viewport->mapToGlobal(viewport->rect().center());
  QCursor::setPos(from);
  QTest::keyPress(viewport, Qt::Key_Alt);
  QCursor::setPos(from + QPoint(60, 25));
  QTest::keyRelease(viewport, Qt::Key_Alt, Qt::AltModifier);
  QCoreApplication::processEvents();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QCoreApplication::processEvents();
  EXPECT_EQ(qobject_cast<QMenuBar*>(QApplication::focusWidget()), nullptr);
  for (QMenu* menu : window().menuBarWidget()->findChildren<QMenu*>()) EXPECT_FALSE(menu->isVisible());

  // Alt alone, the pointer still: the menu bar takes the keyboard, as ever.
  viewport->setFocus();
  QTest::keyPress(viewport, Qt::Key_Alt);
  QTest::keyRelease(viewport, Qt::Key_Alt, Qt::AltModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), window().menuBarWidget()) << "Alt alone arms the menu bar";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

TEST_F(FirstUse, AnAltDragWithAnyButtonInTheViewportLeavesTheMenuBarAlone) {
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(int(button));
    viewport->setFocus();
    const QPoint from = viewport->rect().center();
    QTest::keyPress(viewport, Qt::Key_Alt);
    QTest::mousePress(viewport, button, Qt::AltModifier, from);
    QTest::mouseMove(viewport, from + QPoint(30, 10));
    QTest::mouseRelease(viewport, button, Qt::AltModifier, from + QPoint(30, 10));
    QTest::keyRelease(viewport, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(qobject_cast<QMenuBar*>(QApplication::focusWidget()), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCoreApplication::processEvents();
    for (QMenu* menu : window().menuBarWidget()->findChildren<QMenu*>()) EXPECT_FALSE(menu->isVisible());
  }
}

// Under openbox, whose Alt+middle binding takes the button and the motion,
// with the window busy for the whole drag (xdotool runs while the GUI
// thread waits for it, as a long frame would hold it): the window handles
// the Alt press only once the pointer has moved on, so the live cursor
// reads the same at press and release. The parent test runs this on a
// managed display.
TEST_F(FirstUse, ChildAltMiddleDragTakenByTheWindowManagerWhileBusyArmsNoMenu) {
  if (!std::getenv("SOLVANE_ALT_DRAG_CHILD")) GTEST_SKIP() << "run by AltDragOnManagedDisplay";
  QMainWindow* w = window().asMainWindow();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
  viewport->setFocus();
  const QPoint centre = viewport->mapToGlobal(viewport->rect().center());
  const auto xdotool = [](const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args); };
  ASSERT_EQ(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}), 0);
  ASSERT_TRUE(testsupport::untilHandled([&] { return QCursor::pos() == centre; }));
  testsupport::settleEvents();

  struct AltWatch : QObject {
    bool released = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Alt) released = true;
      return false;
    }
  } watch;
  qApp->installEventFilter(&watch);
  const ZUtils::Transform before = camera().transform;
  ASSERT_EQ(xdotool({"keydown", "alt", "mousedown", "2", "mousemove_relative", "--", "12", "4", "mousemove_relative",
                     "--", "12", "4", "mouseup", "2", "keyup", "alt"}),
            0);
  ASSERT_TRUE(testsupport::untilHandled([&] { return watch.released; }));
  testsupport::settleEvents();
  qApp->removeEventFilter(&watch);
  ASSERT_EQ(std::memcmp(&camera().transform, &before, sizeof before), 0) << "the window manager took the drag";

  QMenuBar* bar = window().menuBarWidget();
  EXPECT_EQ(bar->activeAction(), nullptr);
  EXPECT_NE(w->focusWidget(), bar);
  // The arrow key after it reaches the window and opens no menu.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w, 30000));
  ASSERT_EQ(xdotool({"key", "Up"}), 0);
  testsupport::settleEvents();
  for (QMenu* menu : bar->findChildren<QMenu*>()) EXPECT_FALSE(menu->isVisible()) << menu->title().toStdString();

  // Alt tapped alone still gives the menu bar the keyboard.
  viewport->setFocus();
  ASSERT_EQ(xdotool({"key", "alt"}), 0);
  EXPECT_TRUE(testsupport::untilHandled([&] { return w->focusWidget() == bar; })) << "Alt alone arms the menu bar";
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
}

TEST(AltDragOnManagedDisplay, AnAltMiddleDragTheWindowManagerTakesArmsNoMenu) {
  if (!displayToolsPresent() || testsupport::programOnPath("xdotool").empty())
    GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox), xprop (x11-utils) and xdotool (xdotool)";
  runChildOnManagedDisplay("FirstUse.ChildAltMiddleDragTakenByTheWindowManagerWhileBusyArmsNoMenu", "1600x1000x24",
                           [](const std::string&) {
                             return std::map<std::string, std::string>{{"SOLVANE_ALT_DRAG_CHILD", "1"}};
                           });
}

TEST_F(FirstUse, TheOverlayComesAndGoesWithTheNextFramesOfAPausedView) {
  ToviraViewportWidget* shown = app->mainWindow()->viewportWidget();
  // Frames of the paused view as they reach the viewport.
  const auto presented = [&](int frames) {
    const uint64_t wanted = shown->framesReceived() + uint64_t(frames);
    QDeadlineTimer deadline(20000);
    while (shown->framesReceived() < wanted && !deadline.hasExpired()) {
      // As the program's idle timer does: no tick while a frame is on its way.
      if (!app->frameInFlight()) app->onIdleTick();
      QCoreApplication::processEvents();
    }
    EXPECT_GE(shown->framesReceived(), wanted);
    return shown->presentedImage();
  };
  ASSERT_TRUE(tickFrames(3));
  window().setPauseFlags(1);
  // Paused, the view keeps its last image and presents nothing more.
  app->onIdleTick();
  QCoreApplication::processEvents();
  const QImage before = shown->presentedImage();
  ASSERT_FALSE(before.isNull());
  // The overlay window's corner, where it opens.
  const QRect corner(12, 12, 60, 14);
  // Frames composed before a change may still be on their way: the change
  // must show within the few frames the pipeline holds.
  const auto firstWhere = [&](const auto& holds) {
    QImage image;
    for (int i = 0; i < 6; ++i)
      if (holds(image = presented(1))) return image;
    return image;
  };
  app->setOverlayShown(true);
  const QImage with = firstWhere([&](const QImage& i) { return meanDifference(before, i, corner) > 10.0; });
  EXPECT_GT(meanDifference(before, with, corner), 10.0) << "shown within the next frames";
  app->setOverlayShown(false);
  // The two frames its hiding asks for compose the view into both buffers.
  const QImage without = presented(2);
  EXPECT_LT(meanDifference(before, without, corner), 2.0) << "gone, from both buffers";
  window().setPauseFlags(0);
}

TEST_F(FirstUse, ASecondWindowLeavesTheCameraPanelInTheFirst) {
  ToviraCameraGroupsList& panel = app->cameraPanel();
  ASSERT_EQ(panel.window(), &window());
  auto* second = new ToviraQMainWindow(app.get(), app->appProps(), app->sceneProps());
  EXPECT_EQ(panel.window(), &window()) << "the first keeps it";
  delete second;
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.window(), &window());
  EXPECT_TRUE(panel.isVisible());
}

TEST_F(FirstUse, TheRenderSetupDialogShowsTheViewItsGroupsAndRealMemoryFigures) {
  ASSERT_TRUE(tickFrames(4));
  window().onRenderSetup();
  ToviraRenderStartDialog* dialog = window().renderStartDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 30000));
  QCoreApplication::processEvents();
  const ToviraRenderStartDialog::Controls& ui = dialog->controls();

  // "<current camera>" shows the view.
  ASSERT_EQ(ui.cameraCombo->currentIndex(), 0);
  const QPixmap* preview = ui.cameraThumbnailLabel->pixmap();
  ASSERT_NE(preview, nullptr);
  EXPECT_LT(blackShare(preview->toImage()), 0.5);

  // Every group shows whole at the size the dialog opens at.
  auto* area = qobject_cast<QScrollArea*>(ui.cameraBox->parentWidget()->parentWidget()->parentWidget());
  ASSERT_NE(area, nullptr);
  for (QGroupBox* box : {ui.cameraBox, ui.resolutionBox, ui.renderBox, ui.elementsBox, ui.outputBox, ui.memoryBox}) {
    const QRect inView(box->mapTo(area->viewport(), QPoint(0, 0)), box->size());
    EXPECT_TRUE(area->viewport()->rect().contains(inView)) << box->title().toStdString();
  }

  // The memory the render needs, growing with its size.
  const auto pixelBuffers = [&](int width, int height) {
    ui.widthSpin->setValue(width);
    ui.heightSpin->setValue(height);
    dialog->requestMemoryEstimate();
    QCoreApplication::processEvents();
    const QString text = ui.imageMemoryLabel->text();
    std::fprintf(stderr, "Pixel buffers at %dx%d: %s\n", width, height, qPrintable(text));
    return text.section(QLatin1Char(' '), 0, 0).toLongLong();
  };
  const qint64 hd = pixelBuffers(1920, 1080);
  keepPicture(dialog->grab().toImage(), "render_setup.png");
  const qint64 uhd = pixelBuffers(3840, 2160);
  EXPECT_GT(hd, 0);
  EXPECT_GT(uhd, hd);
  ui.widthSpin->setValue(1920);
  ui.heightSpin->setValue(1080);

  // A still of the current camera in the queue: its row shows the view and
  // its whole name. The output goes to a fresh folder: a render.png left
  // beside the sample would ask to be overwritten.
  const testsupport::TempFolder output;
  ui.outputPathEdit->setText(QString::fromStdString(output / "render.png"));
  QTest::mouseClick(ui.addToQueueButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  auto rows = ui.queueScrollArea->widget()->findChildren<RenderQueueItemWidget*>();
  ASSERT_EQ(rows.size(), 1) << (asked.empty() ? std::string() : asked.back().text.toStdString());
  RenderQueueItemWidget* row = rows.front();
  ASSERT_TRUE(eventually([&] { return row->isVisible(); }));
  EXPECT_EQ(row->title(), row->task->taskName);
  EXPECT_TRUE(row->title().endsWith(QStringLiteral("(render queue)"))) << row->title().toStdString();
  ASSERT_NE(row->thumbnailLabel->pixmap(), nullptr);
  EXPECT_LT(blackShare(row->thumbnailLabel->pixmap()->toImage()), 0.5);
  keepPicture(dialog->grab().toImage(), "render_setup_queue.png");
  QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
}

// A scatter made from the create bar, the floor its target and the sphere
// its model, picked as the user picks them: its instances reach the view,
// and the outliner above the scatter's long panel keeps the rows it had.
TEST_F(FirstUse, AScatterMadeInTheWindowShowsItsInstancesAndTheOutlinerKeepsItsHeight) {
  SidePanelWidgets& p = window().sidePanels();
  p.rightStack->setCurrentWidget(p.objectsTab);
  ASSERT_TRUE(tickFrames(2));
  testsupport::settleEvents();
  const int outlinerHeight = p.outliner->viewport()->height();
  ASSERT_GT(outlinerHeight, 5 * p.outliner->fontMetrics().height()) << "more than a few rows";
  zvdx::Scene& scene = *app->core()->scene;
  const zvdx::MovableUID floor = scene.objects.findObjectByPath("Room/Floor");
  const zvdx::MovableUID sphere = scene.objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(floor, 0);
  ASSERT_GE(sphere, 0);
  ToviraViewportWidget* shown = window().viewportWidget();
  const QImage before = shown->presentedImage();
  ASSERT_FALSE(before.isNull());

  window().createScatterAction()->trigger();
  ASSERT_TRUE(eventually([&] { return window().detailsPanel() != nullptr && p.details->isVisible(); }));
  const auto listOf = [&](const char* slot) -> ToviraObjectListWidget* {
    for (auto* list : window().detailsPanel()->findChildren<ToviraObjectListWidget*>())
      if (list->slotName().ptr() && std::string(list->slotName().ptr()) == slot) return list;
    return nullptr;
  };
  ToviraObjectListWidget* targets = listOf("targets");
  ToviraObjectListWidget* models = listOf("models");
  ASSERT_NE(targets, nullptr);
  ASSERT_NE(models, nullptr);
  // The outliner as it shows in the page: its height and whether all of it
  // lies inside the page's visible part.
  const auto outlinerShown = [&] {
    testsupport::settleEvents();
    QWidget* page = p.outliner->window();
    for (QWidget* w = p.outliner->parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        page = area->viewport();
        break;
      }
    const QRect inPage(p.outliner->mapTo(page, QPoint(0, 0)), p.outliner->size());
    return page->rect().contains(inPage) ? p.outliner->viewport()->height() : 0;
  };
  for (auto [list, object] : {std::pair{targets, floor}, std::pair{models, sphere}}) {
    // The user scrolls to the list's pick button first.
    for (QWidget* w = list->parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(list->pickButton());
        break;
      }
    EXPECT_EQ(outlinerShown(), outlinerHeight) << "the outliner stays whole in view";
    QTest::mouseClick(list->pickButton(), Qt::LeftButton);
    ASSERT_TRUE(list->isPicking());
    list->pickObject(object, false);
    QTest::mouseClick(list->pickButton(), Qt::LeftButton);
    ASSERT_FALSE(list->isPicking());
  }
  // The floor's strip beside the sphere turns the model's blue. How soon,
  // beside a headless sample, bench/scatter_first_image.sh measures; the
  // wait here is generous.
  const auto blueShare = [](const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int blue = 0, all = 0;
    for (int y = rgb.height() * 85 / 100; y < rgb.height(); ++y)
      for (int x = 0; x < rgb.width(); ++x) {
        const QRgb c = rgb.pixel(x, y);
        blue += qBlue(c) > qRed(c) + 40 ? 1 : 0;
        ++all;
      }
    return all ? double(blue) / all : 0.0;
  };
  const double blueBefore = blueShare(before);
  QImage after;
  QDeadlineTimer deadline(120000);
  while (!deadline.hasExpired()) {
    ASSERT_TRUE(tickFrames(1));
    after = shown->presentedImage();
    if (blueShare(after) > blueBefore + 0.2) break;
  }
  EXPECT_GT(blueShare(after), blueBefore + 0.2) << "instances in the view";
  EXPECT_EQ(outlinerShown(), outlinerHeight) << "the outliner keeps its height";
}

// The figures are what the job allocates, never a difference from the
// view's: a size below the view's showed "-26 MB" of light cache.
TEST_F(FirstUse, TheRenderSetupFiguresAreNeverNegativeAndGrowWithTheSize) {
  ASSERT_TRUE(tickFrames(2));
  window().onRenderSetup();
  ToviraRenderStartDialog* dialog = window().renderStartDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_GT(dialog->baseImageBytes, 0) << "the view's own figures are the baseline";
  const ToviraRenderStartDialog::Controls& ui = dialog->controls();
  // Pixel buffers, denoiser, light cache and the total, in megabytes; -1
  // for a text that is not a plain count.
  const auto figures = [&](int width, int height, bool denoiser, bool lightCache) {
    emit dialog->requestMemoryRequirements(width, height, denoiser, lightCache, false, 0);
    std::vector<qint64> shown;
    for (QLabel* label : {ui.imageMemoryLabel, ui.denoiserMemoryLabel, ui.lightCacheMemoryLabel, ui.totalMemoryLabel}) {
      bool number = false;
      const qint64 value = label->text().section(QLatin1Char(' '), 0, 0).toLongLong(&number);
      shown.push_back(number && !label->text().startsWith(QLatin1Char('-')) ? value : -1);
    }
    return shown;
  };
  for (const bool options : {true, false}) {
    SCOPED_TRACE(options ? "denoiser and light cache" : "neither");
    for (qint64 value : figures(640, 360, options, options)) EXPECT_GE(value, 0) << "at 640 x 360";
    std::vector<qint64> previous;
    for (int side = 128; side <= 8192; side *= 2) {
      SCOPED_TRACE(side);
      const std::vector<qint64> now = figures(side, side, options, options);
      for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_GE(now[i], 0) << "figure " << i;
        if (!previous.empty()) EXPECT_GE(now[i], previous[i]) << "figure " << i;
      }
      if (!previous.empty()) {
        EXPECT_GT(now[0], previous[0]) << "the pixel buffers grow";
        EXPECT_GT(now[3], previous[3]) << "the total grows";
      }
      previous = now;
    }
    if (options) EXPECT_GT(previous[1], 0) << "the denoiser's figure at 8192 x 8192";
  }
  dialog->reject();
}

TEST_F(FirstUse, AtTheNarrowestWindowThePlaybackBarShowsEveryControlWholeAndApart) {
  // The narrowest the window allows (897 pixels with the program's look).
  window().resize(400, 860);
  eventually([this] { return window().width() <= window().minimumSizeHint().width(); });
  ASSERT_TRUE(tickFrames(2));
  std::fprintf(stderr, "window %dx%d, minimum %d\n", window().width(), window().height(),
               window().minimumSizeHint().width());
  QWidget* bar = window().animationBar();
  QList<QWidget*> controls;
  for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->isVisible() && (qobject_cast<QToolButton*>(w) || qobject_cast<QAbstractSpinBox*>(w))) controls.append(w);
  ASSERT_GE(controls.size(), 5);
  // A loaded machine may look between two passes of the bar's layout; a
  // layout that leaves controls on each other keeps failing below.
  (void)eventually([&] {
    for (QWidget* w : controls)
      for (QWidget* other : controls)
        if (other != w && w->geometry().intersects(other->geometry())) return false;
    return true;
  });
  for (QWidget* w : controls) {
    SCOPED_TRACE(w->metaObject()->className());
    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << "not squeezed";
    EXPECT_TRUE(bar->rect().contains(w->geometry())) << "not cut";
    for (QWidget* other : controls)
      if (other != w)
        EXPECT_FALSE(w->geometry().intersects(other->geometry()))
            << other->metaObject()->className() << " " << w->geometry().right() << " " << other->geometry().left();
  }
  keepPicture(window().grab().toImage(), "main_window_897.png");
  // The speed box shows its whole value, or goes where the row has no room.
  if (window().playbackSpeedBox()->isVisible()) {
    EXPECT_EQ(window().playbackSpeedBox()->text(), QStringLiteral("1.000 x"));
  }
  // At a window with room for it, it is back.
  window().resize(1400, 860);
  EXPECT_TRUE(eventually([this] { return window().playbackSpeedBox()->isVisible(); }));
  // The ruler's labels stay apart or go.
  ToviraAnimationEditor* editor = window().animationEditorWidget();
  const ToviraAnimationEditor::RulerLabels labels = editor->rulerLabels();
  if (!labels.timeRect.isEmpty() && !labels.lengthRect.isEmpty())
    EXPECT_FALSE(labels.timeRect.intersects(labels.lengthRect));
  for (const QRect& r : {labels.timeRect, labels.lengthRect})
    if (!r.isEmpty()) EXPECT_TRUE(editor->rect().contains(r));
}

TEST_F(FirstUse, SliderSpinnersShowTheirDigitsWhole) {
  int seen = 0;
  for (ToviraSliderSpinnerBase* row : window().findChildren<ToviraSliderSpinnerBase*>()) {
    auto* box = row->findChild<QAbstractSpinBox*>();
    if (!box || !box->isVisible()) continue;
    ++seen;
    const QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    const QFontMetrics metrics(edit->font());
    EXPECT_GE(edit->height(), metrics.ascent() + metrics.descent()) << edit->text().toStdString();
  }
  EXPECT_GT(seen, 0);
}

// The combo's open list as it shows on the screen.
QImage openList(QComboBox* combo) {
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  if (!eventually([&] { return view->isVisible(); })) return {};
  QCoreApplication::processEvents();
  const QImage shown = view->viewport()->grab().toImage();
  combo->hidePopup();
  return shown;
}

// Each combo of the camera, environment and render panels opens a list in
// which every item shows whole, however narrow the combo: the list looks
// as it does when given 300 px more ("Focal length", not "Foc…gth"). The
// elision shows with the fonts of a real display: the parent test runs
// this on one.
TEST_F(FirstUse, ChildOpensEveryPanelComboWithItsItemsWhole) {
  if (!std::getenv("SOLVANE_COMBO_LISTS")) GTEST_SKIP() << "run by PanelCombosOnDisplay";
  SidePanelWidgets& p = window().sidePanels();
  int opened = 0;
  for (ToviraTab* tab : {p.cameraTab, p.environmentTab, p.renderTab}) {
    auto* stack = qobject_cast<QStackedWidget*>(tab->parentWidget());
    ASSERT_NE(stack, nullptr);
    stack->setCurrentWidget(tab);
    for (QComboBox* combo : tab->findChildren<QComboBox*>()) {
      if (combo->count() == 0) continue;
      SCOPED_TRACE(combo->itemText(0).toStdString());
      // Narrower than its items, as a narrow panel or another font makes
      // it: the list is the combo's width unless the combo widens it.
      combo->setFixedWidth(std::min(combo->width(), 60));
      QAbstractItemView* view = combo->view();
      const QImage shown = openList(combo);
      ASSERT_FALSE(shown.isNull());
      ++opened;
      const QFontMetrics metrics(view->font());
      for (int i = 0; i < combo->count(); ++i)
        EXPECT_GE(view->width(), metrics.horizontalAdvance(combo->itemText(i))) << combo->itemText(i).toStdString();
      const int before = view->minimumWidth();
      view->setMinimumWidth(shown.width() + 300);
      const QImage roomy = openList(combo);
      view->setMinimumWidth(before);
      ASSERT_EQ(roomy.height(), shown.height());
      // The right border and scroll bar left out.
      const QRect items(0, 0, shown.width() - 20, shown.height());
      EXPECT_EQ(shown.copy(items), roomy.copy(items)) << shown.width() << " px";
      if (shown.copy(items) != roomy.copy(items))
        shown.save(QStringLiteral("%1/list%2.png").arg(QString::fromLocal8Bit(std::getenv("SOLVANE_COMBO_LISTS"))).arg(opened));
    }
  }
  EXPECT_GE(opened, 3);
}

TEST(PanelCombosOnDisplay, EveryPanelComboOpensAListThatShowsItsItemsWhole) {
  runChildOnDisplay("FirstUse.ChildOpensEveryPanelComboWithItsItemsWhole", "1600x1000x24", [](const std::string& folder) {
    return std::map<std::string, std::string>{{"SOLVANE_COMBO_LISTS", folder}};
  });
}

}  // namespace
}  // namespace apptest
