/*
 * Checks instance scattering from end to end, along with the helper functions that filter, number
 * and shape its results. Most tests fill a ScatterRun with config, models and targets, then call
 * on(), which builds a new InputData and passes it to ScatterCore::generate. Results are then read
 * through the core's queries, or as raw state through Access. Tests that compare runs rely on
 * placement being repeatable: the same input must give the same records, ids and counts. The
 * remaining tests call filters, numbering, view corners, falloff and collision boxes directly with
 * small inputs whose answers can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scatter/scatter_core.h"
#include "expect_stop.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;
using namespace TestSupport;

// The box is always the cube from -1 to 1, whatever the arguments, and expected box numbers
// further down depend on it. An empty parent makes a root; otherwise parent is an index into the
// run's model list.
SharedPtr<ModelData> model(float frequency, Optional<int32_t> parent = {}, bool instanceable = true,
                           const AffineTm& placement = {}) {
  auto m = makeShared<ModelData>();
  m->frequency = frequency;
  m->parent = parent;
  m->instanceable = instanceable;
  m->placement = placement;
  m->boundingBox = BoundingBox<Pos>(Pos(-1, -1, -1), Pos(1, 1, 1));
  return m;
}

// Collects the settings of a run; the setters return the object itself so calls can be chained.
// One ScatterRun can drive several cores in turn, with its config or targets changed between runs.
struct ScatterRun {
  UserConfigData config;
  Stack<SharedPtr<ModelData>> models;
  Stack<SharedPtr<DistributionObjectInput>> targets;

  ScatterRun() {
    // High enough that the requested count, and not the limit, decides how many instances appear,
    // unless a test lowers it.
    config.common.instanceCountLimit = 10000000;
    config.common.scatteringSelection = ScatteringSelection::Surface;
    config.surfaceScattering.mode = SurfaceMode::Random;
    models.push_back(model(1));
  }
  // Sets the count for both surface and volume scattering, so a test can call volume() before or
  // after it.
  ScatterRun& count(int32_t n) {
    config.surfaceScattering.randomScattering.instanceCount = n;
    config.volumeRandomScattering.instanceCount = n;
    return *this;
  }
  ScatterRun& volume() {
    config.common.scatteringSelection = ScatteringSelection::Volume;
    return *this;
  }
  ScatterRun& add(const DistributionObjectInput& t) {
    targets.push_back(makeShared<DistributionObjectInput>(t));
    return *this;
  }
  // Models are copied because a run changes them, for example by growing a root's box to take in
  // its linked models; without the copy a second run would start from the grown box. Targets are
  // shared by pointer, so a change made through run.targets is seen by the next run.
  InputData input() const {
    InputData in;
    in.config = config;
    for (const auto& m : models) in.models.push_back(makeShared<ModelData>(*m));
    in.distributionObjects = targets;
    return in;
  }
  void on(ScatterCore& core, Function<bool()> keepGoing = {}) const { core.generate(input(), keepGoing); }
};

// Read on first use and kept until the program ends, so references to its triangles stay valid for
// the whole of a test.
const Model& spider() {
  static const Model m = readModel(kSpider);
  return m;
}

std::string records(ScatterCore& core) { return Access::records(core); }

// An id packs two halves: the low 32 bits hold the instance's index at numbering time, and the
// high 32 bits change with the seed and with the instance's target. For 0x0000000500000007, high
// gives 5 and low gives 7.
uint32_t high(uint64_t id) { return uint32_t(id >> 32); }
uint32_t low(uint64_t id) { return uint32_t(id & 0xffffffffu); }

// gtest builds a new fixture for each TEST_F, so m_started exists before the body runs and goes
// away after it. The plain TEST cases here create no ScatterCore and do without it.
class ScatterGeneration : public ::testing::Test {
 protected:
  Started m_started;
};

// The target's records as bytes: its key, area, box, and every triangle's
// world geometry, weight and running sum.
std::string targetRecords(const MeshScatter& scatter) {
  std::string out;
  // Appends the value's bytes as they lie in memory, so two results compare equal only when their
  // floats match bit for bit, with no tolerance.
  const auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (const DistributionObject& o : scatter.objects()) {
    put(o.identityKey);
    put(o.area);
    put(o.boundingBox);
  }
  for (size_t i = 0; i < scatter.triangles().size(); ++i) {
    put(scatter.triangles()[i].geometry);
    put(scatter.triangles()[i].weight);
    put(scatter.triangleSums()[i]);
  }
  put(scatter.totalArea());
  return out;
}

// More triangles than one task of the target pass takes, each with its own
// normals.
Stack<Triangle> wavyGrid(int count) {
  Stack<Triangle> triangles;
  for (int i = 0; i < count; ++i) {
    const float x = float(i % 151), y = float(i / 151), z = 0.3f * std::sin(0.2f * x) * std::cos(0.1f * y);
    Triangle t = flatTriangle({x, y, z}, {x + 1, y, 0.5f * z}, {x, y + 1 + 0.01f * float(i % 7), -z});
    t.normal1 = normalize(Dir(std::sin(0.01f * float(i)), 0.2f, 1));
    triangles.push_back(t);
  }
  return triangles;
}

// The square of 1/8 of the UV space that holds uv. The squares are moved by
// 1/16 so that no edge falls on the model's many UVs of exactly 0 or 1.
std::pair<int, int> checkerSquare(const Pos& uv) {
  // Adding 0.5 before floor puts 0 and 1 in the middle of a square: 0 gives floor(0.5) = 0 and 1
  // gives floor(8.5) = 8. Without it, rounding around an exact 0 or 1 could flip the square.
  return {int(std::floor(uv.x * 8 + 0.5f)), int(std::floor(uv.y * 8 + 0.5f))};
}

// 1 and 0 in alternate squares.
float checker(const Pos& uv) {
  // The test against 0 also works for negative sums, where the remainder of an odd number is -1
  // and not 1.
  const auto [x, y] = checkerSquare(uv);
  return (x + y) % 2 == 0 ? 1.0f : 0.0f;
}

class ChequeredMap final : public IMapEvaluator {
 public:
  Rgb evaluateColor(const IShadeContext& sc) const override {
    const float v = checker(sc.getUvw(0));
    // Red carries the pattern while green and blue stay 1 in both kinds of square, so the black
    // squares are black only if the density is taken from red.
    return {v, 1, 1};
  }
};

// Takes the target by value, so the caller's own target keeps its density settings.
DistributionObjectInput chequered(DistributionObjectInput t) {
  t.densityMap = {1, makeShared<ChequeredMap>()};
  return t;
}

// The result with one worker becomes the reference, and the runs with 2 and 16 workers must match
// it byte for byte, in the instances as well as in the target's triangles and running sums. Each
// core then runs a second time to show that nothing left over from the first run changes the
// outcome.
TEST_F(ScatterGeneration, RecordsAndIdsAreTheSameForAnyNumberOfWorkersAndOnRepeatedRuns) {
  struct Case {
    const char* name;
    DistributionObjectInput target;
    int32_t count;  // -1: as many as the lattice gives
    int32_t models;
    bool uvGrid = false;
  };
  // The large target's count leaves the last slice of the placement short.
  const Case cases[] = {
      {"spider", target(spider().triangles, {}), 100000, 2},
      {"large target", target(wavyGrid(20011), AffineTm::translation(Dir(3, -2, 1)), 2), 100003, 1},
      {"spider with a chequered density map", chequered(target(spider().triangles, {})), 100000, 2},
      {"spider on a fine UV grid", target(spider().triangles, {}), -1, 2, true},
      // The limit falls inside a chunk that lanes reach out of order.
      {"spider on a fine UV grid up to a limit", target(spider().triangles, {}), 300007, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRun run;
    run.count(c.count).add(c.target);
    // The run starts with one model of frequency 1, so a case with two models adds one of
    // frequency 2, and the choice of model becomes part of what is compared.
    for (int32_t m = 1; m < c.models; ++m) run.models.push_back(model(2));
    if (c.uvGrid) {
      SurfaceUvScatteringData& uv = run.config.surfaceScattering.uvScattering;
      run.config.surfaceScattering.mode = SurfaceMode::Uv;
      uv.spacing.u = uv.spacing.v = 0.004f;
      uv.jitter.u = uv.jitter.v = 0.5f;
      // In UV mode the spacing decides the number of instances, so a wanted count can only be
      // imposed through the limit. With -1 the limit stays at ten million and the test just asks
      // for more than 10000 instances.
      if (c.count >= 0) run.config.common.instanceCountLimit = c.count;
    }
    std::string first, firstTarget;
    for (const int workers : {1, 2, 16}) {
      SCOPED_TRACE(workers);
      Scheduler scheduler(workers);
      ScatterCore core(scheduler);
      run.on(core);
      if (c.count >= 0)
        ASSERT_EQ(core.getInstanceCount(), c.count);
      else
        ASSERT_GT(core.getInstanceCount(), 10000);
      const std::string got = records(core);
      if (first.empty()) {
        first = got;
        firstTarget = targetRecords(core.meshScatter());
      }
      // Compared inside EXPECT_TRUE so that a mismatch does not print the long binary strings, as
      // EXPECT_EQ would.
      EXPECT_TRUE(got == first);
      EXPECT_TRUE(targetRecords(core.meshScatter()) == firstTarget);
      // No slice was left out: every record was placed.
      int unplaced = 0;
      for (const InstanceData& i : Access::instances(core)) unplaced += !i.onSurface;
      EXPECT_EQ(unplaced, 0);
      run.on(core);
      EXPECT_TRUE(records(core) == first);
    }
  }
}

// Cores a and b differ only in the seed. Every id must differ in its high half while its low half
// still equals the index. Triangles, random numbers and models must mostly differ too, with bounds
// that leave room for chance matches.
TEST_F(ScatterGeneration, TheSeedSetsTheHighHalfOfEveryIdAndTheIndexTheLowHalf) {
  ScatterRun run;
  run.count(5000).add(target(spider().triangles, {}));
  ScatterCore a, b;
  run.config.common.seed = 0;
  run.on(a);
  run.config.common.seed = 1;
  run.on(b);
  ASSERT_EQ(a.getInstanceCount(), 5000);
  ASSERT_EQ(b.getInstanceCount(), 5000);
  const Stack<InstanceData>& x = Access::instances(a);
  const Stack<InstanceData>& y = Access::instances(b);
  int sameModel = 0, sameTriangle = 0, sameRandom = 0;
  // Added after a and b have run, so it affects only c and d; x and y still refer to the results
  // with a single model.
  run.models.push_back(model(1));
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NE(high(x[i].id), high(y[i].id)) << i;
    EXPECT_EQ(low(x[i].id), i);
    EXPECT_EQ(low(y[i].id), i);
    sameTriangle += x[i].triangle == y[i].triangle;
    sameRandom += std::memcmp(&x[i].scaleRandom, &y[i].scaleRandom, sizeof(Float4)) == 0;
  }
  // Two models, so the model sequence can differ too.
  ScatterCore c, d;
  run.config.common.seed = 0;
  run.on(c);
  run.config.common.seed = 1;
  run.on(d);
  for (size_t i = 0; i < 5000; ++i)
    sameModel += Access::instances(c)[i].modelIndex == Access::instances(d)[i].modelIndex;
  EXPECT_LT(sameTriangle, 100);
  EXPECT_LT(sameRandom, 5);
  // Two models of equal frequency agree by chance in about half of the 5000 instances, so around
  // 2500 matches are expected and 4000 leaves a wide margin.
  EXPECT_LT(sameModel, 4000);
}

// Normals do not affect where instances go, so both runs place the same instances on the same
// targets. What changes is the identity of the second target, and with it the high half of the ids
// there; ids on the first target must stay exactly as they were.
TEST_F(ScatterGeneration, NewNormalsOnOneTargetChangeTheIdsOnThatTargetOnly) {
  ScatterRun run;
  const Stack<Triangle> triangles = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  run.count(2000).add(target(triangles, {})).add(target(triangles, AffineTm::translation(Dir(5, 0, 0))));
  ScatterCore before, after;
  run.on(before);
  DistributionObjectInput& second = *run.targets[1];
  // Edits the shared target in place. This has to come after the first run, since both runs read
  // the same target object.
  for (Triangle& t : second.triangles) t.normal0 = t.normal1 = t.normal2 = normalize(Dir(0, 1, 1));
  run.on(after);
  const Stack<InstanceData>& x = Access::instances(before);
  const Stack<InstanceData>& y = Access::instances(after);
  ASSERT_EQ(x.size(), y.size());
  int onSecond = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(x[i].targetIndex, y[i].targetIndex);
    EXPECT_EQ(low(x[i].id), low(y[i].id));
    if (x[i].targetIndex == 1) {
      ++onSecond;
      EXPECT_NE(high(x[i].id), high(y[i].id)) << i;
    } else {
      EXPECT_EQ(high(x[i].id), high(y[i].id)) << i;
    }
  }
  // The two targets have equal area, so about 1000 of the 2000 instances land on the second. The
  // bounds make sure that both branches of the loop were exercised.
  EXPECT_GT(onSecond, 500);
  EXPECT_LT(onSecond, 1500);
}

// Counts a density map's calls.
class CountingMap final : public IMapEvaluator {
 public:
  Rgb evaluateColor(const IShadeContext&) const override {
    ++calls;
    return {1, 1, 1};
  }
  // Mutable because evaluateColor is const, and atomic because a map may be evaluated on several
  // workers at once.
  mutable std::atomic<int> calls{0};
};

// Table of runs whose final count follows from simple arithmetic. Density counts instances per
// edgeSize square of weighted area: 2 per unit square over 5 * 2 = 10 gives 20, which a limit of
// 15 cuts to 15. A limit of 0, a surface density of 0, or models that all have frequency 0 give no
// instances, while a volume run ignores the density and still places 100.
TEST_F(ScatterGeneration, CountsFollowTheLimitTheDensityAndTheTargetsWeights) {
  // A weighted area of 10: a triangle of area 5 on a target of weight 2.
  const Stack<Triangle> area5 = {flatTriangle({0, 0, 0}, {5, 0, 0}, {0, 2, 0})};
  const Stack<Triangle> unit = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  // Has volume as well as area.
  const Stack<Triangle> solid = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1})};
  const auto density = [&](int32_t limit) {
    ScatterRun r;
    r.config.common.instanceCountLimit = limit;
    r.config.surfaceScattering.randomScattering.useDensity = true;
    r.config.surfaceScattering.randomScattering.edgeSize = 1;
    r.count(2).add(target(area5, {}, 2));
    return r;
  };
  const auto zeroDensity = [&](bool volume) {
    ScatterRun r;
    r.count(100).add(target(solid, {}));
    r.targets[0]->densityMap.constant = 0;
    if (volume) r.volume();
    return r;
  };
  const struct {
    const char* name;
    ScatterRun run;
    int32_t count;
  } cases[] = {
      {"limit 0",
       [&] {
         ScatterRun r;
         r.config.common.instanceCountLimit = 0;
         // add returns a reference to the local r, but the lambda's deduced return type drops the
         // reference, so the run is copied out before r is destroyed.
         return r.count(1000).add(target(unit, {}));
       }(),
       0},
      {"density 2 on 10", density(1000), 20},
      {"density 2 on 10 with limit 15", density(15), 15},
      {"density constant 0 on the surface", zeroDensity(false), 0},
      {"density constant 0 in a volume", zeroDensity(true), 100},
      {"models of frequency 0",
       [&] {
         ScatterRun r;
         r.models = {model(0), model(0)};
         return r.count(100).add(target(unit, {}));
       }(),
       0},
  };
  for (const auto& c : cases) {
    ScatterCore core;
    c.run.on(core);
    EXPECT_EQ(core.getInstanceCount(), c.count) << c.name;
  }
}

// Density moves instances between triangles without changing their number. The areas are equal, so
// the weights are 1 and 0.5 and the first triangle should take 2/3 of them: 20000 of 30000. One
// sigma is about 82, so the check allows a deviation of about 327.
TEST_F(ScatterGeneration, ADensityMapSharesTheInstancesByDensity) {
  // Two triangles of equal area, of density 1 and 0.5.
  class Halves final : public IMapEvaluator {
   public:
    Rgb evaluateColor(const IShadeContext& sc) const override {
      // The cast is unchecked, so this map may only be evaluated with a ShadeContext. The
      // triangles lie at z 0 and 1, well away from the 0.5 boundary.
      return {static_cast<const ShadeContext&>(sc).position.z > 0.5f ? 0.5f : 1.0f, 0, 0};
    }
  };
  ScatterRun run;
  const int n = 30000;
  run.count(n).add(target(
      {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), flatTriangle({0, 0, 1}, {1, 0, 1}, {0, 1, 1})}, {}));
  run.targets[0]->densityMap = {1, makeShared<Halves>()};
  ScatterCore core;
  run.on(core);
  ASSERT_EQ(core.getInstanceCount(), n);
  int onFirst = 0;
  for (const InstanceData& i : Access::instances(core)) onFirst += i.triangle == 0;
  const double p = 2.0 / 3.0, sigma = std::sqrt(n * p * (1 - p));
  EXPECT_NEAR(onFirst, n * p, 4 * sigma);
}

// Rebuilds the UV of each instance from its barycentric coordinates and looks up its square. An
// instance may land on black only where its triangle reaches into more than one square.
TEST_F(ScatterGeneration, AChequeredDensityMapKeepsInstancesOffItsBlackSquares) {
  const Stack<Triangle>& triangles = spider().triangles;
  ScatterRun run;
  run.count(50000).add(chequered(target(triangles, {})));
  ScatterCore core;
  run.on(core);
  ASSERT_EQ(core.getInstanceCount(), 50000);
  // A triangle whose UVs all lie in one black square weighs nothing.
  const auto square = [](const Pos& uv) {
    return std::make_pair(std::floor(uv.x * 8), std::floor(uv.y * 8));
  };
  int onBlack = 0;
  for (const InstanceData& i : Access::instances(core)) {
    const Triangle& t = triangles[size_t(i.triangle)];
    const UvwChannel& w = t.uvw[0];
    // b and c weigh the second and third corners, and the first takes what is left. With b = 0.25
    // and c = 0.25 the first corner counts for half.
    const Pos uv = w[0] * (1 - i.b - i.c) + (w[1] * i.b + w[2] * i.c);
    if (checker(uv) == 1) continue;
    ++onBlack;
    EXPECT_FALSE(checkerSquare(w[0]) == checkerSquare(w[1]) && checkerSquare(w[1]) == checkerSquare(w[2]))
        << i.triangle;
  }
  // Only the grid cells that straddle an edge of a square reach into black
  // (about 3% here, against half without the map).
  EXPECT_LT(onBlack, 50000 / 20);
}

// The target has a density constant of 0 as well as a map. Getting all 300 instances with no call
// to the map shows that neither part is used in a volume run.
TEST_F(ScatterGeneration, AVolumeRunNeverReadsTheDensityMap) {
  ScatterRun run;
  run.volume().count(300).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1})}, {}));
  auto map = makeShared<CountingMap>();
  run.targets[0]->densityMap = {0, map};
  ScatterCore core;
  run.on(core);
  EXPECT_EQ(core.getInstanceCount(), 300);
  EXPECT_EQ(map->calls.load(), 0);
}

TEST_F(ScatterGeneration, PlacementFollowsTheWeightsAndStaysOnTheTargets) {
  const Stack<Triangle> unit = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  {
    SCOPED_TRACE("a target of weight 0 first");
    ScatterRun run;
    run.count(20000).add(target(unit, {}, 0)).add(target(unit, {}, 1));
    ScatterCore core;
    run.on(core);
    ASSERT_EQ(core.getInstanceCount(), 20000);
    // Triangle indices run on across the targets, so 0 is the triangle of the weightless target
    // and 1 that of the other. Even a random number of exactly 0 must skip the empty first range.
    for (const InstanceData& i : Access::instances(core)) ASSERT_EQ(i.triangle, 1);
  }
  {
    SCOPED_TRACE("two boxes of equal volume");
    constexpr int kCount = 20000;
    ScatterRun run;
    // The sloping triangle spans one unit on every axis, so its bounding box has volume 1. The
    // second target repeats it 10 units along x, which makes x alone enough to tell the boxes
    // apart.
    const Stack<Triangle> solid = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1})};
    run.volume()
        .count(kCount)
        .add(target(solid, {}))
        .add(target(solid, AffineTm::translation(Dir(10, 0, 0))));
    ScatterCore core;
    run.on(core);
    ASSERT_EQ(core.getInstanceCount(), kCount);
    int inFirst = 0;
    for (int32_t k = 0; k < kCount; ++k) {
      const InstanceData& i = Access::instances(core)[size_t(k)];
      // Volume instances belong to no triangle, so both surface queries come back empty, and the
      // target index stays 0 even for those in the second box.
      EXPECT_EQ(i.targetIndex, 0);
      EXPECT_FALSE(core.getInstanceSurfaceLocation(k));
      EXPECT_FALSE(core.getInstanceTargetTrianglePoint(k));
      const bool first = i.position.x >= 0 && i.position.x <= 1;
      EXPECT_TRUE(first || (i.position.x >= 10 && i.position.x <= 11)) << i.position.x;
      inFirst += first;
    }
    // Half of the 20000 are expected in each box. One sigma is sqrt(20000 * 0.25), about 71, so
    // the difference may reach about 283.
    EXPECT_LT(std::abs(inFirst - kCount / 2), 4 * std::sqrt(kCount * 0.25));
  }
  {
    SCOPED_TRACE("on the spider's triangles");
    ScatterRun run;
    run.count(20000).add(target(spider().triangles, AffineTm::translation(Dir(1, 2, 3))));
    ScatterCore core;
    run.on(core);
    ASSERT_EQ(core.getInstanceCount(), 20000);
    const Stack<DistributionTriangle>& triangles = Access::meshScatter(core).triangles();
    for (int32_t k = 0; k < core.getInstanceCount(); ++k) {
      const InstanceData& i = Access::instances(core)[size_t(k)];
      const TriangleGeometry& g = triangles[size_t(i.triangle)].geometry;
      const Dir e1(g.p1 - g.p0), e2(g.p2 - g.p0);
      const Dir n = cross(e1, e2);
      const float size = std::max({length(e1), length(e2), length(Dir(g.p2 - g.p1))});
      // Distance from the triangle's plane, in world space. It is compared with the triangle's
      // longest edge, since rounding error grows with the size of the geometry.
      const float distance = std::abs(dot(Dir(i.position - g.p0), n)) / length(n);
      ASSERT_LT(distance, 1e-5f * size) << k;
      ASSERT_TRUE(i.b >= 0 && i.c >= 0 && i.b + i.c <= 1.0f + 1e-6f) << k;
      const Optional<InstanceSurfaceLocation> at = core.getInstanceSurfaceLocation(k);
      ASSERT_TRUE(at);
      // With a single target, the index local to the target equals the one that runs over all
      // targets.
      EXPECT_EQ(at->triangle, i.triangle);
    }
  }
}

// Frequencies 1 and 3 give the first model a quarter of the picks, so 5000 of 20000, within four
// sigma of about 61 each.
TEST_F(ScatterGeneration, ModelsAreChosenByFrequency) {
  constexpr int kCount = 20000;
  ScatterRun run;
  run.models = {model(1), model(3)};
  run.count(kCount).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  ScatterCore core;
  run.on(core);
  ASSERT_EQ(core.getInstanceCount(), kCount);
  int first = 0;
  for (int32_t k = 0; k < kCount; ++k) first += core.getInstanceModelIndex(k) == 0;
  EXPECT_LT(std::abs(first - kCount / 4), 4 * std::sqrt(kCount * 0.25 * 0.75));
  // r·T equal to the first cumulative sum picks the next model.
  EXPECT_EQ(core.pickRootModel(0.25f), 1);
  EXPECT_EQ(core.pickRootModel(0.2499f), 0);
  EXPECT_EQ(core.pickRootModel(0.0f), 0);
}

// A model that is not instanceable acts as a group: its first child becomes the root model and
// further children are linked to that. Links are also followed through several levels, so in the
// last case model 2, whose parent is model 1, still counts for root 0. Linked instances are stored
// after all the roots, in the order of their roots.
TEST_F(ScatterGeneration, GroupsAndLinkedModelsAddLinkedInstances) {
  const AffineTm offset = AffineTm::translation(Dir(1, 2, 3));
  const struct {
    const char* name;
    Stack<SharedPtr<ModelData>> models;
    int32_t rootModel;  // the root instances' model after the run
    int32_t perRoot;    // linked instances per root instance
    bool linkedAnswer;  // getLinkedInstancesInfo of a root instance
  } cases[] = {
      {"a group of two", {model(1, {}, false), model(1, 0), model(1, 0, true, offset)}, 1, 1, true},
      {"a group of one", {model(1, {}, false), model(1, 0)}, 1, 0, false},
      {"a root with two linked", {model(1), model(1, 0), model(1, 1, true, offset)}, 0, 2, true},
  };
  constexpr int kRoots = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRun run;
    run.models = c.models;
    run.count(kRoots).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
    ScatterCore core;
    run.on(core);
    ASSERT_EQ(core.getRootInstanceCount(), kRoots);
    ASSERT_EQ(core.getInstanceCount(), kRoots * (1 + c.perRoot));
    for (int32_t j = 0; j < kRoots; ++j) {
      EXPECT_EQ(core.getInstanceModelIndex(j), c.rootModel);
      int32_t first = 0, count = 0;
      EXPECT_EQ(core.getLinkedInstancesInfo(j, first, count), c.linkedAnswer);
      if (c.perRoot == 0) {
        // When there is nothing to report, the query returns false and writes -1 to both outputs,
        // replacing the zeros set above.
        EXPECT_EQ(first, -1);
        EXPECT_EQ(count, -1);
        continue;
      }
      // With 50 roots and two linked instances for each, root 3 owns the entries 56 and 57.
      EXPECT_EQ(first, kRoots + j * c.perRoot);
      EXPECT_EQ(count, c.perRoot);
      for (int32_t k = first; k < first + count; ++k) {
        const InstanceData& linked = Access::instances(core)[size_t(k)];
        EXPECT_EQ(linked.root, j);
        EXPECT_EQ(low(linked.id), uint32_t(k));
        int32_t f = 0, n = 0;
        // Linked instances are not roots, so asking for their own linked instances gives the same
        // false answer.
        EXPECT_FALSE(core.getLinkedInstancesInfo(k, f, n));
        EXPECT_EQ(f, -1);
        EXPECT_EQ(n, -1);
      }
    }
    // The linked instance of an overridden root follows the override.
    const AffineTm moved = AffineTm::translation(Dir(0, 0, 9));
    const uint64_t rootId = Access::instances(core)[0].id;
    core.setInstanceOverride(rootId, moved);
    for (int32_t k = kRoots; k < kRoots + c.perRoot; ++k) {
      const InstanceInfo info = core.getInstance(k, core.getCachedConfig().transforms);
      EXPECT_TRUE(info.overridden);
      // The override replaces the root's whole transform, and the linked instance is placed by
      // applying its relative transform inside it. For the group of two this adds (1, 2, 3) to (0,
      // 0, 9).
      const AffineTm expected = moved * Access::modelLinks(core)[size_t(info.modelIndex)].relative;
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 4; ++col) EXPECT_FLOAT_EQ(info.transform.m[r][col], expected.m[r][col]);
    }
    core.clearInstanceOverrides();
  }
}

// The linked cube sits 4 units along x and reaches from 3 to 5, so the root's box grows to a
// maximum of 5. Seen from the linked model's own frame, that grown box from -1 to 5 moves back by
// 4 and becomes -5 to 1.
TEST_F(ScatterGeneration, TheLinkedOffsetMovesTheLinkedModelAndGrowsTheRootsBox) {
  ScatterRun run;
  const AffineTm offset = AffineTm::translation(Dir(4, 0, 0));
  run.models = {model(1), model(1, 0, true, offset)};
  run.count(3).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  ScatterCore core;
  run.on(core);
  const ModelData& root = *core.getModel(0);
  const ModelData& linked = *core.getModel(1);
  EXPECT_EQ(root.boundingBox.max.x, 5.0f);
  EXPECT_EQ(linked.modelTransform.m[0][3], 4.0f);
  // The linked model's collision box is the root's grown box in its frame.
  EXPECT_EQ(linked.collisionBox.min.x, -5.0f);
  EXPECT_EQ(linked.collisionBox.max.x, 1.0f);
  EXPECT_EQ(root.collisionBox, root.boundingBox);
}

// A quarter of the roots pick model 0, which brings two linked models, so half a linked instance
// is expected for each root. The figures match 5% headroom on that linked part, with the fraction
// dropped: 1000 roots give 1000 + 500 * 1.05 = 1525, and 4 roots give 6.1, hence 6.
TEST_F(ScatterGeneration, TheCapacityEstimateAddsTheExpectedLinkedInstancesWithHeadroom) {
  ScatterRun run;
  run.models = {model(1), model(3), model(1, 0), model(1, 0)};
  run.count(1).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  ScatterCore core;
  run.on(core);
  // Two linked models of a root of frequency 1, over a total of 4.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {4, 6}, {1000, 1525}, {1000000, 1525000}};
  for (const auto& [roots, capacity] : cases)
    EXPECT_EQ(core.estimateInstanceCapacity(roots), capacity) << roots;
}

// keepGoing is asked at several points in a run, and the first false ends it. Refusing the first
// call leaves nothing; refusing the third leaves all 100 instances placed but with ids still 0;
// refusing the fourth comes after numbering.
TEST_F(ScatterGeneration, ARunEndedByKeepGoingKeepsWhatWasPlaced) {
  ScatterRun run;
  run.count(100).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  const struct {
    int allowed;  // calls answered true
    int32_t instances;
    bool numbered;
  } cases[] = {{0, 0, false}, {2, 100, false}, {3, 100, true}, {100, 100, true}};
  for (const auto& c : cases) {
    ScatterCore core;
    int calls = 0;
    run.on(core, [&] { return calls++ < c.allowed; });
    ASSERT_EQ(core.getInstanceCount(), c.instances) << c.allowed;
    // Instance 0 has a low half of 0, so a numbered run also needs a high half other than 0 for it
    // to pass.
    for (const InstanceData& i : Access::instances(core)) EXPECT_EQ(i.id != 0, c.numbered) << c.allowed;
  }
}

// The first run leaves 10 instances behind so that the test can tell clearing from never having
// had results. The stop must come after the clearing, since both counts are 0 once it reaches the
// caller.
TEST_F(ScatterGeneration, AnInvalidSelectionStopsAfterClearingTheLastRun) {
  ScatterRun run;
  run.count(10).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  ScatterCore core;
  run.on(core);
  ASSERT_EQ(core.getInstanceCount(), 10);
  run.config.common.scatteringSelection = ScatteringSelection(69);
  expectStop([&] { run.on(core); }, "ScatterCore/ScatterCore", 1152);
  EXPECT_EQ(core.getInstanceCount(), 0);
  EXPECT_EQ(core.getRootInstanceCount(), 0);
}

// Removes the instances whose index at numbering time is a multiple of 3,
// and notes whether it ran on a worker.
class EveryThird final : public IInstanceFilter {
 public:
  bool filterOrModify(InstanceData& instance) const override {
    // A worker index of 0 or more means the call came from a scheduler thread; on the calling
    // thread it is negative.
    if (Task::getWorkerThreadIndex() >= 0) onWorker = true;
    ++calls;
    return low(instance.id) % 3 != 0;
  }
  mutable std::atomic<bool> onWorker{false};
  mutable std::atomic<int> calls{0};
};

// Ids equal to the index have a high half of 0, so survivors can be traced back to their first
// position.
Stack<InstanceData> numbered(size_t n) {
  Stack<InstanceData> out;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i].id = i;
  return out;
}

// Up to 6400 instances are filtered on the calling thread, and from 6401 on by the workers. Both
// ways must keep the same survivors in the same order, and the filter must be called once for
// every instance except the exempt one.
TEST(InstanceFilters, TheParallelPathKeepsTheSameSurvivorsInOrder) {
  Scheduler scheduler(3);
  const struct {
    size_t count;
    bool parallel;
  } cases[] = {{6400, false}, {6401, true}, {20000, true}};
  std::vector<uint64_t> sequential;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Stack<InstanceData> instances = numbered(c.count);
    auto filter = makeShared<EveryThird>();
    const Stack<SharedPtr<const IInstanceFilter>> filters = {filter};
    // Exempt instances are kept and not asked about.
    const auto exempt = [](const InstanceData& i) { return i.id == 3; };
    parallelApplyInstanceFilters(exempt, filters, scheduler, instances);
    EXPECT_EQ(filter->onWorker.load(), c.parallel);
    EXPECT_EQ(size_t(filter->calls.load()), c.count - 1);
    std::vector<uint64_t> ids;
    for (const InstanceData& i : instances) ids.push_back(i.id);
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < c.count; ++i)
      if (i % 3 != 0 || i == 3) expected.push_back(i);
    EXPECT_EQ(ids, expected);
    if (sequential.empty()) sequential = ids;
    // The smallest case comes first in the table, so its survivors must be the opening part of
    // every longer list. The comparison reads as many ids as that first list holds, so a shorter
    // case must not be placed after it.
    EXPECT_TRUE(std::equal(sequential.begin(), sequential.end(), ids.begin()));
  }
}

TEST(InstanceFilters, NoFiltersOrNoInstancesChangeNothing) {
  Scheduler scheduler(2);
  Stack<InstanceData> instances = numbered(10);
  // An empty exemption function is accepted and exempts nothing.
  parallelApplyInstanceFilters({}, {}, scheduler, instances);
  EXPECT_EQ(instances.size(), 10u);
  Stack<InstanceData> none;
  auto filter = makeShared<EveryThird>();
  const Stack<SharedPtr<const IInstanceFilter>> filters = {filter};
  parallelApplyInstanceFilters({}, filters, scheduler, none);
  EXPECT_EQ(filter->calls.load(), 0);
}

// Keeps even indices until it meets index 5000, where it throws. By then it has already rejected
// odd ones, which shows whether the caller's list is changed before filtering has finished.
class Stopping final : public IInstanceFilter {
 public:
  bool filterOrModify(InstanceData& instance) const override {
    if (low(instance.id) == 5000) Ostrel::Detail::throwStopException("test/Stopping", 7);
    return low(instance.id) % 2 == 0;
  }
};

// 6000 instances take the path on the calling thread and 20000 the one on the workers. In both
// cases the list must keep its full length and order, including the odd instances that were
// already rejected.
TEST(InstanceFilters, AStopInAFilterReachesTheCallerAndLeavesTheInstancesReadable) {
  Scheduler scheduler(3);
  for (const size_t count : {size_t(6000), size_t(20000)}) {
    Stack<InstanceData> instances = numbered(count);
    const Stack<SharedPtr<const IInstanceFilter>> filters = {makeShared<Stopping>()};
    expectStop([&] { parallelApplyInstanceFilters({}, filters, scheduler, instances); }, "test/Stopping", 7);
    ASSERT_EQ(instances.size(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(instances[i].id, i);
  }
}

// The same filter inside a run: the stop ends `generate`, and the engine
// keeps every placed and numbered instance, readable through its queries.
// An instance with an override is exempt, so the filter never meets the
// instance it stops at.
TEST_F(ScatterGeneration, AStopInARunsFilterReachesTheCallerAndLeavesTheInstancesReadable) {
  struct Case {
    int32_t count;
    bool overrideTheStoppingInstance;
  };
  for (const Case c : {Case{6000, false}, Case{20000, false}, Case{20000, true}}) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.overrideTheStoppingInstance);
    ScatterRun run;
    run.count(c.count).add(target(spider().triangles, {}));
    Scheduler scheduler(3);
    ScatterCore core(scheduler);
    if (c.overrideTheStoppingInstance) {
      run.on(core);
      // The id of instance 5000 is only known after a run. Repeating the same run gives the same
      // ids, so the override finds its instance again and keeps it away from the filter.
      core.setInstanceOverride(Access::instances(core)[5000].id, AffineTm::translation(Dir(0, 0, 1)));
    }
    Access::addedFilters(core).push_back(makeShared<Stopping>());
    if (c.overrideTheStoppingInstance) {
      run.on(core);
      // The odd ones went, the overridden one stayed untouched.
      ASSERT_EQ(core.getInstanceCount(), c.count / 2);
      // The even indices below 5000 are 2500 in number and all survive, so the exempt instance
      // moves from position 5000 to 2500.
      EXPECT_TRUE(core.getInstance(2500, core.getCachedConfig().transforms).overridden);
      continue;
    }
    expectStop([&] { run.on(core); }, "test/Stopping", 7);
    ASSERT_EQ(core.getInstanceCount(), c.count);
    for (int32_t i = 0; i < c.count; ++i) {
      const InstanceInfo info = core.getInstance(i, core.getCachedConfig().transforms);
      ASSERT_EQ(low(info.id), uint32_t(i));
      ASSERT_EQ(info.modelIndex, 0);
      ASSERT_TRUE(core.getInstanceSurfaceLocation(i).hasValue());
      ASSERT_TRUE(core.isWholeInstanceVisible(i));
    }
  }
}

// The ids must not depend on how the work is divided, nor on whether numbering starts at 0 or
// continues partway through the list.
TEST(InstanceIds, ManyInstancesGetTheIdsOfSequentialNumbering) {
  Scheduler scheduler(4);
  constexpr size_t kMany = 300001;
  const Stack<uint64_t> keys = {0x1234, 0xfeedbeef};
  const auto withTargets = [](size_t n) {
    Stack<InstanceData> out;
    out.resize(n);
    // Every seventh instance, starting with 0, belongs to target 1 and so uses the second key.
    for (size_t i = 0; i < n; ++i) out[i].targetIndex = int32_t(i % 7 == 0);
    return out;
  };
  Stack<InstanceData> parallel = withTargets(kMany);
  generateInstanceIds(ScatteringMode::SurfaceRandom, 42, keys, scheduler, parallel, 0);
  // Sequentially: all but the last in one call, the last two in another.
  Stack<InstanceData> head = withTargets(kMany - 1), tail = withTargets(kMany);
  generateInstanceIds(ScatteringMode::SurfaceRandom, 42, keys, scheduler, head, 0);
  generateInstanceIds(ScatteringMode::SurfaceRandom, 42, keys, scheduler, tail, kMany - 2);
  for (size_t i = 0; i < kMany; ++i) {
    // head covers every index but the last, which is taken from tail, where numbering began at the
    // last but one.
    const uint64_t expected = i < kMany - 1 ? head[i].id : tail[i].id;
    ASSERT_EQ(parallel[i].id, expected) << i;
    ASSERT_EQ(low(parallel[i].id), i);
  }
  // Instance 0 is on target 1 while 1 and 2 are on target 0. The high half thus follows the
  // target's key and not the index.
  EXPECT_NE(high(parallel[0].id), high(parallel[1].id));
  EXPECT_EQ(high(parallel[1].id), high(parallel[2].id));
  // Instances before the starting index are left as they were, here with the default id of 0.
  EXPECT_EQ(tail[0].id, 0u);
}

// Writes trimmed bytes {1, 0, 1} to the instances of even index.
class Trimming final : public IInstanceFilter {
 public:
  bool filterOrModify(InstanceData& instance) const override {
    if (low(instance.id) % 2 == 0) instance.trimmedTriangles = {1, 0, 1};
    return true;
  }
};

// Trimming holds one byte for each element, 0 meaning cut away, and triangles are looked up
// through triangleElements. On the even instances, triangle 1 belongs to element 1 and is hidden,
// while triangles 2 and 3 share the visible element 2.
TEST_F(ScatterGeneration, VisibilityFollowsTheTrimmedBytes) {
  ScatterRun run;
  run.models[0]->edgeTrimming.emplace();
  // Four triangles in three elements; triangle 1 lies in element 1.
  run.models[0]->edgeTrimming->triangleElements = {0, 1, 2, 2};
  run.count(4).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  ScatterCore core;
  run.on(core);
  ASSERT_EQ(core.getInstanceCount(), 4);
  const Stack<SharedPtr<const IInstanceFilter>> filters = {makeShared<Trimming>()};
  // Applied after the run instead of inside it, so the queries below see trimmed bytes on
  // instances 0 and 2 and none on 1 and 3.
  parallelApplyInstanceFilters({}, filters, core.scheduler(), Access::instances(core));

  const Optional<bool> none{};
  const struct {
    int32_t index, triangle;
    Optional<bool> visible;
  } triangles[] = {
      {1, 0, true}, {1, 1, true}, {1, 100, true}, {1, -1, true}, {0, 0, true},  {0, 1, false},
      {0, 2, true}, {0, 3, true}, {0, -1, none},  {0, 4, none},  {-1, 0, none}, {4, 0, none},
  };
  for (const auto& c : triangles) {
    const Optional<bool> got = core.isInstanceTriangleVisible(c.index, c.triangle);
    EXPECT_EQ(bool(got), bool(c.visible)) << c.index << " " << c.triangle;
    if (got && c.visible) EXPECT_EQ(*got, *c.visible) << c.index << " " << c.triangle;
  }
  const struct {
    int32_t index, element;
    // The element query returns a plain bool, so an instance index out of range reads as not
    // visible.
    bool visible;
  } elements[] = {{0, 0, true}, {0, 1, false}, {0, 2, true}, {1, 1, true}, {-1, 0, false}, {4, 0, false}};
  for (const auto& c : elements)
    EXPECT_EQ(core.isInstanceElementVisible(c.index, c.element), c.visible) << c.index << " " << c.element;
  const std::pair<int32_t, bool> whole[] = {{0, false}, {1, true},   {2, false},
                                            {3, true},  {-1, false}, {4, false}};
  for (const auto& [index, visible] : whole) EXPECT_EQ(core.isWholeInstanceVisible(index), visible) << index;
  EXPECT_FALSE(core.getInstanceSurfaceLocation(-1));
  EXPECT_FALSE(core.getInstanceSurfaceLocation(4));
  core.clear();
  EXPECT_FALSE(core.isInstanceTriangleVisible(0, 0));
  EXPECT_FALSE(core.isWholeInstanceVisible(0));
}

// Every target has two triangles, so global index 3 is triangle 1 of the second target: 3 - 2 * 1.
// The surface location always uses the local index, and b is the same whichever form is asked for.
TEST_F(ScatterGeneration, TheTargetTrianglePointIsGlobalOrLocalToTheTarget) {
  ScatterRun run;
  const Stack<Triangle> two = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                               flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
  run.count(200).add(target(two, {})).add(target(two, AffineTm::translation(Dir(3, 0, 0))));
  ScatterCore core;
  run.on(core);
  bool sawSecond = false;
  for (int32_t k = 0; k < core.getInstanceCount(); ++k) {
    const InstanceData& i = Access::instances(core)[size_t(k)];
    const Optional<TrianglePoint> global = core.getInstanceTargetTrianglePoint(k);
    const Optional<TrianglePoint> local =
        core.getInstanceTargetTrianglePoint(k, GetInstanceTargetTrianglePointFlag::LocalToTarget);
    ASSERT_TRUE(global && local);
    EXPECT_EQ(global->triangle, i.triangle);
    EXPECT_EQ(local->triangle, i.triangle - 2 * i.targetIndex);
    EXPECT_EQ(core.getInstanceSurfaceLocation(k)->triangle, local->triangle);
    EXPECT_EQ(global->b, i.b);
    sawSecond = sawSecond || i.targetIndex == 1;
  }
  // The two indices coincide on the first target, so the checks above prove something only if the
  // second one was hit.
  EXPECT_TRUE(sawSecond);
}

// Half the width is tan(fieldOfView / 2) * distance, and the height is the width divided by the
// aspect. In the first row that is 1 * 2 = 2 and 2 / 2 = 1, and the move by 1 along x gives (3, 1,
// -2). The other rows show the clamping: distance, angle and aspect are raised to at least 1e-6,
// and the angle is held to 3.1415918 at most.
TEST(ScatterCorners, TheFarCornersOfTheViewPyramidAreClampedAndPlaced) {
  const AffineTm moved = AffineTm::translation(Dir(1, 0, 0));
  const float w = std::tan(3.1415918f / 2) * 1e-6f;
  const struct {
    float distance, fieldOfView, aspect;
    AffineTm tm;
    Pos first, third;
  } cases[] = {
      {2, 1.5707964f, 2, moved, {3, 1, -2}, {-1, -1, -2}},
      {0, 3.14159265f, 0, {}, {w, w / 1e-6f, -1e-6f}, {-w, -w / 1e-6f, -1e-6f}},
      {-5, 0, 1, {}, {std::tan(0.5e-6f) * 1e-6f, std::tan(0.5e-6f) * 1e-6f, -1e-6f}, {}},
  };
  for (const auto& c : cases) {
    const StaticArray<Pos, 4> corners = getPyramidOrCuboidCorners(c.distance, c.fieldOfView, c.aspect, c.tm);
    EXPECT_NEAR(corners[0].x, c.first.x, 1e-5f * std::abs(c.first.x) + 1e-12f) << c.distance;
    EXPECT_NEAR(corners[0].y, c.first.y, 1e-5f * std::abs(c.first.y) + 1e-12f) << c.distance;
    EXPECT_FLOAT_EQ(corners[0].z, c.first.z);
    if (c.distance > 0) {
      EXPECT_NEAR(corners[2].x, c.third.x, 1e-5f);
      EXPECT_NEAR(corners[2].y, c.third.y, 1e-5f);
      EXPECT_NEAR(corners[1].y, -c.first.y, 1e-5f);
      // Opposite corners mirror about the centre, which the transform has moved along x: 2 * 1 - 3
      // = -1.
      EXPECT_NEAR(corners[3].x, 2 * c.tm.m[0][3] - c.first.x, 1e-5f);
    }
  }
}

// With near at 2 and far at 4, x = 3 lies halfway and gives 0.5 for both operations. Outside that
// range the value holds at its end, and an operation other than 0 or 1 stops.
TEST(FalloffRamp, IncludeFallsAndExcludeRisesBetweenNearAndFar) {
  const struct {
    int32_t operation;
    float x, value;
  } cases[] = {{0, 1, 1}, {0, 2, 1}, {0, 3, 0.5f}, {0, 4, 0}, {0, 9, 0},
               {1, 1, 0}, {1, 2, 0}, {1, 3, 0.5f}, {1, 4, 1}, {1, 9, 1}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(falloff({c.operation, 2, 4}, c.x), c.value) << c.operation << " " << c.x;
  expectStop([] { falloff({2, 2, 4}, 3); }, "ScatterCore/ScatterCore", 153);
}

}  // namespace
}  // namespace Ostrel::Scatter

namespace Ostrel::Scatter {
namespace {

// A strictness below 1 scales the box, so 0.5 halves every extent. Above 1 the box grows by the
// same distance on every axis: 2 turns (1, 2, 4) into (5, 6, 8), adding 4 to each. With collision
// avoidance off, the strictness has no effect.
TEST_F(ScatterGeneration, TheStrictnessShrinksOrGrowsTheCollisionBox) {
  ScatterRun run;
  run.models[0]->boundingBox = BoundingBox<Pos>(Pos(-1, -2, -4), Pos(1, 2, 4));
  run.config.common.collisionDetection.avoidCollisions = true;
  run.count(1).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
  const struct {
    bool avoid;
    float strictness;
    Pos half;
  } cases[] = {{true, 1, {1, 2, 4}}, {true, 0.5f, {0.5f, 1, 2}}, {true, 2, {5, 6, 8}}, {false, 2, {1, 2, 4}}};
  for (const auto& c : cases) {
    ScatterCore core;
    run.on(core);
    ASSERT_EQ(core.getInstanceCount(), 1);
    // Changed after the run because the box is computed on request from the cached config, and the
    // one placed instance is simply measured again.
    Access::cachedConfig(core).avoidCollisions = c.avoid;
    Access::cachedConfig(core).collisionStrictness = c.strictness;
    const InstanceData& instance = Access::instances(core)[0];
    const OrientedBoundingBox got = core.computeInstanceBoundingBox(instance);
    const OrientedBoundingBox expected(BoundingBox<Pos>(-c.half, c.half),
                                       core.computeTransform(instance, core.getCachedConfig().transforms));
    EXPECT_EQ(got.centre, expected.centre) << c.strictness;
    EXPECT_EQ(got.halfExtents, expected.halfExtents) << c.strictness;
  }
}

// Instances are placed on the rest pose, which lies at the origin, while the target itself stands
// 10 units higher. Collisions have to be judged where the target is now, so the boxes must be
// offset by 10 in z although the stored positions are not.
TEST_F(ScatterGeneration, CollisionBoxesStandOnTheCurrentPoseOfARestPosedTarget) {
  const Triangle flat = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1});
  // The run keeps every instance; the boxes are asked for afterwards.
  ScatterRun run;
  for (const bool volume : {false, true}) {
    SCOPED_TRACE(volume);
    ScatterRun r = run;
    if (volume) r.volume();
    DistributionObjectInput t = target({flat}, AffineTm::translation(Dir(0, 0, 10)));
    t.restPose.emplace();
    t.restPose->geometry = {flat};
    t.restPose->transform = {};
    r.count(200).add(t);
    ScatterCore core;
    r.on(core);
    ASSERT_EQ(core.getInstanceCount(), 200);
    // Again into stacks of the test's own, to see the boxes.
    Access::cachedConfig(core).avoidCollisions = true;
    Access::cachedConfig(core).collisionStrictness = 1;
    Access::meshScatter(core).clear();
    Stack<InstanceData> instances;
    Stack<OrientedBoundingBox> boxes;
    // Places the same targets again, now with collision avoidance switched on in the cached config
    // so that boxes are produced. The positions must equal those of the run, which shows that
    // asking for boxes does not disturb placement.
    Access::meshScatter(core).generateRandom(r.targets, 1000, instances, boxes);
    ASSERT_EQ(instances.size(), 200u);
    ASSERT_EQ(boxes.size(), 200u);
    for (size_t k = 0; k < instances.size(); ++k) {
      ASSERT_EQ(instances[k].position, Access::instances(core)[k].position);
      InstanceData posed = instances[k];
      // Moves a copy by the difference between the rest pose and the current pose, so the expected
      // box comes from the ordinary box computation.
      posed.position.z += 10;
      const OrientedBoundingBox expected = core.computeInstanceBoundingBox(posed);
      EXPECT_NEAR(boxes[k].centre.x, expected.centre.x, 1e-4f);
      EXPECT_NEAR(boxes[k].centre.y, expected.centre.y, 1e-4f);
      EXPECT_NEAR(boxes[k].centre.z, expected.centre.z, 1e-4f);
    }
  }
}

}  // namespace
}  // namespace Ostrel::Scatter

namespace Ostrel::Scatter {
namespace {

// A model whose chain of parents never reaches a root is neither linked to one nor picked as one.
// All 10 instances therefore use model 0 and have no linked instances, and the loop between models
// 1 and 2 must not keep the run from ending.
TEST_F(ScatterGeneration, LinkedModelsWithoutARootAreIgnored) {
  const struct {
    const char* name;
    Stack<SharedPtr<ModelData>> models;
  } cases[] = {
      {"a parent beyond the table", {model(1), model(1, 7)}},
      {"a negative parent", {model(1), model(1, -3)}},
      {"parents in a loop", {model(1), model(1, 2), model(1, 1)}},
  };
  for (const auto& c : cases) {
    ScatterRun run;
    run.models = c.models;
    run.count(10).add(target({flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, {}));
    ScatterCore core;
    run.on(core);
    EXPECT_EQ(core.getRootInstanceCount(), 10) << c.name;
    EXPECT_EQ(core.getInstanceCount(), 10) << c.name;
    for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(core.getInstanceModelIndex(k), 0) << c.name;
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
