/*
 * Walks a camera through scenes of axis-aligned boxes and checks where it ends up after a known
 * number of 100 ms steps. With collisions enabled, WalkNavigation::update asks a BoxWorld for
 * probes, which evaluates the collision kernels on the CPU, traces their rays through Embree,
 * stores the records in one buffer and reduces it to distances. A Walker bundles the navigation
 * object, its camera and a constant clock, so expected positions follow from the held keys and the
 * step count. The last two tests need no world: they feed the ground history and the reductions
 * with hand-made numbers.
 */
#include "zvdx/scene/walk_navigation.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "zvdx/kernels/collision_kernels.h"
#include "zvdx/scene/camera_params.h"

namespace {

using ZUtils::Vector;
using zvdx::CameraParams;
using zvdx::WalkNavigation;

struct Box {
  Vector lo, hi;
};

// Axis-aligned boxes in an Embree scene; the probes run the collision
// samples on it exactly as the GPU pass does and reduce the same buffer.
class BoxWorld : public zvdx::WalkProbes, public zvdx::kernels::CollisionTracer {
 public:
  // An empty list is allowed and gives a scene in which every ray misses. The boxes must be
  // attached before rtcCommitScene, because Embree builds its acceleration structure there and
  // traces only what was committed.
  explicit BoxWorld(const std::vector<Box>& boxes) {
    device_ = rtcNewDevice(nullptr);
    scene_ = rtcNewScene(device_);
    for (const Box& b : boxes) addBox(b);
    rtcCommitScene(scene_);
  }
  ~BoxWorld() {
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
  }

  // Returns a default CollisionHit on a miss. On a hit, tfar has been shortened to the hit
  // distance, counted in lengths of the direction vector, and the geometric normal is handed on as
  // Embree gives it, not normalised.
  zvdx::kernels::CollisionHit trace(const zvdx::kernels::CollisionRay& ray) override {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = ray.origin.x, rh.ray.org_y = ray.origin.y, rh.ray.org_z = ray.origin.z;
    rh.ray.dir_x = ray.direction.x, rh.ray.dir_y = ray.direction.y, rh.ray.dir_z = ray.direction.z;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = 1e30f;
    // With ray masks compiled into Embree, a ray sees a geometry only if their masks share a bit,
    // so the zero left by the initialiser would hide every box.
    rh.ray.mask = 0xFFFFFFFF;
    // The initialiser leaves 0 here, which is the valid id of the first box; without this line a
    // miss would read as a hit at 1e30.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
    return {rh.ray.tfar, Vector(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z)};
  }

  float findDistance(const Vector& a, const Vector& b, const Vector& direction, int32_t) override {
    ++distanceProbes;
    float best = 1e27f;
    // Takes the nearest of the 32 probe rays. The start value caps the answer, so open space
    // reports 1e27.
    for (uint32_t i = 0; i < 32; ++i) best = std::min(best, trace(zvdx::kernels::distanceProbeRay(a, b, direction, i)).distance);
    return best;
  }
  zvdx::StandProbeResult standProbe(const Vector& position, const Vector& direction, const Vector& up,
                                    const Vector& down, float r, float g, float u, float fallSpeed) override {
    ++standProbes;
    // The head margin u takes no part in the traced record; it enters only in the reduction below.
    run(zvdx::makeStandProbeRecord(position, direction, up, down, r, g, fallSpeed));
    return zvdx::reduceStandProbe(results_.data(), u);
  }
  zvdx::SweepProbeResult sweepProbe(const Vector& head, const Vector& low, const Vector& direction,
                                    const Vector& up, const Vector& down, float step, float r, float g,
                                    float fallSpeed) override {
    ++sweepProbes;
    run(zvdx::makeSweepProbeRecord(head, low, direction, up, down, step, r, g, fallSpeed));
    return zvdx::reduceSweepProbe(results_.data());
  }

  // Counts of probe calls, by which a test can show that a step asked for none.
  int distanceProbes = 0, standProbes = 0, sweepProbes = 0;

 private:
  void run(const zvdx::CollisionData& record) {
    // A negative filler is smaller than a real distance, so it would win a minimum and show up in
    // the result if a reduction looked at a cell that was not sampled.
    results_.assign(zvdx::kCollisionResultBytes / 4, -7.0f);  // stale contents must never be read
    for (uint32_t row = 0; row < 32; ++row)
      for (uint32_t column = 0; column < 37; ++column)
        if (zvdx::kernels::isCollisionSample(record, row, column)) {
          const auto rec = zvdx::kernels::collisionSample(record, row, column, *this);
          // Records lie row by row, 37 to a row and four floats each: row 5, column 3 starts at
          // float 4 * (37 * 5 + 3) = 752.
          std::copy(rec.begin(), rec.end(), results_.begin() + 4 * (37 * row + column));
        }
  }

  void addBox(const Box& b) {
    RTCGeometry geom = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 8));
    // The bits of i choose the corner: bit 0 picks hi.x, bit 1 hi.y and bit 2 hi.z. Corner 5 is
    // therefore (hi.x, lo.y, hi.z).
    for (int i = 0; i < 8; ++i) {
      v[3 * i + 0] = (i & 1) ? b.hi.x : b.lo.x;
      v[3 * i + 1] = (i & 2) ? b.hi.y : b.lo.y;
      v[3 * i + 2] = (i & 4) ? b.hi.z : b.lo.z;
    }
    // Two triangles per side, in the order low z, high z, low y, high y, low x, high x. The
    // winding makes (p1 - p0) x (p2 - p0) point out of the box: {0, 2, 1} gives y cross x, which
    // is -z on the bottom. Keep that order when editing, since the normals reach the collision
    // code.
    static const unsigned faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    auto* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), 12));
    std::copy(&faces[0][0], &faces[0][0] + 36, idx);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene_, geom);
    // The scene holds its own reference after the attach, so dropping this one leaves the geometry
    // alive until the scene goes.
    rtcReleaseGeometry(geom);
  }

  RTCDevice device_;
  RTCScene scene_;
  std::vector<float> results_;
};

// A walker in a metre scene whose every step lasts exactly 100 ms.
struct Walker {
  WalkNavigation nav;
  CameraParams camera;
  // An upAxis of 1 means Z is up and keeps the camera's initial orientation, which looks along +Y.
  explicit Walker(Vector position, int32_t upAxis = 1) {
    camera.metersPerUnit = 1.0f;
    camera.upAxis = upAxis;
    camera.transform.offset = position;
    if (upAxis != 1) {
      // Looking along +X with +Y up.
      camera.transform.m = ZUtils::Matrix(Vector(0, 0, 1), Vector(0, 1, 0), Vector(-1, 0, 0));
    }
    // Replaces the measured time, so a step does not depend on how fast the test runs: 100000 in
    // microseconds, 100 in the other unit.
    nav.lap = [](ZUtils::Timer&, int unit) -> int64_t { return unit == ZUtils::Timer::kMicroseconds ? 100000 : 100; };
  }
  bool steps(zvdx::WalkProbes& world, int n) {
    bool moved = false;
    // The |= does not short-circuit, so all n steps run even after one has reported movement.
    for (int i = 0; i < n; ++i) moved |= nav.update(camera, world);
    return moved;
  }
};

// The top face lies at z = 0, so a resting eye is at z = 1.8.
const Box kFloor{{-50, -50, -1}, {50, 50, 0}};

TEST(WalkNavigation, FreeFlightMovesByTheStepAlongEachHeldAxis) {
  struct Case {
    uint32_t keys;
    Vector expected;  // displacement after one 100 ms step at 2 m/s
  };
  // One step covers 2 m/s * 0.1 s = 0.2 m, or 0.5 m when running. Forward and right share that
  // length, about 0.141 m each, while up is added on top at its full 0.2 m. Left and right cancel.
  const Case cases[] = {
      {zvdx::kWalkForward, {0, 0.2f, 0}},
      {zvdx::kWalkForward | zvdx::kWalkUp, {0, 0.2f, 0.2f}},  // not renormalised together
      {zvdx::kWalkForward | zvdx::kWalkRun, {0, 0.5f, 0}},
      {zvdx::kWalkRight | zvdx::kWalkForward, {0.2f / std::sqrt(2.0f), 0.2f / std::sqrt(2.0f), 0}},
      {zvdx::kWalkLeft | zvdx::kWalkRight | zvdx::kWalkDown, {0, 0, -0.2f}},
  };
  BoxWorld world({});
  for (const Case& c : cases) {
    Walker w({1, 2, 3});
    w.nav.walkKeys = c.keys;
    // Cleared so that the 1 expected below must come from the update.
    w.camera.changed = 0;
    EXPECT_TRUE(w.nav.update(w.camera, world));
    const Vector moved = w.camera.position() - Vector(1, 2, 3);
    EXPECT_NEAR(moved.x, c.expected.x, 1e-5f) << c.keys;
    EXPECT_NEAR(moved.y, c.expected.y, 1e-5f) << c.keys;
    EXPECT_NEAR(moved.z, c.expected.z, 1e-5f) << c.keys;
    EXPECT_EQ(w.camera.changed, 1);
  }
  EXPECT_EQ(world.sweepProbes + world.standProbes + world.distanceProbes, 0) << "no probes without collisions";

  Walker idle({0, 0, 0});
  EXPECT_FALSE(idle.nav.update(idle.camera, world));
}

TEST(WalkNavigation, TurnRateIsCappedAtFiveHundredthsOfADegreePerMillisecond) {
  BoxWorld world({});
  // At a field of view of 60 the cap decides: 0.05 degrees * 100 ms = 5. At 30 the turn stays
  // below it, at 3 degrees.
  for (const auto& [fov, degrees] : {std::pair{60.0f, 5.0f}, std::pair{30.0f, 3.0f}}) {
    Walker w({0, 0, 0});
    w.camera.fov = fov;
    w.nav.turnKeys = zvdx::kTurnYawPlus;
    EXPECT_TRUE(w.nav.update(w.camera, world));
    const Vector view = w.camera.viewDirection();
    // Rounding can push the dot product just past 1, where acos returns NaN, hence the clamp.
    const float turned = std::acos(std::clamp(ZUtils::dot(view, Vector(0, 1, 0)), -1.0f, 1.0f)) * 57.29578f;
    EXPECT_NEAR(turned, degrees, 1e-3f) << "fov " << fov;
    EXPECT_EQ(w.camera.position(), Vector(0, 0, 0));
  }
}

TEST(WalkNavigation, FallLandsExactlyAtEyeHeightWithGrowingSpeed) {
  BoxWorld world({kFloor});
  Walker w({0, 0, 20});
  w.nav.collisionsEnabled = true;
  float previousSpeed = -1.0f;
  int frames = 0;
  // The flag is still false before the first update, so frame 0 is let in explicitly; the limit of
  // 200 ends the loop if the walker never lands.
  while (frames < 200 && (frames == 0 || w.nav.falling)) {
    w.nav.update(w.camera, world);
    if (w.nav.falling) {
      EXPECT_GT(w.nav.fallSpeed, previousSpeed);
      EXPECT_LE(w.nav.fallSpeed, 54.0f);
      previousSpeed = w.nav.fallSpeed;
    }
    ++frames;
  }
  EXPECT_GT(frames, 5);
  EXPECT_FALSE(w.nav.falling);
  EXPECT_NEAR(w.camera.position().z, 1.8f, 1e-4f);
  // Resting: nothing moves any more.
  const Vector rest = w.camera.position();
  w.steps(world, 5);
  EXPECT_NEAR((w.camera.position() - rest).length(), 0.0f, 1e-4f);
}

TEST(WalkNavigation, IgnoringCollisionsClearsTheFall) {
  BoxWorld world({kFloor});
  Walker w({0, 0, 20});
  w.nav.collisionsEnabled = true;
  w.steps(world, 3);
  // Without a fall in progress the checks below would prove nothing. Collisions stay enabled
  // throughout, so the key alone has to clear the state.
  ASSERT_TRUE(w.nav.falling);
  w.nav.walkKeys = zvdx::kWalkIgnoreCollisions;
  w.nav.update(w.camera, world);
  EXPECT_FALSE(w.nav.falling);
  EXPECT_EQ(w.nav.fallSpeed, 0.0f);
}

TEST(WalkNavigation, WallStopsTheWalkerAndLowStepsAreClimbed) {
  struct Case {
    const char* what;
    Box obstacle;
    bool passes;
    float expectedZ;
  };
  // The obstacles start at y = 3, well within the 8 m walk. A top at 0.3 lifts the eye to 0.3 +
  // 1.8 = 2.1. The steps reach y = 20, so a walker who climbs one is still standing on it at the
  // end.
  const Case cases[] = {
      {"wall", {{-50, 3, 0}, {50, 4, 5}}, false, 1.8f},
      {"low step", {{-50, 3, 0}, {50, 20, 0.3f}}, true, 2.1f},
      {"step above the step height", {{-50, 3, 0}, {50, 20, 0.8f}}, false, 1.8f},
  };
  for (const Case& c : cases) {
    BoxWorld world({kFloor, c.obstacle});
    Walker w({0, 0, 1.8f});
    w.nav.collisionsEnabled = true;
    w.nav.walkKeys = zvdx::kWalkForward;
    w.steps(world, 40);  // 8 m of walking
    const Vector p = w.camera.position();
    if (c.passes) {
      EXPECT_GT(p.y, 4.0f) << c.what;
    } else {
      // The bound is 3 - 0.081 = 2.919.
      EXPECT_LT(p.y, 3.0f - 0.9f * 0.09f) << c.what << ": stays out of the obstacle by the probe radius";
      EXPECT_GT(p.y, 2.5f) << c.what << ": walked up to it";
    }
    EXPECT_NEAR(p.z, c.expectedZ, 0.02f) << c.what;
  }
}

TEST(WalkNavigation, SlidesAlongAWallOnTheAvatarsLevelForEitherUpAxis) {
  for (int32_t upAxis : {1, 0}) {
    // A wall across the forward direction; walking at 45 degrees into it slides sideways.
    const bool zUp = upAxis == 1;
    const Box floor = zUp ? kFloor : Box{{-50, -1, -50}, {50, 0, 50}};
    const Box wall = zUp ? Box{{-50, 2, 0}, {50, 3, 5}} : Box{{2, 0, -50}, {3, 5, 50}};
    BoxWorld world({floor, wall});
    Walker w(zUp ? Vector(0, 0, 1.8f) : Vector(0, 1.8f, 0), upAxis);
    w.nav.collisionsEnabled = true;
    w.nav.walkKeys = zvdx::kWalkForward | zvdx::kWalkRight;
    w.steps(world, 40);
    const Vector p = w.camera.position();
    const float forward = zUp ? p.y : p.x;
    const float height = zUp ? p.z : p.y;
    const float sideways = zUp ? p.x : p.z;
    EXPECT_LT(forward, 2.0f) << "up axis " << upAxis;
    // Until the wall is reached, sideways and forward progress are equal and below 2 m, so more
    // than 2.5 m can only come from sliding. The absolute value leaves open which sign "right"
    // has.
    EXPECT_GT(std::fabs(sideways), 2.5f) << "up axis " << upAxis << ": slid along the wall";
    EXPECT_NEAR(height, 1.8f, 0.02f) << "up axis " << upAxis;
  }
}

TEST(WalkNavigation, GroundHistoryReportsSteadyApproach) {
  WalkNavigation nav;
  EXPECT_FALSE(nav.recordGroundDistance(5.0f)) << "one entry";
  EXPECT_TRUE(nav.recordGroundDistance(4.0f));
  EXPECT_TRUE(nav.recordGroundDistance(0.0f)) << "0 is not recorded; 4, 5 still shrinks";
  EXPECT_FALSE(nav.recordGroundDistance(6.0f));
  // Of the 40 falling values 100 to 61 the history keeps the last 32, 92 to 61, and a 1 continues
  // that descent.
  for (int i = 0; i < 40; ++i) nav.recordGroundDistance(100.0f - float(i));
  EXPECT_EQ(nav.groundHistory.count, 32);
  EXPECT_TRUE(nav.recordGroundDistance(1.0f)) << "the 6 fell out of the history";
}

TEST(WalkNavigation, SweepReductionTakesTheFirstSmallestColumnMajor) {
  std::vector<float> buffer(zvdx::kCollisionResultBytes / 4, 1e27f);
  auto put = [&](int row, int column, Vector n, float d) {
    float* r = buffer.data() + 4 * (37 * row + column);
    r[0] = n.x, r[1] = n.y, r[2] = n.z, r[3] = d;
  };
  put(5, 3, {1, 0, 0}, 2.0f);
  // Row 1 comes before row 5, so a row-by-row scan would meet this record first and return the
  // normal (0, 1, 0).
  put(1, 7, {0, 1, 0}, 2.0f);  // same distance in a later column: loses
  put(9, 32, {}, 4.0f);
  put(2, 33, {}, 1.5f);
  put(0, 34, {}, 0.25f);
  // The smallest distance in the buffer, so a reduction that strayed into column 35 would return
  // it.
  put(0, 35, {}, 0.01f);  // outside the probe's columns
  const zvdx::SweepProbeResult s = zvdx::reduceSweepProbe(buffer.data());
  EXPECT_EQ(s.d, 2.0f);
  EXPECT_EQ(s.normal, Vector(1, 0, 0));
  EXPECT_EQ(s.headroom, 4.0f);
  EXPECT_EQ(s.ground, 1.5f);
  EXPECT_EQ(s.clearance, 0.25f);

  // Wipes the sweep records, so the stand reduction sees only the two values put next.
  std::fill(buffer.begin(), buffer.end(), 1e27f);
  put(4, 0, {}, 3.0f);
  put(30, 1, {}, 1.5f);
  const zvdx::StandProbeResult st = zvdx::reduceStandProbe(buffer.data(), 0.1f);
  EXPECT_FLOAT_EQ(st.headroom, 3.0f - 0.1f) << "column 0 minimum less the head margin";
  EXPECT_FLOAT_EQ(st.ground, 1.5f + 0.1f) << "column 1 minimum plus the head margin";
}

}  // namespace
