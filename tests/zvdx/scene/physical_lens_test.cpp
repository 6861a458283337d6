// The thin-lens model: its field of view against the closed form in double
// precision, the figures of a metre scene's 50 mm lens with tilt and shift,
// the cap and the degenerate lenses, and the bisection's ends.
#include <gtest/gtest.h>

#include <cmath>

#include "zvdx/scene/physical_lens.h"

namespace zvdx {
namespace {

constexpr double kDegrees = 180.0 / 3.141592653589793;

// 36 mm gate and 50 mm lens in a metre scene, focused at 1000 units.
CameraLensParams metreScene50mm() { return {.filmGate = 0.036f, .focalLength = 0.05f, .focusDistance = 1000.0f}; }

TEST(PhysicalLens, UntiltedFieldOfViewFollowsTheThinLensOverASweep) {
  const float gates[] = {0.01f, 0.036f, 0.07f, 3.6f, 36.0f};
  const float focals[] = {0.005f, 0.018f, 0.05f, 0.2f, 5.0f, 50.0f};
  const float focusFactors[] = {1.5f, 3.0f, 20.0f, 1000.0f};  // focus distance over focal length
  const float zooms[] = {0.5f, 1.0f, 2.5f};
  int checked = 0;
  for (float g : gates)
    for (float f : focals)
      for (float k : focusFactors)
        for (float z : zooms) {
          const CameraLensParams lens{.filmGate = g, .focalLength = f, .zoomFactor = z, .focusDistance = f * k};
          const double F = lens.focusDistance;
          const double i = double(f) * F / (F - double(f));
          const double expected = std::min(2.0 * std::atan(double(g) / (2.0 * i * double(z))), 3.1101768);
          ASSERT_NEAR(cameraHorizontalFov(lens), expected, 2e-6) << "gate " << g << " focal " << f << " focus " << F
                                                                 << " zoom " << z;
          ++checked;
        }
  EXPECT_EQ(checked, 360);
}

TEST(PhysicalLens, TiltAndShiftChangeTheFieldOfViewOfAMetreScene50mmLens) {
  struct Case {
    const char* name;
    float horizontalTilt, horizontalShift, verticalTilt, verticalShift;
    double degrees;
  };
  const Case cases[] = {
      {"plain", 0.0f, 0.0f, 0.0f, 0.0f, 39.596},
      {"shifts alone leave it", 0.0f, 0.2f, 0.0f, -0.3f, 39.596},
      {"horizontal tilt", 0.1f, 0.0f, 0.0f, 0.0f, 39.461},
      {"horizontal tilt and shift", 0.1f, 0.2f, 0.0f, 0.0f, 40.525},
  };
  for (const Case& c : cases) {
    CameraLensParams lens = metreScene50mm();
    lens.horizontalTilt = c.horizontalTilt;
    lens.horizontalShift = c.horizontalShift;
    lens.verticalTilt = c.verticalTilt;
    lens.verticalShift = c.verticalShift;
    EXPECT_NEAR(cameraHorizontalFov(lens) * kDegrees, c.degrees, 0.002) << c.name;
  }
}

TEST(PhysicalLens, TheRayThroughTheRightOfTheFilmLooksLeftAlongMinusZ) {
  CameraLensParams lens = metreScene50mm();
  lens.verticalTilt = 0.2f;
  lens.horizontalTilt = -0.1f;
  const ZUtils::Vector right = cameraRayDirection(0.5f, 0.25f, lens);
  EXPECT_LT(right.x, 0.0f);
  EXPECT_LT(right.y, 0.0f);
  EXPECT_LT(right.z, 0.0f);
  EXPECT_NEAR(right.length(), 1.0f, 1e-6f);
  // The tilts enter the depth: c = -(tv b + F + th a), before normalising.
  const double s = -(1000.0 * 0.036) / (0.05 * 1000.0 / (1000.0 - 0.05));
  const double a = 0.5 * s / std::sqrt(1.01), b = 0.25 * s / std::sqrt(1.04);
  const double c = -(0.2 * b + 1000.0 - 0.1 * a);
  EXPECT_NEAR(right.x / right.z, a / c, 1e-5);
  EXPECT_NEAR(right.y / right.z, b / c, 1e-5);
}

TEST(PhysicalLens, ShortLensesAreCappedAndDegenerateLensesStayFinite) {
  // However short the lens, at most 178.2 degrees.
  for (float f = 0.0001f; f < 1.0f; f *= 1.5f) {
    CameraLensParams lens = metreScene50mm();
    lens.focalLength = f;
    EXPECT_LE(cameraHorizontalFov(lens), kCameraMaxFov) << f;
  }
  CameraLensParams shortest = metreScene50mm();
  shortest.focalLength = 0.0001f;
  EXPECT_EQ(cameraHorizontalFov(shortest), kCameraMaxFov);

  CameraLensParams atInfinity = metreScene50mm();
  atInfinity.focusDistance = INFINITY;
  const float infinityFov = cameraHorizontalFov(atInfinity);
  EXPECT_NEAR(infinityFov, 2.0 * std::atan(0.036 / 0.1), 1e-6);
  const float plainFov = cameraHorizontalFov(metreScene50mm());

  struct Case {
    const char* name;
    float focusDistance, zoomFactor, focalLength;
    float expected;
  };
  const Case cases[] = {
      {"focus at the focal length", 0.05f, 1.0f, 0.05f, 0.0f},
      {"focus inside the focal length", 0.02f, 1.0f, 0.05f, 0.0f},
      {"focus distance 0 is at infinity", 0.0f, 1.0f, 0.05f, infinityFov},
      {"focus distance -1 is at infinity", -1.0f, 1.0f, 0.05f, infinityFov},
      {"focus distance NaN is at infinity", NAN, 1.0f, 0.05f, infinityFov},
      {"zoom 0 counts as 1", 1000.0f, 0.0f, 0.05f, plainFov},
      {"zoom -1 counts as 1", 1000.0f, -1.0f, 0.05f, plainFov},
      {"focal length 0 gives the cap", 1000.0f, 1.0f, 0.0f, kCameraMaxFov},
      {"focal length -1 gives the cap", 1000.0f, 1.0f, -1.0f, kCameraMaxFov},
  };
  for (const Case& c : cases) {
    CameraLensParams lens = metreScene50mm();
    lens.focusDistance = c.focusDistance;
    lens.zoomFactor = c.zoomFactor;
    lens.focalLength = c.focalLength;
    EXPECT_EQ(cameraHorizontalFov(lens), c.expected) << c.name;
    for (float x : {-0.5f, 0.0f, 0.5f}) {
      const ZUtils::Vector d = cameraRayDirection(x, 0.3f, lens);
      EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << c.name;
      EXPECT_NEAR(d.length(), 1.0f, 1e-6f) << c.name;
    }
    EXPECT_TRUE(std::isfinite(focalLengthForFov(0.7f, lens))) << c.name;
  }
  // A focus inside the focal length gives straight-ahead rays.
  CameraLensParams inside = metreScene50mm();
  inside.focusDistance = 0.02f;
  EXPECT_EQ(cameraRayDirection(0.5f, 0.5f, inside), ZUtils::Vector(0.0f, 0.0f, -1.0f));
  // A far focal plane whose squares overflow keeps its direction.
  CameraLensParams far = metreScene50mm();
  far.focusDistance = 1e30f;
  EXPECT_NEAR(cameraHorizontalFov(far), infinityFov, 1e-6f);
}

TEST(PhysicalLens, BisectionEndsAfterItsHalvingsNearTheLensOrAtItsBounds) {
  // The field of view of a 50 mm lens comes back as the bisection's last
  // step, a few thousandths of a millimetre off.
  CameraLensParams lens = metreScene50mm();
  const float fov50 = cameraHorizontalFov(lens);
  lens.focalLength = 1.0f;
  const float found = focalLengthForFov(fov50, lens);
  EXPECT_EQ(lens.focalLength, found) << "the record holds the last length tried";
  EXPECT_NEAR(found * 1000.0, 50.004, 0.0005);
  EXPECT_NE(found, 0.05f);

  CameraLensParams wide = metreScene50mm();
  wide.focalLength = 0.0001f;
  const float widest = cameraHorizontalFov(wide);
  const float shortest = focalLengthForFov(widest + 0.001f, wide);
  EXPECT_GT(shortest, 0.0001f);
  EXPECT_LT(shortest, 0.00012f);

  CameraLensParams narrow = metreScene50mm();
  narrow.focalLength = 500.0f;
  const float narrowest = cameraHorizontalFov(narrow);
  EXPECT_EQ(focalLengthForFov(narrowest * 0.5f, narrow), 500.0f);
  EXPECT_EQ(narrow.focalLength, 500.0f);

  // A wanted angle within the tolerance of the first guess's stops there.
  CameraLensParams first = metreScene50mm();
  first.focalLength = 250.00005f;
  const float firstFov = cameraHorizontalFov(first);
  EXPECT_EQ(focalLengthForFov(firstFov, first), 250.00005f);
}

}  // namespace
}  // namespace zvdx
