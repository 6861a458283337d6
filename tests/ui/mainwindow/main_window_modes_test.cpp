// The program's window modes and its reactions to the application's state:
// the pause, the scene file name, playback, the outliner lock, the changes
// its property observer hears of and the tool pop-ups put away during live
// link and navigation (in this process, offscreen), and Toggle Interface,
// full screen, icon size, stay on top and hover tabs on a real display with
// a window manager (Xvfb and openbox).
#include <functional>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/cameras/tovira_animation_editor.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/home/tovira_home_window.h"
#include "app/project/animation.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "app/wiring/property_ui_links_manager.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

bool sameIcon(const QIcon& icon, const char* resource) {
  return icon.pixmap(24, 24).toImage() == QIcon(QString::fromLatin1(resource)).pixmap(24, 24).toImage();
}

class WindowModesApp : public ProgramWindowAppTest {
 protected:
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ProgramWindowAppTest::TearDown();
  }
  void openRoom() {
    ASSERT_NO_FATAL_FAILURE(start(900, 600));
    answerWith(QMessageBox::Discard);
    ASSERT_TRUE(app->onFileOpen(QString::fromStdString(kStatesRoom)));
    asked.clear();
  }
  zvdx::Scene& scene() const { return *app->core()->scene; }
  // An outliner object with an "enabled" parameter of its own.
  zvdx::MovableUID objectWithEnabledParameter() const {
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (zvdx::findEnabledParam(app->core(), id) && window().objectItems().value(id, nullptr)) return id;
    return zvdx::kInvalidMovableUID;
  }
};

// --- Scene file name ---

TEST_F(WindowModesApp, TheTitleRecentFilesHomeWindowAndTimelineFollowTheSceneFileName) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  const QString room = QFileInfo(QString::fromStdString(kStatesRoom)).canonicalFilePath();
  EXPECT_EQ(w.windowTitle(), "Morva Solvane - room.zvscene");
  EXPECT_EQ(w.recentSceneFiles().value(0), room);

  // Named through a link of its folder: the canonical path is listed.
  testsupport::TempFolder scratch;
  const QString real = QString::fromStdString(scratch.path()) + QStringLiteral("/scenes");
  const QString link = QString::fromStdString(scratch.path()) + QStringLiteral("/linked");
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QFile::link(real, link));
  struct Case {
    const char* file;
    bool testScene;
    bool listed;
  };
  for (const Case& c : {Case{"test.zvscene", true, false}, Case{"hall.zvscene", false, true}}) {
    SCOPED_TRACE(c.file);
    std::ofstream((real + QLatin1Char('/') + QLatin1String(c.file)).toStdString()) << "\n";
    app->sceneProps()->setFilenameScene(QString());
    EXPECT_EQ(w.windowTitle(), "Morva Solvane");
    app->showHomeWindow();
    ASSERT_NE(app->homeWindow(), nullptr);
    ToviraAnimationEditor* editor = w.animationEditorWidget();
    Animation& timeline = *app->animationRoot();
    timeline.setFps(25.0, false);
    timeline.setSpanFrames(0, 100);
    editor->setView(timeline.start(), timeline.start() + timeline.duration() / 4);
    ASSERT_NE(editor->zoomLevel(), 1.0);
    app->sceneProps()->setIsTestScene(c.testScene);
    app->sceneProps()->setFilenameScene(link + QLatin1Char('/') + QLatin1String(c.file));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Morva Solvane - ") + QLatin1String(c.file));
    const QString canonical = QFileInfo(real + QLatin1Char('/') + QLatin1String(c.file)).canonicalFilePath();
    EXPECT_EQ(w.recentSceneFiles().value(0), c.listed ? canonical : room);
    EXPECT_FALSE(w.recentSceneFiles().contains(link + QLatin1Char('/') + QLatin1String(c.file)));
    EXPECT_EQ(app->homeWindow(), nullptr) << "the home window closes";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(editor->zoomLevel(), 1.0) << "the timeline editor's zoom is reset";
  }
  app->sceneProps()->setIsTestScene(false);
}

// --- Pause ---

TEST_F(WindowModesApp, APauseEndsTheCameraRecordingAndTheStatusTellsIt) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  QStringList messages;
  QObject::connect(w.statusStripBar(), &QStatusBar::messageChanged, [&messages](const QString& text) {
    if (!text.isEmpty()) messages << text;
  });
  QAction* record = w.recordAction();
  record->trigger();
  ASSERT_TRUE(record->isChecked());
  ASSERT_TRUE(app->recordingWalkthrough);
  ASSERT_TRUE(w.statusFlags() & 0x02);

  w.syncPauseAction(2);
  EXPECT_FALSE(record->isChecked());
  EXPECT_FALSE(app->recordingWalkthrough);
  EXPECT_TRUE(app->recordedCamera.isNull()) << "the application lets go of the recording";
  EXPECT_FALSE(w.statusFlags() & 0x02);
  EXPECT_TRUE(messages.contains("Stopped. Camera recording saved."));
  EXPECT_EQ(w.statusMessage(), "Rendering paused");
  EXPECT_EQ(w.statusMessageTimeout(), 0) << "no time-out";
  EXPECT_EQ(app->pauseFlags, 2u);

  // Running again clears the message; another message stays.
  w.syncPauseAction(0);
  EXPECT_EQ(w.statusMessage(), "");
  EXPECT_EQ(app->pauseFlags, 0u);
  w.syncPauseAction(1);
  w.showStatusMessage("Something else", 0);
  w.syncPauseAction(0);
  EXPECT_EQ(w.statusMessage(), "Something else");

  // A pause without a recording leaves the action alone.
  messages.clear();
  w.syncPauseAction(4);
  EXPECT_FALSE(record->isChecked());
  EXPECT_FALSE(messages.contains("Stopped. Camera recording saved."));
  w.syncPauseAction(0);
}

TEST_F(WindowModesApp, ThePauseActionTheStateTagAndTheFlagsFollowThePauseReasons) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  QAction* pause = w.pauseRenderingAction();
  struct Case {
    uint32_t flags;
    bool checked;
    const char* toolTip;
    const char* icon;
    bool tagPaused;
  };
  const Case cases[] = {
      {1, false, "Resume Rendering", ":/res/icons/start_ray_tracing.svg", true},
      {0, true, "Pause Rendering", ":/res/icons/pause_ray_tracing.svg", false},
      {6, false, "Resume Rendering", ":/res/icons/start_ray_tracing.svg", true},
      {6, false, "Resume Rendering", ":/res/icons/start_ray_tracing.svg", true},
      {0, true, "Pause Rendering", ":/res/icons/pause_ray_tracing.svg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    w.syncPauseAction(c.flags);
    EXPECT_EQ(pause->isChecked(), c.checked);
    EXPECT_EQ(pause->toolTip().section(QStringLiteral(" ["), 0, 0), c.toolTip);
    EXPECT_TRUE(sameIcon(pause->icon(), c.icon));
    EXPECT_EQ(bool(w.statusFlags() & 0x01), c.tagPaused);
    EXPECT_EQ(w.stateTag()->text() == "PAUSED", c.tagPaused) << w.stateTag()->text().toStdString();
    EXPECT_EQ(app->pauseFlags, c.flags);
  }

  // The action itself pauses and resumes.
  pause->trigger();
  EXPECT_EQ(app->pauseFlags, 1u);
  EXPECT_EQ(pause->toolTip().section(QStringLiteral(" ["), 0, 0), "Resume Rendering");
  pause->trigger();
  EXPECT_EQ(app->pauseFlags, 0u);
}

// The application's own ways to pause go through the window, which shows
// them as it shows its action's.
TEST_F(WindowModesApp, ThePauseKeyAndALostFocusShowTheirPauseAsTheActionDoes) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  QAction* pause = w.pauseRenderingAction();
  app->appProps()->setPauseOnLostFocus(true);
  const auto pauseKey = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Pause, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
  };
  struct Case {
    const char* name;
    std::function<void()> pause, resume;
    uint32_t flags;
  };
  const Case cases[] = {
      {"the Pause key", pauseKey, pauseKey, 1u},
      {"a lost focus", [&] { app->onFocusOut(); }, [&] { app->onFocusIn(); }, 2u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(app->pauseFlags, 0u);
    c.pause();
    EXPECT_EQ(app->pauseFlags, c.flags);
    EXPECT_FALSE(pause->isChecked());
    EXPECT_EQ(pause->toolTip().section(QStringLiteral(" ["), 0, 0), "Resume Rendering");
    EXPECT_EQ(w.stateTag()->text(), "PAUSED");
    EXPECT_EQ(w.statusMessage(), "Rendering paused");
    c.resume();
    EXPECT_EQ(app->pauseFlags, 0u);
    EXPECT_TRUE(pause->isChecked());
    EXPECT_NE(w.stateTag()->text(), "PAUSED");
    EXPECT_EQ(w.statusMessage(), "");
  }
}

// --- Playback and picking ---

TEST_F(WindowModesApp, PlaybackTurnsCollisionsOffAndLocksTheirActionUntilItStops) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  ASSERT_NE(w.collisionAction, nullptr);
  w.collisionAction->setChecked(true);
  ASSERT_TRUE(app->sceneProps()->camCollisionsUI());

  w.syncPlaybackControls(true);
  EXPECT_FALSE(app->sceneProps()->camCollisionsUI());
  EXPECT_FALSE(w.collisionAction->isChecked());
  EXPECT_FALSE(w.collisionAction->isEnabled());
  EXPECT_TRUE(w.playAction()->isChecked());
  EXPECT_FALSE(w.setCollisions(true, true)) << "nothing switches them on while it plays";
  EXPECT_FALSE(app->sceneProps()->camCollisionsUI());

  w.syncPlaybackControls(false);
  EXPECT_TRUE(w.collisionAction->isEnabled());
  EXPECT_FALSE(w.collisionAction->isChecked()) << "stopping does not turn them on again";
  EXPECT_FALSE(w.playAction()->isChecked());

  // Playback started through the application goes the same way.
  w.collisionAction->setChecked(true);
  app->onToggleAnimation(true);
  EXPECT_FALSE(w.collisionAction->isEnabled());
  EXPECT_TRUE(w.playAction()->isChecked());
  app->onToggleAnimation(false);
  EXPECT_TRUE(w.collisionAction->isEnabled());
}

TEST_F(WindowModesApp, ThePlaybackControlsFollowTheTimelineWithoutWritingBack) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  Animation& timeline = *app->animationRoot();
  QDoubleSpinBox* speed = w.playbackSpeedBox();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double speed;
    bool loop;
    bool playing;
  };
  const Case cases[] = {
      {"all differ", 2.5, true, true},
      {"all equal", 2.5, true, true},
      {"back", 0.5, false, false},
      {"a NaN speed is set", nan, false, false},
      {"after a NaN", 1.5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timeline.setSpeed(c.speed);
    timeline.setLoop(c.loop);
    QSignalSpy speedSignals(speed, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    QSignalSpy loopWrites(w.loopAction(), &QAction::triggered);
    w.syncPlaybackControls(c.playing);
    if (std::isnan(c.speed))
      EXPECT_NE(speed->value(), 0.5) << "the box was set";
    else
      EXPECT_EQ(speed->value(), c.speed);
    EXPECT_EQ(speedSignals.count(), 0) << "set with its signals blocked";
    EXPECT_EQ(w.loopAction()->isChecked(), c.loop);
    EXPECT_EQ(loopWrites.count(), 0);
    EXPECT_EQ(w.playAction()->isChecked(), c.playing);
    EXPECT_EQ(w.playButton()->isChecked(), c.playing);
    EXPECT_EQ(timeline.loop(), c.loop) << "nothing written back";
  }
}

TEST_F(WindowModesApp, TheOutlinerLockShowsThePickedObjectAndTakesNoClicks) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  ToviraQTreeWidget* tree = w.sidePanels().outliner;
  ASSERT_GE(w.objectItems().size(), 2);
  const QList<zvdx::MovableUID> ids = w.objectItems().keys();
  QTreeWidgetItem* first = w.objectItems().value(ids[0]);
  QTreeWidgetItem* second = w.objectItems().value(ids[1]);
  tree->setCurrentItem(first);
  struct Case {
    const char* what;
    int id;
    bool locked;
    QTreeWidgetItem* current;
  };
  const Case cases[] = {
      {"locked on an object", ids[1], true, second},
      {"unlocked", -1, false, second},
      {"an id without an item still locks", 999999, true, second},
      {"another object", ids[0], true, first},
      {"a negative id other than -1 unlocks", -5, false, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.setOutlinerLock(c.id);
    EXPECT_EQ(w.outlinerLockId, c.id);
    EXPECT_EQ(tree->isEnabled(), !c.locked);
    EXPECT_EQ(tree->cursor().shape(), c.locked ? Qt::ForbiddenCursor : Qt::ArrowCursor);
    EXPECT_EQ(tree->selectionMode(),
              c.locked ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->currentItem(), c.current);
  }
}

// --- Property observer ---

TEST_F(WindowModesApp, TheDenoiserButtonFollowsTheAmountChangedAnywhere) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  zvdx::Property* amount = app->core()->postProcessOptions->denoiser_duration;
  ASSERT_NE(amount, nullptr);
  QAction* toggle = w.denoiserToggleAction();
  QSignalSpy presses(toggle, &QAction::triggered);
  for (const auto& [value, checked] : {std::pair{0.0f, false}, {0.25f, true}, {0.0f, false}, {100.0f, true}}) {
    SCOPED_TRACE(value);
    amount->setValue(zvdx::Variant(value));
    EXPECT_EQ(toggle->isChecked(), checked);
  }
  // The slider of the render pop-up is one of the ways.
  static_cast<ToviraFloatSliderSpinner*>(w.denoiserAmountControl())->slider()->setValue(0.0);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(presses.count(), 0) << "nothing is sent back";
}

TEST_F(WindowModesApp, AnEnabledChangeFromUndoOrAStateShowsInTheEyeWithoutAVisibilityCommand) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  const zvdx::MovableUID id = objectWithEnabledParameter();
  ASSERT_NE(id, zvdx::kInvalidMovableUID);
  zvdx::Property* enabled = zvdx::findEnabledParam(app->core(), id);
  QTreeWidgetItem* item = w.objectItems().value(id);
  QSignalSpy changes(w.sidePanels().outliner, &QTreeWidget::itemChanged);
  const bool initially = enabled->value.boolValue();

  // The way a scene state or a live link sets it: the value alone.
  enabled->setValue(zvdx::Variant(!initially));
  EXPECT_EQ(item->checkState(0), !initially ? Qt::Checked : Qt::Unchecked);
  enabled->setValue(zvdx::Variant(initially));
  EXPECT_EQ(item->checkState(0), initially ? Qt::Checked : Qt::Unchecked);

  // An undoable change of the object, then its undo and redo.
  {
    PropertyUndoAndStatesRAII step(app.get(), enabled->owner, true);
    enabled->setValue(zvdx::Variant(!initially));
  }
  const int steps = app->undoStack()->size();
  EXPECT_EQ(item->checkState(0), !initially ? Qt::Checked : Qt::Unchecked);
  app->onEditUndo();
  EXPECT_EQ(enabled->value.boolValue(), initially);
  EXPECT_EQ(item->checkState(0), initially ? Qt::Checked : Qt::Unchecked);
  app->onEditRedo();
  EXPECT_EQ(item->checkState(0), !initially ? Qt::Checked : Qt::Unchecked);
  EXPECT_EQ(app->undoStack()->size(), steps) << "no visibility command was pushed";
  EXPECT_EQ(changes.count(), 0) << "the tree's own change signal stays quiet";
}

// Runs only once the colour corrections panel exists (its range switch and
// balance rows).
TEST_F(WindowModesApp, ColorBalanceSwitchedAnywhereShowsTheLastRangeOrHidesEverything) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  // Other switches share the object name: this one offers the ranges.
  QWidget* rangeSwitch = nullptr;
  QRadioButton* shadowsButton = nullptr;
  for (QWidget* candidate : w.findChildren<QWidget*>(QStringLiteral("radioSwitch"))) {
    for (QRadioButton* b : candidate->findChildren<QRadioButton*>()) {
      if (b->text() != "Shadows") continue;
      rangeSwitch = candidate;
      shadowsButton = b;
    }
  }
  ASSERT_NE(rangeSwitch, nullptr) << "the tonal-range switch";
  QWidget* group = rangeSwitch->parentWidget();
  auto* grid = qobject_cast<QGridLayout*>(group->layout());
  ASSERT_NE(grid, nullptr);
  // The balance rows by grid row (shadows, midtones, highlights, all): the
  // grid's widget that holds each row's label text.
  std::map<int, QWidget*> byRow;
  for (QLabel* label : group->findChildren<QLabel*>()) {
    const QString text = label->text();
    if (text != "Cyan - Red" && text != "Magenta - Green" && text != "Yellow - Blue") continue;
    QWidget* item = label;
    while (item && item->parentWidget() != group) item = item->parentWidget();
    const int index = item ? grid->indexOf(item) : -1;
    if (index < 0) continue;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    byRow.emplace(row, item);
  }
  ASSERT_EQ(byRow.size(), 12u);
  std::vector<QWidget*> rows;
  for (const auto& [row, item] : byRow) rows.push_back(item);
  const auto shownRows = [&rows, group] {
    std::vector<int> shown;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->isVisibleTo(group)) shown.push_back(int(i));
    return shown;
  };
  const std::vector<int> shadows{0, 1, 2}, all{9, 10, 11}, none;
  zvdx::Property* on = app->core()->postProcessOptions->color_balance_on;
  ASSERT_NE(on, nullptr);

  // A write of the value it already has (a reset, a scene load) keeps the
  // start's disabled "All" rows.
  on->setValue(zvdx::Variant(false));
  EXPECT_TRUE(rangeSwitch->isHidden());
  EXPECT_EQ(shownRows(), all) << "the start's rows";

  on->setValue(zvdx::Variant(true));
  EXPECT_FALSE(rangeSwitch->isHidden());
  EXPECT_EQ(shownRows(), all) << "All at first";
  // The group box, and with it the range buttons, follow the option at the
  // link manager's next refresh.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(shadowsButton->isEnabled());
  shadowsButton->click();
  EXPECT_EQ(shownRows(), shadows);

  // Off, then on again as an undo or a scene state would: the last range.
  on->setValue(zvdx::Variant(false));
  EXPECT_TRUE(rangeSwitch->isHidden());
  EXPECT_EQ(shownRows(), none) << "all twelve rows hidden";
  on->setValue(zvdx::Variant(true));
  EXPECT_FALSE(rangeSwitch->isHidden());
  EXPECT_EQ(shownRows(), shadows);
}

// An observer that only counts.
class Listener : public zvdx::PropertyObserver {};

TEST_F(WindowModesApp, AListThatDropsTheWindowKeepsANullSlotAndItsLength) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  Listener before, after;
  zvdx::PropertyOwner owner;
  owner.addObserver(&before);
  owner.addObserver(&w);
  owner.addObserver(&after);
  w.propertiesDestroyed(owner.properties);
  ASSERT_EQ(owner.observers.count, 3);
  EXPECT_EQ(owner.observers[0], &before);
  EXPECT_EQ(owner.observers[1], nullptr);
  EXPECT_EQ(owner.observers[2], &after);

  // The post-process options that drop the window are heard no more.
  zvdx::PostProcessOptionsImpl& post = *app->core()->postProcessOptions;
  const int count = post.observers.count;
  w.propertiesDestroyed(*post.properties);
  EXPECT_EQ(post.observers.count, count);
  EXPECT_EQ(std::count(post.observers.begin(), post.observers.end(), static_cast<zvdx::PropertyObserver*>(&w)), 0);
  const bool checked = w.denoiserToggleAction()->isChecked();
  post.denoiser_duration->setValue(zvdx::Variant(checked ? 0.0f : 50.0f));
  EXPECT_EQ(w.denoiserToggleAction()->isChecked(), checked);
}

// --- Tool pop-ups during live link and navigation ---

TEST_F(WindowModesApp, TheTickHidesTheOpenTransformPopUpsAndARestoreShowsThemOnce) {
  ASSERT_NO_FATAL_FAILURE(openRoom());
  ToviraQMainWindow& w = window();
  w.show();
  // No tool: the window starts with Select, and navigation's switch away from
  // a tool closes the transform pop-ups on its own, which this does not test.
  app->appProps()->setCurrentTool(0);
  for (ToviraToolDialog* panel : {w.translatePanel, w.snapPanel, w.pivotPanel}) {
    ASSERT_NE(panel, nullptr);
    panel->show();
  }
  ASSERT_FALSE(w.rotatePanel->isVisible());
  const auto shown = [&w] {
    return std::vector<bool>{w.translatePanel->isVisible(), w.rotatePanel->isVisible(), w.scalePanel->isVisible(),
                             w.snapPanel->isVisible(), w.pivotPanel->isVisible()};
  };
  // The idle tick's calls: a host connects (state 2), then the link goes
  // to 1 and to 0, each change restoring.
  w.hideToolPanels();
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false, true})) << "Move Pivot stays";
  w.restoreToolPanels();
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, true, true}));
  EXPECT_TRUE(w.hiddenToolPanels.empty());
  // The user closes Snap; the next restore (no hide before) leaves it.
  w.snapPanel->hide();
  w.restoreToolPanels();
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, false, true}));

  // Navigation (here playback) puts them away and gives them back alike.
  app->onToggleAnimation(true);
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false, true}));
  app->onToggleAnimation(false);
  EXPECT_EQ(shown(), (std::vector<bool>{true, false, false, false, true}));
  w.translatePanel->hide();
  app->onToggleAnimation(false);
  EXPECT_FALSE(w.translatePanel->isVisible()) << "a second stop shows nothing";
}

// --- On a real display with a window manager ---

// The window's widgets hidden by Toggle Interface: the rows, strips and
// dialogs a test looks at, by name.
std::vector<std::pair<const char*, QWidget*>> interfaceWidgets(ToviraQMainWindow& w) {
  const SidePanelWidgets& p = w.sidePanels();
  return {{"menuBarRow", w.menuBarRow()},     {"toolRow", w.toolRow()},
          {"animationBar", w.animationBar()}, {"leftBar", p.leftBar},
          {"rightBar", p.rightBar},           {"statsDialog", static_cast<QWidget*>(w.sceneStatsDialog())},
          {"statusStrip", w.statusStrip()}};
}

// The window's size with the frame its window manager draws, as the manager
// states it now (_NET_FRAME_EXTENTS): Qt's frame geometry keeps the margins
// it measured at the last configure event, and openbox drops the borders of
// a window it has just maximised after that event, so under load Qt's frame
// can stay the normal window's (1282 x 806 on a 1280 x 800 screen) while the
// manager has maximised the window.
QSize managedFrameSize(QWidget& w) {
  const std::string out =
      testsupport::runTool("xprop -id " + std::to_string(w.winId()) + " _NET_FRAME_EXTENTS 2>&1");
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t values = out.find('=');
  if (values == std::string::npos ||
      std::sscanf(out.c_str() + values + 1, " %d , %d , %d , %d", &left, &right, &top, &bottom) != 4)
    return {};
  return w.size() + QSize(left + right, top + bottom);
}

TEST_F(WindowModesApp, ChildSwitchesTheModesOnTheDisplay) {
  const char* pictures = std::getenv("SOLVANE_MODES_PICTURES");
  if (!pictures) GTEST_SKIP() << "run by WindowModesScreen";
  viewportRenderFilter = 4;
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1240, 740)));
  ToviraQMainWindow& w = window();
  const QString folder = QString::fromLocal8Bit(pictures);
  const auto settle = [] { testsupport::settleEvents(); };
  settle();

  // --- Hover tabs: the pointer resting on the left strip ---
  {
    const SidePanelWidgets& p = w.sidePanels();
    if (p.leftBar->pinned()) p.leftBar->togglePinned();
    settle();
    QWidget* elsewhere = w.viewportWidget();
    for (bool hover : {true, false}) {
      SCOPED_TRACE(hover);
      p.leftStack->hide();
      QCursor::setPos(elsewhere->mapToGlobal(elsewhere->rect().center()));
      settle();
      app->appProps()->setShowTabsOnHover(hover);
      EXPECT_EQ(p.leftBar->hoverOpens(), hover);
      const int tab = p.leftBar->currentIndex() == 0 ? 1 : 0;
      QCursor::setPos(p.leftBar->mapToGlobal(p.leftBar->tabRect(tab).center()));
      if (hover) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.leftStack->isVisible(); }, 30000));
      } else {
        settle();
        EXPECT_FALSE(p.leftBar->hoverTimer().isActive()) << "no delay runs, so nothing will open";
        EXPECT_FALSE(p.leftStack->isVisible());
      }
    }
    // Switched off while the delay runs: the timer stops, nothing opens.
    p.leftStack->hide();
    app->appProps()->setShowTabsOnHover(true);
    QCursor::setPos(elsewhere->mapToGlobal(elsewhere->rect().center()));
    settle();
    QCursor::setPos(p.leftBar->mapToGlobal(p.leftBar->tabRect(0).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.leftBar->hoverTimer().isActive(); }, 30000));
    app->appProps()->setShowTabsOnHover(false);
    EXPECT_FALSE(p.leftBar->hoverTimer().isActive());
    settle();
    EXPECT_FALSE(p.leftStack->isVisible());
  }

  // --- Toggle Interface: twice hidden, once shown ---
  {
    SCOPED_TRACE("interface");
    QWidget* stats = static_cast<QWidget*>(w.sceneStatsDialog());
    stats->show();
    w.animationBar()->hide();  // hidden before: stays hidden
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stats, 30000));
    w.setInterfaceVisible(false);
    const QList<QWidget*> firstHide = w.interfaceHiddenWidgets;
    EXPECT_FALSE(w.interfaceShown());
    w.setInterfaceVisible(false);
    EXPECT_EQ(w.interfaceHiddenWidgets, firstHide) << "a second hide takes nothing";
    for (const auto& [name, widget] : interfaceWidgets(w)) {
      EXPECT_FALSE(widget->isVisible()) << name;
      EXPECT_EQ(firstHide.contains(widget), std::string(name) != "animationBar") << name;
    }
    ASSERT_TRUE(tickFrames(4));
    w.screen()->grabWindow(0).save(folder + QStringLiteral("/interface-hidden.png"));
    w.setInterfaceVisible(true);
    EXPECT_TRUE(w.interfaceShown());
    for (const auto& [name, widget] : interfaceWidgets(w))
      EXPECT_EQ(widget->isVisible(), std::string(name) != "animationBar") << name;
    EXPECT_TRUE(w.interfaceHiddenWidgets.isEmpty());
    w.setInterfaceVisible(true);
    EXPECT_FALSE(w.animationBar()->isVisible()) << "a second show brings nothing";
    stats->hide();
    w.animationBar()->show();
  }

  // --- Full screen from a normal and from a maximised window ---
  {
    SCOPED_TRACE("full screen");
    QSignalSpy toggled(&w, &ToviraQMainWindow::fullscreenToggled);
    const QSize screen = w.screen()->geometry().size();
    const QSize normal = w.size();
    w.toggleFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isFullScreen() && w.size() == screen; }, 30000));
    ASSERT_TRUE(tickFrames(4));
    w.screen()->grabWindow(0).save(folder + QStringLiteral("/fullscreen.png"));
    w.toggleFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isFullScreen() && w.size() == normal; }, 30000));
    settle();
    EXPECT_FALSE(w.isMaximized());

    w.showMaximized();
    // The state reads maximised as soon as it is asked for; the size comes
    // later, with the window manager's answer: the window and the frame the
    // manager draws now span the screen.
    const auto spansTheScreen = [&] {
      return w.isMaximized() && !w.isFullScreen() &&
             managedFrameSize(w) == w.screen()->availableGeometry().size();
    };
    const auto frameText = [&] {
      const QSize frame = managedFrameSize(w);
      return std::to_string(frame.width()) + "x" + std::to_string(frame.height());
    };
    ASSERT_TRUE(QTest::qWaitFor(spansTheScreen, 30000)) << frameText();
    settle();
    const QSize maximised = w.size();
    w.toggleFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isFullScreen() && w.size() == screen; }, 30000));
    settle();
    w.toggleFullScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spansTheScreen() && w.size() == maximised; }, 30000))
        << frameText() << ", " << w.size().width() << "x" << w.size().height() << " against "
        << maximised.width() << "x" << maximised.height();
    settle();
    EXPECT_EQ(w.size(), maximised);
    ASSERT_EQ(toggled.count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(toggled[i][0].toBool(), i % 2 == 0) << i;
    w.showNormal();
    settle();
  }

  // --- Icon size ---
  {
    const SidePanelWidgets& p = w.sidePanels();
    for (const auto& [asked, px] : {std::pair{10, 16}, {40, 32}, {20, 20}}) {
      SCOPED_TRACE(asked);
      w.onChangeIconSize_internal(asked);
      const QSize size(px, px);
      EXPECT_EQ(w.toolIconSize, size);
      for (QToolBar* bar : {w.transformToolBar(), w.createToolBar(), w.popupToolBar(), w.cameraToolBar,
                            w.navigationToolBar, w.renderToolBar}) {
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->iconSize(), size) << bar->objectName().toStdString();
      }
      EXPECT_EQ(p.leftBar->iconSize(), size);
      EXPECT_EQ(p.rightBar->iconSize(), size);
      EXPECT_EQ(w.playButton()->iconSize(), size);
      EXPECT_EQ(app->appProps()->iconSize(), px);
    }
  }

  // --- Stay on top with the render setup dialog open as its own window ---
  {
    SCOPED_TRACE("stay on top");
    QWidget* dialog = static_cast<QWidget*>(w.renderStartDialog());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isWindow());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 30000));
    for (bool onTop : {true, false}) {
      SCOPED_TRACE(onTop);
      app->appProps()->setAlwaysOnTop(onTop);
      for (QWidget* window : {static_cast<QWidget*>(&w), dialog}) {
        EXPECT_EQ(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), onTop);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 30000)) << "shown again";
      }
    }
    dialog->hide();
  }
}

TEST(WindowModesScreen, InterfaceFullScreenIconsStayOnTopAndHoverTabs) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  runManagedChildSavingScreens("WindowModesApp.ChildSwitchesTheModesOnTheDisplay", "SOLVANE_MODES_PICTURES",
                               {"interface-hidden.png", "fullscreen.png"});
}

}  // namespace
}  // namespace apptest
