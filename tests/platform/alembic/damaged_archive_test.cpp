#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "archive_walk.h"
#include "schema_walk.h"
#include "platform/alembic/archive_check.h"
#include "platform/alembic/archive_factory.h"
#include "platform/alembic/ogawa_file.h"
#include "support/temp_folder.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using alembictest::dataPath;

std::string joined(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& l : log) out += l + "\n";
  return out;
}

// Opens and walks everything; what the walk read.
alembictest::WalkCounts walk(const std::string& path, factory::CoreType& type,
                             std::shared_ptr<abca::ArchiveReader>& archive) {
  alembictest::WalkCounts counts;
  archive = factory::openArchive({path}, type);
  if (archive->top()) alembictest::walkObjects(*archive->top(), counts);
  return counts;
}

TEST(AlembicDamaged, EveryObjectReadsThroughEverySchemaWithoutThrowing) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("damaged"))) paths.push_back(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("")))
    if (entry.path().extension() == ".abc") paths.push_back(entry.path());
  ASSERT_GE(paths.size(), 59u);
  uint64_t samples = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto check = [](bool condition, const char* what) { EXPECT_TRUE(condition) << what; };
    alembictest::SchemaWalk walk;
    Alembic::AbcCoreFactory::IFactory factory;
    EXPECT_NO_THROW({
      const Alembic::Abc::IArchive archive = factory.getArchive(path);
      EXPECT_EQ(archive.valid(), !archive.getErrorLog().size());
      if (archive.valid()) alembictest::walkSchemaTree(archive.getTop(), walk, check);
    });
    samples += walk.samplesRead;
  }
  // The sound archives alone hold this many schema samples.
  EXPECT_GT(samples, 100u);
}

TEST(AlembicDamaged, EveryDamagedArchiveOpensInvalidOrReadsWhatIsSound) {
  int invalid = 0, partly = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dataPath("damaged"))) {
    SCOPED_TRACE(entry.path().filename().string());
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
  EXPECT_EQ(invalid + partly, 44);
  // All but a few are damaged in the container or the archive's tables.
  EXPECT_GE(invalid, 20);
}

TEST(AlembicDamaged, TheKeptReasonNamesWhatIsWrong) {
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
    ASSERT_TRUE(archive->valid()) << joined(archive->errorLog());
    const std::string damage = abca::findDamage(*archive);
    if (*c.damage)
      EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
    else
      EXPECT_EQ(damage, "");
  }
}

// The check reads many samples' sizes at once; it must find in each property
// the first damaged sample, with the reason, that reading them one by one
// finds, and the same value bytes, whether the blocks lie in order, far
// apart, past the file's end or shared.
void compareChecks(const abca::CompoundPropertyReader& c, const std::string& where, int& compared) {
  for (size_t i = 0; i < c.numProperties(); ++i) {
    const abca::PropertyHeaderPtr h = c.propertyHeader(i);
    if (!h) continue;
    if (h->isCompound()) {
      if (const auto inner = c.compound(i)) compareChecks(*inner, where + "/" + h->name, compared);
      continue;
    }
    const auto p = c.property(i);
    if (!p) continue;
    // Every stored position once, the first index stored there.
    std::vector<uint64_t> indices;
    for (uint64_t k = 0, last = UINT64_MAX; k < std::min<uint64_t>(h->numSamples, 4096); ++k)
      if (const uint64_t stored = p->storedIndex(k); stored != last) indices.push_back(k), last = stored;
    size_t expectedAt = indices.size();
    std::string expected;
    std::vector<uint64_t> expectedPayloads;
    for (size_t k = 0; k < indices.size(); ++k) {
      if (!p->check(indices[k], expected)) {
        expectedAt = k;
        break;
      }
      const abca::ArraySamplePtr s = h->dataType.numBytes() > 0 ? p->sample(indices[k]) : nullptr;
      if (s) expectedPayloads.push_back(s->numBytes());
    }
    size_t failed = indices.size();
    std::string why;
    std::vector<uint64_t> payloads;
    const bool sound = p->checkAll(indices, failed, why, &payloads);
    SCOPED_TRACE(where + "/" + h->name);
    EXPECT_EQ(sound, expectedAt == indices.size());
    if (!sound) {
      EXPECT_EQ(failed, expectedAt);
      EXPECT_EQ(why, expected);
    } else if (h->dataType.numBytes() > 0 && expectedPayloads.size() == payloads.size()) {
      EXPECT_EQ(payloads, expectedPayloads);
    }
    ++compared;
  }
}

void compareChecks(const abca::ObjectReader& object, int& compared) {
  if (const auto props = object.properties()) compareChecks(*props, object.fullName(), compared);
  for (size_t i = 0; i < object.numChildren(); ++i)
    if (const auto child = object.child(i)) compareChecks(*child, compared);
}

TEST(AlembicDamaged, TheCheckOfManySamplesAtOnceFindsWhatSampleBySampleChecksFind) {
  std::vector<std::string> files;
  for (const char* folder : {"", "damaged"})
    for (const auto& e : std::filesystem::directory_iterator(dataPath(folder)))
      if (e.path().extension() == ".abc") files.push_back(e.path());
  int compared = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    factory::CoreType type;
    const auto archive = factory::openArchive({file}, type);
    if (archive->valid() && archive->top()) compareChecks(*archive->top(), compared);
  }
  EXPECT_GT(compared, 500);
}

// What a walk of every group and data block reads, each read's answer and
// bytes in order; groups shared by many parents are walked once.
void readAll(const Alembic::Ogawa::File& f, uint64_t word, std::set<uint64_t>& seen, std::string& out) {
  namespace ogawa = Alembic::Ogawa;
  if (seen.size() > 20000 || !seen.insert(word).second) return;
  std::string why;
  if (ogawa::isData(word)) {
    std::vector<uint8_t> bytes;
    const bool read = f.readData(word, bytes, why);
    out += (read ? "data " : "no data ") + why + std::string(bytes.begin(), bytes.end()) + "\n";
    uint8_t head[8] = {};
    out += f.readData(word, 4, head, sizeof head, why) ? std::string(head, head + sizeof head) : "no head";
    return;
  }
  std::vector<uint64_t> children;
  const bool read = f.readGroup(word, children, why);
  out += (read ? "group " : "no group ") + why + std::to_string(children.size()) + "\n";
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> heads;
  f.dataHeads(children, 24, sizes, heads);
  for (uint64_t size : sizes) out += std::to_string(size) + " ";
  out += std::string(heads.begin(), heads.end()) + "\n";
  for (uint64_t child : children) readAll(f, child, seen, out);
}

// The windowed reads of a walk give what reading each block alone gives, over
// sound and damaged files and up to their ends.
TEST(AlembicDamaged, WindowedReadsGiveTheBytesOfDirectReads) {
  int files = 0;
  for (const char* folder : {"", "damaged"})
    for (const auto& e : std::filesystem::directory_iterator(dataPath(folder))) {
      if (e.path().extension() != ".abc") continue;
      SCOPED_TRACE(e.path().string());
      const Alembic::Ogawa::File f(e.path());
      if (!f.valid()) continue;
      std::string direct, windowed;
      std::set<uint64_t> seen;
      readAll(f, f.rootGroup(), seen, direct);
      {
        const Alembic::Ogawa::File::WindowedReads windows;
        seen.clear();
        readAll(f, f.rootGroup(), seen, windowed);
        // Once more from the start, where the window stands past it.
        seen.clear();
        std::string again;
        readAll(f, f.rootGroup(), seen, again);
        EXPECT_EQ(again, direct);
      }
      EXPECT_EQ(windowed, direct);
      ++files;
    }
  EXPECT_GT(files, 30);

  // Blocks back to back over 200 KB, read forward, backward and by halves,
  // so that reads start and end on every side of a window's edges.
  testsupport::TempFolder folder;
  const std::string path = folder / "blocks.abc";
  std::string bytes("Ogawa\xff\x00\x01", 8);
  bytes.append(8, '\0');
  std::vector<uint64_t> words;
  uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  while (bytes.size() < 200000) {
    const uint64_t size = next() % 6000, at = bytes.size();
    for (int b = 0; b < 8; ++b) bytes.push_back(char((size >> (8 * b)) & 0xff));
    for (uint64_t k = 0; k < size; ++k) bytes.push_back(char(next() >> 24));
    words.push_back(Alembic::Ogawa::kDataBit | at);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  const Alembic::Ogawa::File f(path);
  ASSERT_TRUE(f.valid()) << f.error();
  const auto readBlocks = [&](bool backward) {
    std::string out, why;
    for (size_t n = 0; n < words.size(); ++n) {
      const uint64_t word = words[backward ? words.size() - 1 - n : n];
      uint64_t size = 0;
      out += f.dataSize(word, size, why) ? std::to_string(size) : "no size";
      std::vector<uint8_t> half(size / 2);
      out += f.readData(word, size - half.size(), half.data(), half.size(), why) ? "" : "no half";
      out.append(half.begin(), half.end());
      std::vector<uint8_t> whole;
      out += f.readData(word, whole, why) ? "" : "no data";
      out.append(whole.begin(), whole.end());
    }
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> heads;
    f.dataHeads(words, 40, sizes, heads);
    for (uint64_t size : sizes) out += std::to_string(size) + " ";
    return out.append(heads.begin(), heads.end());
  };
  for (const bool backward : {false, true}) {
    const std::string direct = readBlocks(backward);
    const Alembic::Ogawa::File::WindowedReads windows;
    EXPECT_EQ(readBlocks(backward), direct) << (backward ? "backward" : "forward");
  }
}

TEST(AlembicDamaged, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  testsupport::TempFolder folder;
  const std::string fifo = folder / "pipe.abc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, folder.path(), folder / "missing.abc"}) {
    factory::CoreType type;
    const auto archive = factory::openArchive({path}, type);
    EXPECT_FALSE(archive->valid()) << path;
    EXPECT_EQ(type, factory::kUnknown);
    EXPECT_FALSE(archive->errorLog().empty());
  }
}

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
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  int valid = 0;
  for (size_t size = bytes.size(); size-- > 0;) {
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    factory::CoreType type;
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
  std::vector<alembictest::WalkCounts> counts(4);
  std::vector<std::thread> threads;
  for (auto& c : counts)
    threads.emplace_back([&archive, &c] { alembictest::walkObjects(*archive->top(), c); });
  for (auto& t : threads) t.join();
  alembictest::WalkCounts alone;
  alembictest::walkObjects(*factory::openArchive({dataPath("animatedCube.abc")}, type)->top(), alone);
  for (const auto& c : counts) {
    EXPECT_EQ(c.objects, alone.objects);
    EXPECT_EQ(c.properties, alone.properties);
    EXPECT_EQ(c.samples, alone.samples);
  }
}

}  // namespace
