/*
 * Feeds damaged, truncated, foreign and sound archives to the reader and checks that damage ends
 * in an invalid archive with a logged reason, or in a partial read, but not in an exception. The
 * first test goes through the factory class and the schema walk; the others call openArchive,
 * which reports the kind of archive through its second argument. Where a test must also read the
 * contents, walk() opens the file and visits what hangs from the top object. The tests share no
 * state, and the last one lets four threads read a single archive to compare their counts with a
 * lone walk.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "archive_walk.h"
#include "schema_walk.h"
#include "platform/alembic/archive_check.h"
#include "platform/alembic/archive_factory.h"
#include "support/temp_folder.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using alembictest::dataPath;

// One message to a line, so a search for a reason can match in whichever entry holds it, and a
// failed check prints the whole log. An empty log gives an empty string.
std::string joined(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& l : log) out += l + "\n";
  return out;
}

// Opens and walks everything; what the walk read.
alembictest::WalkCounts walk(const std::string& path, factory::CoreType& type,
                             std::shared_ptr<abca::ArchiveReader>& archive) {
  alembictest::WalkCounts counts;
  // Stored in the caller's pointer before the walk begins, so the caller can still ask for
  // validity and the log if the walk throws.
  archive = factory::openArchive({path}, type);
  // An archive that did not open has no top object; the walk is then skipped and the counts stay
  // as constructed.
  if (archive->top()) alembictest::walkObjects(*archive->top(), counts);
  return counts;
}

TEST(AlembicDamaged, EveryObjectReadsThroughEverySchemaWithoutThrowing) {
  std::vector<std::string> paths;
  // Every entry of the damaged folder is taken, whatever its extension. The iterator does not
  // descend into subfolders, and the next loop filters by extension.
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("damaged"))) paths.push_back(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("")))
    if (entry.path().extension() == ".abc") paths.push_back(entry.path());
  // The damaged folder holds 44 files, as the next test counts, so 59 asks for at least 15
  // archives beside them.
  ASSERT_GE(paths.size(), 59u);
  uint64_t samples = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // A failed condition is recorded and not thrown, so it cannot be mistaken for an exception of
    // the reader by the check around the walk.
    auto check = [](bool condition, const char* what) { EXPECT_TRUE(condition) << what; };
    alembictest::SchemaWalk walk;
    Alembic::AbcCoreFactory::IFactory factory;
    EXPECT_NO_THROW({
      const Alembic::Abc::IArchive archive = factory.getArchive(path);
      EXPECT_EQ(archive.valid(), !archive.getErrorLog().size());
      if (archive.valid()) alembictest::walkSchemaTree(archive.getTop(), walk, check);
    });
    // A walk that read nothing would pass the checks above, so the samples are summed over the
    // files and held against a lower bound at the end.
    samples += walk.samplesRead;
  }
  // The sound archives alone hold this many schema samples.
  EXPECT_GT(samples, 100u);
}

TEST(AlembicDamaged, EveryDamagedArchiveOpensInvalidOrReadsWhatIsSound) {
  int invalid = 0, partly = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("damaged"))) {
    SCOPED_TRACE(entry.path().filename().string());
    // Starts as something other than kUnknown, so the check in the invalid branch passes only if
    // the open itself wrote the type.
    factory::CoreType type = factory::kOgawa;
    std::shared_ptr<abca::ArchiveReader> archive;
    EXPECT_NO_THROW(walk(entry.path().string(), type, archive));
    if (archive->valid()) {
      EXPECT_EQ(type, factory::kOgawa);
      ++partly;
    } else {
      EXPECT_EQ(type, factory::kUnknown);
      EXPECT_EQ(archive->top(), nullptr);
      EXPECT_FALSE(archive->errorLog().empty());
      ++invalid;
    }
  }
  // Each file adds to exactly one of the two counters, so the sum is the number of files in the
  // folder. Adding a damaged file means raising this number.
  EXPECT_EQ(invalid + partly, 44);
  // All but a few are damaged in the container or the archive's tables.
  EXPECT_GE(invalid, 20);
}

TEST(AlembicDamaged, TheKeptReasonNamesWhatIsWrong) {
  // The reason is only a part of the expected message and is looked up as a substring, so the
  // words around it may change without breaking the case.
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"damaged/badver.abc", "the container version is 61697, not 1"},
      {"damaged/issue283.abc", "the root group is empty"},
      {"damaged/fuzzer_Taotao_Gu_3513.abc", "impossible child count of 826781204480"},
      {"damaged/issue256.abc", "time sampling 0 claims more times than its block holds"},
      {"damaged/fuzzer_issue26125.abc", "time sampling 0 has a time that is not finite"},
      {"damaged/issue258.abc", "indexed metadata entry 9 runs past the end of its block"},
      {"damaged/fuzzer_issue25081.abc", "reaches itself or an ancestor"},
      {"damaged/fuzzer_ReadDimensions.abc", "its dimensions give 1 elements for data of 25"},
      {"hdf5-cube.abc", "an archive of the older HDF5-based form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    factory::CoreType type;
    std::shared_ptr<abca::ArchiveReader> archive;
    // The log is read after the walk, so a reason counts whether it was logged on opening or while
    // objects were read. fuzzer_ReadDimensions.abc, for one, opens as valid.
    walk(dataPath(c.file), type, archive);
    EXPECT_NE(joined(archive->errorLog()).find(c.reason), std::string::npos) << joined(archive->errorLog());
  }
}

// The whole-archive check finds the damage that a reader asking for samples
// on request would take for missing data, with its place, and nothing in a
// sound archive.
TEST(AlembicDamaged, TheArchiveCheckFindsDamagedSamplesAndPassesSoundArchives) {
  struct Case {
    const char* file;
    const char* damage;  // empty: sound
  };
  const Case cases[] = {
      // Three operation bytes where the scalar's extent gives three bytes in all.
      {"damaged/fuzzer_issue25695.abc",
       "object \"/Suzanne\", property \".xform/.ops\", sample 0: its 9 bytes hold 3 values where a scalar holds "
       "one of 3 bytes"},
      // A matrix operation with the three values of a translation.
      {"damaged/abcgeom-malformed_xform.abc", "3 channel values where the transform operations need 16"},
      {"damaged/bad_strings_ogawa.abc", "property \".material/.shaderNames\", sample 0: "},
      {"damaged/fuzzer_ReadDimensions.abc", "its dimensions give 1 elements for data of 25"},
      {"damaged/zdi-23700-poc0.abc", "property \".geom/.userProperties/meshtype\""},
      {"damaged/zdi-23700-poc1.abc", "property \".childBnds\", sample 0: "},
      {"cube.abc", ""},           {"animatedCube.abc", ""},    {"rotatingCube.abc", ""},
      {"velocityCube.abc", ""},   {"coloredMesh.abc", ""},     {"sphereWithShadingGroups.abc", ""},
      {"subdPlane.abc", ""},      {"creases.abc", ""},         {"curves.abc", ""},
      {"widthTest.abc", ""},      {"points.abc", ""},          {"varyingPoints.abc", ""},
      {"bool.abc", ""},           {"noTopLevelStoredBounds.abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    factory::CoreType type;
    const auto archive = factory::openArchive({dataPath(c.file)}, type);
    // The damaged files listed here must open as valid too: their faults lie in samples, and it is
    // the check that has to find them.
    ASSERT_TRUE(archive->valid()) << joined(archive->errorLog());
    const std::string damage = abca::findDamage(*archive);
    // Looks at the first character, which is zero for an empty string. Sound archives therefore
    // take the other branch, which demands that nothing at all is reported.
    if (*c.damage)
      EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
    else
      EXPECT_EQ(damage, "");
  }
}

TEST(AlembicDamaged, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  testsupport::TempFolder folder;
  const std::string fifo = folder / "pipe.abc";
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // reader that waited would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, folder.path(), folder / "missing.abc"}) {
    factory::CoreType type;
    const auto archive = factory::openArchive({path}, type);
    EXPECT_FALSE(archive->valid()) << path;
    EXPECT_EQ(type, factory::kUnknown);
    EXPECT_FALSE(archive->errorLog().empty());
  }
}

// The type tells this file apart from other unreadable ones: it is kHDF5 although the archive is
// invalid, where a damaged container gives kUnknown.
TEST(AlembicDamaged, AnHdf5ArchiveIsRecognisedAndNotRead) {
  factory::CoreType type;
  const auto archive = factory::openArchive({dataPath("hdf5-cube.abc")}, type);
  EXPECT_EQ(type, factory::kHDF5);
  EXPECT_FALSE(archive->valid());
  EXPECT_EQ(archive->top(), nullptr);
}

TEST(AlembicDamaged, EveryTruncationOfTheCubeOpensInvalidOrReadsWhatIsSound) {
  std::ifstream in(dataPath("cube.abc"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 3068u);
  // One in-memory file, cut shorter step by step.
  const int fd = memfd_create("cut.abc", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // Gives the in-memory file a path that openArchive can take. It works only while the descriptor
  // is open, so the descriptor is closed after the loop.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int valid = 0;
  // Compares before it decrements: the body first sees 3067 and last sees 0, so the complete file
  // is not among the 3068 lengths tried.
  for (size_t size = bytes.size(); size-- > 0;) {
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    factory::CoreType type;
    // Declared inside the loop, so this reference to the reader is dropped before the file is cut
    // again.
    std::shared_ptr<abca::ArchiveReader> archive;
    alembictest::WalkCounts counts;
    ASSERT_NO_THROW(counts = walk(path, type, archive)) << size;
    // The root group sits at the end, so no cut archive opens, and each says why.
    if (archive->valid()) ++valid;
    ASSERT_FALSE(archive->errorLog().empty()) << size;
  }
  EXPECT_EQ(valid, 0);
  ::close(fd);
}

TEST(AlembicDamaged, OneArchiveReadsFromSeveralThreadsAtOnce) {
  factory::CoreType type;
  const auto archive = factory::openArchive({dataPath("animatedCube.abc")}, type);
  ASSERT_TRUE(archive->valid());
  // One set of counts per thread, all made before the threads start: the references they capture
  // stay valid, and only the reader is shared.
  std::vector<alembictest::WalkCounts> counts(4);
  std::vector<std::thread> threads;
  for (auto& c : counts)
    threads.emplace_back([&archive, &c] { alembictest::walkObjects(*archive->top(), c); });
  // The counts may be read only after the joins, and a thread that is destroyed unjoined would end
  // the program.
  for (auto& t : threads) t.join();
  alembictest::WalkCounts alone;
  // A second open, so the reference counts come from a reader the threads have not touched. The
  // temporary archive lives until the walk returns.
  alembictest::walkObjects(*factory::openArchive({dataPath("animatedCube.abc")}, type)->top(), alone);
  for (const auto& c : counts) {
    EXPECT_EQ(c.objects, alone.objects);
    EXPECT_EQ(c.properties, alone.properties);
    EXPECT_EQ(c.samples, alone.samples);
  }
}

}  // namespace
