// Surface placement of the scene gizmos on the cube of PLY/cube.ply (from
// the assimp-testmodels package), traced by the scene and checked against
// Embree on the same triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zvdx/core/gizmo_scene_fixture.h"
#include "zvdx/kernels/embree_ray_fixture.h"
#include "zvdx/scene/camera_constants.h"

namespace zvdx::testing {
namespace {

// Places points, objects and pivots on traced surfaces and checks them against Embree or against
// coordinates worked out by hand. The tests build scenes from one unit cube, scaled and moved by
// placeCubeAt, and set the camera before they pick. Some call pickSurface or
// updatePlacementPreview directly; others go through dragSurface, which sends a mouse press to the
// gizmos and leaves its result in the scene's objects. The gizmos keep state between calls, such
// as the last pick window and the last preview place, and several checks read it right after the
// call that set it.
constexpr char kPlaceCubePly[] = "/usr/share/assimp/models/PLY/cube.ply";

// cube.ply spans [0, 1]^3; scaled by 2 * s and centred on `centre`.
ZUtils::Transform placeCubeAt(const ZUtils::Vector& centre, const ZUtils::Vector& s = {1, 1, 1}) {
  const ZUtils::Matrix m({2 * s.x, 0, 0}, {0, 2 * s.y, 0}, {0, 0, 2 * s.z});
  // The mesh starts at its corner, not its middle, so the offset steps back by s. A centre of z =
  // -2.5 with s.z = 0.5 gives a slab from -3 to -2.
  return ZUtils::Transform(m, centre - ZUtils::Vector(s.x, s.y, s.z));
}

ZUtils::Vector placeVec(const float v[3]) { return {v[0], v[1], v[2]}; }

class GizmoPlacement : public GizmoSceneTest {
 protected:
  int coreWidth() override { return 128; }
  int coreHeight() override { return 96; }

  void SetUp() override {
    GizmoSceneTest::SetUp();
    if (HasFatalFailure()) return;
    ply = tracedModel(kPlaceCubePly);
    // Eight shared corners of three floats each. A file that fails to load, or a loader that
    // splits corners per face, stops the test here.
    ASSERT_EQ(ply.vertices.size(), 8u * 3) << kPlaceCubePly;
  }
  // Where a world point lands in the pick grid.
  void project(const ZUtils::Vector& p, float& x, float& y) {
    CameraParams& view = *scene->currentCameraParams();
    uint8_t record[kCameraRecordSize];
    // The record is a scratch buffer that is dropped; the projection below reads the camera
    // itself.
    computeCameraConstants(view, record);
    view.changed = 1;
    bool inside = false;
    // A fatal failure leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(projectPerspective(view, p, x, y, inside));
  }
  // A drag step of handle 7 at (x, y): press there, then the step.
  void dragSurface(int tool, int x, int y) {
    gizmos->tool = tool;
    // The handle is set by hand, so the press at (x, y) need not land on a drawn handle.
    gizmos->hoveredHandle = SceneGizmos::kMoveSurface;
    ZUtils::Transform t;
    bool forceWorld = false;
    SceneGizmos::IdTable deselected, selected;
    gizmos->onMouse(x, y, true, kSelectNone, t, forceWorld, deselected, selected);
  }
  // Orthographic rays share one direction, so the window's normals agree
  // exactly (without the geometry's tables the traced normal faces the ray).
  void orthographic(float width) {
    CameraParams& camera = *scene->currentCameraParams();
    // Only the low four bits are replaced; the camera's other flags stay as placeCamera left them.
    camera.flags = (camera.flags & ~0xFu) | 5u;
    camera.orthoWidth = width;
    camera.changed = true;
  }
  // The id goes into both the scene's selection and that of its objects, which are separate sets.
  void select(std::initializer_list<MovableUID> ids) {
    for (MovableUID id : ids) {
      scene->selection.add(id);
      scene->objects.selection.add(id);
    }
  }

  TracedMesh ply;
};

TEST_F(GizmoPlacement, PickedPointIsEmbreesHitOfTheSameRay) {
  ASSERT_NO_FATAL_FAILURE(build({{&ply, placeCubeAt({0, 0, 0})}}));
  placeCamera({0.3f, -0.2f, 5});
  // Without alignment the orientation must come back as the identity, which is checked after the
  // pick.
  gizmos->alignToNormal = false;
  const int px = 70, py = 40;
  ZUtils::Matrix orientation;
  ZUtils::Vector point;
  ASSERT_TRUE(gizmos->pickSurface(px, py, orientation, point));
  EXPECT_EQ(orientation, ZUtils::Matrix());

  ZUtils::Table<Scene::PickHit, 100> hits;
  // A rectangle of one pixel returns the direction of that very ray, so Embree follows the same
  // line and the comparison does not depend on the camera's projection.
  ASSERT_TRUE(scene->traceScreenRect(hits, px, px, py, py, 0));
  const ZUtils::Vector direction = placeVec(hits[0].direction);
  const ZUtils::Transform world = placeCubeAt({0, 0, 0});
  std::vector<float> vertices(ply.vertices.size());
  for (size_t i = 0; i < ply.vertices.size() / 3; ++i) {
    // The triangles go to Embree in world space, moved by the transform the scene was built with.
    const ZUtils::Vector w = world * placeVec(&ply.vertices[3 * i]);
    vertices[3 * i] = w.x, vertices[3 * i + 1] = w.y, vertices[3 * i + 2] = w.z;
  }
  const float distance =
      embreeHitDistance(vertices, ply.indices, ZUtils::Vector(0.3f, -0.2f, 5.0f), direction);
  // Infinity stands for a miss and would make the expected point meaningless, so the test stops
  // here.
  ASSERT_LT(distance, std::numeric_limits<float>::infinity());
  const ZUtils::Vector expected = ZUtils::Vector(0.3f, -0.2f, 5.0f) + direction * distance;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], expected[k], 1e-4f) << k;

  // The background gives no hit, and a pixel outside the grid none either.
  EXPECT_FALSE(gizmos->pickSurface(0, 0, orientation, point));
  // Columns run from 0 to 127, so 128 is the first one outside. The point held the earlier hit, so
  // the check below shows that a failed pick resets it.
  EXPECT_FALSE(gizmos->pickSurface(128, 10, orientation, point));
  EXPECT_EQ(point, ZUtils::Vector());
}

TEST_F(GizmoPlacement, VertexSnappingReturnsTheCornerOrTheHitWithoutTriangles) {
  ASSERT_NO_FATAL_FAILURE(
      build({{&ply, placeCubeAt({-2, 0, 0}), true}, {&ply, placeCubeAt({2, 0, 0}), false}}));
  placeCamera({0, 0, 8});
  gizmos->alignToNormal = false;
  gizmos->snapFlags = SceneGizmos::kSnapVertex;
  struct Case {
    ZUtils::Vector corner;
    int dx, dy;  // two pixels inside the front face from the corner
    bool snaps;
  };
  // Rows grow downwards, so from a top right corner the face lies at (-2, +2) and from a bottom
  // left one at (+2, -2). The last corner belongs to the second cube, built with false, which must
  // not snap.
  const Case cases[] = {{{-1, 1, 1}, -2, 2, true}, {{-3, -1, 1}, 2, -2, true}, {{3, 1, 1}, -2, 2, false}};
  for (const Case& c : cases) {
    float fx, fy;
    ASSERT_NO_FATAL_FAILURE(project(c.corner, fx, fy));
    const int x = int(fx) + c.dx, y = int(fy) + c.dy;
    ZUtils::Matrix orientation;
    ZUtils::Vector point;
    ASSERT_TRUE(gizmos->pickSurface(x, y, orientation, point)) << x << "," << y;
    if (c.snaps) {
      // Exact equality is meant: the corners are small whole numbers that the transform reproduces
      // without rounding, and a snapped point is the corner itself, not something near it.
      EXPECT_EQ(point, c.corner) << x << "," << y;
    } else {
      EXPECT_NE(point, c.corner);
      EXPECT_NEAR(point.z, 1.0f, 1e-5f) << "the hit point on the front face";
    }
  }
}

TEST_F(GizmoPlacement, TheWindowIsFiveByFiveClippedToTheGrid) {
  // The slab reaches 20 units to each side and fills the view, so even picks at the grid's corners
  // hit it.
  ASSERT_NO_FATAL_FAILURE(build({{&ply, placeCubeAt({0, 0, 0}, {20, 20, 1})}}));
  placeCamera({0, 0, 8});
  struct Case {
    int x, y;
    int x0, x1, y0, y1;
  };
  // The window is the pixel plus two on each side, cut at 0 and at 127 or 95. Pixel (1, 0) would
  // span -1 to 3 by -2 to 2 and keeps 0 to 3 by 0 to 2.
  const Case cases[] = {
      {0, 48, 0, 2, 46, 50}, {1, 0, 0, 3, 0, 2}, {60, 40, 58, 62, 38, 42}, {127, 95, 125, 127, 93, 95}};
  for (const Case& c : cases) {
    ZUtils::Matrix orientation;
    ZUtils::Vector point;
    EXPECT_TRUE(gizmos->pickSurface(c.x, c.y, orientation, point)) << c.x << "," << c.y;
    const PixelRect& w = gizmos->lastPickWindow;
    EXPECT_EQ(w.x0, c.x0);
    EXPECT_EQ(w.x1, c.x1);
    EXPECT_EQ(w.y0, c.y0);
    EXPECT_EQ(w.y1, c.y1);
  }
}

TEST_F(GizmoPlacement, NormalAlignmentStandsTheFaceNormalUp) {
  // The cube's +x face turned towards the camera: its normal (1, 0, 0) is
  // seen from +x; the aligned frame's up column (Z-up scene) is that normal.
  ASSERT_NO_FATAL_FAILURE(build({{&ply, placeCubeAt({0, 0, 0})}}));
  CameraParams& camera = *scene->currentCameraParams();
  // The matrix is given by columns: right is +y, up is +z and the third column, +x, points back at
  // the viewer, so the camera at x = 6 looks along -x.
  camera.transform = ZUtils::Transform(ZUtils::Matrix({0, 1, 0}, {0, 0, 1}, {1, 0, 0}), {6, 0, 0});
  camera.upAxis = 1;
  camera.changed = true;
  orthographic(4.0f);
  gizmos->alignToNormal = true;
  ZUtils::Matrix orientation;
  ZUtils::Vector point;
  ASSERT_TRUE(gizmos->pickSurface(64, 48, orientation, point));
  EXPECT_NEAR(point.x, 1.0f, 1e-5f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(orientation.c[2][k], k == 0 ? 1.0f : 0.0f, 1e-5f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(dot(orientation.c[i], orientation.c[j]), i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
  // The dot products above would also accept a mirrored frame; the cross product shows it is
  // right-handed.
  EXPECT_GT(dot(cross(orientation.c[0], orientation.c[1]), orientation.c[2]), 0.99f);
  EXPECT_EQ(gizmos->placementOrientation, orientation);
}

TEST_F(GizmoPlacement, YUpObjectInAZUpSceneIsStoodUpByPlusNinetyDegreesAboutX) {
  // A floor whose top lies at z = -2, and the Y-up object out of view.
  ASSERT_NO_FATAL_FAILURE(
      build({{&ply, placeCubeAt({0, 0, -2.5f}, {20, 20, 0.5f})}, {&ply, placeCubeAt({100, 0, 0}), true, 1}}));
  // The view is 20 units wide, so the object at x = 100 is never hit and the ray reaches the
  // floor.
  placeCamera({0, 0, 8});
  orthographic(20.0f);
  const MovableUID object = objectIds[1];
  select({object});
  gizmos->alignToNormal = true;
  dragSurface(2, 64, 48);
  const ZUtils::Transform world = scene->objects.getTransform(object);
  const ZUtils::Transform* t = &world;
  // A turn of +90 degrees about X keeps x, takes y to z and z to -y; the factor 2 is the cube's
  // own scale, which the placement must preserve.
  const ZUtils::Vector columns[3] = {{2, 0, 0}, {0, 0, 2}, {0, -2, 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t->m.c[i][k], columns[i][k], 1e-5f) << i << k;
  // On the floor under the centre of pixel (64, 48) of the 20 x 15 view.
  EXPECT_NEAR(gizmos->position.x, (64.5f / 128.0f - 0.5f) * 20.0f, 1e-4f);
  // Half a pixel below the middle: (0.5 - 48.5 / 96) * 15 = -0.078. The sign is opposite to that
  // of x because rows grow downwards.
  EXPECT_NEAR(gizmos->position.y, (0.5f - 48.5f / 96.0f) * 15.0f, 1e-4f);
  EXPECT_NEAR(gizmos->position.z, -2.0f, 1e-4f);
  EXPECT_NEAR(gizmos->axes.c[1][2], 1.0f, 1e-5f) << "the gizmo takes the turn in the move tool";
}

TEST_F(GizmoPlacement, PreviewOverTheBackgroundKeepsItsLastPlace) {
  ASSERT_NO_FATAL_FAILURE(build({{&ply, placeCubeAt({0, 0, 0})}}));
  placeCamera({0, 0, 8});
  ZUtils::Transform out;
  // With the preview switched off the call fails even though the cube lies under this pixel.
  EXPECT_FALSE(gizmos->updatePlacementPreview(64, 48, out)) << "no preview active";
  gizmos->placementPreview = true;
  gizmos->alignToNormal = false;
  ASSERT_TRUE(gizmos->updatePlacementPreview(64, 48, out));
  EXPECT_NEAR(out.offset.z, 1.0f, 1e-5f);
  const ZUtils::Vector placed = out.offset;
  EXPECT_EQ(gizmos->display.markerPosition, placed);
  // Cleared so that the check below proves the call over the background sets it again, although
  // the place stays the same.
  gizmos->changed = false;
  ASSERT_TRUE(gizmos->updatePlacementPreview(2, 2, out));  // the background
  EXPECT_EQ(out.offset, placed);
  EXPECT_EQ(gizmos->display.markerPosition, placed);
  EXPECT_TRUE(gizmos->changed);
  EXPECT_TRUE(gizmos->updatePlacementPreview(-5, 500, out)) << "outside the viewport too";
  EXPECT_EQ(out.offset, placed);
}

TEST_F(GizmoPlacement, PivotToolMovesTheReferencePivotOntoTheSurfaceAndTheOthersKeepTheirOffsets) {
  ASSERT_NO_FATAL_FAILURE(build({{&ply, placeCubeAt({0, 0, -2.5f}, {20, 20, 0.5f})},
                                 {&ply, placeCubeAt({100, 0, 0})},
                                 {&ply, placeCubeAt({104, 3, 1})}}));
  placeCamera({0, 0, 8});
  const MovableUID reference = objectIds[1], other = objectIds[2];
  select({other, reference});
  // The reference is named explicitly; it is the object whose pivot should land under the cursor.
  scene->selection.primary = reference;
  gizmos->alignToNormal = false;
  // Pivots are stored in object space, so each goes through its object's transform before the two
  // are compared. The difference is taken before the drag because the drag changes both pivots.
  const ZUtils::Vector offset = (scene->objects.getTransform(other) * scene->objects.getPivot(other)) - (scene->objects.getTransform(reference) * scene->objects.getPivot(reference));
  dragSurface(5, 64, 48);
  const ZUtils::Vector pivot = (scene->objects.getTransform(reference) * scene->objects.getPivot(reference));
  EXPECT_NEAR(pivot.z, -2.0f, 1e-4f);
  EXPECT_NEAR(pivot.x, gizmos->position.x, 1e-5f);
  // An unchanged difference means that both pivots moved by the same world vector.
  const ZUtils::Vector moved = (scene->objects.getTransform(other) * scene->objects.getPivot(other)) - pivot;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k], offset[k], 1e-4f) << k;
  // The objects themselves stay.
  EXPECT_EQ(scene->objects.getTransform(reference).offset, placeCubeAt({100, 0, 0}).offset);
}

}  // namespace
}  // namespace zvdx::testing
