/*
 * Runs the smoothing creator over meshes read from sample archives and over small meshes written
 * out by hand, then checks how many normals it makes and where they point. A test fills a Mesh,
 * passes it through smooth() and reads the answer back with Result::corner(), which hides which of
 * two index lists the normals use. The angle decides that: below the smooth-all limit corners can
 * be split and get a face channel of their own, otherwise there is one normal per vertex. The last
 * two tests switch the allocator into a failing state that outlives the call, so it has to be
 * cleared before anything else allocates.
 */
#include "utils/mesh/alembic_smooth_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/core/exception_msg.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace smoothnormalstest {

using ZUtils::MeshChannel;
using ZUtils::Vector;

using Channel = alembicmeshsupport::OwnedChannel;

// Flat arrays, three floats per vertex and three indices per triangle. The creator's input takes
// raw pointers into both vectors, so a Mesh must stay alive and unchanged until create() has
// returned.
struct Mesh {
  std::vector<float> positions;
  std::vector<int32_t> triangles;
  // Vertex v starts at float 3 * v, so vertex 2 reads floats 6, 7 and 8. The index is not checked
  // against the vertex count.
  Vector at(int32_t v) const { return {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; }
  int32_t vertexCount() const { return int32_t(positions.size() / 3); }
  int32_t triangleCount() const { return int32_t(triangles.size() / 3); }
};

// Holds the two output channels. The faces channel keeps a null data pointer when the normals are
// indexed by the mesh's own triangles.
struct Result {
  Channel normals, faces;
  // The normal of corner k of triangle t, by whichever channel indexes it.
  Vector corner(const Mesh& mesh, int32_t t, int k) const {
    // The cube at 30 degrees has 24 normals, which the 8 vertex numbers of the mesh cannot
    // address, so the made faces must be used whenever they exist.
    const int32_t index = faces.data ? faces.triple(uint32_t(t))[k] : mesh.triangles[3 * t + k];
    return normals.vector(uint32_t(index));
  }
};

// The creator writes through references to the channels, so the result is made first and outlives
// it.
std::unique_ptr<Result> smooth(const Mesh& mesh, float angle) {
  auto result = std::make_unique<Result>();
  const ZUtils::SmoothMeshInfoBuffer info(mesh.positions.data(), mesh.vertexCount(), mesh.triangles.data(),
                                          mesh.triangleCount(), angle);
  ZUtils::MeshVoxelSmoothMeshCreator creator(result->normals, result->faces);
  creator.create(info);
  return result;
}

// Channels 0 and 1 of the first voxel of a sample archive at time 0.
Mesh archiveMesh(const char* archive) {
  // Stays empty when the first voxel is not a polygon mesh. Callers therefore assert on the
  // triangle or vertex count before they use the mesh. The checks here are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  Mesh mesh;
  ZUtils::AlembicMeshFile file;
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString(alembicsamplertest::sampleArchive(archive).c_str()));
  EXPECT_TRUE(file.init(names, "").isEmpty());
  auto* voxel = dynamic_cast<ZUtils::AlembicPolyMeshVoxel*>(file.voxelAt(0));
  if (!voxel) return mesh;
  Channel positions, faces;
  EXPECT_TRUE(voxel->readPositions(positions, 0.0));
  EXPECT_TRUE(voxel->buildFaceChannel(faces, 0.0));
  EXPECT_EQ(int32_t(faces.numElements), voxel->triangleCount);
  // Both arrays are copied, so the mesh does not depend on the channels or the file, which end
  // with this function.
  const float* p = static_cast<const float*>(positions.data);
  mesh.positions.assign(p, p + 3 * positions.numElements);
  const int32_t* t = static_cast<const int32_t*>(faces.data);
  mesh.triangles.assign(t, t + 3 * faces.numElements);
  return mesh;
}

// The plain average of the vertices. It divides by their number, so the mesh must have at least
// one.
Vector centreOf(const Mesh& mesh) {
  Vector sum(0, 0, 0);
  for (int32_t v = 0; v < mesh.vertexCount(); ++v) sum = sum + mesh.at(v);
  return sum * (1.0f / float(mesh.vertexCount()));
}

void expectNear(const Vector& a, const Vector& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// The outward check works because both shapes surround their centre: a normal that points outward
// has a positive dot product with the line from the centre to its corner.
TEST(SmoothNormals, RealMeshesGetUnitNormalsPointingOutward) {
  struct Case {
    const char* archive;
    float angle;
    uint32_t normals;
    bool ownFaces;  // channel 5 made
  };
  // At 30 degrees the cube's 90 degree edges stay hard while the two coplanar triangles of a side
  // share their corners, which gives 6 sides * 4 corners = 24 normals. Near 180 degrees everything
  // joins into one normal for each of the 8 vertices, and no face channel is made.
  const Case cases[] = {
      {"cube.abc", 30.0f, 24, true},
      {"cube.abc", 179.999f, 8, false},
      {"cube.abc", 180.0f, 8, false},
      {"sphereWithShadingGroups.abc", 30.0f, 382, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " at " + std::to_string(c.angle));
    const Mesh mesh = archiveMesh(c.archive);
    ASSERT_GT(mesh.triangleCount(), 0);
    const auto r = smooth(mesh, c.angle);
    EXPECT_EQ(r->normals.id, 4);
    ASSERT_EQ(r->normals.numElements, c.normals);
    // The dependency names the channel that indexes the normals: 5 for the made faces, 1 for the
    // mesh's own.
    EXPECT_EQ(r->normals.depId, c.ownFaces ? 5 : 1);
    EXPECT_EQ(r->faces.data != nullptr, c.ownFaces);
    if (c.ownFaces) {
      EXPECT_EQ(r->faces.id, 5);
      EXPECT_EQ(r->faces.depId, 0);
      EXPECT_EQ(r->faces.numElements, uint32_t(mesh.triangleCount()));
    }
    const Vector centre = centreOf(mesh);
    for (int32_t t = 0; t < mesh.triangleCount(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const Vector n = r->corner(mesh, t, k);
        EXPECT_NEAR(n.length(), 1.0f, 1e-5f) << "triangle " << t;
        EXPECT_GT(dot(n, mesh.at(mesh.triangles[3 * t + k]) - centre), 0.0f) << "triangle " << t;
      }
    }
  }
}

// Vertex 0 touches the sides facing -x, -y and +z. Adding one triangle from each of the first two
// and both from the third gives a sum along (-1, -1, 2), whose length is the square root of 1 + 1
// + 4 = 6.
TEST(SmoothNormals, TheSimplePathWeighsEachTriangleByItsArea) {
  const Mesh mesh = archiveMesh("cube.abc");
  ASSERT_EQ(mesh.vertexCount(), 8);
  expectNear(mesh.at(0), Vector(-1, -1, 1));
  const auto r = smooth(mesh, 180.0f);
  ASSERT_EQ(r->normals.numElements, 8u);
  // One triangle of two faces and both of the third use vertex 0.
  expectNear(r->normals.vector(0), Vector(-1, -1, 2) * (1.0f / std::sqrt(6.0f)));
  // At 30 degrees every corner takes its own face's normal.
  const auto hard = smooth(mesh, 30.0f);
  for (int32_t t = 0; t < mesh.triangleCount(); ++t) {
    const Vector p = mesh.at(mesh.triangles[3 * t]);
    // The cross product follows the order of the indices, so this also fixes which side of a
    // triangle its normal is on.
    const Vector face = cross(mesh.at(mesh.triangles[3 * t + 1]) - p, mesh.at(mesh.triangles[3 * t + 2]) - p);
    for (int k = 0; k < 3; ++k) expectNear(hard->corner(mesh, t, k), face * (1.0f / face.length()));
  }
}

TEST(SmoothNormals, EdgesSmoothOnlyBetweenTwoTrianglesWithinTheAngle) {
  const std::vector<float> square = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1, 0, 0.5f, -1, 0};
  struct Case {
    const char* name;
    std::vector<int32_t> triangles;
    float angle;
    uint32_t normals;
  };
  // Unshared corners would give 3 normals per triangle. Two triangles have 6 corners and share 2
  // pairs, leaving 4; the edge used by three triangles joins none, leaving 9.
  const Case cases[] = {
      {"two coplanar triangles share both ends of their edge", {0, 1, 2, 1, 0, 3}, 30.0f, 4},
      {"an edge of three coplanar triangles stays hard", {0, 1, 2, 1, 0, 3, 1, 0, 4}, 30.0f, 9},
      // cos(0) is 1 exactly, the dot product of equal unit normals too.
      {"a dot product equal to the limit smooths", {0, 1, 2, 1, 0, 3}, 0.0f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh{square, c.triangles};
    const auto r = smooth(mesh, c.angle);
    EXPECT_EQ(r->normals.numElements, c.normals);
    // The triangles lie in one plane and face +z, so the directions come out equal with or without
    // sharing. Only the count tells the cases apart.
    for (uint32_t i = 0; i < r->normals.numElements; ++i) expectNear(r->normals.vector(i), Vector(0, 0, 1));
  }
}

TEST(SmoothNormals, TwoBentTrianglesAddEachFaceNormalOnceAtTheirSharedEnds) {
  // Triangle 0 faces +z; triangle 1 leans 16.7 degrees off it, wound
  // against triangle 0 along the shared edge or, as in a mesh of mixed
  // winding, with it.
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<int32_t> triangles;
  };
  const Case cases[] = {
      {"wound against", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, -1, 0.3f}, {0, 1, 2, 1, 0, 3}},
      {"wound along", {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, 1, 0.3f}, {0, 1, 2, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh{c.positions, c.triangles};
    const auto r = smooth(mesh, 30.0f);
    EXPECT_EQ(r->normals.numElements, 4u);
    Vector faces[2];
    for (int32_t t = 0; t < 2; ++t) {
      const Vector p = mesh.at(mesh.triangles[3 * t]);
      const Vector n = cross(mesh.at(mesh.triangles[3 * t + 1]) - p, mesh.at(mesh.triangles[3 * t + 2]) - p);
      faces[t] = n * (1.0f / n.length());
    }
    // Unit normals are added here, so both triangles count equally whatever their area. Weighing
    // by area would give a y of about 0.1483 in the first case instead of 0.1452, well outside the
    // tolerance.
    const Vector sum = faces[0] + faces[1];
    const Vector shared = sum * (1.0f / sum.length());
    for (int32_t t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) {
        const int32_t v = mesh.triangles[3 * t + k];
        // Vertices 0 and 1 are the shared edge. Vertices 2 and 3 belong to one triangle each and
        // keep its face normal.
        expectNear(r->corner(mesh, t, k), v < 2 ? shared : faces[t]);
      }
    }
  }
}

TEST(SmoothNormals, ATriangleThatUsesAVertexTwiceStillEnds) {
  // Its edge between vertices 0 and 1 is met twice by the triangle itself;
  // at 120 degrees even its zero normal smooths across it.
  const Mesh mesh{{0, 0, 0, 1, 0, 0}, {0, 1, 0}};
  // The limit is cos(120) = -0.5, and the dot product of two zero normals is 0, which lies above
  // it. The two corners on vertex 0 therefore end up with one normal, making 2 for 3 corners.
  const auto r = smooth(mesh, 120.0f);
  ASSERT_EQ(r->normals.numElements, 2u);
  const int32_t* triple = r->faces.triple(0);
  EXPECT_EQ(std::vector<int32_t>(triple, triple + 3), (std::vector<int32_t>{0, 1, 0}));
  for (uint32_t i = 0; i < 2; ++i) expectNear(r->normals.vector(i), Vector(0, 0, 0));
}

TEST(SmoothNormals, ADegenerateTriangleGetsAZeroNormalAndLeavesItsNeighbours) {
  // A bent pair of triangles, then a triangle of three equal positions on vertex 2.
  const Mesh pair{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1, 0.3f, 0, 1, 0, 0, 1, 0}, {0, 1, 2, 1, 0, 3}};
  Mesh withDegenerate = pair;
  // Vertices 4 and 5 are already in the pair, unused, so the two meshes differ only in this
  // triangle. It touches the others at vertex 2 but shares no edge with them.
  withDegenerate.triangles.insert(withDegenerate.triangles.end(), {2, 4, 5});
  for (float angle : {30.0f, 180.0f}) {
    SCOPED_TRACE(angle);
    const auto before = smooth(pair, angle);
    const auto after = smooth(withDegenerate, angle);
    for (int32_t t = 0; t < 2; ++t)
      for (int k = 0; k < 3; ++k) expectNear(after->corner(withDegenerate, t, k), before->corner(pair, t, k));
    // At the smooth-all angle the corner on vertex 2 takes the normal its neighbour gave that
    // vertex, so zero is expected only below it.
    if (angle < ZUtils::kSmoothAllAngle)
      for (int k = 0; k < 3; ++k) expectNear(after->corner(withDegenerate, 2, k), Vector(0, 0, 0));
  }
}

TEST(SmoothNormals, ABlockThatCannotBeAllocatedThrows) {
  const Mesh mesh = archiveMesh("cube.abc");
  ASSERT_GT(mesh.triangleCount(), 0);
  Channel normals, faces;
  const ZUtils::SmoothMeshInfoBuffer info(mesh.positions.data(), mesh.vertexCount(), mesh.triangles.data(),
                                          mesh.triangleCount(), 30.0f);
  // The mesh and the creator are set up before the limit is lowered, so that only create() runs
  // under it. A block of 20,000 * 12 = 240,000 bytes exceeds the 100,000 allowed.
  ZUtils::MeshVoxelSmoothMeshCreator creator(normals, faces);
  // The normals' first block (20,000 cells of 12 bytes) is larger than this.
  zorv::failAllocationsAbove(100000);
  std::string message;
  try {
    creator.create(info);
  } catch (const ZUtils::ExceptionMsg& e) {
    message = e.what();
  }
  // Placed after the try block so that it runs whether or not create() threw.
  zorv::clearAllocationFailures();
  EXPECT_EQ(message, "[SequenceDetail::Block] Could not allocate memory");
}

// Every allocation of the angle path in turn is refused: the working
// arrays come before the sequences' blocks, and whichever one fails, the
// call throws the allocator's message and frees everything it had taken.
TEST(SmoothNormals, EachRefusedAllocationThrowsAndLeavesNothingAllocated) {
  const Mesh mesh = archiveMesh("cube.abc");
  ASSERT_GT(mesh.triangleCount(), 0);
  const ZUtils::SmoothMeshInfoBuffer info(mesh.positions.data(), mesh.vertexCount(), mesh.triangles.data(),
                                          mesh.triangleCount(), 30.0f);
  // A complete run is counted first, which tells the loop below how many allocations there are to
  // refuse.
  const int64_t before = zorv::allocCounters().allocations;
  { (void)smooth(mesh, 30.0f); }
  const int64_t allocations = zorv::allocCounters().allocations - before;
  ASSERT_GT(allocations, 5);

  int64_t thrown = 0;
  for (int64_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    const int64_t live = zorv::allocCounters().liveBlocks;
    std::string message;
    {
      // The channels and the creator end with this inner block, before live blocks are counted
      // again; otherwise the memory they still hold would look like a leak.
      Channel normals, faces;
      ZUtils::MeshVoxelSmoothMeshCreator creator(normals, faces);
      zorv::failAllocationsFrom(nth);
      try {
        creator.create(info);
      } catch (const ZUtils::ExceptionMsg& e) {
        message = e.what();
      }
      zorv::clearAllocationFailures();
    }
    // A refusal that does not lead to a throw is accepted here, so the count of throws is checked
    // at the end to keep the test from passing without any.
    if (!message.empty()) {
      ++thrown;
      EXPECT_EQ(message, "[SequenceDetail::Block] Could not allocate memory");
    }
    EXPECT_EQ(zorv::allocCounters().liveBlocks, live);
  }
  // The five working arrays at least.
  EXPECT_GE(thrown, 5);
}

}  // namespace smoothnormalstest
