/*
 * Checks what polygon meshes read from Alembic archives answer: triangle and slot counts, flags,
 * face set names, velocities and boxes. Most tests run a table of cases, and a case that reads an
 * archive opens it anew, so that settings made on a file or voxel do not leak into the next one.
 * The tests that work by frames keep an order: frame rate before opening, then the current time,
 * then sampleTime, whose time and step feed the reads. Velocities are expected as displacements
 * over that step and not as rates per second.
 */
#include "utils/mesh/alembic_mesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace alembicmeshtest {

using alembicsamplertest::sampleArchive;
using alembicsamplertest::writtenFixture;
using ZUtils::AlembicMeshFile;
using ZUtils::AlembicPolyMeshVoxel;
using ZUtils::AlembicVoxel;
using ZUtils::MeshChannel;
using ZUtils::Vector;

using alembicmeshsupport::meshAt;
using alembicmeshsupport::meshFixture;
using alembicmeshsupport::openMeshFile;
using alembicmeshsupport::OwnedChannel;
using alembicmeshsupport::setMeshOptions;

// The tolerance is absolute and applies to each component. A NaN component fails, since no
// difference from it is within a tolerance.
void expectVector(const Vector& v, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// A box stores its three minimums first and its three maximums after them, so axis a is at v[a]
// and v[a + 3]. Taking the arrays by reference makes a list of another length a compile error.
void expectBox(const ZUtils::AlembicBox& box, const float (&min)[3], const float (&max)[3]) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(box.v[a], min[a], 1e-5) << "axis " << a;
    EXPECT_NEAR(box.v[a + 3], max[a], 1e-5) << "axis " << a;
  }
}

TEST(AlembicMesh, RealArchivesAnswerTheirTrianglesSlotsAndFlags) {
  // Marks an answer the case does not check; no count or bit here can be -1.
  constexpr int kAny = -1;
  struct Case {
    const char* archive;
    int triangles;  // over every mesh voxel
    int slots;      // of the first voxel
    int staticBit, blendBit, velocityBits, fileHasVelocities;
  };
  const Case cases[] = {
      {"cube.abc", 12, 1, 1, 0, 0, 0},
      {"sphereWithShadingGroups.abc", 760, 2, kAny, kAny, kAny, kAny},
      {"bool.abc", 200, kAny, kAny, kAny, kAny, kAny},
      {"noTopLevelStoredBounds.abc", 80, kAny, kAny, kAny, kAny, kAny},
      {"animatedCube.abc", 12, 1, 0, 1, kAny, kAny},
      {"velocityCube.abc", kAny, kAny, kAny, kAny, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto file = openMeshFile(sampleArchive(c.archive));
    ASSERT_TRUE(file);
    int triangles = 0;
    // Voxels of other kinds are left out of the sum, because the expected number covers meshes
    // alone.
    for (int i = 0; i < file->getNumVoxels(); ++i)
      if (file->getVoxelFlags(i) & ZUtils::kAlembicMeshKind)
        triangles += file->voxelAt(i)->getTriangleCount(0.0);
    if (c.triangles != kAny) {
      EXPECT_EQ(triangles, c.triangles);
    }
    AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
    ASSERT_NE(mesh, nullptr);
    if (c.slots != kAny) {
      EXPECT_EQ(mesh->getMaterialSlotCount(), c.slots);
    }
    if (c.staticBit != kAny) {
      // The masked value itself is compared with 1, which works as long as kStaticPositions is the
      // lowest bit. The checks below turn their masked bits into a bool first.
      EXPECT_EQ(int(mesh->flags & AlembicVoxel::kStaticPositions), c.staticBit);
    }
    if (c.blendBit != kAny) {
      EXPECT_EQ((mesh->flags & AlembicVoxel::kBlendable) != 0, c.blendBit != 0);
    }
    if (c.velocityBits != kAny) {
      // A mesh passes as having velocities when both bits are set, so the masked value is compared
      // with the whole mask and not with 0.
      const uint32_t bits = AlembicVoxel::kHasVelocities | AlembicVoxel::kVertexVelocities;
      EXPECT_EQ((mesh->flags & bits) == bits, c.velocityBits != 0);
    }
    if (c.fileHasVelocities != kAny) {
      EXPECT_EQ(file->hasVelocities().hasVelocities, c.fileHasVelocities != 0);
    }
  }
  // A mesh without velocities says so through the file too.
  auto cube = openMeshFile(sampleArchive("cube.abc"));
  ASSERT_TRUE(cube);
  EXPECT_FALSE(cube->hasVelocities().hasVelocities);
}

TEST(AlembicMesh, FaceSetsAreNamedInByteOrderAndCountAsSlots) {
  auto file = openMeshFile(sampleArchive("sphereWithShadingGroups.abc"));
  ASSERT_TRUE(file);
  AlembicVoxel* mesh = file->voxelAt(0);
  ASSERT_EQ(mesh->getFaceSetCount(), 2);
  EXPECT_STREQ(mesh->getFaceSetName(0).ptr(), "blinn1SG");
  EXPECT_STREQ(mesh->getFaceSetName(1).ptr(), "blinn2SG");
  // An index one past the last set gives an empty name.
  EXPECT_TRUE(mesh->getFaceSetName(2).isEmpty());
}

// A face of n vertices is cut into n - 2 triangles, so the triangle gives 1 and the pentagon 3,
// which makes 4.
TEST(AlembicMesh, OnlyFacesOfThreeOrMoreVerticesMakeTriangles) {
  const std::string path = meshFixture("meshes.abc");
  ASSERT_FALSE(path.empty());
  auto file = openMeshFile(path);
  ASSERT_TRUE(file);
  // One triangle and one pentagon; the faces of 2 and 1 vertices add nothing.
  EXPECT_EQ(file->voxelAt(0)->getTriangleCount(0.0), 4);
  EXPECT_EQ(file->voxelAt(0)->getMaterialSlotCount(), 1);
}

// A damaged file's face counts can claim billions of triangles in a few
// bytes; only the faces whose vertices the face indices hold count.
TEST(AlembicMesh, FaceCountsClaimNoMoreTrianglesThanTheFaceIndicesHold) {
  // Faces use up the indices in order. With counts 3 and 5 but 7 indices, the triangle takes 3 and
  // the pentagon would need 8 in total, so 1 triangle is left. In the row with a negative count,
  // the faces of 0, 1 and 2 vertices use 3 indices and the last triangle needs the other 3 of the
  // 6, so the -7 must use up none.
  const struct {
    const char* what;
    std::vector<int32_t> counts;
    size_t indices;
    int32_t triangles;
  } cases[] = {
      {"a triangle and a pentagon, all indices there", {3, 5}, 8, 4},
      {"no bound given", {3, 5}, SIZE_MAX, 4},
      {"the pentagon's indices missing", {3, 5}, 7, 1},
      {"a face of a billion vertices", {3, 1000000000}, 3, 1},
      {"faces of 0, 1 and 2 vertices and a negative count", {0, 1, 2, -7, 3}, 6, 1},
      {"no indices", {3, 4}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts are wrapped in a sample by hand, which lets damaged values be tried without an
    // archive that holds them.
    const Alembic::Abc::Int32ArraySamplePtr counts = std::make_shared<Alembic::Abc::IInt32ArrayProperty::sample_type>(
        Alembic::AbcCoreAbstract::ArraySample::fromNumbers(Alembic::Abc::Int32TPTraits::dataType(), c.counts.data(),
                                                           c.counts.size()));
    EXPECT_EQ(ZUtils::fanTriangleCount(counts, c.indices), c.triangles);
  }
}

TEST(AlembicMesh, VelocitiesAreDisplacementsOverOneFrame) {
  struct Case {
    const char* archive;
    float frame;
    float velocityScale;
    int32_t velocityMode;
    uint32_t vertex;
    bool present;
    float expected[3];
  };
  // The length of a frame in seconds at 24 frames per second. A velocity of 1 unit per second
  // therefore becomes a displacement of 1/24, about 0.0417, and twice that with a scale of 2.
  const float step = 1.0f / 24.0f;
  const Case cases[] = {
      {"velocityCube.abc", 0, 1.0f, 0, 0, true, {step, 0, 0}},
      {"velocityCube.abc", 0, 2.0f, 0, 5, true, {2 * step, 0, 0}},
      // Homogeneous and animated: the step to the next sample.
      {"animatedCube.abc", 0, 1.0f, 0, 3, true, {0, 0.1666667f, 0}},
      {"animatedCube.abc", 0, 2.0f, 0, 3, true, {0, 2 * 0.1666667f, 0}},
      // Static, and asked for no velocities when static.
      {"cube.abc", 0, 1.0f, 2, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " scale " + std::to_string(c.velocityScale));
    auto file = openMeshFile(sampleArchive(c.archive), [&](AlembicMeshFile& f) {
      // The rate has to match the 24 in the step above, or the expected displacements would not
      // hold.
      f.setFramesPerSecond(24);
      setMeshOptions(f, 0x105, [&](ZUtils::AlembicOptions& o) { o.velocityScale = c.velocityScale; });
    });
    ASSERT_TRUE(file);
    // Takes a frame number. It has to come before sampleTime, which turns the current frame into
    // the time and step used below.
    file->setCurrentTime(c.frame);
    AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
    ASSERT_NE(mesh, nullptr);
    // Set on the opened voxel, before the velocities are read. Mode 2 is what makes the static
    // cube give none.
    mesh->velocityMode = c.velocityMode;
    const ZUtils::AlembicSampleTime t = file->sampleTime(0);
    OwnedChannel positions, velocities;
    // Positions are read first because readVelocityChannel takes them as an input.
    ASSERT_TRUE(mesh->readPositions(positions, t.time));
    EXPECT_EQ(positions.id, 0);
    EXPECT_EQ(int32_t(positions.numElements), mesh->vertexCount);
    ASSERT_EQ(mesh->readVelocityChannel(velocities, positions, t.time, t.step), c.present);
    if (!c.present) continue;
    EXPECT_EQ(velocities.id, 7);
    EXPECT_EQ(velocities.depId, 1);
    ASSERT_EQ(velocities.numElements, positions.numElements);
    ASSERT_LT(c.vertex, velocities.numElements);
    expectVector(velocities.vector(c.vertex), c.expected[0], c.expected[1], c.expected[2]);
    // The whole velocity cube moves alike, so all its vertices are compared. For the other
    // archives just the chosen vertex is.
    if (std::string(c.archive) == "velocityCube.abc")
      for (uint32_t i = 0; i < velocities.numElements; ++i)
        expectVector(velocities.vector(i), c.expected[0], c.expected[1], c.expected[2]);
  }
}

TEST(AlembicMesh, VelocitySourcesAreTriedByNameBeforeTheSchemasOwn) {
  const std::string path = meshFixture("meshes.abc");
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* name;
    int voxel;
    const char* propertyName;
    bool present;
    float expected[3];  // of vertex 0, before the interval of 0.5
    bool sourceBit;     // bit 8 needs an arbitrary-parameter compound
  };
  // Voxel 1 has a different direction in each source, so the result shows which one was used: x is
  // the schema's own, y a usual name and z the parameter myvel. A name that is missing, or that is
  // of the wrong kind, falls through to y and not to x.
  const Case cases[] = {
      {"the schema's own without a name", 1, "", true, {1, 0, 0}, true},
      {"the named parameter first", 1, "myvel", true, {0, 0, 1}, true},
      {"then the usual names, before the schema's", 1, "nothere", true, {0, 1, 0}, true},
      {"a named parameter of another kind is passed over", 1, "wrongKind", true, {0, 1, 0}, true},
      {"rgba gives its first three channels", 2, "", true, {1, 2, 3}, true},
      {"99 velocities for 100 points give none", 3, "", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    file->velocityPropertyName = ZUtils::CharString(c.propertyName);
    AlembicPolyMeshVoxel* mesh = meshAt(*file, c.voxel);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ((mesh->flags & AlembicVoxel::kVertexVelocities) != 0, c.sourceBit);
    OwnedChannel positions, velocities;
    ASSERT_TRUE(mesh->readPositions(positions, 0.0));
    ASSERT_EQ(mesh->readVelocities(velocities, 0.0, 0.5f), c.present);
    if (!c.present) continue;
    ASSERT_EQ(velocities.numElements, 3u);
    // The interval of 0.5 scales the stored values, so the rgba row's 1, 2, 3 is read as 0.5, 1,
    // 1.5.
    expectVector(velocities.vector(0), c.expected[0] * 0.5f, c.expected[1] * 0.5f, c.expected[2] * 0.5f);
  }
  // Without any source, no velocity bits.
  auto file = openMeshFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->voxelAt(0)->flags & (AlembicVoxel::kHasVelocities | AlembicVoxel::kVertexVelocities), 0u);
}

TEST(AlembicMesh, BoxesFollowTheSelfBoundsOrTheMovedPoints) {
  struct Case {
    const char* archive;
    int32_t velocityBoundsFlag;
    float min[3], max[3];
  };
  // About 2.0833: a bound of 1 grows by one frame's displacement, 1/24, and is then doubled. The
  // minimum stays at -2 because the box covers the points both before and after the move.
  const float wide = 2.0f * (1.0f + 1.0f / 24.0f);
  const Case cases[] = {
      {"velocityCube.abc", 0, {-2, -2, -2}, {2, 2, 2}},
      {"velocityCube.abc", 1, {-2, -2, -2}, {wide, 2, 2}},
      // The union of samples 0 and 1 under their transforms.
      {"animatedCube.abc", 0, {-0.5f, -0.5f, -0.5f}, {0.6111111f, 0.6666667f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " flag " + std::to_string(c.velocityBoundsFlag));
    auto file = openMeshFile(sampleArchive(c.archive), [&](AlembicMeshFile& f) { f.setFramesPerSecond(24); });
    ASSERT_TRUE(file);
    // Decides whether the box takes in the motion, so it is set before voxelBox is called.
    file->setVelocityBoundsFlag(c.velocityBoundsFlag);
    file->setCurrentTime(0);
    const ZUtils::AlembicSampleTime t = file->sampleTime(0);
    expectBox(file->voxelBox(0, t.time, t.step), c.min, c.max);
  }
}

TEST(AlembicMesh, AnInstanceTakesItsBoxFromItsOwnTransform) {
  const std::string path = meshFixture("moved.abc");
  ASSERT_FALSE(path.empty());
  auto file = openMeshFile(path, [](AlembicMeshFile& f) {
    // Instancing is asked for before the file is opened; afterwards voxel 1 names voxel 0 as its
    // source.
    setMeshOptions(f, 0x107, [](ZUtils::AlembicOptions& o) { o.instancingMode = 1; });
  });
  ASSERT_TRUE(file);
  AlembicVoxel* source = file->voxelAt(0);
  AlembicVoxel* instance = file->voxelAt(1);
  ASSERT_EQ(instance->instanceSource, 0);
  // The two voxels hold the same data object and not equal copies of it.
  EXPECT_EQ(instance->data.get(), source->data.get());
  EXPECT_EQ(instance->flags, source->flags);
  // Both boxes are the same flat unit square, moved by 5 along x for the source and by 7 along y
  // for the instance. A box taken from the shared data alone would come out the same for both.
  expectBox(file->voxelBox(0, 0.0, 0.0f), {5, 0, 0}, {6, 1, 0});
  expectBox(file->voxelBox(1, 0.0, 0.0f), {0, 7, 0}, {1, 8, 0});
}

}  // namespace alembicmeshtest
