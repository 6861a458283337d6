/*
 * Exercises addGeometry on triangle meshes, from raw positions and faces to the buffers and
 * constant words kept for the build. Corners that agree in position and in the attributes stored
 * with the vertex are welded into one, unusable triangles and channels are dropped, and what
 * remains decides the vertex stride and the mode words. Results are checked by reading channels
 * back and by comparing the warnings in the fixture's log. Other tests cover the tessellation
 * rate, connected components, the split between meshes and hair, and adding from several threads.
 * Where each case of a table adds a geometry, it gets a new wrapper with its device set by hand,
 * so that the geometry is number 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "zvdx/accel/blas_geometry_fixture.h"
#include "zvdx/accel/hair_geometry_data.h"

namespace zvdx {
namespace {

using testing::BLASGeometryTest;
using testing::channel;
using testing::faceInts;
using testing::quad;

TEST_F(BLASGeometryTest, BLASWrapper_BareTriangleUploadsPositionsOnly) {
  MeshGeometryData m;
  m.name = "tri";
  m.triangleCount = 1;
  m.channels.append(channel(GeometryChannel::kPositions, {{0, 0, 0}, {2, 0, 0}, {0, 3, 1}}, {0, 1, 2}));
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(g.vertexCount, 3);
  EXPECT_EQ(g.triangleCount, 1);
  // The constant word counts the stride in floats, whereas vertexStride counts it in bytes: 3
  // floats are 12 bytes.
  EXPECT_EQ(word(g, BLASGeometry::kVertexStrideWord), 3);
  EXPECT_EQ(g.vertexStride, 12u);
  EXPECT_EQ(word(g, BLASGeometry::kHasNormalWord), 0);
  EXPECT_EQ(word(g, BLASGeometry::kPrimaryUVSetsWord), 0);
  EXPECT_EQ(word(g, BLASGeometry::kMaterialIdModeWord), 0);
  EXPECT_EQ(word(g, BLASGeometry::kBLASIdWord), 7);
  EXPECT_EQ(word(g, BLASGeometry::kGeometryIndexWord), 0);
  EXPECT_EQ(word(g, BLASGeometry::kInputTrianglesWord), 1);
  EXPECT_EQ(word(g, BLASGeometry::kUVSlotBitsWord), 1);
  EXPECT_EQ(word(g, BLASGeometry::kWindChannelWord), -1);
  EXPECT_EQ(g.channels[BLASGeometry::kFaceMaterialIds].elementCount, 0u);
  EXPECT_EQ(read<float>(g, BLASGeometry::kVertices), (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 3, 1}));
  EXPECT_EQ(read<uint32_t>(g, BLASGeometry::kTriangles), (std::vector<uint32_t>{0, 1, 2}));
  // The low corner fills words 0 to 2 and the high corner words 4 to 6, with 1 in words 3 and 7.
  // The largest x, y and z of the three corners are 2, 3 and 1.
  const float box[8] = {0, 0, 0, 1, 2, 3, 1, 1};
  for (int w = 0; w < 8; ++w) EXPECT_EQ(floatWord(g, w), box[w]) << w;
  // The constant record is uploaded as one 240-byte element in 256 bytes.
  EXPECT_EQ(g.channels[BLASGeometry::kConstantRecord].elementCount, 1u);
  EXPECT_EQ(g.channels[BLASGeometry::kConstantRecord].elementSize, 240u);
  // D3D12 wants constant buffer views in multiples of 256 bytes, so the buffer is padded while the
  // element size stays at 240.
  EXPECT_EQ(g.uploadRefs[BLASGeometry::kConstantRecord][0].size(), 256u);
  EXPECT_EQ(testing::nameOf(g.uploadBuffers[BLASGeometry::kVertices][0]),
            "tri - Interleaved Vertices - Upload");
  const std::vector<uint32_t> record = read<uint32_t>(g, BLASGeometry::kConstantRecord);
  EXPECT_EQ(std::memcmp(record.data(), g.constants, 240), 0);
  EXPECT_TRUE(warnings().empty());
}

// Velocities close each welded vertex after its normal and UVs, where word
// 26 says; a mesh without usable ones keeps its vertex as it was.
TEST_F(BLASGeometryTest, BLASWrapper_VelocitiesCloseTheVertexOfADeformingMesh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The field at is the float offset of the velocity within a vertex: 3 behind a bare position, 6
  // when a normal comes between. Zero can stand for none because the position always sits there.
  const struct {
    const char* what;
    std::vector<ZUtils::Vector> velocities;
    bool normals;
    int subdivision;
    uint32_t at;  // 0: no velocities in the vertex
  } cases[] = {
      {"per position", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, false, 0, 3},
      {"after the normals", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, true, 0, 6},
      {"a non-finite one is still", {{1, 0, 0}, {nan, 0, 0}, {3, 0, 0}, {4, 0, 0}}, false, 0, 3},
      {"none", {}, false, 0, 0},
      {"fewer than the positions", {{1, 0, 0}, {2, 0, 0}}, false, 0, 0},
      {"subdivided", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad();
    m.subdivisionLevel = c.subdivision;
    if (c.normals)
      m.channels.append(channel(GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0, 0, 0, 0}));
    // The array is sized from the list first, so the copy below fits it exactly, even when the
    // list is empty.
    m.velocities = ZUtils::PtrArray<ZUtils::Vector>(int32_t(c.velocities.size()));
    std::copy(c.velocities.begin(), c.velocities.end(), m.velocities.data());
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(word(g, BLASGeometry::kVelocityFloatWord), int32_t(c.at));
    // Position, normal and velocity take three floats each, so the case with normals has a stride
    // of 9 and 4 x 9 = 36 floats in all.
    const uint32_t floats = (c.normals ? 6u : 3u) + (c.at ? 3u : 0u);
    EXPECT_EQ(word(g, BLASGeometry::kVertexStrideWord), int32_t(floats));
    if (!c.at) continue;
    const std::vector<float> v = read<float>(g, BLASGeometry::kVertices);
    ASSERT_EQ(v.size(), size_t(4) * floats);
    // The welded vertices follow the positions here: 0, 1, 2, 3.
    for (size_t i = 0; i < 4; ++i) {
      // A velocity that is not finite counts as standing still: vertex 1 of that case reads 0
      // while the others keep their values.
      const float x = std::isfinite(c.velocities[i].x) ? c.velocities[i].x : 0.0f;
      EXPECT_EQ(v[i * floats + c.at], x) << i;
      EXPECT_EQ(v[i * floats + c.at + 1], 0.0f) << i;
    }
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_WeldCountsAndSeamBits) {
  const struct {
    const char* what;
    bool seam;
    int subdivision;
    int64_t vertices;
  } cases[] = {{"shared edge", false, 0, 4}, {"uv seam", true, 0, 6}, {"uv seam subdivided", true, 1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad();
    m.subdivisionLevel = c.subdivision;
    // UVs per position, or a second set of UV indices on the second triangle.
    const std::vector<int> uvFaces =
        c.seam ? std::vector<int>{0, 1, 2, 6, 5, 3} : std::vector<int>{0, 1, 2, 2, 1, 3};
    // In the seam case positions 1 and 2 have UVs (1, 0) and (0, 1) in the first triangle but (.5,
    // 0) and (0, .5) in the second. Those corners cannot be welded, so 4 vertices become 6.
    m.channels.append(
        channel(GeometryChannel::kUVs,
                {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {.5f, 0, 0}, {0, .5f, 0}}, uvFaces));
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(g.vertexCount, c.vertices);
    EXPECT_EQ(word(g, BLASGeometry::kVertexStrideWord), 5);
    if (c.subdivision) {
      // Triangle 0's edge 1 (1 -> 2) and triangle 1's edge 0 (2 -> 1) are partners.
      const std::vector<int32_t> n = read<int32_t>(g, BLASGeometry::kNeighborData);
      ASSERT_EQ(n.size(), 6u);
      // Entry 3 x triangle + edge describes that edge's partner: its triangle in the low bits, its
      // edge number from bit 30 up, and bit 29 for the UV seam between them. So n[1] names
      // triangle 1, edge 0. The edges are paired although the two sides share no welded vertex,
      // which means that pairing must go by position.
      EXPECT_EQ(n[1], int32_t(0x20000000u | 1u | (0u << 30)));
      EXPECT_EQ(n[3], int32_t(0x20000000u | 0u | (1u << 30)));
      // An outer edge has no partner and holds -1.
      EXPECT_EQ(n[0], -1);
      // A subdivided quad without a primary UV set gets 4 instead, as the test of large levels
      // below shows.
      EXPECT_EQ(word(g, BLASGeometry::kSubdivisionModeWord), 6);
    } else {
      EXPECT_EQ(g.channels[BLASGeometry::kNeighborData].elementCount, 0u);
    }
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_MaterialIdModes) {
  // A positive mode is the one id used by the whole mesh, -1 means one id per triangle in the
  // buffer, -2 means two, and 0 means no ids. An id of -1 drops its triangle, whereas -3 keeps it
  // without adding an id of its own, so {5, -3} comes out as plain 5.
  const struct {
    std::vector<int> ids;
    int32_t mode;
    std::vector<int32_t> buffer;
    int64_t triangles, vertices;
  } cases[] = {
      {{5, 5}, 5, {}, 2, 4},
      {{5, -3}, 5, {}, 2, 4},
      {{-3, -3}, 0, {}, 2, 4},
      {{1, 2}, -1, {1, 2}, 2, 4},
      {{-1, 2}, 2, {}, 1, 3},                  // the dropped triangle leaves one id
      {{1, 2, 3, 4}, -2, {1, 2, 3, 4}, 2, 4},  // two ids per triangle
      {{1, -1, 3, 2}, -2, {1, 3}, 1, 3},       // the second triangle's first id drops it
      {{1, 2, 3}, 0, {}, 2, 4},                // neither one nor two per triangle: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad();
    // Two ids per triangle are laid out as all the first ids, then all the second ids. In {1, -1,
    // 3, 2} triangle 1 has first id -1 and goes, while triangle 0 keeps ids[0] = 1 and ids[2] = 3.
    m.faceChannels.append(faceInts(FaceDataChannel<int>::kMaterialIds, c.ids));
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(word(g, BLASGeometry::kMaterialIdModeWord), c.mode);
    EXPECT_EQ(read<int32_t>(g, BLASGeometry::kFaceMaterialIds), c.buffer);
    EXPECT_EQ(g.triangleCount, c.triangles);
    EXPECT_EQ(g.vertexCount, c.vertices);
    EXPECT_EQ(read<uint32_t>(g, BLASGeometry::kTriangles).size(), size_t(3 * c.triangles));
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_DroppedTriangleLeavesOnlyKeptCorners) {
  MeshGeometryData m = quad();
  m.faceChannels.append(faceInts(FaceDataChannel<int>::kMaterialIds, {-1, 2}));
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  // Vertices are numbered in the order in which the kept corners first use them. Triangle 1 refers
  // to positions 2, 1 and 3, so these become 0, 1 and 2, and position 0 is not stored.
  EXPECT_EQ(read<float>(g, BLASGeometry::kVertices), (std::vector<float>{0, 1, 0, 1, 0, 0, 1, 1, 0}));
  EXPECT_EQ(read<uint32_t>(g, BLASGeometry::kTriangles), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(BLASGeometryTest, BLASWrapper_UVSetsAndComponents) {
  // A vertex holds 3 floats of position plus sets x components of the primary UVs: 3 + 1 x 3 = 6
  // with a real w, 3 + 2 x 2 = 7 with two sets. A w as small as 1e-13 counts as zero and adds no
  // component.
  const struct {
    const char* what;
    std::vector<ZUtils::Vector> uvs;
    bool twoSets;
    bool asData;
    int32_t sets, components, floatsPerVertex;
  } cases[] = {
      {"flat w", {{0, 0, 0}, {1, 0, 1e-13f}, {0, 1, 0}, {1, 1, 0}}, false, false, 1, 2, 5},
      {"one w", {{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 0}, {1, 1, 0}}, false, false, 1, 3, 6},
      {"two sets", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true, false, 2, 2, 7},
      {"two sets as data", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true, true, 2, 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad();
    std::vector<int> faces = {0, 1, 2, 2, 1, 3};
    // A second UV set is a second run of six corner indices into the same values. This one gives
    // each position a single value, so it splits no vertex.
    if (c.twoSets) faces.insert(faces.end(), {3, 2, 1, 1, 2, 0});
    if (c.asData) {
      GeometryChannel primary =
          channel(GeometryChannel::kUVs, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}, 1);
      // Once a channel is flagged primary, the unflagged one goes to a data buffer of its own and
      // the vertex holds only the flagged UVs: 3 + 2 = 5 floats. In the other cases the only UV
      // channel serves as primary without the flag.
      primary.primary = true;
      m.channels.append(primary);
    }
    GeometryChannel uv = channel(GeometryChannel::kUVs, c.uvs, faces, 4);
    uv.setId = 42;
    m.channels.append(uv);
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(word(g, BLASGeometry::kVertexStrideWord), c.floatsPerVertex);
    if (c.asData) {
      EXPECT_EQ(word(g, BLASGeometry::kPrimaryUVSetsWord), 1);
      EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 1);
      // Words 28 to 30 describe the first data channel by its index, its set id and its floats per
      // vertex, here 2 x 2 = 4.
      const int32_t d[4] = {word(g, 28), word(g, 29), word(g, 30), word(g, 31)};
      EXPECT_EQ(d[0], 4);
      EXPECT_EQ(d[1], 42);
      EXPECT_EQ(d[2], c.sets * c.components);
      EXPECT_EQ(d[3], 0);
      // Per welded vertex: set 0's then set 1's components.
      const std::vector<float> values = read<float>(g, BLASGeometry::kFirstUVSet);
      ASSERT_EQ(values.size(), size_t(g.vertexCount * 4));
      // Corner 0 has UV index 0 in set 0 and index 3 in set 1, which gives (0, 0) followed by (1,
      // 1).
      EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 4), (std::vector<float>{0, 0, 1, 1}));
    } else {
      EXPECT_EQ(word(g, BLASGeometry::kPrimaryUVSetsWord), c.sets);
      EXPECT_EQ(word(g, BLASGeometry::kPrimaryUVComponentsWord), c.components);
      EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 0);
    }
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_SurplusDataChannelsAreDroppedWithWarnings) {
  for (const bool withColors : {false, true}) {
    SCOPED_TRACE(withColors);
    // The log belongs to the fixture and outlives a pass of the loop, while the check below
    // expects exactly one warning per pass.
    log->lines.clear();
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad("many");
    const std::vector<ZUtils::Vector> uvs = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const int secondary = withColors ? 8 : 9;
    // Channel 0 becomes the primary set and takes no data slot. Channels 1 to 8 fill the eight
    // slots, after which either channel 9 or the vertex colours find none free.
    for (int i = 0; i <= secondary; ++i)
      m.channels.append(channel(GeometryChannel::kUVs, uvs, {0, 1, 2, 2, 1, 3}, i, "uv"));
    if (withColors) {
      GeometryChannel colors;
      colors.kind = GeometryChannel::kColors;
      // Four colours are enough for indices up to 3, so the full slots are the only reason to drop
      // this channel.
      colors.colors = ZUtils::PtrArray<ZUtils::AColor>(4);
      colors.faces = testing::ints({0, 1, 2, 2, 1, 3});
      m.colorChannels.append(colors);
    }
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 8);
    EXPECT_EQ(word(g, BLASGeometry::kChannelRoleWord), 0);
    const std::vector<std::string> w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], withColors
                        ? "Vertex color data in mesh 'many' dropped because the maximum number (8) of "
                          "supported data channels was already reached!"
                        : "UV channel (idx : 9, name : 'uv') in mesh 'many' dropped because the maximum "
                          "number (8) of supported UV channels was already reached !");
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_InvalidChannelsAreIgnoredWithWarnings) {
  MeshGeometryData m = quad("bad");
  m.channels.append(
      channel(GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0, 0, 0, 1}));  // index 1 out of range
  m.channels.append(
      channel(GeometryChannel::kUVs, {{0, 0, 0}}, {0, 0, 0}, 3, "short"));  // 3 indices for 2 triangles
  GeometryChannel colors;
  colors.kind = GeometryChannel::kColors;
  // Two colours cannot serve the indices 2 and 3 below.
  colors.colors = ZUtils::PtrArray<ZUtils::AColor>(2);
  colors.faces = testing::ints({0, 1, 2, 2, 1, 3});
  m.colorChannels.append(colors);
  // A bad optional channel costs only itself: the mesh is still added, with bare positions and a
  // stride of 3. The warnings are compared as a list, so their order of normals, UVs, colours
  // matters too.
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(word(g, BLASGeometry::kVertexStrideWord), 3);
  EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 0);
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "Invalid normals provided for mesh 'bad', they will be ignored !",
                "Invalid UVs (idx : 3, name : 'short') provided for mesh 'bad', they will be ignored !",
                "Invalid Vertex Colors provided for mesh 'bad', they will be ignored !"}));
}

TEST_F(BLASGeometryTest, BLASWrapper_UnusablePositionsAddNothing) {
  const struct {
    const char* what;
    std::vector<ZUtils::Vector> positions;
    std::vector<int> faces;
    // The index list is checked against this count: 2 triangles need 6 indices, so a list of 3 is
    // refused.
    int32_t triangles;
  } cases[] = {
      {"index out of range", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, 1},
      {"negative index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, -1, 2}, 1},
      {"too few indices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 2},
      {"no vertices", {}, {0, 1, 2}, 1},
      {"no triangles", {{0, 0, 0}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One wrapper can serve all the cases because a refused mesh must leave no trace, neither an
    // entry in buildOrder nor a used index.
    MeshGeometryData m;
    m.triangleCount = c.triangles;
    m.channels.append(channel(GeometryChannel::kPositions, c.positions, c.faces));
    EXPECT_EQ(blas->addGeometry(m, false), -1);
    EXPECT_EQ(blas->buildOrder.count, 0);
    EXPECT_EQ(blas->nextGeometryIndex, 0);
  }
  MeshGeometryData none;  // no position channel at all
  none.triangleCount = 1;
  none.channels.append(channel(GeometryChannel::kNormals, {{0, 0, 1}}, {0, 0, 0}));
  EXPECT_EQ(blas->addGeometry(none, false), -1);
}

TEST_F(BLASGeometryTest, BLASWrapper_NonFiniteAndDegenerateFacesDoNotBreakTheUpload) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MeshGeometryData m;
  m.name = "odd";
  m.triangleCount = 3;
  m.subdivisionLevel = -1;  // neighbour data, the perimeter and the rate all see every face
  m.channels.append(channel(GeometryChannel::kPositions,
                            {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {2, 0, 0}},
                            {0, 1, 2, 0, 3, 1, 0, 1, 4}));  // a NaN corner, then a zero-area face
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  // The NaN face goes but the flat one stays: positions 0, 1 and 4 lie on one line, yet they are
  // finite. Position 3 was used only by the dropped face, so 4 of the 5 positions become vertices.
  EXPECT_EQ(g.triangleCount, 2);
  EXPECT_EQ(g.vertexCount, 4);
  EXPECT_TRUE(std::isfinite(g.meanPerimeter));
  EXPECT_LT(g.subdivision(), 0);
  EXPECT_EQ(floatWord(g, 4), 2.0f);  // the box ignores the NaN vertex
  EXPECT_EQ(floatWord(g, 0), 0.0f);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"Dropped 1 triangles with non-finite vertex positions in mesh 'odd'."});
}

// For this quad of two triangles the limit falls between levels 14 and 15. Beyond it the mesh is
// still added, but without subdivision and neighbour data.
TEST_F(BLASGeometryTest, BLASWrapper_SubdivisionTooLargeIsSkipped) {
  for (const int level : {14, 15}) {
    SCOPED_TRACE(level);
    log->lines.clear();
    BLASWrapper b("b");
    b.perDevice.setCount(1);
    b.perDevice[0].device = device.get();
    MeshGeometryData m = quad("big");
    m.subdivisionLevel = level;
    ASSERT_EQ(b.addGeometry(m, false), 0);
    const BLASGeometry& g = *b.geometry(0);
    if (level == 15) {
      EXPECT_EQ(g.subdivision(), 0);
      EXPECT_EQ(g.channels[BLASGeometry::kNeighborData].elementCount, 0u);
      EXPECT_EQ(warnings(),
                std::vector<std::string>{"Skipping subdivision for object 'big' which is too large."});
    } else {
      EXPECT_EQ(g.subdivision(), 14);
      EXPECT_EQ(g.tessellationCode, 14);
      EXPECT_EQ(g.channels[BLASGeometry::kNeighborData].elementCount, 6u);
      EXPECT_EQ(word(g, BLASGeometry::kSubdivisionModeWord), 4);  // no primary UV set
      EXPECT_TRUE(warnings().empty());
    }
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_SecondGeometryDropsSubdivisionOfBoth) {
  MeshGeometryData m = quad("first");
  m.subdivisionLevel = 2;
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  // This reference is used again after the next addGeometry, so adding a geometry must not move
  // the existing ones in memory.
  BLASGeometry& first = *blas->geometry(0);
  ASSERT_EQ(first.subdivision(), 2);
  ASSERT_EQ(first.channels[BLASGeometry::kNeighborData].elementCount, 6u);
  m.name = "second";
  ASSERT_EQ(blas->addGeometry(m, false), 1);
  const BLASGeometry& second = *blas->geometry(1);
  // Subdivision lasts only while a mesh is alone in its BLAS. The first one was already stored
  // with level 2, so adding the second has to go back, drop its neighbour data and update its
  // uploaded constant record too.
  EXPECT_EQ(first.subdivision(), 0);
  EXPECT_EQ(second.subdivision(), 0);
  EXPECT_EQ(first.channels[BLASGeometry::kNeighborData].elementCount, 0u);
  EXPECT_EQ(read<int32_t>(first, BLASGeometry::kConstantRecord)[BLASGeometry::kSubdivisionWord], 0);
  EXPECT_EQ(blas->nextGeometryIndex, 2);
  EXPECT_EQ(blas->buildOrder.count, 2);
}

TEST_F(BLASGeometryTest, BLASWrapper_MeshAndHairFamiliesDoNotMix) {
  HairStrandData strands;
  strands.vertexCounts = testing::ints({2});
  strands.firstVertex = testing::ints({0});
  strands.positions = testing::vectors({{0, 0, 0}, {0, 0, 1}});
  HairGeometryData hair;
  hair.strands = &strands;
  hair.positions = strands.positions;
  hair.orientations = testing::vectors({{0, 0, 0.1f}, {0, 0, 0.1f}});
  MeshGeometryData name;
  name.name = "hair";
  ASSERT_EQ(blas->addGeometry(name, false, &hair), 0);
  EXPECT_TRUE(blas->isAABBGeometry());
  // The first geometry settles whether the BLAS holds boxes or triangles. The other kind is then
  // refused before it uses up an index, in this order and in the reverse one below.
  EXPECT_EQ(blas->addGeometry(quad(), true), -1);
  EXPECT_EQ(blas->buildOrder.count, 1);
  EXPECT_EQ(blas->nextGeometryIndex, 1);

  BLASWrapper meshes("m");
  meshes.perDevice.setCount(1);
  meshes.perDevice[0].device = device.get();
  ASSERT_EQ(meshes.addGeometry(quad(), false), 0);
  EXPECT_EQ(meshes.addGeometry(name, false, &hair), -1);
  EXPECT_EQ(meshes.buildOrder.count, 1);
}

// A negative subdivision asks for a rate worked out from the mean perimeter and is then stored as
// minus that rate; zero and positive levels stay as they are, with rate 0. At level 2 without an
// edge length the divisor d is 0.01, so perimeter 3 gives int(3 x 0.01 / 0.01 + 0.5) = 3. Very
// many triangles lower the rate: perimeter 4 would give 4, but 10000000 triangles bring it to 2.
TEST(BLASWrapperTessellation, BLASGeometry_TessellationRate) {
  const struct {
    const char* what;
    int32_t subdivision;
    int32_t level;
    float edgeLength;
    float meanPerimeter;
    int64_t triangles;
    int32_t rate;
    int32_t after;
  } cases[] = {
      {"level 2, no edge length", -1, 2, -1, 3.0f, 2, 3, -3},
      {"uniform subdivision", 2, 2, -1, 3.0f, 2, 0, 2},
      {"none", 0, 2, -1, 3.0f, 2, 0, 0},
      {"level 0", -1, 0, -1, 3.0f, 2, 1, -1},
      {"capped at level 1", -1, 1, -1, 1e6f, 2, 128, -128},
      {"at least 1", -1, 3, -1, 0.0f, 2, 1, -1},
      // e = 0.5 x 0.01 x 3 = 0.015 > d = 0.01: d = e, rate = int(3 x 0.01 / 0.015 + 0.5) = 2.
      {"edge length above the factor", -1, 2, 0.5f, 3.0f, 2, 2, -2},
      // e = 0.1 x 0.01 x 3 = 0.003 < d: d = sqrt(0.01 x 0.003), rate = int(0.03 / 0.005477 + 0.5) = 5.
      {"edge length below the factor", -1, 2, 0.1f, 3.0f, 2, 5, -5},
      {"too many triangles", -1, 2, -1, 4.0f, 10000000, 2, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BLASGeometry g;
    g.setSubdivision(c.subdivision);
    g.meanPerimeter = c.meanPerimeter;
    g.triangleCount = c.triangles;
    EXPECT_EQ(g.updateTessellationRate(c.edgeLength, c.level, false, true), c.rate);
    EXPECT_EQ(g.subdivision(), c.after);
    EXPECT_EQ(g.tessellationCode, c.after);
  }
}

TEST(BLASWrapperTessellation, BLASGeometry_RateChangesOnlyBeyondTheBand) {
  BLASGeometry g;
  g.setSubdivision(-1);
  g.meanPerimeter = 3.0f;
  ASSERT_EQ(g.updateTessellationRate(-1, 2, false, true), 3);
  // The flag is cleared by hand so that the next check sees only what the following call does.
  g.tessellationChanged = false;
  g.meanPerimeter = 3.4f;  // rate 3 again: inside the band
  EXPECT_EQ(g.updateTessellationRate(-1, 2, false, false), 3);
  EXPECT_FALSE(g.tessellationChanged);
  g.meanPerimeter = 4.0f;  // rate 4: 4 / 3 is above 1.25
  EXPECT_EQ(g.updateTessellationRate(-1, 2, false, false), 4);
  EXPECT_TRUE(g.tessellationChanged);
  EXPECT_EQ(g.subdivision(), -4);
  g.tessellationChanged = false;
  // A new quality level changes the geometry only when asked to.
  g.updateTessellationRate(-1, 3, false, false);
  // The third argument decides whether a new level counts: with false the flag and the stored rate
  // stay as they were, and with true the call below marks the geometry changed.
  EXPECT_FALSE(g.tessellationChanged);
  EXPECT_EQ(g.subdivision(), -4);
  g.updateTessellationRate(-1, 2, true, false);
  EXPECT_TRUE(g.tessellationChanged);
  // A new edge length marks it changed too.
  g.tessellationChanged = false;
  g.updateTessellationRate(0.5f, 2, false, false);
  EXPECT_TRUE(g.tessellationChanged);
  EXPECT_EQ(g.edgeLength, 0.5f);
}

// A single shared vertex is enough to join two triangles, and components are numbered by their
// first triangle. In the last case triangle 2 shares vertex 5 with triangle 1 and vertex 1 with
// triangle 0, so triangle 1 ends with label 0 although it touches triangle 0 nowhere itself.
TEST(BLASWrapperComponents, ConnectedComponents_LabelsInOrderOfFirstAppearance) {
  const struct {
    std::vector<int> faces;
    int32_t vertices;
    std::vector<int32_t> labels;
    int32_t count;
  } cases[] = {
      {{}, 3, {}, 0},
      {{0, 1, 2}, 3, {0}, 1},
      {{3, 4, 5, 0, 1, 2, 2, 1, 6}, 7, {0, 1, 1}, 2},
      {{0, 1, 2, 3, 4, 5, 5, 6, 1}, 7, {0, 0, 0}, 1},  // the third triangle joins the first two
  };
  for (const auto& c : cases) {
    // Starting at -1 exposes an output that was never written, even in the empty case, where the
    // expected count is 0.
    int32_t count = -1;
    const std::vector<int32_t> labels = computeConnectedComponents(
        c.vertices, c.faces.empty() ? nullptr : c.faces.data(), int32_t(c.faces.size() / 3), count);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_PerFaceBuffers) {
  MeshGeometryData m = quad();
  m.faceChannels.append(faceInts(FaceDataChannel<int>::kEdgeVisibility, {0x3F}));
  FaceDataChannel<ZUtils::Vector> elements;
  elements.kind = FaceDataChannel<ZUtils::Vector>::kElementVectors;
  elements.data = testing::vectors({{1, 2, 3}, {4, 5, 6}});
  m.faceVectorChannels.append(elements);
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(read<int32_t>(g, BLASGeometry::kEdgeVisibility), std::vector<int32_t>{0x3F});
  EXPECT_EQ(word(g, BLASGeometry::kEdgeVisibilityWordsWord), 1);
  // Only x and y of each vector are stored, 8 bytes per triangle, so the z values 3 and 6 do not
  // appear.
  EXPECT_EQ(read<float>(g, BLASGeometry::kElementVectors), (std::vector<float>{1, 2, 4, 5}));
  EXPECT_EQ(g.channels[BLASGeometry::kElementVectors].elementSize, 8u);
  // The two triangles share an edge, so both carry label 0 and there is one component.
  EXPECT_EQ(read<int32_t>(g, BLASGeometry::kConnectedComponents), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(g.componentCount, 1);

  // Element vectors fewer than the triangles are refused instead of read past their end.
  MeshGeometryData shortElements = quad("short");
  // One vector cannot cover two triangles. The channel is left out with a warning, and the mesh
  // still gets index 1.
  elements.data = testing::vectors({{1, 2, 3}});
  shortElements.faceVectorChannels.append(elements);
  ASSERT_EQ(blas->addGeometry(shortElements, false), 1);
  EXPECT_EQ(blas->geometry(1)->channels[BLASGeometry::kElementVectors].elementCount, 0u);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(BLASGeometryTest, BLASWrapper_GeometriesAddedFromSeveralThreadsGetDistinctIndices) {
  constexpr int kThreads = 8;
  // The start value -2 is neither an index nor the failure result -1, so an element that was never
  // written would stand out. Each thread writes only its own element, and the vector is read after
  // the joins.
  std::vector<int32_t> indices(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { indices[size_t(i)] = blas->addGeometry(quad("voxel"), true); });
  for (std::thread& t : threads) t.join();
  std::sort(indices.begin(), indices.end());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(indices[size_t(i)], i);
  ASSERT_EQ(blas->buildOrder.count, kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // The threads may finish in any order, hence the sort above, but place i of buildOrder must
    // still hold geometry i. Taking an index and appending to the list therefore have to act as
    // one step within addGeometry.
    EXPECT_EQ(blas->buildOrder[i]->geometryIndex, i);
    EXPECT_EQ(blas->geometry(i), blas->buildOrder[i]);
    EXPECT_EQ(blas->buildOrder[i]->vertexCount, 4);
  }
}

}  // namespace
}  // namespace zvdx
