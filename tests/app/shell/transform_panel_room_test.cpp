// The transform panel on the loaded room: what it shows of one or several
// selected objects per gizmo handle, the panel's move against Eigen's matrix
// algebra, live edits and their undo step, and pivots moved to the bounds.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <string>
#include <vector>

#include "app/project/undo_stack.h"
#include "app/props/app_props.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "utils/core/matrix_decompose.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Radians in one degree, kept in double so that the Eigen side of each comparison is more precise
// than the float values it checks.
constexpr double kDegrees = 3.14159265358979 / 180.0;

// m.c[c] is column c, so the element at row r is m.c[c][r]. Swapping the indices would give the
// transpose, which for a pure rotation is its inverse. A Transform's offset is not part of this
// and is compared separately.
Eigen::Matrix3d eigenOf(const ZUtils::Matrix& m) {
  Eigen::Matrix3d e;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) e(r, c) = m.c[c][r];
  return e;
}

// R S of Euler angles in degrees (x turned first) and a scale, Eigen's way.
Eigen::Matrix3d eigenPlacement(const float r[3], const float s[3]) {
  // The rightmost factor acts on a vector first, so x is turned first and z last. Another order
  // gives a different matrix as soon as two angles are nonzero.
  const Eigen::Matrix3d rotation = (Eigen::AngleAxisd(r[2] * kDegrees, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(r[1] * kDegrees, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(r[0] * kDegrees, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  // The scale stands on the right and therefore acts before the rotation. It stretches the
  // columns, so the length of column k is the size of s[k].
  return rotation * Eigen::Vector3d(s[0], s[1], s[2]).asDiagonal();
}

// Takes degrees like the panel, while composeMatrix gets radians. The offset goes into the
// Transform and not through composeMatrix, whose last vector stays zero.
ZUtils::Transform composed(const ZUtils::Vector& degrees, const ZUtils::Vector& scale, const ZUtils::Vector& offset) {
  ZUtils::Matrix m;
  ZUtils::composeMatrix(m, degrees * float(kDegrees), scale, ZUtils::Vector(0, 0, 0));
  return ZUtils::Transform(m, offset);
}

// A tolerance of 0.0 asks for exactly the expected value. The tests use it for neutral values,
// which must be set and not merely approached.
void expectVector(const float v[3], const Eigen::Vector3d& e, double tolerance, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], e[k], tolerance) << what << " component " << k;
}

// Each test gets a freshly started app with the room loaded. The helpers place objects and set
// pivots on the scene directly, so a test can prepare a state first and then watch only the panel
// call it is about.
class TransformPanelRoom : public RoomAppTest {
 protected:
  void SetUp() override {
    RoomAppTest::SetUp();
    // A fatal failure inside startWithRoom() only leaves that function. The macro ends SetUp()
    // too, before scene() is dereferenced.
    ASSERT_NO_FATAL_FAILURE(startWithRoom());
    fillObjectRecords();
    // Ids run over all records, including ones no longer live, and a live object may have a
    // negative instance id. Both kinds are skipped, because the bounds test looks up an instance
    // by this id.
    for (zvdx::MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id) && scene().objects.getInstanceId(id) >= 0) withInstance.push_back(id);
    // The tests with several selected objects use withInstance[1], so one object is not enough.
    ASSERT_GE(withInstance.size(), 2u);
  }
  zvdx::Scene& scene() { return *app->core()->scene; }
  // Goes through the app's own selection handler instead of writing the scene's selection, so
  // whatever the app does on a change of selection happens here as well.
  void select(std::vector<zvdx::MovableUID> ids) {
    ToviraApp::ObjectIdTable table;
    for (zvdx::MovableUID id : ids) table.append(id);
    app->onObjectsSelectionChanged(table, 1);
  }
  void place(zvdx::MovableUID id, const ZUtils::Transform& t) {
    ToviraApp::ObjectIdTable one;
    one.append(id);
    scene().replaceTransformation(&one, t, true);
  }
  // Neutral means 0 for translation, rotation and pivot offset but 1 for scale. Called before a
  // refresh, it makes sure that no value of an earlier case is taken for a new result.
  void resetPanel() {
    for (int k = 0; k < 3; ++k) {
      app->panelTranslate[k] = app->panelRotate[k] = app->panelPivotOffset[k] = 0.0f;
      app->panelScale[k] = 1.0f;
    }
  }
  std::vector<zvdx::MovableUID> withInstance;
};

// In local space a single object shows neutral translation, rotation and scale, whatever its
// placement. Only the pivot offset carries a value, and its z changes sign when the scene's up
// axis was converted.
TEST_F(TransformPanelRoom, OneObjectInLocalSpaceShowsOnlyItsScaledPivot) {
  const zvdx::MovableUID id = withInstance[0];
  const ZUtils::Transform t = composed({20, -35, 70}, {2, 3, 4}, {1, 2, 3});
  place(id, t);
  scene().objects.setPivotRaw(id, ZUtils::Vector(0.5f, -1.0f, 2.0f));
  select({id});
  app->appProps()->setUseLocalSpace(true);
  // Read back from the scene instead of taken from t, so the expectation follows the placement the
  // object really has.
  const Eigen::Matrix3d m = eigenOf(scene().objects.getTransform(id).m);
  const Eigen::Vector3d pivot(0.5, -1.0, 2.0);
  struct Case {
    const char* name;
    bool converted;
  } cases[] = {{"as loaded", false}, {"converted to the other up axis", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene().mainSceneUpAxisConverted = c.converted;
    resetPanel();
    EXPECT_EQ(app->computeGizmoTransform(0), 1);
    expectVector(app->panelTranslate, Eigen::Vector3d::Zero(), 0.0, "translate");
    expectVector(app->panelRotate, Eigen::Vector3d::Zero(), 0.0, "rotate");
    expectVector(app->panelScale, Eigen::Vector3d::Ones(), 0.0, "scale");
    // The column lengths are the scales 2, 3 and 4, so the pivot (0.5, -1, 2) is shown as (1, -3,
    // 8), and as (1, -3, -8) once converted. Three different scales reveal any mix-up of axes.
    Eigen::Vector3d shown = m.colwise().norm().transpose().cwiseProduct(pivot);
    if (c.converted) shown.z() = -shown.z();
    expectVector(app->panelPivotOffset, shown, 1e-4, "pivot offset");
  }
  scene().mainSceneUpAxisConverted = false;
}

TEST_F(TransformPanelRoom, WorldSpaceHandlesChangeTheirOwnComponentsAndSeveralShowNeutralValues) {
  const zvdx::MovableUID id = withInstance[0];
  app->appProps()->setUseLocalSpace(false);
  place(id, composed({10, 20, 30}, {1.5f, 1.5f, 1.5f}, {1, 2, 3}));
  scene().objects.setPivotRaw(id, ZUtils::Vector(0.2f, 0.4f, 0.6f));
  select({id});
  resetPanel();
  app->computeGizmoTransform(0);
  // The world position of the pivot, read anew at each call. With a pivot other than zero it
  // differs from the object's offset, so showing the bare offset would fail.
  const auto world = [&] {
    const ZUtils::Transform m = scene().objects.getTransform(id);
    const ZUtils::Vector w = m * scene().objects.getPivot(id);
    return Eigen::Vector3d(w.x, w.y, w.z);
  };
  expectVector(app->panelTranslate, world(), 1e-4, "translate after a full refresh");
  expectVector(app->panelScale, Eigen::Vector3d(1.5, 1.5, 1.5), 1e-4, "scale");
  // Different Euler angles can describe the same rotation, so the shown angles are turned back
  // into a matrix and compared there instead of with the 10, 20, 30 put in.
  const float rotationShown[3] = {app->panelRotate[0], app->panelRotate[1], app->panelRotate[2]};
  const float one[3] = {1.5f, 1.5f, 1.5f};
  EXPECT_TRUE(eigenPlacement(rotationShown, one).isApprox(eigenOf(scene().objects.getTransform(id).m), 1e-4));

  // The cases build on each other. After the first, the object has moved 0.5 in y but the panel's
  // y has not followed. The second adds 0.005 in x, which is under the threshold, so nothing shown
  // changes.
  struct Case {
    const char* name;
    ZUtils::Vector move;
    float shownX, shownY;  // added to the values shown before
  } cases[] = {{"x handle: x follows, y stays", {1.0f, 0.5f, 0.0f}, 1.0f, 0.0f},
               {"a change below 0.01 is not shown", {0.005f, 0.0f, 0.0f}, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are the panel's own values and not the object's, since the two drift apart in the
    // components that the x handle leaves alone.
    const float before[3] = {app->panelTranslate[0], app->panelTranslate[1], app->panelTranslate[2]};
    ZUtils::Transform t = scene().objects.getTransform(id);
    t.offset = t.offset + c.move;
    place(id, t);
    app->computeGizmoTransform(1);
    EXPECT_NEAR(app->panelTranslate[0], before[0] + c.shownX, 1e-4);
    EXPECT_NEAR(app->panelTranslate[1], before[1] + c.shownY, 1e-4);
    EXPECT_EQ(app->panelTranslate[2], before[2]);
  }

  const zvdx::MovableUID second = withInstance[1];
  select({id, second});
  // The panel still holds the single object's translation and its scale of 1.5 here, so the exact
  // neutral values below show that they were overwritten.
  app->refreshGizmoPanel(0);
  expectVector(app->panelTranslate, Eigen::Vector3d::Zero(), 0.0, "several: translate");
  expectVector(app->panelRotate, Eigen::Vector3d::Zero(), 0.0, "several: rotate");
  expectVector(app->panelScale, Eigen::Vector3d::Ones(), 0.0, "several: scale");
  expectVector(app->panelPivotOffset, Eigen::Vector3d::Zero(), 0.0, "several: pivot");
  EXPECT_EQ(testWindow(app->mainWindow())->gizmoPanel().mode, 2);
  EXPECT_TRUE(app->gizmoRecord.several);
  // The gizmo sits at the pivot of the selection's first object. The order is read back from the
  // selection, as it need not be the order given to select().
  ToviraApp::ObjectIdTable order;
  scene().objects.selection.getIds(order);
  const ZUtils::Vector first = scene().objects.getTransform(order[0]) * scene().objects.getPivot(order[0]);
  EXPECT_NEAR(app->gizmoRecord.position.x, first.x, 1e-4);
  EXPECT_NEAR(app->gizmoRecord.position.y, first.y, 1e-4);
  EXPECT_NEAR(app->gizmoRecord.position.z, first.z, 1e-4);
}

// The delta D has to satisfy D.m * R0 S0 = R1 S1 and must carry the start translation t0 onto t1.
// A vector that did not change drops out of both placements first.
TEST_F(TransformPanelRoom, PanelDeltaTakesTheStartPlacementOntoTheCurrentOne) {
  struct Case {
    const char* name;
    float t0[3], r0[3], s0[3], t1[3], r1[3], s1[3];
  } cases[] = {
      {"translation alone", {1, 2, 3}, {10, 20, 30}, {1, 2, 1}, {4, -2, 0.5f}, {10, 20, 30}, {1, 2, 1}},
      {"rotation alone", {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {15, -40, 75}, {1, 1, 1}},
      {"scale alone", {0, 0, 0}, {5, 5, 5}, {1, 1, 1}, {0, 0, 0}, {5, 5, 5}, {2, 0.5f, 3}},
      {"everything", {1, 2, 3}, {10, 20, 30}, {1, 2, 1}, {-3, 0, 7}, {-60, 5, 120}, {0.5f, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 3; ++k) {
      app->panelTranslate[k] = c.t1[k];
      app->panelRotate[k] = c.r1[k];
      app->panelScale[k] = c.s1[k];
    }
    // The start values are passed in, while the current ones are read from the panel arrays filled
    // just above.
    const ZUtils::Transform d = app->gizmoPanelDelta(c.t0, c.r0, c.s0);
    // Unchanged vectors count as neutral on both sides.
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    // Whole vectors are compared, so one differing component keeps all three. In "scale alone" the
    // equal rotation of 5, 5, 5 drops out, and the delta scales by 2, 0.5 and 3 along the
    // unrotated axes.
    auto same = [](const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
    const float* t0 = same(c.t0, c.t1) ? zero : c.t0;
    const float* t1 = same(c.t0, c.t1) ? zero : c.t1;
    const float* r0 = same(c.r0, c.r1) ? zero : c.r0;
    const float* r1 = same(c.r0, c.r1) ? zero : c.r1;
    const float* s0 = same(c.s0, c.s1) ? one : c.s0;
    const float* s1 = same(c.s0, c.s1) ? one : c.s1;
    // The inverse exists because no scale in the table has a zero component.
    const Eigen::Matrix3d m = eigenPlacement(r1, s1) * eigenPlacement(r0, s0).inverse();
    EXPECT_TRUE(eigenOf(d.m).isApprox(m, 1e-5)) << eigenOf(d.m) << "\nexpected\n" << m;
    // For "translation alone" m is the identity, so the offset is (4, -2, 0.5) - (1, 2, 3) = (3,
    // -4, -2.5). In "rotation alone" both translations count as zero, and the offset is zero too.
    const Eigen::Vector3d offset = Eigen::Vector3d(t1[0], t1[1], t1[2]) - m * Eigen::Vector3d(t0[0], t0[1], t0[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d.offset[k], offset[k], 1e-5) << k;
    if (std::string(c.name) == "translation alone") EXPECT_TRUE(eigenOf(d.m).isIdentity(1e-6));
  }
}

// The arguments of onTransformPanelValueChanged are the group (0 translation, 2 scale, 3 pivot),
// the component, the new value, and whether the edit is still going on. Only a call with false at
// the end adds an undo step.
TEST_F(TransformPanelRoom, LiveEditsRecordNothingAndTheirEndOneMove) {
  const zvdx::MovableUID id = withInstance[0];
  app->appProps()->setUseLocalSpace(false);
  place(id, composed({0, 0, 0}, {1, 1, 1}, {1, 2, 3}));
  scene().objects.setPivotRaw(id, ZUtils::Vector(0, 0, 0));
  select({id});
  app->refreshGizmoPanel(0);
  // Cleared after the placement and the refresh, so that only the edit below can set it again.
  app->objectEntries()[size_t(id)].flags &= ~ToviraApp::ObjectEntry::kTransformModified;
  UndoStack& undo = *app->undoStack();
  const int steps = undo.size();
  TestMainWindow& window = *testWindow(app->mainWindow());
  window.onTransformPanelValueChanged(0, 0, 1.5, false);
  ASSERT_EQ(undo.size(), steps + 1);
  EXPECT_STREQ(undo.newestDone()->name(), "Move Objects");
  EXPECT_NEAR(scene().objects.getTransform(id).offset.x, 1.5f, 1e-5);
  EXPECT_TRUE(app->objectEntries()[size_t(id)].flags & ToviraApp::ObjectEntry::kTransformModified);

  // Held on the field: the object follows, the history stays.
  window.onTransformPanelValueChanged(0, 1, 2.5, true);
  // Each value is absolute and not added to the last one: after 2.5 and then 3.0 the object's y is
  // 3.0, not 5.5.
  window.onTransformPanelValueChanged(0, 1, 3.0, true);
  EXPECT_EQ(undo.size(), steps + 1);
  EXPECT_NEAR(scene().objects.getTransform(id).offset.y, 3.0f, 1e-5);
  // A scale of exactly 0 becomes 0.001.
  window.onTransformPanelValueChanged(2, 2, 0.0, true);
  // A scale of zero would flatten the object into a placement without an inverse, and a move from
  // a start placement to the current one needs that inverse.
  EXPECT_FLOAT_EQ(app->panelScale[2], 0.001f);
}

// The pivots moved while typing: the step only records them, and the
// objects count as changed for the project file and the scene states.
TEST_F(TransformPanelRoom, ATypedPivotIsOneRecordedStepAndThePanelsRefresh) {
  const zvdx::MovableUID id = withInstance[0];
  app->appProps()->setUseLocalSpace(false);
  place(id, ZUtils::Transform());
  scene().objects.setPivotRaw(id, ZUtils::Vector(0, 0, 0));
  select({id});
  app->refreshGizmoPanel(0);
  app->objectEntries()[size_t(id)].flags = 0;
  UndoStack& undo = *app->undoStack();
  const int steps = undo.size();
  TestMainWindow& window = *testWindow(app->mainWindow());
  // Taken after the refresh above, so only refreshes caused by the edit count. The check asks for
  // more than before and not for an exact number.
  const int refreshes = window.gizmoPanelRefreshes;
  const float x = scene().objects.getPivot(id).x;
  // The field takes the new value itself and not a difference, so 0.25 is added to what the panel
  // shows now.
  window.onTransformPanelValueChanged(3, 0, double(app->panelPivotOffset[0]) + 0.25, false);
  ASSERT_EQ(undo.size(), steps + 1);
  EXPECT_STREQ(undo.newestDone()->name(), "Move Pivots");
  EXPECT_NEAR(scene().objects.getPivot(id).x, x + 0.25f, 1e-4);
  EXPECT_TRUE(app->objectEntries()[size_t(id)].flags & ToviraApp::ObjectEntry::kPivotModified);
  EXPECT_GT(window.gizmoPanelRefreshes, refreshes);
  // The pivot had already moved when the step was recorded, so undoing must bring back the earlier
  // pivot from what the step holds.
  undo.undo();
  EXPECT_NEAR(scene().objects.getPivot(id).x, x, 1e-4);
}

TEST_F(TransformPanelRoom, PivotsGoToFractionsOfTheBoundsAsOneStep) {
  const zvdx::MovableUID boxed = withInstance[0], other = withInstance[1];
  place(boxed, ZUtils::Transform());
  place(other, ZUtils::Transform());
  // A plain object without a top-level instance.
  const zvdx::MovableUID bare = scene().objects.addObject(ZUtils::Transform(), ZUtils::Vector(0.3f, 0.3f, 0.3f),
                                                           "bare", "bare", zvdx::kInvalidMovableUID, false, -1, 1);
  // The entries are indexed by object id and addObject() has just added a record. Without the
  // resize, the entry of the new object would lie past the end.
  app->objectEntries().resize(size_t(scene().objects.recordCount()));
  // Read after both objects got the default placement, so the expected pivots can be worked out
  // from the box with no transform in between.
  const zvdx::BLASBox box = scene().tlas->getInstanceBounds(scene().objects.getInstanceId(boxed));
  ASSERT_FALSE(box.isEmpty());
  scene().objects.setPivotRaw(boxed, ZUtils::Vector(0.1f, 0.2f, 0.3f));
  select({boxed, other, bare});
  UndoStack& undo = *app->undoStack();
  struct Case {
    const char* name;
    // A value from 0 to 1 is a fraction of the box along that axis, and any other value leaves the
    // component alone. In the second case x goes to the low side, z to the high side, and y stays
    // at the centre from the first.
    float values[3];
  } cases[] = {{"the centre", {0.5f, 0.5f, 0.5f}}, {"y kept", {0.0f, -1.0f, 1.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZUtils::Vector before = scene().objects.getPivot(boxed);
    const int steps = undo.size();
    // Cleared in each case, or the flags left by the first would satisfy the check in the second.
    for (zvdx::MovableUID id : {boxed, other, bare}) app->objectEntries()[size_t(id)].flags = 0;
    app->moveSelectedPivots(c.values, false, false);
    EXPECT_EQ(undo.size(), steps + 1) << "one step for every object";
    const ZUtils::Vector p = scene().objects.getPivot(boxed);
    for (int k = 0; k < 3; ++k) {
      const bool kept = c.values[k] < 0.0f || c.values[k] > 1.0f;
      const float want = kept ? before[k] : box.lo[k] + (box.hi[k] - box.lo[k]) * c.values[k];
      EXPECT_NEAR(p[k], want, 1e-4) << k;
      // An object without an instance has no bounds to take a fraction of, so a component in range
      // goes to 0: the 0.3 it was created with becomes 0 in the first case.
      const float bareWant = kept ? scene().objects.getPivot(bare)[k] : 0.0f;
      EXPECT_NEAR(scene().objects.getPivot(bare)[k], bareWant, 1e-6) << k;
    }
    for (zvdx::MovableUID id : {boxed, other, bare})
      EXPECT_EQ(app->objectEntries()[size_t(id)].flags, ToviraApp::ObjectEntry::kPivotModified) << id;
  }
  undo.undo();
  // One undo takes back only the second case, so x returns from the low side to the middle, where
  // the first case had put it.
  EXPECT_NEAR(scene().objects.getPivot(boxed).x, box.lo[0] + (box.hi[0] - box.lo[0]) * 0.5f, 1e-4)
      << "undo gives back the step before";
}

}  // namespace
}  // namespace apptest
