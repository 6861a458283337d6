/*
 * Checks the camera moves on a bare CameraParams, with no core or scene behind it. A default
 * camera sits at the origin looking along +Y with a 60 degree view, and expected values are worked
 * out from that by hand. Rotate, dolly and pan change the camera in place and return whether they
 * moved it; framing and pick reading take the camera as input and fill separate results.
 */
#include "zvdx/core/camera_navigation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

void expectNear(const ZUtils::Vector& a, const ZUtils::Vector& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(CameraNavigation, RotateSetsThePivotAndOnlyTurnsForANonZeroAngle) {
  CameraParams c;
  c.transform.offset = {0, -4, 3};
  const ZUtils::Vector pivot(0, 0, 0);
  c.changed = 0;
  // A zero angle still stores the distance to the pivot, sqrt(4 x 4 + 3 x 3) = 5, but reports no
  // move.
  EXPECT_FALSE(CameraNavigation::rotate(c, 0.0f, 0.0f, &pivot));
  EXPECT_FLOAT_EQ(c.orbitDistance, 5.0f);
  EXPECT_EQ(c.changed, 0);
  EXPECT_TRUE(CameraNavigation::rotate(c, 10.0f, 0.0f, nullptr));
  EXPECT_EQ(c.changed, 1);
}

TEST(CameraNavigation, DollyIgnoresFactorsThatAreNotPositive) {
  for (float factor : {0.0f, -2.0f, std::nanf(""), INFINITY}) {
    CameraParams c;
    const ZUtils::Vector target(0, 10, 0);
    c.changed = 0;
    EXPECT_FALSE(CameraNavigation::dolly(c, factor, &target)) << factor;
    expectNear(c.position(), {0, 0, 0}, 0.0f);
    EXPECT_EQ(c.changed, 0);
  }
}

TEST(CameraNavigation, DollyOntoTheTargetMovesAlongTheView) {
  CameraParams c;
  const ZUtils::Vector target(0, 0, 0);
  // With no direction to the target, a unit step along the view is scaled: 1 - 1 / 0.5 = -1 along
  // +Y.
  EXPECT_TRUE(CameraNavigation::dolly(c, 0.5f, &target));  // away: w is the view direction
  expectNear(c.position(), {0, -1, 0}, 1e-6f);
}

TEST(CameraNavigation, PanMovesByViewportFractions) {
  CameraParams c;  // at the origin looking along +Y, 60 degree view
  const ZUtils::Vector point(0, 10, 0);
  EXPECT_TRUE(CameraNavigation::pan(c, 0.1f, 0.2f, 1.0f, &point));
  // The width seen at the point's depth: 20 x tan 30 = 11.55, so x moves by -1.155 and z by 2.309.
  const float half = 2.0f * 10.0f * std::tan(30.0f * 3.14159265f / 180.0f);
  expectNear(c.position(), {-0.1f * half, 0, 0.2f * half}, 1e-5f);

  CameraParams noPoint;
  EXPECT_FALSE(CameraNavigation::pan(noPoint, 0.1f, 0.2f, 1.0f, nullptr));
  expectNear(noPoint.position(), {0, 0, 0}, 0.0f);

  CameraParams ortho;
  ortho.flags = 5;
  ortho.orthoWidth = 100.0f;
  // No point is needed here: x moves by -0.1 x 100, and z by 0.2 x 100 / 2 for the aspect of 2.
  EXPECT_TRUE(CameraNavigation::pan(ortho, 0.1f, 0.2f, 2.0f, nullptr));
  expectNear(ortho.position(), {-10.0f, 0, 10.0f}, 1e-4f);

  CameraParams flat;
  EXPECT_FALSE(CameraNavigation::pan(flat, 0.1f, 0.2f, 0.0f, &point));
}

TEST(CameraNavigation, FrameViewFitsTheSphereForBothProjections) {
  CameraParams c;  // 640 x 480: the radius grows by 4/3
  c.transform.offset = {3, -10, 1};
  ZUtils::Transform t;
  FrameView view;
  computeFrameView(t, view, c, {3, 0, 1}, 1.0f);
  // The grown radius 4/3 over sin 30 gives 2.667.
  const float distance = (4.0f / 3.0f) / std::sin(30.0f * 3.14159265f / 180.0f);
  EXPECT_NEAR(view.distance, distance, 1e-5f);
  expectNear(t.offset, {3, -distance, 1}, 1e-5f);
  expectNear(-t.m.c[2], {0, 1, 0}, 1e-6f);
  expectNear(c.position(), {3, -10, 1}, 0.0f);  // the camera itself is not moved

  c.flags = 5;
  // Reset so that no perspective result can pass for an orthographic one.
  view = FrameView();
  computeFrameView(t, view, c, {3, 0, 1}, 1.0f);
  EXPECT_NEAR(view.orthoWidth, 8.0f / 3.0f, 1e-5f);
  EXPECT_NEAR(view.distance, 10.0f, 1e-5f);
  expectNear(t.offset, {3, -10, 1}, 0.0f);
}

TEST(CameraNavigation, FrameViewFromTheTargetBacksOffAlongTheView) {
  CameraParams c;
  ZUtils::Transform t;
  FrameView view;
  computeFrameView(t, view, c, {0, 0, 0}, 0.5f);
  for (float v : {t.offset.x, t.offset.y, t.offset.z, t.m.c[0].x, t.m.c[2].y}) EXPECT_TRUE(std::isfinite(v));
  EXPECT_LT(t.offset.y, 0.0f);
  expectNear(-t.m.c[2], {0, 1, 0}, 1e-6f);
}

TEST(CameraNavigation, PickRecordGivesHitPointDepthAndBackground) {
  CameraParams c;
  c.transform.offset = {0, -5, 0};
  c.lookForward = {0, 1, 0};
  c.lookRight = {1, 0, 0};
  c.lookUp = {0, 0, 1};
  PickTraceRecord record;
  // A unit vector (0, 0.6, 0.8): 10 along it from y = -5 ends at (0, 1, 8), and the depth along
  // the view is 6.
  record.direction = ZUtils::Vector(0, 3, 4) * 0.2f;
  record.normal = {0, -1, 0};
  record.distance = 10.0f;
  record.instanceId = 3;
  PickPointResult hit;
  CameraNavigation::readPickRecord(c, 320, 240, 640, 480, record, hit);
  EXPECT_EQ(hit.noHit, 0);
  expectNear(hit.position, {0, 1, 8}, 1e-5f);
  EXPECT_NEAR(hit.viewDepth, 6.0f, 1e-5f);

  // An instance of -1 means a miss, though direction and distance still hold the earlier hit.
  record.instanceId = -1;
  PickPointResult miss;
  CameraNavigation::readPickRecord(c, 0, 0, 640, 480, record, miss);
  EXPECT_EQ(miss.noHit, 1);
  EXPECT_EQ(miss.objectId, kInvalidMovableUID);
  EXPECT_EQ(miss.liveLinkObject, nullptr);

  // Orthographic rays start on the image plane at the pixel.
  c.flags = 5;
  // 64 units over 640 pixels is 0.1 a pixel: column 480 lies 160 right of centre and row 120 lies
  // 120 above it, giving 16 and 12.
  c.orthoWidth = 64.0f;
  record.direction = {0, 1, 0};
  record.instanceId = 0;
  PickPointResult ortho;
  CameraNavigation::readPickRecord(c, 480, 120, 640, 480, record, ortho);
  expectNear(ortho.position, {16.0f, 5.0f, 12.0f}, 1e-4f);
}

}  // namespace
}  // namespace zvdx
