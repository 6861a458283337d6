// Viewport pointer input on the loaded room: which step takes a mouse event,
// the selection modes of modifiers and presets, gizmo drags as undo steps,
// light placement under the cursor with its wheel tuning, and the focus slots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/object_edit_actions.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Drives a loaded room with hand-built Qt mouse, wheel and focus events and checks the state the
// app is left in. Mouse and wheel events start in widget pixels and go straight to the app's
// viewport handlers, while the gizmo and light tests call the next layer directly in render
// pixels, converted by renderPixel(), and set leftButtonDown themselves. Expected values mostly
// come from a fresh pick at the viewport centre, so they follow whatever the room shows there.
// Within one test the steps share the app, selection and undo stack, so their order matters and
// leftovers have to be cleared between them.
class ViewportInputRoom : public RoomAppTest {
 protected:
  // A failed room start must end SetUp here, because the lines after it use the main window and
  // its viewport.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    viewport = testWindow(app->mainWindow())->viewportWidget();
    centre = QPoint(viewport->width() / 2, viewport->height() / 2);
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // As in Qt, held is the button state after the event: a press includes its own button, a release
  // leaves it out, and a move names no button. The event is handed to the app directly, so no
  // event loop or widget delivery takes part.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(at), button, held, mods);
    app->viewportMouseEvent(&e);
  }
  void press(QPoint at, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    mouse(QEvent::MouseButtonPress, at, b, b, m);
  }
  void release(QPoint at, Qt::MouseButton b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    mouse(QEvent::MouseButtonRelease, at, b, Qt::NoButton, m);
  }
  void move(QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers m = Qt::NoModifier) {
    mouse(QEvent::MouseMove, at, Qt::NoButton, held, m);
  }
  // The angle is in Qt's eighths of a degree, so 120 is one notch of an ordinary wheel. The pixel
  // delta stays empty, which leaves the angle as the only source of motion.
  void wheel(QPoint angle, Qt::KeyboardModifiers m) {
    const QPointF at(centre);
    QWheelEvent e(at, at, QPoint(), angle, Qt::NoButton, m, Qt::NoScrollPhase, false);
    app->viewportWheelEvent(&e);
  }
  // Scales a widget position to the render resolution, which may differ from the widget's size.
  // The division runs in double and truncates only at the end: x 400 in a widget 800 wide gives
  // 960 at a render width of 1920, where integer division would give 0.
  QPoint renderPixel(QPoint at) const {
    return QPoint(int(double(at.x()) / viewport->width() * app->renderResolution.width()),
                  int(double(at.y()) / viewport->height() * app->renderResolution.height()));
  }
  // Picks anew on each call, so a result describes the scene at that moment. Keep a copy when a
  // later step may change what lies under the cursor.
  zvdx::PickPointResult pickAt(QPoint at) {
    const QPoint p = renderPixel(at);
    zvdx::PickPointResult hit;
    app->core()->pickPoint(p.x(), p.y(), hit, false);
    return hit;
  }
  // Runs after each case. The releases go through the event handler, so a drag left open ends the
  // way a user's would before the tool returns to 0. The scene's load state and the pick list are
  // not restored here; cases that change them have to do it.
  void resetInput() {
    release(centre, Qt::LeftButton);
    release(centre, Qt::RightButton);
    app->pauseFlags = 0;
    app->currentJob.state = kJobNone;
    app->appProps()->setCurrentTool(0);
  }
  QWidget* viewport = nullptr;
  QPoint centre;
};

// The cases run in table order on one app, with resetInput() after each. Their lambdas capture by
// reference, so they use the live list, slot and scene of this test.
TEST_F(ViewportInputRoom, MouseEventsReachTheirStep) {
  ASSERT_FALSE(pickAt(centre).noHit) << "the room's centre pixel hits a surface";
  // With a scale of 1 the pick's view depth and the camera's focus distance are compared below
  // without conversion.
  app->sceneProps()->setRenderMetersScale(1.0);
  // One int holds both the modifiers and the button. They can share it because Qt's modifier flags
  // occupy high bits and the mouse buttons used here low ones. Setting the slot here keeps the
  // Ctrl+Alt case independent of the configured shortcut.
  app->currentShortcuts[1] = int(Qt::ControlModifier | Qt::AltModifier) | int(Qt::LeftButton);
  // An object list of another object than the one at the centre.
  const zvdx::MovableUID owner = pickAt(centre).objectId == 0 ? 1 : 0;
  const zvdx::GraphSlot listSlot{zvdx::Graph::kObjectNode, owner, "targets"};
  ToviraObjectListWidget list(QString(), app.get(), &scene(), listSlot, false);
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"paused, without a scene or with an offline job nothing happens",
       [&] {
         // Tool 8 turns a plain left press into a focus drag, as a later case shows. Without it
         // the checks below would hold even if the press got through.
         app->appProps()->setCurrentTool(8);
         const double focus = app->sceneProps()->camFocusDistance();
         app->pauseFlags = 1;
         press(centre, Qt::LeftButton);
         EXPECT_FALSE(app->focusDragActive);
         EXPECT_FALSE(app->leftButtonDown);
         app->pauseFlags = 0;
         // Both job states, rendering and awaiting an update, have to block the press, so each is
         // tried alone with the pause already lifted.
         app->currentJob.state = kJobRendering;
         press(centre, Qt::LeftButton);
         EXPECT_FALSE(app->focusDragActive);
         app->currentJob.state = kJobAwaitingUpdate;
         press(centre, Qt::LeftButton);
         EXPECT_FALSE(app->focusDragActive);
         app->currentJob.state = kJobNone;
         // A scene still loading takes no pointer input either.
         scene().loadState = 1;
         press(centre, Qt::LeftButton);
         EXPECT_FALSE(app->focusDragActive);
         EXPECT_FALSE(app->leftButtonDown);
         // resetInput() does not touch the load state, and leaving it at 1 would block the presses
         // of the later cases.
         scene().loadState = 0;
         // Nor does an application without a core, which must not crash.
         ToviraApp bare;
         // Built by hand because mouse() sends to the fixture's app, while this event has to reach
         // the bare one.
         QMouseEvent click(QEvent::MouseButtonPress, QPointF(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         EXPECT_FALSE(bare.viewportMouseEvent(&click));
         EXPECT_FALSE(bare.focusDragActive);
         // Checked once after all the refused presses: a single accepted one would have set the
         // focus to the pick distance.
         EXPECT_EQ(app->sceneProps()->camFocusDistance(), focus);
       }},
      {"Ctrl+Alt+left: 50 pixels right add 5 as one camera step",
       [&] {
         // A known start makes the sum exact: 50 pixels at 0.1 each add 5, so 3 becomes 8.
         app->sceneProps()->setCamFocusDistance(3.0);
         const int steps = app->cameraUndoStack()->size();
         const Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::AltModifier;
         const QPoint start(20, 20);
         press(start, Qt::LeftButton, mods);
         EXPECT_TRUE(app->focusDragActive);
         // A purely vertical move leaves the distance alone but still updates the last position,
         // from which the next move is measured.
         move(start + QPoint(0, 10), Qt::LeftButton, mods);
         EXPECT_DOUBLE_EQ(app->sceneProps()->camFocusDistance(), 3.0) << "no horizontal motion";
         EXPECT_EQ(app->focusDragLastPos, start + QPoint(0, 10));
         // Two moves of 25 pixels add 2.5 each, 3 to 5.5 to 8. Splitting the motion shows that the
         // moves of one drag merge into a single camera undo step.
         move(start + QPoint(25, 10), Qt::LeftButton, mods);
         move(start + QPoint(50, 10), Qt::LeftButton, mods);
         EXPECT_NEAR(app->sceneProps()->camFocusDistance(), 8.0, 1e-6);
         EXPECT_EQ(app->cameraUndoStack()->size(), steps + 1);
         release(start + QPoint(50, 10), Qt::LeftButton, mods);
         EXPECT_FALSE(app->focusDragActive);
       }},
      {"tool 8: a left press starts a focus drag at the pick distance",
       [&] {
         app->appProps()->setCurrentTool(8);
         press(centre, Qt::LeftButton);
         EXPECT_TRUE(app->focusDragActive);
         EXPECT_NEAR(app->sceneProps()->camFocusDistance(), pickAt(centre).viewDepth, 1e-4);
       }},
      {"right press starts first-person navigation, Ctrl+right does not",
       [&] {
         app->setPickList(&list);
         press(centre, Qt::RightButton, Qt::ControlModifier);
         EXPECT_FALSE(app->fpsNavigationActive);
         release(centre, Qt::RightButton, Qt::ControlModifier);
         press(centre, Qt::RightButton);
         EXPECT_TRUE(app->fpsNavigationActive);
         // Set again because the Ctrl+right release above may already have cleared it; the final
         // check needs a list that this release takes away.
         app->setPickList(&list);
         release(centre, Qt::RightButton);
         EXPECT_FALSE(app->fpsNavigationActive);
         EXPECT_EQ(app->pickList(), nullptr) << "the release leaves the pick-list mode";
       }},
      {"tool 6: hovering shows whether the list takes the object; a navigation drag picks nothing",
       [&] {
         app->setPickList(&list);
         // Setting a pick list is enough to switch to tool 6; the case never selects the tool
         // itself.
         ASSERT_EQ(app->currentTool(), 6);
         const zvdx::PickPointResult hit = pickAt(centre);
         const zvdx::GraphSlot picked{zvdx::Graph::kObjectNode, int32_t(hit.objectId), nullptr};
         // Counts done steps rather than the stack's size, since an undone step can stay on the
         // stack for redo.
         const int steps = app->undoStack()->doneCount();
         move(centre, Qt::NoButton);
         EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor) << "not in the list yet";
         // The press only marks the click as pending; the connection is made on release, which
         // leaves room for a drag to cancel it.
         press(centre, Qt::LeftButton);
         EXPECT_TRUE(app->pickListClickPending);
         release(centre, Qt::LeftButton);
         EXPECT_TRUE(scene().graph.isConnectedWithKind(picked, listSlot, 0));
         EXPECT_EQ(app->undoStack()->doneCount(), steps + 1);
         move(centre, Qt::NoButton);
         EXPECT_EQ(viewport->cursor().shape(), Qt::ForbiddenCursor) << "a member now";
         // The object has to leave the list again, or the check after the cancelled click would
         // find the old connection.
         ASSERT_TRUE(app->undoStack()->undo());
         // Middle-drag pans (a navigation binding) between press and release.
         press(centre, Qt::LeftButton);
         // This move reports only the middle button although the left was pressed before it.
         // Starting the navigation clears the pending click, so the left release further down has
         // nothing to complete.
         move(centre + QPoint(10, 0), Qt::MiddleButton);
         EXPECT_NE(app->mouseNavigation()->operation, MouseNavigation::kNone);
         EXPECT_FALSE(app->pickListClickPending);
         move(centre + QPoint(10, 0), Qt::NoButton);
         release(centre + QPoint(10, 0), Qt::LeftButton);
         EXPECT_FALSE(scene().graph.isConnected(picked, listSlot)) << "the drag cancelled the click";
         EXPECT_EQ(app->undoStack()->doneCount(), steps);
         // The list is a local of this test, so the app must not keep a pointer to it once the
         // test returns.
         app->setPickList(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    resetInput();
  }
}

// Checks the mapping as a plain table, 8 modifier sets by 4 presets, without sending events. Alt
// together with Ctrl or Shift gives 0 in every preset, and in the last column all other sets give
// 1.
TEST_F(ViewportInputRoom, SelectionModesFollowModifiersAndPreset) {
  const int ctrl = int(Qt::ControlModifier), alt = int(Qt::AltModifier), shift = int(Qt::ShiftModifier);
  struct Case {
    const char* name;
    int modifiers;
    // The column index is the preset number passed to gizmoSelectionMode(), so the order must
    // match: Ctrl with preset 1 has to give 4.
    int modes[4];  // 3ds Max, Maya, SketchUp, another preset
  } cases[] = {
      {"none", 0, {1, 1, 1, 1}},
      {"Ctrl", ctrl, {3, 4, 3, 1}},
      {"Alt", alt, {4, 0, 0, 1}},
      {"Shift", shift, {2, 2, 2, 1}},
      {"Ctrl+Shift", ctrl | shift, {2, 3, 4, 1}},
      {"Ctrl+Alt", ctrl | alt, {0, 0, 0, 0}},
      {"Alt+Shift", alt | shift, {0, 0, 0, 0}},
      {"all three", ctrl | alt | shift, {0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    for (int preset = 0; preset < 4; ++preset)
      EXPECT_EQ(ToviraApp::gizmoSelectionMode(c.modifiers, preset), c.modes[preset]) << c.name << " preset " << preset;
}

// Each click or drag is a series of processGizmoPointer() calls: one with leftButtonDown newly
// true is the press, the next with it false is the release. The selection made by the last click
// is what the pivot and handle drags further down act on.
TEST_F(ViewportInputRoom, ClickAndDragStepsOfTheGizmo) {
  zvdx::SceneGizmos& gizmos = *scene().gizmos;
  UndoStack& undo = *app->undoStack();
  const zvdx::PickPointResult hit = pickAt(centre);
  ASSERT_FALSE(hit.noHit);
  // The id later indexes the object entries, so a negative one must stop the test here.
  ASSERT_GE(hit.objectId, 0);
  const QPoint at = renderPixel(centre);
  app->appProps()->setCurrentTool(1);
  app->appProps()->setToolGroupSelect(false);

  // A click that selects: one step, recorded without being run again. The
  // cursor hovers there first, as a real click's pointer does.
  ASSERT_TRUE(tickFrames(1));
  app->processGizmoPointer(at.x(), at.y(), 0);
  int steps = undo.size();
  app->leftButtonDown = true;
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = false;
  app->processGizmoPointer(at.x(), at.y(), 0);
  ASSERT_FALSE(scene().objects.selection.empty());
  ASSERT_EQ(undo.size(), steps + 1);
  EXPECT_STREQ(undo.newestDone()->name(), "Select Objects");
  EXPECT_TRUE(app->selectedObjects.contains(hit.objectId));
  EXPECT_EQ(undo.doneCount(), undo.size()) << "recorded as done";
  // With group select the parents join.
  const zvdx::MovableUID parent = scene().objects.getParent(hit.objectId);
  ASSERT_GE(parent, 0) << "the room's objects sit in groups";
  // Empties the selection so that the next click has to select afresh.
  app->selectNone();
  app->appProps()->setToolGroupSelect(true);
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = true;
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = false;
  app->processGizmoPointer(at.x(), at.y(), 0);
  EXPECT_TRUE(app->selectedObjects.contains(parent));
  app->appProps()->setToolGroupSelect(false);
  // The parent from the previous click has to go first, or its absence after the next click could
  // not be shown.
  app->selectNone();
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = true;
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = false;
  app->processGizmoPointer(at.x(), at.y(), 0);
  EXPECT_FALSE(app->selectedObjects.contains(parent)) << "without it only the hit";
  EXPECT_TRUE(app->selectedObjects.contains(hit.objectId));

  // A drag that ends where it started moves nothing.
  app->appProps()->setCurrentTool(2);
  // The count is read again because the clicks and selection changes above may have added steps.
  steps = undo.size();
  app->leftButtonDown = true;
  app->processGizmoPointer(at.x(), at.y(), 0);
  app->leftButtonDown = false;
  app->processGizmoPointer(at.x(), at.y(), 0);
  // The press may still record another kind of step, so the new entries are checked by type
  // instead of requiring an unchanged count.
  for (int i = steps; i < undo.size(); ++i) EXPECT_EQ(dynamic_cast<MoveObjectsAction*>(undo.at(i)), nullptr);

  // With tool 5 a press on the placement handle starts a pivot placement,
  // deleted when the button comes up without a move.
  app->appProps()->setCurrentTool(5);
  // Setting the hovered handle directly replaces the hit test, so the test need not know where the
  // handle is drawn on screen.
  gizmos.hoveredHandle = zvdx::SceneGizmos::kMoveSurface;
  app->leftButtonDown = true;
  app->processGizmoPointer(at.x(), at.y(), 0);
  // While the button is down the placement lives in pendingPlacementAction and not on the undo
  // stack; the release decides whether it is recorded or dropped.
  EXPECT_NE(dynamic_cast<PlacePivotsAction*>(app->pendingPlacementAction.get()), nullptr);
  app->leftButtonDown = false;
  app->processGizmoPointer(at.x(), at.y(), 0);
  EXPECT_EQ(app->pendingPlacementAction, nullptr);
  // Dragged over the surface it records one step whose undo and redo put the
  // world-space pivot back and forth, whatever space the tool used.
  {
    const zvdx::MovableUID id = hit.objectId;
    ASSERT_TRUE(scene().objects.selection.contains(id));
    // Applies the object's matrix to the stored pivot without adding the offset. The checks below
    // use only differences between such results.
    auto worldPivot = [&] { return scene().objects.getTransform(id).m * scene().objects.getPivot(id); };
    const ZUtils::Vector before = worldPivot();
    // With local space on, the tool works in the object's axes while the checks compare in world
    // axes, which would expose a mix-up of the two.
    app->appProps()->setUseLocalSpace(true);
    ASSERT_TRUE(tickFrames(1));
    gizmos.updateFromSelection();
    steps = undo.size();
    // Set after the frame and the gizmo refresh, so that neither can replace it before the press.
    gizmos.hoveredHandle = zvdx::SceneGizmos::kMoveSurface;
    app->leftButtonDown = true;
    app->processGizmoPointer(at.x(), at.y(), 0);
    // The motion happens with the button still down, and the release comes at the same point, so
    // the release itself adds no movement.
    app->processGizmoPointer(at.x() + 40, at.y() + 25, 0);
    app->leftButtonDown = false;
    app->processGizmoPointer(at.x() + 40, at.y() + 25, 0);
    ASSERT_EQ(undo.size(), steps + 1);
    ASSERT_NE(dynamic_cast<PlacePivotsAction*>(undo.newestDone()), nullptr);
    const ZUtils::Vector placed = worldPivot();
    // Without a real displacement the undo and redo checks below would pass on a pivot that never
    // moved.
    EXPECT_GT((placed - before).length(), 1e-4f) << "the pivot moved over the surface";
    undo.undo();
    EXPECT_LT((worldPivot() - before).length(), 1e-4f);
    undo.redo();
    EXPECT_LT((worldPivot() - placed).length(), 1e-4f);
    app->appProps()->setUseLocalSpace(false);
  }

  // Drags on a handle: one move step, along the world when the gizmo forced it.
  struct Drag {
    const char* name;
    int tool;
    int handle;
    bool localSpace;
    // The space the recorded action must carry, 1 for local and 0 for world. It can differ from
    // the requested one: the trackball row asks for local and expects 0.
    int space;
  } drags[] = {{"translate along x", 2, 1, true, 1},
               {"translate in world space", 2, 1, false, 0},
               {"trackball in local space turns along the world", 3, 12, true, 0}};
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.name);
    app->appProps()->setCurrentTool(d.tool);
    app->appProps()->setUseLocalSpace(d.localSpace);
    // The gizmo takes the tool and the space with the next frame.
    ASSERT_TRUE(tickFrames(1));
    gizmos.updateFromSelection();
    // Read per row, because each drag leaves one more step behind and the selection carries over
    // to the next.
    steps = undo.size();
    gizmos.hoveredHandle = d.handle;
    app->leftButtonDown = true;
    app->processGizmoPointer(at.x(), at.y(), 0);
    app->processGizmoPointer(at.x() + 40, at.y() + 25, 0);
    app->leftButtonDown = false;
    app->processGizmoPointer(at.x() + 40, at.y() + 25, 0);
    ASSERT_EQ(undo.size(), steps + 1);
    auto* moved = dynamic_cast<MoveObjectsAction*>(undo.newestDone());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->space(), d.space);
    EXPECT_TRUE(app->objectEntries()[size_t(hit.objectId)].flags & ToviraApp::ObjectEntry::kTransformModified);
  }

  // During a file drag the gizmo only places the drop.
  app->appProps()->setCurrentTool(2);
  steps = undo.size();
  app->dropPreviewActive = true;
  // A value the call has to overwrite: ending at the identity shows that the drop transform was
  // really written and not just left at its default.
  app->dropTransform.offset = ZUtils::Vector(9, 9, 9);
  app->processGizmoPointer(at.x(), at.y(), 0);
  EXPECT_EQ(undo.size(), steps);
  EXPECT_TRUE(app->dropTransform == ZUtils::Transform()) << "nothing moved: the identity";
  app->dropPreviewActive = false;
}

TEST_F(ViewportInputRoom, LightsFollowTheSurfaceAndTheWheelTunesThem) {
  app->sceneProps()->setRenderMetersScale(1.0);
  auto* object = static_cast<zvdx::MovableObject*>(
      scene().createExtensionObject(zvdx::kObjectLight, "Placed", {zvdx::kInvalidMovableUID, false, false, true}));
  ASSERT_NE(object, nullptr);
  // Hands the app a light created directly in the scene, so placement can be tested without the
  // user action that normally starts it.
  app->placedLight = object;
  app->appProps()->setCurrentTool(7);
  const QPoint at = renderPixel(centre);
  const zvdx::PickPointResult hit = pickAt(centre);
  ASSERT_FALSE(hit.noHit);
  const zvdx::CameraParams* camera = zvdx::coreActiveCamera(*app->core());
  const ZUtils::Vector up = camera->worldUp();
  auto dot = [](const ZUtils::Vector& a, const ZUtils::Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const ZUtils::Vector n = hit.normal;
  // Mirrors the view ray at the surface, d - 2(d·n)n, which needs a unit normal. For d = (0,0,-1)
  // and n = (0,0,1) the dot product is -1 and the result (0,0,1), straight back.
  const ZUtils::Vector reflected = hit.direction - n * (2.0f * dot(hit.direction, n));
  auto property = [&](const char* name) { return object->properties.find(name); };
  // Type 3 is placed at the bare distance, unlike type 8 below, which adds its radius.
  property("type")->setInt(3);
  app->appProps()->setPlaceLightsDistance(0.5f);
  // Snapping would shift the light away from the hit point that the expected positions are built
  // on.
  app->appProps()->setPlaceLightsSnapOn(false);

  struct Orient {
    int mode;
    // The axis is where the light's third matrix column must point, the offset the direction it is
    // moved away from the hit. Modes 0 to 3 move along the normal whatever their axis; mode 4 uses
    // the reflected ray for both.
    ZUtils::Vector axis, offset;
  } orients[] = {{0, up, n}, {1, up * -1.0f, n}, {2, n, n}, {3, n * -1.0f, n}, {4, reflected, reflected}};
  for (const Orient& o : orients) {
    SCOPED_TRACE(o.mode);
    app->appProps()->setPlaceLightsOrientMode(o.mode);
    app->placeLightAtCursor(at.x(), at.y(), 0, false);
    const ZUtils::Transform t = scene().objects.getTransform(object->id);
    // Normalised so that a scale in the matrix does not matter; a dot product of 1 with the
    // expected unit axis then means the same direction.
    const ZUtils::Vector axis = t.m.c[2] * (1.0f / t.m.c[2].length());
    EXPECT_NEAR(dot(axis, o.axis), 1.0f, 1e-4);
    // The factor 0.5 is the placement distance set above and must change with it.
    const ZUtils::Vector want = hit.position + o.offset * 0.5f;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.offset[k], want[k], 1e-3) << k;
  }
  EXPECT_TRUE(app->lightPlacementActive);

  // A sphere rests on the surface.
  app->appProps()->setPlaceLightsOrientMode(2);
  property("type")->setInt(8);
  const float radius = property("radius")->value.floatValue();
  app->placeLightAtCursor(at.x(), at.y(), 0, false);
  const ZUtils::Vector sphere = scene().objects.getTransform(object->id).offset;
  // The radius comes on top of the distance, so the gap to the surface stays the same for any
  // size: with a radius of 0.25 the sphere's centre is 0.75 from the hit and its skin 0.5.
  const ZUtils::Vector rest = hit.position + n * (0.5f + radius);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(sphere[k], rest[k], 1e-3) << k;

  // Snapping: a commit makes the snapped point the anchor.
  struct Snap {
    // Rounds to the nearest multiple, halves away from zero: 0.25 / 0.5 = 0.5 goes to 1 step,
    // -0.25 to -1 step, 0.2 / 0.5 = 0.4 to none, and 3.1 / 2 = 1.55 to 2 steps, which is 4.
    float step, x, snapped;
  } snaps[] = {{0.5f, 0.25f, 0.5f}, {0.5f, -0.25f, -0.5f}, {0.5f, 0.2f, 0.0f}, {2.0f, 3.1f, 4.0f}};
  for (const Snap& s : snaps) EXPECT_FLOAT_EQ(ToviraApp::snapToStep(s.step, s.x), s.snapped) << s.x;
  app->appProps()->setPlaceLightsSnapOn(true);
  app->appProps()->setPlaceLightsSnapDistance(0.5f);
  // The snap grid runs through the anchor. One placed far off the hit makes it unlikely that a
  // grid point falls on the hit, where snapping would change nothing.
  app->placementAnchor = hit.position + ZUtils::Vector(100, 100, 100);
  // The last argument commits, which replaces the anchor with the snapped point; the next line
  // reads the new one.
  app->placeLightAtCursor(at.x(), at.y(), 0, true);
  const ZUtils::Vector anchor = app->placementAnchor;
  const ZUtils::Vector shift = anchor - hit.position;
  EXPECT_NEAR(dot(shift, n), 0.0f, 1e-3) << "the snap stays on the surface's plane";
  // With a step of 0.5 each of the two in-plane axes moves by at most 0.25, so the longest shift
  // is the diagonal, 0.5 * sqrt(0.5), about 0.354.
  EXPECT_LE(std::sqrt(dot(shift, shift)), 0.5f * std::sqrt(0.5f) + 1e-3) << "by at most half a step each way";
  EXPECT_GT(std::sqrt(dot(shift, shift)), 1e-4) << "the far anchor's grid does not pass through the hit";
  const ZUtils::Vector lightAt = scene().objects.getTransform(object->id).offset;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(lightAt[k], anchor[k] + n[k] * (0.5f + radius), 1e-3) << "the sphere sits on the anchor";
  app->appProps()->setPlaceLightsSnapOn(false);

  // The wheel with one modifier tunes the placement.
  struct Wheel {
    const char* name;
    int type;
    float distance;
    // The mode wraps over 0 to 4 and moves by one per event whatever the angle's size: a positive
    // angle lowers it, so 0 becomes 4, and a negative one raises it, so 4 becomes 0.
    int orient;
    // The Alt rows carry the angle in x, because Qt on some platforms reports the wheel as
    // horizontal while Alt is held.
    QPoint angle;
    Qt::KeyboardModifiers mods;
    std::function<void()> check;
  };
  // The property holds radians, so it is converted to degrees. It is read once before the table,
  // which works only because no row ahead of the Shift row changes it.
  const float fallBefore = property("fallsize_spot")->value.floatValue() * 180.0f / 3.14159265f;
  // A Ctrl notch is worth 0.05 and scales with the angle: 0.02 + 0.05 = 0.07, while 0.02 - 0.05
  // would be -0.03 and is held at 0.01. An angle of -15 is an eighth of a notch, so 1 drops by
  // 0.00625.
  const Wheel wheels[] = {
      {"Ctrl towards the user stops at the least step", 3, 0.02f, 0, {0, -120}, Qt::ControlModifier,
       [&] { EXPECT_FLOAT_EQ(app->appProps()->placeLightsDistance(), 0.01f); }},
      {"Ctrl away adds 0.05", 3, 0.02f, 0, {0, 120}, Qt::ControlModifier,
       [&] { EXPECT_FLOAT_EQ(app->appProps()->placeLightsDistance(), 0.07f); }},
      {"Ctrl, a high-resolution step of -15", 3, 1.0f, 0, {0, -15}, Qt::ControlModifier,
       [&] { EXPECT_FLOAT_EQ(app->appProps()->placeLightsDistance(), 1.0f - 0.125f * 0.05f); }},
      {"Alt up from 0 wraps to 4", 3, 1.0f, 0, {120, 0}, Qt::AltModifier,
       [&] { EXPECT_EQ(app->appProps()->placeLightsOrientMode(), 4); }},
      {"Alt up from 4 goes to 3", 3, 1.0f, 4, {120, 0}, Qt::AltModifier,
       [&] { EXPECT_EQ(app->appProps()->placeLightsOrientMode(), 3); }},
      {"Alt down from 4 wraps to 0", 3, 1.0f, 4, {-120, 0}, Qt::AltModifier,
       [&] { EXPECT_EQ(app->appProps()->placeLightsOrientMode(), 0); }},
      {"Alt down from 0 goes to 1", 3, 1.0f, 0, {-120, 0}, Qt::AltModifier,
       [&] { EXPECT_EQ(app->appProps()->placeLightsOrientMode(), 1); }},
      {"Alt, a high-resolution +15 steps down as a notch", 3, 1.0f, 2, {15, 0}, Qt::AltModifier,
       [&] { EXPECT_EQ(app->appProps()->placeLightsOrientMode(), 1); }},
      {"Shift widens a spot by 3 degrees a notch", 4, 1.0f, 0, {0, 120}, Qt::ShiftModifier,
       [&] {
         EXPECT_NEAR(property("fallsize_spot")->value.floatValue() * 180.0f / 3.14159265f, fallBefore + 3.0f, 1e-3);
       }},
  };
  for (const Wheel& w : wheels) {
    SCOPED_TRACE(w.name);
    // Type, distance and mode are set for each row, so what the previous wheel event changed does
    // not carry over.
    property("type")->setInt(w.type);
    app->appProps()->setPlaceLightsDistance(w.distance);
    app->appProps()->setPlaceLightsOrientMode(w.orient);
    wheel(w.angle, w.mods);
    w.check();
  }
  // Point and IES lights keep their size.
  for (int type : {3, 6}) {
    property("type")->setInt(type);
    const float r = property("radius")->value.floatValue();
    const float fall = property("fallsize_spot")->value.floatValue();
    wheel({0, 120}, Qt::ShiftModifier);
    // Compared exactly, because the wheel must not write these values at all, not even with a
    // rounding error.
    EXPECT_EQ(property("radius")->value.floatValue(), r) << type;
    EXPECT_EQ(property("fallsize_spot")->value.floatValue(), fall) << type;
  }
  app->placedLight = nullptr;
}

// First drops an operation in progress, then checks what decides about pausing, and last the
// return of the focus. The parts share one app, so each leaves the pause flags at 0 for the next.
TEST_F(ViewportInputRoom, LosingTheFocusDropsHeldInputAndPauses) {
  MouseNavigation& nav = *app->mouseNavigation();
  // An orbit in progress: one camera step, the operation ended, no movement bits.
  const int steps = app->cameraUndoStack()->size();
  nav.beginOperation(MouseNavigation::kOrbit);
  // Turns the camera while the orbit is open, so that ending it has a change to record as the one
  // camera step.
  app->core()->rotateCamera(10.0f, 5.0f, nullptr);
  zvdx::coreActiveCamera(*app->core())->movementKeys = 5;
  app->leftButtonDown = true;
  app->onFocusOut();
  EXPECT_EQ(app->cameraUndoStack()->size(), steps + 1);
  EXPECT_EQ(nav.operation, MouseNavigation::kNone);
  EXPECT_EQ(zvdx::coreActiveCamera(*app->core())->movementKeys, 0u);
  EXPECT_FALSE(app->leftButtonDown);
  // Shows bit 2 staying clear while the setting is off, the baseline for the table below, which
  // switches it on.
  EXPECT_EQ(app->pauseFlags & 2u, 0u) << "the tests start without the pause on focus loss";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Whether losing the focus must set pause bit 2. Any one of the three activities in the later
    // rows is enough to keep rendering going.
    bool paused;
  } cases[] = {
      {"nothing holds it", [] {}, true},
      {"a live-link host is connected", [&] { app->liveLinkState().state = 2; }, false},
      {"an offline job renders", [&] { app->currentJob.state = kJobRendering; }, false},
      {"the streaming server runs", [&] { app->remoteStreamingActive = true; }, false},
  };
  app->appProps()->setPauseOnLostFocus(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    app->onFocusOut();
    EXPECT_EQ((app->pauseFlags & 2u) != 0, c.paused);
    // All the states are reset after every row, whichever one it set, so each row tests a single
    // reason.
    app->liveLinkState().state = 0;
    app->currentJob.state = kJobNone;
    app->remoteStreamingActive = false;
    // Clears the bit set by the first row, which would otherwise still be there when the next rows
    // expect no pause.
    app->onPauseRender(0);
  }

  // Back in focus: bits 2 and 4 go, the run action follows what remains.
  struct Back {
    // Only bits 2 and 4 are removed: 7 is 1 + 2 + 4 and leaves 1, a pause that regaining the focus
    // must not lift.
    uint32_t before, after;
  } backs[] = {{2, 0}, {6, 0}, {7, 1}};
  for (const Back& b : backs) {
    app->onPauseRender(b.before);
    app->onFocusIn();
    EXPECT_EQ(app->pauseFlags, b.after) << b.before;
    // The action is checked only when no pause bit remains, so the row ending at 1 expects it
    // unchecked.
    EXPECT_EQ(testWindow(app->mainWindow())->runAction()->isChecked(), b.after == 0) << b.before;
  }
  app->onPauseRender(0);
}

}  // namespace
}  // namespace apptest
