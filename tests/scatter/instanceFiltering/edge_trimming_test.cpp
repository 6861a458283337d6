/*
 * Checks that instances reaching over a target's border get their outer elements hidden. An
 * element is visible if the line through it along the base normal meets the target; the result is
 * one byte per element, 1 for visible and 0 for hidden. The first two tests call the filter on
 * hand-made instances and compare with fixed bytes, then with a line test per element. The last
 * one runs the whole core and asks it about elements, triangles and instances.
 */
#include "scatter/instanceFiltering/edge_trimming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../flat_triangle.h"
#include "filter_fixture.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter {
namespace {

using namespace TestSupport;
using Bytes = std::vector<uint8_t>;

enum class TargetShape { Square, Triangle };

// A flat target facing +z on [0, 10]²: two triangles, or the lower-left one.
HandTarget flatTarget(TargetShape shape, const Dir& normal) {
  // The normal is given apart from the corners, so it can tilt while the surface stays in the
  // plane z = 0.
  HandTarget target;
  target.add(Pos(0, 0, 0), Pos(10, 0, 0), Pos(0, 10, 0), normal);
  if (shape == TargetShape::Square) target.add(Pos(10, 0, 0), Pos(10, 10, 0), Pos(0, 10, 0), normal);
  return target;
}

ModelData modelOf(const std::vector<Pos>& elements) {
  ModelData model;
  ModelData::EdgeTrimmingData& data = model.edgeTrimming.emplace();
  for (size_t k = 0; k < elements.size(); ++k) {
    data.elementPoints.push_back(elements[k]);
    // Element k is its own triangle k, so element and triangle answers can be compared under one
    // index.
    data.triangleElements.push_back(int32_t(k));
  }
  return model;
}

// n x n elements evenly over [-1, 1]² at height z, centres of the cells.
std::vector<Pos> grid(int n, float z = 0) {
  // Row by row in y: n = 2 gives (-0.5, -0.5), (0.5, -0.5), (-0.5, 0.5), (0.5, 0.5).
  std::vector<Pos> out;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) out.emplace_back(-1 + (2 * i + 1) / float(n), -1 + (2 * j + 1) / float(n), z);
  return out;
}

struct TrimCase {
  const char* name;
  TargetShape shape;
  std::vector<Pos> elements;
  bool hasData;
  Pos position;
  Dir baseNormal;
  bool onSurface;
  Bytes before, after;  // empty: wholly visible
};

TEST(EdgeTrimming, HidesTheElementsWhoseNormalLineMissesTheTarget) {
  const Dir up(0, 0, 1);
  const std::vector<Pos> row{{-1.5f, 0, 0}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}};
  // The row placed at x = 0 has its points at -1.5, -0.5, 0.5 and 1.5, hence {0, 0, 1, 1}. Earlier
  // bytes are combined by AND: {1, 1, 0, 1} with that gives {0, 0, 0, 1}, so a hidden element
  // stays hidden. A result of all ones becomes an empty list. A model without trimming data keeps
  // its bytes as they were, and a model of one element stays whole even where that element is off
  // the target.
  const TrimCase cases[] = {
      {"in the middle", TargetShape::Square, grid(8), true, Pos(3, 3, 0), up, true, {}, {}},
      {"over the border", TargetShape::Square, row, true, Pos(0, 5, 0), up, true, {}, {0, 0, 1, 1}},
      {"over a corner", TargetShape::Square, grid(2), true, Pos(10, 10, 0), up, true, {}, {1, 0, 0, 0}},
      // Along (1, 0, 1) a point 2 above meets the plane 2 nearer the border.
      {"tilted base normal",
       TargetShape::Square,
       {{1, 0, 2}, {3, 0, 2}},
       true,
       Pos(0.5f, 5, 0),
       normalize(Dir(1, 0, 1)),
       true,
       {},
       {0, 1}},
      {"straight up, the same elements",
       TargetShape::Square,
       {{1, 0, 2}, {3, 0, 2}},
       true,
       Pos(0.5f, 5, 0),
       up,
       true,
       {},
       {}},
      {"no trimming data",
       TargetShape::Square,
       row,
       false,
       Pos(0, 5, 0),
       up,
       true,
       {1, 0, 1, 1},
       {1, 0, 1, 1}},
      {"a single element", TargetShape::Square, {{-1, 0, 0}}, true, Pos(0, 5, 0), up, true, {}, {}},
      // The first element lies over the triangle's edge x = 0.
      {"over an edge",
       TargetShape::Triangle,
       {{0, 0, 0}, {1, 0, 0}},
       true,
       Pos(0, 5, 0),
       up,
       true,
       {},
       {0, 1}},
      {"a volume or spline instance", TargetShape::Square, row, true, Pos(0, 5, 0), up, false, {}, {}},
      {"earlier bytes", TargetShape::Square, row, true, Pos(0, 5, 0), up, true, {1, 1, 0, 1}, {0, 0, 0, 1}},
      {"earlier bytes become wholly visible",
       TargetShape::Square,
       row,
       true,
       Pos(3, 5, 0),
       up,
       true,
       {1, 1, 1, 1},
       {}},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stack<ModelData> models;
    models.push_back(c.hasData ? modelOf(c.elements) : ModelData());
    const HandTarget target = flatTarget(c.shape, c.baseNormal);
    auto solver = makeShared<EdgeTrimmingSolver>(
        models, [](const InstanceData& i) { return AffineTm::translation(Dir(i.position)); });
    const TargetEdgeTrimmingFilter filter(solver, target.triangleView());
    InstanceData instance = instanceOn(0);
    instance.onSurface = c.onSurface;
    instance.position = c.position;
    for (const uint8_t b : c.before) instance.trimmedTriangles.push_back(b);
    // The filter edits the bytes and keeps the instance, even with three of four elements hidden.
    EXPECT_TRUE(filter.filterOrModify(instance));
    EXPECT_EQ(Bytes(instance.trimmedTriangles.begin(), instance.trimmedTriangles.end()), c.after);
  }
}

// Over a straight border a node whose samples agree lies wholly on one
// side, so the subtree decisions agree with each element's own line test.
TEST(EdgeTrimming, OverAStraightBorderEveryElementAgreesWithItsOwnLineTest) {
  Stack<ModelData> models;
  models.push_back(modelOf(grid(40, 0.3f)));
  const HandTarget target = flatTarget(TargetShape::Square, Dir(0, 0, 1));
  // Turned by 30° about z, halved and moved to the base point.
  const float c = std::cos(0.5236f) * 0.5f, s = std::sin(0.5236f) * 0.5f;
  const auto placed = [&](const Pos& at) {
    return AffineTm::fromColumns(Dir(c, s, 0), Dir(-s, c, 0), Dir(0, 0, 0.5f), Dir(at));
  };
  // The solver's callback holds placed by reference, so placed has to outlive the solver.
  auto solver =
      makeShared<EdgeTrimmingSolver>(models, [&](const InstanceData& i) { return placed(i.position); });
  const TargetEdgeTrimmingFilter filter(solver, target.triangleView());
  // Each base point is within 0.3 of one border and at least 3 from the others. The turned, halved
  // footprint reaches less than 0.7 along x or y, so it crosses a single straight line and no
  // corner.
  for (const Pos& at : {Pos(0.2f, 3, 0), Pos(9.8f, 5.1f, 0), Pos(4.3f, 0.3f, 0), Pos(6, 9.9f, 0)}) {
    InstanceData instance = instanceOn(0);
    instance.position = at;
    filter.filterOrModify(instance);
    // An empty list would mean wholly visible and skip the loop below, so the size is checked
    // first.
    ASSERT_EQ(instance.trimmedTriangles.size(), models[0].edgeTrimming->elementPoints.size());
    int hidden = 0;
    for (size_t k = 0; k < instance.trimmedTriangles.size(); ++k) {
      const Pos p = placed(at).transformPoint(models[0].edgeTrimming->elementPoints[k]);
      EXPECT_EQ(instance.trimmedTriangles[k] != 0, filter.meetsTarget(p, Dir(0, 0, 1))) << k;
      hidden += instance.trimmedTriangles[k] == 0;
    }
    EXPECT_GT(hidden, 0);
  }
}

TEST(EdgeTrimming, ARunReportsTheTrimmedElementsOfInstancesOverTheBorder) {
  // Declared before the core, so it is constructed first and destroyed after it.
  const EngineStarted started;
  ScatterCore core;
  InputData in;
  in.config.common.instanceCountLimit = 100000;
  in.config.surfaceScattering.randomScattering.instanceCount = 400;
  DependentConfig& dependent = in.dependentConfig.emplace();
  dependent.edgeTrimming = dependent.edgeTrimmingEnabled = true;
  // A model off its pivot is trimmed where it is drawn, not about its base point.
  ModelData offPivot = modelOf(grid(6));
  offPivot.modelTransform = AffineTm::translation(Dir(0.7f, -0.4f, 0));
  in.models.push_back(makeShared<ModelData>(offPivot));
  auto target = makeShared<DistributionObjectInput>();
  // The two triangles share the diagonal from (0, 0) to (10, 10); elements on either side of it
  // have to count as on the target.
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 0, 0), Pos(10, 10, 0)));
  target->triangles.push_back(flatTriangle(Pos(0, 0, 0), Pos(10, 10, 0), Pos(0, 10, 0)));
  in.distributionObjects.push_back(target);
  // The input is moved away here, so the element points are built again below for the comparison.
  core.generate(std::move(in), {});
  ASSERT_EQ(core.getInstanceCount(), 400);
  const std::vector<Pos> elements = grid(6);
  int straddling = 0;
  for (int32_t i = 0; i < core.getInstanceCount(); ++i) {
    const AffineTm tm = core.getInstance(i, core.getCachedConfig().transforms).transform;
    // Samples of a node's box can miss a corner of the target that pokes
    // into it; only footprints away from the corners decide exactly.
    const Pos at(tm.translationPart());
    // True within 1.5 of 0 or 10, on either side. An unscaled footprint reaches at most 0.833 *
    // sqrt(2) = 1.18 from its centre, which 1.5 covers. Instances near a border in one coordinate
    // alone are still checked.
    const auto near = [](float v) { return std::min(std::abs(v), std::abs(v - 10)) < 1.5f; };
    if (near(at.x) && near(at.y)) continue;
    bool anyOff = false;
    for (size_t k = 0; k < elements.size(); ++k) {
      const Pos p = tm.transformPoint(elements[k]);
      // With normals along +z the line test comes down to x and y lying inside the square. The
      // bounds are strict because an element exactly on an outer edge is hidden.
      const bool on = p.x > 0 && p.x < 10 && p.y > 0 && p.y < 10;
      anyOff = anyOff || !on;
      EXPECT_EQ(core.isInstanceElementVisible(i, int32_t(k)), on) << i << " " << k;
      EXPECT_EQ(*core.isInstanceTriangleVisible(i, int32_t(k)), on) << i << " " << k;
    }
    // The whole-instance answer has to agree with the single elements: one hidden element is
    // enough to make it false.
    EXPECT_EQ(core.isWholeInstanceVisible(i), !anyOff) << i;
    straddling += anyOff;
  }
  // Without enough instances across a border the checks above would pass on wholly visible ones
  // alone.
  EXPECT_GT(straddling, 10);
}

}  // namespace
}  // namespace Ostrel::Scatter
