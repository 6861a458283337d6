#include "zvdx/scene/camera_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zvdx/scene/physical_lens.h"

namespace zvdx {
namespace {

void expectNear(const ZUtils::Vector& a, const ZUtils::Vector& b, float tol, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

ZUtils::Vector inCameraFrame(const CameraParams& c, const ZUtils::Vector& p) {
  const ZUtils::Vector w = p - c.position();
  return {ZUtils::dot(c.transform.m.c[0], w), ZUtils::dot(c.transform.m.c[1], w),
          ZUtils::dot(c.transform.m.c[2], w)};
}

TEST(CameraParams_, DefaultLooksAlongYWithZUp) {
  CameraParams c;
  expectNear(c.viewDirection(), {0, 1, 0}, 1e-6f);
  expectNear(c.transform.m.c[1], {0, 0, 1}, 1e-6f);
  EXPECT_FLOAT_EQ(c.transform.m.c[1].y, std::cos(std::numbers::pi_v<float> / 2.0f));
  EXPECT_FLOAT_EQ(c.fov, 60.0f);
  EXPECT_FLOAT_EQ(c.filmWidth, 36.0f);
  EXPECT_EQ(c.renderWidth, 640);
  EXPECT_EQ(c.renderHeight, 480);
  EXPECT_FLOAT_EQ(c.clipFar, 1e27f);
  EXPECT_EQ(c.changed, 1);
}

TEST(CameraParams_, CopyCarriesEveryMemberAndSharesTheName) {
  CameraParams a;
  a.name = "Camera001";
  a.reservedWord = 7;
  a.reservedFloat = 1.5f;
  a.reservedRecord[1] = 9;
  a.projectionParams[0] = 2.0f;
  a.rollDeg = 12.0f;
  a.whiteBalance[2] = 0.5f;
  CameraParams b;
  b = a;
  EXPECT_EQ(b.name.ptr(), a.name.ptr());
  EXPECT_EQ(b.reservedWord, 7u);
  EXPECT_EQ(b.reservedFloat, 1.5f);
  EXPECT_EQ(b.reservedRecord[1], 9u);
  EXPECT_EQ(b.projectionParams[0], 2.0f);
  EXPECT_EQ(b.rollDeg, 12.0f);
  EXPECT_EQ(b.whiteBalance[2], 0.5f);
}

TEST(CameraParams_, LookAtBuildsARightHandedFrameTowardsTheTarget) {
  for (int upAxis : {1, 0}) {
    CameraParams c;
    c.upAxis = upAxis;
    c.transform.offset = {1, 2, 3};
    c.changed = 0;
    c.lookAt({4, -2, 8});
    const ZUtils::Vector f = c.viewDirection();
    const ZUtils::Vector expected = ZUtils::Vector(3, -4, 5) * (1.0f / std::sqrt(50.0f));
    expectNear(f, expected, 1e-6f);
    expectNear(c.lookForward, expected, 1e-6f);
    expectNear(ZUtils::cross(c.transform.m.c[0], c.transform.m.c[1]), c.transform.m.c[2], 1e-5f);
    EXPECT_NEAR(ZUtils::dot(c.transform.m.c[0], c.worldUp()), 0.0f, 1e-6f);  // right axis stays horizontal
    EXPECT_EQ(c.changed, 1);
  }
}

TEST(CameraParams_, HorizontalOrbitTurnsClockwiseFromAboveWithZUpAndTheOtherWayWithYUp) {
  CameraParams z;
  z.orbit(90.0f, 0.0f);  // from +Y, clockwise seen from +Z is +X
  expectNear(z.viewDirection(), {1, 0, 0}, 1e-5f, "Z up");

  CameraParams y;
  y.upAxis = 0;
  y.lookAt({1, 0, 0});
  y.orbit(90.0f, 0.0f);  // azimuth atan2(z, x) grows
  expectNear(y.viewDirection(), {0, 0, 1}, 1e-5f, "Y up");
}

TEST(CameraParams_, OrbitKeepsThePivotWhereTheCameraSeesIt) {
  CameraParams c;
  c.transform.offset = {0, -10, 2};
  c.pivot = {1, 3, 0};
  c.roll(20.0f);
  const ZUtils::Vector before = inCameraFrame(c, c.pivot);
  c.orbit(35.0f, 20.0f);
  c.orbit(-80.0f, -50.0f);
  expectNear(inCameraFrame(c, c.pivot), before, 1e-4f);
  EXPECT_NEAR((c.pivot - c.position()).length(), before.length(), 1e-4f);
}

TEST(CameraParams_, OrbitKeepsAnAccumulatedRoll) {
  CameraParams c;
  c.roll(30.0f);
  c.orbit(40.0f, 10.0f);
  // Remove the roll again: the right axis must be horizontal.
  const ZUtils::Matrix level = c.transform.m * c.rollMatrix();
  EXPECT_NEAR(ZUtils::dot(level.c[0], c.worldUp()), 0.0f, 1e-5f);
  EXPECT_GT(std::fabs(ZUtils::dot(c.transform.m.c[0], c.worldUp())), 0.4f);
}

TEST(CameraParams_, RollBackIntoTheDeadZoneRemovesTheWholeRoll) {
  CameraParams c;
  c.rollSnapDeg = 5.0f;
  const ZUtils::Matrix level = c.transform.m;
  c.roll(10.0f);
  c.roll(-8.0f);  // 2 degrees: counts as level
  for (int i = 0; i < 3; ++i) expectNear(c.transform.m.c[i], level.c[i], 1e-6f);
  c.changed = 0;
  c.roll(1.0f);  // still level: nothing changes
  EXPECT_EQ(c.changed, 0);
  c.roll(354.0f);  // 357 lies within 5 of a full turn
  for (int i = 0; i < 3; ++i) expectNear(c.transform.m.c[i], level.c[i], 1e-6f);
}

TEST(CameraParams_, LevelTransformDropsRollAndElevation) {
  CameraParams c;
  c.transform.offset = {5, 6, 7};
  c.lookAt({5 + 3, 6 + 4, 7 + 5});  // looking up
  c.roll(25.0f);
  const ZUtils::Transform t = c.levelTransform();
  expectNear(-t.m.c[2], ZUtils::Vector(3, 4, 0) * 0.2f, 1e-5f);
  expectNear(t.m.c[1], {0, 0, 1}, 1e-5f);
  expectNear(t.offset, {5, 6, 7}, 0.0f);
}

TEST(CameraParams_, FovAndFocalLengthAreInverseThroughTheLens) {
  CameraParams c;
  c.filmWidth = 3.6f;
  c.focusDistance = 1e30f;  // focused at infinity: the pinhole relation
  c.fov = 40.0f;
  c.updateFov();
  EXPECT_NEAR(c.focalLength, 1.8f / std::tan(20.0f * std::numbers::pi_v<float> / 180.0f), 1e-3f);

  c.fovDefinesLens = 0;
  c.focalLength = 5.0f;
  c.changed = 0;
  c.updateFov();
  EXPECT_NEAR(c.fov, 2.0f * std::atan(0.36f) * 180.0f / std::numbers::pi_v<float>, 1e-3f);
  EXPECT_EQ(c.changed, 1);

  // Focusing closer lengthens the image distance and narrows the view.
  c.focusDistance = 20.0f;
  c.updateFov();
  EXPECT_NEAR(c.fov, 2.0f * std::atan(1.8f / (5.0f * 20.0f / 15.0f)) * 180.0f / std::numbers::pi_v<float>,
              1e-3f);
}

TEST(CameraParams_, ALensWiderThanAllowedIsCappedAt178Point2Degrees) {
  CameraParams c;
  c.fovDefinesLens = 0;
  c.focalLength = 0.001f;
  c.updateFov();
  EXPECT_NEAR(c.fov, 178.2f, 1e-3f);
}

TEST(CameraParams_, LensShiftsTurnTheViewWithoutChangingItsWidth) {
  PhysicalLens lens;
  lens.filmWidth = 3.6f;
  lens.focusDistance = 0.0f;
  const float straight = cameraHorizontalFov(lens);
  lens.horizontalShift = 0.3f;
  lens.horizontalOffset = 0.1f;
  EXPECT_NEAR(cameraHorizontalFov(lens), straight, 1e-5f);
  EXPECT_GT(cameraRayDirection(0, 0, lens).x, 0.0f);
  EXPECT_NEAR(cameraRayDirection(0.5f, 0.25f, lens).length(), 1.0f, 1e-6f);
}

TEST(CameraParams_, ClippingSetterKeepsOrderedRangesAndCapsTheFarEnd) {
  struct Case {
    bool enabled;
    float nearDist, farDist, storedNear, storedFar;
  };
  const Case cases[] = {
      {true, 1.0f, 100.0f, 1.0f, 100.0f},       {true, 10.0f, 5.0f, 0.0f, 1e27f},
      {true, 5.0f, 5.0f, 0.0f, 1e27f},          {false, 2.0f, 1e30f, 2.0f, 1e27f},
      {true, std::nanf(""), 5.0f, 0.0f, 1e27f},
  };
  for (const Case& k : cases) {
    CameraParams c;
    c.changed = 0;
    c.setClipping(k.enabled, k.nearDist, k.farDist);
    EXPECT_EQ(c.clippingEnabled, k.enabled ? 1 : 0);
    EXPECT_EQ(c.clipNear, k.storedNear) << k.nearDist << " " << k.farDist;
    EXPECT_EQ(c.clipFar, k.storedFar) << k.nearDist << " " << k.farDist;
    EXPECT_EQ(c.changed, 0);
  }
}

}  // namespace
}  // namespace zvdx
