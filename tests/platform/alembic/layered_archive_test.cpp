/*
 * Opens several sample archives as one stack and checks what the merged archive shows: separate
 * trees side by side, objects of one name joined, and unreadable files left out with a logged
 * reason. stack() turns names into paths and opens them in the order given, so the first file is
 * the lowest layer. The results are mostly compared with the same files opened singly, through the
 * same reader interface.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "archive_walk.h"
#include "platform/alembic/archive_factory.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using alembictest::dataPath;
using alembictest::findObject;

// Names that begin with a slash are passed on as they are, which lets a test ask for a path that
// does not exist; others are looked up in the data folder. The test for an empty name must come
// first, before its first character is read.
std::shared_ptr<abca::ArchiveReader> stack(const std::vector<std::string>& names, factory::CoreType& type) {
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(n.empty() || n[0] == '/' ? n : dataPath(n));
  return factory::openArchive(paths, type);
}

std::vector<std::string> names(const abca::ObjectReader& o) {
  std::vector<std::string> out;
  for (size_t i = 0; i < o.numChildren(); ++i) out.push_back(o.child(i)->name());
  return out;
}

TEST(AlembicLayers, TwoArchivesOpenAsOneLayeredArchiveWithBothTrees) {
  factory::CoreType type;
  const auto archive = stack({"cube.abc", "animatedCube.abc"}, type);
  EXPECT_EQ(type, factory::kLayer);
  ASSERT_TRUE(archive->valid());
  std::vector<std::string> tree = alembictest::objectTree(*archive);
  factory::CoreType one;
  // Simply appending the second list serves only because the two files have no object path in
  // common. A shared one would stand twice here but once in the stack.
  std::vector<std::string> expected = alembictest::objectTree(*stack({"cube.abc"}, one));
  const std::vector<std::string> second = alembictest::objectTree(*stack({"animatedCube.abc"}, one));
  expected.insert(expected.end(), second.begin(), second.end());
  // The first file's objects first, then the second's that the first lacks.
  EXPECT_EQ(tree, expected);
  // Each file's samplings keep their own indices, offset by the files below.
  const auto p = alembictest::findProperty(*archive, "/pCube1/pCubeShape1", ".geom/P");
  ASSERT_TRUE(p);
  // The file below brings one sampling, so index 1 of the second file becomes 2, the index asked
  // for in the next line.
  EXPECT_EQ(p->header().timeSamplingIndex, 1 + 1u);
  EXPECT_EQ(archive->timeSampling(2), p->header().timeSampling);
  EXPECT_DOUBLE_EQ(p->header().timeSampling->getSampleTime(0), 1.0 / 24);
  alembictest::WalkCounts counts;
  alembictest::walkObjects(*archive->top(), counts);
  EXPECT_EQ(counts.unreadSamples, 0u);
  EXPECT_EQ(archive->errorLog(), std::vector<std::string>());
}

TEST(AlembicLayers, ObjectsOfTheSameNameMerge) {
  factory::CoreType type;
  const auto archive = stack({"cube.abc", "velocityCube.abc"}, type);
  EXPECT_EQ(type, factory::kLayer);
  const auto cube = findObject(*archive, "/group1/pCube1");
  ASSERT_TRUE(cube);
  // Both files have this object. The child from the lower file comes first, then the one that only
  // the upper file has.
  EXPECT_EQ(names(*cube), (std::vector<std::string>{"pCubeShape1", "object"}));
  EXPECT_EQ(names(*archive->top()), std::vector<std::string>{"group1"});
  EXPECT_EQ(cube->child("object")->fullName(), "/group1/pCube1/object");
  // A merged object's properties are those of both files; the later file's ".xform" compound merges in.
  const auto xform = cube->properties()->compound(".xform");
  ASSERT_TRUE(xform);
  EXPECT_TRUE(xform->propertyHeader(".vals"));
  // No stored digest describes an object that two files make up; one from one file keeps its own.
  abca::Digest digest;
  EXPECT_FALSE(cube->propertiesHash(digest));
  EXPECT_TRUE(cube->child("object")->propertiesHash(digest));
}

TEST(AlembicLayers, FilesThatDoNotReadAreLeftOutOfTheStack) {
  factory::CoreType type;
  const auto archive = stack({"/no/such/file.abc", "hdf5-cube.abc", "cube.abc", "damaged/badver.abc"}, type);
  // Still a layered archive, although only one of the four files could be read.
  EXPECT_EQ(type, factory::kLayer);
  ASSERT_TRUE(archive->valid());
  factory::CoreType one;
  EXPECT_EQ(alembictest::objectTree(*archive), alembictest::objectTree(*stack({"cube.abc"}, one)));
  EXPECT_EQ(archive->fileNames(), std::vector<std::string>{dataPath("cube.abc")});
  // One entry for each file left out: the missing one, the HDF5 one and the one with a bad
  // version.
  EXPECT_EQ(archive->errorLog().size(), 3u);

  const auto none = stack({"hdf5-cube.abc", "damaged/badver.abc"}, type);
  EXPECT_FALSE(none->valid());
  // With nothing left to read the type is unknown, even though the HDF5 file opened alone would
  // give kHDF5. An empty list of files, below, ends the same way.
  EXPECT_EQ(type, factory::kUnknown);
  EXPECT_FALSE(stack({}, type)->valid());
  EXPECT_EQ(type, factory::kUnknown);
}

}  // namespace
