/*
 * Checks the mesh view that MeshVoxelMeshInfo builds from the channels of a voxel, and what it
 * writes back. Each voxel test describes its channels as FixtureChannel rows (element size,
 * element count, id, dependent id, flags, bytes), lets a VoxelFixture turn them into a voxel and
 * calls initFromVoxel before anything else on the view. Some tests then call storeToVoxel on the
 * same voxel and look at which channels were kept, rewritten or dropped. Normals exist only after
 * computeNormals, so a store without that call writes no channel 4.
 */
#include "utils/mesh/mesh_voxel_mesh_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/mesh/subdiv_test_support.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using subdivtest::intVectorBytes;
using subdivtest::vectorBytes;
using ZUtils::Vector;
using zvmeshtest::FixtureChannel;
using zvmeshtest::floatBytes;
using zvmeshtest::intBytes;

std::vector<FixtureChannel> meshViewQuad() {
  // Two triangles share the diagonal from vertex 0 to vertex 2 of a unit square. The vertices in
  // channel 0 name channel 1, the triangles, as their dependent id.
  return {{12, 4, 0, 1, 0x1, floatBytes({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})},
          {12, 2, 1, 0, 0x2, intBytes({0, 1, 2, 0, 2, 3})}};
}

TEST(MeshVoxelMeshInfo, WithoutTriangleInfoEveryEdgeIsVisibleAndMaterialZero) {
  subdivtest::VoxelFixture fixture;
  MeshVoxelMeshInfo view;
  ASSERT_TRUE(view.initFromVoxel(*fixture.add(meshViewQuad())));
  ASSERT_EQ(view.getNumFaces(), 2);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(view.getMaterialIDs()[t], 0);
    for (int e = 0; e < 3; ++e) EXPECT_NE(view.isEdgeVisible(t, e), 0);
  }
  // With every edge visible the diagonal separates the two triangles, so they are not merged into
  // one quad.
  EXPECT_EQ(view.getNumPolygons(), 2);
}

TEST(MeshVoxelMeshInfo, PacksTenTrianglesPerVisibilityWord) {
  // The last triangle is 24, 25, 26, which needs 27 vertices.
  std::vector<Vector> vertices(27);
  std::vector<int32_t> triangles, info;
  for (int t = 0; t < 25; ++t) {
    triangles.insert(triangles.end(), {t, t + 1, t + 2});
    // Each triple holds an unused 0 here, the edge visibility bits and the material id. Only
    // triangle 24 has visible edges, and each triangle's material id is its own index.
    info.insert(info.end(), {0, t == 24 ? 5 : 0, t});
  }
  // A shorter channel 6: triangles past it get material 0 and visible edges.
  subdivtest::VoxelFixture fixture;
  MeshVoxelMeshInfo view;
  ASSERT_TRUE(view.initFromVoxel(*fixture.add({{12, 27, 0, 1, 0x1, vectorBytes(vertices)},
                                               {12, 25, 1, 0, 0x2, intVectorBytes(triangles)},
                                               {12, 25, 6, 0, 0x8, intVectorBytes(info)}})));
  // 25 triangles at ten to a word take three words, the last one half used.
  ASSERT_EQ(view.edgeVisibility.count(), 3);
  // Triangle 24 is in word 24 / 10 = 2 at slot 4, so its three bits start at bit 4 * 3 = 12. The
  // value 5 is binary 101: edges 0 and 2 are visible and edge 1 is hidden.
  EXPECT_EQ(view.edgeVisibility[2], 5u << 12);
  EXPECT_NE(view.isEdgeVisible(24, 0), 0);
  EXPECT_EQ(view.isEdgeVisible(24, 1), 0);
  EXPECT_NE(view.isEdgeVisible(24, 2), 0);
  EXPECT_EQ(view.getMaterialIDs()[23], 23);

  // Cutting the data to 20 triples leaves triangles 20 to 24, the whole of the last word, without
  // an entry.
  info.resize(3 * 20);
  subdivtest::VoxelFixture shortFixture;
  MeshVoxelMeshInfo shortView;
  ASSERT_TRUE(shortView.initFromVoxel(*shortFixture.add({{12, 27, 0, 1, 0x1, vectorBytes(vertices)},
                                                         {12, 25, 1, 0, 0x2, intVectorBytes(triangles)},
                                                         {12, 20, 6, 0, 0x8, intVectorBytes(info)}})));
  EXPECT_EQ(shortView.getMaterialIDs()[19], 19);
  EXPECT_EQ(shortView.getMaterialIDs()[22], 0);
  // Five triangles without data give five groups of three set bits, although the removed entries
  // had hidden edges.
  EXPECT_EQ(shortView.edgeVisibility[2], 0x7u << 0 | 0x7u << 3 | 0x7u << 6 | 0x7u << 9 | 0x7u << 12);
}

TEST(MeshVoxelMeshInfo, MapChannelsFollowTheirDependentIds) {
  std::vector<FixtureChannel> fixtureChannels = meshViewQuad();
  fixtureChannels.push_back({12, 4, 1000, 1, 0x1, floatBytes({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})});
  // Five map vertices of 12 bytes make the 60 bytes. Their dependent id 2001 names a face list of
  // their own, so the map may have a vertex count different from the mesh.
  fixtureChannels.push_back({12, 5, 1001, 2001, 0x1, std::string(60, '\0')});
  fixtureChannels.push_back({12, 2, 2001, 0, 0x2, intBytes({0, 1, 2, 4, 3, 2})});
  fixtureChannels.push_back({12, 1, 1002, 2002, 0x1, std::string(12, '\0')});  // names no channel: left out
  fixtureChannels.push_back({16, 1, 1003, 1, 0x1, std::string(16, '\0')});     // 16-byte colours: left out
  subdivtest::VoxelFixture fixture;
  ZUtils::MeshVoxel* voxel = fixture.add(fixtureChannels);
  MeshVoxelMeshInfo view;
  ASSERT_TRUE(view.initFromVoxel(*voxel));
  ASSERT_EQ(view.getNumMapChannels(), 2);
  EXPECT_EQ(view.getMapChannel(0)->getChannelNumber(), 0);
  // Channel 1000 depends on channel 1, so its map shares the triangle array of the mesh and the
  // pointers are equal.
  EXPECT_EQ(view.getMapChannel(0)->getFaces(), view.getFaces());
  EXPECT_EQ(view.getMapChannel(1)->getChannelNumber(), 1);
  EXPECT_EQ(view.getMapChannel(1)->getNumVertices(), 5);
  EXPECT_EQ(view.getMapChannel(1)->getFaces()[3], 4);

  view.storeToVoxel(*voxel);
  ASSERT_NE(voxel->getChannel(1000), nullptr);
  EXPECT_EQ(voxel->getChannel(1000)->depId, 1);
  // A map that shares the mesh triangles keeps its dependent id 1 and gets no face channel of its
  // own.
  EXPECT_EQ(voxel->getChannel(2000), nullptr);
  ASSERT_NE(voxel->getChannel(1001), nullptr);
  EXPECT_EQ(voxel->getChannel(1001)->depId, 2001);
  EXPECT_EQ(subdivtest::channelInts(voxel->getChannel(2001), 3), std::vector<int32_t>({0, 1, 2, 4, 3, 2}));
  // Map channels that the view left out on reading are also gone from the voxel after the store.
  EXPECT_EQ(voxel->getChannel(1002), nullptr);
  EXPECT_EQ(voxel->getChannel(1003), nullptr);
}

TEST(MeshVoxelMeshInfo, StoreKeepsConstantsAndDropsStaleVelocities) {
  std::vector<FixtureChannel> fixtureChannels = meshViewQuad();
  fixtureChannels.push_back({12, 4, 7, 1, 0x1, floatBytes({1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0})});
  fixtureChannels.push_back({4, 1, 45, 0, 0x4, intBytes({1234})});
  fixtureChannels.push_back({4, 2, 40, 0, 0, intBytes({0, 1})});
  fixtureChannels.push_back({4, 1, 41, 0, 0, floatBytes({2})});
  subdivtest::VoxelFixture fixture;
  ZUtils::MeshVoxel* voxel = fixture.add(fixtureChannels);
  // The address is kept to show later that the store leaves this buffer in place instead of
  // replacing it with a copy.
  const void* constantData = voxel->getChannel(45)->data;

  MeshVoxelMeshInfo view;
  ASSERT_TRUE(view.initFromVoxel(*voxel));
  EXPECT_EQ(view.getCreaseEdges().count(), 2);
  EXPECT_EQ(view.getVelocities().count(), 4);
  view.storeToVoxel(*voxel);
  EXPECT_TRUE(voxel->sorted);
  ASSERT_NE(voxel->getChannel(7), nullptr);
  EXPECT_EQ(voxel->getChannel(4), nullptr);  // no normals computed
  // The view read two crease edge values from channel 40, yet the store does not write that
  // channel back.
  EXPECT_EQ(voxel->getChannel(40), nullptr);
  const ZUtils::MeshChannel* constant = voxel->getChannel(45);
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->data, constantData);
  EXPECT_EQ(constant->flags, 0x4u);
  EXPECT_EQ(*static_cast<const int32_t*>(constant->data), 1234);

  // A new vertex count leaves the velocities behind.
  MeshVoxelMeshInfo again;
  ASSERT_TRUE(again.initFromVoxel(*voxel));
  // The mesh had four vertices and four velocities. With five vertices the velocities no longer
  // match one to one.
  ZUtils::PtrArray<Vector> five(5);
  for (Vector& v : five) v = Vector(1, 2, 3);
  again.setVertices(five);
  again.computeNormals();
  again.storeToVoxel(*voxel);
  EXPECT_EQ(voxel->getChannel(7), nullptr);
  ASSERT_NE(voxel->getChannel(4), nullptr);
  EXPECT_EQ(voxel->getChannel(4)->numElements, 5u);
  EXPECT_NE(voxel->getChannel(45), nullptr);
  const ZUtils::MeshChannel* info = voxel->getChannel(6);
  ASSERT_NE(info, nullptr);
  // The fixture had no channel 6, so the written triples hold the defaults: all three edges
  // visible (7) and material 0 for both triangles.
  EXPECT_EQ(subdivtest::channelInts(info, 3), std::vector<int32_t>({0, 7, 0, 0, 7, 0}));
}

TEST(MeshVoxelMeshInfo, NormalsWeighByAreaAndUnusedVerticesGetZero) {
  subdivtest::VoxelFixture fixture;
  std::vector<FixtureChannel> fixtureChannels = {
      {12, 5, 0, 1, 0x1, floatBytes({0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 9, 9, 9})},
      {12, 2, 1, 0, 0x2, intBytes({0, 1, 2, 0, 3, 1})}};
  MeshVoxelMeshInfo view;
  ASSERT_TRUE(view.initFromVoxel(*fixture.add(fixtureChannels)));
  view.computeNormals();
  const Vector* n = view.getNormals();
  // Vertex 0: (0, 0, 4) from the larger triangle plus (0, 2, 0) from the other.
  EXPECT_NEAR(n[0].z, 4 / std::sqrt(20.0f), 1e-6);
  // The sum (0, 2, 4) has length sqrt(4 + 16), giving about 0.447 for y and 0.894 for z. Face
  // normals of equal weight would give 0.707 for both.
  EXPECT_NEAR(n[0].y, 2 / std::sqrt(20.0f), 1e-6);
  // No triangle uses vertex 4, so its sum has length zero. The result must be a plain zero vector
  // and not the NaN of a division by that length.
  EXPECT_EQ(n[4], Vector(0, 0, 0));
}

}  // namespace
