/*
 * Builds hair voxels from Alembic curves and checks the channels and boxes that come out. A test
 * opens a file, with options set in a callback, finds a voxel by object path and builds it, either
 * through the file's getVoxel() at the current frame or through buildVoxel() with an explicit time
 * and interval. In the result, channel 14 holds the points, 15 the points per strand, 16 the radii
 * and 17 the motion over the interval; attribute sets start at 1000. Boxes are asked for
 * separately and are cached for each time and interval.
 */
#include "utils/mesh/alembic_hair.h"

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
using alembicmeshsupport::voxelIndex;
using alembicmeshsupport::voxelNamed;
using alembicsamplertest::sampleArchive;
using ZUtils::AlembicBox;
using ZUtils::AlembicHair;
using ZUtils::AlembicMeshFile;
using ZUtils::Vector;

TEST(AlembicHair, RealCurvesGiveStrandsRadiiMotionAndGrownSelfBounds) {
  auto file = openMeshFile(sampleArchive("curves.abc"), [](AlembicMeshFile& f) { f.setFramesPerSecond(24); });
  ASSERT_TRUE(file);
  // At the sample's own time: a later frame moves the points along their motion.
  file->setCurrentTime(0.0f);
  struct Case {
    const char* path;
    int32_t pointsPerStrand;
  };
  const Case cases[] = {{"/nurbsCircle/object", 11}, {"/curve/object", 4}, {"/linearLine/object", 2}};
  int hair = 0;
  // Counted through the flags alone, before any voxel is built.
  for (int i = 0; i < file->getNumVoxels(); ++i)
    hair += (file->getVoxelFlags(i) & ZUtils::kAlembicCurvesKind) != 0;
  EXPECT_EQ(hair, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto* voxel = dynamic_cast<AlembicHair*>(voxelNamed(*file, c.path));
    ASSERT_NE(voxel, nullptr);
    const int index = voxelIndex(*file, voxel);
    // One strand each, read from the dimensions alone.
    EXPECT_EQ(voxel->getTriangleCount(file->sampleTime(0).time), 1);
    BuiltGeometry g(file->getVoxel(index, nullptr));
    ASSERT_TRUE(g);
    EXPECT_EQ(intsOf(g, 15), std::vector<int32_t>{c.pointsPerStrand});
    EXPECT_EQ(g.count(14), uint32_t(c.pointsPerStrand));
    // These curves are expected to have radius 1 at each point.
    EXPECT_EQ(floatsOf(g, 16), std::vector<float>(size_t(c.pointsPerStrand), 1.0f));
    ASSERT_EQ(g.count(17), uint32_t(c.pointsPerStrand));
    for (uint32_t p = 0; p < g.count(17); ++p) {
      const Vector& m = g.values<Vector>(17)[p];
      // Motion is the distance covered in one frame, not a velocity: one unit a second at 24
      // frames a second.
      EXPECT_FLOAT_EQ(m.x, 1.0f / 24.0f);
      EXPECT_EQ(m.y, 0.0f);
      EXPECT_EQ(m.z, 0.0f);
    }
    EXPECT_EQ(g->getChannel(14)->depId, 15);
    // Bit 0x400 is masked out, so the test holds whether or not it is set.
    EXPECT_EQ(g->getChannel(15)->flags & ~0x400u, 0x1000u);
    file->releaseVoxel(g.geometry, nullptr);
    // The file has taken the geometry back, so g must not keep the pointer.
    g.geometry = nullptr;
  }
  auto* line = voxelNamed(*file, "/linearLine/object");
  BuiltGeometry g(file->getVoxel(voxelIndex(*file, line), nullptr));
  ASSERT_TRUE(g);
  const Vector* p = g.values<Vector>(14);
  EXPECT_EQ(p[0], Vector(2, 0, 1));
  EXPECT_EQ(p[1], Vector(2, 0, -1));
  file->releaseVoxel(g.geometry, nullptr);
  file->setCurrentTime(1.0f);
  g.geometry = file->getVoxel(voxelIndex(*file, line), nullptr);
  ASSERT_TRUE(g);
  // One frame later the point has moved by the motion seen at frame 0, from x = 2 to 2 + 1/24.
  EXPECT_FLOAT_EQ(g.values<Vector>(14)[1].x, 2.0f + 1.0f / 24.0f);
  // Back to frame 0, so that the box below is the one for the unmoved points.
  file->setCurrentTime(0.0f);
  file->releaseVoxel(g.geometry, nullptr);
  g.geometry = nullptr;
  ZUtils::MeshBox box;
  // The points span x = 2, y = 0 and z from -1 to 1; the expected box is that span widened by 1,
  // the radius, on each side.
  file->getVoxelBBox(box, voxelIndex(*file, line));
  expectBox(AlembicBox{{box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]}},
            {1, -1, -2, 3, 1, 2});
}

// At scale 1 the box is the plain 0..1 extent without any growth. At scale 2 it is computed from
// the points and grows by the largest scaled radius, 0.2, on each side.
TEST(AlembicHair, WidthsAreHalvedScaledAndForceExactBoxesWhenScaled) {
  struct Case {
    float scale;
    std::vector<float> radii;
    std::vector<float> box;
  };
  const Case cases[] = {
      {1.0f, {0.1f, 0.075f, 0.05f, 0.025f}, {0, 0, 0, 1, 0, 1}},
      {2.0f, {0.2f, 0.15f, 0.1f, 0.05f}, {-0.2f, -0.2f, -0.2f, 1.2f, 0.2f, 1.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    auto file = openMeshFile(sampleArchive("widthTest.abc"),
                             [&](AlembicMeshFile& f) { f.setHairRadiusScale(c.scale); });
    ASSERT_TRUE(file);
    for (const char* path : {"/cubic/curve", "/linear/curve"}) {
      SCOPED_TRACE(path);
      auto* voxel = dynamic_cast<AlembicHair*>(voxelNamed(*file, path));
      ASSERT_NE(voxel, nullptr);
      BuiltGeometry g(voxel->buildVoxel(voxelIndex(*file, voxel), 0.0, 1.0f / 24));
      ASSERT_TRUE(g);
      const std::vector<float> radii = floatsOf(g, 16);
      ASSERT_EQ(radii.size(), c.radii.size());
      for (size_t i = 0; i < radii.size(); ++i) EXPECT_FLOAT_EQ(radii[i], c.radii[i]);
      expectBox(voxel->getBBox(0.0, 1.0f / 24), c.box);
      ASSERT_EQ(g.count(20), 1u);
      EXPECT_EQ(*g.values<int32_t>(20), voxel->materialNumber);
      EXPECT_EQ(intsOf(g, 21), std::vector<int32_t>{voxel->materialBase});
      EXPECT_EQ(g->getChannel(21)->flags & ~0x400u, 0x800u);
      const int cd = file->findSetOfType(1, "Cd");
      ASSERT_GE(cd, 0);
      // Attribute sets are numbered across the file, and a set's channel is 1000 plus that number.
      const ZUtils::MeshChannel* colours = g->getChannel(1000 + cd);
      ASSERT_NE(colours, nullptr);
      EXPECT_EQ(colours->flags & 0x4000u, 0x4000u);
      EXPECT_EQ(colours->numElements, 4u);
      EXPECT_NEAR(g.values<Vector>(1000 + cd)[1].y, 0.5f, 1e-6f);
    }
  }
}

// The hair fixtures at t = 0 over a step of 0.5 s.
struct HairCase {
  const char* name;
  double time;
  bool built;
  std::vector<int32_t> strands;
  std::vector<float> radii;                // empty: not compared
  // An entry is the distance over the 0.5 s step, so 0.5 stands for one unit a second.
  std::vector<std::vector<float>> motion;  // empty: no channel 17
  std::vector<float> firstPoint;           // empty: not compared
  std::vector<float> exactBox;             // empty: not compared
};

TEST(AlembicHair, FixturesReadRadiiCountsMotionAndBoxesAsStored) {
  const std::string path = pointFixture("hair.abc");
  ASSERT_FALSE(path.empty());
  const HairCase cases[] = {
      {"/radius", 0.0, true, {4}, {0.5f, 0.25f, 0.125f, 1.0f}, {}, {}, {}},
      {"/pscale", 0.0, true, {4}, {0.25f, 0.125f, 0.0625f, 0.5f}, {}, {}, {}},
      {"/uniformWidths", 0.0, true, {2, 3}, {0.2f, 0.2f, 0.4f, 0.4f, 0.4f}, {}, {}, {}},
      {"/mismatchedWidths", 0.0, true, {2, 3}, {1, 1, 1, 1, 1}, {}, {}, {}},
      {"/shortCounts", 0.0, true, {2, 2}, {1, 1, 1, 1, 1}, {}, {}, {}},
      {"/longCounts", 0.0, false, {}, {}, {}, {}, {}},
      {"/nanVelocity",
       0.0,
       true,
       {4},
       {},
       {{0.5f, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {},
       {-1, -1, -1, 3, 1, 1}},
      // Between the samples the later one stands for the time, moved back along its velocities.
      {"/heterogeneous",
       0.25,
       true,
       {4},
       {},
       {{0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}},
       {-0.75f, 0, 0},
       {}},
  };
  for (const HairCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    auto* voxel = dynamic_cast<AlembicHair*>(voxelNamed(*file, c.name));
    ASSERT_NE(voxel, nullptr);
    BuiltGeometry g(voxel->buildVoxel(voxelIndex(*file, voxel), c.time, 0.5f));
    ASSERT_EQ(bool(g), c.built);
    if (!c.built) {
      EXPECT_EQ(voxel->exactBox(c.time, 0.5f).v[0], 1e20f) << "nothing built has the empty box";
      continue;
    }
    EXPECT_EQ(intsOf(g, 15), c.strands);
    if (!c.radii.empty()) EXPECT_EQ(floatsOf(g, 16), c.radii);
    // An empty motion list is compared too: the count must then be 0.
    ASSERT_EQ(g.count(17), uint32_t(c.motion.size()));
    for (size_t i = 0; i < c.motion.size(); ++i) {
      const Vector& m = g.values<Vector>(17)[i];
      EXPECT_FLOAT_EQ(m.x, c.motion[i][0]);
      EXPECT_FLOAT_EQ(m.y, c.motion[i][1]);
      EXPECT_FLOAT_EQ(m.z, c.motion[i][2]);
    }
    if (!c.firstPoint.empty()) {
      const Vector& p = g.values<Vector>(14)[0];
      EXPECT_FLOAT_EQ(p.x, c.firstPoint[0]);
      EXPECT_FLOAT_EQ(p.y, c.firstPoint[1]);
      EXPECT_FLOAT_EQ(p.z, c.firstPoint[2]);
    }
    if (!c.exactBox.empty()) {
      // Set before this voxel's first getBBox(), since a later query for the same time and
      // interval is answered from the cache.
      file->setVelocityBoundsFlag(1);
      expectBox(voxel->getBBox(c.time, 0.5f), c.exactBox);
    }
  }
}

TEST(AlembicHair, HeterogeneousTopologyNeitherBlendsNorTakesVelocitiesFromPositions) {
  auto file = openMeshFile(pointFixture("hair.abc"));
  ASSERT_TRUE(file);
  auto* voxel = dynamic_cast<AlembicHair*>(voxelNamed(*file, "/heterogeneous"));
  ASSERT_NE(voxel, nullptr);
  // When the topology may change between samples, points cannot be paired up, so the voxel must
  // not be marked for blending.
  EXPECT_EQ(voxel->flags & AlembicHair::kBlendable, 0u);
  // The property holds (1, 0, 0) a second, the positions never move: the
  // motion is the property's.
  for (int32_t velocityMode : {0, 1, 2}) {
    SCOPED_TRACE(velocityMode);
    // Set on the open voxel; the next buildVoxel() call works with the new mode.
    voxel->velocityMode = velocityMode;
    BuiltGeometry g(voxel->buildVoxel(0, 1.0, 0.5f));
    ASSERT_TRUE(g);
    ASSERT_EQ(g.count(17), 4u);
    EXPECT_FLOAT_EQ(g.values<Vector>(17)[3].x, 0.5f);
  }
}

TEST(AlembicHair, StaticCurvesInVelocityModeTwoHaveNoMotion) {
  for (const char* archive : {"curves.abc", ""}) {
    SCOPED_TRACE(archive);
    auto file = openMeshFile(*archive ? sampleArchive(archive) : pointFixture("hair.abc"));
    ASSERT_TRUE(file);
    auto* voxel =
        dynamic_cast<AlembicHair*>(voxelNamed(*file, *archive ? "/linearLine/object" : "/nanVelocity"));
    ASSERT_NE(voxel, nullptr);
    struct Mode {
      int32_t velocityMode;
      bool motion;
    };
    // Mode 2 drops channel 17 for these curves, although it kept the stored velocities of the
    // heterogeneous ones in the test above.
    for (const Mode& m : {Mode{0, true}, Mode{1, true}, Mode{2, false}}) {
      voxel->velocityMode = m.velocityMode;
      BuiltGeometry g(voxel->buildVoxel(0, 0.0, 0.5f));
      ASSERT_TRUE(g);
      EXPECT_EQ(g->getChannel(17) != nullptr, m.motion) << "mode " << m.velocityMode;
    }
  }
}

TEST(AlembicHair, UvSetsAndMaterialIndicesFollowPointsOrStrands) {
  auto file = openMeshFile(pointFixture("hair.abc"));
  ASSERT_TRUE(file);
  auto* voxel = dynamic_cast<AlembicHair*>(voxelNamed(*file, "/shaded"));
  ASSERT_NE(voxel, nullptr);
  // Two sets, which become channels 1000 and 1001.
  ASSERT_EQ(voxel->data->uvSetNames.count, 2);
  BuiltGeometry g(voxel->buildVoxel(0, 0.0, 0.5f));
  ASSERT_TRUE(g);
  ASSERT_EQ(g.count(1000), 5u);
  // The values have two components, so z is filled with 0.
  EXPECT_EQ(g.values<Vector>(1000)[3], Vector(3.0f, 3.5f, 0.0f));
  EXPECT_EQ(g->getChannel(1000)->depId, 15);
  // Per strand: the two points of strand 0 take value 0, the three of strand 1 value 1.
  ASSERT_EQ(g.count(1001), 5u);
  EXPECT_EQ(g.values<Vector>(1001)[1], Vector(0.25f, 0.5f, 0.0f));
  EXPECT_EQ(g.values<Vector>(1001)[2], Vector(0.75f, 1.0f, 0.0f));
  // One index for each strand, not for each point.
  EXPECT_EQ(intsOf(g, 53), (std::vector<int32_t>{1, 0}));
}

// A preview build of the source leaves out channels 16, 20 and 21. An instance carries neither
// points nor strand counts, and its channels are the same with and without the preview flag.
TEST(AlembicHair, PreviewAndInstanceBuildsHoldOnlyTheirChannels) {
  const std::string path = alembicmeshsupport::meshFixture("instances.abc");
  ASSERT_FALSE(path.empty());
  auto file = openMeshFile(path, [](AlembicMeshFile& f) {
    alembicmeshsupport::setMeshOptions(f, 0x107, [](ZUtils::AlembicOptions& o) { o.instancingMode = 1; });
  });
  ASSERT_TRUE(file);
  auto* source = dynamic_cast<AlembicHair*>(voxelNamed(*file, "/c/hair"));
  auto* instance = dynamic_cast<AlembicHair*>(voxelNamed(*file, "/d/hair"));
  ASSERT_TRUE(source && instance);
  // The link is the source's voxel index in the same file.
  ASSERT_EQ(instance->instanceSource, voxelIndex(*file, source));
  // Different numbers, so channel 52 shows that each voxel writes its own index and an instance
  // does not take its source's.
  source->previewIndex = 3;
  instance->previewIndex = 4;
  struct Case {
    AlembicHair* voxel;
    int32_t buildingPreview;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {source, 1, {14, 15, 47, 49, 50, 52}},
      {source, 0, {14, 15, 16, 20, 21, 47, 49, 50, 52}},
      {instance, 0, {47, 48, 50, 52, 58}},
      {instance, 1, {47, 48, 50, 52, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voxel == source ? "source" : "instance");
    SCOPED_TRACE(c.buildingPreview);
    // The flag belongs to the file, not to the call, so it is set before each build.
    file->buildingPreview = c.buildingPreview;
    BuiltGeometry g(c.voxel->buildVoxel(voxelIndex(*file, c.voxel), 0.0, 0.5f));
    ASSERT_TRUE(g);
    // Compares the whole list, so an extra channel fails as well as a missing one.
    EXPECT_EQ(g.ids(), c.ids);
    EXPECT_EQ(*g.values<int32_t>(52), c.voxel->previewIndex);
  }
}

// Each side moves out by a twentieth of the extent on its axis: extents of 10, 2 and 4 give 0.5,
// 0.1 and 0.2.
TEST(AlembicHair, NoCurveInstancingWidensTheBoxByAFifthOfATenthEachSide) {
  struct Case {
    int32_t noCurveInstancing;
    std::vector<float> box;
  };
  const Case cases[] = {{0, {0, 0, 0, 10, 2, 4}}, {1, {-0.5f, -0.1f, -0.2f, 10.5f, 2.1f, 4.2f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noCurveInstancing);
    auto file = openMeshFile(pointFixture("hair.abc"), [&](AlembicMeshFile& f) {
      alembicmeshsupport::setMeshOptions(
          f, 0x107, [&](ZUtils::AlembicOptions& o) { o.noCurveInstancing = c.noCurveInstancing; });
    });
    ASSERT_TRUE(file);
    ZUtils::AlembicVoxel* voxel = voxelNamed(*file, "/box");
    ASSERT_NE(voxel, nullptr);
    expectBox(voxel->getBBox(0.0, 0.5f), c.box);
    // Asked again, the box comes from the cache; -0.0 shares the entry.
    const uint32_t cached = voxel->boxCache.count();
    expectBox(voxel->getBBox(-0.0, 0.5f), c.box);
    EXPECT_EQ(voxel->boxCache.count(), cached);
  }
}

}  // namespace
