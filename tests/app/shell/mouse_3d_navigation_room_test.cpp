// The 3D mouse on a started application with the room loaded, through a
// connection the test drives: what the accessors answer, the command set
// and a command run as its key, the camera motion of device events, and
// the connection's life through start-up, scene loads and up-axis flips.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/commands/mouse_3d_navigation.h"
#include "app/jobs/tovira_tasks.h"
#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/held_frame.h"
#include "app/shell/room_app.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/test_main_window.h"
#include "support/navlib_script.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using navlib::Box;
using navlib::Matrix;
using navlib::Point;
using navlib::Value;

// Each component is widened to double before it is multiplied, so products of large coordinates
// keep digits that float would round away. The distance checks below compare to one part in 100000
// and depend on that.
double dot64(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
double length64(const ZUtils::Vector& a) { return std::sqrt(dot64(a, a)); }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int occurrences(const std::string& text, const std::string& of) {
  int n = 0;
  for (size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1)) ++n;
  return n;
}

// The up-axis flip and the other commands the device must not offer.
const std::set<int> kNotExported = {11, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};

// Starts the application with the room and gives it a navigation object whose connection is
// scripted by device. Tests act as the navigation library through read and write, feed events
// through device.pending, and look at the camera, the undo stacks and the script's record of
// writes.
class Mouse3DRoom : public RoomAppTest {
 protected:
  // The room has to be loaded before the scene and camera pointers are taken from the core. The
  // navigation object is connected before the application receives it, so a failed connect stops
  // the test here.
  void SetUp() override {
    RoomAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    scene = app->core()->scene;
    camera = zvdx::coreActiveCamera(*app->core());
    ASSERT_NE(camera, nullptr);
    auto made = std::make_unique<Mouse3DNavigation>(app->core(), testWindow(app->mainWindow()), app.get(),
                                                    testsupport::scriptedConnection(device));
    ASSERT_TRUE(made->connect());
    // The raw pointer is taken before the move, because made is null afterwards and the
    // application owns the object from then on.
    nav = made.get();
    app->setMouse3DNavigation(std::move(made));
  }
  // Goes straight to the connection, the way the library would call, so the result code and the
  // value left in the caller's variable can be checked separately.
  navlib::Result read(const char* property, Value& value) { return nav->connection().read(property, value); }
  navlib::Result write(const char* property, const Value& value) {
    return nav->connection().write(property, value);
  }
  // Camera moves and other edits are kept on separate undo stacks, so a test that claims "no undo
  // step" has to watch both counts.
  int cameraSteps() const { return app->cameraUndoStack()->doneCount(); }
  int steps() const { return app->undoStack()->doneCount(); }
  // A null path leaves the table empty, and replacing the selection with an empty table clears it.
  void select(const char* path) {
    ToviraApp::ObjectIdTable ids;
    if (path) ids.append(scene->objects.findObjectByPath(path));
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
  }
  // Overwrites the scene's bounds in place without touching any object. A test that needs the real
  // bounds afterwards has to save them first and put them back.
  void setBox(const float lo[3], const float hi[3]) {
    std::copy_n(lo, 3, scene->boundsMin);
    std::copy_n(hi, 3, scene->boundsMax);
  }
  // The camera at from, looking at target with the world's up.
  void place(ZUtils::Vector from, ZUtils::Vector target) {
    // The position is set before lookAt so that the aim is taken from the new place, not from
    // wherever the camera stood before.
    camera->transform.offset = from;
    camera->lookAt(target);
    camera->changed = 1;
  }
  // One frame time, which moves the camera by the pending events.
  void frame() {
    // The time must advance on every call, because a clock reading equal to the last one is not
    // written again and the pending events would then not be applied.
    now += std::chrono::milliseconds(16);
    nav->writeFrameTime(now);
  }
  int countInLog(const std::string& text) const { return occurrences(debugLog(), text); }

  // Shared with the connection for the whole test: events pushed to pending are consumed by a
  // later frame, and writes, opens and closes are counted here.
  testsupport::DeviceScript device;
  // Borrowed from the application, which owns the object once SetUp has handed it over.
  Mouse3DNavigation* nav = nullptr;
  zvdx::Scene* scene = nullptr;
  // Taken once in SetUp. A test that loads another scene has to fetch the active camera again
  // before using it.
  zvdx::CameraParams* camera = nullptr;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// Fills the matrix row by row, so row r and column c land at index 4r + c. Callers pass four rows
// of four values, with the translation in the last row, at indices 12 to 14.
Matrix rows(std::initializer_list<std::initializer_list<double>> r) {
  Matrix m;
  int i = 0;
  for (const auto& line : r)
    for (double v : line) m.m[size_t(i++)] = v;
  return m;
}

// Runs a table of reads against one live application. Every case may disturb the up axis, the pose
// and the scene bounds, which the loop restores; the selection and the field of view are not
// restored, so the cases that depend on a selection set it themselves.
TEST_F(Mouse3DRoom, AccessorsAnswerFromTheCameraTheSceneAndItsProperties) {
  app->onResolutionChange(240, 160, false, 0, nullptr, true);
  // The size is read back from the core after the resize instead of assuming 240 by 160, so the
  // expected extents follow whatever output size the core really uses.
  const int w = app->core()->outputWidth, h = app->core()->outputHeight;
  ASSERT_GT(w, 0);
  app->sceneProps()->setCamClipNear(2.5);
  app->sceneProps()->setCamClipFar(900.0);
  // A recognisable box put into the caller's value before a read. If it is still there afterwards,
  // the accessor wrote nothing.
  const Box sentinel{{-7, -7, -7}, {7, 7, 7}};
  // Vectors are rows here, as the translation sits in the last row. The row (0, 1, 0) times this
  // matrix gives (0, 0, 1), so the library's Y becomes the scene's Z, and its Z becomes minus Y.
  const Matrix zUp = rows({{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}});
  // The minimum lies above the maximum on each axis, which is how bounds look when no object has
  // widened them.
  const float noBox[2][3] = {{1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}};
  // A copy of the room's real bounds, needed both as the expected answer and to undo the case that
  // empties the scene.
  const float roomBox[2][3] = {{scene->boundsMin[0], scene->boundsMin[1], scene->boundsMin[2]},
                               {scene->boundsMax[0], scene->boundsMax[1], scene->boundsMax[2]}};
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* property;
    Value start;  // what the caller's value holds before the read
    navlib::Result result;
    std::function<void(const Value&)> check;
  };
  // The expected matrix is captured by value, since the argument can be a temporary that is gone
  // by the time the check runs.
  const auto isMatrix = [](const Matrix& expected) {
    return [expected](const Value& v) { EXPECT_EQ(std::get<Matrix>(v), expected); };
  };
  const auto untouched = [&](const Value& v) { EXPECT_EQ(std::get<Box>(v), sentinel); };
  const Case cases[] = {
      {"Z up: the coordinate system", [&] { camera->upAxis = 1; }, "coordinateSystem", Value(), navlib::kOk,
       isMatrix(zUp)},
      {"Z up: the front view", [&] { camera->upAxis = 1; }, "views.front", Value(), navlib::kOk,
       isMatrix(zUp)},
      {"Y up: the coordinate system", [&] { camera->upAxis = 0; }, "coordinateSystem", Value(), navlib::kOk,
       isMatrix(Matrix())},
      {"Y up: the front view", [&] { camera->upAxis = 0; }, "views.front", Value(), navlib::kOk,
       isMatrix(Matrix())},
      {"the view's extents", nullptr, "view.extents", Value(), navlib::kOk,
       [&](const Value& v) {
         // The extents are centred on the view and measured in output pixels, so a width of 240
         // runs from -120 to 120. Dividing by 2.0 keeps the half pixel of an odd size.
         EXPECT_EQ(std::get<Box>(v), (Box{{-w / 2.0, -h / 2.0, -900.0}, {w / 2.0, h / 2.0, 2.5}}));
       }},
      {"the field of view", [&] { app->sceneProps()->setCamFov(52.0); }, "view.fov", Value(), navlib::kOk,
       [](const Value& v) { EXPECT_EQ(std::get<double>(v), 52.0); }},
      {"the camera", nullptr, "view.affine", Value(), navlib::kOk,
       [&](const Value& v) {
         // Rows 0 to 2 hold the camera's axes, row 3 its position, and the last column is 0, 0, 0,
         // 1. Exact comparison is fair because every float converts to double without rounding.
         const Matrix& m = std::get<Matrix>(v);
         for (int r = 0; r < 3; ++r) {
           for (int c = 0; c < 3; ++c) EXPECT_EQ(m(r, c), camera->transform.m.c[r][c]) << r << c;
           EXPECT_EQ(m(r, 3), 0.0);
           EXPECT_EQ(m(3, r), camera->transform.offset[r]);
         }
         EXPECT_EQ(m(3, 3), 1.0);
       }},
      {"rotatable", nullptr, "view.rotatable", Value(), navlib::kOk,
       [](const Value& v) { EXPECT_TRUE(std::get<bool>(v)); }},
      {"the room's extents", nullptr, "model.extents", Value(sentinel), navlib::kOk,
       [&](const Value& v) {
         EXPECT_EQ(std::get<Box>(v), (Box{{roomBox[0][0], roomBox[0][1], roomBox[0][2]},
                                          {roomBox[1][0], roomBox[1][1], roomBox[1][2]}}));
       }},
      {"an empty scene's extents: success, box unwritten", [&] { setBox(noBox[0], noBox[1]); },
       "model.extents", Value(sentinel), navlib::kOk, untouched},
      {"nothing selected: no extents", [&] { select(nullptr); }, "selection.extents", Value(sentinel),
       navlib::kNoValue, untouched},
      {"nothing selected: empty", [&] { select(nullptr); }, "selection.empty", Value(), navlib::kOk,
       [](const Value& v) { EXPECT_TRUE(std::get<bool>(v)); }},
      {"a selection: not empty", [&] { select("Props/Sphere"); }, "selection.empty", Value(), navlib::kOk,
       [](const Value& v) { EXPECT_FALSE(std::get<bool>(v)); }},
      {"a selection: the cube around its box", [&] { select("Props/Sphere"); }, "selection.extents",
       Value(sentinel), navlib::kOk,
       [&](const Value& v) {
         // The expected cube reaches half the box's diagonal from its centre on every axis. A box
         // of 2 by 4 by 4 has a diagonal of 6, so its cube runs 3 to each side and is 6 wide.
         const zvdx::SelectionBounds b = scene->objects.selection.getBounds();
         double half = 0.0;
         for (int i = 0; i < 3; ++i) half += double(b.max[i] - b.min[i]) * double(b.max[i] - b.min[i]);
         half = std::sqrt(half) / 2.0;
         const Box& box = std::get<Box>(v);
         const double lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
         for (int i = 0; i < 3; ++i) {
           const double centre = (double(b.min[i]) + b.max[i]) / 2.0;
           EXPECT_NEAR(lo[i], centre - half, 1e-9) << i;
           EXPECT_NEAR(hi[i], centre + half, 1e-9) << i;
         }
         // Rules out a selection with an empty box, for which the comparisons above would hold
         // without proving anything.
         EXPECT_GT(half, 0.0);
       }},
      {"a miss at the view's centre",
       [&] {
         // The camera is set far up the Z axis and looks further up, leaving the room behind it,
         // so nothing lies under the centre of the view.
         place({0, 0, 1e6f}, {0, 0, 2e6f});
         ASSERT_TRUE(tickFrames(1));
       },
       "hit.lookat", Value(Point{1, 2, 3}), navlib::kNoValue,
       [](const Value& v) {
         // Without a hit the caller's point must stay as it was, so a stale or zero point cannot
         // be mistaken for an answer.
         EXPECT_EQ(std::get<Point>(v), (Point{1, 2, 3}));
       }},
      {"the perspective is not served", nullptr, "view.perspective", Value(), navlib::kNotServed, nullptr},
      {"the construction plane is not served", nullptr, "view.constructionPlane", Value(), navlib::kNotServed,
       nullptr},
      {"the frustum is not served", nullptr, "view.frustum", Value(), navlib::kNotServed, nullptr},
      {"the pointer is not served", nullptr, "pointer.position", Value(), navlib::kNotServed, nullptr},
      {"the selection's matrix is not served", nullptr, "selection.affine", Value(), navlib::kNotServed,
       nullptr},
      {"a user pivot is not served", nullptr, "pivot.user", Value(), navlib::kNotServed, nullptr},
      {"a view target is the library's default", nullptr, "view.target", Value(), navlib::kNoValue, nullptr},
  };
  // State is saved before the case's setup and restored after its check, so cases do not build on
  // each other's camera or bounds. A null setUp means the current state will do, and a null check
  // means only the result code matters.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int upAxis = camera->upAxis;
    const ZUtils::Transform pose = camera->transform;
    if (k.setUp) k.setUp();
    Value v = k.start;
    EXPECT_EQ(read(k.property, v), k.result);
    if (k.check) k.check(v);
    camera->upAxis = upAxis;
    camera->transform = pose;
    setBox(roomBox[0], roomBox[1]);
  }

  // These writes must be refused, including view.extents, which can be read. Each value has a type
  // fitting its property, so the refusal is not caused by a mismatched value.
  const std::pair<const char*, Value> notServed[] = {{"view.extents", Box()},
                                                     {"view.frustum", navlib::Frustum()},
                                                     {"selection.affine", Matrix()},
                                                     {"hit.aperture", 0.5},
                                                     {"hit.direction", Point{0, 0, 1}},
                                                     {"hit.lookfrom", Point()},
                                                     {"hit.selectionOnly", true},
                                                     {"settings.changed", 1L},
                                                     {"motion", true},
                                                     {"transaction", 1L}};
  for (const auto& [property, value] : notServed)
    EXPECT_EQ(write(property, value), navlib::kNotServed) << property;
}

// Compares the accessor with a direct pick at the middle pixel. The integer halves of the output
// size have to select the same pixel the accessor uses, as the points are compared exactly.
TEST_F(Mouse3DRoom, AHitAtTheViewsCentreIsWhereThePickLands) {
  ASSERT_TRUE(tickFrames(1));
  zvdx::PickPointResult pick;
  app->core()->pickPoint(app->core()->outputWidth / 2, app->core()->outputHeight / 2, pick, true);
  ASSERT_FALSE(pick.noHit) << "the room's camera looks at something";
  Value v;
  ASSERT_EQ(read("hit.lookat", v), navlib::kOk);
  EXPECT_EQ(std::get<Point>(v), (Point{pick.position.x, pick.position.y, pick.position.z}));
}

// The library reads the hit while a frame may be on the device: it is
// answered without waiting for the frame, from the pick kept for the view
// that frame traces; a view moved since has no hit known until the frame
// ends, and then the pick answers again.
TEST_F(Mouse3DRoom, AHitReadWhileAFrameIsOnTheDeviceIsAnsweredWithoutWaitingForIt) {
  zvdx::ToviraCore& core = *app->core();
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  // A tick with idle devices, as the window's timer makes them: the hit for
  // the frame it records is kept.
  app->onIdleTick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  // The answer with no frame in flight, kept as the reference for the read made while a frame is
  // held.
  Value idle;
  ASSERT_EQ(read("hit.lookat", idle), navlib::kOk);
  {
    // The block limits the hold's lifetime: it ends before the wait below, which needs the frame
    // to finish.
    HeldFrame hold(core);
    app->onIdleTick();  // a whole sample, on the device
    ASSERT_TRUE(app->frameInFlight());
    // Lets the hold give way once something waits for the frame. A read that blocks then shows up
    // as a failed held() check at the end of the block instead of hanging the test.
    hold.releaseWhenAsked();
    Value v;
    EXPECT_EQ(read("hit.lookat", v), navlib::kOk);
    EXPECT_EQ(v, idle) << "the hit kept for the view";
    Matrix moved;
    // The assignment inside the call clears v first, so the value of the previous read cannot pass
    // for this answer.
    ASSERT_EQ(read("view.affine", v = Value()), navlib::kOk);
    moved = std::get<Matrix>(v);
    // Row 3, column 0 is the camera's x position. Even a shift of 0.05 makes it a different view,
    // for which the kept hit must not be used.
    moved(3, 0) += 0.05;
    ASSERT_EQ(write("view.affine", moved), navlib::kOk);
    EXPECT_EQ(read("hit.lookat", v = Value(Point{1, 2, 3})), navlib::kNoValue)
        << "none known for the moved view";
    EXPECT_TRUE(hold.held() && !hold.timedOut()) << "the reads waited for the frame";
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  Value after;
  EXPECT_EQ(read("hit.lookat", after), navlib::kOk);
}

TEST_F(Mouse3DRoom, WritesMoveTheCameraAndTheFieldOfViewWithoutUndoSteps) {
  const int cameraBefore = cameraSteps(), before = steps();
  ZUtils::Transform moved = camera->transform;
  moved.offset = moved.offset + ZUtils::Vector(10.0f, -5.0f, 2.5f);
  // The first three rows turn the camera by 90 degrees and the last one places it. All the numbers
  // are exact in float, so the conversion from double can be checked with plain equality.
  Matrix m = rows({{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1.25, -3.5, 40.0, 1}});
  // Cleared first, so that the 1 expected below can only come from the write.
  camera->changed = 0;
  ASSERT_EQ(write("view.affine", m), navlib::kOk);
  EXPECT_EQ(camera->changed, 1);
  const float expected[4][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1.25f, -3.5f, 40.0f}};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(camera->transform.m.c[c][i], expected[c][i]);
      EXPECT_EQ(camera->transform.offset[i], expected[3][i]);
    }
  EXPECT_FALSE(app->cameraKeyMoved);

  ASSERT_EQ(write("view.fov", 33.0), navlib::kOk);
  EXPECT_EQ(app->sceneProps()->camFov(), 33.0);
  // The idle ticks give any delayed recording of a camera move the chance to happen before the
  // undo counts are compared.
  app->onIdleTick();
  app->onIdleTick();
  EXPECT_EQ(cameraSteps(), cameraBefore) << "no camera step";
  EXPECT_EQ(steps(), before) << "no step";
  EXPECT_FALSE(app->cameraKeyMoved);

  // The pivot is the library's to set and to show.
  ASSERT_EQ(write("pivot.position", Point{1.5, -2.0, 3.25}), navlib::kOk);
  Value pivot;
  ASSERT_EQ(read("pivot.position", pivot), navlib::kOk);
  EXPECT_EQ(std::get<Point>(pivot), (Point{1.5, -2.0, 3.25}));
  // The second true checks that the pivot comes back after it was hidden, not just that it can be
  // shown once.
  for (bool visible : {true, false, true}) {
    SCOPED_TRACE(visible);
    ASSERT_EQ(write("pivot.visible", visible), navlib::kOk);
    const zvdx::GizmoViewSettings& gizmo = *app->core()->gizmoViewSettings;
    // The core's settings carry the state as 1 for shown and -1 for hidden, with the pivot's
    // position in the first three reserved floats. The position is checked only while the pivot is
    // shown.
    EXPECT_EQ(gizmo.reserved4, visible ? 1 : -1) << "applied to the core";
    if (visible) {
      EXPECT_EQ(gizmo.reserved[0], 1.5f);
      EXPECT_EQ(gizmo.reserved[1], -2.0f);
      EXPECT_EQ(gizmo.reserved[2], 3.25f);
    }
    Value shown;
    ASSERT_EQ(read("pivot.visible", shown), navlib::kOk);
    EXPECT_EQ(std::get<bool>(shown), visible);
  }
}

TEST_F(Mouse3DRoom, TheCommandSetHoldsTheShortcutsTheDeviceMayRun) {
  TestMainWindow* w = testWindow(app->mainWindow());
  // The labels depend on the shortcut dialog: the first pass expects them empty, the second
  // expects each entry's shortcut label. The ids must be the same in both passes.
  for (bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "with the shortcut dialog" : "without it");
    if (dialog) {
      w->openKeyShortcutDialog();
      // The command set is written while connecting, so labels that became available with the
      // dialog reach the device only through a new connection.
      ASSERT_TRUE(nav->reconnect());
    }
    const Value* active = nav->connection().kept("commands.activeSet");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(std::get<std::string>(*active), "Shortcuts");
    const Value* tree = nav->connection().kept("commands.tree");
    ASSERT_NE(tree, nullptr);
    const navlib::CommandSet& set = std::get<navlib::CommandSet>(*tree);
    EXPECT_EQ(set.id, "Shortcuts");
    EXPECT_EQ(set.label, "Morva Solvane");
    ASSERT_EQ(set.categories.size(), 1u);
    EXPECT_EQ(set.categories[0].id, "General");
    EXPECT_EQ(set.categories[0].label, "Morva Solvane");
    std::set<int> ids;
    for (const navlib::Command& c : set.categories[0].commands) {
      // Converting the id to a number and back must give the same text, which rejects forms such
      // as "07" or "7a" that atoi alone would accept.
      const int id = std::atoi(c.id.c_str());
      EXPECT_EQ(c.id, std::to_string(id));
      EXPECT_TRUE(ids.insert(id).second) << "one command per entry";
      EXPECT_EQ(c.label, dialog ? std::string(shortcutLabel(id)) : std::string()) << id;
    }
    // Entries 7 to 55 are 49 ids; less the 13 in kNotExported, 36 commands remain. The loop starts
    // at 0 and ends at 56 so that ids just outside the range are shown to be absent.
    for (int id = 0; id <= 56; ++id)
      EXPECT_EQ(ids.count(id), size_t(id >= 7 && id <= 55 && !kNotExported.count(id))) << id;
  }
  EXPECT_EQ(device.profile, "Morva Solvane");
}

TEST_F(Mouse3DRoom, ACommandFramesTheViewAsItsKeyDoesWhateverTheKey) {
  QWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  const ZUtils::Vector start(-300.0f, -500.0f, 150.0f);
  // Runs one framing from a fixed pose and returns where the camera ends. The order matters: the
  // frame in flight must finish before the deferred work can frame the scene, and the transition
  // must be stepped to its end before the pose is final.
  const auto framedBy = [&](const std::function<void()>& run) {
    place(start, ZUtils::Vector(0, 0, 0));
    const int before = cameraSteps();
    run();
    // Framing probes the scene once no frame is on the devices.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    app->takeDeferredViewportWork();
    stepCameraTransitionToItsEnd();
    EXPECT_EQ(cameraSteps(), before + 1) << "one framing step";
    return camera->transform;
  };
  // Compares the bytes without a tolerance: key and device are meant to run the same framing from
  // the same start, so the results should be identical.
  const auto same = [](const ZUtils::Transform& a, const ZUtils::Transform& b) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  };
  app->appProps()->setTelemetryEnabled(true);
  // The first pass uses the key bound at start-up, the second rebinds the entry to H. The list is
  // built before the loop, so the rebinding does not change the first value. The device sends the
  // entry's number, 16, both times.
  for (int key : {app->currentShortcuts[16], int(Qt::Key_H)}) {
    SCOPED_TRACE(key);
    app->currentShortcuts[16] = key;
    const ZUtils::Transform byKey = framedBy([&] { QTest::keyClick(viewport, Qt::Key(key)); });
    EXPECT_GT(length64(byKey.offset - start), 1.0f) << "the key frames";
    const ZUtils::Transform byDevice =
        framedBy([&] { ASSERT_EQ(write("commands.activeCommand", std::string("16")), navlib::kOk); });
    same(byDevice, byKey);
  }
  EXPECT_TRUE(app->featuresUsed()->space_mouse_shortcut());

  // Press, then release: a held first-person move key ends released.
  app->onFirstPerson(true);
  ASSERT_TRUE(app->firstPersonActive);
  // Both are cleared so that the checks below see only what the command does: cameraKeyMoved
  // records the press, and movementKeys returning to 0 shows the release.
  camera->movementKeys = 0;
  app->cameraKeyMoved = false;
  ASSERT_EQ(write("commands.activeCommand", std::string("38")), navlib::kOk);
  EXPECT_TRUE(app->cameraKeyMoved) << "the press arrived";
  EXPECT_EQ(camera->movementKeys, 0u) << "and the release after it";
  app->onFirstPerson(false);

  // An unbound entry runs nothing, rather than whatever else is unbound
  // (first of all free look, entry 7).
  const ZUtils::Transform pose = camera->transform;
  const int before = cameraSteps();
  const bool fullscreen = testWindow(app->mainWindow())->fullscreen();
  // With the other entries all at -1, a lookup by key code would find the first unbound entry
  // instead of the one asked for. Entry 16 stays bound, which leaves one command that could run by
  // mistake.
  for (int entry = 7; entry <= 55; ++entry)
    if (entry != 16) app->currentShortcuts[size_t(entry)] = -1;
  // The ids cover an unbound entry (8), numbers outside 7 to 55 (0, 57 and -3) and text that is no
  // number (x). Each write still answers kOk; it just has no effect.
  for (const char* id : {"8", "0", "57", "x", "-3"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(write("commands.activeCommand", std::string(id)), navlib::kOk);
  }
  EXPECT_EQ(cameraSteps(), before);
  EXPECT_FALSE(app->firstPersonActive);
  EXPECT_EQ(testWindow(app->mainWindow())->fullscreen(), fullscreen);
  same(camera->transform, pose);
}

// Checks two properties of device motion: a turn keeps the camera's distance to the pivot and its
// aim at it, and a push grows in proportion to the scene's size.
TEST_F(Mouse3DRoom, DeviceMotionTurnsAboutThePivotAndScalesToTheScene) {
  const ZUtils::Vector target(20.0f, 35.0f, 60.0f);
  const int cameraBefore = cameraSteps();
  // A turn about the view's up axis, as each event of a table reaches it.
  struct Turn {
    const char* name;
    spnav_event record;
  };
  const Turn turns[] = {
      {"a full turn to one side", navlib::motionRecord(0, 0, 0, 0, 350, 0, 16)},
      {"a slow turn to the other", navlib::motionRecord(0, 0, 0, 0, -40, 0, 8)},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.name);
    place({-200.0f, -400.0f, 90.0f}, target);
    // The pivot is put on the point the camera looks at, so a turn about it must leave that point
    // in the centre of the view.
    ASSERT_EQ(write("pivot.position", Point{target.x, target.y, target.z}), navlib::kOk);
    const ZUtils::Transform before = camera->transform;
    // From the pose above this is about 488.4, the length of (-220, -435, 30). The camera must
    // then move by more than about 0.49, while its distance may drift by only about 0.005.
    const double distance = length64(before.offset - target);
    device.pending.push_back(t.record);
    frame();
    EXPECT_GT(length64(camera->transform.offset - before.offset), 1e-3 * distance) << "it moved";
    EXPECT_NEAR(length64(camera->transform.offset - target), distance, 1e-5 * distance);
    const ZUtils::Vector toPivot = target - camera->transform.offset;
    // The camera looks along minus its third axis. The dot product with the unit vector to the
    // pivot is the cosine of the angle between them, so 1 means it is aimed straight at the pivot.
    EXPECT_NEAR(dot64(-camera->transform.m.c[2], toPivot) / length64(toPivot), 1.0, 1e-5)
        << "still looking at it";
  }

  // The same push, twice the scene: twice as far.
  const float small[2][3] = {{-50, -50, -50}, {50, 50, 50}},
              large[2][3] = {{-100, -100, -100}, {100, 100, 100}};
  double moved[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    setBox(i == 0 ? small[0] : large[0], i == 0 ? small[1] : large[1]);
    // Both pushes start from the same pose, so the scene's size is the only difference: sides of
    // 100, then 200, which should double the distance moved.
    place({-200.0f, -400.0f, 90.0f}, target);
    const ZUtils::Vector from = camera->transform.offset;
    device.pending.push_back(navlib::motionRecord(200, 0, -100, 0, 0, 0, 16));
    frame();
    moved[i] = length64(camera->transform.offset - from);
  }
  EXPECT_GT(moved[0], 0.0);
  EXPECT_NEAR(moved[1] / moved[0], 2.0, 1e-4);
  app->onIdleTick();
  EXPECT_EQ(cameraSteps(), cameraBefore) << "device motion makes no camera step";
}

TEST_F(Mouse3DRoom, NoEventOrAStillOneWritesNothingAndMotionIsATelemetryFeature) {
  struct Case {
    const char* name;
    std::vector<spnav_event> pending;
    bool moves;
  };
  // The motion comes last, so in the pass with telemetry on the earlier cases meet a record that
  // no motion has marked yet.
  const Case cases[] = {
      {"no event", {}, false},
      {"an event of all zeros", {navlib::motionRecord(0, 0, 0, 0, 0, 0, 16)}, false},
      {"a button", {navlib::buttonRecord(1, true)}, false},
      {"a motion", {navlib::motionRecord(30, 0, 0, 0, 0, 0, 16)}, true},
  };
  for (bool telemetry : {false, true}) {
    app->appProps()->setTelemetryEnabled(telemetry);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (telemetry ? ", telemetry on" : ", telemetry off"));
      const ZUtils::Transform before = camera->transform;
      // Reset for each case, so a 1 left by an earlier motion is not taken for a write by this
      // one.
      camera->changed = 0;
      device.pending.assign(k.pending.begin(), k.pending.end());
      frame();
      EXPECT_EQ(std::memcmp(&camera->transform, &before, sizeof before) != 0, k.moves);
      EXPECT_EQ(camera->changed, k.moves ? 1 : 0);
      // There may be no feature record at all, and that counts as the feature not being reported.
      const auto* features = app->featuresUsed();
      EXPECT_EQ(features && features->space_mouse_navigation(), telemetry && k.moves);
    }
  }
}

TEST_F(Mouse3DRoom, FrameTimeIsWrittenOncePerTickWhenTheClockMoved) {
  const int before = device.writesOf("frame.time");
  // The clock readings just before and after each tick. The time written during a tick has to lie
  // between its two readings, which shows that it comes from the steady clock and is in
  // milliseconds.
  std::vector<std::pair<double, double>> windows;
  for (int tick = 0; tick < 5; ++tick) {
    const double from =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    app->onIdleTick();
    const double to =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    windows.push_back({from, to});
  }
  ASSERT_EQ(device.writesOf("frame.time"), before + 5) << "one per tick";
  int seen = 0;
  for (const testsupport::DeviceScript::Write& write : device.writes) {
    // Skips other properties and the frame times written before this test's ticks. With 3 earlier
    // writes, the fourth makes seen 4, and 4 - 3 - 1 gives window 0.
    if (write.property != "frame.time" || seen++ < before) continue;
    ASSERT_TRUE(std::holds_alternative<double>(write.value)) << "milliseconds as a double";
    const auto [from, to] = windows[size_t(seen - before - 1)];
    EXPECT_GE(std::get<double>(write.value), from);
    EXPECT_LE(std::get<double>(write.value), to);
  }

  // The same clock reading twice is written once.
  const auto t = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(123456789012345));
  const int writes = device.writesOf("frame.time");
  nav->writeFrameTime(t);
  nav->writeFrameTime(t);
  EXPECT_EQ(device.writesOf("frame.time"), writes + 1);
  EXPECT_DOUBLE_EQ(nav->frameTime(), 123456789.012345);
}

// Each step must close the old connection and open a new one, because the coordinate system the
// library was told may no longer fit the scene.
TEST_F(Mouse3DRoom, SceneLoadsAndFlipsReconnectForTheNewCoordinateSystem) {
  ASSERT_EQ(device.opens, 1);
  EXPECT_EQ(device.writesOf("frame.timingSource"), 1);
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"a scene load",
       [&] {
         // The load is only queued here; the idle tick after it carries it out, so the connection
         // counts can be checked as soon as the step returns.
         auto load = std::make_shared<LoadSceneTaskInfo>();
         load->path = QString::fromStdString(kStatesRoom);
         app->queueTask(load);
         app->onIdleTick();
         ASSERT_FALSE(app->sceneLoadFailed);
       }},
      {"an up-axis flip", [&] { app->onFlipUpAxis(); }},
      {"another flip", [&] { app->onFlipUpAxis(); }},
  };
  // The number of opens expected so far, starting with the one from SetUp. After the three steps
  // there are 4 opens and 3 closes, which leaves one connection open.
  int n = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    ++n;
    EXPECT_EQ(device.opens, n);
    EXPECT_EQ(device.closes, n - 1);
    EXPECT_TRUE(nav->isEnabled());
    EXPECT_EQ(device.writesOf("commands.tree"), n) << "the commands again";
    Value system;
    ASSERT_EQ(read("coordinateSystem", system), navlib::kOk);
    // The scene load may have replaced the camera, so the pointer from SetUp is not used to find
    // the up axis.
    camera = zvdx::coreActiveCamera(*app->core());
    const bool zUp = camera->upAxis == 1;
    // These three entries tell the two systems apart: for Z up the lower right part is a quarter
    // turn, for Y up it is the identity.
    EXPECT_EQ(std::get<Matrix>(system)(1, 2), zUp ? 1.0 : 0.0);
    EXPECT_EQ(std::get<Matrix>(system)(2, 1), zUp ? -1.0 : 0.0);
    EXPECT_EQ(std::get<Matrix>(system)(1, 1), zUp ? 0.0 : 1.0);
  }
  EXPECT_EQ(device.writesOf("frame.timingSource"), 1) << "told once";
}

// Both failures use separate navigation objects with their own scripts, so the connection the
// application holds is not disturbed.
TEST_F(Mouse3DRoom, AFailingCommandSetWriteEndsTheConnectWithAWarning) {
  testsupport::DeviceScript failing;
  failing.failingProperty = "commands.tree";
  failing.failure = navlib::kNoValue;
  Mouse3DNavigation other(app->core(), testWindow(app->mainWindow()), app.get(),
                          testsupport::scriptedConnection(failing));
  // Counted beforehand, because the log covers the whole test and only the one line added by this
  // connect matters.
  const int warnings = countInLog(" [Wrn] Cannot write \"commands.tree\"");
  EXPECT_FALSE(other.connect());
  EXPECT_EQ(countInLog(" [Wrn] Cannot write \"commands.tree\""), warnings + 1) << debugLog();
  EXPECT_EQ(failing.writesOf("commands.activeSet"), 1) << "the set was being exported";

  // Without a device service the reason is information only.
  testsupport::DeviceScript absent;
  // The script refuses the connection itself, so connect fails before any property is written, and
  // the message is logged as information, not as a warning.
  absent.refuse = true;
  Mouse3DNavigation none(app->core(), testWindow(app->mainWindow()), app.get(), testsupport::scriptedConnection(absent));
  const int infos = countInLog(" [inf] Cannot create a connection to the 3DMouse.\n");
  EXPECT_FALSE(none.connect());
  EXPECT_EQ(countInLog(" [inf] Cannot create a connection to the 3DMouse.\n"), infos + 1);
}

// Start-up on this machine, which runs no device daemon.
class Mouse3DStartup : public RoomAppTest {
 protected:
  // The base SetUp does not load the room, so the variable is in place before the test starts the
  // application, which is when the connection is tried. The folder is a fresh temporary one, so no
  // socket of that name exists in it.
  void SetUp() override {
    RoomAppTest::SetUp();
    // Nowhere: libspnav then tries only its default socket.
    setenv("SPNAV_SOCKET", (socketFolder / "none.sock").c_str(), 1);
  }
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  void TearDown() override {
    unsetenv("SPNAV_SOCKET");
    RoomAppTest::TearDown();
  }
  testsupport::TempFolder socketFolder;
};

TEST_F(Mouse3DStartup, WithoutTheDaemonStartUpSaysSoAndGoesOnWithoutA3DMouse) {
  // A running daemon would accept the connection on the default socket, and the start-up without a
  // device could not be observed.
  if (std::filesystem::exists("/var/run/spnav.sock")) GTEST_SKIP() << "this machine runs the device daemon";
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  const std::string line = " [inf] Cannot create a connection to the 3DMouse.\n";
  // Reads the log again on each call, so the same check works both after start-up and after the
  // later steps.
  const auto count = [&] { return occurrences(debugLog(), line); };
  EXPECT_EQ(count(), 1) << debugLog();
  EXPECT_EQ(debugLog().find("[Wrn] Cannot create a connection"), std::string::npos);
  EXPECT_EQ(app->mouse3DNavigation(), nullptr);
  // A flip and a scene load are the events that reconnect an existing 3D mouse. With none present
  // they must neither try again nor create one, so the count stays at 1.
  app->onFlipUpAxis();
  auto load = std::make_shared<LoadSceneTaskInfo>();
  load->path = QString::fromStdString(kStatesRoom);
  app->queueTask(load);
  app->onIdleTick();
  ASSERT_FALSE(app->sceneLoadFailed);
  EXPECT_EQ(count(), 1) << "no new attempt";
  EXPECT_EQ(app->mouse3DNavigation(), nullptr);
}

}  // namespace
}  // namespace apptest
