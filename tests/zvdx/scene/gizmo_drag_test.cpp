#include <gtest/gtest.h>

#include <cmath>

#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx::testing {
namespace {

constexpr float kDragPi = 3.14159265f;
float dragRadians(float degrees) { return degrees * kDragPi / 180.0f; }

// A camera at (0, 0, 10) looking down -Z with a 90-degree field of view
// over a 200 x 200 pick grid and view: one pixel is 0.1 units in z = 0.
class GizmoDrag : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    gizmos = scene->gizmos.get();
    setView(200, 200);
    CameraParams& view = camera();
    view.transform = ZUtils::Transform({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 10});
    view.fov = 90.0f;
    view.changed = 1;
  }
  CameraParams& camera() { return *scene->currentCameraParams(); }
  void setView(int w, int h) {
    camera().renderWidth = w;
    camera().renderHeight = h;
    camera().changed = 1;
    gizmos->setResolution(w, h, 1.0f);
    gizmos->setViewSize(w, h);
  }
  void take(const GizmoSettings& s) { gizmos->updateFrame(s); }
  GizmoSettings tool(int t) {
    GizmoSettings s;
    s.tool = t;
    return s;
  }
  // Hovers `handle` at (x, y) and presses there.
  void press(int handle, int x, int y) {
    scene->rasterGizmos->hoveredGizmo = handle;
    mouse(x, y, false);
    ASSERT_EQ(gizmos->hoveredHandle, handle);
    mouse(x, y, true);
  }
  bool mouse(int x, int y, bool down) {
    return gizmos->onMouse(x, y, down, kSelectReplace, dragTransform, forceWorld, deselected, selected);
  }

  SceneGizmos* gizmos = nullptr;
  ZUtils::Transform dragTransform;
  bool forceWorld = false;
  ZUtils::Table<MovableUID, 100> deselected, selected;
};

TEST_F(GizmoDrag, TranslationSnapJumpsPastTheHalfStepAndReturnsBelowIt) {
  GizmoSettings s = tool(2);
  s.translationSnapping = true;
  s.translationStep = 1.0f;
  take(s);
  press(1, 100, 100);
  struct Step {
    int x;
    float gizmoX;
    bool changed;
  };
  // Free positions 0.4, 0.6, 1.4, 1.6 and back to 0.4; a step reports a
  // change while the gizmo is off its press position.
  const Step steps[] = {{104, 0.0f, false}, {106, 1.0f, true}, {114, 1.0f, true}, {116, 2.0f, true},
                        {104, 0.0f, true}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.x);
    EXPECT_EQ(mouse(st.x, 100, true), st.changed);
    EXPECT_FLOAT_EQ(gizmos->position.x, st.gizmoX);
    EXPECT_EQ(gizmos->position.y, 0.0f);
    EXPECT_NEAR(gizmos->freePosition.x, (st.x - 100) * 0.1f, 1e-4f);
  }
  mouse(104, 100, false);
  EXPECT_FALSE(gizmos->dragging);
}

TEST_F(GizmoDrag, LocalPlaneDragWithSnappingStaysInThePressPlane) {
  GizmoSettings s = tool(2);
  s.useLocalSpace = true;
  s.translationSnapping = true;
  s.translationStep = 0.3f;
  take(s);
  // A gizmo turned 30 degrees about Z and 20 about X.
  const ZUtils::Matrix turned = ZUtils::Matrix(ZUtils::Vector(0.8660254f, 0.5f, 0), ZUtils::Vector(-0.5f, 0.8660254f, 0),
                                               ZUtils::Vector(0, 0, 1)) *
                                ZUtils::Matrix::makeRotationX(dragRadians(20));
  gizmos->axes = turned;
  gizmos->position = {0.5f, -0.25f, 0.0f};
  press(4, 105, 102);
  const ZUtils::Vector start = gizmos->pressPosition;
  int jumps = 0;
  for (int i = 1; i <= 40; ++i) {
    jumps += mouse(105 + 3 * i, 102 + (i % 7) * 4 - i, true);
    EXPECT_NEAR(ZUtils::dot(gizmos->position - start, turned[2]), 0.0f, 1e-4f) << i;
  }
  EXPECT_GT(jumps, 3);
  // Each in-plane coordinate is a whole number of steps from the press.
  for (int a = 0; a < 2; ++a) {
    const float steps = ZUtils::dot(gizmos->position - start, turned[a]) / 0.3f;
    EXPECT_NEAR(steps, std::round(steps), 1e-3f);
  }
}

TEST_F(GizmoDrag, RotationSnapAppliesStepsAt80PercentOfATickAndKeepsCountingTurns) {
  GizmoSettings s = tool(3);
  s.rotationSnapping = true;
  s.rotationStep = 5.0f;
  take(s);
  bool changed = false;
  EXPECT_NEAR(gizmos->snapRotation(dragRadians(11.0f), changed), 0.0f, 1e-6f);
  EXPECT_FALSE(changed);
  EXPECT_NEAR(gizmos->snapRotation(dragRadians(12.0f), changed), dragRadians(5.0f), 1e-5f);
  EXPECT_TRUE(changed);
  EXPECT_NEAR(gizmos->snapRotation(dragRadians(27.0f), changed), dragRadians(10.0f), 1e-5f);

  // Two full circles of the mouse, as the ring reports them (-180 to 180).
  gizmos->snappedAngle = 0.0f;
  gizmos->turns = 0;
  float last = 0.0f;
  for (int deg = 0; deg <= 720; deg += 3) {
    float raw = std::remainder(float(deg), 360.0f);
    const float applied = gizmos->snapRotation(dragRadians(raw), changed);
    EXPECT_GE(applied, last - 1e-5f) << deg;
    last = applied;
  }
  EXPECT_NEAR(last, dragRadians(720.0f / 15.0f * 5.0f), 1e-4f);
  EXPECT_GE(gizmos->turns, 2);
}

TEST_F(GizmoDrag, RotationRingDragTurnsAboutItsAxisWithoutSnapping) {
  take(tool(3));
  gizmos->position = {};
  press(10, 120, 100);  // on the ring about Z, at +X
  EXPECT_TRUE(mouse(100, 80, true));  // a quarter turn to +Y
  const ZUtils::Matrix& m = gizmos->accumulated.m;
  EXPECT_NEAR(m[0].x, 0.0f, 1e-5f);
  EXPECT_NEAR(m[0].y, 1.0f, 1e-5f);
  EXPECT_NEAR(gizmos->ringAngle, kDragPi / 2.0f, 1e-4f);
  EXPECT_TRUE(gizmos->clockDirection);
}

TEST_F(GizmoDrag, UniformScaleNeverReachesZeroAndSnappedScaleWithoutTravelIsOne) {
  take(tool(4));
  press(19, 100, 100);
  EXPECT_TRUE(mouse(30, 100, true));  // 70 pixels to the left
  EXPECT_FLOAT_EQ(gizmos->scaleFactors.x, 0.001f);
  EXPECT_FLOAT_EQ(gizmos->accumulated.m[2].z, 0.001f);

  struct Case {
    int handle, x, y;
    float value;
  };
  // Moved only across the handle's direction, or 100 pixels (two ticks) along X.
  const Case cases[] = {{19, 100, 130, 1.0f}, {13, 100, 130, 1.0f}, {13, 200, 100, 1.2f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    mouse(100, 100, false);
    GizmoSettings s = tool(4);
    s.scaleSnapping = true;
    s.scaleStep = 0.1f;
    take(s);
    press(c.handle, 100, 100);
    bool changed = false;
    const ZUtils::Matrix m = gizmos->dragScale(c.x, c.y, changed);
    EXPECT_EQ(gizmos->snappedScale, c.value);
    EXPECT_EQ(m[0].x, c.handle == 19 ? std::cbrt(c.value) : c.value);
    EXPECT_EQ(m[1].y, c.handle == 19 ? std::cbrt(c.value) : 1.0f);
  }
}

TEST_F(GizmoDrag, PlaneScaleSnapOfANegativeValueKeepsItsSign) {
  setView(800, 800);
  GizmoSettings s = tool(4);
  s.scaleSnapping = true;
  s.scaleStep = 0.5f;
  take(s);
  press(16, 440, 360);
  bool changed = false;
  // About 300 pixels against the XY diagonal: six ticks back.
  const ZUtils::Matrix m = gizmos->dragScale(440 - 212, 360 + 212, changed);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(gizmos->snappedScale, -2.0f);
  EXPECT_FLOAT_EQ(m[0].x, -std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(m[1].y, -std::sqrt(2.0f));
  EXPECT_EQ(m[2].z, 1.0f);
}

TEST_F(GizmoDrag, TrackballNearItsStartTurnsNothingAndReportsForceWorldInLocalSpace) {
  GizmoSettings s = tool(3);
  s.useLocalSpace = true;
  take(s);
  press(12, 110, 100);
  EXPECT_TRUE(forceWorld);
  EXPECT_FALSE(mouse(111, 100, true));  // within 0.999 of the start direction
  EXPECT_EQ(gizmos->accumulated.m, ZUtils::Matrix());
  EXPECT_TRUE(mouse(150, 120, true));
  EXPECT_FALSE(gizmos->accumulated.m == ZUtils::Matrix());
  mouse(150, 120, false);
  EXPECT_TRUE(forceWorld);

  // The view-axis ring forces world space too, the others do not.
  press(8, 130, 100);
  EXPECT_FALSE(forceWorld);
}

TEST_F(GizmoDrag, PickRayPointsProjectBackOntoTheirPixel) {
  setView(64, 48);
  struct Case {
    const char* name;
    bool ortho;
  };
  for (const Case& c : {Case{"perspective", false}, Case{"orthographic", true}}) {
    SCOPED_TRACE(c.name);
    CameraParams& view = camera();
    // A camera turned off every axis.
    const ZUtils::Matrix r = ZUtils::Matrix(ZUtils::Vector(0.8660254f, 0.5f, 0), ZUtils::Vector(-0.5f, 0.8660254f, 0),
                                            ZUtils::Vector(0, 0, 1)) *
                             ZUtils::Matrix::makeRotationX(dragRadians(65));
    view.transform = ZUtils::Transform(r, {3, -20, 8});
    view.fov = 55.0f;
    view.flags = c.ortho ? 5u : 0u;
    view.orthoWidth = 12.0f;
    view.changed = 1;
    take(GizmoSettings());
    uint8_t record[kCameraRecordSize];
    computeCameraConstants(view, record);
    float worst = 0.0f;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (float depth : {5.0f, 40.0f}) {
          // The plane facing the camera at that depth.
          gizmos->position = view.transform.offset - gizmos->camera.back * depth;
          ZUtils::Vector hit;
          ASSERT_TRUE(gizmos->intersectPlane(x, y, gizmos->camera.back, hit));
          float px, py;
          bool inside;
          // The top row lies on the orthographic view's border, which may
          // round either way; the pixel position is what counts.
          if (c.ortho)
            projectOrthographic(view, hit, px, py, inside);
          else
            ASSERT_TRUE(projectPerspective(view, hit, px, py, inside));
          worst = std::max({worst, std::fabs(px - float(x)), std::fabs(py - float(y))});
        }
    EXPECT_LT(worst, 1e-3f);
  }
}

// v turned by the unit quaternion q (q v q*).
ZUtils::Vector dragRotated(const ZUtils::Quaternion& q, const ZUtils::Vector& v) {
  const ZUtils::Vector u(q.x, q.y, q.z);
  return u * (2.0f * ZUtils::dot(u, v)) + v * (q.w * q.w - ZUtils::dot(u, u)) + ZUtils::cross(u, v) * (2.0f * q.w);
}

TEST(GizmoRotationBetween, ShortestArcAndOppositeVectors) {
  struct Case {
    ZUtils::Vector a, b;
  };
  for (const Case& c : {Case{{0, 0, 1}, {0, 1, 0}}, Case{{0, 0, 2}, {1, 1, 1}}, Case{{0, 0, 1}, {0, 0, -1}},
                        Case{{1, 0, 0}, {-3, 0, 0}}, Case{{0.3f, 0.4f, 0.5f}, {0.3f, 0.4f, 0.5f}}}) {
    const ZUtils::Quaternion q = rotationBetween(c.a, c.b);
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f);
    const ZUtils::Vector turned = dragRotated(q, c.a * (1.0f / c.a.length()));
    const ZUtils::Vector target = c.b * (1.0f / c.b.length());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(turned[k], target[k], 1e-5f) << k;
  }
}

TEST(GizmoAngles, WrapAngleTwoPiAndRotationX) {
  struct Case {
    float in, out;
  };
  // The range is closed: a whole turn, also one that a tiny negative angle
  // rounds up to, stays a whole turn.
  for (const Case& c :
       {Case{-0.5f, 6.2831855f - 0.5f}, Case{7.0f, 7.0f - 6.2831855f}, Case{6.2831855f, 6.2831855f},
        Case{1.0f, 1.0f}, Case{-1e-9f, 6.2831855f}, Case{0.0f, 0.0f}}) {
    float a = c.in;
    EXPECT_EQ(ZUtils::wrapAngleTwoPi(a), a) << c.in;
    EXPECT_NEAR(a, c.out, 1e-6f) << c.in;
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 6.2831855f);
  }
  const ZUtils::Matrix m = ZUtils::Matrix::makeRotationX(kDragPi / 2.0f);
  EXPECT_NEAR(m[1].z, 1.0f, 1e-6f);  // Y turns onto Z
  EXPECT_NEAR(m[2].y, -1.0f, 1e-6f);
}

}  // namespace
}  // namespace zvdx::testing
