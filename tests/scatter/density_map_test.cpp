/*
 * Checks how a density map reshapes surface sampling: a grid of density values is merged into
 * rectangular cells of the unit square, points are drawn from those cells, and triangle weights
 * are scaled by the mean density. The DensityCells tests call the builder and sampler directly on
 * hand-written grids. The DensityMaps tests put triangles and a counting map into the core's mesh
 * scatterer, run the density update, then read back weights, cells or call counts. There the
 * object has to be added before the update, which changes the stored weights in place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include "scatter/scatter_core.h"
#include "scatter_core_test_access.h"
#include "scatter_test_targets.h"

namespace Ostrel::Scatter {
namespace {

using Access = ScatterCoreTestAccess;
using namespace TestSupport;

// A density map given by a function of the shade context, counting its calls.
class FunctionMap final : public IMapEvaluator {
 public:
  explicit FunctionMap(std::function<float(const ShadeContext&)> f) : m_f(std::move(f)) {}
  Rgb evaluateColor(const IShadeContext& sc) const override {
    ++calls;
    // The cast is unchecked, so callers have to pass a ShadeContext and no other implementation.
    const float v = m_f(static_cast<const ShadeContext&>(sc));
    // Green and blue differ from v so that a density taken from the mean of the channels shows up:
    // for v = 1 that mean is 0.667, while the constant map expects a factor of 1.
    return {v, 0.25f, 0.75f};
  }
  // Mutable because evaluateColor is const, atomic so that the count stays exact if evaluations
  // run on several threads.
  mutable std::atomic<int64_t> calls{0};

 private:
  std::function<float(const ShadeContext&)> m_f;
};

DistributionObjectInput mapped(const Stack<Triangle>& triangles, SharedPtr<FunctionMap> map) {
  DistributionObjectInput in = target(triangles, {});
  in.densityMap = {1, std::move(map)};
  return in;
}

bool sameCell(const DensityCell& a, const DensityCell& b) {
  return std::abs(a.u - b.u) < 1e-6f && std::abs(a.v - b.v) < 1e-6f && std::abs(a.du - b.du) < 1e-6f &&
         std::abs(a.dv - b.dv) < 1e-6f && std::abs(a.density - b.density) < 1e-5f;
}

class DensityMaps : public ::testing::Test {
 protected:
  MeshScatter& mesh() { return Access::meshScatter(m_core); }
  // Declared before m_core, so it is constructed first and destroyed after it.
  Started m_started;
  ScatterCore m_core;
};

TEST(DensityCells, NeighboursWithinTheToleranceOfTheFirstValueMerge) {
  struct Case {
    const char* name;
    int32_t rows, cols;
    std::vector<float> grid;
    std::vector<DensityCell> cells;
    float mean;
  };
  // A cell is {u, v, du, dv, density}, with rows along u and columns along v. It widens along v
  // first, then takes further rows that match: rows {1, 1} and {1, 2} give one full-width cell and
  // two half cells below. Values are compared with the cell's first one, so 1.00016 is 0.00008
  // from its neighbour but 0.00016 from 1 and starts a new cell.
  const Case cases[] = {
      {"within 1e-4 of the first value", 1, 3, {1, 1.00005f, 1.00009f}, {{0, 0, 1, 1, 1.00005f}}, 1.00005f},
      {"the third is near its neighbour but not the first",
       1,
       3,
       {1, 1.00008f, 1.00016f},
       {{0, 0, 1, 2 / 3.0f, 1.00004f}, {0, 2 / 3.0f, 1, 1 / 3.0f, 1.00016f}},
       1.00008f},
      {"a larger difference starts a new cell",
       1,
       2,
       {1, 1.0002f},
       {{0, 0, 1, 0.5f, 1}, {0, 0.5f, 1, 0.5f, 1.0002f}},
       1.0001f},
      {"a row that differs stops the rectangle",
       2,
       2,
       {1, 1, 1, 2},
       {{0, 0, 0.5f, 1, 1}, {0.5f, 0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 0.5f, 2}},
       1.25f},
      {"equal rows extend downward", 3, 2, {3, 3, 3, 3, 0, 0}, {{0, 0, 2 / 3.0f, 1, 3}}, 2},
      {"negative values lower the mean but form no cell", 1, 2, {-1, 1}, {{0, 0.5f, 1, 0.5f, 1}}, 0},
      {"all zero gives the whole square", 2, 2, {0, 0, 0, 0}, {{0, 0, 1, 1, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DensityCellTable table;
    std::vector<float> grid = c.grid;
    // The returned mean covers the raw grid, so {-1, 1} gives 0 although its one cell has density
    // 1.
    EXPECT_NEAR(buildDensityCells(table, grid.data(), c.rows, c.cols), c.mean, 1e-5f);
    ASSERT_EQ(table.cells.size(), c.cells.size());
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_TRUE(sameCell(table.cells[i], c.cells[i])) << i;
    // Four guide entries per cell plus a closing one that holds the cell count.
    ASSERT_EQ(table.guide.size(), 4 * c.cells.size() + 1);
    EXPECT_EQ(table.guide.back(), int32_t(c.cells.size()));
  }
}

TEST(DensityCells, SamplesFallInTheirCellsInProportionToTheirMass) {
  // Density 3 on the left quarter of the rows, 1 on the rest: masses 0.75 and 0.75.
  std::vector<float> grid(16, 1.0f);
  // The grid is row-major with four columns, so index 4i is column 0 of row i, the strip v < 0.25.
  for (int i = 0; i < 4; ++i) grid[size_t(i) * 4] = 3;
  DensityCellTable table;
  buildDensityCells(table, grid.data(), 4, 4);
  ASSERT_EQ(table.cells.size(), 2u);
  int inFirst = 0;
  const int n = 200;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const Vector2 uv = sampleDensityCell(table, (a + 0.5f) / n, (b + 0.5f) / n);
      ASSERT_GE(uv.x, 0);
      ASSERT_LT(uv.x, 1);
      ASSERT_GE(uv.y, 0);
      ASSERT_LT(uv.y, 1);
      inFirst += uv.y < 0.25f;
    }
  // Equal masses should put 20000 of the 40000 points in the first cell; the tolerance is 200.
  EXPECT_NEAR(inFirst, n * n / 2, n);
}

TEST_F(DensityMaps, WeightsAndCellsFollowTheMap) {
  const Triangle small = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Area 69: with budget 10000 the small triangle's grid is 8 x 8.
  const Triangle large = flatTriangle({0, 0, 5}, {10, 0, 5}, {0, 13.8f, 5});
  // On the small triangle u = (1 - y)², so grid rows 0 to 3 are u < 0.5.
  const auto halves = [](const ShadeContext& sc) {
    // Height tells the triangles apart: the large one lies at z = 5 and keeps density 1
    // throughout.
    if (sc.position.z > 1) return 1.0f;
    const float u = (1 - sc.position.y) * (1 - sc.position.y);
    return u < 0.5f ? 1.0f : 0.0f;
  };
  struct Case {
    const char* name;
    Stack<Triangle> triangles;
    std::function<float(const ShadeContext&)> map;
    std::vector<float> weightFactors;
    std::vector<DensityCell> firstCells;
    bool oneCellEach = false;
  };
  const Case cases[] = {
      {"a constant 1",
       {small, large, flatTriangle({2, 0, 0}, {3, 0, 0}, {2, 2, 1})},
       [](const ShadeContext&) { return 1.0f; },
       {1, 1, 1},
       {{0, 0, 1, 1, 1}},
       true},
      {"1 on the first half of the rows", {small, large}, halves, {0.5f, 1}, {{0, 0, 0.5f, 1, 1}}},
      {"0 and negative",
       {small, large},
       [](const ShadeContext& sc) { return sc.position.x > 0.5f ? -1.0f : 0.0f; },
       {0, 0},
       {{0, 0, 1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one core, so the previous triangles have to go before the next object is
    // added.
    mesh().clear();
    mesh().addDistributionObject(mapped(c.triangles, makeShared<FunctionMap>(c.map)));
    // Taken before the update, because the expected factors refer to the unscaled weights.
    std::vector<float> before;
    for (const DistributionTriangle& t : mesh().triangles()) before.push_back(t.weight);
    // The budget of 100 is raised to 10000, so the small triangle gets trunc(sqrt(10000 * 0.5 /
    // 69.5)) = 8 rows and columns.
    mesh().updateDistributionByDensityMap(100);
    const Stack<DistributionTriangle>& triangles = mesh().triangles();
    float running = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
      EXPECT_NEAR(triangles[i].weight, c.weightFactors[i] * before[i], 1e-5f * before[i]) << i;
      if (c.oneCellEach) EXPECT_EQ(triangles[i].densityCells.cells.size(), 1u) << i;
      running += triangles[i].weight;
      // The sums have to be rebuilt from the scaled weights; those from before the update would
      // fail as soon as a factor is not 1.
      EXPECT_FLOAT_EQ(mesh().triangleSums()[i], running) << i;
    }
    const Stack<DensityCell>& cells = triangles[0].densityCells.cells;
    ASSERT_EQ(cells.size(), c.firstCells.size());
    for (size_t i = 0; i < cells.size(); ++i) EXPECT_TRUE(sameCell(cells[i], c.firstCells[i])) << i;
    // Every point placed on the first triangle comes from its cells.
    for (int a = 0; a < 50; ++a)
      for (int b = 0; b < 50; ++b) {
        const Vector2 uv = sampleDensityCell(triangles[0].densityCells, a / 50.0f, b / 50.0f);
        ASSERT_LT(uv.x, c.firstCells[0].u + c.firstCells[0].du) << a << " " << b;
      }
  }
}

TEST_F(DensityMaps, TheBudgetIsClampedAndSetsTheGridSizes) {
  // Two triangles of equal weight share the budget: g = trunc(sqrt(budget / 2)).
  const struct {
    int64_t budget;
    int64_t calls;
  } cases[] = {{100, 2 * 70 * 70},
               {10000, 2 * 70 * 70},
               {200000, 2 * 316 * 316},
               {100000000, 2 * int64_t(1581) * 1581}};
  const Stack<Triangle> two = {flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                               flatTriangle({0, 0, 1}, {0, 1, 1}, {1, 0, 1})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    // A new map per case starts its count at 0, and the pointer kept here lets the count be read
    // after the update.
    auto map = makeShared<FunctionMap>([](const ShadeContext&) { return 1.0f; });
    mesh().clear();
    mesh().addDistributionObject(mapped(two, map));
    mesh().updateDistributionByDensityMap(c.budget);
    EXPECT_EQ(map->calls.load(), c.calls);
  }
}

TEST_F(DensityMaps, AtLeastFiftySamplesFallOnEveryTriangle) {
  // 1000 triangles of weight 1 and one of weight 10^6: the small ones get 7 x 7.
  Stack<Triangle> triangles;
  for (int i = 0; i < 1000; ++i)
    triangles.push_back(flatTriangle({float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 2, 0}));
  triangles.push_back(flatTriangle({0, 0, 5}, {1000, 0, 5}, {0, 2000, 5}));
  auto map = makeShared<FunctionMap>([](const ShadeContext&) { return 1.0f; });
  mesh().addDistributionObject(mapped(triangles, map));
  mesh().updateDistributionByDensityMap(10000);
  // The large one: trunc(sqrt(10000 * 10^6 / (10^6 + 1000))) = 99.
  EXPECT_EQ(map->calls.load(), 1000 * 49 + 99 * 99);
}

}  // namespace
}  // namespace Ostrel::Scatter
