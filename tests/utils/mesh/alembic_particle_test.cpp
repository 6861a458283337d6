/*
 * Checks the geometry built from Alembic points by reading its channels back by id: positions,
 * radii, particle ids, motion, normals and user channels, along with the boxes. A test finds its
 * voxel by index or object path, builds it for a time and a step, and holds the result in a
 * BuiltGeometry that frees it at the end of the scope. Geometry from the file's getVoxel is handed
 * back with releaseVoxel instead. Options go in before the archive is opened, while velocityMode,
 * buildingPreview and the velocity bounds flag are set on the opened voxel or file.
 */
#include "utils/mesh/alembic_particle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_voxel_kinds.h"

namespace {

using alembicmeshsupport::BuiltGeometry;
using alembicmeshsupport::expectBox;
using alembicmeshsupport::floatsOf;
using alembicmeshsupport::intsOf;
using alembicmeshsupport::openMeshFile;
using alembicmeshsupport::pointFixture;
using alembicmeshsupport::setMeshOptions;
using alembicmeshsupport::voxelIndex;
using alembicmeshsupport::voxelNamed;
using alembicsamplertest::sampleArchive;
using ZUtils::AlembicBox;
using ZUtils::AlembicMeshFile;
using ZUtils::AlembicParticle;
using ZUtils::Vector;

TEST(AlembicParticle, RealPointsGiveIdsStoredMotionAndNothingAtAnEmptyFrame) {
  auto file = openMeshFile(sampleArchive("points.abc"), [](AlembicMeshFile& f) { f.setFramesPerSecond(30); });
  ASSERT_TRUE(file);
  auto* voxel = dynamic_cast<AlembicParticle*>(file->voxelAt(0));
  ASSERT_NE(voxel, nullptr);
  EXPECT_EQ(voxel->flags & AlembicParticle::kBlendable, 0u) << "the ids change between samples";
  for (int frame = 0; frame <= 9; ++frame) {
    file->setCurrentTime(float(frame));
    // A points voxel answers its number of particles here. Frame n of this archive holds n points,
    // so frame 0 has none and frame 9 has nine.
    EXPECT_EQ(voxel->getTriangleCount(file->sampleTime(0).time), frame) << "frame " << frame;
  }

  // The file keeps one geometry per sample key: each frame gets a file of its own.
  auto empty =
      openMeshFile(sampleArchive("points.abc"), [](AlembicMeshFile& f) { f.setFramesPerSecond(30); });
  ASSERT_TRUE(empty);
  empty->setCurrentTime(0.0f);
  // A frame without points gives null and not a geometry with empty channels.
  EXPECT_EQ(empty->getVoxel(0, nullptr), nullptr);

  file->setCurrentTime(9.0f);
  BuiltGeometry g(file->getVoxel(0, nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(intsOf(g, 55), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(floatsOf(g, 31), std::vector<float>(9, 1.0f));
  ASSERT_EQ(g.count(57), 1u);
  // Channel 57 holds a single float, the length of the step in seconds: 1/30 at 30 frames per
  // second.
  EXPECT_FLOAT_EQ(*g.values<float>(57), 1.0f / 30.0f);
  ASSERT_EQ(g.count(32), 9u);
  const Alembic::Abc::IV3fArrayProperty stored = voxel->object().getSchema().getVelocitiesProperty();
  // The cast to int64_t selects by sample index; a floating-point argument would select by time.
  // Sample 9 is the one behind frame 9.
  const auto velocities = stored.getValue(Alembic::Abc::ISampleSelector(int64_t(9)));
  ASSERT_EQ(velocities->size(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    const Vector& m = g.values<Vector>(32)[i];
    // The archive stores velocities per second and the channel holds the motion over one frame,
    // hence the factor of 1/30.
    EXPECT_FLOAT_EQ(m.x, (*velocities)[i].x * (1.0f / 30.0f));
    EXPECT_FLOAT_EQ(m.z, (*velocities)[i].z * (1.0f / 30.0f));
  }
  // Bit 0x400 is masked out, so it may be set or clear; of the other bits, 0x2000 must be the one
  // that is set.
  for (int id : {30, 31, 32, 35, 55}) EXPECT_EQ(g->getChannel(id)->flags & ~0x400u, 0x2000u) << id;
  file->releaseVoxel(g.geometry, nullptr);
  // Clearing the pointer keeps the destructor of g from freeing a geometry that has already been
  // handed back.
  g.geometry = nullptr;
}

TEST(AlembicParticle, SchemaWidthsAreHalvedIntoRadii) {
  auto file = openMeshFile(sampleArchive("widthTest.abc"));
  ASSERT_TRUE(file);
  auto* voxel = dynamic_cast<AlembicParticle*>(voxelNamed(*file, "/points/fromTheCurve"));
  ASSERT_NE(voxel, nullptr);
  BuiltGeometry g(voxel->buildVoxel(voxelIndex(*file, voxel), 0.0, 1.0f / 24));
  ASSERT_TRUE(g);
  const std::vector<float> radii = floatsOf(g, 31);
  // Half of the widths 0.2, 0.15, 0.1 and 0.05.
  const std::vector<float> expected = {0.1f, 0.075f, 0.05f, 0.025f};
  ASSERT_EQ(radii.size(), expected.size());
  for (size_t i = 0; i < radii.size(); ++i) EXPECT_FLOAT_EQ(radii[i], expected[i]);
  EXPECT_EQ(intsOf(g, 55), (std::vector<int32_t>{8, 9, 10, 11}));
  // The material number is read as one value for the geometry, while channel 35 repeats the
  // material base for each of the four particles.
  EXPECT_EQ(*g.values<int32_t>(34), voxel->materialNumber);
  EXPECT_EQ(intsOf(g, 35), std::vector<int32_t>(4, voxel->materialBase));
}

TEST(AlembicParticle, VaryingPointsCarryTheirUserChannelAndIdsAsColours) {
  struct Case {
    int32_t colorSetMode;
    const char* test;  // the user channel of "test"
    bool idColours;
  };
  // The mode changes both the name the user channel is found under and whether the particle ids
  // are offered as a colour channel as well.
  const Case cases[] = {{0, "r_test; ", false}, {1, "test", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorSetMode);
    auto file = openMeshFile(sampleArchive("varyingPoints.abc"), [&](AlembicMeshFile& f) {
      setMeshOptions(f, 0x108, [&](ZUtils::AlembicOptions& o) { o.colorSetMode = c.colorSetMode; });
    });
    ASSERT_TRUE(file);
    BuiltGeometry g(file->voxelAt(0)->buildVoxel(0, 0.0, 1.0f / 24));
    ASSERT_TRUE(g);
    ASSERT_EQ(g.count(30), 10u);
    EXPECT_EQ(g.values<Vector>(30)[9], Vector(9, 9, 9));
    // The set's position among those of type 1 gives its channel id, 1000 + position. A negative
    // answer means there is no such set.
    const int test = file->findSetOfType(1, c.test);
    ASSERT_GE(test, 0);
    ASSERT_EQ(g.count(1000 + test), 10u);
    EXPECT_EQ(g.values<Vector>(1000 + test)[7].x, 7.0f);
    const int id = file->findSetOfType(1, "id");
    EXPECT_EQ(id >= 0, c.idColours);
    if (!c.idColours) continue;
    ASSERT_EQ(g.count(1000 + id), 10u);
    // An id becomes a colour by being repeated in all three components, so particle 6 holds (6, 6,
    // 6).
    EXPECT_EQ(g.values<Vector>(1000 + id)[6], Vector(6, 6, 6));
    EXPECT_EQ(g->getChannel(1000 + id)->flags & ~0x400u, 0x2000u);
  }
}

// A particle fixture built at `time` over a step of 0.5 s.
struct ParticleCase {
  const char* name;
  int32_t velocityMode;
  double time;
  std::vector<float> radii;                // empty: not compared
  std::vector<int32_t> ids;                // empty: not compared
  std::vector<std::vector<float>> motion;  // empty: no channels 32 and 57
  std::vector<float> exactBox;             // empty: not compared
};

TEST(AlembicParticle, FixturesReadRadiiIdsMotionAndBoxes) {
  const std::string path = pointFixture("particles.abc");
  ASSERT_FALSE(path.empty());
  // Motion shows up both in channel 32 and in the box. With mode 1, /twoSamples has no motion and
  // its box ends at x = 2; with mode 0 its particles move 2.5 along x and the box ends at 4.5. The
  // minimum stays at -1, since the box covers the start of the move as well as its end.
  const ParticleCase cases[] = {
      {"/pscale", 0, 0.0, {0.5f, 1.0f, 2.0f}, {0, 1, 2}, {}, {-2, -2, -2, 4, 2, 2}},
      {"/singleWithVelocities", 2, 0.0, {1, 1}, {0, 1}, {}, {}},
      {"/singleWithVelocities",
       0,
       0.0,
       {1, 1},
       {0, 1},
       {{0.5f, 0, 0}, {0.5f, 0, 0}},
       {-1, -1, -1, 2.5f, 1, 1}},
      {"/bigIds", 0, 0.0, {}, {5, 7, 3}, {}, {}},
      // The NaN velocity is stored as none and does not reach the box.
      {"/nanVelocity", 0, 0.0, {}, {0, 1}, {{0, 0, 0}, {0.5f, 0, 0}}, {-1, -1, -1, 2.5f, 1, 1}},
      {"/nanPoint", 0, 0.0, {1, 1}, {0, 1}, {}, {-1, -1, -1, 1, 1, 1}},
      {"/twoSamples", 1, 0.0, {}, {0, 1}, {}, {-1, -1, -1, 2, 1, 1}},
      {"/twoSamples", 0, 0.0, {}, {0, 1}, {{2.5f, 0, 0}, {2.5f, 0, 0}}, {-1, -1, -1, 4.5f, 1, 1}},
  };
  for (const ParticleCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.velocityMode));
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    auto* voxel = dynamic_cast<AlembicParticle*>(voxelNamed(*file, c.name));
    ASSERT_NE(voxel, nullptr);
    // Has to be set before the build, which decides by it whether the motion channels are made.
    voxel->velocityMode = c.velocityMode;
    BuiltGeometry g(voxel->buildVoxel(voxelIndex(*file, voxel), c.time, 0.5f));
    ASSERT_TRUE(g);
    if (!c.radii.empty()) EXPECT_EQ(floatsOf(g, 31), c.radii);
    if (!c.ids.empty()) EXPECT_EQ(intsOf(g, 55), c.ids);
    // The count is 0 for a channel that does not exist, so an empty motion list also checks that
    // none was built.
    ASSERT_EQ(g.count(32), uint32_t(c.motion.size()));
    EXPECT_EQ(g.count(57), c.motion.empty() ? 0u : 1u);
    for (size_t i = 0; i < c.motion.size(); ++i) {
      const Vector& m = g.values<Vector>(32)[i];
      EXPECT_FLOAT_EQ(m.x, c.motion[i][0]);
      EXPECT_FLOAT_EQ(m.y, c.motion[i][1]);
      EXPECT_FLOAT_EQ(m.z, c.motion[i][2]);
    }
    if (!c.exactBox.empty()) {
      // Without this flag the box would not be asked to include the motion that the expected
      // numbers contain.
      file->setVelocityBoundsFlag(1);
      expectBox(voxel->getBBox(c.time, 0.5f), c.exactBox);
    }
  }
}

TEST(AlembicParticle, NormalsAreReadOnlyWhenTheFileAsksForThem) {
  for (int32_t option : {0, 1}) {
    SCOPED_TRACE(option);
    auto file = openMeshFile(pointFixture("particles.abc"), [&](AlembicMeshFile& f) {
      setMeshOptions(f, 0x112, [&](ZUtils::AlembicOptions& o) { o.particleOption = option; });
    });
    ASSERT_TRUE(file);
    ZUtils::AlembicVoxel* voxel = voxelNamed(*file, "/withNormals");
    ASSERT_NE(voxel, nullptr);
    BuiltGeometry g(voxel->buildVoxel(0, 0.0, 0.5f));
    ASSERT_TRUE(g);
    // Two normals on three particles: their count is not compared.
    ASSERT_EQ(g.count(38), option ? 2u : 0u);
    // Guarded by the option, because values gives null when the channel is not there.
    if (option) EXPECT_EQ(g.values<Vector>(38)[1], Vector(0, 1, 0));
  }
}

TEST(AlembicParticle, PreviewAndInstanceBuildsHoldOnlyTheirChannels) {
  auto file = openMeshFile(pointFixture("particles.abc"), [](AlembicMeshFile& f) {
    setMeshOptions(f, 0x104, [](ZUtils::AlembicOptions& o) { o.instancingMode = 1; });
  });
  ASSERT_TRUE(file);
  auto* source = voxelNamed(*file, "/a/cloud");
  auto* instance = voxelNamed(*file, "/b/cloud");
  ASSERT_TRUE(source && instance);
  // The instance refers to its source by the source's index in the file.
  ASSERT_EQ(instance->instanceSource, voxelIndex(*file, source));
  struct Case {
    ZUtils::AlembicVoxel* voxel;
    int32_t buildingPreview;
    std::vector<int> ids;
  };
  // A preview leaves out the materials and the particle ids, channels 34, 35 and 55. An instance
  // has no positions or radii of its own, so 30 and 31 are missing from its list.
  const Case cases[] = {
      {source, 1, {30, 31, 47, 49, 50}},
      {source, 0, {30, 31, 34, 35, 47, 49, 50, 55}},
      {instance, 0, {47, 48, 50, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voxel == source ? "source" : "instance");
    SCOPED_TRACE(c.buildingPreview);
    // This is state of the file shared by the three cases, so each one sets it, also back to 0
    // after the preview.
    file->buildingPreview = c.buildingPreview;
    BuiltGeometry g(c.voxel->buildVoxel(voxelIndex(*file, c.voxel), 0.0, 0.5f));
    ASSERT_TRUE(g);
    // The whole lists are compared, so an extra channel or another order fails too.
    EXPECT_EQ(g.ids(), c.ids);
  }
}

TEST(AlembicParticle, AngularVelocityComesFromQuaternionOrientations) {
  const std::string path = pointFixture("particles.abc");
  ASSERT_FALSE(path.empty());
  const float period = 0.5f;  // the fixture's sampling turns 90 degrees a sample
  struct Case {
    const char* name;
    const char* target;
    int32_t loadKinds;
    uint32_t elementSize;
    std::vector<float> value;
  };
  // A quarter turn about z in 0.5 seconds is 1.5708 / 0.5, about 3.1416 radians per second.
  const float spin = float(M_PI / 2) / period;
  // 15 | 0x10 adds the load bit that turns on the derived angular velocity. The element size tells
  // the results apart: 12 bytes are the three floats of an angular velocity, and 16 bytes are the
  // four floats of the stored value.
  const Case cases[] = {
      {"/spinning", ".angularvelocity", 15 | 0x10, 12, {0, 0, spin}},
      {"/orientSpinning", ".spin", 15 | 0x10, 12, {0, 0, spin}},
      // Without the load bit, or without a quaternion orientation, the target is read as stored.
      {"/spinning", ".angularvelocity", 15, 16, {1, 0, 0, 0}},
      {"/notQuat", ".angularvelocity", 15 | 0x10, 16, {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " loadKinds " + std::to_string(c.loadKinds));
    auto file = openMeshFile(path, [&](AlembicMeshFile& f) {
      // Replaces the loadKinds that setMeshOptions has just copied from the file.
      setMeshOptions(f, 0x110, [&](ZUtils::AlembicOptions& o) { o.loadKinds = c.loadKinds; });
    });
    ASSERT_TRUE(file);
    ZUtils::AlembicVoxel* voxel = voxelNamed(*file, c.name);
    ASSERT_NE(voxel, nullptr);
    const int k = file->findSetOfType(1, c.target);
    ASSERT_GE(k, 0);
    // The turn from sample to sample is constant, so the spin has to be the same at the first
    // sample and at the next one, 0.5 seconds later.
    for (double time : {0.0, 0.5}) {
      SCOPED_TRACE(time);
      BuiltGeometry g(voxel->buildVoxel(0, time, 1.0f / 24));
      ASSERT_TRUE(g);
      const ZUtils::MeshChannel* channel = g->getChannel(1000 + k);
      ASSERT_NE(channel, nullptr);
      EXPECT_EQ(channel->elementSize, c.elementSize);
      ASSERT_EQ(channel->numElements, 1u);
      for (size_t i = 0; i < c.value.size(); ++i)
        EXPECT_NEAR(static_cast<const float*>(channel->data)[i], c.value[i], 1e-5f) << "component " << i;
    }
  }
}

}  // namespace
