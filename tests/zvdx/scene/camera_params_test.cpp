/*
 * Checks the camera's arithmetic on the CPU: building a view frame, orbiting, rolling, converting
 * between field of view and focal length, clipping ranges and framing a box. The tests construct
 * their own CameraParams, drive it through its methods, then read back the columns of transform.m:
 * right, up, and the axis opposite to the view direction. Several clear the changed flag first,
 * because a new camera starts with it set. Expected values are worked out by hand or from the
 * pinhole and thin lens relations, so they don't depend on the code under test.
 */
#include "zvdx/scene/camera_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zvdx/scene/physical_lens.h"

namespace zvdx {
namespace {

// The tolerance is absolute and applies to each component separately, not to the distance between
// the vectors. A tolerance of 0 therefore demands equal components.
void expectNear(const ZUtils::Vector& a, const ZUtils::Vector& b, float tol, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Dotting with the three columns multiplies by the transposed matrix, which is the inverse only
// while the columns are orthonormal. Points in front of the camera come out with a negative z,
// since the view runs along minus the third column.
ZUtils::Vector inCameraFrame(const CameraParams& c, const ZUtils::Vector& p) {
  const ZUtils::Vector w = p - c.position();
  return {ZUtils::dot(c.transform.m.c[0], w), ZUtils::dot(c.transform.m.c[1], w),
          ZUtils::dot(c.transform.m.c[2], w)};
}

TEST(CameraParams_, DefaultLooksAlongYWithZUp) {
  CameraParams c;
  expectNear(c.viewDirection(), {0, 1, 0}, 1e-6f);
  expectNear(c.transform.m.c[1], {0, 0, 1}, 1e-6f);
  // The float cosine of pi/2 is about -4.4e-8, not 0, and EXPECT_FLOAT_EQ allows only 4 units in
  // the last place. An exact 0 in the matrix would fail here, though it would pass the check
  // above.
  EXPECT_FLOAT_EQ(c.transform.m.c[1].y, std::cos(std::numbers::pi_v<float> / 2.0f));
  EXPECT_FLOAT_EQ(c.fov, 60.0f);
  EXPECT_FLOAT_EQ(c.filmWidth, 36.0f);
  EXPECT_EQ(c.renderWidth, 640);
  EXPECT_EQ(c.renderHeight, 480);
  EXPECT_FLOAT_EQ(c.clipFar, 1e27f);
  // A fresh camera already counts as changed, so tests that look for a change must first set this
  // to 0.
  EXPECT_EQ(c.changed, 1);
}

// The values are set on the source after construction, so a member left out of the assignment
// would still hold the target's own initial value and show up below.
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
  // Comparing the pointers rather than the text shows that the copy refers to the same string
  // storage.
  EXPECT_EQ(b.name.ptr(), a.name.ptr());
  EXPECT_EQ(b.reservedWord, 7u);
  EXPECT_EQ(b.reservedFloat, 1.5f);
  EXPECT_EQ(b.reservedRecord[1], 9u);
  EXPECT_EQ(b.projectionParams[0], 2.0f);
  EXPECT_EQ(b.rollDeg, 12.0f);
  EXPECT_EQ(b.whiteBalance[2], 0.5f);
}

TEST(CameraParams_, LookAtBuildsARightHandedFrameTowardsTheTarget) {
  // An upAxis of 1 means Z up and 0 means Y up; the view direction must be the same for both, and
  // only right and up differ.
  for (int upAxis : {1, 0}) {
    CameraParams c;
    c.upAxis = upAxis;
    c.transform.offset = {1, 2, 3};
    c.changed = 0;
    c.lookAt({4, -2, 8});
    const ZUtils::Vector f = c.viewDirection();
    // Target minus position is (4-1, -2-2, 8-3) = (3, -4, 5), whose length is sqrt(9+16+25) =
    // sqrt(50).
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
  // The view starts along +X, where atan2(0, 1) is 0; 90 degrees more gives atan2(1, 0), which is
  // +Z.
  y.lookAt({1, 0, 0});
  y.orbit(90.0f, 0.0f);  // azimuth atan2(z, x) grows
  expectNear(y.viewDirection(), {0, 0, 1}, 1e-5f, "Y up");
}

TEST(CameraParams_, OrbitKeepsThePivotWhereTheCameraSeesIt) {
  CameraParams c;
  c.transform.offset = {0, -10, 2};
  c.pivot = {1, 3, 0};
  c.roll(20.0f);
  // Taken after the roll, so the rolled frame is the reference. The pivot lies at (1, 13, -2) from
  // the camera, off the view axis, so an orbit that recentred it would fail even if it kept the
  // distance.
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
  // Guards against passing because the roll was lost. A 30 degree roll at 10 degrees of elevation
  // tilts the right axis by sin(30) * cos(10), about 0.49; fabs ignores which way it leans.
  EXPECT_GT(std::fabs(ZUtils::dot(c.transform.m.c[0], c.worldUp())), 0.4f);
}

TEST(CameraParams_, RollBackIntoTheDeadZoneRemovesTheWholeRoll) {
  CameraParams c;
  // Accumulated rolls within 5 degrees of level, or of a full turn, are applied as no roll at all.
  c.rollSnapDeg = 5.0f;
  const ZUtils::Matrix level = c.transform.m;
  c.roll(10.0f);
  c.roll(-8.0f);  // 2 degrees: counts as level
  for (int i = 0; i < 3; ++i) expectNear(c.transform.m.c[i], level.c[i], 1e-6f);
  c.changed = 0;
  c.roll(1.0f);  // still level: nothing changes
  EXPECT_EQ(c.changed, 0);
  // The angle keeps accumulating while the view is held level: 10 - 8 + 1 + 354 = 357. Had
  // snapping reset it to 0, this call would give 354, which is 6 short of a full turn and outside
  // the dead zone.
  c.roll(354.0f);  // 357 lies within 5 of a full turn
  for (int i = 0; i < 3; ++i) expectNear(c.transform.m.c[i], level.c[i], 1e-6f);
}

TEST(CameraParams_, LevelTransformDropsRollAndElevation) {
  CameraParams c;
  c.transform.offset = {5, 6, 7};
  c.lookAt({5 + 3, 6 + 4, 7 + 5});  // looking up
  c.roll(25.0f);
  const ZUtils::Transform t = c.levelTransform();
  // The view was along (3, 4, 5). Dropping the vertical part leaves (3, 4, 0) of length 5, so the
  // factor 0.2 makes it a unit vector.
  expectNear(-t.m.c[2], ZUtils::Vector(3, 4, 0) * 0.2f, 1e-5f);
  expectNear(t.m.c[1], {0, 0, 1}, 1e-5f);
  expectNear(t.offset, {5, 6, 7}, 0.0f);
}

TEST(CameraParams_, FovAndFocalLengthAreInverseThroughTheLens) {
  CameraParams c;
  c.filmWidth = 3.6f;
  // The image distance is f * d / (d - f), which tends to f as d grows, so only half the film
  // width over the focal length matters: 1.8 / tan(20 degrees) is about 4.95.
  c.focusDistance = 1e30f;  // focused at infinity: the pinhole relation
  c.fov = 40.0f;
  c.updateFov();
  EXPECT_NEAR(c.focalLength, 1.8f / std::tan(20.0f * std::numbers::pi_v<float> / 180.0f), 1e-3f);

  // Reverses the direction of updateFov: the focal length is now the input and fov the result.
  // Half the film over the focal length is 1.8 / 5 = 0.36, giving about 39.6 degrees.
  c.fovDefinesLens = 0;
  c.focalLength = 5.0f;
  c.changed = 0;
  c.updateFov();
  EXPECT_NEAR(c.fov, 2.0f * std::atan(0.36f) * 180.0f / std::numbers::pi_v<float>, 1e-3f);
  EXPECT_EQ(c.changed, 1);

  // Focusing closer lengthens the image distance and narrows the view.
  c.focusDistance = 20.0f;
  // The image distance becomes 5 * 20 / 15 = 6.67, so the tangent falls from 0.36 to 0.27 and the
  // view narrows to about 30.2 degrees.
  c.updateFov();
  EXPECT_NEAR(c.fov, 2.0f * std::atan(1.8f / (5.0f * 20.0f / 15.0f)) * 180.0f / std::numbers::pi_v<float>,
              1e-3f);
}

TEST(CameraParams_, ALensWiderThanAllowedIsCappedAt178Point2Degrees) {
  CameraParams c;
  c.fovDefinesLens = 0;
  // With the 36 wide default film this would give 2 * atan(18000), about 179.99 degrees, so the
  // cap has to act.
  c.focalLength = 0.001f;
  c.updateFov();
  EXPECT_NEAR(c.fov, 178.2f, 1e-3f);
}

TEST(CameraParams_, LensShiftsTurnTheViewWithoutChangingItsWidth) {
  CameraLensParams lens{.filmGate = 3.6f, .focalLength = 5.0f};
  const float straight = cameraHorizontalFov(lens);
  lens.horizontalShift = 0.1f;
  lens.verticalShift = 0.2f;
  EXPECT_NEAR(cameraHorizontalFov(lens), straight, 1e-5f);
  // The camera looks along -z and the film is mirrored as behind a pinhole:
  // a film shifted right and up looks left and down.
  const ZUtils::Vector centre = cameraRayDirection(0, 0, lens);
  EXPECT_LT(centre.x, 0.0f);
  EXPECT_LT(centre.y, 0.0f);
  EXPECT_LT(centre.z, 0.0f);
  EXPECT_NEAR(cameraRayDirection(0.5f, 0.25f, lens).length(), 1.0f, 1e-6f);
}

TEST(CameraParams_, ClippingSetterKeepsOrderedRangesAndCapsTheFarEnd) {
  struct Case {
    bool enabled;
    float nearDist, farDist, storedNear, storedFar;
  };
  // A near distance that isn't below the far one, equality included, resets the pair to 0 and
  // 1e27. NaN ends up there too, as it compares false with everything. The disabled case shows
  // that distances are still stored and the far end still capped at 1e27.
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
    // Unlike lookAt, the setter leaves the flag alone, so a caller that needs the change noticed
    // has to set it.
    EXPECT_EQ(c.changed, 0);
  }
}

// Framing a box: every corner in view at the aspect asked for, with some
// corner near the view's edge, the camera outside the box looking at its
// centre across its longer horizontal side (from the front of the up axis
// unless the box is deeper than wide) from above, turned a little about the
// up axis so that a second side shows, and the orbit pivot on the centre.
TEST(CameraParams_, FrameBoxShowsEveryCornerAcrossTheBroadSide) {
  struct Case {
    const char* what;
    int32_t upAxis;
    ZUtils::Vector lo, hi;
    float aspect;
    ZUtils::Vector front;
  };
  // The front vector points from the box's centre to the side the camera should take. Being deeper
  // is not enough to switch sides: a depth of 2.4 against a width of 2 is still seen from the
  // front, while 3.24 against 0.92 is seen from the side.
  const Case cases[] = {
      {"Z up, square", 1, {-1, -1, 0}, {1, 1, 2}, 1.0f, {0, -1, 0}},
      {"Z up, wide image, long box", 1, {-10, -1, -1}, {10, 1, 1}, 2.0f, {0, -1, 0}},
      {"Y up, tall image, tall box", 0, {0, 0, 0}, {1, 8, 1}, 0.5f, {0, 0, 1}},
      {"Y up, far from the origin, flat", 0, {500, 20, -300}, {520, 20, -290}, 16.0f / 9.0f, {0, 0, 1}},
      {"a point", 1, {3, 3, 3}, {3, 3, 3}, 1.0f, {0, -1, 0}},
      // Longer front to back than side to side: seen from the side.
      {"Z up, long along Y", 1, {-1, -5, 0}, {1, 5, 2}, 16.0f / 9.0f, {1, 0, 0}},
      {"Y up, long along Z", 0, {-0.46f, 0, -1.62f}, {0.46f, 1.52f, 1.62f}, 16.0f / 9.0f, {1, 0, 0}},
      {"Z up, a little deeper than wide", 1, {-1, -1.2f, 0}, {1, 1.2f, 2}, 16.0f / 9.0f, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraParams cam;
    cam.upAxis = c.upAxis;
    cam.fov = 75.0f;
    ASSERT_TRUE(cam.frameBox(c.lo, c.hi, c.aspect));
    const ZUtils::Vector centre = (c.lo + c.hi) * 0.5f;
    const ZUtils::Vector toCamera = cam.position() - centre;
    expectNear(cam.viewDirection(), toCamera * (-1.0f / toCamera.length()), 1e-5f, "looks at the centre");
    // A cosine above 0.7 keeps the camera within about 45 degrees of the front. The two bounds of
    // 0.3 below can hold with it, since 0.49 + 0.09 + 0.09 is less than 1.
    EXPECT_GT(ZUtils::dot(toCamera, c.front), 0.7f * toCamera.length()) << "in front";
    const ZUtils::Vector side = ZUtils::cross(cam.worldUp(), c.front);
    EXPECT_GT(ZUtils::dot(toCamera, side), 0.3f * toCamera.length()) << "turned toward a second side";
    EXPECT_GT(ZUtils::dot(toCamera, cam.worldUp()), 0.3f * toCamera.length()) << "from above";
    EXPECT_GT(ZUtils::dot(cam.transform.m.c[1], cam.worldUp()), 0.9f) << "upright";
    expectNear(cam.pivot, centre, 1e-4f);
    EXPECT_NEAR(cam.orbitDistance, toCamera.length(), 1e-3f * toCamera.length());
    // Dividing by 360 instead of 180 halves the angle: tan(37.5 degrees) is about 0.77
    // horizontally, and at 16:9 about 0.43 vertically.
    const float tanH = std::tan(75.0f * std::numbers::pi_v<float> / 360.0f), tanV = tanH / c.aspect;
    float fill = 0.0f;
    // Bits 0, 1 and 2 of the index choose the high end in x, y and z; corner 5, for instance, is
    // (hi.x, lo.y, hi.z).
    for (int corner = 0; corner < 8; ++corner) {
      const ZUtils::Vector p(corner & 1 ? c.hi.x : c.lo.x, corner & 2 ? c.hi.y : c.lo.y,
                             corner & 4 ? c.hi.z : c.lo.z);
      const ZUtils::Vector q = inCameraFrame(cam, p);
      const float depth = -q.z;
      ASSERT_GT(depth, 0.0f) << "corner " << corner << " in front of the camera";
      // A ratio of 1 lies exactly on the view's edge. The maximum over both directions and the
      // corners tells how tightly the box fits.
      fill = std::max({fill, std::fabs(q.x) / (depth * tanH), std::fabs(q.y) / (depth * tanV)});
    }
    // For a point, the corners coincide with the centre of the view, so fill is near 0 and the
    // lower bound can't apply.
    if (c.lo == c.hi) continue;
    EXPECT_LE(fill, 1.0f);
    EXPECT_GT(fill, 0.9f) << "the box fills the view";
  }

  CameraParams cam;
  const ZUtils::Transform before = cam.transform;
  EXPECT_FALSE(cam.frameBox({1e20f, 1e20f, 1e20f}, {-1e20f, -1e20f, -1e20f}, 1.0f)) << "the empty box";
  EXPECT_FALSE(cam.frameBox({0, 0, NAN}, {1, 1, 1}, 1.0f));
  // Each bound is finite, but the extent of 6e38 exceeds the largest float, about 3.4e38, and
  // becomes infinite.
  EXPECT_FALSE(cam.frameBox({-3e38f, 0, 0}, {3e38f, 1, 1}, 1.0f)) << "too large for floats";
  // A refused box must leave the camera where it was, after all three failures.
  EXPECT_TRUE(cam.transform == before);
}

}  // namespace
}  // namespace zvdx
