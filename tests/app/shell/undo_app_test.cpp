// The application's two undo histories as the user meets them: what a push,
// an undo and a redo leave in the Edit menu and the status bar, recording
// suspended, whether the project has unsaved work, property and camera
// steps merged on the undo clock, scene loads emptying the histories, and
// the running camera transition stepped once per idle tick.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QImage>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/network/tovira_telemetry.h"
#include "app/project/camera_move_action.h"
#include "app/project/camera_pose.h"
#include "app/project/object_edit_actions.h"
#include "app/project/smooth_change_camera_action.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/test_main_window.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Time in milliseconds as the undo clock reports it. It moves when a test moves it, so whether two
// steps fall into one merge window never depends on how fast the test runs.
int64_t g_now = 0;

// Shared tally of the steps a test creates. The steps hold a reference to it and write to it from
// their destructors, so it has to outlive the histories that own them.
struct Log {
  int redos = 0, undos = 0, deleted = 0;
};

// A named step that counts what it was asked to do.
class StepAction : public Action {
 public:
  // The name pointer is kept, not copied, so callers pass string literals; a null name makes a
  // nameless step. The parameter hides the inherited member of the same name, hence the explicit
  // this.
  StepAction(Log& log, const char* name, uint32_t flags = 0) : m_log(log), m_name(name) {
    this->flags = flags;
  }
  // Counting deletions shows when a history lets go of a step: at once for a refused push, later
  // for one cut off by a new edit or by the size limit.
  ~StepAction() override { ++m_log.deleted; }
  int redo() override {
    ++m_log.redos;
    return 0;
  }
  int undo() override {
    ++m_log.undos;
    return 0;
  }
  const char* name() const override { return m_name; }

 private:
  Log& m_log;
  const char* m_name;
};

// Runs a whole application with a test window, its own data folder, a clock set by hand and no
// idle timer. Tests push steps or move the camera, call tick() where a timer would have fired,
// then read the histories, the menu texts and the status bar.
class UndoApp : public ::testing::Test {
 protected:
  // The order matters: the folder variables are set before the application exists, so it already
  // finds them while it is constructed, and the window factory is in place before init().
  void SetUp() override {
    testsupport::testApplication();
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    setenv("TMPDIR", folder.path().c_str(), 1);
    // The clock is a global that the previous test left somewhere else, so every test starts it
    // from the same value.
    g_now = 1000000;
    setUndoClock([] { return g_now; });
    app = std::make_unique<ToviraApp>();
    app->setMainWindowFactory(testWindowFactory());
    ASSERT_TRUE(app->init());
    // With the timer stopped, idle work happens where a test calls tick(). Otherwise an event loop
    // pass could run an extra tick and upset the counts of transition steps.
    app->idleTimer()->stop();
    window = testWindow(app->mainWindow());
  }
  // The application goes first, while the log is still alive. Left to the member destructors, the
  // log, declared after the application, would be gone before the steps that write to it. The test
  // clock also stays installed until the application has been destroyed.
  void TearDown() override {
    app.reset();
    setUndoClock(nullptr);
  }
  // The ids used throughout: 30 and 31 are undo and redo of the general history, 32 and 33 those
  // of the camera history.
  QAction* action(int id) const { return window->action(id); }
  std::string text(int id) const { return action(id)->text().toStdString(); }
  // Pushing hands over ownership and records the step as already done; it does not call redo(). A
  // test that wants the effect as well runs the step before pushing it.
  void push(const char* name, bool camera = false, uint32_t flags = 0) {
    app->pushUndoAction(std::make_unique<StepAction>(log, name, flags), camera);
  }
  // Looked up anew on each call, so no test holds a camera reference across a scene load.
  zvdx::CameraParams& camera() const { return *zvdx::coreActiveCamera(*app->core()); }
  // An unturned view displaced along x, so a single number identifies a pose in the camera tests.
  static ZUtils::Transform at(float x) { return ZUtils::Transform(ZUtils::Matrix(), {x, 0, 0}); }
  // Navigation between two ticks: it says so, then moves the camera.
  void navigate(float x) {
    // Nothing is pushed here. The recorded step shows up in the camera history through the ticks
    // that follow, so a test ticks before it counts steps.
    app->beginCameraMove();
    camera().transform = at(x);
  }
  // The clock advances before the idle work runs, so the tick already sees the new time. With no
  // argument it is another tick at the same instant.
  void tick(int64_t advanceMs = 0) {
    g_now += advanceMs;
    app->onIdleTick();
  }

  testsupport::TempFolder folder;
  std::unique_ptr<ToviraApp> app;
  TestMainWindow* window = nullptr;
  Log log;
};

// With nothing to undo, the general text ends after the blank that precedes a name, while the
// camera text has the word Camera in the name's place.
TEST_F(UndoApp, MenusNameTheStepsAndTheStatusBarTheOneUndoneOrRedone) {
  EXPECT_EQ(text(30), "&Undo ");
  EXPECT_FALSE(action(30)->isEnabled());
  EXPECT_EQ(text(32), "Undo Camera");
  EXPECT_EQ(text(33), "Redo Camera");
  EXPECT_FALSE(action(32)->isEnabled());
  EXPECT_FALSE(action(33)->isEnabled());

  push("Change 'Exposure'");
  EXPECT_EQ(text(30), "&Undo Change 'Exposure'");
  EXPECT_TRUE(action(30)->isEnabled());
  EXPECT_FALSE(action(31)->isEnabled());

  // The two poses are the one before and the one after the move: undo puts the camera at 0 and
  // redo at 1.
  app->pushUndoAction(std::make_unique<CameraMoveAction>(app->core(), at(0), at(1), g_now), true);
  EXPECT_EQ(text(32), "Undo Camera Move");
  EXPECT_TRUE(action(32)->isEnabled());
  EXPECT_EQ(text(30), "&Undo Change 'Exposure'") << "the general texts stay";
  action(32)->trigger();
  EXPECT_EQ(camera().transform, at(0));
  EXPECT_EQ(window->statusMessage().toStdString(), "Undo Camera Move");
  // The message is taken down by a timer that is a child of the status bar; it has to be running
  // with 3000 ms for the text to disappear by itself.
  const auto* timer = window->statusBar()->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 3000);
  EXPECT_EQ(text(32), "Undo Camera");
  EXPECT_FALSE(action(32)->isEnabled());
  EXPECT_EQ(text(33), "Redo Camera Move");
  action(33)->trigger();
  EXPECT_EQ(camera().transform, at(1));
  EXPECT_EQ(window->statusMessage().toStdString(), "Redo Camera Move");

  // A nameless step reads as a blank, and its undo shows nothing.
  window->showStatusMessage(QString(), 0);
  app->pushUndoAction(std::make_unique<MultiAction>(std::vector<std::unique_ptr<Action>>()));
  // Two blanks: the one after Undo and the one standing for the missing name. An empty history
  // shows a single blank and a disabled entry, so the two cases remain distinguishable.
  EXPECT_EQ(text(30), "&Undo  ");
  EXPECT_TRUE(action(30)->isEnabled());
  action(30)->trigger();
  EXPECT_EQ(text(31), "&Redo  ");
  EXPECT_TRUE(window->statusMessage().isEmpty());
  EXPECT_EQ(text(30), "&Undo Change 'Exposure'");
}

// Both reasons for refusing a push are covered: a step flagged as having changed nothing, and
// recording being suspended. Either way the application has taken ownership, so it must delete the
// step.
TEST_F(UndoApp, PushesThatStoreNothingLeaveTheHistoryAndTheMenusAlone) {
  push("First");
  push("Camera Step", true);
  push("Unchanged", false, Action::kNothingChanged);
  EXPECT_EQ(log.deleted, 1) << "deleted at once";
  EXPECT_EQ(app->undoStack()->size(), 1);
  EXPECT_EQ(text(30), "&Undo First");

  {
    // Suspension lasts as long as this object. It covers both histories and also the merging push,
    // so three more steps are deleted, which brings the count from 1 to 4.
    const ToviraApp::UndoSuspension loading(*app);
    push("While loading");
    push("Camera while loading", true);
    app->pushOrMergeUndoAction(std::make_unique<StepAction>(log, "Merged while loading"));
  }
  EXPECT_EQ(log.deleted, 4);
  EXPECT_EQ(app->undoStack()->size(), 1);
  EXPECT_EQ(app->cameraUndoStack()->size(), 1);
  EXPECT_EQ(text(30), "&Undo First");
  EXPECT_EQ(text(32), "Undo Camera Step");
  EXPECT_EQ(app->undoSuspendCount, 0);
  // A push after the scope is recorded again, so the suspension really ended with the object.
  push("Second");
  EXPECT_EQ(text(30), "&Undo Second");
}

// At either end of the history the command runs no step, yet still rewrites the texts and the
// enabled state.
TEST_F(UndoApp, UndoAtTheBottomAndRedoAtTheTopChangeNothingButTheTexts) {
  push("Only");
  app->onEditRedo();
  EXPECT_EQ(log.redos, 0);
  EXPECT_EQ(text(30), "&Undo Only");
  app->onEditUndo();
  // The second undo finds nothing done, so the count stays at 1.
  app->onEditUndo();
  EXPECT_EQ(log.undos, 1);
  EXPECT_EQ(app->undoStack()->doneCount(), 0);
  // Deliberately wrong texts: they can be right afterwards only if the undo that had nothing to do
  // refreshed them.
  action(30)->setText(QStringLiteral("stale"));
  action(31)->setText(QStringLiteral("stale"));
  app->onEditUndo();
  EXPECT_EQ(text(30), "&Undo ");
  EXPECT_FALSE(action(30)->isEnabled());
  EXPECT_EQ(text(31), "&Redo Only");
  EXPECT_TRUE(action(31)->isEnabled());
  app->onEditRedo();
  action(31)->setText(QStringLiteral("stale"));
  app->onEditRedo();
  EXPECT_EQ(log.redos, 1);
  EXPECT_EQ(text(31), "&Redo ");
  EXPECT_FALSE(action(31)->isEnabled());
}

// The scene counts as saved when the history stands at the position where it was last saved, so
// undo and redo can leave that position and come back to it. Once the position is dropped or
// cleared away, no amount of undoing makes the scene saved again.
TEST_F(UndoApp, UnsavedWorkFollowsTheSavedPositionUntilItCanNoLongerBeReached) {
  // s save, e edit, u undo, r redo, d a deletion that clears the history,
  // D one replayed while a project loads, n a new scene; one expected answer
  // of hasUnsavedChanges per step.
  struct Case {
    const char* what;
    std::string steps;
    std::string unsaved;
  };
  // Example: in "esur" the edit gives 1, the save 0, the undo leaves the saved position and gives
  // 1, the redo returns to it and gives 0. With 51 edits the limit of 50 pushes out the first one,
  // so 50 undos end one edit after the save, not at it. In the case with a new edit, the save was
  // at position 3, which that edit cut off; the history now has two steps and none of its
  // positions matches.
  const Case cases[] = {
      {"save, edit, undo", "seu", "010"},
      {"save, undo, redo", "esur", "1010"},
      {"a freshly loaded scene", "een", "110"},
      {"saved with nothing done, 51 edits, 50 undos", "s" + std::string(51, 'e') + std::string(50, 'u'),
       "0" + std::string(101, '1')},
      // Then every position of the history, down and up again.
      {"save, two undos, one new edit", "eeesuue" + std::string(3, 'u') + std::string(3, 'r'),
       "1110111" + std::string(6, '1')},
      {"a deletion clears the history, the next save", "eesdseu", "1101010"},
      {"a deletion replayed while a project loads", "nD", "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with empty histories and a saved state, whatever the previous one left
    // behind.
    app->clearUndoForNewScene();
    ASSERT_FALSE(app->hasUnsavedChanges());
    // The answers are read with the index of the step, so both strings need the same length.
    ASSERT_EQ(c.steps.size(), c.unsaved.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case 's':
          app->markUndoStacksSaved();
          break;
        case 'e':
          push("Edit");
          break;
        case 'u':
          app->onEditUndo();
          break;
        case 'r':
          app->onEditRedo();
          break;
        case 'd':
          // Clears the histories but leaves the scene unsaved: the deletion itself is work to
          // save, although no step is left to show it.
          app->clearUndoAfterEdit();
          break;
        case 'D': {
          // The braces limit the suspension to this one step. While it lasts, clearing the
          // histories does not mark the scene as changed.
          const ToviraApp::UndoSuspension loading(*app);
          app->clearUndoAfterEdit();
          break;
        }
        case 'n':
          app->openScene(QString(), QString(), false, 0, 0);  // a new scene, asking nothing
          break;
      }
      EXPECT_EQ(app->hasUnsavedChanges(), c.unsaved[i] == '1')
          << "after step " << i << " '" << c.steps[i] << "'";
    }
  }
}

// Covers what pushScenePropChange does in one call: it sets the value, records or merges the step
// and reports whether the name is known.
TEST_F(UndoApp, ScenePropertyChangesMergeWithinTheWindowAndUnknownNamesRecordNothing) {
  SceneProps& props = *app->sceneProps();
  const double fov = props.camFov();
  ASSERT_TRUE(app->pushScenePropChange("camFov", fov + 5.0, false));
  // 900 ms lies within the window, so the second change to the same property joins the first. The
  // merged step keeps the oldest value before and the newest value after.
  g_now += 900;
  ASSERT_TRUE(app->pushScenePropChange("camFov", fov + 10.0, false));
  EXPECT_EQ(app->undoStack()->size(), 1);
  EXPECT_EQ(props.camFov(), fov + 10.0);
  // Only 100 ms later, but another property, so time alone is not enough to merge.
  g_now += 100;
  ASSERT_TRUE(app->pushScenePropChange("camClipNear", 0.25, false));
  EXPECT_EQ(app->undoStack()->size(), 2);
  EXPECT_FALSE(app->pushScenePropChange("camNoSuchThing", 1.0, false));
  EXPECT_FALSE(app->pushScenePropChange("camNoSuchThing", 1.0, true));
  EXPECT_EQ(app->undoStack()->size(), 2);
  EXPECT_EQ(app->cameraUndoStack()->size(), 0);
  // The first undo takes back the clip distance, the second both field of view changes at once.
  app->onEditUndo();
  app->onEditUndo();
  EXPECT_EQ(props.camFov(), fov) << "the value before the first change";

  // On the camera stack as asked.
  ASSERT_TRUE(app->pushScenePropChange("camFocusDistance", 3.0, true));
  EXPECT_EQ(app->cameraUndoStack()->size(), 1);
  EXPECT_EQ(app->undoStack()->doneCount(), 0);
}

// What counts is the pause between moves, not the length of the drag: the six moves below take
// 3000 ms in all and still form one step.
TEST_F(UndoApp, ADragWithoutLongPausesIsOneCameraMoveThatUndoesToThePoseBeforeIt) {
  camera().transform = at(0);
  tick();
  // Ticks 300 ms apart, twice with a pause of 900 ms between moves.
  float x = 0;
  for (int64_t pause : {300, 300, 900, 300, 900, 300}) {
    navigate(x += 1);
    tick(pause);
  }
  // Two ticks without a move let the drag come to rest before the history is examined.
  tick(300);
  tick(300);
  EXPECT_EQ(app->cameraUndoStack()->size(), 1);
  EXPECT_EQ(text(32), "Undo Camera Move");
  EXPECT_EQ(app->undoStack()->size(), 0) << "the general history knows nothing of it";

  // After a pause above the window the next drag is a step of its own.
  tick(1100);
  navigate(10);
  tick(100);
  navigate(11);
  tick(100);
  tick(100);
  EXPECT_EQ(app->cameraUndoStack()->size(), 2);
  app->onEditUndo(true);
  // x has reached 6 here, the end of the first drag, which is where the second drag began.
  EXPECT_EQ(camera().transform, at(x));
  app->onEditUndo(true);
  EXPECT_EQ(camera().transform, at(0)) << "the pose from before the first drag";
}

// Merging into the newest done step is not a new edit, so it must not cut off the steps that can
// be redone.
TEST_F(UndoApp, AMoveTheNewestDoneStepAbsorbsAfterAnUndoKeepsTheRedoTail) {
  camera().transform = at(0);
  tick();
  navigate(1);
  tick(100);
  tick(100);  // step A: 0 -> 1
  // The time at which step A was last touched, needed to bring the clock back into its merge
  // window.
  const int64_t stepA = g_now;
  tick(5000);
  navigate(2);
  tick(100);
  tick(100);  // step B: 1 -> 2
  ASSERT_EQ(app->cameraUndoStack()->size(), 2);
  app->onEditUndo(true);
  EXPECT_EQ(camera().transform, at(1));

  // The test clock goes back within A's window: A absorbs the move.
  g_now = stepA + 200;
  navigate(3);
  tick();
  tick();
  // The size alone proves little: a new step would have replaced B and also given 2. Together with
  // a done count of 1 it shows that A grew from 1 to 3 and B is still waiting to be redone.
  EXPECT_EQ(app->cameraUndoStack()->size(), 2) << "the redo tail is still there";
  EXPECT_EQ(app->cameraUndoStack()->doneCount(), 1);
  app->onEditRedo(true);
  EXPECT_EQ(camera().transform, at(2)) << "redo replays step B";
  app->onEditUndo(true);
  app->onEditUndo(true);
  EXPECT_EQ(camera().transform, at(0));
}

// The record is created at the first marked use, so a null pointer means nothing was marked.
TEST_F(UndoApp, UndoFromTheMenuMarksTheFeatureOnlyWhileTelemetryIsOn) {
  push("Edit");
  app->onEditUndo();
  EXPECT_EQ(app->telemetry()->featuresUsedRecord(), nullptr);
  app->telemetry()->enabled = true;
  app->onEditRedo();
  EXPECT_EQ(app->telemetry()->featuresUsedRecord(), nullptr) << "redo is not marked";
  // The camera history is empty here, so the mark follows the command, not whether a step was
  // undone.
  app->onEditUndo(true);
  ASSERT_NE(app->telemetry()->featuresUsedRecord(), nullptr);
  EXPECT_TRUE(app->telemetry()->featuresUsedRecord()->undo());
  // Switched off again so that the application is torn down with telemetry off.
  app->telemetry()->enabled = false;
}

// Remembers, when it is deleted, how many connections the scene's graph held.
class GraphWatchingAction : public Action {
 public:
  // Keeps references to the graph and to a variable of the test, so the action has to be deleted
  // while both exist; the scene load in the test sees to that.
  GraphWatchingAction(zvdx::Graph& graph, int& seen) : m_graph(graph), m_seen(seen) {}
  // Taking the count in the destructor ties it to the moment of deletion, which is what the test
  // needs to establish the order.
  ~GraphWatchingAction() override { m_seen = m_graph.connectionCount(); }
  int redo() override { return 0; }

 private:
  zvdx::Graph& m_graph;
  int& m_seen;
};

// Steps may refer to the scene, so they have to be deleted while its contents are still there.
TEST_F(UndoApp, ASceneLoadEmptiesBothHistoriesBeforeTheSceneClearsItsGraph) {
  zvdx::Graph& graph = app->core()->scene->graph;
  // One connection makes the order visible: a step deleted after the graph was cleared would see 0
  // and fail the checks for at least 1. A result still at -1 would mean the step was never
  // deleted.
  ASSERT_TRUE(
      graph.connect({zvdx::Graph::kObjectNode, 7, nullptr}, {zvdx::Graph::kNewObjectsNode, 0, nullptr}, 0));
  int general = -1, cameraSeen = -1;
  app->pushUndoAction(std::make_unique<GraphWatchingAction>(graph, general));
  app->pushUndoAction(std::make_unique<GraphWatchingAction>(graph, cameraSeen), true);
  // Moves the camera step to the redo side, so the load is seen to empty that side too.
  app->onEditUndo(true);
  EXPECT_EQ(text(33), "Redo  ") << "a nameless step";
  app->openScene(QString(), QString(), false, 0, 0);
  EXPECT_GE(general, 1);
  EXPECT_GE(cameraSeen, 1);
  EXPECT_EQ(app->undoStack()->size(), 0);
  EXPECT_EQ(app->cameraUndoStack()->size(), 0);
  EXPECT_EQ(text(30), "&Undo ");
  EXPECT_EQ(text(33), "Redo Camera");
  EXPECT_FALSE(app->hasUnsavedChanges());
}

// A transition's step: counts its calls and reports the end at g_lastStep.
int g_steps = 0;
int g_lastStep = 0;
// A return value of true ends the transition. With a limit of 3 the calls return false, false,
// true.
bool countedStep(Action*) { return ++g_steps >= g_lastStep; }

// The application keeps a bare pointer to the action and its step function, without owning either.
// These actions live on the test's stack, so no registration may remain when the test ends.
TEST_F(UndoApp, TheIdleTickStepsTheRunningCameraTransitionOncePerTickUntilItEnds) {
  StepAction first(log, "First"), second(log, "Second");
  g_steps = 0;
  g_lastStep = 3;
  ToviraApp::cameraTransitionCallback(app.get(), &first, &countedStep);
  EXPECT_EQ(app->runningCameraTransition(), &first);
  // Two ticks more than the transition needs, to show that it is not stepped after its end.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(g_steps, 3) << "stepped until it reported its end";
  EXPECT_EQ(app->runningCameraTransition(), nullptr);

  // An immediate change stops the running one where it is.
  g_steps = 0;
  // High enough that the transition cannot end by itself during this part.
  g_lastStep = 100;
  ToviraApp::cameraTransitionCallback(app.get(), &first, &countedStep);
  tick();
  ToviraApp::cameraTransitionCallback(app.get(), &second, nullptr);
  // The pointer still names the first action although the second one registered; the step function
  // is what was removed. The next tick finds no step to call and clears the pointer.
  EXPECT_EQ(app->runningCameraTransition(), &first);
  EXPECT_EQ(app->runningCameraTransitionStep(), nullptr);
  tick();
  EXPECT_EQ(g_steps, 1);
  EXPECT_EQ(app->runningCameraTransition(), nullptr) << "a registration without a step ends at the next tick";

  // Registering the running action without a step, or releasing it, ends
  // it; releasing another action leaves it running.
  ToviraApp::cameraTransitionCallback(app.get(), &first, &countedStep);
  ToviraApp::cameraTransitionCallback(app.get(), &first, nullptr);
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  ToviraApp::cameraTransitionCallback(app.get(), &first, &countedStep);
  ToviraApp::cameraTransitionReleased(app.get(), &second);
  EXPECT_EQ(app->runningCameraTransitionStep(), &countedStep);
  ToviraApp::cameraTransitionReleased(app.get(), &first);
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  tick();
  EXPECT_EQ(g_steps, 1) << "never stepped once released";
}

// Undoing one of three steps gives both general entries a name: the second step can be undone, the
// third redone.
TEST_F(UndoApp, TheEditMenuListsTheFourUndoCommandsWithTheirTexts) {
  push("Move Objects");
  push("Change 'Exposure'");
  push("Modify object list");
  app->onEditUndo();
  QMenu* menu = window->editMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> texts;
  for (QAction* a : menu->actions()) texts.push_back(a->text().toStdString());
  // The four undo commands lead; the preferences follow them.
  EXPECT_EQ(texts, (std::vector<std::string>{"&Undo Change 'Exposure'", "&Redo Modify object list",
                                             "Undo Camera", "Redo Camera", "&Preferences..."}));
  // The menu is shown and its events processed before the grab, so the picture has the layout a
  // user would see.
  menu->popup(QPoint(20, 20));
  QCoreApplication::processEvents();
  const QImage grab = menu->grab().toImage();
  menu->hide();
  ASSERT_FALSE(grab.isNull());
  // A deliberately loose bound of ten pixels per row, since the real height depends on font and
  // style.
  EXPECT_GT(grab.height(), 4 * 10) << "four rows";
  // If the variable holds a path, the picture is kept there for inspection; otherwise it goes into
  // the test's own folder.
  const char* keep = std::getenv("SOLVANE_EDIT_MENU_GRAB");
  EXPECT_TRUE(grab.save(QString::fromLocal8Bit(keep ? keep : (folder / "edit_menu.png").c_str())));
}

// What the camera changes of these tests were asked to apply, and how often
// they finished.
std::vector<double> g_applied;
// Globals, because the action takes plain functions that cannot carry state of their own. A test
// resets them before use.
int g_finished = 0;

// Stands in for applying a view: it notes the progress and leaves the camera alone.
void recordApply(ToviraApp*, const CameraPose&, const CameraSettings&, const CameraPose&,
                 const CameraSettings&, double progress) {
  g_applied.push_back(progress);
}

// The same displacement along x as at(), in the form the camera changes take.
CameraPose poseAt(float x) {
  CameraPose pose;
  pose.setTransform(ZUtils::Transform(ZUtils::Matrix(), {x, 0, 0}));
  return pose;
}

// A transition is driven from outside: redo() registers it, the idle ticks step it, and it reports
// its own end.
TEST_F(UndoApp, ASmoothSwitchIsSteppedOncePerIdleTickWithTheEasedProgressAndFinishesOnce) {
  g_applied.clear();
  g_finished = 0;
  const SmoothChangeCameraAction::ApplicationCallbacks callbacks{&ToviraApp::cameraTransitionCallback,
                                                                 &ToviraApp::cameraTransitionReleased,
                                                                 [](ToviraApp*) { ++g_finished; }};
  auto action = std::make_unique<SmoothChangeCameraAction>(
      poseAt(0), CameraSettings(), poseAt(4), CameraSettings(), 2.0, &recordApply, app.get(), 1, callbacks);
  const int64_t start = g_now;
  // Run before the push, since pushing does not start it. The history then takes ownership, while
  // the registered pointer stays valid because the object itself does not move.
  action->redo();
  EXPECT_EQ(app->runningCameraTransition(), action.get());
  app->pushOrMergeUndoAction(std::move(action), true);
  EXPECT_EQ(text(32), "Undo Switch Camera");
  const QEasingCurve curve(QEasingCurve::InOutQuad);
  std::vector<double> expected;
  // The steps add up to exactly the 2 seconds of the transition. Elapsed shares of 0.15, 0.3, 0.5,
  // 0.75 and 1 become 0.045, 0.18, 0.5, 0.875 and 1 through the curve.
  for (int64_t step : {300, 300, 400, 500, 500}) {
    tick(step);
    const double elapsed = std::min(2.0, double(g_now - start) / 1000.0);
    expected.push_back(curve.valueForProgress(elapsed / 2.0));
  }
  // An exact comparison of doubles, so the expected values are computed in the same order as here:
  // milliseconds to seconds, capped, then divided by the duration. Five entries also mean that
  // redo() applied nothing itself.
  EXPECT_EQ(g_applied, expected);
  EXPECT_EQ(g_applied.back(), 1.0);
  EXPECT_EQ(g_finished, 1);
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  tick(100);
  EXPECT_EQ(g_applied.size(), expected.size()) << "no step after the end";

  // Deleted while it plays back: unregistered, and no tick steps it.
  app->onEditUndo(true);
  tick(100);
  ASSERT_NE(app->runningCameraTransition(), nullptr);
  const size_t steps = g_applied.size();
  // Deletes the action in the middle of its playback. Its registration has to go with it, or the
  // next tick would call a step on a deleted object.
  app->clearUndoForNewScene();
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  tick(100);
  EXPECT_EQ(g_applied.size(), steps);
}

// Asking at once for the view a transition is already heading to completes that step; it does not
// add a second one.
TEST_F(UndoApp, AnImmediateChangeToTheTargetOfAPlayingOneIsAbsorbedAndAnotherTargetIsAStepOfItsOwn) {
  app->appProps()->setCamTransitionTime(2.0f);
  camera().transform = at(0);
  CameraSettings settings;
  settings.fov = 40.0f;
  app->changeCamera(poseAt(8), settings, true, false, SmoothChangeCameraAction::kSwitch);
  // 1000 of 2000 ms, so the camera is strictly between the two poses.
  tick(1000);
  const float halfway = camera().transform.offset.x;
  EXPECT_GT(halfway, 0.0f);
  EXPECT_LT(halfway, 8.0f);

  app->changeCamera(poseAt(8), settings, false, false, SmoothChangeCameraAction::kSwitch);
  EXPECT_EQ(camera().transform, at(8)) << "the immediate change is applied";
  EXPECT_EQ(app->cameraUndoStack()->size(), 1) << "and absorbed";
  // These ticks fall at 1200 and 1400 ms, when the original transition would still be under way.
  // If it were still stepped, it would pull the camera back from 8.
  tick(200);
  tick(200);
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  EXPECT_EQ(camera().transform, at(8));

  app->changeCamera(poseAt(9), settings, false, false, SmoothChangeCameraAction::kSwitch);
  EXPECT_EQ(app->cameraUndoStack()->size(), 2);
  app->onEditUndo(true);
  EXPECT_EQ(camera().transform, at(8));
  // No tick follows before the check: absorbing the immediate change also made the step immediate
  // in the other direction.
  app->onEditUndo(true);
  EXPECT_EQ(camera().transform, at(0)) << "the absorbing step went back at once to where it started";
}

// The limit caps the time and never lengthens it: 3 s becomes 1 s, while 0.5 s stays. Without the
// smooth flag the duration is 0 whatever the setting.
TEST_F(UndoApp, ALevellingChangeIsCappedAtOneSecond) {
  struct Case {
    float transitionTime;
    bool smooth, limit;
    double duration;
  };
  const Case cases[] = {
      {3.0f, true, true, 1.0}, {3.0f, true, false, 3.0}, {0.5f, true, true, 0.5}, {3.0f, false, true, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transitionTime << " s, smooth " << c.smooth << ", limit "
                                    << c.limit);
    app->appProps()->setCamTransitionTime(c.transitionTime);
    app->changeCamera(poseAt(1), CameraSettings(), c.smooth, c.limit, SmoothChangeCameraAction::kLevel);
    const auto* change = dynamic_cast<const SmoothChangeCameraAction*>(app->cameraUndoStack()->newestDone());
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->duration(), c.duration);
    EXPECT_STREQ(change->name(), "Level Camera");
    // Deletes the step, so the pointer above must not be used after this. With the history empty
    // and the clock moved on, the next case cannot merge with this one.
    app->clearUndoForNewScene();
    g_now += 10000;
  }
}

TEST_F(UndoApp, TheHistoriesEdgesAsTheEditMenuAndTheTransformPanelShowThem) {
  // e a general edit, c a camera edit, n a nameless general edit, s a
  // selection that selects exactly what was selected, S a general and a
  // camera edit while recording is suspended, u and U undo of the general
  // and the camera history, r redo, x and X stale general and camera texts.
  struct Case {
    const char* what;
    std::string steps;
    int generalSize, generalDone, cameraSize, cameraDone;
    int undos, deleted;
    const char *undoText, *redoText, *cameraUndoText, *cameraRedoText;
    int panelRefreshes;
  };
  // The general history holds 50 steps and the camera history 100, so one edit more deletes the
  // oldest. The surplus undo runs no step but still refreshes the panel, hence 50 undos and 51
  // refreshes.
  const Case cases[] = {
      {"51 edits, then 51 undos", std::string(51, 'e') + std::string(51, 'u'), 50, 0, 0, 0, 50, 1, "&Undo ",
       "&Redo Edit", "Undo Camera", "Redo Camera", 51},
      {"101 camera edits, then 101 camera undos", std::string(101, 'c') + std::string(101, 'U'), 0, 0, 100, 0,
       100, 1, "&Undo ", "&Redo ", "Undo Camera", "Redo Orbit", 101},
      {"an undo, then a new edit", "eeue", 2, 2, 0, 0, 1, 1, "&Undo Edit", "&Redo ", "Undo Camera",
       "Redo Camera", 1},
      {"a selection of what was selected", "es", 1, 1, 0, 0, 0, 0, "&Undo Edit", "&Redo ", "Undo Camera",
       "Redo Camera", 0},
      {"edits while recording is suspended", "eS", 1, 1, 0, 0, 0, 2, "&Undo Edit", "&Redo ", "Undo Camera",
       "Redo Camera", 0},
      {"undo with nothing left to undo", "xXuU", 0, 0, 0, 0, 0, 0, "&Undo ", "&Redo ", "Undo Camera",
       "Redo Camera", 2},
      {"a nameless edit", "n", 1, 1, 0, 0, 0, 0, "&Undo  ", "&Redo ", "Undo Camera", "Redo Camera", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->clearUndoForNewScene();
    // Reset after the clearing, because that deletes the steps of the previous case and would add
    // them to this one's count.
    log = Log();
    const int refreshesBefore = window->gizmoPanelRefreshes;
    for (char step : c.steps) {
      switch (step) {
        case 'e':
          push("Edit");
          break;
        case 'c':
          push("Orbit", true);
          break;
        case 'n':
          push(nullptr);
          break;
        case 's': {
          auto same = std::make_unique<SelectObjectsAction>(app->core(), ObjectIds(), 1, nullptr, app.get());
          // Run first, so the action knows by the time of the push that the selection stayed the
          // same. It is not a counted step, so its deletion does not appear in the log.
          same->redo();
          app->pushUndoAction(std::move(same));
          break;
        }
        case 'S': {
          const ToviraApp::UndoSuspension loading(*app);
          push("Edit");
          push("Orbit", true);
          break;
        }
        case 'u':
          app->onEditUndo();
          break;
        case 'U':
          app->onEditUndo(true);
          break;
        case 'r':
          app->onEditRedo();
          break;
        case 'x':
          action(30)->setText(QStringLiteral("stale"));
          action(31)->setText(QStringLiteral("stale"));
          break;
        case 'X':
          action(32)->setText(QStringLiteral("stale"));
          action(33)->setText(QStringLiteral("stale"));
          break;
      }
    }
    EXPECT_EQ(app->undoStack()->size(), c.generalSize);
    EXPECT_EQ(app->undoStack()->doneCount(), c.generalDone);
    EXPECT_EQ(app->cameraUndoStack()->size(), c.cameraSize);
    EXPECT_EQ(app->cameraUndoStack()->doneCount(), c.cameraDone);
    EXPECT_EQ(log.undos, c.undos);
    EXPECT_EQ(log.deleted, c.deleted);
    EXPECT_EQ(text(30), c.undoText);
    EXPECT_EQ(text(31), c.redoText);
    EXPECT_EQ(text(32), c.cameraUndoText);
    EXPECT_EQ(text(33), c.cameraRedoText);
    EXPECT_EQ(action(30)->isEnabled(), c.generalDone > 0);
    EXPECT_EQ(action(31)->isEnabled(), c.generalDone < c.generalSize);
    EXPECT_EQ(action(33)->isEnabled(), c.cameraDone < c.cameraSize);
    EXPECT_EQ(window->gizmoPanelRefreshes - refreshesBefore, c.panelRefreshes) << "once per undo";
    EXPECT_EQ(app->undoSuspendCount, 0);
  }
}

// The twelve floats of a view, for comparisons bit for bit.
std::array<float, 12> floatsOf(const ZUtils::Transform& t) {
  CameraPose pose;
  pose.setTransform(t);
  std::array<float, 12> floats;
  std::memcpy(floats.data(), pose.key.transform, sizeof floats);
  return floats;
}

// Stricter than comparing values: 0 and -0 differ here, and so does a result that is off by the
// last bit.
bool sameBits(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  const std::array<float, 12> x = floatsOf(a), y = floatsOf(b);
  return std::memcmp(x.data(), y.data(), sizeof x) == 0;
}

// A turn about the z axis. The angles used give values with no short binary form, so a detour
// through another representation would show up in the bits.
ZUtils::Transform turnedAbout(float radians, const ZUtils::Vector& at) {
  const float c = std::cos(radians), s = std::sin(radians);
  return ZUtils::Transform(ZUtils::Matrix({c, s, 0}, {-s, c, 0}, {0, 0, 1}), at);
}

// A gesture has already moved the camera by the time it is recorded. The caller supplies where it
// began, and the step takes its target from the camera as it is now.
TEST_F(UndoApp, AGestureEndIsOneMoveCameraStepRecordedWithoutRunningThatJumpsBothWays) {
  const ZUtils::Transform start = turnedAbout(0.3f, {0.1f, -2.7f, 1e-3f});
  const ZUtils::Transform end = turnedAbout(-1.1f, {3.3f, 0.7f, -1.9f});
  camera().transform = start;
  CameraPose pose;
  CameraSettings block;
  // Read for the orthographic width, which is passed back unchanged below so that the pose alone
  // makes the difference.
  app->currentCameraView(pose, block);
  camera().transform = end;
  camera().rollDeg = 9.0f;
  const int64_t before = g_now;
  app->pushSmoothCameraChange(start, 5.0f, block.orthoWidth);

  ASSERT_EQ(app->cameraUndoStack()->size(), 1);
  EXPECT_EQ(app->undoStack()->size(), 0);
  const auto* step = dynamic_cast<const SmoothChangeCameraAction*>(app->cameraUndoStack()->newestDone());
  ASSERT_NE(step, nullptr);
  EXPECT_STREQ(step->name(), "Move Camera");
  EXPECT_EQ(step->kind(), SmoothChangeCameraAction::kMove);
  EXPECT_EQ(step->duration(), 0.0);
  EXPECT_FALSE(step->inProgress()) << "not executed";
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  EXPECT_TRUE(sameBits(camera().transform, end));
  EXPECT_EQ(text(32), "Undo Move Camera");
  const CameraKey& to = step->toView().key;
  // The camera's current roll, not the 5 passed in, which belongs to the start.
  EXPECT_EQ(to.rollAngle, 9.0f);
  EXPECT_EQ(to.orthoWidth, block.orthoWidth);
  EXPECT_EQ(step->toView().cameraType, -1);
  EXPECT_EQ(step->toView().sceneRenderView, -1);
  EXPECT_EQ(step->toView().renderWidth, 0);
  EXPECT_EQ(step->toView().renderHeight, 0);
  EXPECT_EQ(g_now, before);

  app->onEditUndo(true);
  EXPECT_TRUE(sameBits(camera().transform, start)) << "the start pose, bit for bit";
  EXPECT_EQ(app->runningCameraTransition(), nullptr) << "a jump, no transition";
  EXPECT_EQ(text(33), "Redo Move Camera");
  app->onEditRedo(true);
  EXPECT_TRUE(sameBits(camera().transform, end));
}

// The comparison is exact: the smallest possible change to the view or a change of width makes a
// step, while roll alone does not.
TEST_F(UndoApp, AGestureRecordsNothingWhenTheViewAndWidthAreAsTheyWereOrWhileSuspended) {
  struct Case {
    const char* what;
    int nudgedFloat;  // -1: the view is as it was
    double widthChange;
    float rollChange;
    bool suspended;
    bool recorded;
  };
  const Case cases[] = {
      {"nothing changed", -1, 0.0, 0.0f, false, false},
      {"only the roll changed", -1, 0.0, 30.0f, false, false},
      {"a position float one step off", 10, 0.0, 0.0f, false, true},
      {"a rotation float one step off", 4, 0.0, 0.0f, false, true},
      {"only the orthographic width changed", -1, 0.5, 0.0f, false, true},
      {"moved while recording is suspended", 10, 0.0, 0.0f, true, false},
  };
  const ZUtils::Transform start = turnedAbout(0.7f, {1.5f, 2.5f, -0.25f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->clearUndoForNewScene();
    CameraPose now;
    now.setTransform(start);
    if (c.nudgedFloat >= 0) {
      float& f = now.key.transform[c.nudgedFloat];
      // Moves to the neighbouring float. For the position value 2.5 that is a difference of about
      // 0.00000024, which any tolerance would swallow.
      f = std::nextafter(f, 100.0f);
    }
    camera().transform = now.transform();
    camera().rollDeg = 10.0f + c.rollChange;
    CameraPose pose;
    CameraSettings block;
    app->currentCameraView(pose, block);
    {
      // Held by pointer so that suspension can depend on the case; it ends with this block, before
      // the results are checked.
      std::unique_ptr<ToviraApp::UndoSuspension> loading;
      if (c.suspended) loading = std::make_unique<ToviraApp::UndoSuspension>(*app);
      // The view and width passed are those from before the gesture. Adding the change to the
      // current width makes the old one differ by 0.5 in one case and match exactly in the others.
      app->pushSmoothCameraChange(start, 10.0f, double(block.orthoWidth) + c.widthChange);
    }
    EXPECT_EQ(app->cameraUndoStack()->size(), c.recorded ? 1 : 0);
    EXPECT_EQ(text(32), c.recorded ? "Undo Move Camera" : "Undo Camera");
    EXPECT_TRUE(sameBits(camera().transform, now.transform())) << "the camera stays where it is";
  }
}

}  // namespace
