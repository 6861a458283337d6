/*
 * Checks the slope and altitude filters on hand-made targets, one instance per triangle. The
 * tables send user settings through makeCachedConfig and compare each keep decision, while the
 * tests for unknown modes fill the cached form themselves. The thinning value behind the altitude
 * falloff is tested on its own, then through full runs whose surviving ids must match for 1 and 16
 * workers. Those runs set the worker count, start the engine, generate, drop the core and shut
 * down, in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "../flat_triangle.h"
#include "filter_fixture.h"
#include "scatter/cached_config.h"
#include "scatter/instanceFiltering/altitude_limitation.h"
#include "scatter/instanceFiltering/slope_limitation.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {
namespace {

using namespace TestSupport;

// Comparisons with NaN are false, so a normal holding it lies in no range that is really compared;
// only the whole range, which looks at no normal, keeps it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

AffineTm rotationAboutX(float degrees) {
  const float c = std::cos(radians(degrees)), s = std::sin(radians(degrees));
  // The columns are the images of the axes. At 90 degrees y turns to +z and z to -y, so on a
  // turned target the object normal (0, 1, 0) faces world up and (0, 0, 1) no longer does.
  return AffineTm::fromColumns(Dir(1, 0, 0), Dir(0, c, s), Dir(0, -s, c), Dir(0, 0, 0));
}

// A unit normal at exactly `cosine` to +z: its z survives normalisation.
Dir normalAtCosine(float cosine) {
  const Dir n(std::sqrt(1 - cosine * cosine), 0, cosine);
  // Exact equality matters: the range from 20 to 20 degrees has no width, so a last-bit change in
  // z could push its own normal out.
  EXPECT_EQ(normalize(n).z, cosine);
  return n;
}
// Uses the same radians() as the bounds in the table, so a normal at 10 degrees sits right on a
// bound of 10 and tests that the bound is included.
Dir normalAt(float degrees) { return normalAtCosine(std::cos(radians(degrees))); }

CachedConfig cachedOf(const UserConfigData& config) { return makeCachedConfig(config, DependentConfig()); }

// normals and kept are read by the same index, so they must have the same length.
struct SlopeCase {
  const char* name;
  float from, to;  // degrees
  CoordSpace upMode;
  AffineTm target;
  std::vector<Dir> normals;  // object space, one instance each
  std::vector<bool> kept;
};

TEST(SlopeLimitation, KeepsTheInstancesWhoseNormalLiesInTheRange) {
  const float pi = std::numbers::pi_v<float>;
  const Dir z(0, 0, 1);
  const SlopeCase cases[] = {
      // The whole range decides without a normal, so a broken one is kept.
      {"whole range",
       0,
       180,
       CoordSpace::World,
       {},
       {Dir(kNaN, kNaN, kNaN), z, Dir(0, 0, -1)},
       {true, true, true}},
      {"one angle",
       20,
       20,
       CoordSpace::World,
       {},
       {normalAt(20), normalAt(19), normalAt(21), z},
       {true, false, false, false}},
      {"ordered bounds",
       10,
       60,
       CoordSpace::World,
       {},
       {normalAt(5), normalAt(30), normalAt(70), normalAt(10)},
       {false, true, false, true}},
      {"swapped bounds",
       60,
       10,
       CoordSpace::World,
       {},
       {normalAt(5), normalAt(30), normalAt(70), normalAt(10)},
       {false, true, false, true}},
      // The object's floor faces its own z axis, which the rotation turned.
      {"local up on a turned target",
       0,
       10,
       CoordSpace::Local,
       rotationAboutX(90),
       {z, Dir(0, 1, 0)},
       {true, false}},
      {"world up on a turned target",
       0,
       10,
       CoordSpace::World,
       rotationAboutX(90),
       {z, Dir(0, 1, 0)},
       {false, true}},
      {"broken normal inside a range", 10, 170, CoordSpace::World, {}, {Dir(kNaN, 0, 0), z}, {true, false}},
  };
  for (const SlopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfigData config;
    SlopeLimitationData& slope = config.surfaceScattering.slopeLimitation;
    slope.enabled = true;
    slope.upMode = c.upMode;
    // Takes pi itself for 180, since multiplying and dividing by 180 can round away from it and
    // the range would no longer count as whole.
    slope.upToNormalAngleFrom = c.from == 180 ? pi : radians(c.from);
    slope.upToNormalAngleTo = c.to == 180 ? pi : radians(c.to);
    const CachedConfig cached = cachedOf(config);
    HandTarget target(c.target);
    std::vector<InstanceData> instances;
    // The triangles share one position, so only the normal can tell the instances apart.
    for (const Dir& n : c.normals) instances.push_back(instanceOn(target.addAt(Pos(0, 0, 0), n)));
    // The views are taken after the last triangle is added, so they cover all of them.
    const SlopeLimitationFilter filter(target.objectView(), target.triangleView(), *cached.slopeLimitation);
    for (size_t i = 0; i < instances.size(); ++i)
      EXPECT_EQ(filter.filterOrModify(instances[i]), c.kept[i]) << "instance " << i;
  }
}

TEST(SlopeLimitation, AnUnknownUpModeStops) {
  HandTarget target;
  InstanceData instance = instanceOn(target.addAt(Pos(0, 0, 0)));
  // The bounds are cosines, which fall as the angle grows, so 1 radian (0.54) comes before 0.5
  // radian (0.88). The first value is the up mode that must stop the filter.
  const SlopeLimitationCachedConfig config{2, std::cos(1.0f), std::cos(0.5f), true};
  const SlopeLimitationFilter filter(target.objectView(), target.triangleView(), config);
  expectStop([&] { filter.filterOrModify(instance); }, "ScatterCore/instanceFiltering/SlopeLimitation", 43);
}

Curve constantCurve(float value) {
  const Vector2 points[] = {{0, value}, {1, value}};
  return Curve(points);
}

// An empty curve leaves the decision to the band alone. heights and kept are read by the same
// index and must match in length.
struct AltitudeCase {
  const char* name;
  float from, to;
  AltitudeLimitMode mode;
  float raise;  // of the target, along z
  Curve curve;
  std::vector<float> heights;  // object space
  std::vector<bool> kept;
};

TEST(AltitudeLimitation, KeepsTheInstancesWhoseHeightLiesInTheBand) {
  // Holds both bounds exactly, which count as inside, and a value just beyond each. Raised by 10,
  // even the lowest stands at 9.999 in the world, above the band's top of 5, while the position
  // independent mode still sees the object heights.
  const std::vector<float> heights{5.0f, 5.0001f, 0.0f, 2.5f, -0.001f};
  const std::vector<bool> inBand{true, false, true, true, false};
  // For the band of one height, reading this curve at its end would give 0 and remove the instance
  // at height 3.
  const Vector2 falling[] = {{0, 1}, {1, 0}};
  const AltitudeCase cases[] = {
      {"world band", 0, 5, AltitudeLimitMode::World, 0, {}, heights, inBand},
      {"world band on a raised target",
       0,
       5,
       AltitudeLimitMode::World,
       10,
       {},
       heights,
       {false, false, false, false, false}},
      {"position independent on a raised target",
       0,
       5,
       AltitudeLimitMode::PositionIndependent,
       10,
       {},
       heights,
       inBand},
      {"ordered bounds",
       2,
       8,
       AltitudeLimitMode::World,
       0,
       {},
       {1.9f, 2, 5, 8, 8.1f},
       {false, true, true, true, false}},
      {"swapped bounds",
       8,
       2,
       AltitudeLimitMode::World,
       0,
       {},
       {1.9f, 2, 5, 8, 8.1f},
       {false, true, true, true, false}},
      {"a curve of 1 keeps the band", 0, 5, AltitudeLimitMode::World, 0, constantCurve(1), heights, inBand},
      {"a curve above 1 keeps the band", 0, 5, AltitudeLimitMode::World, 0, constantCurve(3), heights,
       inBand},
      {"a curve of 0 removes the band",
       0,
       5,
       AltitudeLimitMode::World,
       0,
       constantCurve(0),
       heights,
       {false, false, false, false, false}},
      // A band of one height reads the curve at 0, here 1.
      {"a band of one height", 3, 3, AltitudeLimitMode::World, 0, Curve(falling), {3, 3.01f}, {true, false}},
  };
  for (const AltitudeCase& c : cases) {
    SCOPED_TRACE(c.name);
    UserConfigData config;
    AltitudeLimitationData& altitude = config.surfaceScattering.altitudeLimitation;
    altitude.enabled = true;
    altitude.limitMode = c.mode;
    altitude.from = c.from;
    altitude.to = c.to;
    altitude.falloffCurve = c.curve;
    const CachedConfig cached = cachedOf(config);
    HandTarget target(AffineTm::translation(Dir(0, 0, c.raise)));
    // Each instance gets its own x and an id counted from 1, because the thinning value depends on
    // both the point and the id.
    std::vector<InstanceData> instances;
    for (size_t i = 0; i < c.heights.size(); ++i)
      instances.push_back(instanceOn(target.addAt(Pos(float(i), 0, c.heights[i])), i + 1));
    const AltitudeLimitationFilter filter(target.objectView(), target.triangleView(),
                                          *cached.altitudeLimitation);
    for (size_t i = 0; i < instances.size(); ++i)
      EXPECT_EQ(filter.filterOrModify(instances[i]), c.kept[i]) << "instance " << i;
  }
}

TEST(AltitudeLimitation, AnUnknownLimitModeStops) {
  HandTarget target;
  InstanceData instance = instanceOn(target.addAt(Pos(0, 0, 1)));
  AltitudeLimitationCachedConfig config;
  config.enabled = true;
  // Written straight into the cached form; the instance at height 1 lies below the upper bound of
  // 5, and the mode is what must stop the filter.
  config.limitMode = 2;
  config.upper = 5;
  const AltitudeLimitationFilter filter(target.objectView(), target.triangleView(), config);
  expectStop([&] { filter.filterOrModify(instance); }, "ScatterCore/instanceFiltering/AltitudeLimitation",
             90);
}

TEST(AltitudeLimitation, TheThinningValueTakesNegativeZeroForZero) {
  int differing = 0;
  for (uint64_t id = 0; id < 200; ++id) {
    const float plain = AltitudeLimitationFilter::thinningThreshold(id, Pos(0.0f, 1.5f, 0.0f));
    // The two zeros compare equal but differ in their bits, so a value made from the bits would
    // change with the sign. The next check swaps the signs in x and y together.
    EXPECT_EQ(AltitudeLimitationFilter::thinningThreshold(id, Pos(-0.0f, 1.5f, -0.0f)), plain) << id;
    EXPECT_EQ(AltitudeLimitationFilter::thinningThreshold(id, Pos(0.0f, -0.0f, 2.0f)),
              AltitudeLimitationFilter::thinningThreshold(id, Pos(-0.0f, 0.0f, 2.0f)))
        << id;
    // This half-open range is what lets a falloff of 1 keep every instance and a falloff of 0
    // remove every one.
    EXPECT_GE(plain, 0.0f);
    EXPECT_LT(plain, 1.0f);
    // The point matters, not only the id.
    if (AltitudeLimitationFilter::thinningThreshold(id, Pos(0.25f, 1.5f, 0.0f)) != plain) ++differing;
  }
  // A loose bound: of 200 ids, more than half must get another value when x moves from 0 to 0.25.
  EXPECT_GT(differing, 100);
}

// Keeps the engine started, and its schedulers at `workers` workers.
struct Workers {
  explicit Workers(int n) { Scheduler::setWorkerCountForTesting(n); }
  // Puts the count back to 0 at the end of the scope, so that a chosen number does not reach later
  // tests.
  ~Workers() { Scheduler::setWorkerCountForTesting(0); }
};

// The ids of a random run of `count` instances on a 10 x 10 floor at height
// 1, altitude band 0 to 5 with a constant falloff curve.
std::vector<uint64_t> survivorsOfThinning(int workers, int count, float curve) {
  // Declared before startup() so that the engine starts with this count, and destroyed on return,
  // after shutdown().
  const Workers scope(workers);
  startup();
  std::vector<uint64_t> ids;
  {
    // Lives in an inner block, so the core is gone before shutdown() runs.
    ScatterCore core;
    InputData in;
    in.config.common.instanceCountLimit = 10000000;
    in.config.surfaceScattering.randomScattering.instanceCount = count;
    AltitudeLimitationData& altitude = in.config.surfaceScattering.altitudeLimitation;
    altitude.enabled = true;
    altitude.limitMode = AltitudeLimitMode::World;
    altitude.from = 0;
    // The floor at height 1 lies well inside the band from 0 to 5, which leaves the curve alone to
    // decide what is removed.
    altitude.to = 5;
    altitude.falloffCurve = constantCurve(curve);
    in.models.push_back(makeShared<ModelData>());
    auto target = makeShared<DistributionObjectInput>();
    target->transform = AffineTm::translation(Dir(0, 0, 1));
    target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 0, 0), Pos(10, 10, 0)));
    target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 10, 0), Pos(0, 10, 0)));
    in.distributionObjects.push_back(target);
    core.generate(std::move(in), {});
    // Only the id is read, so default transform settings will do. Ids are stored in instance
    // order, so comparing two results also compares their order.
    for (int32_t i = 0; i < core.getInstanceCount(); ++i) ids.push_back(core.getInstance(i, {}).id);
  }
  shutdown();
  return ids;
}

TEST(AltitudeLimitation, AFalloffOfOneHalfKeepsAboutHalfTheSameWayWithAnyNumberOfWorkers) {
  constexpr int kCount = 20000;
  const std::vector<uint64_t> one = survivorsOfThinning(1, kCount, 0.5f);
  // The spread of a count of 20,000 even chances: the root of 5,000, about 70.7. Four of these
  // allow roughly 9,717 to 10,283 survivors.
  const double sigma = std::sqrt(kCount * 0.25);
  EXPECT_NEAR(double(one.size()), kCount * 0.5, 4 * sigma);
  // A second run with one worker shows that the result repeats at all, before 16 workers are held
  // to the same ids in the same order.
  EXPECT_EQ(survivorsOfThinning(1, kCount, 0.5f), one);
  EXPECT_EQ(survivorsOfThinning(16, kCount, 0.5f), one);
  EXPECT_EQ(survivorsOfThinning(16, kCount, 1.0f).size(), size_t(kCount));
  EXPECT_TRUE(survivorsOfThinning(16, kCount, 0.0f).empty());
}

}  // namespace
}  // namespace Ostrel::Scatter
