/*
 * Runs the spline scatter on small polylines and checks where instances land, how their frames
 * turn, and which ids they get. Most tests fill a SplineRun, run it on a ScatterCore and read the
 * instance records back through the test access. Box checks instead build a second SplineScatter
 * on the same core and let it write into local stacks, and the up-vector test only adds a spline
 * and reads its segments. The worker test compares raw bytes, so there the order of the records
 * matters as much as their values.
 */
#include "scatter/spline_scatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scatter/scatter_core.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"
#include "spline_test_support.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;
using namespace TestSupport;

class SplineScattering : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of a test body, so the engine is started before a test
  // creates its ScatterCore and shut down after that core is gone.
  Started m_started;
};

// The positions of the run's instances, per spline in instance order.
std::vector<std::vector<Pos>> positionsBySpline(ScatterCore& core, size_t splines) {
  // One entry per spline, so a spline without instances shows as an empty list. The checked at()
  // below throws if a record names a target outside the run.
  std::vector<std::vector<Pos>> out(splines);
  for (const InstanceData& i : Access::instances(core)) out.at(size_t(i.targetIndex)).push_back(i.position);
  return out;
}

// Looks at x, y and z only; the fourth component is not judged.
bool finite(const Float4& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void expectNear(const Pos& got, const Pos& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

std::vector<Pos> alongX(std::initializer_list<float> xs, float y = 0) {
  std::vector<Pos> out;
  for (const float x : xs) out.emplace_back(x, y, 0);
  return out;
}

TEST_F(SplineScattering, InstancesSitAtTheSpacingAlongTheCurveWithinTheLimit) {
  // The primary curve runs along x and its placement along y, raised by 5. The instance at
  // distance 2 therefore stands at (0, 2, 5), while its collision box stays centred at (2, 0, 0).
  SplineObjectInput placed = polyline({{0, 0, 0}, {10, 0, 0}});
  placed.placement.emplace();
  placed.placement->segments = polyline({{0, 0, 0}, {0, 10, 0}}).segments;
  placed.placement->transform = AffineTm::translation(Dir(0, 0, 5));
  // One placement segment for two primary ones.
  SplineObjectInput shortPlacement = polyline({{0, 0, 0}, {4, 0, 0}, {8, 0, 0}});
  // The distances are 0, 2, 4, 6 and 8. The first two fall on segment 0 and follow the placement
  // to (0, 0, 1) and (0, 2, 1). From 4 on they fall on segment 1, which has no placement partner,
  // so the primary point is moved by the placement's transform: (6, 0, 0) becomes (6, 0, 1).
  shortPlacement.placement.emplace();
  shortPlacement.placement->segments = polyline({{0, 0, 0}, {0, 4, 0}}).segments;
  shortPlacement.placement->transform = AffineTm::translation(Dir(0, 0, 1));

  struct Case {
    const char* name;
    std::vector<SplineObjectInput> splines;
    float offset = 0;
    int32_t limit = 1000000;
    std::vector<std::vector<Pos>> positions;  // per spline
    // The collision boxes' centres, all splines in order; unchecked when empty.
    std::vector<Pos> boxCentres = {};
  };
  // Length 10 at spacing 2 gives 10 / 2 + 1 = 6 parameters. The offset counts in spacings, so 0.5
  // shifts them by 1 to 1, 3, ..., 11, and 11 is past the end. The limit is used up in spline
  // order: with 4 instances possible on each of two splines, a limit of 3 leaves the second with
  // none.
  const Case cases[] = {
      {"length 10, spacing 2", {polyline({{0, 0, 0}, {10, 0, 0}})}, 0, 1000000,
       {alongX({0, 2, 4, 6, 8, 10})}},
      {"offset 0.5: the sixth parameter falls beyond the end", {polyline({{0, 0, 0}, {10, 0, 0}})}, 0.5f,
       1000000, {alongX({1, 3, 5, 7, 9})}},
      {"a limit of 3 over two splines of 4", {polyline({{0, 0, 0}, {6, 0, 0}}), polyline({{0, 1, 0}, {6, 1, 0}})},
       0, 3, {alongX({0, 2, 4}), {}}},
      {"a spline of length 0", {polyline({{3, 4, 5}, {3, 4, 5}})}, 0, 1000000, {{{3, 4, 5}}}},
      {"a segment of length 0 inside: its start point",
       {polyline({{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {6, 0, 0}})}, 0, 1000000,
       {alongX({0, 2, 4, 6})}},
      {"a placement version: instances on it, boxes on the primary points", {placed}, 0, 1000000,
       {{{0, 0, 5}, {0, 2, 5}, {0, 4, 5}, {0, 6, 5}, {0, 8, 5}, {0, 10, 5}}},
       alongX({0, 2, 4, 6, 8, 10})},
      {"a placement version short of segments places the rest by its transform", {shortPlacement}, 0, 1000000,
       {{{0, 0, 1}, {0, 2, 1}, {4, 0, 1}, {6, 0, 1}, {8, 0, 1}}}, alongX({0, 2, 4, 6, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplineRun run;
    run.config.splineScattering.offset = c.offset;
    run.config.common.instanceCountLimit = c.limit;
    // On only where box centres are expected. The boxes have half extent 0.1 and stand 2 apart, so
    // avoiding collisions removes none of the instances.
    run.config.common.collisionDetection.avoidCollisions = !c.boxCentres.empty();
    run.config.common.collisionDetection.strictness = 1;
    for (const SplineObjectInput& s : c.splines) run.add(s);
    ScatterCore core;
    run.on(core);
    const auto got = positionsBySpline(core, c.splines.size());
    for (size_t s = 0; s < c.positions.size(); ++s) {
      // Asserted because the loop below indexes both lists with the same k.
      ASSERT_EQ(got[s].size(), c.positions[s].size()) << "spline " << s;
      for (size_t k = 0; k < got[s].size(); ++k) expectNear(got[s][k], c.positions[s][k]);
    }
    for (const InstanceData& i : Access::instances(core)) {
      EXPECT_TRUE(finite(i.normal) && finite(i.tangent));
      // Every up vector here is +z, also on the placement points.
      EXPECT_NEAR(i.normal[2], 1, 1e-6f);
    }
    if (c.boxCentres.empty()) continue;
    // The boxes, into stacks of the test's own.
    SplineScatter again(core, core.getCachedConfig());
    Stack<InstanceData> instances;
    Stack<OrientedBoundingBox> boxes;
    again.generate(run.splines, c.limit, instances, boxes);
    // One box per expected centre, in the same order as the instances, so a missing box cannot
    // shift the comparison unnoticed.
    ASSERT_EQ(boxes.size(), c.boxCentres.size());
    for (size_t k = 0; k < boxes.size(); ++k) expectNear(boxes[k].centre, c.boxCentres[k]);
  }
}

TEST_F(SplineScattering, JitterBeforeTheStartWrapsBeyondTheEndAndDropsTheInstance) {
  // Jitter 0.5 moves each instance by less than half a unit of the lattice
  // 0, 2, ..., 10; the first one moves before the start about every other
  // seed, and wraps onto a parameter beyond the end.
  int firstDropped = 0, firstKept = 0;
  // The seeds are fixed, so the same ones drop their first instance on each run of the test.
  for (int32_t seed = 1; seed <= 64; ++seed) {
    SCOPED_TRACE(seed);
    SplineRun run;
    run.config.common.seed = seed;
    run.config.splineScattering.jitter = 0.5f;
    run.add(polyline({{0, 0, 0}, {10, 0, 0}}));
    ScatterCore core;
    run.on(core);
    std::vector<int> atLattice(6, 0);
    // Below the smallest valid x, so that an instance at exactly 0 still passes the strict order
    // check.
    float previous = -1;
    for (const InstanceData& i : Access::instances(core)) {
      const float x = i.position.x;
      EXPECT_GE(x, 0.0f);
      EXPECT_LE(x, 10.0f);
      EXPECT_GT(x, previous);
      previous = x;
      // The nearest lattice number: x = 3.6 gives k = 2, which is 0.4 away from 4.
      const int k = int(std::lround(x / 2));
      EXPECT_LE(std::fabs(x - 2.0f * float(k)), 0.5f + 1e-5f);
      ++atLattice.at(size_t(k));
    }
    // A wrapped instance that was kept would show up here as a second one near some lattice point,
    // or above as an x past the end.
    for (int k = 0; k < 6; ++k) EXPECT_LE(atLattice[size_t(k)], 1) << "two instances near " << 2 * k;
    // The points at 2, 4, 6 and 8 cannot leave the curve by moving less than 0.5. The one at 10
    // can, so k = 5 is only held to at most one.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(atLattice[size_t(k)], 1) << "the inner instances stay";
    (atLattice[0] ? firstKept : firstDropped) += 1;
  }
  // Either outcome is expected for about half of the 64 seeds, so more than 8 is a loose bound
  // that only shows that both really occur.
  EXPECT_GT(firstDropped, 8);
  EXPECT_GT(firstKept, 8);
}

// A zig-zag whose counts do not sit near a multiple of the spacing.
std::vector<Pos> zigzag(float y) { return {{0, y, 0}, {3, y + 1, 0}, {5, y - 1, 1}, {9, y, 0}}; }

TEST_F(SplineScattering, MovingTheSplineKeepsTheIdsAndEditingAPointChangesOnlyThatSplinesIds) {
  // Each call uses a new ScatterCore, so equal ids cannot come from state kept between runs.
  const auto idsOf = [](const std::vector<SplineObjectInput>& splines) {
    SplineRun run;
    run.config.splineScattering.spacing = 0.7f;
    run.config.splineScattering.jitter = 0.3f;
    for (const SplineObjectInput& s : splines) run.add(s);
    ScatterCore core;
    run.on(core);
    std::vector<std::vector<uint64_t>> ids(splines.size());
    for (const InstanceData& i : Access::instances(core)) ids.at(size_t(i.targetIndex)).push_back(i.id);
    return ids;
  };
  const auto before = idsOf({polyline(zigzag(0)), polyline(zigzag(5))});
  // Makes sure that the comparisons below have something to compare.
  ASSERT_GT(before[0].size(), 10u);

  std::vector<Pos> edited = zigzag(0);
  // Small enough to keep the count: the length grows from about 10.40 to 10.45, which is 14.86 and
  // 14.94 spacings of 0.7, so both give 15 parameters.
  edited[1].y += 0.05f;
  const AffineTm moved = AffineTm::translation(Dir(20, -7, 3));
  // A rotation changes the world coordinates but not the lengths, so ids that survive it cannot
  // depend on where the spline stands in the world.
  const AffineTm turned = rotation(normalize(Dir(1, 2, 2)), 0.7f, Dir(-4, 1, 9));
  const struct {
    const char* name;
    std::vector<SplineObjectInput> splines;
    bool firstKeepsIds, secondKeepsIds;
  } cases[] = {
      {"both moved", {polyline(zigzag(0), moved), polyline(zigzag(5), moved)}, true, true},
      {"both rotated", {polyline(zigzag(0), turned), polyline(zigzag(5), turned)}, true, true},
      {"a point of the first edited", {polyline(edited), polyline(zigzag(5))}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto after = idsOf(c.splines);
    ASSERT_EQ(after.size(), before.size());
    const bool keeps[2] = {c.firstKeepsIds, c.secondKeepsIds};
    for (size_t s = 0; s < 2; ++s) {
      ASSERT_EQ(after[s].size(), before[s].size()) << "the counts stay";
      for (size_t k = 0; k < after[s].size(); ++k) {
        // The low 32 bits of an id are the instance's index and have to survive even the edit. The
        // high 32 bits are the part that changes with the spline's own shape.
        EXPECT_EQ(uint32_t(after[s][k]), uint32_t(before[s][k])) << "the index stays";
        if (keeps[s])
          EXPECT_EQ(after[s][k], before[s][k]);
        else
          EXPECT_NE(after[s][k] >> 32, before[s][k] >> 32);
      }
    }
  }
}

TEST_F(SplineScattering, AnyNumberOfWorkersGivesByteIdenticalRecordsInTheSameOrder) {
  // The splines are drawn once, before the loop over the workers, so every engine gets the same
  // input.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-20, 20), step(-1.5f, 1.5f);
  std::uniform_int_distribution<int> segments(1, 12);
  SplineRun run(0.05f);
  run.config.splineScattering.spacing = 0.3f;
  run.config.splineScattering.jitter = 0.8f;
  run.config.splineScattering.offset = 0.3f;
  run.config.splineScattering.followAmount = 0.6f;
  // A range other than zero, so that the random rotation takes part in the records too.
  run.config.transforms.rotation.to = Dir(1, 2, 3);
  run.config.common.collisionDetection.avoidCollisions = true;
  auto second = makeShared<ModelData>(*run.models[0]);
  // With a second model of another frequency the records also depend on which model is picked.
  second->frequency = 3;
  run.models.push_back(second);
  for (int s = 0; s < 400; ++s) {
    std::vector<Pos> points{{coordinate(random), coordinate(random), coordinate(random)}};
    for (int k = segments(random); k > 0; --k)
      points.push_back(points.back() + Pos(step(random), step(random), step(random)));
    run.add(polyline(points, {}, normalize(Dir(step(random), step(random), 1))));
  }
  std::string first, firstBoxes;
  for (const int workers : {1, 2, 16}) {
    SCOPED_TRACE(workers);
    Scheduler scheduler(workers);
    ScatterCore core(scheduler);
    run.on(core);
    // Guards against a run so small that equal records would prove little about sharing the work.
    ASSERT_GT(core.getInstanceCount(), 3000);
    SplineScatter direct(core, core.getCachedConfig());
    Stack<InstanceData> instances;
    Stack<OrientedBoundingBox> boxes;
    direct.generate(run.splines, 1000000, instances, boxes);
    // Instances dropped by the collision check must not leave their boxes behind.
    ASSERT_EQ(boxes.size(), instances.size());
    const std::string got = Access::records(core);
    // Raw bytes include any padding, so each byte of a box has to come out the same in every run.
    const std::string gotBoxes(reinterpret_cast<const char*>(boxes.data()), boxes.size() * sizeof(OrientedBoundingBox));
    // The run with one worker sets the reference that the runs with 2 and 16 workers are held to.
    if (first.empty()) {
      first = got;
      firstBoxes = gotBoxes;
    }
    // A plain comparison inside EXPECT_TRUE keeps gtest from printing the long binary strings when
    // they differ.
    EXPECT_TRUE(got == first);
    EXPECT_TRUE(gotBoxes == firstBoxes);
    // Repeating the run shows that nothing left over from the first one leaks into the records.
    run.on(core);
    EXPECT_TRUE(Access::records(core) == first) << "a second run on the same engine";
  }
}

// ---- frames ----

std::vector<Pos> helix(int segments) {
  std::vector<Pos> p;
  // Fifty segments make one turn of radius 2 and each rises by 0.05, so 1,000 segments give 20
  // turns and a height of 50. The loop includes the last index, as n segments need n + 1 points.
  for (int i = 0; i <= segments; ++i) {
    const double a = 2 * 3.141592653589793 * i / 50;
    p.emplace_back(float(2 * std::cos(a)), float(2 * std::sin(a)), 0.05f * float(i));
  }
  return p;
}

// On the plane z = x/2 + y/4, with coordinates that floats hold exactly;
// it turns back on itself once and repeats one point.
std::vector<Pos> planarCurve(int segments) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> step(-64, 64);
  std::vector<Pos> p;
  float x = 0, y = 0;
  for (int i = 0; i <= segments; ++i) {
    if (i == 300) {
      // Point 300 equals point 298. x and y still belong to point 299, so the next step starts
      // from there. Each pass adds exactly one point, which keeps the segment count as asked.
      p.push_back(p[p.size() - 2]);  // exactly back along the last segment
      continue;
    }
    if (i == 600) {
      p.push_back(p.back());  // a segment without length
      continue;
    }
    x += float(step(random)) / 64;
    y += float(step(random)) / 64;
    // x and y are multiples of 1/64, so z is a multiple of 1/256. Values up to about 1,000 then
    // need some 18 bits, which a float holds without rounding.
    p.emplace_back(x, y, x / 2 + y / 4);
  }
  return p;
}

// Needs a segment with length; the up-vector test checks that before calling it, as its planar
// curve contains one without.
Dir directionOf(const SplineSegment& s) { return normalize(Dir(s.end - s.start)); }

TEST_F(SplineScattering, TheUpVectorIsCarriedAlongTheCurveWithoutTwist) {
  const std::vector<Pos> h = helix(1000);
  const Dir d0 = normalize(Dir(h[1] - h[0]));
  // The part of +z at right angles to the first segment, which is z minus its share along d0.
  const Dir perpendicular = normalize(cross(cross(d0, Dir(0, 0, 1)), d0));
  const Dir planeNormal = normalize(Dir(-0.5f, -0.25f, 1));
  const struct {
    const char* name;
    std::vector<Pos> points;
    Dir up;
    // When false, as for the slanted start, only the unit length is checked, because an up vector
    // that starts off the perpendicular need not become perpendicular later.
    bool perpendicularStart;
    Optional<Dir> stays;  // the up vector over all segments
  } cases[] = {
      {"a helix of 1,000 segments", h, perpendicular, true, {}},
      {"a helix starting with a slanted up vector", h, normalize(Dir(0.3f, 0.1f, 1)), false, {}},
      {"a planar curve", planarCurve(1000), planeNormal, true, planeNormal},
      {"a planar curve, up below the plane", planarCurve(1000), -planeNormal, true, -planeNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    SplineScatter scatter(core, core.getCachedConfig());
    // Adding the spline is enough to fill segments() with their up vectors; no instances are
    // generated here.
    scatter.addSpline(polyline(c.points, {}, c.up));
    // The segment without length is kept as well, so there is one segment per pair of neighbouring
    // points.
    ASSERT_EQ(scatter.segments().size(), c.points.size() - 1);
    for (size_t k = 0; k < scatter.segments().size(); ++k) {
      const SplineSegment& s = scatter.segments()[k];
      SCOPED_TRACE(k);
      ASSERT_NEAR(length(s.up), 1, 1e-5f);
      if (c.perpendicularStart && length(Dir(s.end - s.start)) > 0) {
        ASSERT_NEAR(dot(s.up, directionOf(s)), 0, 1e-4f);
      }
      if (c.stays) {
        // The same tight tolerance holds at the last segment as at the first, so small errors must
        // not build up along the curve.
        ASSERT_NEAR(s.up.x, c.stays->x, 1e-5f);
        ASSERT_NEAR(s.up.y, c.stays->y, 1e-5f);
        ASSERT_NEAR(s.up.z, c.stays->z, 1e-5f);
      }
    }
  }
}

TEST_F(SplineScattering, TheFollowAmountBlendsTheSplinesFrameWithTheModelsOwnAxes) {
  // Three segments of length 3, bent twice; no instance at a corner.
  const std::vector<Pos> points{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {3, 3, 3}};
  const AffineTm own = rotation(normalize(Dir(1, 1, 0)), 0.7f);
  // The model's own up and tangent axes are the images of z and x under its orientation.
  const Dir z = normalize(own.column(2)), x = normalize(own.column(0));
  for (const float f : {1.0f, 0.0f, 0.5f}) {
    SCOPED_TRACE(f);
    SplineRun run;
    run.config.splineScattering.spacing = 0.7f;
    run.config.splineScattering.followAmount = f;
    run.models[0]->orientationTransform = own;
    run.add(polyline(points, {}, Dir(0, 0, 1)));
    ScatterCore core;
    run.on(core);
    // The length is 9, and 9 / 0.7 is about 12.86, which gives the instances 0 to 12.
    ASSERT_EQ(core.getInstanceCount(), 13);
    for (int32_t n = 0; n < 13; ++n) {
      const InstanceData& i = Access::instances(core)[size_t(n)];
      // Instance n lies at distance 0.7n and each segment is 3 long: n = 4 at 2.8 is on segment 0,
      // n = 5 at 3.5 on segment 1, and n = 9 at 6.3 on segment 2.
      const SplineSegment& s = core.splineScatter().segments()[size_t(std::floor(0.7 * n / 3))];
      // The two axes are mixed linearly and then normalised, so f = 1 gives the spline's frame
      // alone and f = 0 the model's alone.
      const Dir normal = normalize(s.up * f + z * (1 - f)), tangent = normalize(directionOf(s) * f + x * (1 - f));
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(i.normal[k], normal[k], 1e-5f) << n;
        EXPECT_NEAR(i.tangent[k], tangent[k], 1e-5f) << n;
      }
    }
  }
}

TEST_F(SplineScattering, TheEngineAnswersForItsSplineTargetsAndForgetsThemOnClear) {
  SplineRun run;
  SplineObjectInput a = polyline({{0, 0, 0}, {4, 0, 0}}), b = polyline({{0, 3, 0}, {4, 3, 0}});
  // Different handle bytes let the lookup below show that target 1 is the second spline added.
  a.handle.bytes[0] = 7;
  b.handle.bytes[0] = 9;
  run.add(a).add(b);
  ScatterCore core;
  run.on(core);
  EXPECT_EQ(core.getTargetCount(), 2);
  EXPECT_EQ(core.getTargetNativeObject(1).bytes[0], 9);
  EXPECT_FLOAT_EQ(core.splineScatter().totalLength(), 8);
  // Each spline of length 4 holds instances at 0, 2 and 4, so two of them give 6.
  EXPECT_EQ(core.getInstanceCount(), 6);
  core.clear();
  EXPECT_EQ(core.getTargetCount(), 0);
  EXPECT_TRUE(core.splineScatter().segments().empty());
}

}  // namespace
}  // namespace Ostrel::Scatter
