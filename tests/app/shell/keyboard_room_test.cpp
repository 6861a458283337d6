// Keys sent to the viewport of a started application with the room loaded,
// as the main window hands them on: tool keys, first-person movement, the
// fixed keys and the shortcut table's commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QtTest>

#include <functional>
#include <set>
#include <string>

#include "app/commands/mouse_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/room_app.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using IdSet = std::set<zvdx::MovableUID>;

// Fixture for keys sent to the viewport widget of a started application with the room loaded.
// Input goes in as Qt key events and the results are read back from the scene, the properties and
// the undo stacks. The cases inside one test share one application, so a case that leaves a tool,
// binding or mode behind changes what the next one starts from.
class KeyboardRoom : public RoomAppTest {
 protected:
  // The scene and the viewport exist only after the start, so the pointers are fetched last. A
  // fatal failure in the start returns from here and leaves both null.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    scene = app->core()->scene;
    viewport = testWindow(app->mainWindow())->viewportWidget();
  }
  // The test that indexes rows with an id first asserts that it is not negative.
  zvdx::MovableUID idOf(const char* path) const { return scene->objects.findObjectByPath(path); }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyPress(viewport, key, modifiers); }
  void release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyRelease(viewport, key, modifiers);
  }
  // Sends a press and a release. For a modifier QTest also sends the modifier key's own press
  // before and release after, so Ctrl+3 reaches the viewport as Ctrl down, 3 down, 3 up, Ctrl up.
  void click(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(viewport, key, modifiers); }
  // Copied into an ordered set, so comparisons do not depend on the order in which the scene lists
  // the selected objects.
  IdSet selection() const {
    ToviraApp::ObjectIdTable ids;
    scene->objects.selection.getIds(ids);
    return IdSet(ids.begin(), ids.end());
  }
  // Goes through the application's own selection handler and replaces the whole selection. Tests
  // that count undo steps read the count after this call, so that whatever it records is not
  // attributed to the key.
  void select(const IdSet& set) {
    ToviraApp::ObjectIdTable ids;
    for (zvdx::MovableUID id : set) ids.append(id);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
  }
  // Undo lowers this count again, so tests compare it with a value read just before the key rather
  // than with a fixed number.
  int steps() const { return app->undoStack()->doneCount(); }
  // The values met in these tests: 0 is no tool, 2 Translate, 3 Rotate, 7 placing a light and 8
  // the focus tool.
  int tool() const { return app->appProps()->currentTool(); }
  // A bit mask of the movement keys held down, read from the active camera at the time of the
  // call.
  uint32_t movementKeys() { return zvdx::coreActiveCamera(*app->core())->movementKeys; }

  // Both pointers are borrowed from the running application and are null until SetUp has finished.
  zvdx::Scene* scene = nullptr;
  QWidget* viewport = nullptr;
};

// The cases run in table order on one application. Each puts back the tool and the bindings it
// changed, since the following cases expect tool 0 and the default table.
TEST_F(KeyboardRoom, KeysReachTheirCommands) {
  const zvdx::MovableUID sphere = idOf("Props/Sphere"), room = idOf("Room/Room"), floor = idOf("Room/Floor");
  // The ids must be valid before the table runs: the clone case casts sphere to size_t as an
  // index, and a negative id would become a huge one.
  ASSERT_GE(sphere, 0);
  ASSERT_GE(room, 0);
  ASSERT_GE(floor, 0);
  TestMainWindow* w = testWindow(app->mainWindow());
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The lambdas capture by reference and run while these locals are alive. An ASSERT inside a
  // lambda leaves only that lambda, so the cases after it still run.
  const Case cases[] = {
      {"W picks Translate and W again no tool",
       [&] {
         // W is a toggle, so the tool goes 0, 2, 0. Had an earlier case left Translate on, the
         // first click would switch it off instead.
         click(Qt::Key_W);
         EXPECT_EQ(tool(), 2);
         click(Qt::Key_W);
         EXPECT_EQ(tool(), 0);
       }},
      {"Shift+W in free look runs forward, and only the movement entries are looked at",
       [&] {
         app->onFirstPerson(true);
         app->currentShortcuts[37] = binding_bits::kShift | Qt::Key_W;  // Always On Top on Shift+W
         // Cleared first, so that finding it true below can only come from the keys sent here.
         app->cameraKeyMoved = false;
         // By hand: QTest lets the modifier go with the key.
         auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
           // sendEvent delivers synchronously, so the camera's mask can be read right after each
           // call.
           QKeyEvent e(type, key, modifiers);
           QCoreApplication::sendEvent(viewport, &e);
         };
         send(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
         send(QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier);
         // 0x44 is 0x40 for Shift plus 0x04 for W. Releasing W leaves 0x40 and releasing Shift
         // leaves 0, so each key must clear its own bit only.
         EXPECT_EQ(movementKeys(), 0x44u);
         EXPECT_TRUE(app->cameraKeyMoved);
         EXPECT_FALSE(app->appProps()->alwaysOnTop()) << "no entry bound to Shift+W is looked for";
         EXPECT_EQ(tool(), 0);
         send(QEvent::KeyRelease, Qt::Key_W, Qt::ShiftModifier);
         EXPECT_EQ(movementKeys(), 0x40u);
         send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
         EXPECT_EQ(movementKeys(), 0u);
         app->currentShortcuts[37] = app->defaultShortcuts[37];
         app->onFirstPerson(false);
       }},
      {"the W key of a Cyrillic layout is W",
       [&] {
         // The arguments after the modifiers are the native scan code, 25, and the native virtual
         // key, 0. The Qt key is a Cyrillic letter, so only the scan code is left to identify the
         // W key.
         QKeyEvent tse(QEvent::KeyPress, 0x0426, Qt::NoModifier, 25, 0, 0, QStringLiteral("\u0426"));
         QCoreApplication::sendEvent(viewport, &tse);
         EXPECT_EQ(tool(), 2);
         // Without this the W of the next case would toggle Translate off and read 0 instead of 2.
         app->appProps()->setCurrentTool(0);
       }},
      {"the W key of a Cyrillic layout with its keysym is still W while no binding names the keysym",
       [&] {
         // The same key, now with a native virtual key of 0x6c3. No entry holds that value, so the
         // match has to fall back to the scan code.
         QKeyEvent tse(QEvent::KeyPress, 0x0426, Qt::NoModifier, 25, 0x6c3, 0, QStringLiteral("\u0426"));
         QCoreApplication::sendEvent(viewport, &tse);
         EXPECT_EQ(tool(), 2);
         app->appProps()->setCurrentTool(0);
       }},
      {"a binding the shortcut editor made of a Cyrillic key's keysym is matched",
       [&] {
         // The entry holds the same value that the event below carries as its native virtual key,
         // while scan code 38 is A on a US layout. Getting tool 3 shows that a bound keysym is
         // preferred to the key's position.
         app->currentShortcuts[26] = 0x6c6;  // Rotate on the key that types "ef"
         QKeyEvent ef(QEvent::KeyPress, 0x0424, Qt::NoModifier, 38, 0x6c6, 0, QStringLiteral("\u0444"));
         QCoreApplication::sendEvent(viewport, &ef);
         EXPECT_EQ(tool(), 3) << "the keysym, not the US layout's A";
         app->currentShortcuts[26] = app->defaultShortcuts[26];
         app->appProps()->setCurrentTool(0);
       }},
      {"a keypad binding is matched with its keypad bit, other keypad keys act as the main keys",
       [&] {
         // 0x20000000 is the value of Qt::KeypadModifier, so this entry matches only a plus from
         // the keypad. No entry is set up here for W with that bit, and the second click shows it
         // still acts as plain W.
         app->currentShortcuts[26] = 0x20000000 | Qt::Key_Plus;
         click(Qt::Key_Plus, Qt::KeypadModifier);
         EXPECT_EQ(tool(), 3);
         app->currentShortcuts[26] = app->defaultShortcuts[26];
         app->appProps()->setCurrentTool(0);
         click(Qt::Key_W, Qt::KeypadModifier);
         EXPECT_EQ(tool(), 2);
         app->appProps()->setCurrentTool(0);
       }},
      {"Ctrl+3 stores the selection, 3 and Shift+3 bring it back as one step",
       [&] {
         select({sphere, room});
         click(Qt::Key_3, Qt::ControlModifier);
         // A different selection in between, so that a recall which did nothing would be noticed.
         select({floor});
         const int before = steps();
         click(Qt::Key_3);
         EXPECT_EQ(selection(), (IdSet{sphere, room}));
         EXPECT_EQ(steps(), before + 1);
         // Back to the floor alone; otherwise the second recall would start from the very
         // selection it is meant to bring back.
         app->onEditUndo(false);
         EXPECT_EQ(selection(), IdSet{floor});
         QTest::keyClick(viewport, Qt::Key_NumberSign, Qt::ShiftModifier);
         EXPECT_EQ(selection(), (IdSet{sphere, room})) << "# on a US layout is Shift+3";
       }},
      {"Delete: nothing with tool 6 or 7; Shift with children, Ctrl without",
       [&] {
         // The window's counter is compared relative to this value: the two clicks with tools 6
         // and 7 leave it alone, then each click with tool 0 adds one. The flag next to it tells
         // the choice made by the latest request.
         const int before = w->keyCommandCalls.deletes;
         for (int t : {6, 7}) {
           app->appProps()->setCurrentTool(t);
           click(Qt::Key_Delete, Qt::ShiftModifier);
         }
         EXPECT_EQ(w->keyCommandCalls.deletes, before);
         app->appProps()->setCurrentTool(0);
         click(Qt::Key_Delete, Qt::ShiftModifier);
         EXPECT_EQ(w->keyCommandCalls.deletes, before + 1);
         EXPECT_TRUE(w->keyCommandCalls.deleteWithChildren);
         click(Qt::Key_Delete, Qt::ControlModifier);
         EXPECT_EQ(w->keyCommandCalls.deletes, before + 2);
         EXPECT_FALSE(w->keyCommandCalls.deleteWithChildren);
       }},
      {"Escape leaves free look and keeps the selection; with tool 0 it selects nothing",
       [&] {
         select({sphere});
         app->onFirstPerson(true);
         // The first Escape is used up by leaving free look and must add no step. The second finds
         // tool 0, clears the selection and adds exactly one, which the undo then takes back.
         const int before = steps();
         click(Qt::Key_Escape);
         EXPECT_FALSE(app->firstPersonActive);
         EXPECT_EQ(selection(), IdSet{sphere});
         EXPECT_EQ(steps(), before);
         click(Qt::Key_Escape);
         EXPECT_TRUE(selection().empty());
         EXPECT_EQ(steps(), before + 1);
         app->onEditUndo(false);
         EXPECT_EQ(selection(), IdSet{sphere});
       }},
      {"F2 loads slot 2 only when there is one; Page Down wraps from the last card",
       [&] {
         while (app->cameraSlots().size() > 2) app->onCamDelete(app->cameraSlots().back());
         // Brings the list to exactly two slots, together with the loop above that trims longer
         // lists from the back. F2 uses the zero-based index 2, so it needs a third slot to have
         // any effect.
         if (app->cameraSlots().size() < 2) app->addCameraSlot(QStringLiteral("Second"));
         ASSERT_EQ(app->cameraSlots().size(), 2);
         app->onCamLoad(app->cameraSlots().front(), true);
         CameraConfig* before = app->currentCamera;
         click(Qt::Key_F2);
         EXPECT_EQ(app->currentCamera, before) << "two slots: no index 2";
         app->addCameraSlot(QStringLiteral("Third"));
         // Starts from the first slot again, so that ending on the slot at index 2 is due to F2.
         app->onCamLoad(app->cameraSlots().front(), true);

         click(Qt::Key_F2);
         EXPECT_EQ(app->currentCamera, app->cameraSlots()[2]);
         ToviraCameraGroupsList& cards = app->cameraPanel();
         // From the last card Page Down must wrap to card 0, and from there Page Up must wrap back
         // to the last.
         app->onCamLoad(cards.cameraAt(cards.cameraCount() - 1), true);
         click(Qt::Key_PageDown);
         EXPECT_EQ(cards.currentCamera(), cards.cameraAt(0));
         click(Qt::Key_PageUp);
         EXPECT_EQ(cards.currentCamera(), cards.cameraAt(cards.cameraCount() - 1));
       }},
      {"Ctrl+D clones with the sources' rows as one step that shows and selects the clones",
       [&] {
         ToviraApp::ObjectEntry& source = app->objectEntries()[size_t(sphere)];
         source.flags |= ToviraApp::ObjectEntry::kMaterialModified;
         source.currentMaterial = source.subtreeMaterial = 3;
         // Taken by value because cloning may add a row, and growing the table could invalidate
         // the reference. The source reference is not used after this line.
         const ToviraApp::ObjectEntry copy = source;
         select({sphere});
         SubStatesManager* subStates = app->subStatesManager();
         ASSERT_NE(subStates, nullptr);
         // Cleared so that the modified mark checked further down must come from the cloning.
         subStates->clearModified(kSubStateMaterials);
         // Existing ids lie below the record count, so a clone's id at or above it proves a new
         // object rather than a reused one.
         const int records = scene->objects.recordCount(), before = steps();
         const int treeBefore = w->keyCommandCalls.treeObjectsAdded.size();
         click(Qt::Key_D, Qt::ControlModifier);
         const IdSet clones = selection();
         ASSERT_EQ(clones.size(), 1u);
         const zvdx::MovableUID clone = *clones.begin();
         EXPECT_GE(clone, records) << "a new object";
         EXPECT_EQ(scene->objects.getParent(clone), scene->objects.getParent(sphere));
         const ToviraApp::ObjectEntry& row = app->objectEntries()[size_t(clone)];
         // Showing the clone marks its visibility as changed.
         EXPECT_EQ(row.flags & ~ToviraApp::ObjectEntry::kVisibilityModified, copy.flags);
         EXPECT_EQ(row.currentMaterial, 3);
         EXPECT_EQ(row.subtreeMaterial, 3);
         EXPECT_TRUE(subStates->isModified(kSubStateMaterials));
         EXPECT_EQ(w->keyCommandCalls.treeObjectsAdded.size(), treeBefore + 1);
         EXPECT_EQ(w->keyCommandCalls.treeObjectsAdded.back(), clone);
         EXPECT_EQ(steps(), before + 1);
         EXPECT_EQ(tool(), 2);
         app->onEditUndo(false);
         EXPECT_EQ(selection(), IdSet{sphere});
         app->appProps()->setCurrentTool(7);
         click(Qt::Key_D, Qt::ControlModifier);
         // The undo above brought the count back to its earlier value, so equality here means that
         // Ctrl+D with tool 7 added nothing.
         EXPECT_EQ(steps(), before) << "no clones while a light is placed";
         app->appProps()->setCurrentTool(0);
       }},
      {"no key acts while an offline job renders",
       [&] {
         // Only the state is set by hand, no job is started. W would otherwise turn the tool from
         // 0 to 2.
         app->currentJob.state = kJobRendering;
         click(Qt::Key_W);
         click(Qt::Key_Escape);
         EXPECT_EQ(tool(), 0);
         app->currentJob.state = kJobNone;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// The keys of commands, each with a state the test can read that it
// switches.
TEST_F(KeyboardRoom, CommandKeysSwitchTheirState) {
  // Each row reads one number, clicks one key, reads again and compares the difference with the
  // expected change.
  TestMainWindow* w = testWindow(app->mainWindow());
  // Called while the table is being built, so it sees the axis before any key is sent. With upAxis
  // at 1 the row reads 1 then 0, a change of -1; otherwise 0 then 1.
  const auto upAxisChange = [&] { return zvdx::coreActiveCamera(*app->core())->upAxis == 1 ? -1 : 1; };
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<int()> read;
    // A signed difference. For on/off states -1 means the state was on before the click, as for
    // the light gizmos and animated objects.
    int change;
  };
  // The order of rows matters: L gives 0 to 7 and back, so T starts from 0 and adds 8. In free
  // look the combined reading is 1 for active plus 0 for the hidden interface; leaving gives 0
  // plus 2, a change of 1.
  const Case cases[] = {
      {"Y flips the up axis", Qt::Key_Y, Qt::NoModifier,
       [&] { return zvdx::coreActiveCamera(*app->core())->upAxis == 1 ? 1 : 0; }, upAxisChange()},
      {"Z frames the view", Qt::Key_Z, Qt::NoModifier, [&] { return app->cameraUndoStack()->doneCount(); }, 1},
      {"Alt+Return toggles full screen", Qt::Key_Return, Qt::AltModifier,
       [&] { return w->keyCommandCalls.fullscreenToggles; }, 1},
      {"S toggles snapping", Qt::Key_S, Qt::NoModifier, [&] { return w->keyCommandCalls.snapToggles; }, 1},
      {"Ctrl+R opens the render setup", Qt::Key_R, Qt::ControlModifier,
       [&] { return w->keyCommandCalls.renderSetups; }, 1},
      {"G toggles the light gizmos", Qt::Key_G, Qt::NoModifier, [&] { return w->lightGizmosAction()->isChecked() ? 1 : 0; }, -1},
      {"Ctrl+Alt+T: always on top", Qt::Key_T, Qt::ControlModifier | Qt::AltModifier,
       [&] { return app->appProps()->alwaysOnTop() ? 1 : 0; }, 1},
      {"U: animated objects", Qt::Key_U, Qt::NoModifier,
       [&] { return app->sceneProps()->autoUpdateDynamicObjects() ? 1 : 0; }, -1},
      {"Pause pauses", Qt::Key_Pause, Qt::NoModifier, [&] { return int(app->pauseFlags); }, 1},
      {"Ctrl+Shift+R records", Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier,
       [&] { return w->recordAction()->isChecked() ? 1 : 0; }, 1},
      {"Ctrl+Backspace: quick video record", Qt::Key_Backspace, Qt::ControlModifier,
       [&] { return w->quickRecordAction()->isChecked() ? 1 : 0; }, 1},
      {"Ctrl+K saves a new camera", Qt::Key_K, Qt::ControlModifier, [&] { return int(app->cameraSlots().size()); }, 1},
      {"L starts a new light", Qt::Key_L, Qt::NoModifier, [&] { return tool(); }, 7},
      {"L again stops it", Qt::Key_L, Qt::NoModifier, [&] { return tool(); }, -7},
      {"T picks the focus tool", Qt::Key_T, Qt::NoModifier, [&] { return tool(); }, 8},
      {"` enters free look", Qt::Key_QuoteLeft, Qt::NoModifier, [&] { return app->firstPersonActive ? 1 : 0; }, 1},
      {"Z does not frame in free look", Qt::Key_Z, Qt::NoModifier,
       [&] { return app->cameraUndoStack()->doneCount(); }, 0},
      // Ctrl is the no-clip key of free look and is taken off: this is `,
      // and leaving free look shows the interface it hid.
      {"Ctrl+` in free look leaves it", Qt::Key_QuoteLeft, Qt::ControlModifier,
       [&] { return (app->firstPersonActive ? 1 : 0) + (w->interfaceShown() ? 2 : 0); }, 1},
      {"Ctrl+` hides the interface", Qt::Key_QuoteLeft, Qt::ControlModifier,
       [&] { return w->interfaceShown() ? 1 : 0; }, -1},
      {"Escape shows it again", Qt::Key_Escape, Qt::NoModifier, [&] { return w->interfaceShown() ? 1 : 0; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Special steps are chosen by the row's exact name, so a renamed row must be renamed here as
    // well. The preset is put back after the check, so later rows run with 0.
    if (std::string(c.name) == "Z does not frame in free look") app->mouseNavigation()->activePreset = 3;
    const int before = c.read();
    click(c.key, c.modifiers);
    // A command that probes the scene (Z) runs once no frame is on the devices.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    // Runs the work that the key put off, before the state is read again; otherwise Z would show
    // no new camera step yet.
    app->takeDeferredViewportWork();
    EXPECT_EQ(c.read() - before, c.change);
    if (std::string(c.name) == "Z does not frame in free look") app->mouseNavigation()->activePreset = 0;
    // The first-person modes do nothing while paused.
    if (std::string(c.name) == "Pause pauses") app->onPauseRender(0);
  }
}

// Tilts the camera, then checks that X adds one camera undo step and that the transition ends at
// the level transform.
TEST_F(KeyboardRoom, XLevelsTheCameraInOneSmoothStep) {
  zvdx::CameraParams& camera = *zvdx::coreActiveCamera(*app->core());
  camera.rotateAroundPivot(0.0f, 25.0f);
  camera.changed = 1;
  // Computed before the key is pressed, because the transition changes the camera this is derived
  // from.
  const ZUtils::Transform level = camera.levelTransform();
  const int before = app->cameraUndoStack()->doneCount();
  click(Qt::Key_X);
  // An ASSERT, because the next line dereferences the newest step.
  ASSERT_EQ(app->cameraUndoStack()->doneCount(), before + 1);
  EXPECT_STREQ(app->cameraUndoStack()->newestDone()->name(), "Level Camera");
  // The camera moves over several steps, so its transform is compared only once no transition is
  // running.
  stepCameraTransitionToItsEnd();
  EXPECT_EQ(app->runningCameraTransition(), nullptr);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.transform.m.c[c][i], level.m.c[c][i], 1e-5) << c << i;
}

}  // namespace
}  // namespace apptest
