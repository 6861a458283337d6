// The navigation and lens values users rely on, one row per behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "zvdx/core/camera_edit.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// Angle between the view direction and world up, in degrees, without acos's
// loss of precision near the poles.
double polarAngleDeg(const CameraParams& c) {
  // Splits the view direction into its part along up and the rest. The rest has no sign, so the
  // result runs from 0, straight up, to 180, straight down.
  const ZUtils::Vector f = c.viewDirection();
  const ZUtils::Vector up = c.worldUp();
  const double along = ZUtils::dot(f, up);
  const double across = (f - up * float(along)).length();
  return std::atan2(across, along) * kRadToDeg;
}

// Runs one full exchange on a camera of 0.01 metres per unit: fill the block, set a 36 mm gate and
// a 50 mm lens, make the change, write it back. The unit size goes in before the fill, since
// millimetres turn into scene units through it, and the change comes after the lens so a row can
// override it.
CameraEdit exchangeOnCentimetreCamera(CameraParams& camera, const std::function<void(CameraEdit&)>& change) {
  camera.metersPerUnit = 0.01f;
  CameraEdit edit;
  WalkNavigationSettings walk;
  GizmoViewSettings gizmo;
  fillCameraEdit(edit, &camera, walk, gizmo);
  edit.filmGateMM = 36.0f;
  edit.focalLengthMM = 50.0f;
  change(edit);
  applyCameraEdit(edit, &camera, walk, gizmo);
  return edit;
}

// A row's measure moves the camera it is given and returns the one number to compare; a tolerance
// of 0 asks for the exact value.
struct Row {
  const char* behaviour;
  std::function<double(CameraParams&)> measure;
  double expected;
  double tolerance;
};

TEST(CameraTable, NavigationAndLensRowsGiveTheirValues) {
  const Row rows[] = {
      {"orbiting far past straight down stops 0.1 degrees short",
       [](CameraParams& c) {
         // The view starts level at 90 degrees, so 200 more would pass the pole; the limit holds
         // it at 179.9.
         c.orbit(0.0f, 200.0f);
         return polarAngleDeg(c);
       },
       179.9, 1e-3},
      {"orbiting far past straight up stops 0.1 degrees short",
       [](CameraParams& c) {
         c.orbit(0.0f, -200.0f);
         return polarAngleDeg(c);
       },
       0.1, 1e-3},
      {"many small upward steps never flip over the pole",
       [](CameraParams& c) {
         // 400 degrees in total, more than a full turn. A flip over the pole would turn the right
         // axis to -X.
         for (int i = 0; i < 40; ++i) c.orbit(0.0f, -10.0f);
         return double(c.transform.m.c[0].x);  // the right axis still points along +X
       },
       1.0, 1e-4},
      {"a Y-up camera stops at the same poles",
       [](CameraParams& c) {
         c.upAxis = 0;
         // The default view along +Y would be this camera's pole, so it is turned to a level
         // direction first.
         c.lookAt({0.0f, 0.0f, -10.0f});
         c.orbit(0.0f, 200.0f);
         return polarAngleDeg(c);
       },
       179.9, 1e-3},
      {"dolly by factor 2 halves the distance to the target",
       [](CameraParams& c) {
         const ZUtils::Vector target(0.0f, 10.0f, 0.0f);
         CameraNavigation::dolly(c, 2.0f, &target);
         return double((target - c.position()).length());
       },
       5.0, 1e-5},
      {"dolly by factor 0.5 doubles it",
       [](CameraParams& c) {
         const ZUtils::Vector target(0.0f, 10.0f, 0.0f);
         CameraNavigation::dolly(c, 0.5f, &target);
         return double((target - c.position()).length());
       },
       20.0, 1e-5},
      {"dolly without a target moves towards the focus point",
       [](CameraParams& c) {
         c.focusDistance = 8.0f;
         // A quarter of the 8 units remains, so the camera moves 6.
         CameraNavigation::dolly(c, 4.0f, nullptr);
         return double(c.position().y);
       },
       6.0, 1e-5},
      {"dolly into a target closer than 0.01 steps by 0.01",
       [](CameraParams& c) {
         const ZUtils::Vector target(0.0f, 0.005f, 0.0f);
         // Halving 0.005 would step 0.0025; the result is 0.01, which goes past the target.
         CameraNavigation::dolly(c, 2.0f, &target);
         return double(c.position().y);
       },
       0.01, 1e-7},
      {"a 3 degree roll inside a 5 degree snap leaves the camera level",
       [](CameraParams& c) {
         c.rollSnapDeg = 5.0f;
         c.roll(3.0f);
         return double(c.transform.m.c[0].z);  // no tilt of the right axis
       },
       0.0, 1e-7},
      {"rolling on to 6 degrees applies the whole 6",
       [](CameraParams& c) {
         c.rollSnapDeg = 5.0f;
         c.roll(3.0f);
         // The first 3 degrees were held back, not lost: the sum of 6 passes the snap of 5 and is
         // applied whole.
         c.roll(3.0f);
         return std::asin(double(c.transform.m.c[0].z)) * kRadToDeg;
       },
       6.0, 1e-4},
      {"36 mm film in a centimetre scene is 3.6 units wide",
       [](CameraParams& c) {
         exchangeOnCentimetreCamera(c, [](CameraEdit& e) { e.focusDistance = 500.0f; });
         return double(c.filmWidth);
       },
       3.6, 1e-6},
      {"a 50 mm lens in a centimetre scene is 5 units long",
       [](CameraParams& c) {
         exchangeOnCentimetreCamera(c, [](CameraEdit& e) { e.focusDistance = 500.0f; });
         return double(c.focalLength);
       },
       5.0, 1e-6},
      {"focused at 500 its image distance is 5 x 500 / 495",
       [](CameraParams& c) {
         // The thin lens relation f x d / (d - f), with f = 5 and d = 500 in scene units.
         exchangeOnCentimetreCamera(c, [](CameraEdit& e) { e.focusDistance = 500.0f; });
         return double(c.imageDistance);
       },
       5.0505, 1e-4},
      {"a clip range of 10 to 5 is stored with near 0",
       [](CameraParams& c) {
         exchangeOnCentimetreCamera(c, [](CameraEdit& e) {
           e.clipEnabled = 1;
           // Near beyond far is an empty range, and it is stored as a wide open one, 0 to 1e27,
           // which this row and the next check from either end.
           e.clipNear = 10.0f;
           e.clipFar = 5.0f;
         });
         return double(c.clipNear);
       },
       0.0, 0.0},
      {"and far 1e27",
       [](CameraParams& c) {
         exchangeOnCentimetreCamera(c, [](CameraEdit& e) {
           e.clipEnabled = 1;
           e.clipNear = 10.0f;
           e.clipFar = 5.0f;
         });
         return double(c.clipFar);
       },
       double(1e27f), 0.0},
  };
  for (const Row& row : rows) {
    // A fresh camera for each row, so the order of the rows does not matter.
    CameraParams camera;  // at the origin looking along +Y, Z up
    EXPECT_NEAR(row.measure(camera), row.expected, row.tolerance) << row.behaviour;
  }
}

// Divisions by user values: an f-number of 0, a focus at the focal length,
// a scene without a unit size. The camera keeps finite values.
TEST(CameraTable, DegenerateLensInputsLeaveFiniteCameraValues) {
  struct Case {
    const char* what;
    float metersPerUnit, fNumber, focusDistance;
  };
  // The 50 mm lens is 5 units long at 0.01 m per unit, so a focus of 5 makes d - f zero; an
  // f-number of 0 and a unit size of 0 are zero divisors of their own.
  const Case cases[] = {
      {"f-number 0", 0.01f, 0.0f, 500.0f},
      {"f-number NaN", 0.01f, std::nanf(""), 500.0f},
      {"focus at the focal length", 0.01f, 8.0f, 5.0f},
      {"focus at the focal length and f-number 0", 0.01f, 0.0f, 5.0f},
      {"zero metres per unit", 0.0f, 8.0f, 500.0f},
  };
  for (const Case& c : cases) {
    CameraParams camera;
    camera.metersPerUnit = c.metersPerUnit;
    CameraEdit edit;
    WalkNavigationSettings walk;
    GizmoViewSettings gizmo;
    fillCameraEdit(edit, &camera, walk, gizmo);
    edit.filmGateMM = 36.0f;
    edit.focalLengthMM = 50.0f;
    edit.fNumber = c.fNumber;
    edit.focusDistance = c.focusDistance;
    applyCameraEdit(edit, &camera, walk, gizmo);
    for (float v : {camera.aperture, camera.imageDistance, camera.focalLength, camera.filmWidth})
      EXPECT_TRUE(std::isfinite(v)) << c.what;
    // The camera is read back into the block, whose own aperture value must come out finite too.
    fillCameraEdit(edit, &camera, walk, gizmo);
    EXPECT_TRUE(std::isfinite(edit.aperture)) << c.what;
  }
}

}  // namespace
}  // namespace zvdx
