/*
 * Checks the meshes that the gizmo builders produce against fixed counts, part numbers and
 * dimensions. Each test has a builder fill a RasterMesh, together with light ranges keyed by type
 * or with draw tables, and reads the raw arrays back. In the manipulation mesh texCoord[0] carries
 * a part number and texCoord[1] an angle on parts 8 to 11, so several tests pick their vertices by
 * part. The last test reuses one mesh across builders, each of which must replace what the call
 * before it left.
 */
#include "zvdx/device/gizmo_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace zvdx::testing {
namespace {

constexpr double kGizmoTwoPi = 6.283185307179586;

TEST(GizmoMeshes, LightMeshHoldsEverySymbolAtItsRange) {
  RasterMesh mesh;
  LightGizmoRanges ranges;
  buildLightGizmoMesh(mesh, ranges);
  ASSERT_EQ(mesh.vertices.count, 636);
  ASSERT_EQ(mesh.indices.count, 636);
  // The indices just count up, so a range of vertices is also the same range of indices.
  for (int32_t i = 0; i < 636; ++i) ASSERT_EQ(mesh.indices.items[i], uint32_t(i));
  struct Row {
    int32_t type, first, count;
  };
  // The ranges cover the vertices without a gap: 24 + 108 + 176 + 40 + 30 + 22 + 96 + 140 = 636.
  // Types 9 and 11, 0 and 3, 1 and 4, and 2 and 5 share a range, so twelve types need eight
  // ranges.
  const Row rows[] = {{9, 0, 24},    {11, 0, 24},   {0, 24, 108},  {3, 24, 108},  {6, 132, 176}, {1, 308, 40},
                      {4, 308, 40},  {2, 348, 30},  {5, 348, 30},  {7, 378, 22},  {8, 400, 96},  {10, 496, 140}};
  ASSERT_EQ(ranges.size(), 12u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // Must come before the lookups below, because operator[] would add a missing type instead of
    // reporting it.
    ASSERT_TRUE(ranges.count(row.type));
    EXPECT_EQ(ranges[row.type].firstVertex, row.first);
    EXPECT_EQ(ranges[row.type].vertexCount, row.count);
  }
  for (int32_t i = 0; i < 636; ++i) {
    EXPECT_EQ(mesh.vertices.items[i].texCoord[0], 0.0f);
    EXPECT_EQ(mesh.vertices.items[i].texCoord[1], 0.0f);
  }
  // The box's corners and the sun arrow's tip.
  EXPECT_FLOAT_EQ(std::fabs(mesh.vertices.items[0].position[0]), 25.0f);
  float lowest = 0;
  for (int32_t i = 496; i < 636; ++i) lowest = std::min(lowest, mesh.vertices.items[i].position[2]);
  EXPECT_FLOAT_EQ(lowest, -66.3f);
}

// The ASSERT keeps items[0] from being read in an empty table. On failure it leaves only this
// helper, so the calling test goes on with its next checks.
void expectSingleItem(const RasterDrawList& table, uint32_t first, uint32_t count) {
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(table.items[0].firstIndex, first);
  EXPECT_EQ(table.items[0].indexCount, count);
}

TEST(GizmoMeshes, ManipulationAndSpecialMeshesHaveTheirSizesAndTables) {
  RasterMesh mesh;
  RasterDrawList a, b, c;
  makeManipulationGizmoMesh(mesh, a, b, c);
  EXPECT_EQ(mesh.vertices.count, 2230);
  EXPECT_EQ(mesh.indices.count, 12756);
  // The three tables split the index buffer end to end: 2640 + 9888 = 12528, and 12528 + 228 =
  // 12756.
  expectSingleItem(a, 0, 2640);
  expectSingleItem(b, 2640, 9888);
  expectSingleItem(c, 12528, 228);
  for (int32_t i = 0; i < mesh.indices.count; ++i) ASSERT_LT(mesh.indices.items[i], uint32_t(mesh.vertices.count));
  std::set<int> parts;
  for (int32_t i = 0; i < mesh.vertices.count; ++i) parts.insert(int(mesh.vertices.items[i].texCoord[0]));
  // Numbers 20 to 23 do not occur in this mesh. Comparing whole sets catches an extra part as well
  // as a missing one.
  const std::set<int> expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                  15, 16, 17, 18, 19, 24, 25, 26, 27, 28, 29};
  EXPECT_EQ(parts, expected);

  RasterMesh special;
  // The tables still hold the items of the first build, so finding a single item in each also
  // shows that old entries are dropped.
  makeSpecialGizmoMesh(special, a, b, c);
  EXPECT_EQ(special.vertices.count, 406);
  EXPECT_EQ(special.indices.count, 2208);
  expectSingleItem(a, 0, 1512);
  expectSingleItem(b, 1512, 228);
  expectSingleItem(c, 1740, 468);
  for (int32_t i = 0; i < special.vertices.count; ++i) EXPECT_EQ(special.vertices.items[i].texCoord[1], 1.0f);
}

TEST(GizmoMeshes, QuadCoversClipSpace) {
  RasterMesh mesh;
  RasterDrawList table;
  makeFullScreenQuad(mesh, table);
  ASSERT_EQ(mesh.indices.count, 6);
  // Two triangles, 3-1-0 and 0-2-3, which share the edge between vertices 0 and 3.
  const uint32_t expected[6] = {3, 1, 0, 0, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices.items[i], expected[i]);
  expectSingleItem(table, 0, 6);
  EXPECT_EQ(mesh.vertices.items[1].position[0], -1.0f);
  EXPECT_EQ(mesh.vertices.items[1].texCoord[0], 0.0f);
  EXPECT_EQ(mesh.vertices.items[2].texCoord[1], 1.0f);
}

TEST(GizmoMeshes, RingAnglesStayInRangeWithExactSeams) {
  RasterMesh mesh;
  RasterDrawList a, b, c;
  makeManipulationGizmoMesh(mesh, a, b, c);
  // Indexed directly by part number, hence 12 slots for parts up to 11.
  int seamZeros[12] = {}, seamFulls[12] = {};
  for (int32_t i = 0; i < mesh.vertices.count; ++i) {
    const RasterVertex& v = mesh.vertices.items[i];
    const int part = int(v.texCoord[0]);
    if (part < 8 || part > 11) {
      EXPECT_EQ(v.texCoord[1], 1.0f);
      continue;
    }
    ASSERT_GE(v.texCoord[1], 0.0f);
    // The bound is cast because 2π rounded to float lies slightly above the double value; a seam
    // vertex at exactly that float would fail against the double.
    ASSERT_LE(v.texCoord[1], float(kGizmoTwoPi));
    if (v.texCoord[1] == 0.0f) ++seamZeros[part];
    if (v.texCoord[1] == float(kGizmoTwoPi)) ++seamFulls[part];
  }
  for (int part = 8; part <= 10; ++part) {
    EXPECT_EQ(seamZeros[part], 8) << part;
    EXPECT_EQ(seamFulls[part], 8) << part;
  }
  EXPECT_EQ(seamZeros[11], 2);
  EXPECT_EQ(seamFulls[11], 2);
  // Neighbouring cross-sections continue each copy: no triangle spans the seam.
  for (int32_t t = 0; t < mesh.indices.count; t += 3) {
    const RasterVertex* v[3];
    for (int k = 0; k < 3; ++k) v[k] = &mesh.vertices.items[mesh.indices.items[t + k]];
    const int part = int(v[0]->texCoord[0]);
    if (part < 8 || part > 11) continue;
    const float lo = std::min({v[0]->texCoord[1], v[1]->texCoord[1], v[2]->texCoord[1]});
    const float hi = std::max({v[0]->texCoord[1], v[1]->texCoord[1], v[2]->texCoord[1]});
    // A triangle joining the last cross-section back to angle 0 would spread over almost 2π, about
    // 6.28, far more than 0.2.
    ASSERT_LT(hi - lo, 0.2f) << "triangle " << t / 3 << " of part " << part;
  }
}

TEST(GizmoMeshes, MoveArrowsHaveTheirDimensions) {
  RasterMesh mesh;
  RasterDrawList a, b, c;
  makeManipulationGizmoMesh(mesh, a, b, c);
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    double maxRadius = 0, minAlong = 1e9, maxShaft = 0, tip = 0;
    for (int32_t i = 0; i < mesh.vertices.count; ++i) {
      const RasterVertex& v = mesh.vertices.items[i];
      if (int(v.texCoord[0]) != 1 + axis) continue;
      const double along = v.position[axis];
      const double across = std::hypot(v.position[(axis + 1) % 3], v.position[(axis + 2) % 3]);
      maxRadius = std::max(maxRadius, across);
      minAlong = std::min(minAlong, along);
      // Vertices on the axis itself are left out, so the tip at 1.0 does not count and the result
      // is the farthest point that still has a radius.
      if (across > 1e-6) maxShaft = std::max(maxShaft, along);
      tip = std::max(tip, along);
    }
    EXPECT_NEAR(maxRadius, 0.05, 1e-6);
    EXPECT_NEAR(minAlong, 0.3, 1e-6);
    EXPECT_NEAR(maxShaft, 0.9315, 1e-6);
    EXPECT_NEAR(tip, 1.0, 1e-6);
  }
}

TEST(GizmoMeshes, RebuildingReplacesThePreviousBuild) {
  RasterMesh mesh;
  LightGizmoRanges ranges;
  RasterDrawList a, b, c;
  makeManipulationGizmoMesh(mesh, a, b, c);
  makeManipulationGizmoMesh(mesh, a, b, c);
  EXPECT_EQ(mesh.vertices.count, 2230);
  EXPECT_EQ(a.count, 1);
  // Plants an entry for a type the builder does not make; the size of 12 below holds only if the
  // old ranges are cleared.
  ranges[42] = {1, 2};
  buildLightGizmoMesh(mesh, ranges);
  EXPECT_EQ(mesh.vertices.count, 636);
  EXPECT_EQ(mesh.indices.count, 636);
  EXPECT_EQ(ranges.size(), 12u);
  makeFullScreenQuad(mesh, a);
  EXPECT_EQ(mesh.vertices.count, 4);
  EXPECT_EQ(a.count, 1);
}

}  // namespace
}  // namespace zvdx::testing
