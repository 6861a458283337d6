/*
 * Runs the surface scatter in its UV mode and checks which lattice points become instances and
 * what each record holds. UvRun keeps the configuration and targets and can be edited and run
 * again on the same core. The quad's UVs equal its x and y, so positions read back from the core
 * can be compared with lattice numbers directly. Further tests drive the pattern iterators alone,
 * and the last one rebuilds UVs and random draws on a real mesh.
 */
#include "scatter/uv_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ostrel/maps.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_random.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;
using namespace TestSupport;

// Slightly less than the spacing, so that the fourth step ends at 0.999999, still inside the unit
// square, and a row has the five points 0 to 4.
constexpr float kStep = 0.25f * 0.999999f;

// A UV-grid run: the regular pattern, spacing 0.25, no jitter, offset 0.
struct UvRun {
  UserConfigData config;
  Stack<SharedPtr<DistributionObjectInput>> targets;

  UvRun() {
    config.common.instanceCountLimit = 10000000;
    config.common.scatteringSelection = ScatteringSelection::Surface;
    config.surfaceScattering.mode = SurfaceMode::Uv;
    SurfaceUvScatteringData& uv = config.surfaceScattering.uvScattering;
    uv.spacing.u = uv.spacing.v = 0.25f;
    uv.offset.u = uv.offset.v = 0;  // not the default 0.5
    uv.jitter.u = uv.jitter.v = 0;
  }
  SurfaceUvScatteringData& uv() { return config.surfaceScattering.uvScattering; }
  UvRun& add(const Stack<Triangle>& triangles) {
    targets.push_back(makeShared<DistributionObjectInput>(target(triangles, {})));
    return *this;
  }
  // Builds new input on each call and leaves the run unchanged, so a test can alter a setting and
  // call it again.
  void on(ScatterCore& core) const {
    InputData in;
    in.config = config;
    auto model = makeShared<ModelData>();
    model->frequency = 1;
    model->boundingBox = BoundingBox<Pos>(Pos(-1, -1, -1), Pos(1, 1, 1));
    in.models.push_back(model);
    in.distributionObjects = targets;
    in.dependentConfig = dependent;
    core.generate(std::move(in), {});
  }
  // Stays empty unless a test fills it; a change takes effect with the next call of on().
  Optional<DependentConfig> dependent;
};

// The unit square as two triangles sharing the diagonal; UV = (x, y).
Stack<Triangle> quad(float z = 0) {
  return {flatTriangle({0, 0, z}, {1, 0, z}, {1, 1, z}), flatTriangle({0, 0, z}, {1, 1, z}, {0, 1, z})};
}

// The instances' positions, (x, y) in steps of kStep, rounded.
std::vector<std::pair<float, float>> positions(ScatterCore& core) {
  std::vector<std::pair<float, float>> out;
  // Rounds to half steps, so 0.375 becomes 1.5. The results are exact halves that can be compared
  // with ==, even for shifted rows.
  for (const InstanceData& i : Access::instances(core))
    out.emplace_back(std::round(i.position.x / kStep * 2) / 2, std::round(i.position.y / kStep * 2) / 2);
  return out;
}

std::vector<std::pair<float, float>> lattice(const std::vector<std::vector<float>>& rows) {
  std::vector<std::pair<float, float>> out;
  // The row number serves as v in steps, so rows must be listed from the bottom up.
  for (size_t r = 0; r < rows.size(); ++r)
    for (const float x : rows[r]) out.emplace_back(x, float(r));
  return out;
}

class UvGridScattering : public ::testing::Test {
 protected:
  Started m_started;
};

TEST_F(UvGridScattering, LatticesOnAUnitQuad) {
  struct Case {
    const char* name;
    UvRun run;
    std::vector<std::pair<float, float>> expected;  // in steps, in lattice order
  };
  const auto run = [](auto edit) {
    UvRun r;
    r.add(quad());
    edit(r);
    return r;
  };
  // In steps: a shifted row starts at half a step and has only four points, as 4.5 steps would be
  // about 1.125 and outside the quad.
  const std::vector<float> full = {0, 1, 2, 3, 4}, shifted = {0.5f, 1.5f, 2.5f, 3.5f};
  // Lattice points on the diagonal lie on both triangles of the quad but are expected once, so the
  // regular case has exactly 25 instances.
  const Case cases[] = {
      {"regular, offset 0", run([](UvRun&) {}), lattice({full, full, full, full, full})},
      {"regular, offset 0.5", run([](UvRun& r) { r.uv().offset.u = r.uv().offset.v = 0.5f; }),
       [&] {
         auto l = lattice({shifted, shifted, shifted, shifted});
         // lattice() numbers its rows from 0, so the v offset of half a step is added afterwards.
         for (auto& p : l) p.second += 0.5f;
         return l;
       }()},
      {"running", run([](UvRun& r) { r.uv().pattern = UvPattern::RunningGrid; }),
       lattice({full, shifted, full, shifted, full})},
      {"hexagonal", run([](UvRun& r) { r.uv().pattern = UvPattern::HexagonalGrid; }),
       lattice({{0.5f, 1.5f, 3.5f}, {0, 2, 3}, {0.5f, 1.5f, 3.5f}, {0, 2, 3}, {0.5f, 1.5f, 3.5f}})},
      {"uvLock ignores the v settings", run([](UvRun& r) {
         // Each v value below would change the lattice if it were read. With the lock, v follows
         // u, and the regular lattice comes out.
         r.uv().uvLock = true;
         r.uv().spacing.v = 0.1f;
         r.uv().jitter.v = 1;
         r.uv().offset.v = 0.5f;
       }),
       lattice({full, full, full, full, full})},
      {"a limit of 10 keeps the first 10", run([](UvRun& r) { r.config.common.instanceCountLimit = 10; }),
       lattice({full, full})},
      {"mirrored islands give two per point",
       [] {
         UvRun r;
         Stack<Triangle> both = quad();
         for (Triangle t : quad(1)) both.push_back(t);
         // The second quad stands at z = 1 but keeps the first's UVs.
         for (size_t i = 2; i < 4; ++i) both[i].uvw = both[i - 2].uvw;
         r.add(both);
         return r;
       }(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    c.run.on(core);
    std::vector<std::pair<float, float>> got = positions(core);
    // An empty list marks the case with two islands, whose instances are counted per point and not
    // compared in order.
    if (c.expected.empty()) {
      // Every lattice point inside both islands once on each.
      std::multiset<std::pair<float, float>> seen(got.begin(), got.end());
      // 25 lattice points on each of the two quads.
      EXPECT_EQ(got.size(), 50u);
      for (const auto& p : lattice({full, full, full, full, full})) EXPECT_EQ(seen.count(p), 2u);
      continue;
    }
    // The lattice order: rows bottom up, each left to right.
    EXPECT_EQ(got, c.expected);
  }
}

// A map whose colour is the point's UV; it fails to the right of u = 0.9
// when asked to.
class UvMap : public IMap {
 public:
  explicit UvMap(bool failsOnTheRight) : m_fails(failsOnTheRight) {}
  class Eval : public IMapEvaluator {
   public:
    explicit Eval(bool fails) : m_fails(fails) {}
    Rgb evaluateColor(const IShadeContext& sc) const override {
      const Pos uv = sc.getUvw(0);
      // Only the rightmost tenth fails, so other points can be evaluated without trouble in the
      // same run.
      if (m_fails && uv.x > 0.9f) throw std::runtime_error("the map failed");
      return {uv.x, uv.y, 0};
    }

   private:
    bool m_fails;
  };
  SharedPtr<IMapEvaluator> createEvaluator() const override { return makeShared<Eval>(m_fails); }

 private:
  bool m_fails;
};

SharedPtr<IMap> uvMap(bool failsOnTheRight) {
  // The push and pop enclose the construction and have to stay paired, so that the name does not
  // remain on the stack for the next entity.
  Entity::ConstructorContext::push("Test::UvMap");
  SharedPtr<IMap> map = makeShared<UvMap>(failsOnTheRight);
  Entity::ConstructorContext::pop();
  return map;
}

TEST_F(UvGridScattering, MapsAreReadAtEachInstanceAndAFailingMapLeavesNoRecords) {
  UvRun run;
  run.add(quad());
  // About 250 steps each way give some 63,000 lattice points. Jitter moves some near the border
  // off the quad, hence the lower bound of 50,000 below.
  run.uv().spacing.u = run.uv().spacing.v = 0.004f;
  run.uv().jitter.u = run.uv().jitter.v = 0.5f;
  Scheduler scheduler(8);
  ScatterCore core(scheduler);
  run.dependent.emplace();
  run.dependent->translationMap = ColorOrMap(uvMap(false));
  run.on(core);
  const Stack<InstanceData>& instances = Access::instances(core);
  ASSERT_GT(instances.size(), 50000u);
  for (const InstanceData& i : instances) {
    ASSERT_TRUE(i.translationMap.hasValue);
    // The map returns the UV and the quad's UV is (x, y), so the stored value must match the
    // instance's own jittered position.
    ASSERT_NEAR(i.translationMap.value[0], i.position.x, 1e-5f);
    ASSERT_NEAR(i.translationMap.value[1], i.position.y, 1e-5f);
    ASSERT_FALSE(i.rotationMap.hasValue);
  }
  // Taken now, because the failing run below empties the records that the reference looks at.
  const size_t count = instances.size();
  // The failure reaches the caller; no record is left half made.
  run.dependent->rotationMap = ColorOrMap(uvMap(true));
  EXPECT_THROW(run.on(core), std::runtime_error);
  EXPECT_EQ(core.getInstanceCount(), 0);
  // Without the failing map the same core has to recover and give the full count again.
  run.dependent->rotationMap.reset();
  run.on(core);
  EXPECT_EQ(core.getInstanceCount(), int32_t(count));
}

TEST_F(UvGridScattering, RunningAndHexagonalLatticesHaveAnEvenNumberOfRows) {
  for (const UvPattern pattern : {UvPattern::RunningGrid, UvPattern::HexagonalGrid})
    for (const float spacing : {0.25f, 0.3f, 0.2f}) {
      SCOPED_TRACE(std::to_string(int(pattern)) + " " + std::to_string(spacing));
      // Shortened by the same factor as kStep.
      const Vector2 step = Vector2(spacing, spacing) * 0.999999f;
      const Vector2 end = snapPatternEnd(int32_t(pattern), step, Vector2(1, 1));
      auto it = createPatternIterator(int32_t(pattern), end, step, 0);
      std::set<float> rows;
      // The iterator reports its end with an infinite x. The set keeps each v once, so its size is
      // the number of rows.
      for (Vector2 p = it->next(); !std::isinf(p.x); p = it->next()) rows.insert(p.y);
      EXPECT_EQ(rows.size() % 2, 0u);
    }
}

TEST_F(UvGridScattering, AnIteratorStartedAtAnyPointContinuesTheSameSequence) {
  for (const int32_t pattern : {kRegularPattern, kRunningPattern, kHexagonalPattern}) {
    SCOPED_TRACE(pattern);
    const Vector2 step(0.07f, 0.05f);
    const Vector2 end = snapPatternEnd(pattern, step, Vector2(1, 0.6f));
    // The whole sequence from index 0 serves as the reference for every later start.
    std::vector<Vector2> all;
    auto it = createPatternIterator(pattern, end, step, 0);
    for (Vector2 p = it->next(); !std::isinf(p.x); p = it->next()) all.push_back(p);
    ASSERT_GT(all.size(), 100u);
    for (size_t n = 1; n <= all.size(); ++n) {
      // A start at n has to give point n first, without the n points before it.
      auto from = createPatternIterator(pattern, end, step, int32_t(n));
      const Vector2 p = from->next();
      if (n == all.size()) {
        // A start just past the last point has to report the end at once.
        EXPECT_TRUE(std::isinf(p.x)) << n;
      } else {
        EXPECT_NEAR(p.x, all[n].x, 1e-5f) << n;
        EXPECT_NEAR(p.y, all[n].y, 1e-5f) << n;
      }
    }
  }
}

TEST_F(UvGridScattering, AnUnknownPatternStops) {
  UvRun r;
  r.add(quad());
  // None of the three patterns used in the other tests has this value, and the run has to stop
  // rather than pick one.
  r.uv().pattern = UvPattern(8);
  ScatterCore core;
  try {
    r.on(core);
    ADD_FAILURE() << "no stop";
  } catch (const StopException& e) {
    EXPECT_EQ(e.source(), std::string("ScatterCore/MeshScatter"));
    EXPECT_EQ(e.line(), 1001);
  }
}

TEST_F(UvGridScattering, ASpacingOfZeroGivesThatTargetNothing) {
  UvRun r;
  r.add(quad());
  // A step of zero would never reach the end of a row, so the run has to finish with no instances
  // and without a stop.
  r.uv().spacing.u = 0;
  ScatterCore core;
  r.on(core);
  EXPECT_EQ(core.getInstanceCount(), 0);
}

std::string bytes(ScatterCore& core) {
  std::string out;
  // Copies field by field, so padding and the fields not listed below stay out of the comparison.
  // Each field has to be plain data for this.
  const auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (const InstanceData& i : Access::instances(core)) {
    put(i.id);
    put(i.modelIndex);
    put(i.triangle);
    put(i.b);
    put(i.c);
    put(i.position);
    put(i.normal);
    put(i.translationRandom);
    put(i.rotationRandom);
    put(i.scaleRandom);
  }
  return out;
}

TEST_F(UvGridScattering, OnARealMeshInstancesSitOnTheLatticeWithTheirOwnRandomDraws) {
  const Model spider = readModel(kSpider);
  UvRun run;
  run.uv().spacing.u = run.uv().spacing.v = 0.02f;
  run.targets.push_back(makeShared<DistributionObjectInput>(target(spider.triangles, {})));
  std::string first;
  int within = 0, checked = 0;
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    Scheduler scheduler(workers);
    ScatterCore core(scheduler);
    run.on(core);
    const Stack<InstanceData>& instances = Access::instances(core);
    // Also ends the test when the model could not be read, since an empty target gives no
    // instances.
    ASSERT_GT(instances.size(), 500u);
    if (first.empty()) first = bytes(core);
    EXPECT_TRUE(bytes(core) == first);
    const float step = 0.02f * 0.999999f;
    for (const InstanceData& i : instances) {
      // The run has a single target, so the record's triangle number indexes the spider's list
      // directly.
      const UvwChannel& w = spider.triangles[size_t(i.triangle)].uvw[0];
      // b and c weigh the second and third corners and the first gets the rest, which gives back
      // the UV at which the instance was placed.
      const Pos uv = w[0] * (1 - i.b - i.c) + (w[1] * i.b + w[2] * i.c);
      // Lattice points are whole steps from the UV origin. A point just
      // outside a small UV triangle passes the containment tolerance
      // (2e-6 / D on the weights' sum), which moves it by up to that times
      // the triangle's size.
      const float d = std::abs((w[1].x - w[0].x) * (w[2].y - w[0].y) - (w[1].y - w[0].y) * (w[2].x - w[0].x));
      const float size =
          std::max({length(Dir(w[1] - w[0])), length(Dir(w[2] - w[0])), length(Dir(w[2] - w[1]))});
      // For d = 0.01 and a size of 0.2 the weights may be off by 2e-4, which allows 1e-5 + 4e-5 =
      // 5e-5. The two branches meet at d = 2.
      const float allowed = 1e-5f + (d >= 2 ? 1e-6f : 2e-6f / d) * size;
      for (const float x : {uv.x, uv.y}) {
        // The distance to the nearest whole step, for u and v separately.
        const float error = std::abs(x - std::round(x / step) * step);
        ASSERT_LE(error, allowed) << x;
        // Counts coordinates, while checked counts instances, which is why the bound below has a
        // factor of 2.
        within += error <= 1e-5f;
      }
      ++checked;
    }
  }
  // Almost all lie within 1e-5.
  EXPECT_GE(within, 2 * checked * 99 / 100);
  // Point n's random vectors come from steps 11n + 2 to 11n + 10 of the
  // stream from seed + 7735; find n from the instance's lattice point.
  ScatterCore core;
  run.on(core);
  const Stack<InstanceData>& instances = Access::instances(core);
  const UserConfigData& c = run.config;
  // Checks a sample, as each instance needs its own search through the stream.
  for (size_t k = 0; k < instances.size(); k += 97) {
    const InstanceData& i = instances[k];
    // Search the lattice numbers near the instance's draws.
    bool matched = false;
    for (uint64_t n = 0; n < 10000 && !matched; ++n) {
      // Moves the state 11n + 1 steps on, so the first draw below is step 11n + 2. Point 0 uses
      // steps 2 to 10 and point 1 steps 13 to 21, so no two points share a draw.
      uint64_t s = advance(uint64_t(c.common.seed + 7735), 11 * n + 1, 1);
      float d[9];
      for (float& v : d) v = unitFloat(pcgStep(s, 1));
      // The order of the draws matters: scale first, then translation, then rotation.
      const Float4 scale(d[0], d[1], d[2], 0), translation(d[3], d[4], d[5], 0),
          rotation(d[6], d[7], d[8], 0);
      // Compares bits, so all nine draws and the zero fourth components must match exactly.
      matched = std::memcmp(&i.scaleRandom, &scale, sizeof scale) == 0 &&
                std::memcmp(&i.translationRandom, &translation, sizeof scale) == 0 &&
                std::memcmp(&i.rotationRandom, &rotation, sizeof scale) == 0;
    }
    EXPECT_TRUE(matched) << k;
  }
}

}  // namespace
}  // namespace Ostrel::Scatter
