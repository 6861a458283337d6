/*
 * Checks how triangles are joined into polygons across edges that are marked invisible. Each case
 * is turned into voxel channels by polygonTableChannels, loaded into a MeshVoxelMeshInfo and
 * compared with the expected vertex loops and triangle lists. The last test skips the voxel and
 * calls buildPolygons on a view filled by hand.
 */
#include "utils/mesh/polygon_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/mesh/subdiv_test_support.h"

namespace {

using zvmeshtest::FixtureChannel;

// One mesh with its expected result. Entry i of polygons and entry i of polygonTriangles describe
// the same polygon, and the order of polygons, loop vertices and triangles all matter in the
// comparison.
struct PolygonTableCase {
  const char* name;
  int vertexCount;
  std::vector<int32_t> triangles;
  std::vector<int> visibility;  // per triangle; empty: no channel 6
  std::vector<int32_t> starts;  // channel 44
  std::vector<std::vector<int>> polygons;
  std::vector<std::vector<int>> polygonTriangles;
};

std::vector<FixtureChannel> polygonTableChannels(const PolygonTableCase& c) {
  std::vector<ZUtils::Vector> vertices(size_t(c.vertexCount));
  // Using i as x keeps all vertices apart. The expected results depend only on indices and
  // visibility bits.
  for (int i = 0; i < c.vertexCount; ++i) vertices[size_t(i)] = {float(i), float(i * i % 7), 0.0f};
  const auto n = uint32_t(c.triangles.size() / 3);
  std::vector<FixtureChannel> fixtureChannels = {
      {12, uint32_t(c.vertexCount), 0, 1, 0x1, subdivtest::vectorBytes(vertices)},
      {12, n, 1, 0, 0x2, subdivtest::intVectorBytes(c.triangles)}};
  if (!c.visibility.empty()) {
    std::vector<int32_t> info;
    // The visibility bits are the middle value of each triple, and material 0 is used throughout.
    for (const int bits : c.visibility) info.insert(info.end(), {0, bits, 0});
    fixtureChannels.push_back({12, n, 6, 0, 0x8, subdivtest::intVectorBytes(info)});
  }
  if (!c.starts.empty())
    fixtureChannels.push_back({4, uint32_t(c.starts.size()), 44, 0, 0, subdivtest::intVectorBytes(c.starts)});
  return fixtureChannels;
}

TEST(PolygonTable, RebuildsPolygonsFromInvisibleEdges) {
  // Bit e of a visibility value stands for the edge from corner e to the next corner. In the first
  // case 3 (binary 011) hides the edge 2-0 of triangle 0, 1, 2, and 6 (binary 110) hides the edge
  // 0-2 of triangle 0, 2, 3, so both join into one quad. An edge joins triangles only if both
  // sides hide it. A start vertex turns the loop without changing its direction.
  const PolygonTableCase cases[] = {
      {"quad", 4, {0, 1, 2, 0, 2, 3}, {3, 6}, {}, {{0, 1, 2, 3}}, {{0, 1}}},
      // The diagonal is edge 1 of the first triangle: the loop still follows
      // the visible edges.
      {"quad cut the other way", 4, {0, 1, 3, 1, 2, 3}, {5, 3}, {}, {{0, 1, 2, 3}}, {{0, 1}}},
      {"pentagon fan", 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {3, 2, 6}, {}, {{0, 1, 2, 3, 4}}, {{0, 1, 2}}},
      {"pentagon with a start vertex",
       5,
       {0, 1, 2, 0, 2, 3, 0, 3, 4},
       {3, 2, 6},
       {3},
       {{3, 4, 0, 1, 2}},
       {{0, 1, 2}}},
      {"no visibility data", 4, {0, 1, 2, 0, 2, 3}, {}, {}, {{0, 1, 2}, {0, 2, 3}}, {{0}, {1}}},
      {"neighbour marks the edge visible",
       4,
       {0, 1, 2, 0, 2, 3},
       {3, 7},
       {},
       {{0, 1, 2}, {0, 2, 3}},
       {{0}, {1}}},
      // Quads interleaved: polygons come in the order of their first triangle.
      {"two quads",
       8,
       {4, 5, 6, 0, 1, 2, 4, 6, 7, 0, 2, 3},
       {3, 3, 6, 6},
       {},
       {{4, 5, 6, 7}, {0, 1, 2, 3}},
       {{0, 2}, {1, 3}}},
  };
  for (const PolygonTableCase& c : cases) {
    subdivtest::VoxelFixture fixture;
    MeshVoxelMeshInfo view;
    ASSERT_TRUE(view.initFromVoxel(*fixture.add(polygonTableChannels(c)))) << c.name;
    // This must stop the test on a mismatch, because the loop below reads as many records as the
    // case expects.
    ASSERT_EQ(view.getNumPolygons(), int(c.polygons.size())) << c.name;
    const PolygonRecord* p = view.getPolygons();
    for (size_t i = 0; i < c.polygons.size(); ++i) {
      EXPECT_EQ(std::vector<int>(p[i].vertices, p[i].vertices + p[i].vertexCount), c.polygons[i]) << c.name;
      // A polygon with n vertices consists of n - 2 triangles, so the record needs no separate
      // triangle count.
      const int k = std::max(p[i].vertexCount - 2, 0);
      EXPECT_EQ(std::vector<int>(p[i].triangles, p[i].triangles + k), c.polygonTriangles[i]) << c.name;
    }
  }
}

TEST(PolygonTable, RefusesTrianglesOutsideTheVertices) {
  MeshVoxelMeshInfo view;
  view.vertices = ZUtils::PtrArray<ZUtils::Vector>(3);
  view.triangles = ZUtils::PtrArray<int32_t>(3);
  // With three vertices the valid indices are 0 to 2, so the 3 is just past the end. One such
  // index empties the whole table.
  view.triangles[0] = 0, view.triangles[1] = 1, view.triangles[2] = 3;
  const PolygonTable table = buildPolygons(view);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(table.data(), nullptr);
}

}  // namespace
