// The viewport's tools and selection pick what lies under the pointer with
// probes on the device, which would wait out a frame on it. On the room,
// with a whole sample held on the device, each tool's input is taken at
// once and its result, once the frame is done, is the one the same input
// gives with idle devices: the same focus distance, the same object in the
// pick list, a light placed at the same spot as one step, the same
// selection of a click and of a rectangle, the same framing.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/held_frame.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// The helpers send mouse events straight to the application and turn each outcome into text, so a
// run on idle devices and a run with a frame held can be compared as two strings.
class ViewportPicksRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    ownDenoiser = true;
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    viewport = testWindow(app->mainWindow())->viewportWidget();
    centre = QPoint(viewport->width() / 2, viewport->height() / 2);
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // `button` is the one that changed and `held` the ones down after the event, as Qt reports them,
  // so a release passes NoButton. The handler is called directly, past Qt's event queue, and has
  // returned when this returns.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), button, held, Qt::NoModifier);
    app->viewportMouseEvent(&e);
  }
  void press(QPoint at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
  void release(QPoint at) { mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
  void move(QPoint at, Qt::MouseButtons held) { mouse(QEvent::MouseMove, at, Qt::NoButton, held); }
  void click(QPoint at) {
    move(at, Qt::NoButton);
    press(at);
    release(at);
  }
  // Scales a widget point to a render pixel, rounding down: x 400 in a widget 800 wide over a
  // render 400 wide is pixel 200. It asks the core directly, not a tool, and is called here only
  // before a frame is held.
  zvdx::PickPointResult pickAt(QPoint at) {
    const QPoint p(int(double(at.x()) / viewport->width() * app->renderResolution.width()),
                   int(double(at.y()) / viewport->height() * app->renderResolution.height()));
    zvdx::PickPointResult hit;
    app->core()->pickPoint(p.x(), p.y(), hit, false);
    return hit;
  }
  // The set sorts the ids and drops repeats, so the order of selecting does not matter: 7 then 3
  // gives "3 7 ".
  std::string selection() {
    std::set<zvdx::MovableUID> ids;
    for (zvdx::MovableUID id : app->selectedObjects) ids.insert(id);
    std::string out;
    for (zvdx::MovableUID id : ids) out += std::to_string(id) + " ";
    return out;
  }
  // The steps each history gained since `from`, undone again.
  std::string stepsSince(int general, int camera) {
    // One new general step and no camera step reads " steps 1+0". As part of the compared text, it
    // catches an input that lands in the right place but in a different number of steps.
    return " steps " + std::to_string(app->undoStack()->doneCount() - general) + "+" +
           std::to_string(app->cameraUndoStack()->doneCount() - camera);
  }
  // An undo that returns false ends its loop too, so a history that refuses cannot hang the test.
  void undoTo(int general, int camera) {
    while (app->undoStack()->doneCount() > general && app->undoStack()->undo()) {
    }
    while (app->cameraUndoStack()->doneCount() > camera && app->cameraUndoStack()->undo()) {
    }
  }
  // Four decimals hide rounding noise between two runs: 1.00001 and 1.00004 both print as 1.0000.
  static std::string vector(const ZUtils::Vector& v) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.4f %.4f %.4f)", double(v.x), double(v.y), double(v.z));
    return text;
  }
  QWidget* viewport = nullptr;
  QPoint centre;
};

// Each case runs twice from the same set-up. The first run, on idle devices, records the expected
// text; the second gives the same input while a sample is held on the device, and must end with
// that text once the frame is done.
TEST_F(ViewportPicksRoom, ToolsAndSelectionTakeInputAtOnceWhileAFrameIsOnTheDeviceAndLandTheSame) {
  zvdx::ToviraCore& core = *app->core();
  const zvdx::PickPointResult atCentre = pickAt(centre);
  ASSERT_FALSE(atCentre.noHit) << "the room's centre pixel hits an object";
  ASSERT_GE(atCentre.objectId, 0);
  // An object list of another object than the one at the centre.
  const zvdx::MovableUID owner = atCentre.objectId == 0 ? 1 : 0;
  // With object 0 at the centre the list belongs to object 1, otherwise to object 0, so a click at
  // the centre never offers the list its own owner.
  const zvdx::GraphSlot listSlot{zvdx::Graph::kObjectNode, owner, "targets"};
  ToviraObjectListWidget list(QString(), app.get(), &scene(), listSlot, false);
  const zvdx::GraphSlot picked{zvdx::Graph::kObjectNode, int32_t(atCentre.objectId), nullptr};
  // Filled by the light case's set-up in each run, as each run makes a light of its own, and read
  // by that case's result.
  zvdx::MovableUID light = zvdx::kInvalidMovableUID;

  // Only `input` runs while the frame is held. `result` is also called before the input, so it
  // must work on the state that `setUp` leaves.
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> input;
    std::function<std::string()> result;
    std::function<void()> tearDown;
  };
  const Case cases[] = {
      {"the focus picker's drag",
       [&] {
         // Both runs start from this value, so a distance left by the first cannot pass for a
         // result of the second.
         app->sceneProps()->setCamFocusDistance(0.25);
         app->appProps()->setCurrentTool(8);
       },
       [&] {
         press(centre);
         move(centre + QPoint(30, -20), Qt::LeftButton);
         move(centre + QPoint(60, -10), Qt::LeftButton);
         release(centre + QPoint(60, -10));
       },
       [&] {
         char text[32];
         std::snprintf(text, sizeof text, "%.5f", app->sceneProps()->camFocusDistance());
         return std::string(text);
       },
       [&] { app->appProps()->setCurrentTool(0); }},
      {"a pick-list click",
       [&] {
         app->setPickList(&list);
         // A failed ASSERT leaves only this lambda; the loop's ASSERT_NO_FATAL_FAILURE around
         // setUp is what then stops the test.
         ASSERT_EQ(app->currentTool(), 6);
       },
       [&] { click(centre); },
       [&] {
         return std::string(scene().graph.isConnectedWithKind(picked, listSlot, 0) ? "in the list"
                                                                                   : "not in it") +
                (viewport->cursor().shape() == Qt::CrossCursor ? ", the list takes it" : ", refused");
       },
       [&] {
         app->setPickList(nullptr);
         // The result reads the cursor's shape, so a cross left from the first run would show in
         // the second.
         viewport->unsetCursor();
       }},
      {"a light placed by a click",
       [&] {
         app->onObjectsNew(1, 3, false);
         ASSERT_NE(app->placedLight, nullptr);
         // The id is kept because `placedLight` may point to the next light once the click has
         // placed this one.
         light = static_cast<zvdx::MovableObject*>(app->placedLight)->id;
       },
       [&] {
         // The pointer hovers at one spot and clicks at another, so the light's final offset tells
         // which of the two events placed it.
         move(centre + QPoint(-40, 10), Qt::NoButton);
         click(centre + QPoint(25, 15));
       },
       [&] {
         const bool next =
             app->placedLight && static_cast<zvdx::MovableObject*>(app->placedLight)->id != light;
         return vector(scene().objects.getTransform(light).offset) +
                (next ? " and the next follows" : " alone") +
                (scene().graph.isConnected({zvdx::Graph::kObjectNode, light},
                                           {zvdx::Graph::kTemporaryObjectsNode, 0})
                     ? " temporary"
                     : " placed");
       },
       [&] { app->appProps()->setCurrentTool(0); }},
      {"a selection click", [&] { app->appProps()->setCurrentTool(1); }, [&] { click(centre); },
       [&] { return selection(); }, [&] { app->appProps()->setCurrentTool(0); }},
      {"a selection rectangle", [&] { app->appProps()->setCurrentTool(1); },
       [&] {
         // In a viewport of 800 by 600 the centre is (400, 300), and the rectangle runs from (200,
         // 180) to (560, 450).
         const QPoint from = centre - QPoint(viewport->width() / 4, viewport->height() / 5);
         move(from, Qt::NoButton);
         press(from);
         move(from + QPoint(40, 10), Qt::LeftButton);
         move(centre + QPoint(viewport->width() / 5, viewport->height() / 4), Qt::LeftButton);
         release(centre + QPoint(viewport->width() / 5, viewport->height() / 4));
       },
       [&] { return selection(); }, [&] { app->appProps()->setCurrentTool(0); }},
      {"framing the scene (Z)", [&] { app->selectNone(); }, [&] { app->onFrameView(); },
       [&] {
         // Framing moves the camera over time, so the offset is read only after the transition has
         // been stepped to its end.
         stepCameraTransitionToItsEnd();
         return vector(zvdx::coreActiveCamera(core)->transform.offset);
       },
       [&] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before setUp, so steps made by the set-up appear in `before`, `idle` and the final
    // text alike, and undoTo takes them back as well.
    int general = app->undoStack()->doneCount(), camera = app->cameraUndoStack()->doneCount();
    ASSERT_NO_FATAL_FAILURE(c.setUp());
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    const std::string before = c.result() + stepsSince(general, camera);
    c.input();
    ASSERT_FALSE(app->viewportWorkDeferred()) << "idle devices pick at once";
    const std::string idle = c.result() + stepsSince(general, camera);
    // Without this check an input that did nothing would pass the later comparison in both runs.
    EXPECT_NE(idle, before) << "the input does something";
    c.tearDown();
    undoTo(general, camera);
    // A transition still under way would otherwise carry on into the next run and change what its
    // picks see.
    stepCameraTransitionToItsEnd();

    general = app->undoStack()->doneCount();
    camera = app->cameraUndoStack()->doneCount();
    ASSERT_NO_FATAL_FAILURE(c.setUp());
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    {
      // The hold has to exist before the tick, so that the sample this tick starts is the one that
      // stays on the device.
      HeldFrame hold(core);
      app->onIdleTick();  // a whole sample, on the device
      ASSERT_TRUE(app->frameInFlight());
      hold.releaseWhenAsked();
      c.input();
      // An input that waits for the device shows here as a hold that was let go or ran out of
      // time.
      EXPECT_TRUE(hold.held() && !hold.timedOut()) << "the input waited for the frame";
      EXPECT_TRUE(app->viewportWorkDeferred()) << "its picks wait for the frame's end";
      // The button's state follows the events at once, even though the picks they asked for are
      // still waiting.
      EXPECT_FALSE(app->leftButtonDown) << "the release was taken";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    // The end of the frame alone does not run the kept work; the next idle tick does, so results
    // are read after it.
    app->onIdleTick();
    EXPECT_FALSE(app->viewportWorkDeferred());
    EXPECT_EQ(c.result() + stepsSince(general, camera), idle);
    c.tearDown();
    undoTo(general, camera);
    stepCameraTransitionToItsEnd();
  }
}

// Work kept for the end of a frame picks as the view stood at its event,
// not as a camera moved since would see it; a pause since keeps a click,
// and a scene opened meanwhile drops it.
TEST_F(ViewportPicksRoom, KeptWorkPicksWithItsEventsCameraAndGoesWithItsScene) {
  zvdx::ToviraCore& core = *app->core();
  zvdx::CameraParams& camera = *zvdx::coreActiveCamera(core);
  app->appProps()->setCurrentTool(8);
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  // Picked from the starting camera, this depth is the distance expected of every click below that
  // is not dropped.
  const zvdx::PickPointResult hit = pickAt(centre);
  ASSERT_FALSE(hit.noHit);
  app->sceneProps()->setCamFocusDistance(0.25);
  const ZUtils::Transform start = camera.transform;
  ZUtils::Transform moved = start;
  // The camera goes half the hit's depth forward. With a view direction of length one, a hit at
  // depth 4 would then lie about 2 away, far outside the 1e-4 tolerance if the moved camera were
  // used.
  moved.offset = moved.offset + camera.viewDirection() * (0.5f * hit.viewDepth);
  // A click of the focus picker while a whole sample is held on the device.
  const auto clickWithTheFrameHeld = [&](const std::function<void()>& meanwhile) {
    {
      // `meanwhile` runs after the release but before the hold ends. The helper does not tick
      // after the frame, so the caller decides what happens before the kept click is applied.
      HeldFrame hold(core);
      app->onIdleTick();
      ASSERT_TRUE(app->frameInFlight());
      hold.releaseWhenAsked();
      press(centre);
      release(centre);
      meanwhile();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  };
  ASSERT_NO_FATAL_FAILURE(clickWithTheFrameHeld([&] {
    camera.transform = moved;
    camera.changed = 1;
  }));
  app->onIdleTick();
  EXPECT_NEAR(app->sceneProps()->camFocusDistance(), hit.viewDepth, 1e-4)
      << "the distance from the press's view";
  // Picking with the event's camera must not leave that camera in place of the newer one.
  EXPECT_TRUE(camera.transform == moved) << "the camera as it was moved";

  // A pause since drops no click: it was taken before.
  camera.transform = start;
  // Back at the starting view, the same hit depth is expected again.
  camera.changed = 1;
  app->sceneProps()->setCamFocusDistance(0.25);
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  // The pause is set after the click and still holds during the tick that applies it; it is lifted
  // only after the distance is checked.
  ASSERT_NO_FATAL_FAILURE(clickWithTheFrameHeld([&] { app->pauseFlags = 2; }));
  app->onIdleTick();
  EXPECT_NEAR(app->sceneProps()->camFocusDistance(), hit.viewDepth, 1e-4) << "the click before the pause";
  app->pauseFlags = 0;

  app->sceneProps()->setCamFocusDistance(0.25);
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  ASSERT_NO_FATAL_FAILURE(clickWithTheFrameHeld([] {}));
  // Makes sure the click is still waiting when the load is queued; otherwise the checks below
  // would prove nothing.
  ASSERT_TRUE(app->viewportWorkDeferred());
  auto load = std::make_shared<LoadSceneTaskInfo>();
  load->path = QString::fromStdString(kStatesRoom);
  app->queueTask(load);
  app->onIdleTick();
  EXPECT_FALSE(app->viewportWorkDeferred());
  // The margin is ten times the tolerance used above, so a distance that counted as the old pick
  // there cannot count as different here.
  EXPECT_GT(std::abs(app->sceneProps()->camFocusDistance() - hit.viewDepth), 1e-3)
      << "the old scene's pick was not applied to the new one";
}

}  // namespace
}  // namespace apptest
