/*
 * Checks the Alembic mesh reader through its public calls: archives are opened, and their voxel
 * flags, frame ranges, boxes, channels and errors are compared with known values. Most tests go
 * through open(), which applies settings before init() runs, and then work on the returned Opened.
 * Geometry fetched with getVoxel goes back through releaseVoxel, and the byte counts both calls
 * report are weighed against the allocator's live total. Current time is state of the file, so a
 * test sets it before asking for a box or geometry that depends on it. The later tests call a
 * voxel's channel readers directly, without building geometry.
 */
#include "utils/mesh/alembic_mesh_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "platform/zorv/zorv_alloc.h"
#include "support/quiet_progress.h"
#include "utils/mesh/alembic_voxel.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/alembic_voxel_kinds.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using alembicsamplertest::sampleArchive;
using alembicsamplertest::writtenFixture;
using ZUtils::AlembicMeshFile;
using ZUtils::AlembicOptions;

// Callers assert that the returned path is not empty before they open it, so a fixture that could
// not be written shows up there and not as a reader error.
std::string fixture(const std::string& name) { return writtenFixture("alembic_mesh_file_fixtures.py", name); }

// Collects log lines in the order they arrive, so a test can count and search them. Tests declare
// it ahead of the Opened: locals are destroyed in reverse order, so the pointer given to setLog
// stays valid for as long as the file exists.
class LogSink : public testsupport::QuietProgress {
 public:
  void vlog(int, const char* format, va_list args) override {
    // vsnprintf cuts a longer line to 1023 characters and the terminator, so a search for text
    // beyond that point would fail.
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    lines.emplace_back(text);
  }
  std::vector<std::string> lines;
};

// The file lives on the heap, so its address stays the same when an Opened is moved. The error is
// kept beside it because a failed init() still leaves a file that tests inspect.
struct Opened {
  std::unique_ptr<AlembicMeshFile> file = std::make_unique<AlembicMeshFile>();
  ZUtils::ErrorCode error;
};

// Runs the callback first and init() second, since kinds, sorting, instancing and transforms have
// to be set before the voxels are made. The result of init() is stored unchecked, and the caller
// must look at it before relying on any voxel.
Opened open(const std::string& path, const std::function<void(AlembicMeshFile&)>& before = {},
            const char* objectName = "") {
  Opened o;
  if (before) before(*o.file);
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString(path.c_str()));
  o.error = o.file->init(names, objectName);
  return o;
}

// Only the version and the given fields differ from the defaults.
void applyOptions(AlembicMeshFile& file, int32_t version, const std::function<void(AlembicOptions&)>& fill) {
  AlembicOptions o;
  o.version = version;
  // These two start from the file's present values, so a record new enough to store them changes
  // nothing by accident. A 0x111 record that sets only useVisibility also stores loadKinds, and
  // here that writes back what the file already had.
  o.loadKinds = file.loadKinds;
  o.useVisibility = file.useVisibility;
  // Comes after the copies above, so a test can still override either of them.
  fill(o);
  file.setOptions(o);
}

// Keeps index order. Comparing the whole vector therefore checks the number of voxels and their
// order along with the flags.
std::vector<uint32_t> flagsOf(AlembicMeshFile& file) {
  std::vector<uint32_t> flags;
  for (int i = 0; i < file.getNumVoxels(); ++i) flags.push_back(file.getVoxelFlags(i));
  return flags;
}

// Gives null for null geometry, for a missing channel 47 and for an element count other than two,
// so one null check in a test covers all three before it reads elements 0 and 1.
const ZUtils::AlembicTransformElement* transformOf(const ZUtils::MeshVoxel* geometry) {
  const ZUtils::MeshChannel* c = geometry ? geometry->getChannel(47) : nullptr;
  return c && c->numElements == 2 ? static_cast<const ZUtils::AlembicTransformElement*>(c->data) : nullptr;
}

// Useful only as a difference: tests take a reading once the archive is open and compare later
// readings with it, so whatever the open file itself holds cancels out.
int64_t liveBytes() { return zorv::allocCounters().liveBytes; }

TEST(AlembicMeshFile, RealArchivesGiveTheirVoxelsAndFrames) {
  struct Case {
    const char* archive;
    std::function<void(AlembicMeshFile&)> before;
    std::vector<uint32_t> flags;
    // Zero leaves both the frame count and the offset of that row unchecked.
    int frames;
    // Counted in frames, so it scales with the rate. The two points.abc rows agree: one frame at
    // 30 fps is 1/30 s, which is 0.8 frame at 24 fps. Likewise 10 frames at 30 fps span 9/30 = 0.3
    // s, or 7.2 frames at 24 fps, which gives 7 whole steps and the first frame, 8 in all.
    float frameOffset;
  };
  // The rate is captured by value because the returned callback runs long after this lambda has
  // ended.
  const auto fps = [](float f) { return [f](AlembicMeshFile& file) { file.setFramesPerSecond(f); }; };
  const Case cases[] = {
      {"cube.abc", {}, {1, 2}, 1, 0.0f},
      {"animatedCube.abc", fps(24), {1, 2}, 10, -1.0f},
      {"rotatingCube.abc", {}, {1, 2}, 24, -1.0f},
      {"rotatingCube.abc", [](AlembicMeshFile& f) { f.setUseTransforms(0); }, {1, 2}, 1, -1.0f},
      {"points.abc", fps(30), {16, 2}, 10, -1.0f},
      {"points.abc", fps(24), {16, 2}, 8, -0.8f},
      {"widthTest.abc", {}, {4, 4, 16, 2}, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Opened o = open(sampleArchive(c.archive), c.before);
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
    EXPECT_EQ(flagsOf(*o.file), c.flags);
    if (c.frames) EXPECT_EQ(o.file->getNumFrames(), c.frames);
    // No row expects 99, so the check fails if setOptions leaves the variable alone.
    float offset = 99.0f;
    // Done after init(), as the offset depends on the archive's times. Version 0x101 is already
    // enough for the offset to be written.
    applyOptions(*o.file, 0x101, [&](AlembicOptions& r) { r.frameOffsetOut = &offset; });
    if (c.frames) EXPECT_NEAR(offset, c.frameOffset, 1e-5);
    EXPECT_EQ(o.file->getType(), 2);
    // The cast yields the address of that base within the object, which may differ from the
    // address of the object itself. The returned pointer has to be that one.
    EXPECT_EQ(o.file->newInterface(ZUtils::kMeshFileHasVelocitiesChannelInterfaceId),
              static_cast<ZUtils::MeshFileHasVelocitiesChannelInterface*>(o.file.get()));
  }
}

TEST(AlembicMeshFile, OnlyTheKindsAskedForBecomeVoxelsAndNoVoxelMeansNoFrames) {
  // The same archive gives flags 4, 4, 16 and 2 with the default kinds. Asking for kind 1 alone
  // matches none of its objects, so even the preview voxel (flag 2) is left out, and init() still
  // succeeds.
  Opened o = open(sampleArchive("widthTest.abc"), [](AlembicMeshFile& f) {
    applyOptions(f, 0x110, [](AlembicOptions& r) { r.loadKinds = 1; });
  });
  EXPECT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
  EXPECT_EQ(o.file->getNumVoxels(), 0);
  EXPECT_EQ(o.file->getNumFrames(), 0);
}

TEST(AlembicMeshFile, FailuresSayWhatWentWrongAndWhere) {
  // The first case counts on there being no none.abc in this folder.
  const std::string folder = std::filesystem::temp_directory_path().string() + "/T";
  const std::string cube = sampleArchive("cube.abc");
  const std::string hdf5 = sampleArchive("hdf5-cube.abc");
  struct Case {
    std::string archive;
    // Object paths are accepted without the leading slash, with a trailing one, and with
    // backslashes. The two success rows below find the same object as two voxels, itself and the
    // preview.
    const char* object;
    int code;  // 0: success
    std::string message;
    int voxels;
    // True when exactly one log line naming the archive is expected; otherwise a failure must log
    // nothing.
    bool warns;
  };
  const Case cases[] = {
      {folder + "/none.abc", "", -2, "File \"" + folder + "/none.abc\" is empty!", 0, false},
      {cube, "/nothere", -1, "Can't find Alembic object \"/nothere\" in file \"" + cube + "\"!", 0, false},
      {cube, "group1/pCube1/", 0, "", 2, false},
      {cube, "\\group1\\pCube1", 0, "", 2, false},
      {hdf5, "", -2, "Cannot read Alembic file \"" + hdf5 + "\": only Ogawa-based Alembic archives are read", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + " " + c.object);
    LogSink log;
    Opened o = open(
        c.archive, [&](AlembicMeshFile& f) { f.setLog(&log); }, c.object);
    // Checked for failures too: a failed init() must leave no voxels behind.
    EXPECT_EQ(o.file->getNumVoxels(), c.voxels);
    if (c.code == 0) {
      EXPECT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
      continue;
    }
    // Has to stop the test when it fails, because the lines below read the error's record.
    ASSERT_FALSE(o.error.isEmpty());
    EXPECT_EQ(o.error.code(), c.code);
    EXPECT_STREQ(o.error.record()->where, "AlembicMeshFile::init()");
    EXPECT_EQ(std::string(o.error.record()->message), c.message);
    // An assertion that ends the test, so that lines[0] is not read from an empty vector.
    ASSERT_EQ(log.lines.size(), c.warns ? 1u : 0u);
    if (c.warns) EXPECT_NE(log.lines[0].find(c.archive), std::string::npos) << log.lines[0];
  }
}

// Goes through a folder of damaged archives. Each one may either open, in which case all its
// voxels are read, or fail with a message that names the file and the cause.
TEST(AlembicMeshFile, DamagedArchivesFailWithTheirReasonOrOpenWhatIsSound) {
  int opened = 0, failed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sampleArchive("damaged"))) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    LogSink log;
    Opened o = open(path, [&](AlembicMeshFile& f) { f.setLog(&log); });
    if (o.error.isEmpty()) {
      ++opened;
      // Opening alone proves little, since boxes and geometry are asked for only here. Their
      // values are not compared; the point is that reading them completes.
      for (int i = 0; i < o.file->getNumVoxels(); ++i) {
        ZUtils::MeshBox box;
        o.file->getVoxelBBox(box, i);
        uint64_t bytes = 0;
        ZUtils::MeshVoxel* geometry = o.file->getVoxel(i, &bytes);
        // The pointer is passed on without a null check, so releaseVoxel must accept whatever
        // getVoxel gave for a damaged voxel.
        o.file->releaseVoxel(geometry, &bytes);
      }
      continue;
    }
    ++failed;
    EXPECT_EQ(o.error.code(), -2);
    const std::string message = o.error.record()->message;
    // Refused with what is wrong, or empty only when it holds no object at all.
    const bool refused = message.rfind("Cannot read Alembic file \"" + path + "\": ", 0) == 0;
    EXPECT_TRUE(refused || message == "File \"" + path + "\" is empty!") << message;
    // The "is empty" message is allowed only if the archive was never set up or counts at most one
    // object. With more objects, the failure has to carry a reason.
    if (!refused) EXPECT_LE(o.file->archive ? o.file->archive->objects.count : 0, 1);
    // A reason recorded by the archive must reach the caller inside the message and be logged
    // once, not repeated by each layer it passes.
    if (o.file->archive && !o.file->archive->errorText.isEmpty()) {
      EXPECT_NE(message.find(o.file->archive->errorText.ptr()), std::string::npos) << message;
      EXPECT_EQ(log.lines.size(), 1u);
    }
  }
  // Without these two totals the test would pass on an empty folder, or on a reader that accepts
  // everything.
  EXPECT_GT(opened + failed, 40);
  EXPECT_GT(failed, 0);
}

TEST(AlembicMeshFile, MotionBlurKeysSpreadTimesOverTheShutter) {
  Opened o = open(sampleArchive("cube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  // Applied after init(), so this also shows that motion blur settings take effect on a file that
  // is already open.
  applyOptions(*o.file, 0x106, [](AlembicOptions& r) {
    r.motionBlurEnabled = 1;
    r.motionBlurSamples = 2;
    r.motionBlurDuration = 1.0f;
    r.motionBlurCenter = 0.5f;
  });
  o.file->setFramesPerSecond(24);
  o.file->setCurrentTime(10);
  const ZUtils::AlembicSampleTime t = o.file->sampleTime(0x00020001);
  // startTime is in seconds, so the frame position is divided by the rate before it is added: half
  // a frame past frame 10 at 24 fps is 10.5 / 24 s.
  EXPECT_NEAR(t.time, o.file->startTime + 10.5 / 24, 1e-9);
  // One frame lasts 1/24 s, and two samples over a duration of one frame lie 1/48 s apart.
  EXPECT_FLOAT_EQ(t.step, 1.0f / 48);
}

// Applies the same filled record at each version and checks every field both ways: stored from its
// own version on, untouched before it. At 0x104, for instance, instancingMode must be taken over
// while velocityScale must not.
TEST(AlembicMeshFile, OptionsRecordsStoreTheFieldsOfTheirVersion) {
  float offset = 0.0f;
  std::shared_ptr<ZUtils::MeshSetsData> sets = std::make_shared<ZUtils::DefaultMeshSetsData>();
  // Each value here must differ from what a fresh file holds. A value equal to the default would
  // look stored at versions that do not read it, and the check would fail.
  const auto fill = [&](AlembicOptions& r) {
    r.sortVoxels = 1;
    r.meshBuildFlags = 7;
    r.frameOffsetOut = &offset;
    r.velocityPropertyName = "vel";
    r.presetName = "preset";
    r.subdivisionParams.first = 3;
    // Setting the last byte along with the fields on either side shows that the whole block is
    // copied and not just its start.
    r.subdivisionParams.bytes[15] = 9;
    r.subdivisionParams.last = 4;
    r.instancingMode = 2;
    r.velocityScale = 2.0f;
    r.motionBlurEnabled = 1;
    r.motionBlurSamples = 5;
    r.motionBlurDuration = 0.25f;
    r.motionBlurCenter = 0.125f;
    r.noCurveInstancing = 1;
    r.colorSetMode = 1;
    r.colorSetValue = 6;
    r.loadKinds = 3;
    r.useVisibility = 0;
    r.particleOption = 8;
    r.userObject = sets;
  };
  // Each field, the version from which it is read, and whether the file holds the record's value.
  struct Field {
    const char* name;
    int32_t since;
    std::function<bool(const AlembicMeshFile&)> stored;
  };
  // A new option needs a row here and a value in the fill above. velocityBoundsFlag is the
  // exception: the fill does not set it, yet it must read 1 from 0x105 on.
  const Field fields[] = {
      {"sortVoxels", 0x101, [](const AlembicMeshFile& f) { return f.sortVoxels == 1; }},
      {"meshBuildFlags", 0x101, [](const AlembicMeshFile& f) { return f.meshBuildFlags == 7; }},
      {"velocityPropertyName", 0x102,
       [](const AlembicMeshFile& f) {
         // The pointer is tested first because it may be null while no name is stored, and strcmp
         // must not be given null.
         return f.velocityPropertyName.ptr() && !strcmp(f.velocityPropertyName.ptr(), "vel");
       }},
      {"presetName", 0x103,
       [](const AlembicMeshFile& f) { return f.presetName.ptr() && !strcmp(f.presetName.ptr(), "preset"); }},
      {"subdivisionParams", 0x103,
       [](const AlembicMeshFile& f) {
         return f.subdivisionParams.first == 3 && f.subdivisionParams.bytes[15] == 9 &&
                f.subdivisionParams.last == 4;
       }},
      {"instancingMode", 0x104, [](const AlembicMeshFile& f) { return f.instancingMode == 2; }},
      {"velocityScale", 0x105, [](const AlembicMeshFile& f) { return f.velocityScale == 2.0f; }},
      {"velocityBoundsFlag", 0x105, [](const AlembicMeshFile& f) { return f.velocityBoundsFlag == 1; }},
      {"motionBlur", 0x106,
       [](const AlembicMeshFile& f) {
         return f.motionBlurEnabled == 1 && f.motionBlurSamples == 5 && f.motionBlurDuration == 0.25f &&
                f.motionBlurCenter == 0.125f;
       }},
      {"noCurveInstancing", 0x107, [](const AlembicMeshFile& f) { return f.noCurveInstancing == 1; }},
      {"colorSetMode", 0x108, [](const AlembicMeshFile& f) { return f.colorSetMode == 1; }},
      {"colorSetValue", 0x109, [](const AlembicMeshFile& f) { return f.colorSetValue == 6; }},
      {"loadKinds", 0x110, [](const AlembicMeshFile& f) { return f.loadKinds == 3; }},
      {"useVisibility", 0x111, [](const AlembicMeshFile& f) { return f.useVisibility == 0; }},
      {"particleOption", 0x112, [](const AlembicMeshFile& f) { return f.particleOption == 8; }},
      {"userObject", 0x113, [&](const AlembicMeshFile& f) { return f.userObject == sets; }},
  };
  // The numbers are hexadecimal and go from 0x109 straight to 0x110. Only their order matters, as
  // the check below compares them as plain integers.
  for (int32_t version :
       {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x110, 0x111, 0x112, 0x113}) {
    SCOPED_TRACE(version);
    // A fresh file each round, so that no field stored by an earlier version is left over to pass
    // for this one.
    AlembicMeshFile file;
    // Set by hand, so the offset can be reported without opening an archive.
    file.alembicFrameOffset = -3.0f;
    // Cleared each round; otherwise the -3 of the round before would satisfy the check.
    offset = 0.0f;
    applyOptions(file, version, fill);
    EXPECT_EQ(offset, -3.0f);
    for (const Field& field : fields) EXPECT_EQ(field.stored(file), version >= field.since) << field.name;
  }
}

TEST(AlembicMeshFile, SetsAndRemappedIndicesAreFoundByName) {
  AlembicMeshFile empty;
  // With no table set, an index comes back unchanged.
  EXPECT_EQ(empty.remapIndex(5), 5);
  ZUtils::Table<int32_t> remap;
  for (int32_t v : {7, 8, 9}) remap.append(v);
  empty.setIndexRemap(remap);
  // The table holds three entries, so index 5 lies past its end and gives 0, while index 1 gives
  // its second entry, 8.
  EXPECT_EQ(empty.remapIndex(5), 0);
  EXPECT_EQ(empty.remapIndex(1), 8);

  Opened o = open(sampleArchive("coloredMesh.abc"));
  ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
  EXPECT_EQ(o.file->findSet("uv"), 0);
  EXPECT_EQ(o.file->findSet("colorSet1"), 1);
  EXPECT_EQ(o.file->findSetOfType(1, "colorSet1"), 1);
  // The type acts as a filter: the name exists, but not under type 0, so the answer is -1 and not
  // the set of another type.
  EXPECT_EQ(o.file->findSetOfType(0, "colorSet1"), -1);
  EXPECT_EQ(o.file->findSet(""), -1);
  EXPECT_EQ(o.file->findSetOfType(2, "uv"), -1);
}

// Follows the use count of one voxel and key. The first fetch builds and reports the size, the
// second shares the pointer and reports 0. The first release then frees nothing and the last one
// frees the full size.
TEST(AlembicMeshFile, OneKeyIsBuiltOnceAndFreedByItsLastRelease) {
  Opened o = open(sampleArchive("cube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  const int64_t before = liveBytes();
  uint64_t first = 0, second = 0, freed = 0;
  ZUtils::MeshVoxel* a = o.file->getVoxel(0, 0, &first, nullptr);
  ZUtils::MeshVoxel* b = o.file->getVoxel(0, 0, &second, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // The size reported to the caller has to match the geometry's own count, so that a caller's
  // running total stays right.
  EXPECT_EQ(first, a->memoryUsage());
  EXPECT_GT(first, 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_GT(liveBytes(), before);
  o.file->releaseVoxel(a, &freed);
  EXPECT_EQ(freed, 0u);
  o.file->releaseVoxel(b, &freed);
  EXPECT_EQ(freed, first);
  EXPECT_EQ(liveBytes(), before);
  // Zero means that no user is counted and no geometry is present, so the next fetch of this key
  // has to build again.
  EXPECT_EQ(o.file->findCell(0, 0)->state.load(), 0u);

  // A release by index lets go of the geometry fetched without a key.
  ZUtils::MeshVoxel* c = o.file->getVoxel(0, &first);
  ASSERT_NE(c, nullptr);
  // The literal 0 selects the overload taking an index, because an exact match to int is preferred
  // over a conversion to a null pointer.
  o.file->releaseVoxel(0, &freed);
  EXPECT_EQ(freed, first);
  EXPECT_EQ(liveBytes(), before);
}

// Eight threads ask for the same voxel and key at once. Exactly one may build and report bytes;
// the others must receive the same pointer and report 0.
TEST(AlembicMeshFile, ThreadsFetchingOneVoxelShareOneGeometry) {
  Opened o = open(sampleArchive("animatedCube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  constexpr int kThreads = 8;
  std::vector<ZUtils::MeshVoxel*> got(kThreads);
  std::vector<uint64_t> added(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // The lambda takes t by value: the loop changes the variable while earlier threads are still
  // starting. Everything else is shared by reference and outlives the threads, which are joined
  // below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread announces itself and then waits for the rest, so the fetches start close
      // together and not one after another.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // The vectors have their full size beforehand and each thread writes only its own slot, so
      // no lock is needed. The results are read after the joins.
      got[t] = o.file->getVoxel(0, 0, &added[t], nullptr);
    });
  for (auto& t : threads) t.join();
  int builders = 0;
  uint64_t addedTotal = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t], got[0]);
    builders += added[t] != 0;
    addedTotal += added[t];
  }
  ASSERT_NE(got[0], nullptr);
  // The build must be reported by one thread alone, or a caller adding up the sizes would count
  // the same memory twice.
  EXPECT_EQ(builders, 1);
  uint64_t freedTotal = 0;
  // Only the sum is compared, so the test does not care which of the eight releases reports the
  // freed bytes.
  for (int t = 0; t < kThreads; ++t) {
    uint64_t freed = 0;
    o.file->releaseVoxel(got[t], &freed);
    freedTotal += freed;
  }
  EXPECT_EQ(freedTotal, addedTotal);
}

// With keeping on, the last release parks the geometry instead of deleting it: the cell stays
// present with no user, and the next fetch takes it from there.
TEST(AlembicMeshFile, KeptGeometryIsParkedAndTurningKeepOffFreesIt) {
  Opened o = open(sampleArchive("cube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  const int64_t before = liveBytes();
  o.file->setKeepVoxels(true);
  uint64_t added = 0, freed = 0;
  ZUtils::MeshVoxel* a = o.file->getVoxel(0, 0, &added, nullptr);
  ASSERT_NE(a, nullptr);
  o.file->releaseVoxel(a, &freed);
  // Parked geometry is reported as freed although its memory is still held, which is why
  // liveBytes() stays above its first reading further down. The caller's total covers geometry in
  // use, and the next fetch reports the size again.
  EXPECT_EQ(freed, added);
  // Equal to the present bit alone: the geometry is there and the number of users is zero.
  EXPECT_EQ(o.file->findCell(0, 0)->state.load(), AlembicMeshFile::kPresent);

  // Back without a build: the same geometry, its size told again.
  uint64_t again = 0;
  ZUtils::MeshVoxel* b = o.file->getVoxel(0, 0, &again, nullptr);
  EXPECT_EQ(b, a);
  EXPECT_EQ(again, added);
  o.file->releaseVoxel(b, &freed);
  EXPECT_EQ(o.file->findCell(0, 0)->state.load(), AlembicMeshFile::kPresent);
  o.file->setKeepVoxels(true);  // unchanged: nothing happens
  EXPECT_EQ(o.file->findCell(0, 0)->state.load(), AlembicMeshFile::kPresent);
  EXPECT_GT(liveBytes(), before);

  // Turning it off deletes parked geometry at once, so both the cell state and the live bytes
  // return to where they began.
  o.file->setKeepVoxels(false);
  EXPECT_EQ(o.file->findCell(0, 0)->state.load(), 0u);
  EXPECT_EQ(liveBytes(), before);
}

// Runs box queries in half the threads while the other half build and release geometry of the same
// voxels. The boxes must come out the same as one taken beforehand on a single thread.
TEST(AlembicMeshFile, BoxQueriesRunBesideBuildsOfTheSameVoxels) {
  Opened o = open(sampleArchive("animatedCube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  // Set before any thread starts and left alone after that, since the time is shared by the whole
  // file.
  o.file->setCurrentTime(9);
  ZUtils::MeshBox expected;
  o.file->getVoxelBBox(expected, 0);
  constexpr int kThreads = 8, kRounds = 200;
  // Threads only count mismatches, and the check after the joins reports them.
  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        // Odd threads build, even ones query. Keys are t * 200 + r + 1, so thread 1 uses 201 to
        // 400 and thread 3 uses 601 to 800: no two threads meet on a key, and key 0 is not used.
        if (t % 2) {
          // Each round a new key: a new build of voxel 0.
          ZUtils::MeshVoxel* g = o.file->getVoxel(r % 2, uint32_t(t * kRounds + r + 1), nullptr, nullptr);
          if (!g) wrong.fetch_add(1);
          o.file->releaseVoxel(g, nullptr);
        } else {
          ZUtils::MeshBox box;
          o.file->getVoxelBBox(box, r % 2);
          // Only voxel 0, asked for in even rounds, is compared, and bit for bit. The box of voxel
          // 1 is queried just to add overlap with the builds.
          if (r % 2 == 0 && std::memcmp(&box, &expected, sizeof box) != 0) wrong.fetch_add(1);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(AlembicMeshFile, TransformChannelsAndBoxesFollowTheArchives) {
  struct Case {
    const char* archive;
    // The time is given in frames and must be set before the box query, as the box of an animated
    // object depends on it.
    float frame;
    float min[3], max[3];
  };
  const Case cases[] = {
      {"cube.abc", 0, {-2, -2, -2}, {2, 2, 2}},
      {"animatedCube.abc", 9, {0.5f, -0.5f, -0.5f}, {1.5f, 2, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Opened o = open(sampleArchive(c.archive));
    ASSERT_TRUE(o.error.isEmpty());
    o.file->setCurrentTime(c.frame);
    ZUtils::MeshBox box;
    o.file->getVoxelBBox(box, 0);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(box.min[a], c.min[a], 1e-5);
      EXPECT_NEAR(box.max[a], c.max[a], 1e-5);
    }
    // The preview's box is the union of the others'.
    ZUtils::MeshBox preview;
    o.file->getVoxelBBox(preview, 1);
    // Both archives hold one voxel besides the preview, so the union is that voxel's box and can
    // be compared bit for bit.
    EXPECT_EQ(std::memcmp(&preview, &box, sizeof box), 0);
  }

  Opened cube = open(sampleArchive("cube.abc"));
  cube.file->setCurrentTime(0);
  ZUtils::MeshVoxel* g = cube.file->getVoxel(0, nullptr);
  const ZUtils::AlembicTransformElement* t = transformOf(g);
  ASSERT_NE(t, nullptr);
  const float scale2[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(t[0].matrix[k], scale2[k]) << k;
  EXPECT_EQ(t[0].padding, 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t[0].translation[k], 0.0);
  ASSERT_NE(g->getChannel(50), nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(g->getChannel(50)->data), 0);
  EXPECT_EQ(g->getChannel(48), nullptr);
  cube.file->releaseVoxel(g, nullptr);

  Opened rotating = open(sampleArchive("rotatingCube.abc"));
  // Halfway between two frames a quarter turn apart, so a correct blend is a turn of 45°.
  rotating.file->setCurrentTime(0.5f);
  g = rotating.file->getVoxel(0, nullptr);
  t = transformOf(g);
  ASSERT_NE(t, nullptr);
  const float* m = t[0].matrix;
  EXPECT_NEAR(m[4], 0.7071068, 1e-6);  // column 1, row 1: cos 45°, where an element-wise blend gives 0.5
  // A rotation has determinant 1. Blending the two matrices element by element would give 0.5 *
  // 0.5 + 0.5 * 0.5 = 0.5 instead, a cube that shrinks between frames. The determinant is the same
  // for a matrix and its transpose, so the check holds for either storage order.
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
                     m[6] * (m[1] * m[5] - m[2] * m[4]);
  EXPECT_NEAR(det, 1.0, 1e-5);
  rotating.file->releaseVoxel(g, nullptr);

  // With transforms off the channel is still present, with both of its elements set to the
  // identity, so users of the geometry need no special case for it.
  Opened flat = open(sampleArchive("cube.abc"), [](AlembicMeshFile& f) { f.setUseTransforms(0); });
  g = flat.file->getVoxel(0, nullptr);
  t = transformOf(g);
  ASSERT_NE(t, nullptr);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 9; ++k) EXPECT_EQ(t[e].matrix[k], identity[k]);
  flat.file->releaseVoxel(g, nullptr);
}

TEST(AlembicMeshFile, PreviewGeometryCarriesSetsPresetAndFrameOffset) {
  Opened o = open(sampleArchive("animatedCube.abc"), [](AlembicMeshFile& f) {
    // 0x103 is the first version whose presetName is stored; a lower one would leave the name out
    // and channel 39 with it.
    applyOptions(f, 0x103, [](AlembicOptions& r) { r.presetName = "look"; });
  });
  ASSERT_TRUE(o.error.isEmpty());
  // Index 1 is the preview, which comes after the single mesh voxel.
  ZUtils::MeshVoxel* g = o.file->getVoxel(1, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->getChannel(8), nullptr);
  ASSERT_NE(g->getChannel(39), nullptr);
  EXPECT_STREQ(static_cast<const char*>(g->getChannel(39)->data), "look");
  ASSERT_NE(g->getChannel(45), nullptr);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(g->getChannel(45)->data), -1.0f);
  o.file->releaseVoxel(g, nullptr);

  // This archive has a frame offset of 0 and no preset is set, so channels 45 and 39 must be
  // absent rather than present with empty values. Channel 8 is there in both cases.
  Opened still = open(sampleArchive("cube.abc"));
  g = still.file->getVoxel(1, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->getChannel(8), nullptr);
  EXPECT_EQ(g->getChannel(39), nullptr);
  EXPECT_EQ(g->getChannel(45), nullptr);
  still.file->releaseVoxel(g, nullptr);
}

TEST(AlembicMeshFile, PointIdsWithMoreSamplesWidenTheTimeRange) {
  const std::string path = fixture("idpoints.abc");
  ASSERT_FALSE(path.empty());
  Opened o = open(path);
  ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
  EXPECT_EQ(o.file->startTime, 0.0);
  EXPECT_EQ(o.file->endTime, 11.0);
  // No rate is set here, so the count uses 24 fps: 11 s make 264 steps, and the frame at the start
  // brings it to 265.
  EXPECT_EQ(o.file->getNumFrames(), 11 * 24 + 1);
}

TEST(AlembicMeshFile, VisibilityMasksHideAndObjectsHiddenInTheArchiveStayHidden) {
  const std::string path = fixture("visibility.abc");
  ASSERT_FALSE(path.empty());
  const uint32_t h = ZUtils::kAlembicHidden;
  // One byte of visibility bits each, lowest bit first: 1 shows voxel 0 only. The masks point at
  // these variables, which therefore have to outlive the cases.
  const uint8_t none = 0, first = 1, all = 0xFF;
  struct Case {
    const char* name;
    int32_t useVisibility;
    std::vector<ZUtils::MeshBitSet> masks;  // applied in turn
    std::vector<uint32_t> flags;            // deferred, plain, shape, preview
  };
  // In the first case the mask covers two voxels: bit 0 is set, bit 1 is clear, and voxels 2 and 3
  // lie beyond it and stay shown. In the second, everything is hidden and then set again, and the
  // two voxels hidden by the archive do not come back. In the third, the archive's visibility is
  // ignored, so all four return.
  const Case cases[] = {
      {"voxels beyond the mask count as set", 1, {{&first, 1, 2}}, {1, 1 | h, 1, 2}},
      {"hidden objects stay hidden", 1, {{&none, 1, 4}, {&all, 1, 4}}, {1 | h, 1 | h, 1, 2}},
      {"without visibility every voxel shows again", 0, {{&none, 1, 4}, {&all, 1, 4}}, {1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open(path, [&](AlembicMeshFile& f) {
      applyOptions(f, 0x111, [&](AlembicOptions& r) { r.useVisibility = c.useVisibility; });
    });
    ASSERT_TRUE(o.error.isEmpty());
    for (const ZUtils::MeshBitSet& mask : c.masks) o.file->setVoxelVisibility(mask);
    EXPECT_EQ(flagsOf(*o.file), c.flags);
  }

  // Every "visible" of widthTest.abc defers, with nothing above: visible.
  Opened width = open(sampleArchive("widthTest.abc"));
  // Hides everything first, because the archive's own visibility shows in the flags when a voxel
  // is about to be shown again.
  width.file->setVoxelVisibility({&none, 1, 8});
  width.file->setVoxelVisibility({&all, 1, 8});
  EXPECT_EQ(flagsOf(*width.file), (std::vector<uint32_t>{4, 4, 16, 2}));
}

TEST(AlembicMeshFile, EqualDigestsMakeInstancesUnlessTheyAreCurvesKeptApart) {
  const std::string path = fixture("instances.abc");
  ASSERT_FALSE(path.empty());
  const uint32_t src = ZUtils::kAlembicHasInstances, inst = ZUtils::kAlembicIsInstance;
  struct Case {
    const char* name;
    int32_t noCurveInstancing;
    // The first object of an equal group carries the source flag and the later one the instance
    // flag. Keeping curves apart leaves both hairs with their plain kind while the meshes are
    // still paired.
    std::vector<uint32_t> flags;  // a/shape, b/shape, c/hair, d/hair, preview
  };
  const Case cases[] = {
      {"curves instanced too", 0, {1 | src, 1 | inst, 4 | src, 4 | inst, 2}},
      {"curves kept apart", 1, {1 | src, 1 | inst, 4, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open(path, [&](AlembicMeshFile& f) {
      // Version 0x107 is needed for noCurveInstancing and also covers instancingMode, which is
      // read from 0x104 on.
      applyOptions(f, 0x107, [&](AlembicOptions& r) {
        r.instancingMode = 1;
        r.noCurveInstancing = c.noCurveInstancing;
      });
    });
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
    EXPECT_EQ(flagsOf(*o.file), c.flags);
    const ZUtils::AlembicVoxel* source = o.file->voxelAt(0);
    const ZUtils::AlembicVoxel* instance = o.file->voxelAt(1);
    // Holds the index of the source voxel, here 0. An instance also shares the source's material
    // range, so that materials are not numbered twice for the same shape.
    EXPECT_EQ(instance->instanceSource, 0);
    EXPECT_EQ(instance->materialBase, source->materialBase);
    EXPECT_EQ(instance->materialNumber, source->materialNumber);
    ZUtils::MeshVoxel* g = o.file->getVoxel(0, nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->getChannel(49), nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(g->getChannel(49)->data), 1);
    o.file->releaseVoxel(g, nullptr);
  }
  // Without instancing every object stands alone.
  Opened plain = open(path);
  EXPECT_EQ(flagsOf(*plain.file), (std::vector<uint32_t>{1, 1, 4, 4, 2}));
}

TEST(AlembicMeshFile, ScalarParametersBecomeUserChannelsInGroupsOfThree) {
  const std::string path = fixture("channels.abc");
  ASSERT_FALSE(path.empty());
  struct Case {
    int32_t colorSetMode;
    // Expected channel names of the voxels with two and with seven scalars. Mode 0 joins up to
    // three scalars into one channel, so seven give 3 + 3 + 1, three channels in all; mode 1 gives
    // each scalar its own channel.
    std::vector<std::string> two, seven;
  };
  const Case cases[] = {
      {0, {"r_a; g_b; "}, {"r_s0; g_s1; b_s2; ", "r_s3; g_s4; b_s5; ", "r_s6; "}},
      {1, {"a", "b"}, {"s0", "s1", "s2", "s3", "s4", "s5", "s6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorSetMode);
    Opened o = open(path, [&](AlembicMeshFile& f) {
      applyOptions(f, 0x108, [&](AlembicOptions& r) { r.colorSetMode = c.colorSetMode; });
    });
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
    for (int v = 0; v < 2; ++v) {
      const std::vector<std::string>& names = v == 0 ? c.two : c.seven;
      const ZUtils::AlembicVoxel* voxel = o.file->voxelAt(v);
      ASSERT_EQ(voxel->getUserChannelCount(), int(names.size()));
      for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(voxel->getUserChannelName(int(i)).ptr(), names[i]);
    }
    // Map channels follow in the order met.
    EXPECT_EQ(o.file->findSetOfType(1, c.two[0].c_str()), 0);
    // Numbering runs on across voxels: the last name has index 1 + 3 - 1 = 3 in mode 0 and 2 + 7 -
    // 1 = 8 in mode 1.
    EXPECT_EQ(o.file->findSetOfType(1, c.seven.back().c_str()), int(c.two.size() + c.seven.size()) - 1);
  }
}

TEST(AlembicMeshFile, ASecondBoxQueryIsAnsweredFromTheVoxelsCache) {
  Opened o = open(sampleArchive("animatedCube.abc"));
  ASSERT_TRUE(o.error.isEmpty());
  ZUtils::MeshBox a, b;
  o.file->getVoxelBBox(a, 0);
  // The number of entries is what shows a hit: asking again at the same time must add none, and
  // moving to another time must add exactly one.
  const uint32_t cached = o.file->voxelAt(0)->boxCache.count();
  o.file->getVoxelBBox(b, 0);
  EXPECT_EQ(o.file->voxelAt(0)->boxCache.count(), cached);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  o.file->setCurrentTime(3);
  o.file->getVoxelBBox(b, 0);
  EXPECT_EQ(o.file->voxelAt(0)->boxCache.count(), cached + 1);
}

}  // namespace

namespace {

// A voxel of one kind over the sampler fixture's parameters.
class ParamVoxel : public ZUtils::AlembicVoxel {
 public:
  // Passes no archive object to the base, so tests may call only members that work without one.
  // The kind is chosen by the test and merged into the flags.
  ParamVoxel(AlembicMeshFile& file, uint32_t kind) : AlembicVoxel(file, nullptr), m_kind(kind) {}
  uint32_t getFlags() override { return voxelFlags | m_kind; }
  // The box and the geometry are stubs, as the tests using this class call only the channel
  // readers.
  ZUtils::AlembicBox getBBox(double, float) override { return {}; }
  ZUtils::MeshVoxel* buildVoxel(int, double, float) override { return nullptr; }

 private:
  uint32_t m_kind;
};

TEST(AlembicVoxel, UserChannelsTakeTheirTypeAndAreAcceptedByCount) {
  const std::string& path = alembicsamplertest::fixtureArchive();
  ASSERT_FALSE(path.empty());
  const Alembic::Abc::IArchive archive = alembicsamplertest::openArchive(path);
  const Alembic::Abc::ICompoundProperty params = alembicsamplertest::fixtureParams(archive);
  ASSERT_TRUE(params.valid());
  struct Case {
    const char* name;
    uint32_t kind;
    // Matters for points: the parameter has two values, so it is accepted with a count of 2 and
    // refused with 3. Meshes take it even with a count of 0.
    int32_t vertexCount;
    // Changes how four-component colours are stored: rgba loses its fourth value with 15 (12 bytes
    // per element) and keeps it with 7 (16 bytes). The quaternion keeps all four with 15.
    int32_t loadKinds;
    // Whether the name is given a map channel number. An unmapped parameter is still found by
    // name, but nothing is written for it.
    bool mapped;
    int written;
    uint32_t elementSize, count, flags;
    std::vector<float> first;  // the first element
  };
  const Case cases[] = {
      {"rgb", ZUtils::kAlembicMeshKind, 0, 15, true, 1, 12, 2, 1 | 0x4000, {0.25f, 0.5f, 0.75f}},
      {"rgb", ZUtils::kAlembicPointsKind, 2, 15, true, 1, 12, 2, 0x2000 | 0x4000, {0.25f, 0.5f, 0.75f}},
      {"rgb", ZUtils::kAlembicPointsKind, 3, 15, true, 0, 0, 0, 0, {}},
      {"rgb", ZUtils::kAlembicMeshKind, 0, 15, false, 0, 0, 0, 0, {}},
      {"rgba", ZUtils::kAlembicMeshKind, 0, 15, true, 1, 12, 2, 1 | 0x4000, {0.125f, 0.25f, 0.5f}},
      {"rgba", ZUtils::kAlembicMeshKind, 0, 7, true, 1, 16, 2, 1 | 0x4000, {0.125f, 0.25f, 0.5f, 0.75f}},
      {"quat", ZUtils::kAlembicMeshKind, 0, 15, true, 1, 16, 2, 1, {1, 0, 0, 0}},
      {"extent3", ZUtils::kAlembicMeshKind, 0, 15, true, 1, 12, 1, 1, {1, 2, 3}},
      {"r_plain; g_extent5; b_extent0; ", ZUtils::kAlembicMeshKind, 0, 15, true, 1, 12, 2, 1, {5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind) + " loadKinds " +
                 std::to_string(c.loadKinds));
    AlembicMeshFile file;
    file.loadKinds = c.loadKinds;
    ParamVoxel voxel(file, c.kind);
    voxel.vertexCount = c.vertexCount;
    voxel.collectChannelNames(params);
    const int index = voxel.findUserChannel(&c.name, 1);
    ASSERT_GE(index, 0);
    if (c.mapped) file.mapChannelNameMap[c.name] = 3;
    ZUtils::MeshChannel out;
    Alembic::Abc::IUInt32ArrayProperty indices;
    int scope = -1;
    ASSERT_EQ(voxel.readUserChannel(out, params, 0.0, index, &indices, &scope), c.written);
    if (!c.written) continue;
    // The id is 1000 plus the map channel number, here 3.
    EXPECT_EQ(out.id, 1003);
    EXPECT_EQ(out.elementSize, c.elementSize);
    EXPECT_EQ(out.numElements, c.count);
    // Bit 0x400 is left out of the comparison, so these rows hold whether or not it is set.
    EXPECT_EQ(out.flags & ~0x400u, c.flags);
    for (size_t k = 0; k < c.first.size(); ++k)
      EXPECT_FLOAT_EQ(static_cast<const float*>(out.data)[k], c.first[k]);
    // No geometry owns this channel, so the test has to free its data itself.
    out.freeData();
  }
}

TEST(AlembicVoxel, TheVelocityChannelIsSharedAsItsMapChannel) {
  AlembicMeshFile file;
  ParamVoxel voxel(file, ZUtils::kAlembicMeshKind);
  // Lives on the stack, so neither channel may free it.
  float motion[6] = {1, 2, 3, 4, 5, 6};
  ZUtils::MeshChannel velocities;
  velocities.init(12, 2, 7, 1, 1 | 0x400, false);
  velocities.data = motion;
  ZUtils::MeshChannel out;
  // Two conditions have to hold, and they are met one at a time: first the voxel's velocities
  // flag, then a map channel named "velocity". Only the third call may write.
  EXPECT_EQ(voxel.shareVelocityChannel(out, velocities), 0);  // no velocities property
  voxel.flags |= ZUtils::AlembicVoxel::kHasVelocities;
  EXPECT_EQ(voxel.shareVelocityChannel(out, velocities), 0);  // "velocity" is no map channel
  file.mapChannelNameMap["velocity"] = 2;
  ASSERT_EQ(voxel.shareVelocityChannel(out, velocities), 1);
  EXPECT_EQ(out.id, 1002);
  EXPECT_EQ(out.depId, 1);
  // The shared channel does not take over bit 0x400 of its source, and it points at the same data
  // rather than at a copy.
  EXPECT_EQ(out.flags, 1u);
  EXPECT_EQ(out.data, motion);
}

}  // namespace

namespace {

TEST(AlembicVoxel, StringParametersGiveEachTriangleTheIndexOfItsValue) {
  const std::string path = fixture("channels.abc");
  ASSERT_FALSE(path.empty());
  Opened o = open(path);
  ASSERT_TRUE(o.error.isEmpty()) << o.error.toString().ptr();
  ASSERT_EQ(o.file->getNumVoxels(), 4);
  // The cast is unchecked, so it relies on the string mesh being third in the archive. The voxel
  // count asserted above catches a changed fixture before this line.
  auto* voxel = static_cast<ZUtils::AlembicPolyMeshVoxel*>(o.file->voxelAt(2));
  const Alembic::AbcGeom::IPolyMeshSchema& schema = voxel->object().getSchema();
  ASSERT_EQ(voxel->data->stringParamNames.count, 3);
  // Set by hand because no geometry is built here, and the channels need one entry for each
  // triangle.
  voxel->triangleCount = 4;
  ZUtils::Table<ZUtils::MeshChannel> channels;
  voxel->makeStringIndexChannels(channels, schema.getArbGeomParams(), Alembic::Abc::ISampleSelector(),
                                 schema.getFaceCountsProperty().getValue());
  // Plain values by face; indexed ones by their index; one index for two faces gives nothing.
  const std::vector<std::vector<int32_t>> expected = {{0, 0, 1, 1}, {2, 2, 0, 0}};
  ASSERT_EQ(channels.count, int32_t(expected.size()));
  for (int32_t c = 0; c < channels.count; ++c) {
    EXPECT_EQ(channels[c].id, 4000 + c);
    EXPECT_EQ(channels[c].flags & ~0x400u, 2u);
    const auto* v = static_cast<const int32_t*>(channels[c].data);
    EXPECT_EQ(std::vector<int32_t>(v, v + channels[c].numElements), expected[size_t(c)]);
    // The channels were made outside any geometry, so their data is freed here.
    channels[c].freeData();
  }
}

}  // namespace

namespace {

TEST(AlembicMeshFile, StacksSkipMissingNamesAndSortingOrdersVoxelsByPath) {
  AlembicMeshFile stacked;
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString((std::filesystem::temp_directory_path() / "T/none.abc").c_str()));
  names.append(ZUtils::CharString(sampleArchive("cube.abc").c_str()));
  // A missing file is an error when it is the only name, but in a stack it is passed over and the
  // next archive is opened. A null object name is accepted as well.
  EXPECT_TRUE(stacked.init(names, nullptr).isEmpty());
  EXPECT_EQ(flagsOf(stacked), (std::vector<uint32_t>{1, 2}));

  const std::string path = fixture("channels.abc");
  ASSERT_FALSE(path.empty());
  // Written as /two, /seven, /strings.
  for (int sort : {0, 1}) {
    SCOPED_TRACE(sort);
    Opened o = open(path, [&](AlembicMeshFile& f) {
      applyOptions(f, 0x101, [&](AlembicOptions& r) { r.sortVoxels = sort; });
    });
    ASSERT_TRUE(o.error.isEmpty());
    std::vector<std::string> order;
    // Stops before the last voxel, the preview, which is checked on its own below: sorting must
    // leave it at the end.
    for (int i = 0; i + 1 < o.file->getNumVoxels(); ++i)
      order.push_back(o.file->voxelAt(i)->objectEntry->fullName.ptr());
    // Sorting goes by full path, so /seven comes before /strings because "e" precedes "t".
    const std::vector<std::string> sorted = {"/seven", "/strings", "/two"},
                                   written = {"/two", "/seven", "/strings"};
    EXPECT_EQ(order, sort ? sorted : written);
    EXPECT_EQ(o.file->getVoxelFlags(o.file->getNumVoxels() - 1), 2u);
  }
}

}  // namespace
