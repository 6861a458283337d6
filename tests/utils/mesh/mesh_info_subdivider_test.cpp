/*
 * Checks Catmull-Clark and Loop refinement of polygon meshes, both on a mesh view and through
 * MeshVoxel::subdivide. Helpers turn a Polygons value into voxel channels, build a view over them
 * and run a fresh subdivider, which changes that view in place. Expected results come from
 * counting faces and vertices by hand or from refining the same polygons with OpenSubdiv directly.
 * The later tests cover input that cannot be refined: there the mesh, its map channels and the
 * voxel must keep their old contents, shown by comparing pointers and counts taken before the run.
 */
#include "utils/mesh/mesh_info_subdivider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utils/mesh/subdiv_test_support.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/mesh/mesh_voxel_mesh_info.h"

namespace {

using subdivtest::Polygons;
using ZUtils::MeshVoxel;
using ZUtils::Vector;
using zvmeshtest::FixtureChannel;

// A model installed on the system, outside the test tree. Tests whose numbers depend on its shape
// assert its 8 vertices and 6 faces first, or compare two meshes both built from it.
constexpr const char* kSubdividerBox = "/usr/share/assimp/models/OBJ/box.obj";

// Scheme 0 runs Catmull-Clark and scheme 1 asks for Loop. Tests change single fields of the
// returned value, and the mesh must outlive the run because the parameters hold just its pointer.
SubdivisionParams subdividerParams(MeshInfoSubdiv* mesh, int scheme = 0, int level = 1) {
  SubdivisionParams p;
  p.mesh = mesh;
  p.scheme = scheme;
  p.level = level;
  p.preserveMapBordersMode = 1;
  p.subdivideUVs = 1;
  return p;
}

// The subdivider is destroyed before this returns, so whatever a test inspects afterwards lives in
// the mesh, and a sink passed as progress must no longer be in use by then.
bool subdividerRun(const SubdivisionParams& p) {
  std::unique_ptr<MeshInfoSubdivider> s(newMeshInfoSubdivider());
  s->init(p);
  return s->subdivide(nullptr);
}

// A constructor cannot use ASSERT macros, since they return a value-less result, so a failed view
// is recorded in ok and each test decides whether to stop on it.
struct SubdividerView {
  explicit SubdividerView(const Polygons& p, std::vector<FixtureChannel> extra = {},
                          std::vector<int> materials = {}) {
    std::vector<FixtureChannel> fixtureChannels = subdivtest::polygonChannels(p, materials);
    // The extra channels go after the polygon channels, so a test can add maps, velocities or
    // damaged sizes without rebuilding the geometry.
    fixtureChannels.insert(fixtureChannels.end(), extra.begin(), extra.end());
    voxel = fixture.add(fixtureChannels);
    ok = view.initFromVoxel(*voxel);
  }
  // Members are destroyed in reverse order: keeping the fixture first means the view goes away
  // before the fixture that supplied its voxel.
  subdivtest::VoxelFixture fixture;
  MeshVoxel* voxel = nullptr;
  MeshVoxelMeshInfo view;
  bool ok = false;
};

// Four vertices and one face, stored as two triangles. Valid vertex indices are therefore 0 to 3,
// which the tests on bad indices rely on.
Polygons subdividerQuad() { return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}}; }

// Returns a copy, so the positions stay valid if the mesh replaces its vertex array later.
std::vector<Vector> subdividerPositions(MeshInfoSubdiv& m) {
  return std::vector<Vector>(m.getVertices(), m.getVertices() + m.getNumVertices());
}

TEST(MeshInfoSubdivider, QuadOnceGivesEightTrianglesWithHiddenDiagonals) {
  SubdividerView t(subdividerQuad());
  ASSERT_TRUE(t.ok);
  ASSERT_TRUE(subdividerRun(subdividerParams(&t.view)));
  // One step splits the quad into four quads, or 8 triangles. The 9 vertices are 4 corners, 4 edge
  // points and 1 face point.
  EXPECT_EQ(t.view.getNumFaces(), 8);
  EXPECT_EQ(t.view.getNumVertices(), 9);
  ASSERT_EQ(t.view.edgeVisibility.count(), 1);
  // Three bits per triangle, lowest first, alternate 011 and 110: the first triangle of a pair
  // hides its edge 2 and the second its edge 0, which is their shared diagonal. Ten triangles fill
  // 30 bits, so the pattern runs past the mesh's 8 and the top two bits stay 0.
  EXPECT_EQ(t.view.edgeVisibility[0], 0x33CF3CF3u);
  // The polygon list describes the unrefined faces, so a successful run has to drop it.
  EXPECT_EQ(t.view.getNumPolygons(), 0);
  ASSERT_NE(t.view.getNormals(), nullptr);
  // The sign is left open, because the test fixes the normal's axis and not the winding.
  EXPECT_NEAR(std::fabs(t.view.getNormals()[0].z), 1.0f, 1e-6);
}

TEST(MeshInfoSubdivider, BoxMatchesOpenSubdivThroughTheVoxel) {
  const Polygons box = subdivtest::readObjPolygons(kSubdividerBox);
  ASSERT_EQ(box.vertices.size(), 8u);
  ASSERT_EQ(box.faces.size(), 6u);
  std::vector<int> materials;
  // One material per box face, 10 to 15, so that each refined triangle can be traced back to its
  // face.
  for (int i = 0; i < 6; ++i) materials.push_back(10 + i);
  subdivtest::VoxelFixture fixture;
  MeshVoxel* voxel = fixture.add(subdivtest::polygonChannels(box, materials));
  ZUtils::MeshVoxelSubdivisionSettings settings;
  settings.level = 2;
  voxel->subdivide(settings, nullptr);

  const std::vector<Vector> ours = subdivtest::channelVectors(voxel->getChannel(0));
  // Two steps make 6 * 16 = 96 quads. A closed box of quads has two more vertices than faces,
  // hence 98, and two triangles per quad give 192.
  ASSERT_EQ(ours.size(), 98u);
  ASSERT_NE(voxel->getChannel(1), nullptr);
  ASSERT_EQ(voxel->getChannel(1)->numElements, 192u);
  const subdivtest::OsdResult direct = subdivtest::osdRefine(box, 2);
  EXPECT_TRUE(subdivtest::samePointSet(ours, direct.positions, 1e-6f));
  ASSERT_NE(voxel->getChannel(4), nullptr);
  EXPECT_EQ(voxel->getChannel(4)->numElements, 98u);

  const std::vector<int32_t> origins = subdivtest::channelInts(voxel->getChannel(56), 1);
  const std::vector<int32_t> info = subdivtest::channelInts(voxel->getChannel(6), 3);
  ASSERT_EQ(origins.size(), 192u);
  ASSERT_EQ(direct.baseFace.size(), 96u);
  // Refined quad f is triangles 2f and 2f + 1. Box face b was stored as triangles 2b and 2b + 1,
  // so a quad from face 4 must report origins 8 and 9. This also requires the output to keep
  // OpenSubdiv's face order.
  for (int f = 0; f < 96; ++f) {
    const int base = direct.baseFace[size_t(f)];
    EXPECT_EQ(origins[size_t(2 * f)], 2 * base) << f;
    EXPECT_EQ(origins[size_t(2 * f + 1)], 2 * base + 1) << f;
    EXPECT_EQ(info[size_t(6 * f + 2)], 10 + base) << f;
    EXPECT_EQ(info[size_t(6 * f + 5)], 10 + base) << f;
    // Of the three integers per triangle, the second holds the visible edges: 3 is edges 0 and 1,
    // 6 is edges 1 and 2, again hiding the diagonal. The third is the material.
    EXPECT_EQ(info[size_t(6 * f + 1)], 3);
    EXPECT_EQ(info[size_t(6 * f + 4)], 6);
  }
}

TEST(MeshInfoSubdivider, LoopOnPolygonsFallsBackToCatmullClark) {
  // The second pass has no progress object: the switch of scheme must work without anywhere to
  // write the warning.
  for (const bool withLog : {true, false}) {
    SubdividerView t(subdividerQuad());
    ASSERT_TRUE(t.ok);
    subdivtest::SubdivLogSink sink;
    SubdivisionParams p = subdividerParams(&t.view, 1);
    p.name = "obj";
    p.progress = withLog ? &sink : nullptr;
    ASSERT_TRUE(subdividerRun(p));
    // Catmull-Clark: four quads, their diagonals hidden.
    EXPECT_EQ(t.view.getNumFaces(), 8);
    ASSERT_EQ(t.view.edgeVisibility.count(), 1);
    EXPECT_EQ(t.view.edgeVisibility[0], 0x33CF3CF3u);
    if (withLog) {
      const auto lines = sink.taken();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].first, ZUtils::kLogLevelWarning);
      EXPECT_EQ(lines[0].second,
                "Loop subdivision is supported only for triangular meshes. Switching obj to Catmull-Clark "
                "subdivision.");
    }
  }
}

TEST(MeshInfoSubdivider, LoopOnTrianglesClearsEdgeVisibility) {
  SubdividerView t({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
  ASSERT_TRUE(t.ok);
  ASSERT_TRUE(subdividerRun(subdividerParams(&t.view, 1)));
  EXPECT_EQ(t.view.getNumFaces(), 4);
  // Loop output has no diagonals to hide, so the array is empty rather than filled with ones, and
  // an edge query on the last triangle must then answer visible.
  EXPECT_EQ(t.view.edgeVisibility.count(), 0);
  EXPECT_NE(t.view.isEdgeVisible(3, 2), 0);
}

TEST(MeshInfoSubdivider, TrianglePolygonFacesComeFromItsTriangle) {
  SubdividerView t({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}}});
  ASSERT_TRUE(t.ok);
  ASSERT_TRUE(subdividerRun(subdividerParams(&t.view)));
  // The quad's four faces take its triangles 0 and 1, the triangle's three
  // faces its triangle 2 twice.
  const auto origins = t.view.getFaceOrigins();
  // Seven refined quads, four from the quad and three from the triangle, with one origin for each
  // of their two triangles.
  ASSERT_EQ(origins.count(), 14);
  int fromTriangle = 0;
  for (int f = 0; f < 7; ++f) {
    const std::pair<int, int> pair(origins[2 * f], origins[2 * f + 1]);
    EXPECT_TRUE(pair == std::make_pair(0, 1) || pair == std::make_pair(2, 2)) << f;
    fromTriangle += pair.first == 2;
  }
  EXPECT_EQ(fromTriangle, 3);
}

TEST(MeshInfoSubdivider, PinnedBordersStayWhereTheyAre) {
  const Polygons plane = subdivtest::grid(3);
  // Indices of the outer vertices in a grid of 4 by 4, row by row: 16 less the 4 inner ones leaves
  // 12.
  std::set<int> border;
  for (int j = 0; j <= 3; ++j)
    for (int i = 0; i <= 3; ++i)
      if (i == 0 || j == 0 || i == 3 || j == 3) border.insert(j * 4 + i);
  for (const bool pin : {true, false}) {
    SubdividerView t(plane);
    ASSERT_TRUE(t.ok);
    SubdivisionParams p = subdividerParams(&t.view, 0, 2);
    p.preserveGeomBorders = pin;
    ASSERT_TRUE(subdividerRun(p));
    const std::vector<Vector> out = subdividerPositions(t.view);
    // Counts border vertices whose exact position still occurs in the output. The comparison has
    // no tolerance, so pinned vertices must come through both levels unchanged.
    int kept = 0;
    for (const int v : border)
      kept += std::find(out.begin(), out.end(), plane.vertices[size_t(v)]) != out.end();
    if (pin) {
      EXPECT_EQ(kept, 12);
    } else {
      // Smoothed along the border: the corners at least move.
      EXPECT_LT(kept, 8);
    }
  }
}

// A UV channel with values of its own per vertex (shared triangles).
std::vector<FixtureChannel> subdividerUVs(const Polygons& p) {
  // The second coordinate grows with the square of y, so the values are not evenly spaced and
  // smoothing has something to move.
  std::vector<Vector> uv;
  for (const Vector& v : p.vertices) uv.push_back({v.x * 0.5f + v.y * 0.1f, v.y * v.y * 0.2f, 0.0f});
  // The channel names channel 1 as its triangles, so it is indexed like the geometry and needs one
  // value per vertex.
  return {{12, uint32_t(uv.size()), 1000, 1, 0x1, subdivtest::vectorBytes(uv)}};
}

TEST(MeshInfoSubdivider, WithoutSubdividedUVsEveryChannelValueIsPinned) {
  const Polygons plane = subdivtest::grid(2);
  const auto uvSpecs = subdividerUVs(plane);
  // Points into the data held by uvSpecs, which has to stay alive and unmodified through both
  // passes.
  const auto* uvIn = reinterpret_cast<const Vector*>(uvSpecs[0].data.data());
  for (const int smooth : {0, 1}) {
    SubdividerView t(plane, uvSpecs);
    ASSERT_TRUE(t.ok);
    SubdivisionParams p = subdividerParams(&t.view, 0, 1);
    p.subdivideUVs = smooth;
    p.preserveMapBordersMode = 0;
    ASSERT_TRUE(subdividerRun(p));
    MapChannelBase* c = t.view.getMapChannel(0);
    ASSERT_EQ(c->getNumFaces(), t.view.getNumFaces());
    // 25 refined values and the trailing zero.
    ASSERT_EQ(c->getNumVertices(), 26);
    const std::vector<Vector> out(c->getVertices(), c->getVertices() + c->getNumVertices());
    EXPECT_EQ(out.back(), Vector());
    int kept = 0;
    for (size_t i = 0; i < plane.vertices.size(); ++i)
      kept += std::find(out.begin(), out.end(), uvIn[i]) != out.end();
    // All 9 input values must survive exactly when UVs are not subdivided, and at least one must
    // be gone when they are.
    EXPECT_EQ(kept == 9, smooth == 0) << kept;
  }
}

TEST(MeshInfoSubdivider, PentagonsMakeNoFaceOriginsAndOddChannelsStayUntouched) {
  const Polygons pentagon = {{{0, 0, 0}, {1, 0, 0}, {1.5f, 1, 0}, {0.5f, 1.5f, 0}, {-0.5f, 1, 0}},
                             {{0, 1, 2, 3, 4}}};
  // One triangle for a mesh of three: never refined.
  const std::vector<FixtureChannel> odd = {
      {12, 3, 1000, 2000, 0x1, zvmeshtest::floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0})},
      {12, 1, 2000, 0, 0x2, zvmeshtest::intBytes({0, 1, 2})}};
  // The pentagon is stored as three triangles, and its single material 7 must reach all ten output
  // triangles.
  SubdividerView t(pentagon, odd, {7});
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.view.getNumPolygons(), 1);
  MapChannelBase* c = t.view.getMapChannel(0);
  const Vector* values = c->getVertices();
  const int32_t* faces = c->getFaces();
  ASSERT_TRUE(subdividerRun(subdividerParams(&t.view)));
  EXPECT_EQ(t.view.getNumFaces(), 10);
  // Origins come in pairs, one per half of a refined quad. Three triangles of a pentagon offer no
  // such pair, so none are made, and storing must not create channel 56 either.
  EXPECT_EQ(t.view.getFaceOrigins().count(), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.view.getMaterialIDs()[i], 7);
  // Equal pointers show that the mismatched channel kept its own arrays instead of receiving equal
  // copies.
  EXPECT_EQ(c->getVertices(), values);
  EXPECT_EQ(c->getFaces(), faces);
  EXPECT_EQ(c->getNumVertices(), 3);

  t.view.storeToVoxel(*t.voxel);
  EXPECT_EQ(t.voxel->getChannel(56), nullptr);
}

TEST(MeshInfoSubdivider, VerticesSplitAtOneCornerStayTogether) {
  // Quads (0, 1, 2, 3) and (2, 4, 5, 6) touch at vertex 2 only.
  Polygons p = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.3f}, {2, 1, 0.2f}, {2, 2, 0}, {1, 2, 0}},
                {{0, 1, 2, 3}, {2, 4, 5, 6}}};
  std::vector<Vector> velocity(7);
  // The x value is the vertex index, so a velocity in the output tells which input vertex it
  // belongs to.
  for (int i = 0; i < 7; ++i) velocity[size_t(i)] = {float(i), 0, 0};
  SubdividerView t(p, {{12, 7, 7, 1, 0x1, subdivtest::vectorBytes(velocity)}});
  ASSERT_TRUE(t.ok);
  SubdividerView reference(p);
  SubdivisionParams params = subdividerParams(&t.view, 0, 2);
  params.referenceMesh = &reference.view;
  const Vector* referenceBefore = reference.view.getVertices();
  ASSERT_TRUE(subdividerRun(params));
  const std::vector<Vector> out = subdividerPositions(t.view);
  // The shared vertex becomes one copy per quad. Both copies must remain exactly at the input
  // position, or the quads would come apart where they touched.
  EXPECT_EQ(std::count(out.begin(), out.end(), p.vertices[2]), 2);
  const auto v = t.view.getVelocities();
  // Splitting adds a vertex, so velocities must grow along with it, and both copies must carry the
  // value 2 of the vertex they came from.
  ASSERT_EQ(v.count(), t.view.getNumVertices());
  for (int i = 0; i < t.view.getNumVertices(); ++i)
    if (out[size_t(i)] == p.vertices[2]) EXPECT_EQ(v[i], Vector(2, 0, 0));
  // The reference mesh keeps the old numbering, so it is not refined along.
  EXPECT_EQ(reference.view.getVertices(), referenceBefore);
}

TEST(MeshInfoSubdivider, ReferenceMeshOfTheSameTopologyIsRefinedAlong) {
  const Polygons box = subdivtest::readObjPolygons(kSubdividerBox);
  Polygons moved = box;
  // Refined points are weighted sums of the input points, so doubling the input must double the
  // output. That gives the expected reference positions without a second refinement.
  for (Vector& v : moved.vertices) v = v * 2.0f;
  SubdividerView t(box), reference(moved);
  ASSERT_TRUE(t.ok && reference.ok);
  SubdivisionParams params = subdividerParams(&t.view, 0, 1);
  params.referenceMesh = &reference.view;
  ASSERT_TRUE(subdividerRun(params));
  ASSERT_EQ(reference.view.getNumVertices(), t.view.getNumVertices());
  for (int i = 0; i < t.view.getNumVertices(); ++i)
    EXPECT_TRUE(subdivtest::near(reference.view.getVertices()[i], t.view.getVertices()[i] * 2.0f, 1e-6f));
  EXPECT_EQ(std::vector<int>(reference.view.getFaces(),
                             reference.view.getFaces() + 3 * reference.view.getNumFaces()),
            std::vector<int>(t.view.getFaces(), t.view.getFaces() + 3 * t.view.getNumFaces()));
}

// 70000 triangles around vertex 0: OpenSubdiv refuses the valence.
Polygons subdividerHugeValence() {
  Polygons p;
  p.vertices.push_back({0, 0, 0});
  // Vertices 1 to 70001 form the rim, one more than the triangles, because triangle i uses i + 1
  // and i + 2. The fan stays open: its last index does not return to 1.
  for (int i = 0; i <= 70000; ++i)
    p.vertices.push_back({std::cos(float(i) * 1e-4f), std::sin(float(i) * 1e-4f), 0});
  for (int i = 0; i < 70000; ++i) p.faces.push_back({0, i + 1, i + 2});
  return p;
}

// One polygon of 70000 vertices: OpenSubdiv refuses it at once.
Polygons subdividerHugePolygon() {
  Polygons p;
  p.faces.emplace_back();
  for (int i = 0; i < 70000; ++i) {
    // The last angle is about 5.6 radians, short of a full turn, so the outline does not overlap
    // itself.
    p.vertices.push_back({std::cos(float(i) * 8e-5f), std::sin(float(i) * 8e-5f), 0});
    p.faces[0].push_back(i);
  }
  return p;
}

TEST(MeshInfoSubdivider, RejectedGeometryLeavesMeshAndChannelsAsTheyWere) {
  const Polygons p = subdividerHugeValence();
  // Values of their own per triangle: the channel alone refines.
  std::vector<int32_t> faces;
  // Each triangle has three values to itself, so no value has the huge valence of vertex 0. The
  // map could be refined even though the geometry fails, which makes it a check that nothing is
  // replaced before the geometry has succeeded.
  for (int i = 0; i < 3 * 70000; ++i) faces.push_back(i);
  const std::vector<Vector> uv(3 * 70000, Vector(0.5f, 0.5f, 0));
  SubdividerView t(p, {{12, 3 * 70000, 1000, 2000, 0x1, subdivtest::vectorBytes(uv)},
                       {12, 70000, 2000, 0, 0x2, subdivtest::intVectorBytes(faces)}});
  ASSERT_TRUE(t.ok);
  const Vector* vertices = t.view.getVertices();
  const Vector* values = t.view.getMapChannel(0)->getVertices();
  EXPECT_FALSE(subdividerRun(subdividerParams(&t.view)));
  EXPECT_EQ(t.view.getVertices(), vertices);
  EXPECT_EQ(t.view.getNumFaces(), 70000);
  EXPECT_EQ(t.view.getMapChannel(0)->getVertices(), values);
  EXPECT_EQ(t.view.getMapChannel(0)->getNumVertices(), 3 * 70000);
  // The polygon list survives too, whereas a successful run empties it.
  EXPECT_EQ(t.view.getNumPolygons(), 70000);
}

TEST(MeshInfoSubdivider, RejectedGeometryIsNotStoredInTheVoxel) {
  SubdividerView t(subdividerHugePolygon());
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.view.getNumPolygons(), 1);
  ASSERT_EQ(t.view.getPolygons()[0].vertexCount, 70000);
  const int channels = t.voxel->channelCount;
  const ZUtils::MeshChannel* vertices = t.voxel->getChannel(0);
  t.voxel->subdivide(ZUtils::MeshVoxelSubdivisionSettings(), nullptr);
  EXPECT_EQ(t.voxel->channelCount, channels);
  // Same channel object and same count: a failed run must not reach the step that stores the view.
  EXPECT_EQ(t.voxel->getChannel(0), vertices);
  EXPECT_EQ(t.voxel->getChannel(0)->numElements, 70000u);
}

TEST(MeshInfoSubdivider, OpenSubdivMessagesReachTheLogOnlyDuringTheRun) {
  SubdividerView t(subdividerHugePolygon());
  ASSERT_TRUE(t.ok);
  subdivtest::SubdivLogSink sink;
  SubdivisionParams params = subdividerParams(&t.view);
  params.progress = &sink;
  EXPECT_FALSE(subdividerRun(params));
  const auto lines = sink.taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, ZUtils::kLogLevelError);
  EXPECT_EQ(
      lines[0].second,
      "OpenSubdiv: Failure in TopologyRefinerFactory<>::Create() -- face with 70000 vertices > 65535 max.");

  // Every refinement failed, yet the sink is no longer the target.
  namespace Far = OpenSubdiv::Far;
  // The descriptor keeps raw pointers to these arrays, so they must live until Create returns.
  std::vector<int> sizes = {70000}, indices(70000);
  for (int i = 0; i < 70000; ++i) indices[size_t(i)] = i;
  Far::TopologyDescriptor d;
  d.numVertices = 70000;
  d.numFaces = 1;
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = indices.data();
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  EXPECT_EQ(Factory::Create(d, Factory::Options(OpenSubdiv::Sdc::SCHEME_CATMARK)), nullptr);
  // Reading the sink does not empty it, so the one line is still that of the run. A second would
  // mean the direct call above had reached the sink.
  EXPECT_EQ(sink.taken().size(), 1u);
}

TEST(MeshInfoSubdivider, LevelZeroLeavesTheVoxelAsItIs) {
  subdivtest::VoxelFixture fixture;
  MeshVoxel* voxel = fixture.add(subdivtest::polygonChannels(subdividerQuad()));
  const int channels = voxel->channelCount;
  const void* data = voxel->getChannel(0)->data;
  ZUtils::MeshVoxelSubdivisionSettings settings;
  // The level is taken from the low bits, so 16 counts as 0 and not as sixteen steps.
  settings.level = 16;  // low 4 bits 0
  voxel->subdivide(settings, nullptr);
  EXPECT_EQ(voxel->channelCount, channels);
  EXPECT_EQ(voxel->getChannel(0)->data, data);
}

// Voxels whose indices or channel sizes do not fit: left unsubdivided with
// a log line, never read out of bounds.
TEST(MeshInfoSubdivider, VoxelsThatDoNotFitAreLeftUnsubdivided) {
  // The cases reuse the quad's positions, triangles and triangle information, replacing or adding
  // one piece at a time, so that each voxel has a single reason to be refused.
  const auto quad = subdivtest::polygonChannels(subdividerQuad());
  const struct {
    const char* name;
    std::vector<FixtureChannel> fixtureChannels;
  } cases[] = {
      {"triangle index past the vertices",
       {quad[0], {12, 2, 1, 0, 0x2, zvmeshtest::intBytes({0, 1, 2, 0, 2, 40000})}, quad[2]}},
      {"negative triangle index",
       {quad[0], {12, 2, 1, 0, 0x2, zvmeshtest::intBytes({0, 1, 2, 0, 2, -1})}, quad[2]}},
      {"map index past its values",
       {quad[0],
        quad[1],
        quad[2],
        {12, 3, 1000, 2000, 0x1, std::string(36, '\0')},
        {12, 2, 2000, 0, 0x2, zvmeshtest::intBytes({0, 1, 2, 0, 2, 3})}}},
      {"triangle info of 8-byte entries",
       {quad[0], quad[1], {8, 2, 6, 0, 0x8, zvmeshtest::intBytes({0, 3, 0, 6})}}},
      {"crease edges of 8-byte elements",
       {quad[0],
        quad[1],
        quad[2],
        {8, 1, 40, 0, 0, zvmeshtest::intBytes({0, 1})},
        {4, 1, 41, 0, 0, zvmeshtest::floatBytes({2})}}},
      {"corner past the vertices",
       {quad[0],
        quad[1],
        quad[2],
        {4, 1, 42, 0, 0, zvmeshtest::intBytes({9})},
        {4, 1, 43, 0, 0, zvmeshtest::floatBytes({2})}}},
  };
  for (const auto& c : cases) {
    subdivtest::VoxelFixture fixture;
    MeshVoxel* voxel = fixture.add(c.fixtureChannels);
    const int channels = voxel->channelCount;
    // Taken before the call, so that an unchanged pointer afterwards proves the positions were not
    // rewritten.
    const void* vertices = voxel->getChannel(0)->data;
    subdivtest::SubdivLogSink sink;
    ZUtils::MeshVoxelSubdivisionSettings settings;
    settings.log = &sink;
    voxel->subdivide(settings, nullptr);
    EXPECT_EQ(voxel->channelCount, channels) << c.name;
    EXPECT_EQ(voxel->getChannel(0)->data, vertices) << c.name;
    EXPECT_EQ(voxel->getChannel(1)->numElements, 2u) << c.name;
    const auto lines = sink.taken();
    // Exactly one line per refused voxel, so a problem is neither silent nor reported twice.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].second.find("left unsubdivided"), std::string::npos) << c.name;
  }
}

TEST(MeshInfoSubdivider, RefusesMeshesWhoseIndicesDoNotFit) {
  SubdividerView t(subdividerQuad());
  ASSERT_TRUE(t.ok);
  // The last corner of the second triangle. The view passed its own checks when it was built, so
  // the subdivider has to check the indices again itself.
  t.view.getFaces()[5] = 4;  // one past the vertices, after the view was built
  subdivtest::SubdivLogSink sink;
  SubdivisionParams params = subdividerParams(&t.view);
  params.name = "obj";
  params.progress = &sink;
  EXPECT_FALSE(subdividerRun(params));
  EXPECT_EQ(t.view.getNumVertices(), 4);
  ASSERT_EQ(sink.taken().size(), 1u);
  EXPECT_NE(sink.taken()[0].second.find("obj is left unsubdivided"), std::string::npos);
}

}  // namespace
