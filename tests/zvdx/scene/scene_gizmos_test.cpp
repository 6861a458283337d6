/*
 * Drives the scene's gizmos as a viewer would: settings arrive once per frame, the selection
 * changes, and mouse events hover, press, drag and release. The raster manager's hovered gizmo is
 * set by hand, which stands for the picking a real frame would do. A drag starts with a hover that
 * takes over this handle, then a press at the same pixel, then moves with the button down, and a
 * release ends it. The tests read the effect from the objects' transforms and pivots, the display
 * block and the record for the GPU.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx::testing {
namespace {

// Two objects side by side, a camera at (0, 0, 10) looking down -Z with a
// 90-degree field of view over a 200 x 200 grid (0.1 units per pixel in z = 0).
class SceneGizmosTest : public SceneTest {
 protected:
  // Pixel (x, y) shows the point ((x - 100) / 10, (100 - y) / 10) in the plane z = 0. The left
  // object's pivot at (-2, 0) is thus under pixel (80, 100) and the right one's at (3, 1) under
  // (130, 90), which is where most drags below start.
  void SetUp() override {
    SceneTest::SetUp();
    // The scene owns the gizmos. This pointer is good as long as the scene lives.
    gizmos = scene->gizmos.get();
    CameraParams& view = *scene->currentCameraParams();
    view.transform = ZUtils::Transform({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 10});
    view.fov = 90.0f;
    view.renderWidth = view.renderHeight = 200;
    view.changed = 1;
    gizmos->setResolution(200, 200, 1.0f);
    gizmos->setViewSize(200, 200);
    BLASWrapper* blas = makeBLAS();
    left = addInstancedObject("left", blas);
    right = addInstancedObject("right", blas);
    scene->objects.updateObject(left, ZUtils::Transform({}, {-2, 0, 0}), scene->objects.getPivot(left), -1);
    // Pivots are stored in the object's own space, so the world position goes through the inverse
    // transform. For an object moved to (-2, 0, 0) this gives the origin. The tests multiply back
    // with the transform to get the world position again.
    scene->objects.setPivotRaw(left, inverseTransform(scene->objects.getTransform(left)) * ZUtils::Vector{-2, 0, 0});
    scene->objects.updateObject(right, ZUtils::Transform({}, {3, 1, 0}), scene->objects.getPivot(right), -1);
    scene->objects.setPivotRaw(right, inverseTransform(scene->objects.getTransform(right)) * ZUtils::Vector{3, 1, 0});
  }
  GizmoSettings withTool(int t) {
    GizmoSettings s;
    s.tool = t;
    return s;
  }
  // Replaces the whole selection, so an empty list clears it. The last object named becomes the
  // primary one, from which the gizmo takes its place by default.
  void select(std::initializer_list<MovableUID> ids) {
    const auto table = idTable(ids);
    scene->selectObjects(&table, Selection::kReplace, nullptr, nullptr);
  }
  // The drag transform and the two tables are outputs kept in the fixture, so a test can look at
  // them after the release.
  bool mouse(int x, int y, bool down, SelectionOp op = kSelectReplace) {
    return gizmos->onMouse(x, y, down, op, dragTransform, forceWorld, deselected, selected);
  }

  SceneGizmos* gizmos = nullptr;
  MovableUID left = -1, right = -1;
  ZUtils::Transform dragTransform;
  bool forceWorld = false;
  ZUtils::Table<MovableUID, 100> deselected, selected;
};

// A frame marks the gizmos changed only when something they show changed:
// an idle view with a tool chosen would otherwise be composed every frame.
TEST_F(SceneGizmosTest, AFrameMarksTheGizmosChangedOnlyForAChange) {
  const GizmoSettings move = withTool(2);
  select({left});
  gizmos->updateFrame(move);  // takes the selection's refresh
  // The flag is only raised by the gizmos, never taken back here by a frame, so each check has to
  // start by clearing it.
  gizmos->changed = false;
  for (int frame = 0; frame < 3; ++frame) gizmos->updateFrame(move);
  EXPECT_FALSE(gizmos->changed) << "the same tool, selection and camera";

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes run in order and build on each other. The camera is moved with tool 3 still
  // chosen, so the camera is the only thing that differs from the frame before.
  const Change changes[] = {
      {"another tool", [&] { gizmos->updateFrame(withTool(3)); }},
      {"a moved camera",
       [&] {
         scene->currentCameraParams()->transform.offset.z += 1.0f;
         gizmos->updateFrame(withTool(3));
       }},
      {"the selection emptied", [&] { select({}); }},
      {"a navigation pivot shown",
       [&] {
         GizmoSettings s = withTool(3);
         s.navigationIndicator = 1;
         gizmos->updateFrame(s);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    gizmos->changed = false;
    c.make();
    EXPECT_TRUE(gizmos->changed);
  }
}

TEST_F(SceneGizmosTest, ToolsWithoutMouseHandlingIgnoreTheMouse) {
  for (int tool : {0, 7}) {
    SCOPED_TRACE(tool);
    gizmos->updateFrame(withTool(tool));
    gizmos->changed = false;
    // A handle is offered under the mouse, so the tool is the only reason for not taking it.
    scene->rasterGizmos->hoveredGizmo = 1;
    // A copy of the whole record, compared byte by byte below, so that a field added later is
    // covered too.
    const GizmoGlobals before = gizmos->globals;
    EXPECT_FALSE(mouse(50, 50, false));
    EXPECT_FALSE(mouse(50, 50, true));
    EXPECT_FALSE(mouse(80, 90, true));
    EXPECT_FALSE(gizmos->buttonDown);
    EXPECT_FALSE(gizmos->changed);
    EXPECT_EQ(gizmos->hoveredHandle, 0);
    EXPECT_EQ(std::memcmp(&before, &gizmos->globals, sizeof(before)), 0);
  }
  // Values of 8 and above arrive as tool 0.
  gizmos->applySettings(withTool(9));
  EXPECT_EQ(gizmos->tool, 0);
}

TEST_F(SceneGizmosTest, EqualSettingsAreTakenOverOnceUnlessARefreshIsPending) {
  GizmoSettings s = withTool(2);
  gizmos->applySettings(s);
  EXPECT_TRUE(gizmos->changed);
  gizmos->changed = false;
  // The order is x0, x1, y0, y1. The expectations below read 10 back as the first x and 40 as the
  // last y. The rectangle changes without a new setting, so it shows whether the record was
  // written again.
  gizmos->pickRect.set(10, 20, 30, 40);
  gizmos->applySettings(s);
  EXPECT_FALSE(gizmos->changed);
  EXPECT_EQ(gizmos->globals.selectX0, -1);  // the record was not rewritten

  // A pending refresh forces the same settings through once and is used up by that.
  gizmos->refresh = true;
  gizmos->applySettings(s);
  EXPECT_TRUE(gizmos->changed);
  EXPECT_FALSE(gizmos->refresh);
  EXPECT_EQ(gizmos->globals.selectX0, 10);
  EXPECT_EQ(gizmos->globals.selectY1, 40);

  s.rotationSnapping = true;
  s.rotationStep = 5.0f;
  s.vertexSnapping = true;
  gizmos->applySettings(s);
  // Compared as a whole, so this also says that translation snapping is off.
  EXPECT_EQ(gizmos->snapFlags, SceneGizmos::kSnapRotation | SceneGizmos::kSnapVertex);
  s.translationSnapping = true;  // with a zero step: no translation snapping
  gizmos->applySettings(s);
  EXPECT_EQ(gizmos->snapFlags & SceneGizmos::kSnapTranslation, 0u);
}

// A handle hovered in one space may point elsewhere in the other, so it is dropped. Tools 1 and 6
// keep it.
TEST_F(SceneGizmosTest, ASpaceChangeClearsTheHoveredHandleExceptWithTools1And6) {
  struct Case {
    int tool;
    int handleAfter;
  };
  for (const Case& c : {Case{1, 3}, Case{6, 3}, Case{2, 0}, Case{4, 0}}) {
    SCOPED_TRACE(c.tool);
    GizmoSettings s = withTool(c.tool);
    gizmos->applySettings(s);
    gizmos->hoveredHandle = 3;
    s.useLocalSpace = true;
    gizmos->applySettings(s);
    EXPECT_EQ(gizmos->hoveredHandle, c.handleAfter);
  }
}

TEST_F(SceneGizmosTest, AReleaseAfterAScaleDragResetsTheFactors) {
  gizmos->updateFrame(withTool(4));
  select({left});
  const ZUtils::Matrix atRest = gizmos->scaleMatrix;
  // Handle 19 scales all three axes alike: x, y and z are each seen at 1.5 below.
  scene->rasterGizmos->hoveredGizmo = 19;
  mouse(80, 100, false);
  mouse(80, 100, true);
  // One handle length is 70 pixels, so 35 pixels to the right give a factor of 1 + 35/70 = 1.5.
  EXPECT_TRUE(mouse(115, 100, true));
  EXPECT_FLOAT_EQ(gizmos->scaleFactors.x, 1.5f);
  EXPECT_FLOAT_EQ(gizmos->display.labelValues.scaleValue.z, 1.5f);
  EXPECT_EQ(gizmos->display.labelValues.unitFactor, scene->unitScale);
  EXPECT_EQ(gizmos->display.labelValues.showDifferences, 0);
  EXPECT_NEAR(scene->objects.getTransform(left).m[0].x, 1.5f, 1e-5f);
  // Scaled about its own pivot, which stays.
  EXPECT_NEAR(scene->objects.getTransform(left).offset.x, -2.0f, 1e-5f);
  mouse(115, 100, false);
  // The factors and the matrix describe only the drag in progress. Left as they were, the gizmo
  // would stay stretched and the next drag would start from 1.5.
  EXPECT_EQ(gizmos->scaleFactors, ZUtils::Vector(1, 1, 1));
  EXPECT_EQ(gizmos->scaleMatrix, atRest);
  EXPECT_FLOAT_EQ(dragTransform.m[1].y, 1.5f);  // the finished drag for the caller
}

TEST_F(SceneGizmosTest, AMoveDragAppliesIncrementsThatAddUpToTheDrag) {
  gizmos->updateFrame(withTool(2));
  select({left, right});
  EXPECT_EQ(gizmos->position, ZUtils::Vector(3, 1, 0));  // the primary's pivot
  scene->rasterGizmos->hoveredGizmo = 1;
  mouse(130, 90, false);
  mouse(130, 90, true);
  // Twenty moves of one pixel, 0.1 units each. If each move applied the whole distance since the
  // press, the objects would end far beyond the expected 2 units.
  for (int x = 131; x <= 150; ++x) EXPECT_TRUE(mouse(x, 90, true));
  mouse(150, 90, false);
  EXPECT_NEAR(scene->objects.getTransform(left).offset.x, 0.0f, 1e-4f);
  EXPECT_NEAR(scene->objects.getTransform(right).offset.x, 5.0f, 1e-4f);
  EXPECT_NEAR((scene->objects.getTransform(right) * scene->objects.getPivot(right)).x, 5.0f, 1e-4f);  // the pivot moved along
  EXPECT_NEAR(dragTransform.offset.x, 2.0f, 1e-4f);
  // In world space the label shows the place reached, 3 + 2 = 5, and not the distance, which is in
  // the drag transform.
  EXPECT_NEAR(gizmos->display.labelValues.moveValue.x, 5.0f, 1e-4f);
}

TEST_F(SceneGizmosTest, AMoveDragCarriesTheChildrensInstances) {
  // A child under right, placed one along y from it; a grandchild one more.
  BLASWrapper* blas = makeBLAS();
  const MovableUID child = addInstancedObject("child", blas, 0x4000005, right);
  const MovableUID grandchild = addInstancedObject("grandchild", blas, 0x4000005, child);
  scene->objects.updateObject(child, ZUtils::Transform({}, {3, 2, 0}), {}, -1);
  scene->objects.updateObject(grandchild, ZUtils::Transform({}, {3, 3, 0}), {}, -1);
  // The two objects were placed in world space, so their transforms relative to the parent are
  // brought up to date before the drag. The drag moves only the parent directly.
  scene->objects.recomputeLocalTransforms(right);
  gizmos->updateFrame(withTool(2));
  select({right});
  scene->rasterGizmos->hoveredGizmo = 1;
  mouse(130, 90, false);
  mouse(130, 90, true);
  for (int x = 131; x <= 150; ++x) EXPECT_TRUE(mouse(x, 90, true));
  mouse(150, 90, false);
  // The TLAS instances moved with their objects, two along x like the drag.
  const struct {
    MovableUID id;
    float x, y;
  } expected[] = {{right, 5, 1}, {child, 5, 2}, {grandchild, 5, 3}};
  for (const auto& e : expected) {
    const ZUtils::Transform world = scene->objects.getTransform(e.id);
    EXPECT_NEAR(world.offset.x, e.x, 1e-4f) << e.id;
    EXPECT_NEAR(world.offset.y, e.y, 1e-4f) << e.id;
    // The object table and the top level each hold a transform. Both are checked, because an
    // object moved only in the table would still be drawn in its old place.
    const ZUtils::Transform& placed = instanceOf(e.id).transform;
    EXPECT_NEAR(placed.offset.x, e.x, 1e-4f) << e.id;
    EXPECT_NEAR(placed.offset.y, e.y, 1e-4f) << e.id;
  }
  // Neither selected nor a child of the selected object, so it has to stay.
  EXPECT_NEAR(scene->objects.getTransform(left).offset.x, -2.0f, 1e-4f);
}

TEST_F(SceneGizmosTest, ThePivotToolMovesPivotsNotObjects) {
  gizmos->updateFrame(withTool(5));
  select({right});
  scene->rasterGizmos->hoveredGizmo = 2;
  mouse(130, 90, false);
  mouse(130, 90, true);
  // Ten pixels up the screen are one unit along y, which takes the pivot from 1 to 2. The object's
  // transform keeps its offset, so only the stored pivot has changed.
  EXPECT_TRUE(mouse(130, 80, true));
  EXPECT_EQ(scene->objects.getTransform(right).offset, ZUtils::Vector(3, 1, 0));
  EXPECT_NEAR((scene->objects.getTransform(right) * scene->objects.getPivot(right)).y, 2.0f, 1e-4f);
}

TEST_F(SceneGizmosTest, TheScaleFollowsTheCamera) {
  gizmos->updateFrame(withTool(2));
  // Perspective: proportional to the depth in front of the camera.
  const float near = gizmos->viewScale({0, 0, 5})[0].x;
  // Depth 20, four times the near one. The point is off the axis to show that the depth along the
  // view counts and not the distance to the camera.
  const float far = gizmos->viewScale({4, -3, -10})[0].x;
  EXPECT_NEAR(near, 5.0f * 1.0f / 100.0f, 1e-6f);
  EXPECT_NEAR(far / near, 4.0f, 1e-5f);

  CameraParams& view = *scene->currentCameraParams();
  view.flags = 5;
  view.orthoWidth = 30.0f;
  gizmos->changed = false;
  gizmos->updateFrame(withTool(2));
  EXPECT_TRUE(gizmos->changed);
  // An orthographic view has one scale for all depths, even behind the camera: 30 units over 200
  // pixels are 0.15.
  EXPECT_FLOAT_EQ(gizmos->viewScale({0, 0, 5})[0].x, 30.0f / 200.0f);
  EXPECT_FLOAT_EQ(gizmos->viewScale({0, 0, -500})[0].x, 30.0f / 200.0f);
  EXPECT_FLOAT_EQ(gizmos->scaleMatrix[2].z, 30.0f / 200.0f);
  // A new view size updates the matrix at once, without another frame: 30 / 300 = 0.1.
  gizmos->setViewSize(300, 200);
  EXPECT_FLOAT_EQ(gizmos->scaleMatrix[1].y, 30.0f / 300.0f);
}

TEST_F(SceneGizmosTest, TheDisplayBlockCarriesToolHandleFrameAndMarker) {
  GizmoSettings s = withTool(3);
  s.useLocalSpace = true;
  s.navigationIndicator = 2;
  s.navigationPivot[0] = 7.0f;
  s.navigationPivot[2] = -1.0f;
  gizmos->updateFrame(s);
  const ZUtils::Matrix turn = ZUtils::Matrix::makeRotationX(0.5f);
  // Turned before it is selected. In local space the gizmo then has to show the object's axes and
  // not the world's.
  scene->objects.updateObject(right, ZUtils::Transform(turn, {3, 1, 0}), scene->objects.getPivot(right), -1);
  select({right});
  gizmos->hoveredHandle = 9;
  RasterGizmoState block;
  // The block is filled from the state at the time of the call. The hovered handle was set
  // directly and still appears in it, without a frame in between.
  gizmos->fillDisplayBlock(scene->currentCameraParams(), block);
  EXPECT_EQ(block.currentGizmoTool, 3);
  EXPECT_EQ(block.idOfHighlightedPart, 9);
  EXPECT_EQ(block.visible, 1);
  EXPECT_EQ(block.position, ZUtils::Vector(3, 1, 0));
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(block.axes[i][k], turn[i][k], 1e-6f);
  EXPECT_EQ(block.markerKind, 2);
  EXPECT_EQ(block.markerPosition, ZUtils::Vector(7, 0, -1));
  EXPECT_EQ(block.orthoWidth, 0.0f);

  s.navigationIndicator = -1;
  gizmos->updateFrame(s);
  // The preview marker takes kind 3 while no navigation pivot is shown. With both off the kind
  // falls back to 0.
  gizmos->placementPreview = true;
  gizmos->fillDisplayBlock(scene->currentCameraParams(), block);
  EXPECT_EQ(block.markerKind, 3);
  gizmos->placementPreview = false;
  // A null camera is accepted here.
  gizmos->fillDisplayBlock(nullptr, block);
  EXPECT_EQ(block.markerKind, 0);

  // Tool 1 shows no gizmo; an empty selection hides it.
  gizmos->updateFrame(withTool(1));
  EXPECT_EQ(gizmos->display.visible, 0);
  gizmos->updateFrame(withTool(2));
  EXPECT_EQ(gizmos->display.visible, 1);
  select({});
  EXPECT_EQ(gizmos->display.visible, 0);
}

TEST_F(SceneGizmosTest, TheReferenceObjectFollowsCentreOnSelection) {
  GizmoSettings s = withTool(2);
  s.centreOnSelection = true;
  gizmos->updateFrame(s);
  select({left, right});
  // World space, several objects: no reference object, the gizmo goes to
  // the centre of their bounds.
  EXPECT_EQ(gizmos->getReferenceObject(), kInvalidMovableUID);
  s.useLocalSpace = true;
  gizmos->updateFrame(s);
  // In local space the object clicked last gives the axes, so it wins over the primary one as long
  // as the gizmo is centred on the selection.
  gizmos->clickedObject = left;
  EXPECT_EQ(gizmos->getReferenceObject(), left);
  // Changing the clicked object does not move the gizmo by itself. Its position is worked out
  // again only here.
  gizmos->updateFromSelection();
  EXPECT_EQ(gizmos->position, ZUtils::Vector(-2, 0, 0));
  s.centreOnSelection = false;
  gizmos->updateFrame(s);
  EXPECT_EQ(gizmos->getReferenceObject(), right);  // the primary
}

TEST_F(SceneGizmosTest, TheGizmoGlobalsRecord) {
  GizmoSettings s = withTool(2);
  s.selectionOutlining = true;
  s.selectionInnerContours = false;
  s.selectionHighlighting = true;
  s.selectionShadowing = false;
  s.selectionHighlightColor[0] = 0.25f;
  s.selectionColor[3] = 0.75f;
  gizmos->updateFrame(s);
  // A reference to the live record, so the later checks see each rewrite without fetching it
  // again.
  const GizmoGlobals& g = gizmos->globals;
  // Outlining contributes 1 and highlighting 4. Inner contours and shadowing are off and add
  // nothing.
  EXPECT_EQ(g.highlightMode, 1u | 4u);
  EXPECT_EQ(g.palette[0][0], 0.25f);
  EXPECT_EQ(g.palette[1][3], 0.75f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.palette[2][i], 1.0f);
  EXPECT_EQ(g.palette[2][3], 0.5f);

  // A one-pixel rectangle is no rectangle; two pixels are.
  gizmos->pickRect.set(5, 5, 9, 9);
  gizmos->updateGpuData();
  // All four edges go to -1 together, so a reader can tell from any one of them that there is no
  // rectangle.
  EXPECT_EQ(g.selectX0, -1);
  EXPECT_EQ(g.selectX1, -1);
  EXPECT_EQ(g.selectY0, -1);
  EXPECT_EQ(g.selectY1, -1);
  // The bounds are inclusive, so 5 to 6 are two pixels. The height is still a single pixel: a
  // rectangle counts as soon as one direction has more.
  gizmos->pickRect.set(5, 6, 9, 9);
  gizmos->updateGpuData();
  EXPECT_EQ(g.selectX0, 5);
  EXPECT_EQ(g.selectX1, 6);

  // The override wins; hidden while a drag hides the selection display.
  gizmos->hoveredInstanceOverride = 12;
  gizmos->hideSelection = true;
  gizmos->updateGpuData();
  EXPECT_EQ(g.hoveredID, 12);
  EXPECT_EQ(g.highlightMode, 0u);
  // Both are put back, or the mode would stay 0 for the rest of the test whatever the tool.
  gizmos->hideSelection = false;
  gizmos->hoveredInstanceOverride = -1;

  // A navigation pivot with tool 0 hides it too; tool 6 flags itself.
  s.tool = 0;
  s.navigationIndicator = 1;
  gizmos->updateFrame(s);
  EXPECT_EQ(g.highlightMode, 0u);
  s.tool = 6;
  gizmos->updateFrame(s);
  // Tool 6 adds 16 to the bits of the outline and highlight settings, and these come back once the
  // tool is no longer 0.
  EXPECT_EQ(g.highlightMode, 1u | 4u | 16u);
}

TEST_F(SceneGizmosTest, PressingAHandleHidesTheSelectionDisplayUntilRelease) {
  gizmos->updateFrame(withTool(2));
  select({right});
  scene->rasterGizmos->hoveredGizmo = 1;
  mouse(130, 90, false);
  mouse(130, 90, true);
  EXPECT_TRUE(gizmos->dragging);
  EXPECT_EQ(gizmos->display.partInDrag, 1);
  // The settings have not changed, so the mode is 0 only because of the drag. It returns with the
  // release.
  EXPECT_EQ(gizmos->globals.highlightMode, 0u);
  mouse(130, 90, false);
  EXPECT_FALSE(gizmos->dragging);
  EXPECT_NE(gizmos->globals.highlightMode, 0u);
}

TEST_F(SceneGizmosTest, ARotateDragArcAndTheRingAngle) {
  GizmoSettings s = withTool(3);
  s.rotationSnapping = true;
  s.rotationStep = 5.0f;
  gizmos->updateFrame(s);
  select({right});
  scene->rasterGizmos->hoveredGizmo = 10;
  // On the Z ring at +X of the gizmo (3, 1), then 20 degrees on.
  mouse(150, 90, false);
  mouse(150, 90, true);
  // The angle may come out as 0 or as a full turn. The remainder maps both to 0.
  EXPECT_NEAR(std::remainder(gizmos->pressAngle, 6.2831855f), 0.0f, 1e-5f);
  const float a = 20.0f * 3.1415927f / 180.0f;
  // On a circle of 20 pixels this is 19 to the right and 7 up, so pixel (149, 83). The y part is
  // subtracted because screen rows run downward.
  EXPECT_TRUE(mouse(130 + int(std::lround(20 * std::cos(a))), 90 - int(std::lround(20 * std::sin(a))), true));
  // 20 degrees of mouse rotation pass one tick: one step of 5 degrees.
  EXPECT_NEAR(gizmos->display.rotationAngle, 5.0f * 3.1415927f / 180.0f, 1e-4f);
  // The x axis of an object turned by 5 degrees about Z has sin 5 degrees as its y part. The
  // object thus follows the snapped angle and not the mouse.
  EXPECT_NEAR(scene->objects.getTransform(right).m[0].y, std::sin(5.0f * 3.1415927f / 180.0f), 1e-4f);
  // The label shows the turn in degrees about Z.
  EXPECT_NEAR(gizmos->display.labelValues.rotationValue.z, 5.0f, 1e-3f);
  EXPECT_NEAR(gizmos->display.labelValues.rotationValue.x, 0.0f, 1e-3f);
  mouse(140, 80, false);
  EXPECT_EQ(gizmos->pressAngle, 0.0f);
  EXPECT_EQ(gizmos->ringAngle, 0.0f);
}

TEST_F(SceneGizmosTest, SurfaceMoveStandsAYUpObjectUpOnceAndKeepsItsTurn) {
  // A Y-up object turned 30 degrees about Z, in this Z-up scene.
  const int32_t instance = scene->tlas->addInstance(makeBLAS(), nullptr, 0x4000005);
  // Each group is one axis of the object: its x axis points to (cos 30, sin 30, 0).
  const ZUtils::Matrix yaw({0.8660254f, 0.5f, 0}, {-0.5f, 0.8660254f, 0}, {0, 0, 1});
  const MovableUID upright =
      scene->objects.addObject(ZUtils::Transform(yaw, {1, 1, 0}), {}, "yUp", "yUp", kInvalidMovableUID, true, instance, 1);
  gizmos->updateFrame(withTool(2));
  select({upright});
  // Only with this set does a surface move turn the object as well as place it.
  gizmos->alignToNormal = true;
  scene->rasterGizmos->hoveredGizmo = SceneGizmos::kMoveSurface;
  mouse(110, 90, false);
  mouse(110, 90, true);
  // The object's own turn comes first and the quarter turn about X second, which stands its y axis
  // up along the scene's z.
  const ZUtils::Matrix expected = ZUtils::Matrix::makeRotationX(3.1415927f / 2.0f) * yaw;
  // The expected matrix is the same after each step. A turn applied on every mouse move would have
  // tipped the object over by the second.
  for (int step = 1; step <= 3; ++step) {
    mouse(110 + step, 90, true);
    const ZUtils::Matrix& m = scene->objects.getTransform(upright).m;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[c][k], expected[c][k], 1e-5f) << "step " << step;
    // Turned about its pivot, which stays.
    EXPECT_NEAR(scene->objects.getTransform(upright).offset.x, 1.0f, 1e-5f);
  }
  // The gizmo's axes take the quarter turn alone. With the object's 30 degrees included, this
  // value would be 0.866.
  EXPECT_NEAR(gizmos->axes[1].z, 1.0f, 1e-5f);  // the gizmo takes the turn in the move tool
  mouse(113, 90, false);
}

TEST_F(SceneGizmosTest, LocalSpaceDragsFollowEachObjectsOwnAxes) {
  // Both objects turned a quarter about Z: their X is the world's Y.
  const ZUtils::Matrix quarter({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  scene->objects.updateObject(left, ZUtils::Transform(quarter, {-2, 0, 0}), scene->objects.getPivot(left), -1);
  scene->objects.updateObject(right, ZUtils::Transform(quarter, {3, 1, 0}), scene->objects.getPivot(right), -1);
  GizmoSettings s = withTool(2);
  s.useLocalSpace = true;
  gizmos->updateFrame(s);
  select({left, right});
  EXPECT_NEAR(gizmos->axes[0].y, 1.0f, 1e-6f);
  scene->rasterGizmos->hoveredGizmo = 1;
  mouse(130, 90, false);
  mouse(130, 90, true);
  EXPECT_TRUE(mouse(130, 70, true));  // 2 units up the screen, along the gizmo's X
  // The drag transform still holds its old value while the button is down. It is filled in on
  // release.
  EXPECT_NEAR(dragTransform.offset.x, 0.0f, 1e-6f);
  mouse(130, 70, false);
  EXPECT_NEAR(dragTransform.offset.x, 2.0f, 1e-4f);  // reported in the gizmo's axes
  EXPECT_NEAR(scene->objects.getTransform(left).offset.y, 2.0f, 1e-4f);
  EXPECT_NEAR(scene->objects.getTransform(right).offset.y, 3.0f, 1e-4f);
  // The world x has not moved: the whole drag went along the object's own x axis.
  EXPECT_NEAR(scene->objects.getTransform(right).offset.x, 3.0f, 1e-4f);
  // In local space the label switches to differences, where the world space scale drag above has
  // 0.
  EXPECT_EQ(gizmos->display.labelValues.showDifferences, 1);

  // A local scale along X stretches the objects along the world's Y.
  s.tool = 4;
  gizmos->updateFrame(s);
  scene->rasterGizmos->hoveredGizmo = 13;
  mouse(130, 70, false);  // the gizmo, now at the right object's pivot (3, 3)
  mouse(130, 70, true);
  EXPECT_TRUE(mouse(130, 0, true));  // one handle length (70 pixels) out: factor 2
  // The left object is checked although the gizmo stands at the right one: every selected object
  // is scaled, each about its own pivot.
  const ZUtils::Matrix& m = scene->objects.getTransform(left).m;
  EXPECT_NEAR(m[0].y, 2.0f, 1e-3f);
  // The y axis keeps its length, so the factor went to the x axis only.
  EXPECT_NEAR(m[1].x, -1.0f, 1e-5f);
  mouse(130, 0, false);
}

}  // namespace
}  // namespace zvdx::testing
