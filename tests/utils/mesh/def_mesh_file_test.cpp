/*
 * Exercises DefMeshFile by writing small mesh files into a fresh temporary folder, or opening
 * stored fixtures, and then fetching, releasing, counting and filtering their voxels. A fetch adds
 * a reference to the entry's state word and the last release unloads the voxel, so many tests read
 * that word: 0 is not loaded, 0x80000000 is kept without a holder, 0xC0000000 plus n is loaded
 * with n references. Byte sizes and allocator counters show whether loads and frees balance. Two
 * tests do this from eight threads at once, and another uses a static hook to load an entry in the
 * middle of its release.
 */
#include "utils/mesh/def_mesh_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/mesh/zvmesh_test_support.h"

namespace {

using ZUtils::DefMeshFile;
using ZUtils::MeshVoxel;
using zvmeshtest::fixture;
using zvmeshtest::MemoryMeshSource;

// Each test works in its own folder, deleted afterwards, so equal file names in different tests
// cannot meet. A fatal assertion in SetUp keeps the test body from running.
class DefMeshFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/solvane-defmesh-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A fatal assertion needs a void function, so a failed save is only recorded here; the ASSERT on
  // init in the calling test then ends it.
  std::string write(MemoryMeshSource& source, const char* name) {
    const std::string p = dir + "/" + name;
    EXPECT_TRUE(source.saveToFile(p.c_str()));
    return p;
  }
  // n mesh voxels of `triangles` triangles each.
  std::string manyVoxels(int n, int triangles) {
    MemoryMeshSource source;
    for (int i = 0; i < n; ++i) {
      std::vector<float> v(size_t(triangles) * 9);
      std::vector<int32_t> t(size_t(triangles) * 3);
      // Voxel i starts with the value i * 1000, so its first float tells which record was read:
      // voxel 7 begins with 7000. A triangle takes nine floats, 36 bytes, hence the 50 * 36 and 20
      // * 36 in the tests.
      for (size_t k = 0; k < v.size(); ++k) v[k] = float(i * 1000 + int(k));
      for (size_t k = 0; k < t.size(); ++k) t[k] = int32_t(k);
      source.add({{12, uint32_t(triangles * 3), 0, 1, 0x1,
                   std::string(reinterpret_cast<char*>(v.data()), v.size() * 4)},
                  {12, uint32_t(triangles), 1, 0, 0x2,
                   std::string(reinterpret_cast<char*>(t.data()), t.size() * 4)}},
                 zvmeshtest::box(float(i), 0, 0, float(i + 1), 1, 1), 0x1);
    }
    return write(source, "many.zvmesh");
  }

  std::string dir;
};

TEST_F(DefMeshFileTest, EightThreadsShareOneLoad) {
  const std::string path = manyVoxels(1, 200);
  const auto before = zorv::allocCounters();
  {
    DefMeshFile file;
    ASSERT_FALSE(file.init(path.c_str()));
    // Taken after init, so that whatever the open file itself holds is part of the baseline and
    // the comparison at the end of the block sees only what the fetches left behind.
    const auto afterInit = zorv::allocCounters();
    constexpr int kThreads = 8;
    MeshVoxel* got[kThreads] = {};
    uint64_t bytes[kThreads] = {};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // The latch lets go when all eight threads have arrived, so the fetches overlap instead of
        // the first one finishing before the second begins. Each thread writes only its own slot
        // of got and bytes, and the slots are read after the join.
        start.arrive_and_wait();
        got[t] = file.getVoxel(0, &bytes[t]);
      });
    for (auto& th : threads) th.join();
    int measured = 0;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(got[t], got[0]);
      // Only the caller that caused the load is told a size; the others get 0. Adding up the sizes
      // therefore counts the shared voxel once.
      if (bytes[t]) {
        ++measured;
        EXPECT_EQ(bytes[t], got[0]->memoryUsage());
      }
    }
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0xC0000000u + kThreads);
    uint64_t released = 0;
    for (int t = 0; t < kThreads; ++t) {
      uint64_t b = 0;
      file.releaseVoxel(got[t], &b);
      // Which release reports the size is left open, so the totals are compared and not the single
      // slots.
      released += b;
    }
    EXPECT_EQ(released,
              bytes[0] + bytes[1] + bytes[2] + bytes[3] + bytes[4] + bytes[5] + bytes[6] + bytes[7]);
    EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0u);
    EXPECT_EQ(file.getEntry(0, 0)->voxel.load(), nullptr);
    const auto after = zorv::allocCounters();
    EXPECT_EQ(after.liveBlocks, afterInit.liveBlocks);
    EXPECT_EQ(after.liveBytes, afterInit.liveBytes);
  }
  EXPECT_EQ(zorv::allocCounters().liveBlocks, before.liveBlocks);
}

TEST_F(DefMeshFileTest, KeptVoxelsReviveWithoutARead) {
  const std::string path = manyVoxels(2, 50);
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  file.setKeepVoxels(true);
  uint64_t bytes = 0;
  MeshVoxel* first = file.getVoxel(0, &bytes);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->keepFlag, 0);
  const std::string original(static_cast<const char*>(first->getChannel(0)->data), 50 * 36);
  uint64_t released = 0;
  file.releaseVoxel(0, &released);
  // The full size is handed back although the voxel stays in memory, and the revival below reports
  // it again. A running total kept from these sizes thus covers voxels in use, not kept ones.
  EXPECT_EQ(released, bytes);
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0x80000000u);

  // Overwrite the record: a read would now fail or see other bytes.
  const uint64_t offset = file.getEntry(0, 0)->offset;
  // "r+b" writes into the existing file without truncating it, so only the record changes and the
  // rest keeps its place.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, long(offset), SEEK_SET);
  // 200 bytes cover the channel count and both 16-byte channel headers, so a new read would take
  // 0x5a5a5a5a for the channel count.
  const std::vector<char> junk(200, '\x5a');
  std::fwrite(junk.data(), 1, junk.size(), f);
  std::fclose(f);

  uint64_t again = 0;
  MeshVoxel* revived = file.getVoxel(0, &again);
  ASSERT_EQ(revived, first);
  EXPECT_EQ(again, first->memoryUsage());
  EXPECT_EQ(std::string(static_cast<const char*>(revived->getChannel(0)->data), original.size()), original);
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0xC0000001u);
  file.releaseVoxel(revived, nullptr);

  // Off and on again unloads a kept voxel.
  file.setKeepVoxels(false);
  // Switching off alone frees nothing; the state drops to 0 only after the switch back on.
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0x80000000u);
  file.setKeepVoxels(true);
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0u);
  EXPECT_EQ(file.getVoxel(0, nullptr), nullptr);  // the record is gone now
}

// The release wins the last reference; a load of the same entry starts and
// is given time to finish before the release goes on.
std::atomic<bool> g_defMeshRaceLoaded{false};
// The hook is a plain function pointer and cannot capture, so the loader thread and its result
// live in globals. The pointer is written before the flag is set, and the test reads it only after
// joining the thread.
MeshVoxel* g_defMeshRaceVoxel = nullptr;
std::thread g_defMeshRaceLoader;

// Runs inside releaseVoxel, between claiming the unload and freeing the voxel. It clears itself
// first so that it fires once; assigning a second thread over one not yet joined would terminate
// the program.
void defMeshRaceHook(DefMeshFile* file, int index) {
  DefMeshFile::unloadClaimedHook.store(nullptr);
  g_defMeshRaceLoader = std::thread([file, index] {
    g_defMeshRaceVoxel = file->getVoxel(index, nullptr);
    g_defMeshRaceLoaded.store(true);
  });
  // The wait is limited because the load may itself have to wait for the release that is standing
  // in this hook. Without the limit the two could block each other for good.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!g_defMeshRaceLoaded.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// By the time the release goes on, the entry may already point to the loader's new voxel. The
// release has to free the voxel it claimed, not the one it finds in the entry then.
TEST_F(DefMeshFileTest, ReleaseFreesOnlyTheVoxelItUnloaded) {
  const std::string path = manyVoxels(1, 20);
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  const std::string original(static_cast<const char*>(v->getChannel(0)->data), 20 * 36);
  DefMeshFile::unloadClaimedHook.store(&defMeshRaceHook);
  file.releaseVoxel(v, nullptr);
  DefMeshFile::unloadClaimedHook.store(nullptr);
  // Joined before the next fatal assertion, since returning with the thread unjoined would
  // terminate the program when the global is destroyed.
  g_defMeshRaceLoader.join();
  ASSERT_NE(g_defMeshRaceVoxel, nullptr);
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0xC0000001u);
  EXPECT_EQ(file.getEntry(0, 0)->voxel.load(), g_defMeshRaceVoxel);
  ASSERT_EQ(g_defMeshRaceVoxel->channelCount, 2);
  // Comparing the contents catches a loader voxel that was freed too early; the state and the
  // pointer alone could still look right.
  EXPECT_EQ(std::string(static_cast<const char*>(g_defMeshRaceVoxel->getChannel(0)->data), original.size()),
            original);
  file.releaseVoxel(g_defMeshRaceVoxel, nullptr);
  EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0u);
}

TEST_F(DefMeshFileTest, RandomFetchesAndReleasesFromEightThreads) {
  const std::string path = manyVoxels(24, 8);
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  const auto afterInit = zorv::allocCounters();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats each thread's choices from run to run; only the
      // interleaving varies.
      std::mt19937 random(uint32_t(t) * 7919u);
      std::vector<MeshVoxel*> held;
      for (int step = 0; step < 3000; ++step) {
        // An empty hand forces a fetch and six held voxels force a release; in between, two of
        // three steps fetch. The same voxel can be held twice, and each fetch then needs a release
        // of its own.
        if (held.empty() || (random() % 3 != 0 && held.size() < 6)) {
          const int i = int(random() % 24);
          MeshVoxel* v = file.getVoxel(i, nullptr);
          const float* p = v ? static_cast<const float*>(v->getChannel(0)->data) : nullptr;
          if (!v || v->index != i || p[0] != float(i * 1000)) ++wrong;
          if (v) held.push_back(v);
        } else {
          const size_t k = random() % held.size();
          file.releaseVoxel(held[k], nullptr);
          held.erase(held.begin() + long(k));
        }
        // Counts once in mid-run, so that countPrimitives also meets entries the other threads are
        // loading and unloading.
        if (step == 1500 && t == 0) file.countPrimitives(0x1);
      }
      for (MeshVoxel* v : held) file.releaseVoxel(v, nullptr);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(file.getEntry(0, i)->state.load(), 0u) << i;
  EXPECT_EQ(zorv::allocCounters().liveBlocks, afterInit.liveBlocks);
}

TEST_F(DefMeshFileTest, PrimitivesCountThroughInstances) {
  std::vector<int32_t> tris(300);
  MemoryMeshSource source;
  // Instances 1 and 2 are visible; 9 lies outside the frame, -1 too.
  source.add({{12, 100, 1, 0, 0x2, std::string(reinterpret_cast<char*>(tris.data()), 1200)},
              {4, 4, 49, 0, 0x4, zvmeshtest::intBytes({1, 2, 9, -1})}},
             zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x20000001);
  source.add({{4, 1, 9, 0, 0x4, zvmeshtest::intBytes({1})}}, zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x40000000);
  source.add({{4, 1, 9, 0, 0x4, zvmeshtest::intBytes({2})}}, zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x40000000);
  const std::string path = write(source, "instanced.zvmesh");
  // The totals must not depend on whether the voxel is in memory, so the count runs once without a
  // fetch and once while the voxel is held.
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded);
    DefMeshFile file;
    ASSERT_FALSE(file.init(path.c_str()));
    MeshVoxel* v = loaded ? file.getVoxel(0, nullptr) : nullptr;
    // The voxel's own 100 triangles plus 100 for each of its two visible instances. The entry
    // keeps the factors, 100 and 2, not the product.
    EXPECT_EQ(file.countPrimitives(0x1), 300u);
    EXPECT_EQ(file.getEntry(0, 0)->primitiveCount, 100);
    EXPECT_EQ(file.getEntry(0, 0)->instanceCount, 2);
    EXPECT_EQ(file.countPrimitives(0x4), 0u);
    if (v) file.releaseVoxel(v, nullptr);
  }
  // Hidden but counted through its instances: only the instances count.
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  // Bits 1 and 2 are set and bit 0 is clear: voxel 0 is hidden and its two instances stay, giving
  // 2 * 100.
  const uint8_t onlyInstances = 0x6;
  file.setVoxelVisibility({&onlyInstances, 1, 3});
  EXPECT_EQ(file.countPrimitives(0x1), 200u);
}

TEST_F(DefMeshFileTest, VisibilityAndBoundingBox) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(fixture("multi.zvmesh").c_str()));
  file.setCurrentTime(2);
  ZUtils::MeshBox b;
  file.getBoundingBox(b);
  // In frame 2 the x ranges are 0 to 1, 1 to 7 and, for the preview voxel, -1 to 2. A minimum of 0
  // shows that the preview voxel is left out.
  EXPECT_EQ(b.min[0], 0.0f);
  EXPECT_EQ(b.max[0], 7.0f);
  const uint8_t shortSet = 0;
  file.setVoxelVisibility({&shortSet, 1, 2});  // fewer bits than voxels: nothing
  EXPECT_EQ(file.getVoxelFlags(0), 0x1u);
  const uint8_t none = 0;
  file.setVoxelVisibility({&none, 1, 3});
  EXPECT_EQ(file.getVoxelFlags(0), 0x80000001u);
  file.getBoundingBox(b);
  // With nothing visible the box stays inverted, minimum above maximum, so callers can tell it
  // from a real box.
  EXPECT_EQ(b.min[0], 1e20f);
  EXPECT_EQ(b.max[0], -1e20f);
}

TEST_F(DefMeshFileTest, PreviewFiltersKeepTheirElements) {
  MemoryMeshSource source;
  source.add({{12, 3, 1, 0, 0x2, zvmeshtest::intBytes({0, 1, 2, 3, 4, 5, 6, 7, 8})},
              {12, 3, 6, 0, 0x8, zvmeshtest::intBytes({0, 7, 10, 0, 7, 11, 0, 7, 12})},
              // Strands of 2, 1 and 100 vertices over 4 vertices: the last
              // one runs past them.
              {12, 4, 14, 15, 0x1, zvmeshtest::floatBytes({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3})},
              {4, 3, 15, 0, 0x1000, zvmeshtest::intBytes({2, 1, 100})},
              {12, 2, 30, 0, 0x2000, zvmeshtest::floatBytes({0, 0, 0, 5, 5, 5})}},
             zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x2);
  const std::string path = write(source, "preview.zvmesh");
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  // Bit k keeps element k. The face bits drop the first element of channels 1 and 6, and the
  // particle bits keep only the second particle. The hair bits keep all three strands, so the
  // third goes only because 2 + 1 + 100 exceeds the 4 vertices, which leaves 2 strands and 3
  // vertices.
  const uint8_t faces = 0x6, hair = 0x7, particles = 0x2;
  file.setPreviewFaceFilter({&faces, 1, 3});
  file.setPreviewHairFilter({&hair, 1, 3});
  file.setPreviewParticleFilter({&particles, 1, 2});
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  const auto* tri = static_cast<const int32_t*>(v->getChannel(1)->data);
  ASSERT_EQ(v->getChannel(1)->numElements, 2u);
  EXPECT_EQ(tri[0], 3);
  EXPECT_EQ(tri[3], 6);
  ASSERT_EQ(v->getChannel(6)->numElements, 2u);
  EXPECT_EQ(static_cast<const int32_t*>(v->getChannel(6)->data)[2], 11);
  EXPECT_EQ(v->getChannel(15)->numElements, 2u);
  EXPECT_EQ(v->getChannel(14)->numElements, 3u);
  ASSERT_EQ(v->getChannel(30)->numElements, 1u);
  EXPECT_EQ(static_cast<const float*>(v->getChannel(30)->data)[0], 5.0f);
  file.releaseVoxel(v, nullptr);
}

TEST_F(DefMeshFileTest, PreviewValuesSetsAndVelocities) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(fixture("single.zvmesh").c_str()));
  int32_t value = 0;
  ZUtils::MeshPreviewValueRecord record{&value};
  file.getPreviewValue(record);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(file.findSet("BB"), -1);  // read lazily, with a factory only
  ZUtils::NamedValue named;
  file.getSetValue(named, 0, 0);
  EXPECT_EQ(named.value, 0);
  auto* velocities =
      static_cast<ZUtils::MeshFileHasVelocitiesChannelInterface*>(file.newInterface(0x2023061201));
  ASSERT_NE(velocities, nullptr);
  EXPECT_STREQ(velocities->getInterfaceName(), "LARGE_CONST(0x2023061201)");
  // The preview voxel comes last and says no.
  auto answer = velocities->hasVelocities();
  EXPECT_FALSE(answer.error);
  EXPECT_FALSE(answer.hasVelocities);

  DefMeshFile moving;
  ASSERT_FALSE(moving.init(fixture("multi.zvmesh").c_str()));
  moving.setCurrentTime(1);
  // Frame 1 holds a single voxel, and that one has channel 7, the velocities.
  answer = moving.hasVelocities();
  EXPECT_FALSE(answer.error);
  EXPECT_TRUE(answer.hasVelocities);
}

TEST(DefMeshFileKinds, FileTypeByExtension) {
  // The extension is compared without regard to case, and a dot counts only after the last slash
  // or backslash. A name without an extension is taken as type 0, while a null or empty name gives
  // -1 like an unknown extension.
  const struct {
    const char* name;
    int type;
  } cases[] = {{"a/b.zvmesh", 0},  {"C:\\x\\B.ZVMESH", 0}, {"noext", 0},
               {"dir.v2/file", 0}, {"dir.v2\\file", 0},    {"m.ABC", 1},
               {"m.obj", -1},      {nullptr, -1},          {"", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(ZUtils::getMeshFileType(c.name), c.type) << (c.name ? c.name : "null");
  std::unique_ptr<ZUtils::MeshFile> zv(ZUtils::newDefaultMeshFile("x.zvmesh"));
  ASSERT_NE(zv, nullptr);
  // These numbers differ from those of getMeshFileType: a .zvmesh name is 0 there and 1 here, an
  // .abc name 1 there and 2 here.
  EXPECT_EQ(zv->getType(), 1);
  std::unique_ptr<ZUtils::MeshFile> abc(ZUtils::newDefaultMeshFile("x.abc"));
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(abc->getType(), 2);
  EXPECT_TRUE(abc->init("x.abc"));
  EXPECT_EQ(ZUtils::newDefaultMeshFile("x.obj"), nullptr);
  ZUtils::Table<ZUtils::CharString> none;
  ZUtils::ErrorCode e = zv->init(none);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e.record()->message, "No input file(s)!");
}

}  // namespace
