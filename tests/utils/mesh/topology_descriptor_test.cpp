/*
 * Checks how vertices that join polygons in a non-manifold way are split, and how corner and
 * crease sharpness is collected. Each test turns polygons into an in-memory voxel, opens a view on
 * it, builds a descriptor over that view and runs the step under test. Results are read from the
 * descriptor's arrays and, since a geometry split changes the view itself, from the view too. The
 * map channel tests add a UV channel and call buildChannelPolygons before any split, pinning or
 * transfer; pinning and transfer also take a geometry descriptor of the same view.
 */
#include "utils/mesh/topology_descriptor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "utils/mesh/subdiv_test_support.h"
#include "utils/mesh/mesh_voxel_mesh_info.h"

namespace {

using subdivtest::Polygons;
using ZUtils::Vector;
using zvmeshtest::FixtureChannel;

// Places vertex i on a lattice five wide, so index 7 lands at (2, 1, 0.25). The x and y pair
// differs for every index, so two equal positions can only come from copies of one vertex.
Polygons topologyPolygons(int vertexCount, std::vector<std::vector<int>> faces) {
  Polygons p;
  for (int i = 0; i < vertexCount; ++i)
    p.vertices.push_back({float(i % 5), float(i / 5), float(i % 3) * 0.25f});
  p.faces = std::move(faces);
  return p;
}

// A view of the polygons, with extra channels.
struct TopologyView {
  explicit TopologyView(const Polygons& p, std::vector<FixtureChannel> extra = {}) {
    std::vector<FixtureChannel> fixtureChannels = subdivtest::polygonChannels(p);
    fixtureChannels.insert(fixtureChannels.end(), extra.begin(), extra.end());
    // A failed initialisation is only recorded here, because a constructor cannot use the ASSERT
    // macros; the tests assert ok before they touch the view.
    ok = view.initFromVoxel(*fixture.add(fixtureChannels));
  }
  // Declared before view and so destroyed after it: the voxel and the channel bytes it points to
  // stay valid for the view's whole life.
  subdivtest::VoxelFixture fixture;
  MeshVoxelMeshInfo view;
  bool ok = false;
};

// Pairs each pinned vertex with its sharpness. Repeated vertices fold into one entry and the last
// sharpness wins, so tests that care how often a vertex is pinned count the entries themselves.
std::map<int, float> topologyCorners(const TopologyDescriptor& d) {
  std::map<int, float> m;
  for (int i = 0; i < d.cornerVertices.count(); ++i) m[d.cornerVertices[i]] = d.cornerSharpness[i];
  return m;
}

TEST(TopologyDescriptor, SplitsAVertexSharedByTwoQuadsOnly) {
  // Quads (0, 1, 2, 3) and (2, 4, 5, 6) touch at vertex 2.
  TopologyView t(topologyPolygons(7, {{0, 1, 2, 3}, {2, 4, 5, 6}}));
  ASSERT_TRUE(t.ok);
  GeometryDescriptor d(&t.view);
  ASSERT_TRUE(d.splitNonManifoldVertices());
  // Vertex 2 becomes one vertex per quad: 7 - 1 + 2 = 8.
  EXPECT_EQ(t.view.getNumVertices(), 8);
  const PolygonRecord* p = t.view.getPolygons();
  // Both corners referred to vertex 2 before the split.
  const int first = p[0].vertices[2], second = p[1].vertices[0];
  EXPECT_NE(first, second);
  EXPECT_EQ(topologyCorners(d), (std::map<int, float>{{first, 100.0f}, {second, 100.0f}}));
  EXPECT_EQ(t.view.getVertices()[first], t.view.getVertices()[second]);
  // The triangles follow their polygons' copies.
  std::set<int> used(t.view.getFaces(), t.view.getFaces() + t.view.getNumFaces() * 3);
  // Eight different indices for eight vertices: the split leaves no vertex behind that no triangle
  // uses.
  EXPECT_EQ(used.size(), 8u);
}

TEST(TopologyDescriptor, SplitsBothEndsOfAFinAndNeighboursCaughtBetween) {
  // Edge 0-1 carries triangle (8, 0, 1) and two quads; vertex 8 is the
  // centre of a closed fan that meets both 0 and 1 through two-polygon edges.
  // Once 8 is split, the fan's rim vertices 20 and 21, joined to it by
  // two-polygon edges and already on two border edges, would be on four.
  TopologyView t(topologyPolygons(22, {{8, 0, 1}, {8, 1, 20}, {8, 20, 21}, {8, 21, 0}, {1, 0, 4, 5}, {0, 1, 6, 7}}));
  ASSERT_TRUE(t.ok);
  GeometryDescriptor d(&t.view);
  ASSERT_TRUE(d.splitNonManifoldVertices());
  std::set<int> split;
  // The flags are indexed by the vertex numbers from before the split, hence the fixed 22 rather
  // than the view's new count.
  for (int v = 0; v < 22; ++v)
    if (d.splitFlag[v]) split.insert(v);
  EXPECT_EQ(split, (std::set<int>{0, 1, 8, 20, 21}));
  // Four polygon corners at 0, 1 and 8, two at 20 and 21.
  EXPECT_EQ(t.view.getNumVertices(), 22 - 5 + 3 * 4 + 2 * 2);
  // One entry per copy: 3 * 4 + 2 * 2 = 16. The vertex count above is larger because it also holds
  // the 17 vertices left unsplit, 13 of which belong to no polygon.
  EXPECT_EQ(d.cornerVertices.count(), 16);
  for (const float s : d.cornerSharpness) EXPECT_EQ(s, 100.0f);
}

TEST(TopologyDescriptor, LeavesAClosedManifoldMeshAlone) {
  // The box comes from a fixed system path. For a file that cannot be opened, readObjPolygons
  // returns no polygons instead of reporting an error.
  TopologyView t(subdivtest::readObjPolygons("/usr/share/assimp/models/OBJ/box.obj"));
  ASSERT_TRUE(t.ok);
  // Pointers are compared, not contents: with nothing to split, the view has to keep its very
  // arrays, not swap in equal copies.
  const Vector* before = t.view.getVertices();
  const int32_t* triangles = t.view.getFaces();
  GeometryDescriptor d(&t.view);
  EXPECT_FALSE(d.splitNonManifoldVertices());
  EXPECT_EQ(t.view.getVertices(), before);
  EXPECT_EQ(t.view.getFaces(), triangles);
  EXPECT_EQ(d.splitVertices.count(), 0);
}

TEST(TopologyDescriptor, PinsTheFourVerticesOfASingleQuad) {
  TopologyView t(topologyPolygons(4, {{0, 1, 2, 3}}));
  ASSERT_TRUE(t.ok);
  GeometryDescriptor d(&t.view);
  // Every vertex of a lone quad ends two border edges. The map folds repeats, so this checks which
  // vertices are pinned and not how often.
  d.pinBorderVertices();
  EXPECT_EQ(topologyCorners(d), (std::map<int, float>{{0, 100.f}, {1, 100.f}, {2, 100.f}, {3, 100.f}}));
}

TEST(TopologyDescriptor, DropsInconsistentCornerAndCreaseArrays) {
  // Corners need one value per index, creases one value per two indices. The first row breaks only
  // the corners (3 against 2), the second only the creases (3 indices against 2 values), and the
  // third keeps both, which shows that one bad pair of arrays does not discard the other.
  const struct {
    int corners, cornerValues, creaseIndices, creaseValues;
    int keptCorners, keptCreases;
  } cases[] = {{3, 2, 2, 1, 0, 1}, {2, 2, 3, 2, 2, 0}, {1, 1, 4, 2, 1, 2}};
  for (const auto& c : cases) {
    // All corner indices are vertex 1, so the second row also shows that repeated corners are kept
    // as two entries.
    std::vector<int32_t> cornerIndices(size_t(c.corners), 1), creaseIndices(size_t(c.creaseIndices));
    // Alternating 0 and 1 makes each complete pair the quad's edge 0-1.
    for (int i = 0; i < c.creaseIndices; ++i) creaseIndices[size_t(i)] = i % 2 ? 1 : 0;
    const std::vector<float> cornerValues(size_t(c.cornerValues), 2.0f),
        creaseValues(size_t(c.creaseValues), 2.0f);
    auto floats = [](const std::vector<float>& v) {
      return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
    };
    TopologyView t(topologyPolygons(4, {{0, 1, 2, 3}}),
                   {{4, uint32_t(c.creaseIndices), 40, 0, 0, subdivtest::intVectorBytes(creaseIndices)},
                    {4, uint32_t(c.creaseValues), 41, 0, 0, floats(creaseValues)},
                    {4, uint32_t(c.corners), 42, 0, 0, subdivtest::intVectorBytes(cornerIndices)},
                    {4, uint32_t(c.cornerValues), 43, 0, 0, floats(cornerValues)}});
    ASSERT_TRUE(t.ok);
    GeometryDescriptor d(&t.view);
    // The counts are read straight after construction, so loading and checking these arrays is the
    // constructor's work.
    EXPECT_EQ(d.cornerVertices.count(), c.keptCorners) << c.corners << " " << c.cornerValues;
    EXPECT_EQ(d.cornerSharpness.count(), c.keptCorners);
    EXPECT_EQ(d.creaseSharpness.count(), c.keptCreases) << c.creaseIndices << " " << c.creaseValues;
  }
}

// Quads A (0, 1, 4, 3) and B (1, 2, 5, 4) share edge 1-4; the UV channel
// cuts them apart along it: A uses values 0-3, B 4-7.
std::vector<FixtureChannel> topologySeamChannel(const std::vector<int32_t>& channelTriangles, int values) {
  std::vector<Vector> uv(static_cast<size_t>(values));
  for (int i = 0; i < values; ++i) uv[size_t(i)] = {float(i), float(i % 2), 0.0f};
  // The values in channel 1000 name channel 2000, their triangles, as the channel they depend on.
  // The triangles must follow the order of the geometry's fan.
  return {{12, uint32_t(values), 1000, 2000, 0x1, subdivtest::vectorBytes(uv)},
          {12, uint32_t(channelTriangles.size() / 3), 2000, 0, 0x2,
           subdivtest::intVectorBytes(channelTriangles)}};
}

const Polygons& topologyTwoQuads() {
  static const Polygons p = topologyPolygons(6, {{0, 1, 4, 3}, {1, 2, 5, 4}});
  return p;
}

// Fan triangles (0, 1, 4), (0, 4, 3), (1, 2, 5), (1, 5, 4) in channel values.
const std::vector<int32_t> kTopologySeamUVs = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};

TEST(MapChannelDescriptor, PinsSeamsInModeOneAndEveryBorderInModeTwo) {
  for (const int mode : {1, 2}) {
    TopologyView t(topologyTwoQuads(), topologySeamChannel(kTopologySeamUVs, 8));
    ASSERT_TRUE(t.ok);
    GeometryDescriptor g(&t.view);
    // The geometry's edge tables are built by hand before pinMapBorders receives the descriptor;
    // the split test below uses mode 2 without them.
    g.buildFaceEdgeTable();
    g.buildEdgeTable();
    MapChannelDescriptor c(&t.view, t.view.getMapChannel(0), 0);
    c.buildChannelPolygons();
    c.pinMapBorders(g, mode);
    // A multiset keeps the repeats that tell the two modes apart.
    std::multiset<int> pinned(c.cornerVertices.begin(), c.cornerVertices.end());
    for (const float s : c.cornerSharpness) EXPECT_EQ(s, 100.0f);
    if (mode == 1) {
      // A's values at the shared edge are 1 and 2, B's are 4 and 7.
      EXPECT_EQ(pinned, (std::multiset<int>{1, 2, 4, 7}));
    } else {
      // Each quad is an island with four border edges, and both ends of each edge are pinned: 2 *
      // 4 * 2 = 16 entries, every value twice.
      EXPECT_EQ(pinned, (std::multiset<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}));
    }
  }
}

TEST(MapChannelDescriptor, ModeTwoFollowsASplitOfTheChannel) {
  // The channel's islands touch at value 2 only, so it is split there.
  TopologyView t(topologyTwoQuads(), topologySeamChannel({0, 1, 2, 0, 2, 3, 6, 4, 5, 6, 5, 2}, 7));
  ASSERT_TRUE(t.ok);
  GeometryDescriptor g(&t.view);
  MapChannelDescriptor c(&t.view, t.view.getMapChannel(0), 0);
  c.buildChannelPolygons();
  ASSERT_TRUE(c.splitNonManifoldVertices(false));
  // Value 2 becomes two values: 7 + 1 = 8.
  ASSERT_EQ(c.numVertices(), 8);
  c.pinMapBorders(g, 2);
  std::map<int, int> times;
  for (const int v : c.cornerVertices) ++times[v];
  // Pinned by the split, then twice as an end of two border edges.
  EXPECT_EQ(times.size(), 8u);
  // The channel polygons are (0, 1, 2, 3) and (6, 4, 5, 2), so the copies of value 2 sit at corner
  // 2 of the first and corner 3 of the second. Those two are counted three times, the other six
  // twice.
  for (const auto& [v, n] : times)
    EXPECT_EQ(n, v == c.channelPolygons[0].vertices[2] || v == c.channelPolygons[1].vertices[3] ? 3 : 2) << v;
}

TEST(MapChannelDescriptor, CarriesCreasesAndCornersOverASeam) {
  const std::vector<float> sharp = {2.0f};
  const std::string sharpBytes(reinterpret_cast<const char*>(sharp.data()), 4);
  std::vector<FixtureChannel> extra = topologySeamChannel(kTopologySeamUVs, 8);
  // One crease along geometry edge 4-1 and one corner at vertex 4, both with sharpness 2.
  extra.push_back({4, 2, 40, 0, 0, zvmeshtest::intBytes({4, 1})});
  extra.push_back({4, 1, 41, 0, 0, sharpBytes});
  extra.push_back({4, 1, 42, 0, 0, zvmeshtest::intBytes({4})});
  extra.push_back({4, 1, 43, 0, 0, sharpBytes});
  TopologyView t(topologyTwoQuads(), extra);
  ASSERT_TRUE(t.ok);
  GeometryDescriptor g(&t.view);
  MapChannelDescriptor c(&t.view, t.view.getMapChannel(0), 0);
  c.buildChannelPolygons();
  c.transferCreases(g);
  c.transferCorners(g);
  std::set<std::pair<int, int>> creases;
  for (int i = 0; i < c.creaseSharpness.count(); ++i) {
    EXPECT_EQ(c.creaseSharpness[i], 2.0f);
    // Sorting the ends makes the comparison independent of the direction in which a crease is
    // stored.
    creases.insert(std::minmax(c.creaseVertices[2 * i], c.creaseVertices[2 * i + 1]));
  }
  // Geometry edge 1-4 is 1-2 in A's values and 4-7 in B's, so a single crease has to appear on
  // both sides of the seam.
  EXPECT_EQ(creases, (std::set<std::pair<int, int>>{{1, 2}, {4, 7}}));
  // Geometry vertex 4 is value 2 in A and value 7 in B.
  EXPECT_EQ(topologyCorners(c), (std::map<int, float>{{2, 2.0f}, {7, 2.0f}}));
}

}  // namespace
