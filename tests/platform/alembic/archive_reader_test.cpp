/*
 * Opens sample archives from the test data folder through the archive factory and compares what
 * the reader returns with known values: object trees, metadata, element counts, sample times and
 * sample keys. The tests reach their data by name through findObject and findProperty and turn
 * samples into doubles with values. Several tests take a property from an archive that is a
 * temporary, so a property reader has to stay usable after the caller's last pointer to the
 * archive is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive_walk.h"
#include "platform/alembic/archive_factory.h"
#include "support/temp_folder.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using alembictest::dataPath;
using alembictest::findObject;
using alembictest::findProperty;
using alembictest::values;

// The factory takes a list of paths, so a single file is passed as a list of one. The type starts
// as unknown and is filled in by the factory, and callers that don't need it leave the pointer
// null.
std::shared_ptr<abca::ArchiveReader> open(const std::vector<std::string>& names,
                                          factory::CoreType* type = nullptr) {
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(dataPath(n));
  factory::CoreType t = factory::kUnknown;
  auto archive = factory::openArchive(paths, t);
  if (type) *type = t;
  return archive;
}

// These are the schemaObjTitle texts that objectTree prints behind an object's full name, so they
// have to match the metadata in the files character for character.
const char* const kXform = "AbcGeom_Xform_v3:.xform";
const char* const kMesh = "AbcGeom_PolyMesh_v1:.geom";
const char* const kSubD = "AbcGeom_SubD_v1:.geom";
const char* const kCurve = "AbcGeom_Curve_v2:.geom";
const char* const kPoints = "AbcGeom_Points_v1:.geom";
const char* const kCamera = "AbcGeom_Camera_v1:.geom";

// Builds the expected tree of a scene that also holds four cameras, two lines for each. The word
// MIDDLE marks where the scene's own objects go, between front and persp, because the comparison
// depends on order. Two middle lines give ten in all.
std::vector<std::string> cameras(const char* shapeOfMiddle, std::vector<std::string> middle) {
  std::vector<std::string> out;
  for (const char* c : {"front", "MIDDLE", "persp", "side", "top"}) {
    if (std::string(c) == "MIDDLE") {
      out.insert(out.end(), middle.begin(), middle.end());
      continue;
    }
    out.push_back("/" + std::string(c) + " " + kXform);
    out.push_back("/" + std::string(c) + "/" + c + "Shape " + kCamera);
  }
  (void)shapeOfMiddle;
  return out;
}

// Joins name and title with one space, the same form that objectTree produces.
std::string line(const std::string& name, const char* title) { return name + " " + title; }

// The tree lists parents before their children and leaves out the top object, as objectTree does.
struct TreeCase {
  const char* file;
  std::vector<std::string> tree;
};

TEST(AlembicArchive, EveryValidSampleOpensWithItsObjectTree) {
  const std::vector<TreeCase> cases = {
      {"cube.abc",
       {line("/group1", kXform), line("/group1/pCube1", kXform), line("/group1/pCube1/pCubeShape1", kMesh)}},
      {"animatedCube.abc", cameras("", {line("/pCube1", kXform), line("/pCube1/pCubeShape1", kMesh)})},
      {"rotatingCube.abc", {line("/pCube1", kXform), line("/pCube1/pCubeShape1", kMesh)}},
      {"velocityCube.abc",
       {line("/group1", kXform), line("/group1/pCube1", kXform), line("/group1/pCube1/object", kMesh)}},
      {"coloredMesh.abc", cameras("", {line("/pPlane1", kXform), line("/pPlane1/pPlaneShape1", kSubD)})},
      {"sphereWithShadingGroups.abc",
       {line("/pSphere1", kXform), line("/pSphere1/pSphereShape1", kMesh),
        line("/pSphere1/pSphereShape1/blinn2SG", "AbcGeom_FaceSet_v1:.faceset"),
        line("/pSphere1/pSphereShape1/blinn1SG", "AbcGeom_FaceSet_v1:.faceset")}},
      {"subdPlane.abc", cameras("", {line("/pPlane1", kXform), line("/pPlane1/pPlaneShape1", kSubD)})},
      {"creases.abc",
       {line("/CUBE", kXform), line("/CUBE/C_cube_REN", kXform),
        line("/CUBE/C_cube_REN/C_cube_RENShape", kSubD)}},
      {"curves.abc",
       {line("/nurbsCircle", kXform), line("/nurbsCircle/object", kCurve), line("/curve", kXform),
        line("/curve/object", kCurve), line("/linearLine", kXform), line("/linearLine/object", kCurve)}},
      {"widthTest.abc",
       {line("/cubic", kXform), line("/cubic/curve", kCurve), line("/linear", kXform),
        line("/linear/curve", kCurve), line("/points", kXform), line("/points/fromTheCurve", kPoints)}},
      {"points.abc",
       {line("/emitter1", kXform), line("/particle1", kXform), line("/particle1/particleShape1", kPoints)}},
      {"varyingPoints.abc", {line("/points", kXform), line("/points/object", kPoints)}},
      {"bool.abc", {line("/pPlane1", kXform), line("/pPlane1/pPlaneShape1", kMesh)}},
      {"noTopLevelStoredBounds.abc", {line("/MansionTuscan", kXform), line("/MansionTuscan/group1", kMesh)}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.file);
    factory::CoreType type;
    const auto archive = open({c.file}, &type);
    EXPECT_EQ(type, factory::kOgawa);
    ASSERT_TRUE(archive->valid());
    EXPECT_EQ(alembictest::objectTree(*archive), c.tree);
    EXPECT_EQ(archive->archiveVersion(), 0);
    EXPECT_EQ(archive->top()->fullName(), "/");
    EXPECT_EQ(archive->top()->name(), "ABC");
    // Every sample of every property reads, and nothing is logged.
    alembictest::WalkCounts counts;
    alembictest::walkObjects(*archive->top(), counts);
    // walkObjects counts the top object too, which the expected tree leaves out. cube.abc has
    // three lines and so four objects.
    EXPECT_EQ(counts.objects, c.tree.size() + 1);
    EXPECT_GT(counts.samples, 0u);
    EXPECT_EQ(counts.unreadSamples, 0u);
    // The log is looked at after the walk, so it covers the reading of the samples as well as the
    // opening of the file.
    EXPECT_EQ(archive->errorLog(), std::vector<std::string>());
  }
}

TEST(AlembicArchive, CubeKeepsItsArchiveMetadataAndVersions) {
  const auto archive = open({"cube.abc"});
  EXPECT_EQ(archive->metadata().get("_ai_Application"), "Maya 2012 x64 AbcExport v1.0");
  EXPECT_EQ(archive->libraryVersion(), 10712);
  EXPECT_EQ(archive->top()->metadata().get("_ai_Application"), "Maya 2012 x64 AbcExport v1.0");
  const auto shape = findObject(*archive, "/group1/pCube1/pCubeShape1");
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->name(), "pCubeShape1");
  EXPECT_EQ(shape->metadata().get("schema"), "AbcGeom_PolyMesh_v1");
  // Digests are read as stored: the shape has one, and it is not all zero.
  abca::Digest digest{};
  // The digest starts out as zeros, so the comparison below would also catch a call that returns
  // true without writing anything.
  ASSERT_TRUE(shape->propertiesHash(digest));
  EXPECT_NE(digest, abca::Digest{});
}

// Counts from the exporters' own "statistics" strings.
uint64_t statistic(const abca::ArchiveReader& archive, const std::string& key) {
  // The string is read as pairs of a word and a number until the key turns up, so "A 8 B 6" gives
  // 6 for B. A missing property, an unread or empty sample and an unknown key all give UINT64_MAX,
  // which callers must check for.
  const auto p = findProperty(archive, "/", "statistics");
  if (!p) return UINT64_MAX;
  const auto s = p->sample(0);
  if (!s || s->strings().empty()) return UINT64_MAX;
  std::istringstream in(s->strings()[0]);
  std::string word;
  uint64_t value = 0;
  while (in >> word >> value)
    if (word == key) return value;
  return UINT64_MAX;
}

uint64_t elements(const abca::ArchiveReader& archive, const std::string& object, const std::string& path,
                  bool allSamples) {
  const auto p = findProperty(archive, object, path);
  if (!p) return UINT64_MAX;
  uint64_t total = 0;
  // Without allSamples just sample 0 is counted, which suits a static mesh. With it the sizes of
  // all samples are added up, as the animated statistics need.
  for (uint64_t i = 0; i < (allSamples ? p->numSamples() : 1); ++i) {
    const auto s = p->sample(i);
    if (!s) return UINT64_MAX;
    total += s->size();
  }
  return total;
}

TEST(AlembicArchive, CountsAgreeWithTheExportersStatistics) {
  struct Case {
    const char* file;
    const char* key;
    const char* object;
    const char* property;
    bool allSamples;
  };
  // The keys with Static in their name are compared with the first sample and those with Anim with
  // the sum over all samples. For points.abc, whose samples hold 0 to 9 points, that sum is 45.
  const Case cases[] = {
      {"cube.abc", "PolyStaticCVs", "/group1/pCube1/pCubeShape1", ".geom/P", false},
      {"cube.abc", "PolyStaticFaces", "/group1/pCube1/pCubeShape1", ".geom/.faceCounts", false},
      {"sphereWithShadingGroups.abc", "PolyStaticCVs", "/pSphere1/pSphereShape1", ".geom/P", false},
      {"sphereWithShadingGroups.abc", "PolyStaticFaces", "/pSphere1/pSphereShape1", ".geom/.faceCounts",
       false},
      {"animatedCube.abc", "PolyAnimCVs", "/pCube1/pCubeShape1", ".geom/P", true},
      {"points.abc", "PointAnimCVs", "/particle1/particleShape1", ".geom/P", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key);
    const auto archive = open({c.file});
    const uint64_t stated = statistic(*archive, c.key);
    // Both helpers report failure as UINT64_MAX, so without this check two failures would compare
    // as equal and the case would pass.
    ASSERT_NE(stated, UINT64_MAX);
    EXPECT_EQ(elements(*archive, c.object, c.property, c.allSamples), stated);
  }
  EXPECT_EQ(elements(*open({"animatedCube.abc"}), "/pCube1/pCubeShape1", ".geom/P", false), 8u);
  EXPECT_EQ(findProperty(*open({"animatedCube.abc"}), "/pCube1/pCubeShape1", ".geom/P")->numSamples(), 10u);
  const auto points = findProperty(*open({"points.abc"}), "/particle1/particleShape1", ".geom/P");
  ASSERT_EQ(points->numSamples(), 10u);
  // Sample i holds i points. Sample 0 is therefore empty, yet it must come back as a sample of
  // size 0 and not as null.
  for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(points->sample(i)->size(), i);

  const auto bounds = findProperty(*open({"cube.abc"}), "/", ".childBnds");
  ASSERT_TRUE(bounds);
  // One element of the bounds is six doubles, the minimum corner followed by the maximum corner,
  // so a single box has an extent of 6 and not six elements.
  EXPECT_EQ(bounds->header().dataType, (abca::DataType{abca::kFloat64POD, 6}));
  EXPECT_EQ(values(*bounds->sample(0)), (std::vector<double>{-2, -2, -2, 2, 2, 2}));
}

TEST(AlembicArchive, SamplesMapOntoTheirStoredPositions) {
  const auto animated = open({"animatedCube.abc"});
  const auto p = findProperty(*animated, "/pCube1/pCubeShape1", ".geom/P");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->numSamples(), 10u);
  const auto& ts = *p->header().timeSampling;
  EXPECT_EQ(ts.type(), abca::TimeSampling::Type::kUniform);
  // The first sample lies at 1/24 and not at 0, so sample 9 falls on 1/24 + 9/24 = 10/24.
  EXPECT_DOUBLE_EQ(ts.timePerCycle(), 1.0 / 24);
  EXPECT_DOUBLE_EQ(ts.getSampleTime(0), 1.0 / 24);
  EXPECT_DOUBLE_EQ(ts.getSampleTime(9), 10.0 / 24);
  // The vertex rises from 0.5 to 2 in nine equal steps of 1.5 / 9, which puts sample 1 at
  // 0.6666667. Checking the first, second and last sample would reveal an index that is off by
  // one.
  const std::pair<uint64_t, std::vector<double>> vertex3[] = {
      {0, {0.5, 0.5, 0.5}}, {1, {0.5, 0.6666667, 0.5}}, {9, {0.5, 2, 0.5}}};
  for (const auto& [sample, expected] : vertex3) {
    const std::vector<double> v = values(*p->sample(sample));
    // Eight points of three floats make 24 values. Vertex 3 starts at 3 * 3 = 9, hence the 9 + k
    // below.
    ASSERT_EQ(v.size(), 24u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[9 + k], expected[size_t(k)], 1e-6) << "sample " << sample;
  }

  const auto counts = findProperty(*animated, "/pCube1/pCubeShape1", ".geom/.faceCounts");
  ASSERT_TRUE(counts);
  // A constant property still reports ten samples, and each index returns the same six faces of
  // four corners.
  EXPECT_TRUE(counts->header().isConstant());
  for (uint64_t i = 0; i < counts->numSamples(); ++i)
    EXPECT_EQ(values(*counts->sample(i)), std::vector<double>(6, 4.0)) << "sample " << i;
  EXPECT_EQ(counts->numSamples(), 10u);

  const auto chans = findProperty(*animated, "/pCube1", ".xform/.animChans");
  ASSERT_TRUE(chans);
  // The first and last change are both at index 1, so there are two different samples: index 0 is
  // empty, and 1 to 9 all return the one that holds a single 0.
  EXPECT_EQ(chans->header().firstChangedIndex, 1u);
  EXPECT_EQ(chans->header().lastChangedIndex, 1u);
  ASSERT_EQ(chans->numSamples(), 10u);
  EXPECT_EQ(chans->sample(0)->size(), 0u);
  for (uint64_t i = 1; i < 10; ++i)
    EXPECT_EQ(values(*chans->sample(i)), std::vector<double>{0}) << "sample " << i;
  // The index after the last is refused with null and is not clamped to sample 9.
  EXPECT_EQ(chans->sample(10), nullptr);

  const auto ids = findProperty(*open({"points.abc"}), "/particle1/particleShape1", ".geom/.pointIds");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->header().dataType.pod, abca::kUint64POD);
  EXPECT_EQ(values(*ids->sample(9)), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ids->sample(0)->size(), 0u);
  abca::Dimensions dims;
  // An empty sample still has one dimension, of size 0. That differs from having no dimensions at
  // all.
  ASSERT_TRUE(ids->dimensions(0, dims));
  EXPECT_EQ(dims, abca::Dimensions{0});

  const auto names = findProperty(*open({"noTopLevelStoredBounds.abc"}), "/MansionTuscan/group1",
                                  ".geom/.arbGeomParams/name");
  ASSERT_TRUE(names);
  const auto s = names->sample(0);
  ASSERT_TRUE(s);
  // The element count, the dimensions and the number of decoded strings are separate ways to the
  // same figure and must all give 80.
  EXPECT_EQ(s->size(), 80u);
  EXPECT_EQ(s->dimensions(), abca::Dimensions{80});
  EXPECT_EQ(s->strings(), std::vector<std::string>(80));
}

TEST(AlembicArchive, SampleKeysAreTheStoredOnes) {
  // A constant property's samples all share the one stored block and its key.
  const auto counts = findProperty(*open({"animatedCube.abc"}), "/pCube1/pCubeShape1", ".geom/.faceCounts");
  abca::Digest first{}, last{};
  ASSERT_TRUE(counts->key(0, first));
  ASSERT_TRUE(counts->key(9, last));
  EXPECT_EQ(first, last);
  // The key can be had without reading the sample, through the property, or from the sample
  // itself. Both ways must give the same digest.
  EXPECT_EQ(counts->sample(9)->key(), first);
  const auto p = findProperty(*open({"animatedCube.abc"}), "/pCube1/pCubeShape1", ".geom/P");
  abca::Digest k0{}, k9{};
  ASSERT_TRUE(p->key(0, k0));
  ASSERT_TRUE(p->key(9, k9));
  // The points do move between samples 0 and 9, so their keys have to differ. This rules out a
  // reader that returns one key for everything.
  EXPECT_NE(k0, k9);
}

}  // namespace
