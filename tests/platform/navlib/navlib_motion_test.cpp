// The motion the layer makes of the daemon's raw axes: how a record is
// read (deflection, clamping, the time it stands for), how the camera turns
// about the pivot and moves along its axes scaled to the model, what it
// does without a pivot or extents, and that frame times drive it only with
// motion pending.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <optional>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/navlib_connection.h"
#include "platform/navlib/navlib_motion.h"
#include "platform/navlib/spnav_records.h"
#include "support/navlib_script.h"

namespace {

using navlib::Box;
using navlib::Matrix;
using navlib::Point;
using TDx::SpaceMouse::Navigation3D::CNavigation3D;

struct V {
  double x, y, z;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V a) { return std::sqrt(dot(a, a)); }
// Rows 0 to 2 of a camera matrix are its X, Y and Z axes and row 3 is its position; the fourth
// column is left out.
V rowOf(const Matrix& m, int r) { return {m(r, 0), m(r, 1), m(r, 2)}; }

// A camera at (0, -10, 0) looking along +Y at the origin with Z up: its Z
// axis points back at the viewer.
Matrix lookingAtOrigin() {
  Matrix m;
  // The rows are X, Y, Z and the position. The loop below fills three columns only, so the fourth
  // keeps whatever a new Matrix holds.
  const double rows[4][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, -10, 0}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
  return m;
}

// Plays the application's side of the navigation interface: the motion code reads camera, pivot
// and extents through the getters and hands the new camera back through setViewAffine. The tests
// change the public fields to choose what each getter answers.
class View : public CNavigation3D {
 public:
  explicit View(testsupport::DeviceScript& script) : CNavigation3D(testsupport::scriptedConnection(script)) {}
  Result getViewAffine(Matrix& m) const override {
    if (!cameraReadable) return navlib::kNoValue;
    m = camera;
    return navlib::kOk;
  }
  Result setViewAffine(const Matrix& m) override {
    camera = m;
    // Counted so that a test can tell a camera that was never written from one written back
    // unchanged.
    ++cameraWrites;
    return navlib::kOk;
  }
  Result getPivotPosition(Point& p) const override {
    if (!pivot) return navlib::kNoValue;
    p = *pivot;
    return navlib::kOk;
  }
  Result getModelExtents(Box& b) const override {
    // Success with the box left untouched, so the result code alone does not tell the caller that
    // it has extents. This is asked first and therefore wins over whatever extents holds.
    if (extentsUnwritten) return navlib::kOk;
    if (!extents) return navlib::kNoValue;
    b = *extents;
    return navlib::kOk;
  }
  Matrix camera = lookingAtOrigin();
  bool cameraReadable = true;
  // Ten units in front of the starting camera, which is where the 10.0 in the expected distances
  // comes from.
  std::optional<Point> pivot = Point{0, 0, 0};
  std::optional<Box> extents = Box{{-1, -1, -1}, {1, 1, 1}};
  bool extentsUnwritten = false;
  int cameraWrites = 0;
};

TEST(NavlibMotion, ReadsRecordsAsDeflectionAndTime) {
  struct Case {
    const char* name;
    // The rows put values only in the first and fifth axis arguments, which come out as
    // translation[0] and rotation[1], the tx and ry below.
    spnav_event record;
    bool motion;
    double tx, ry, seconds;
  };
  // Full deflection is 350 counts, so 175 reads as 0.5 and INT_MIN is held at -1.0. Periods are
  // milliseconds: 16 becomes 0.016 s and 100 is still taken as it is, while 0 and 5000 are
  // replaced by the nominal frame.
  const Case cases[] = {
      {"full deflection", navlib::motionRecord(350, 0, 0, 0, -350, 0, 16), true, 1.0, -1.0, 0.016},
      {"half", navlib::motionRecord(175, 0, 0, 0, 0, 0, 16), true, 0.5, 0.0, 0.016},
      {"beyond full counts as full", navlib::motionRecord(INT_MAX, 0, 0, 0, INT_MIN, 0, 16), true, 1.0, -1.0,
       0.016},
      {"the longest period", navlib::motionRecord(1, 0, 0, 0, 0, 0, 100), true, 1.0 / 350, 0.0, 0.1},
      {"the shortest period", navlib::motionRecord(0, 0, 0, 0, 1, 0, 1), true, 0.0, 1.0 / 350, 0.001},
      {"no period: one nominal frame", navlib::motionRecord(350, 0, 0, 0, 0, 0, 0), true, 1.0, 0.0,
       navlib::kNominalSeconds},
      {"a long pause: one nominal frame", navlib::motionRecord(350, 0, 0, 0, 0, 0, 5000), true, 1.0, 0.0,
       navlib::kNominalSeconds},
      {"all axes zero", navlib::motionRecord(0, 0, 0, 0, 0, 0, 16), false, 0, 0, 0},
      {"a button", navlib::buttonRecord(3, true), false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    navlib::MotionAxes axes;
    // A value no record can give: if it is still there after a refused record, readMotion left the
    // time alone.
    axes.seconds = -1.0;
    ASSERT_EQ(navlib::readMotion(k.record, axes), k.motion);
    if (!k.motion) {
      EXPECT_EQ(axes.seconds, -1.0) << "nothing read";
      continue;
    }
    EXPECT_DOUBLE_EQ(axes.translation[0], k.tx);
    EXPECT_DOUBLE_EQ(axes.rotation[1], k.ry);
    EXPECT_DOUBLE_EQ(axes.seconds, k.seconds);
  }
  spnav_event device{};
  device.type = SPNAV_EVENT_DEV;
  navlib::MotionAxes axes;
  EXPECT_FALSE(navlib::readMotion(device, axes)) << "device changes move nothing";
}

TEST(NavlibMotion, TurnsAboutThePivotAndMovesScaledToTheModel) {
  const double diagonal = std::sqrt(12.0);  // of the 2-unit cube
  // How far a full push moves the camera in 16 ms for a model of size one. The cases multiply it
  // by the model's diagonal, or by the pivot's distance when there are no extents.
  const double step = navlib::kTranslationRate * 0.016;
  // A null setUp keeps View's defaults. The check is null exactly in the cases that expect no
  // write, and the loop never calls it there.
  struct Case {
    const char* name;
    std::function<void(View&)> setUp;
    spnav_event record;
    bool writes;
    std::function<void(const View&, const Matrix& before)> check;
  };
  const auto moved = [](const View& v, const Matrix& before) {
    return rowOf(v.camera, 3) - rowOf(before, 3);
  };
  const Case cases[] = {
      {"a turn about the view's up axis keeps the pivot's distance and the look at it", nullptr,
       navlib::motionRecord(0, 0, 0, 0, 350, 0, 16), true,
       [](const View& v, const Matrix& before) {
         // The pivot is the origin and the camera's Z points back at the viewer, so the pivot is
         // straight ahead when the position, taken as a direction, is parallel to Z.
         const V p = rowOf(v.camera, 3), z = rowOf(v.camera, 2);
         EXPECT_NEAR(len(p), 10.0, 1e-5 * 10.0);
         EXPECT_NEAR(dot(p, z) / len(p), 1.0, 1e-9) << "the pivot stays straight ahead";
         // The angle at the pivot between the old and the new position; the old one is 10 long,
         // hence the product in the divisor.
         const double angle = std::acos(dot(p, rowOf(before, 3)) / (len(p) * 10.0));
         EXPECT_NEAR(angle, navlib::kRotationRate * 0.016, 1e-9);
         EXPECT_NEAR(std::abs(p.z), 0.0, 1e-12) << "about the up axis: the height stays";
       }},
      {"a sideways push moves along the camera's X", nullptr, navlib::motionRecord(350, 0, 0, 0, 0, 0, 16),
       true,
       [&](const View& v, const Matrix& before) {
         // The starting camera's X is the world's X, so the whole movement must show up in d.x and
         // the length must add nothing to it.
         const V d = moved(v, before);
         EXPECT_NEAR(d.x, diagonal * step, 1e-12);
         EXPECT_NEAR(len(d), diagonal * step, 1e-12);
         EXPECT_NEAR(dot(rowOf(v.camera, 0), rowOf(before, 0)), 1.0, 1e-12) << "no turn";
       }},
      {"twice the model, twice as far",
       [](View& v) {
         v.extents = Box{{-2, -2, -2}, {2, 2, 2}};
       },
       navlib::motionRecord(350, 0, 0, 0, 0, 0, 16), true,
       [&](const View& v, const Matrix& before) {
         // The diagonal grows from the root of 12 to the root of 48, exactly double.
         EXPECT_NEAR(len(moved(v, before)), 2 * diagonal * step, 1e-12);
       }},
      {"a push towards the viewer moves back along Z", nullptr, navlib::motionRecord(0, 0, 175, 0, 0, 0, 16),
       true,
       [&](const View& v, const Matrix& before) {
         // 175 counts are half deflection and the camera's Z is (0, -1, 0), so y falls from -10 by
         // half a full step, away from the pivot.
         EXPECT_NEAR(moved(v, before).y, -0.5 * diagonal * step, 1e-12);
       }},
      {"extents answered but unwritten: scaled to the pivot's distance",
       [](View& v) { v.extentsUnwritten = true; }, navlib::motionRecord(350, 0, 0, 0, 0, 0, 16), true,
       [&](const View& v, const Matrix& before) { EXPECT_NEAR(len(moved(v, before)), 10.0 * step, 1e-12); }},
      {"no extents: scaled to the pivot's distance", [](View& v) { v.extents.reset(); },
       navlib::motionRecord(350, 0, 0, 0, 0, 0, 16), true,
       [&](const View& v, const Matrix& before) { EXPECT_NEAR(len(moved(v, before)), 10.0 * step, 1e-12); }},
      {"no pivot: the camera turns in place", [](View& v) { v.pivot.reset(); },
       navlib::motionRecord(0, 0, 0, 0, 350, 0, 16), true,
       [&](const View& v, const Matrix& before) {
         EXPECT_NEAR(len(moved(v, before)), 0.0, 1e-12);
         // The position alone would also stand still if nothing had happened, so the Z axis has to
         // differ from the old one.
         EXPECT_LT(dot(rowOf(v.camera, 2), rowOf(before, 2)), 1.0 - 1e-6) << "but it turned";
       }},
      {"a pivot at infinity counts as none",
       [](View& v) {
         v.pivot = Point{INFINITY, 0, 0};
       },
       navlib::motionRecord(0, 0, 0, 0, 350, 0, 16), true,
       [&](const View& v, const Matrix& before) { EXPECT_NEAR(len(moved(v, before)), 0.0, 1e-12); }},
      {"a camera that cannot be read", [](View& v) { v.cameraReadable = false; },
       navlib::motionRecord(350, 0, 0, 0, 350, 0, 16), false, nullptr},
      {"a degenerate camera", [](View& v) { v.camera(0, 0) = 0.0; },
       navlib::motionRecord(350, 0, 0, 0, 350, 0, 16), false, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own script and view, so cameraWrites starts at zero and no altered field
    // reaches the next case.
    testsupport::DeviceScript script;
    View view(script);
    if (k.setUp) k.setUp(view);
    // Taken after setUp, which may itself change the camera.
    const Matrix before = view.camera;
    navlib::MotionAxes axes;
    ASSERT_TRUE(navlib::readMotion(k.record, axes));
    EXPECT_EQ(navlib::applyMotion(view, axes), k.writes);
    EXPECT_EQ(view.cameraWrites, k.writes ? 1 : 0);
    // An empty std::function throws when called, so cases without a check must leave here.
    if (!k.writes) continue;
    // Whatever the motion, the result has to stay a rigid placement: axes of length one, X square
    // to Y, and a fourth column of exactly 0, 0, 0, 1.
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(len(rowOf(view.camera, r)), 1.0, 1e-12) << "axis " << r;
      EXPECT_EQ(view.camera(r, 3), 0.0);
    }
    EXPECT_NEAR(dot(rowOf(view.camera, 0), rowOf(view.camera, 1)), 0.0, 1e-12);
    EXPECT_EQ(view.camera(3, 3), 1.0);
    k.check(view, before);
  }
}

TEST(NavlibMotion, ManyTurnsKeepTheCameraOrthonormalAndOnItsCircle) {
  testsupport::DeviceScript script;
  View view(script);
  // Floats, as the application stores them, between the steps.
  for (int i = 0; i < 2000; ++i) {
    navlib::MotionAxes axes;
    // Three rotations at once and no translation, so the distance to the pivot must stay 10
    // through all 2000 steps.
    ASSERT_TRUE(navlib::readMotion(navlib::motionRecord(0, 0, 0, 120, 350, -60, 16), axes));
    ASSERT_TRUE(navlib::applyMotion(view, axes));
    // The rounded camera is the input of the next step, so rounding errors would pile up if the
    // steps did not hold them down. It is also why the tolerances below are wider than those for a
    // single step.
    for (double& m : view.camera.m) m = double(float(m));
  }
  const V p = rowOf(view.camera, 3);
  EXPECT_NEAR(len(p), 10.0, 1e-4);
  EXPECT_NEAR(dot(p, rowOf(view.camera, 2)) / len(p), 1.0, 1e-5);
  EXPECT_NEAR(dot(rowOf(view.camera, 0), rowOf(view.camera, 1)), 0.0, 1e-6);
}

TEST(NavlibMotion, FrameTimesMoveTheCameraOncePerPendingMotion) {
  struct Case {
    const char* name;
    std::vector<spnav_event> pending;
    // One write for each motion record that moves something: the two motions in the last case are
    // applied one after the other, not merged into one.
    int writes;
  };
  const Case cases[] = {
      {"no event", {}, 0},
      {"an event of all zeros", {navlib::motionRecord(0, 0, 0, 0, 0, 0)}, 0},
      {"buttons", {navlib::buttonRecord(0, true), navlib::buttonRecord(0, false)}, 0},
      {"two motions among other records",
       {navlib::motionRecord(10, 0, 0, 0, 0, 0), navlib::buttonRecord(1, true),
        navlib::motionRecord(0, 0, 0, 5, 0, 0)},
       2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::DeviceScript script;
    View view(script);
    // A frame time before navigation is enabled must leave the camera alone.
    view.setFrameTime(1.0);
    EXPECT_EQ(view.cameraWrites, 0) << "closed: no events are read";
    view.enableNavigation(true);
    // Filled only after enabling, so that the next frame time is the first to find these records.
    script.pending.assign(k.pending.begin(), k.pending.end());
    view.setFrameTime(2.0);
    // The all-zero record and the buttons are taken from the queue too, but they write no camera.
    EXPECT_EQ(view.cameraWrites, k.writes);
    EXPECT_TRUE(script.pending.empty()) << "every pending record is taken";
    view.setFrameTime(3.0);
    EXPECT_EQ(view.cameraWrites, k.writes) << "nothing more without new events";
  }
  // A frame reads a bounded number of events: a flood waits for the next.
  testsupport::DeviceScript script;
  View view(script);
  view.enableNavigation(true);
  for (int i = 0; i < 300; ++i) script.pending.push_back(navlib::motionRecord(1, 0, 0, 0, 0, 0));
  // Asks the connection directly, so the limit is the test's own: of 300 records 256 are taken and
  // 44 stay queued.
  EXPECT_EQ(view.connection().advance(256), 256);
  EXPECT_EQ(script.pending.size(), 44u);
}

}  // namespace
