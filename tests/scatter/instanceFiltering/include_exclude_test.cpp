/*
 * Checks include and exclude areas on two levels: the filter called directly on one hand-made
 * instance, then whole ScatterCore runs over a 10 x 10 floor. Small builders make the areas,
 * meshes as two triangles and paths as segments, and share setArea for the operation (0 includes,
 * 1 excludes) and the distance band. The direct table compares the keep decision and the scale
 * multiplier. The runs compare surviving positions and counts, and with edge trimming on, which of
 * a model's 36 elements stay visible. The engine must be started before a core is made and outlive
 * it.
 */
#include "scatter/instanceFiltering/include_exclude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "../flat_triangle.h"
#include "filter_fixture.h"
#include "scatter/instanceFiltering/edge_trimming.h"
#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {
namespace {

using namespace TestSupport;

// With far at 0 a mesh area has a hard edge: inside or outside, nothing between. With near 0 and
// far 10, a point 5 units outside an include area gets f = 0.5; scale and density then multiply
// that factor for the size and for the thinning.
struct Band {
  float near = 0, far = 0, scale = 1, density = 1;
};

// The axis is the direction the area is looked along, 2 being z. Path areas leave it at that
// default.
void setArea(AreaModifier& m, int32_t operation, const Band& band, uint8_t axis = 2) {
  m.operation = operation;
  m.near = band.near;
  m.far = band.far;
  m.scale = band.scale;
  m.density = band.density;
  m.axis = axis;
}

// The square [x0, x1] x [y0, y1] as two triangles in the plane across
// `axis` (its coordinates in their natural order), at `height` along it.
SharedPtr<MeshModifier> meshArea(int32_t operation, float x0, float y0, float x1, float y1, Band band = {},
                                 uint8_t axis = 2, float height = 0) {
  auto m = makeShared<MeshModifier>();
  setArea(*m, operation, band, axis);
  const auto at = [&](float u, float v) {
    switch (axis) {
      case 0:
        return Pos(height, u, v);
      case 1:
        return Pos(u, height, v);
      // Axis 7 in the table below lands here as well, so its square lies in the xy plane, just as
      // the filter is expected to treat it.
      default:
        return Pos(u, v, height);
    }
  };
  // Both triangles share the diagonal from (x0, y0) to (x1, y1), so the square has neither a gap
  // nor an overlap.
  m->triangles.push_back(flatTriangle(at(x0, y0), at(x1, y0), at(x1, y1)));
  m->triangles.push_back(flatTriangle(at(x0, y0), at(x1, y1), at(x0, y1)));
  return m;
}

SharedPtr<SplineModifier> pathArea(int32_t operation, std::vector<Pos> points, Band band) {
  auto m = makeShared<SplineModifier>();
  setArea(*m, operation, band);
  // Three points give two segments. Testing k + 1 against the size, not k against size - 1, keeps
  // an empty list from wrapping round the unsigned count; it gives no segments, like a single
  // point.
  for (size_t k = 0; k + 1 < points.size(); ++k) m->segments.push_back({points[k], points[k + 1]});
  return m;
}

// An exclude area with no triangles has no inside, so it must remove nothing. Its include
// counterpart in the table, also without triangles, removes the instance instead.
SharedPtr<MeshModifier> excludeNothing() {
  auto m = makeShared<MeshModifier>();
  m->operation = 1;
  return m;
}

// One target triangle: the filter builds its areas only for a run with targets.
const Stack<DistributionTriangle>& someTarget() {
  // Built once and kept until the program ends, so the returned reference stays valid for each
  // filter made from it.
  static const HandTarget target = [] {
    HandTarget t;
    t.addAt(Pos(0, 0, 0));
    return t;
  }();
  return target.triangles;
}

// An instance in a band stays while randomX is below the thinning value: at f = 0.5, 0.49 stays
// and 0.5 goes. A band scale and density of 0.5 bring both factors to 0.25, so 0.24 stays. An
// exclude band runs the other way: 1 unit away with far 4 gives 0.25. Past a path's end the
// distance is taken to the end point: (11.2, 1.6) is 1.2 and 1.6 from (10, 0), so 2 away, and far
// 3 leaves 1 - 2/3.
TEST(IncludeExcludeAreas, KeepThinAndScaleByTheDistanceFromEachArea) {
  const struct {
    const char* name;
    std::vector<SharedPtr<MeshModifier>> meshes;
    std::vector<SharedPtr<SplineModifier>> paths;
    Pos at;
    float randomX;
    std::optional<float> scale;  // none: removed
  } cases[] = {
      {"inside an include area", {meshArea(0, 0, 0, 10, 10)}, {}, Pos(5, 5, 3), 0.99f, 1.0f},
      {"outside an include area", {meshArea(0, 0, 0, 10, 10)}, {}, Pos(10.5f, 5, 0), 0, std::nullopt},
      {"inside an exclude area", {meshArea(1, 0, 0, 10, 10)}, {}, Pos(5, 5, 0), 0, std::nullopt},
      {"outside an exclude area", {meshArea(1, 0, 0, 10, 10)}, {}, Pos(12, 5, 0), 0.99f, 1.0f},
      // Five units into a band of ten: f = 0.5 thins and halves.
      {"half way through the band, kept", {meshArea(0, 0, 0, 10, 10, {0, 10})}, {}, Pos(15, 5, 0), 0.49f, 0.5f},
      {"half way through the band, thinned", {meshArea(0, 0, 0, 10, 10, {0, 10})}, {}, Pos(15, 5, 0), 0.5f,
       std::nullopt},
      {"the band's own scale and density", {meshArea(0, 0, 0, 10, 10, {0, 10, 0.5f, 0.5f})}, {}, Pos(15, 5, 0), 0.24f,
       0.25f},
      {"the band starts at near", {meshArea(0, 0, 0, 10, 10, {2, 10, 0.5f, 0.5f})}, {}, Pos(11, 5, 0), 0.99f, 1.0f},
      {"beyond far", {meshArea(0, 0, 0, 10, 10, {0, 10})}, {}, Pos(21, 5, 0), 0, std::nullopt},
      {"in an include and an exclude area", {meshArea(0, 0, 0, 10, 10), meshArea(1, 4, 4, 6, 6)}, {}, Pos(5, 5, 0),
       0, std::nullopt},
      {"next to an exclude band", {meshArea(1, 0, 0, 10, 10, {0, 4})}, {}, Pos(11, 5, 0), 0.2f, 0.25f},
      // 5 of 10 from the first and 8 of 10 from the second: the larger.
      {"two include areas", {meshArea(0, 0, 0, 10, 10, {0, 10}), meshArea(0, 23, 0, 30, 10, {0, 10})}, {},
       Pos(15, 5, 0), 0.45f, 0.5f},
      {"seen along y, far above", {meshArea(0, 0, 0, 10, 10, {}, 1, 2)}, {}, Pos(5, 1000, 5), 0.99f, 1.0f},
      {"seen along y, beside", {meshArea(0, 0, 0, 10, 10, {}, 1, 2)}, {}, Pos(5, 0, 15), 0, std::nullopt},
      {"seen along x", {meshArea(0, 0, 0, 10, 10, {}, 0)}, {}, Pos(-50, 5, 5), 0.99f, 1.0f},
      {"an axis beyond z counts as z", {meshArea(0, 0, 0, 10, 10, {}, 7)}, {}, Pos(5, 5, -40), 0.99f, 1.0f},
      {"on an include path", {}, {pathArea(0, {Pos(0, 0, 0), Pos(10, 0, 0), Pos(10, 10, 0)}, {0, 3})}, Pos(10, 4, 0),
       0.99f, 1.0f},
      {"half way from an include path", {}, {pathArea(0, {Pos(0, 0, 0), Pos(10, 0, 0)}, {0, 3})}, Pos(5, 1.5f, 0),
       0.49f, 0.5f},
      {"past the end of an include path", {}, {pathArea(0, {Pos(0, 0, 0), Pos(10, 0, 0)}, {0, 3})},
       Pos(11.2f, 1.6f, 0), 0.3f, 1 - 2 / 3.0f},
      {"beyond an include path's far", {}, {pathArea(0, {Pos(0, 0, 0), Pos(10, 0, 0)}, {0, 3})}, Pos(5, 3.5f, 0),
       0, std::nullopt},
      {"a path with far 0 reaches nothing", {}, {pathArea(0, {Pos(0, 0, 0), Pos(10, 0, 0)}, {})}, Pos(5, 0, 0), 0,
       std::nullopt},
      {"an include area without geometry", {makeShared<MeshModifier>()}, {}, Pos(5, 5, 0), 0.99f, std::nullopt},
      {"an exclude area without geometry", {excludeNothing()}, {}, Pos(5, 5, 0), 0.99f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stack<SharedPtr<MeshModifier>> meshes;
    Stack<SharedPtr<SplineModifier>> paths;
    for (const auto& m : c.meshes) meshes.push_back(m);
    for (const auto& p : c.paths) paths.push_back(p);
    IncludeExcludeFilter filter(someTarget(), paths, meshes, {});
    // Limits the filter to the area test, so the direct table sees no edge trimming; the run test
    // below covers that.
    filter.setPasses(IncludeExcludeFilter::kAreaTest);
    InstanceData instance;
    instance.position = c.at;
    // Only x follows the row. The others stay at 0.99, so thinning by the wrong component would
    // remove the instances expected to stay at f = 0.5.
    instance.translationRandom = Float4(c.randomX, 0.99f, 0.99f, 0.99f);
    // Four different values show that the filter multiplies what is there and does not overwrite
    // it: a factor of 0.5 must give 0.5, 1, 1.5 and 2.
    instance.scaleMultiplier = Float4(1, 2, 3, 4);
    const bool kept = filter.filterOrModify(instance);
    // ASSERT leaves the test on a mismatch, so a kept instance is known to have an expected scale
    // when it is dereferenced below.
    ASSERT_EQ(kept, c.scale.has_value());
    if (!kept) continue;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(instance.scaleMultiplier[k], (k + 1) * *c.scale, 1e-5) << k;
  }
}

TEST(IncludeExcludeAreas, AnOperationOtherThanIncludeOrExcludeStops) {
  Stack<SharedPtr<MeshModifier>> meshes;
  meshes.push_back(meshArea(2, 0, 0, 10, 10));
  const IncludeExcludeFilter filter(someTarget(), {}, meshes, {});
  InstanceData instance;
  // Building the filter over operation 2 stands outside the check: the stop belongs to the first
  // instance tested, not to the constructor.
  expectStop([&] { filter.filterOrModify(instance); }, "ScatterCore/ScatterCore", 153);
}

// A random run of 2,000 instances over a 10 x 10 floor; the model is a
// grid of 6 x 6 elements over [-1, 1]².
InputData trimmedFloorRun() {
  InputData in;
  // Far above the 2,000 requested, so the limit cannot be what removes instances.
  in.config.common.instanceCountLimit = 100000;
  in.config.surfaceScattering.randomScattering.instanceCount = 2000;
  ModelData model;
  ModelData::EdgeTrimmingData& data = model.edgeTrimming.emplace();
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) {
      // Element centres run from -5/6 to 5/6 in steps of 1/3. Rows are the outer loop, so element
      // k has column k % 6 and row k / 6; the visibility check below rebuilds the centres from
      // that order.
      data.elementPoints.push_back(Pos(-1 + (2 * i + 1) / 6.0f, -1 + (2 * j + 1) / 6.0f, 0));
      // The size is read before the push, which gives the values 0 to 35: one triangle for each
      // element.
      data.triangleElements.push_back(int32_t(data.triangleElements.size()));
    }
  in.models.push_back(makeShared<ModelData>(model));
  auto target = makeShared<DistributionObjectInput>();
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 0, 0), Pos(10, 10, 0)));
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 10, 0), Pos(0, 10, 0)));
  in.distributionObjects.push_back(target);
  return in;
}

TEST(IncludeExcludeAreas, ARunKeepsWhatLiesInItsAreasAndTrimsWhatReachesOut) {
  // Declared first, so it is destroyed last, after the cores of this test.
  const EngineStarted started;
  const struct {
    const char* name;
    std::function<void(InputData&)> setUp;
    std::function<bool(const Pos&)> survives;
    int32_t count;  // -1: some but not all
  } cases[] = {
      {"no areas", [](InputData&) {}, [](const Pos&) { return true; }, 2000},
      {"an include area over the left half",
       [](InputData& in) { in.meshModifiers.push_back(meshArea(0, -1, -1, 5, 11)); },
       [](const Pos& p) { return p.x <= 5.02f; }, -1},
      {"an exclude path along the bottom",
       [](InputData& in) {
         in.splineModifiers.push_back(pathArea(1, {Pos(-1, 0, 0), Pos(11, 0, 0)}, {0, 2}));
       },
       [](const Pos& p) { return p.y > 0; }, -1},
      {"a spline run ignores the areas",
       [](InputData& in) {
         in.config.common.scatteringSelection = ScatteringSelection::Spline;
         // The area lies far from the spline, so applying it would leave no instance at all.
         in.meshModifiers.push_back(meshArea(0, 100, 100, 101, 101));
         auto spline = makeShared<SplineObjectInput>();
         spline->segments.push_back({Float4(1, 1, 0, 0), Float4(9, 1, 0, 0)});
         in.splines.push_back(spline);
         // A length of 8 at spacing 1 gives the 9 expected instances, both ends included.
         in.config.splineScattering.spacing = 1;
       },
       [](const Pos&) { return true; }, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterCore core;
    InputData in = trimmedFloorRun();
    c.setUp(in);
    core.generate(std::move(in), {});
    expectEveryInstanceSurvives(core, c.survives);
    if (c.count >= 0)
      EXPECT_EQ(core.getInstanceCount(), c.count);
    else
      EXPECT_TRUE(core.getInstanceCount() > 0 && core.getInstanceCount() < 2000) << core.getInstanceCount();
  }

  // In the final pass the elements beyond the include area's edge at x = 5
  // are trimmed; the floor's own edges trim the others.
  ScatterCore core;
  InputData in = trimmedFloorRun();
  in.dependentConfig.emplace().edgeTrimming = true;
  in.dependentConfig->edgeTrimmingEnabled = true;
  in.meshModifiers.push_back(meshArea(0, -1, -1, 5, 11));
  core.generate(std::move(in), {});
  int reaching = 0;
  for (int32_t i = 0; i < core.getInstanceCount(); ++i) {
    const AffineTm tm = core.getInstance(i, core.getCachedConfig().transforms).transform;
    // At unit scale the model's corners lie about 1.41 from its base, so a margin of 1.5 keeps
    // them over the floor. No upper limit on x is needed, as the include area ends at 5.
    const Pos base(tm.translationPart());
    // Away from the floor's edges, where only the area decides.
    if (base.y < 1.5f || base.y > 8.5f || base.x < 1.5f) continue;
    bool anyOut = false;
    for (int32_t k = 0; k < 36; ++k) {
      const float x = tm.transformPoint(Pos(-1 + (2 * (k % 6) + 1) / 6.0f, -1 + (2 * (k / 6) + 1) / 6.0f, 0)).x;
      if (std::fabs(x - 5) < 0.02f) continue;  // within the inside test's tolerance
      EXPECT_EQ(core.isInstanceElementVisible(i, k), x < 5) << i << " " << k;
      anyOut = anyOut || x > 5;
    }
    if (anyOut) EXPECT_FALSE(core.isWholeInstanceVisible(i)) << i;
    reaching += anyOut;
  }
  // Without this the loop would also pass if no instance straddled the edge and nothing had been
  // compared.
  EXPECT_GT(reaching, 10);
  RecordProperty("instances trimmed at the area's edge", reaching);
}

}  // namespace
}  // namespace Ostrel::Scatter
