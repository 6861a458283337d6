// Mesh caches as proxies: grouping of voxels into BLASes, failures and reuse
// per path and time, and the parallel voxel read.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/mesh_cache_files.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "utils/core/error_code.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/scene/mesh_cache_load.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {
namespace {

using testsupport::CacheChannel;
using testsupport::cacheChannel;
using testsupport::CacheFileWriter;
using testsupport::CacheVoxel;
using testsupport::stripVoxel;

// Every test gets a folder of its own, writes small cache files into it and loads them through the
// scene. `write` and `load` are the two steps; `Loaded` gathers what a load gives back.
class SceneMeshCache : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    dir = testsupport::makeTempFolder("solvane-mesh-cache-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The scene goes first, so that nothing it still holds refers to files in the folder when the
    // folder is deleted.
    SceneTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char* name) const { return (dir / name).string(); }

  // The outer vector is the frames, the inner one the voxels of a frame. Writing to a name again
  // replaces the file, which some tests use to change what lies behind a path.
  std::string write(const char* name, const std::vector<std::vector<CacheVoxel>>& frames) {
    CacheFileWriter writer;
    writer.frames = frames;
    const std::string p = path(name);
    EXPECT_TRUE(writer.write(p));
    return p;
  }

  // `first` is the structure the load answers with, `blases` the ones it made. When a structure is
  // reused, `first` is set and `blases` stays empty.
  struct Loaded {
    BLASWrapper* first = nullptr;
    ZUtils::Table<BLASWrapper*> blases;
    bool animated = false;
    ZUtils::ErrorCode error;
  };
  Loaded load(const std::string& file, double time = 0.0, int primaryUV = 1) {
    Loaded out;
    Scene::GeomMeshFileParams params;
    params.time = time;
    Scene::LoadGeometryResult result;
    // The result points into `out`, so the loader fills the table and the error directly.
    // `animated` is a plain value and has to be copied over after the call.
    result.blases = &out.blases;
    result.error = &out.error;
    out.first = scene->loadZVMesh(file.c_str(), params, result, primaryUV, DisplacementParams());
    out.animated = result.animated;
    return out;
  }

  static std::vector<int64_t> trianglesPerBLAS(const Loaded& l) {
    std::vector<int64_t> t;
    for (BLASWrapper* b : l.blases) t.push_back(b->getMemoryStats().triangles);
    return t;
  }

  std::filesystem::path dir;
};

// Voxels of the given face counts whose boxes are centred at the given x.
std::vector<CacheVoxel> voxelsAlongX(const std::vector<int>& faces, const std::vector<float>& x) {
  std::vector<CacheVoxel> v;
  // The box of a strip reaches from its start to one unit further, so starting half a unit to the
  // left puts the centre at x.
  for (size_t i = 0; i < faces.size(); ++i) v.push_back(stripVoxel(faces[i], x[i] - 0.5f));
  return v;
}

TEST_F(SceneMeshCache, Grouping_BalancesTrianglesAndKeepsEqualCentresTogether) {
  // Four times 262144 is 1048576 triangles, which still makes one group. Eight times 200000 is
  // split in the middle into 800000 each. The 100000 of the third row are too few for a side of
  // their own. In the last row three voxels share x = 0 and five x = 2, so the cut gives 600000
  // and 1000000 and not an even half.
  const struct {
    const char* name;
    std::vector<int> faces;
    std::vector<float> x;
    std::vector<int64_t> perBLAS;
  } cases[] = {
      {"small", {262144, 262144, 262144, 262144}, {0, 2, 4, 6}, {1048576}},
      {"eight", std::vector<int>(8, 200000), {0, 2, 4, 6, 8, 10, 12, 14}, {800000, 800000}},
      {"side too small", {1000000, 100000}, {0, 2}, {1100000}},
      {"equal centres", std::vector<int>(8, 200000), {0, 0, 0, 2, 2, 2, 2, 2}, {600000, 1000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = load(write("grouping.zvmesh", {voxelsAlongX(c.faces, c.x)}));
    ASSERT_TRUE(l.first);
    EXPECT_EQ(trianglesPerBLAS(l), c.perBLAS);
    for (BLASWrapper* b : l.blases) EXPECT_STREQ(b->name.ptr(), "0.00");
    // The further groups hang as children on the first structure, so n groups give n - 1 children.
    EXPECT_EQ(scene->tlas->getBLASRecord(l.first)->children.count, int32_t(c.perBLAS.size()) - 1);
    // All cases write to the same path, and a loaded path is remembered. Without clearing, the
    // next case would be handed the structures of the one before.
    scene->assetsByPath.clear();
  }
}

TEST_F(SceneMeshCache, Grouping_SplitEvenlyOnATableKeepsEqualCentresOnOneSide) {
  VoxelBoundsTable table;
  ASSERT_TRUE(table.resize(6));
  // With equal face counts the middle falls after the third voxel, inside the run of three at
  // centre 1.
  const float centres[6] = {0, 0, 1, 1, 1, 3};
  for (int i = 0; i < 6; ++i) {
    table[i].min[0] = centres[i] - 0.1f;
    table[i].max[0] = centres[i] + 0.1f;
    table[i].min[1] = table[i].min[2] = 0;
    table[i].max[1] = table[i].max[2] = 1;
    table[i].faceCount = 300000;
  }
  // Room for four lists of six: one sorted list per axis, and from offset 18 on a working area for
  // the split.
  std::vector<int> lists(24);
  int* sorted[3] = {lists.data(), lists.data() + 6, lists.data() + 12};
  // The plain order 0 to 5 is a valid sorting for all three axes: the centres rise along x and are
  // equal along y and z.
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 6; ++i) sorted[a][i] = i;
  struct Groups final : SplitEvenlyCallback {
    void group(const int* v, int n, int faces) override {
      // The indices are copied, as the pointer leads into the lists the split works on.
      groups.push_back(std::vector<int>(v, v + n));
      totals.push_back(faces);
    }
    std::vector<std::vector<int>> groups;
    std::vector<int> totals;
  } groups;
  table.splitEvenly(sorted, lists.data() + 18, 6, &groups);
  // A median split would cut the run at 1; the run goes whole to one side.
  ASSERT_EQ(groups.groups.size(), 2u);
  EXPECT_EQ(groups.groups[0], std::vector<int>({0, 1}));
  EXPECT_EQ(groups.groups[1], std::vector<int>({2, 3, 4, 5}));
  // Two voxels of 300000 faces on the left, four on the right.
  EXPECT_EQ(groups.totals, std::vector<int>({600000, 1200000}));

  // Face counts of a corrupt file that add up beyond 32 bits still split.
  VoxelBoundsTable huge;
  ASSERT_TRUE(huge.resize(2));
  for (int i = 0; i < 2; ++i) {
    huge[i].min[0] = huge[i].max[0] = float(10 * i);
    huge[i].min[1] = huge[i].min[2] = huge[i].max[1] = huge[i].max[2] = 0;
    // Two such counts add up to 4294967294, about twice what a signed 32-bit number holds. With a
    // sum that wrapped around, the two voxels could look too small to split.
    huge[i].faceCount = 0x7fffffff;
  }
  // Three sorted lists of two and two places of working area.
  std::vector<int> two = {0, 1, 0, 1, 0, 1, 0, 0};
  int* hugeSorted[3] = {two.data(), two.data() + 2, two.data() + 4};
  Groups hugeGroups;
  huge.splitEvenly(hugeSorted, two.data() + 6, 2, &hugeGroups);
  EXPECT_EQ(hugeGroups.groups, std::vector<std::vector<int>>({{0}, {1}}));
}

TEST_F(SceneMeshCache, Fallback_OtherVersionsAndGrownFramesGetOneBLASPerVoxel) {
  const std::string versioned = write("old.zvmesh", {voxelsAlongX({10, 10, 10}, {0, 2, 4})});
  const uint32_t version = 4095;
  // The version number alone is changed and the voxels stay readable, so the loader has to give up
  // grouping but not the file.
  ASSERT_TRUE(testsupport::patchFile(versioned, 7, &version, 4));
  const std::string grown =
      write("grown.zvmesh", {voxelsAlongX({10}, {0}), voxelsAlongX({10, 10, 10}, {0, 2, 4})});
  const struct {
    std::string file;
    double time;
    const char* key;
  } cases[] = {{versioned, 0.0, "0.00"}, {grown, 1.0, "1.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Loaded l = load(c.file, c.time);
    // Thirty triangles would easily fit one group. Three structures show that no grouping took
    // place: for the first file because of its version, for the second because frame 1 has three
    // voxels where frame 0 has one.
    ASSERT_EQ(l.blases.count, 3);
    const std::string key = c.key;
    // The first structure is named by the time alone, since that is the key under which a later
    // load looks. The others add their voxel number.
    EXPECT_EQ(l.blases[0]->name.ptr(), key);
    EXPECT_EQ(l.blases[1]->name.ptr(), key + " - voxel 1");
    EXPECT_EQ(l.blases[2]->name.ptr(), key + " - voxel 2");
    for (BLASWrapper* b : l.blases) EXPECT_EQ(b->getMemoryStats().triangles, 10);
  }
}

TEST_F(SceneMeshCache, VoxelTable_CorruptCountsFailWithoutALargeAllocation) {
  const std::string file = write("table.zvmesh", {voxelsAlongX({10, 10}, {0, 2})});
  VoxelBoundsTable table;
  ASSERT_TRUE(Scene::readVoxelFaceCounts(table, file.c_str(), 2));
  ASSERT_EQ(table.count(), 2);
  EXPECT_EQ(table[0].faceCount, 10);
  EXPECT_FALSE(Scene::readVoxelFaceCounts(table, file.c_str(), 3)) << "a count that differs from the reader's";

  const uint64_t tableOffset = testsupport::voxelTableOffset(file);
  ASSERT_NE(tableOffset, 0u);
  // The count 0xffffffff equals -1 as a signed number, so in the first row table and caller agree,
  // and in the third they agree on 100000. Agreement is therefore not enough: the count also has
  // to fit the file.
  const struct {
    uint32_t count;
    int32_t expected;
  } cases[] = {{0xffffffffu, -1}, {0xffffffffu, 2}, {100000, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_TRUE(testsupport::patchFile(file, int64_t(tableOffset), &c.count, 4));
    const zorv::AllocCounters before = zorv::allocCounters();
    // Requests above 64 KiB now fail, and the growth in live bytes is held to the same limit
    // below. A table sized from the corrupt count would run into one or the other.
    zorv::failAllocationsAbove(1 << 16);
    VoxelBoundsTable corrupt;
    EXPECT_FALSE(Scene::readVoxelFaceCounts(corrupt, file.c_str(), c.expected));
    // Lifted before the checks, so that the rest of the test can allocate normally again.
    zorv::clearAllocationFailures();
    EXPECT_LE(zorv::allocCounters().liveBytes - before.liveBytes, 1 << 16);
    EXPECT_EQ(corrupt.count(), 0);
  }
  // With the right count put back the same file reads well, so the failures came from the count
  // alone.
  const uint32_t two = 2;
  ASSERT_TRUE(testsupport::patchFile(file, int64_t(tableOffset), &two, 4));
  EXPECT_TRUE(Scene::readVoxelFaceCounts(table, file.c_str(), 2));
}

TEST_F(SceneMeshCache, Failures_AreRememberedPerPath) {
  // Two ways to fail at the first load: no reader can be made for the file, or a reader is made
  // and cannot read it. They have different codes, and the second load of either path gives -102.
  const struct {
    std::string file;
    int code;
    std::string message;
  } cases[] = {
      {path("x.obj"), -100, "newDefaultMeshFile failed for " + path("x.obj")},
      {path("broken.zvmesh"), -101, "Failed to read proxy file " + path("broken.zvmesh")},
  };
  { FILE* f = std::fopen(path("x.obj").c_str(), "wb"); std::fputs("o x", f); std::fclose(f); }
  { FILE* f = std::fopen(path("broken.zvmesh").c_str(), "wb"); std::fputs("zvmesX\1\2\3", f); std::fclose(f); }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Loaded l = load(c.file);
    EXPECT_FALSE(l.first);
    EXPECT_EQ(l.error.code(), c.code);
    EXPECT_NE(std::string(l.error.toString().ptr()).find(c.message), std::string::npos) << l.error.toString().ptr();
    // A good file under the same path is not opened again.
    write(c.file == cases[1].file ? "broken.zvmesh" : "x.obj", {voxelsAlongX({4}, {0})});
    // The file is good by now, but the path is remembered as failed, and the answer comes from
    // that memory.
    l = load(c.file);
    EXPECT_FALSE(l.first);
    EXPECT_EQ(l.error.code(), -102);
    EXPECT_NE(std::string(l.error.toString().ptr()).find("Skipping file that already failed: " + c.file + "."),
              std::string::npos);
    EXPECT_EQ(l.blases.count, 0);
  }
}

TEST_F(SceneMeshCache, SetsOnlyFile_LogsNoTriangles) {
  // A voxel without any channels, so the file is valid and has nothing to draw.
  CacheVoxel sets;
  sets.flags = 2;
  const std::string file = write("sets.zvmesh", {{sets}});
  for (int round = 0; round < 2; ++round) {
    log->lines.clear();
    const Loaded l = load(file);
    EXPECT_FALSE(l.first);
    // No triangles is not an error. The path is not put among the failed ones either: the second
    // round logs the same message, not the one about skipping.
    EXPECT_FALSE(l.error);
    EXPECT_EQ(countLines("No triangles in '" + file + "'"), 1) << "round " << round;
  }
}

TEST_F(SceneMeshCache, Reuse_StaticFilesHaveOneKeyAnimatedFilesOnePerTime) {
  const std::string still = write("still.zvmesh", {voxelsAlongX({6, 6}, {0, 2})});
  // The time 5.0 is ignored for a file with one frame: its key is "0.00", and the load at 9.0
  // finds the same structure.
  Loaded a = load(still, 5.0);
  ASSERT_TRUE(a.first);
  EXPECT_STREQ(a.first->name.ptr(), "0.00");
  EXPECT_FALSE(a.animated);
  EXPECT_STREQ(a.first->label.ptr(), still.c_str());
  Loaded b = load(still, 9.0);
  EXPECT_EQ(b.first, a.first);
  // Nothing new was made, so the list of created structures is empty though `first` is set.
  EXPECT_EQ(b.blases.count, 0);
  const std::shared_ptr<Scene::LoadedAsset> asset = scene->assetsByPath[still];
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->requestCount, 2);
  EXPECT_EQ(asset->assetId, -1);

  // The frames differ in face count, 6 and 8, so the triangle counts below tell which frame a
  // structure was built from.
  const std::string moving = write("moving.zvmesh", {voxelsAlongX({6}, {0}), voxelsAlongX({8}, {0})});
  Loaded f0 = load(moving, 0.0);
  Loaded f1 = load(moving, 1.0);
  ASSERT_TRUE(f0.first && f1.first);
  EXPECT_NE(f0.first, f1.first);
  EXPECT_TRUE(f0.animated && f1.animated);
  EXPECT_STREQ(f0.first->name.ptr(), "0.00");
  EXPECT_STREQ(f1.first->name.ptr(), "1.00");
  EXPECT_EQ(f0.first->getMemoryStats().triangles, 6);
  EXPECT_EQ(f1.first->getMemoryStats().triangles, 8);
  // One asset per path, with one entry for each time that was loaded.
  EXPECT_EQ(scene->assetsByPath[moving]->timeMap.count(), 2u);
}

// --- Voxel geometry ---

// A voxel in memory whose channels point at `channels`' bytes.
class MemoryVoxel {
 public:
  // The channels are moved into the member first and the pointers taken from there, so the bytes
  // live as long as this object. The voxel itself just points at them.
  explicit MemoryVoxel(std::vector<CacheChannel> channels) : m_channels(std::move(channels)) {
    voxel.channelCount = int32_t(m_channels.size());
    voxel.channels = static_cast<ZUtils::MeshChannel*>(zorv::allocate(sizeof(ZUtils::MeshChannel) * m_channels.size()));
    for (size_t i = 0; i < m_channels.size(); ++i) {
      CacheChannel& c = m_channels[i];
      // The memory from the allocator is raw, so each channel gets a default value before `init`
      // fills it.
      voxel.channels[i] = ZUtils::MeshChannel();
      voxel.channels[i].init(c.elementSize, c.numElements, c.id, c.depId, 0, false);
      voxel.channels[i].data = c.data.data();
    }
  }
  ZUtils::MeshVoxel voxel;

 private:
  std::vector<CacheChannel> m_channels;
};

// The index counts for UV channels only, as there can be several of them; for other kinds the
// first match is returned. Null means that the geometry has no such channel.
const GeometryChannel* channelOf(const MeshGeometryData& d, int kind, int index = 0) {
  for (const GeometryChannel& c : d.channels)
    if (c.kind == kind && (kind != GeometryChannel::kUVs || c.index == index)) return &c;
  return nullptr;
}

TEST_F(SceneMeshCache, VoxelGeometry_FaceInfoPadsIdsAndPacksTenEdgeFlagsPerWord) {
  CacheVoxel strip = stripVoxel(12, 0);
  std::vector<int32_t> info;
  // Ten records of three numbers for twelve faces: the second number holds the edge flags and the
  // third the material id. The last two faces have no record.
  for (int j = 0; j < 10; ++j) info.insert(info.end(), {0, j % 8, 100 + j});
  strip.channels.push_back(cacheChannel<int32_t>(6, info));
  MemoryVoxel v(strip.channels);
  MeshGeometryData d;
  ASSERT_TRUE(makeVoxelGeometry(v.voxel, VoxelLoadJob{3, nullptr, 1}, &scene->uvSets, nullptr, DisplacementParams(), d));
  EXPECT_STREQ(d.name.ptr(), "Voxel 3");
  EXPECT_EQ(d.triangleCount, 12);
  ASSERT_EQ(d.faceChannels.count, 2);
  const auto& ids = d.faceChannels[0];
  EXPECT_EQ(ids.kind, FaceDataChannel<int>::kMaterialIds);
  ASSERT_EQ(ids.data.count(), 12);
  // Faces 10 and 11 are filled up with id 0, so the channel has an entry for every face.
  for (int j = 0; j < 12; ++j) EXPECT_EQ(ids.data.data()[j], j < 10 ? 100 + j : 0) << j;
  const auto& edges = d.faceChannels[1];
  EXPECT_EQ(edges.kind, FaceDataChannel<int>::kEdgeVisibility);
  // Three bits a face make 30 bits for ten faces, so twelve faces need two words.
  ASSERT_EQ(edges.data.count(), 2);
  uint32_t first = 0;
  for (int j = 0; j < 10; ++j) first |= uint32_t(j % 8 & 7) << (3 * j);
  EXPECT_EQ(uint32_t(edges.data.data()[0]), first);
  // The faces without a record show all three edges: 7 for face 10 at bit 0 and 7 for face 11 at
  // bit 3 of the second word.
  EXPECT_EQ(uint32_t(edges.data.data()[1]), 7u | 7u << 3);
  // Borrowed, not copied.
  EXPECT_EQ(static_cast<const void*>(channelOf(d, GeometryChannel::kPositions)->vertices.data()),
            v.voxel.getChannel(0)->data);
}

TEST_F(SceneMeshCache, VoxelGeometry_UVSetsNeedFacesANameOrGetTheEmptyOne) {
  CacheVoxel strip = stripVoxel(2, 0);
  // Four vertices with three floats each, matching the strip of two triangles.
  const std::vector<float> uvw(4 * 3, 0.5f);
  const std::vector<int32_t> uvFaces = {0, 2, 1, 1, 2, 3};
  strip.channels.push_back(cacheChannel<float>(1000, uvw));  // map channel 0: named
  strip.channels.push_back(cacheChannel<int32_t>(2000, uvFaces));
  strip.channels.push_back(cacheChannel<float>(1001, uvw));  // 1: no faces
  strip.channels.push_back(cacheChannel<float>(1002, uvw));  // 2: no name
  strip.channels.push_back(cacheChannel<int32_t>(2002, uvFaces));
  CacheChannel wide = cacheChannel<float>(1003, uvw);  // 3: 16-byte elements
  // The 48 bytes are described as three elements of 16, so the size adds up and just the element
  // size is wrong.
  wide.elementSize = 16;
  wide.numElements = 3;
  strip.channels.push_back(wide);
  strip.channels.push_back(cacheChannel<int32_t>(2003, uvFaces));
  CacheChannel wideNormals = cacheChannel<float>(4, uvw, 3, 2002);
  wideNormals.elementSize = 8;
  strip.channels.push_back(wideNormals);
  MemoryVoxel v(strip.channels);
  ZUtils::HashMap<int, ZUtils::CharString> names;
  names[0] = ZUtils::CharString("map1");
  MeshGeometryData d;
  // The job asks for map channel 2 as the primary one. It has no name here, and is made primary
  // all the same.
  ASSERT_TRUE(makeVoxelGeometry(v.voxel, VoxelLoadJob{0, nullptr, 2}, &scene->uvSets, &names, DisplacementParams(), d));
  const GeometryChannel* named = channelOf(d, GeometryChannel::kUVs, 0);
  const GeometryChannel* unnamed = channelOf(d, GeometryChannel::kUVs, 2);
  ASSERT_TRUE(named && unnamed);
  EXPECT_STREQ(named->name.ptr(), "map1");
  EXPECT_EQ(named->setId, scene->uvSets.getIndex("map1"));
  EXPECT_FALSE(named->primary);
  EXPECT_TRUE(!unnamed->name.ptr() || !unnamed->name.ptr()[0]);
  // A set without a name is kept, with an empty name and the set id -1.
  EXPECT_EQ(unnamed->setId, -1);
  EXPECT_TRUE(unnamed->primary);
  EXPECT_FALSE(channelOf(d, GeometryChannel::kUVs, 1));
  EXPECT_FALSE(channelOf(d, GeometryChannel::kUVs, 3)) << "wrong element size";
  EXPECT_FALSE(channelOf(d, GeometryChannel::kNormals)) << "wrong element size";
  EXPECT_EQ(d.faceChannels.count, 0);

  // Positions of the wrong size: the voxel is skipped.
  CacheVoxel bad = stripVoxel(2, 0);
  // UVs or normals of the wrong size are left out and the voxel is still used. Without positions
  // there is no geometry at all, so here the whole voxel is refused.
  bad.channels[0].elementSize = 8;
  MemoryVoxel b(bad.channels);
  MeshGeometryData none;
  EXPECT_FALSE(makeVoxelGeometry(b.voxel, VoxelLoadJob{}, nullptr, nullptr, DisplacementParams(), none));
}

TEST_F(SceneMeshCache, SetNames_TheFirstNameOfAMapChannelStays) {
  ZUtils::DefaultMeshSetsData sets;
  sets.setCount(0, 2);
  sets.setName(0, 0, "map1");
  sets.setName(0, 1, "map2");
  // Called with null, `writeSets` answers the number of bytes it needs; the second call writes
  // them.
  std::string bytes(sets.writeSets(nullptr), '\0');
  sets.writeSets(bytes.data());
  CacheChannel c;
  c.elementSize = 1;
  c.numElements = uint32_t(bytes.size());
  c.id = 8;
  c.data = bytes;
  MemoryVoxel v({c});
  ZUtils::HashMap<int, ZUtils::CharString> names;
  // Already there before the file's names are read. The file calls channel 1 "map2", and the
  // earlier name must win, while the free channel 0 takes "map1".
  names[1] = ZUtils::CharString("kept");
  Scene::readMeshSetNames(names, &v.voxel);
  EXPECT_STREQ(names[0].ptr(), "map1");
  EXPECT_STREQ(names[1].ptr(), "kept");
  // A voxel without channels has no names to give and must leave the table empty.
  MemoryVoxel empty({});
  ZUtils::HashMap<int, ZUtils::CharString> none;
  Scene::readMeshSetNames(none, &empty.voxel);
  EXPECT_EQ(none.count(), 0u);
}

// --- Parallel reading ---

using Triangle = std::array<float, 9>;

// Returns the model's triangles and fills `split` with the same triangles spread over `voxels`
// pieces. A multiset is used so that order does not matter but a lost or doubled triangle does.
std::multiset<Triangle> assimpTriangles(std::vector<std::vector<CacheVoxel>>* split, int voxels) {
  Assimp::Importer importer;
  const aiScene* s = importer.ReadFile("/usr/share/assimp/models/PLY/Wuson.ply", aiProcess_Triangulate);
  std::multiset<Triangle> out;
  // If the model cannot be read, the empty set makes the caller stop at its size check.
  if (!s || !s->mNumMeshes) return out;
  const aiMesh* m = s->mMeshes[0];
  std::vector<unsigned> faces;
  for (unsigned f = 0; f < m->mNumFaces; ++f)
    if (m->mFaces[f].mNumIndices == 3) faces.push_back(f);
  split->assign(1, {});
  for (int k = 0; k < voxels; ++k) {
    // Neighbouring pieces share a boundary, so no face is lost or taken twice. With 100 faces and
    // 16 pieces the first is 0 to 6, the second 6 to 12 and the last 93 to 100.
    const size_t begin = faces.size() * size_t(k) / size_t(voxels), end = faces.size() * size_t(k + 1) / size_t(voxels);
    std::vector<float> points;
    std::vector<int32_t> indices;
    CacheVoxel v;
    for (size_t i = begin; i < end; ++i) {
      Triangle t;
      for (int c = 0; c < 3; ++c) {
        const aiVector3D& p = m->mVertices[m->mFaces[faces[i]].mIndices[c]];
        t[3 * c] = p.x, t[3 * c + 1] = p.y, t[3 * c + 2] = p.z;
        points.insert(points.end(), {p.x, p.y, p.z});
        // Corners are not shared between triangles, so the indices simply count up.
        indices.push_back(int32_t(indices.size()));
        for (int a = 0; a < 3; ++a) {
          v.box.min[a] = std::min(v.box.min[a], t[3 * c + a]);
          v.box.max[a] = std::max(v.box.max[a], t[3 * c + a]);
        }
      }
      out.insert(t);
    }
    v.channels.push_back(cacheChannel<float>(0, points));
    v.channels.push_back(cacheChannel<int32_t>(1, indices));
    split->front().push_back(v);
  }
  return out;
}

TEST_F(SceneMeshCache, Parallel_SixteenVoxelsLoadWithExactlyTheModelsTriangles) {
  std::vector<std::vector<CacheVoxel>> frames;
  const std::multiset<Triangle> expected = assimpTriangles(&frames, 16);
  ASSERT_GT(expected.size(), 1000u);
  const std::string file = write("wuson.zvmesh", frames);
  log->lines.clear();
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  // The scene borrows the pool. The pointer is cleared right after the load because the pool is
  // destroyed before the scene is.
  scene->threadManager = pool.get();
  const Loaded l = load(file);
  scene->threadManager = nullptr;
  ASSERT_TRUE(l.first);
  ASSERT_EQ(l.blases.count, 1) << "a small model is one group";
  EXPECT_EQ(l.first->getMemoryStats().triangles, int64_t(expected.size()));
  // One geometry for each voxel, all in the same structure.
  EXPECT_EQ(l.first->nextGeometryIndex, 16);
  EXPECT_EQ(scene->loadStatistics.voxels, 16);
  EXPECT_EQ(scene->loadStatistics.uniqueFaces.load(), int64_t(expected.size()));
  EXPECT_EQ(countLines("Loaded '" + file + "' | "), 1);

  // The geometry handed to the BLAS is the file's triangles, voxel by voxel.
  std::unique_ptr<ZUtils::MeshFile> reader(ZUtils::newDefaultMeshFile(file.c_str()));
  ASSERT_FALSE(reader->init(file.c_str()));
  // The file is read a second time on this thread, without the workers, and turned into geometry
  // by the same function. The floats are compared exactly, since they are stored and read back
  // without any arithmetic.
  std::multiset<Triangle> read;
  for (int k = 0; k < reader->getNumVoxels(); ++k) {
    ZUtils::MeshVoxel* voxel = reader->getVoxel(k, nullptr, nullptr);
    ASSERT_TRUE(voxel);
    MeshGeometryData d;
    ASSERT_TRUE(makeVoxelGeometry(*voxel, VoxelLoadJob{k, nullptr, 1}, nullptr, nullptr, DisplacementParams(), d));
    const GeometryChannel& p = d.channels[0];
    for (int f = 0; f < d.triangleCount; ++f) {
      Triangle t;
      for (int c = 0; c < 3; ++c) {
        const ZUtils::Vector& q = p.vertices.data()[p.faces.data()[3 * f + c]];
        t[3 * c] = q.x, t[3 * c + 1] = q.y, t[3 * c + 2] = q.z;
      }
      read.insert(t);
    }
    // Released after the triangles are copied out, as the geometry borrows the voxel's memory.
    reader->releaseVoxel(k, nullptr);
  }
  EXPECT_EQ(read, expected);

  // Per BLAS its geometries as a set: the order follows the workers. Written
  // for comparing runs with different ZORV_NUM_THREADS.
  std::multiset<std::pair<int64_t, int64_t>> geometries;
  for (int32_t g = 0; g < l.first->nextGeometryIndex; ++g)
    if (const BLASGeometry* geometry = l.first->geometry(g))
      geometries.insert({geometry->vertexCount, geometry->triangleCount});
  EXPECT_EQ(geometries.size(), 16u);
  if (const char* out = std::getenv("SOLVANE_MESH_CACHE_SIGNATURE")) {
    FILE* f = std::fopen(out, "w");
    ASSERT_TRUE(f);
    for (const auto& [v, t] : geometries) std::fprintf(f, "%lld %lld\n", (long long)v, (long long)t);
    std::fclose(f);
  }
}

TEST_F(SceneMeshCache, Parallel_AWorkerWithoutAReaderLeavesItsJobsToTheOthers) {
  const std::string good = write("good.zvmesh", {voxelsAlongX({4, 6, 8}, {0, 2, 4})});
  const std::string bad = path("bad.zvmesh");
  { FILE* f = std::fopen(bad.c_str(), "wb"); std::fputs("nothing", f); std::fclose(f); }
  scene->createMainTLAS();
  BLASWrapper* blas = scene->tlas->createBLAS("0.00");
  ZUtils::Table<VoxelLoadJob> jobs;
  for (int k = 0; k < 3; ++k) jobs.append(VoxelLoadJob{k, blas, 1});
  LoadVoxelsContext context;
  context.log = &logHandler;
  context.workers = 2;
  context.jobs = &jobs;
  context.stats.setCount(2);
  for (LoadVoxelsStats& s : context.stats) s = LoadVoxelsStats();
  MultiThreadedLoadVoxels job(context, DisplacementParams());
  context.path = bad.c_str();
  // Called directly, one worker after the other on this thread, so the outcome does not depend on
  // timing.
  job.threadProc(nullptr, 1);
  EXPECT_EQ(countLines("[thread 1] Failed to read proxy file " + bad + " ("), 1);
  // The worker gave up before taking a job. Had it taken one first, that voxel would be missing
  // from the structure.
  EXPECT_EQ(context.nextJob.load(), 0);
  context.path = good.c_str();
  job.threadProc(nullptr, 0);
  EXPECT_EQ(context.stats[0].voxels, 3);
  // The other worker does all three voxels: 4 + 6 + 8 = 18 faces.
  EXPECT_EQ(context.stats[0].faces, 18);
  EXPECT_EQ(context.stats[1].voxels, 0);
  EXPECT_EQ(blas->getMemoryStats().triangles, 18);
  // An abort stops every worker before its next job.
  const int abort = 1;
  // The jobs are on offer again, so it is the abort flag alone that keeps the count at 3. The null
  // passed before means that there is no flag to look at.
  context.nextJob = 0;
  job.threadProc(&abort, 0);
  EXPECT_EQ(context.stats[0].voxels, 3);
}

// Alembic archives as proxies: their meshes reach the BLAS with the file's
// points and triangles, at the frame asked for.
TEST_F(SceneMeshCache, Alembic_MeshesLoadWithTheFilesPointsAndTriangles) {
  struct Case {
    const char* archive;
    double frame;
    int vertex;
    float point[3];  // of `vertex`, in the geometry handed to the BLAS
    // The archive's transforms at the frame: world = scale x stored + offset.
    float scale;
    float offset[3];
  } cases[] = {
      // Translated by -1, then scaled by 2 and translated by 2 along x.
      {"cube.abc", 0.0, 3, {2, 2, 2}, 2.0f, {0, 0, 0}},
      // Sample 9 moves vertex 3 to (0.5, 2, 0.5) and the transform to x 1.
      {"animatedCube.abc", 9.0, 3, {1.5f, 2, 0.5f}, 1.0f, {1, 0, 0}},
  };
  // For the cube, moving by -1, doubling and moving by 2 gives 2(x - 1) + 2 = 2x, hence scale 2
  // without an offset. For the animated one the point (0.5, 2, 0.5) moved by 1 along x is (1.5, 2,
  // 0.5).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string file = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/" + c.archive;
    const Loaded l = load(file, c.frame);
    ASSERT_TRUE(l.first) << (l.error.isEmpty() ? "" : l.error.toString().ptr());
    ASSERT_EQ(l.blases.count, 1);
    EXPECT_EQ(l.first->getMemoryStats().triangles, 12);
    ASSERT_EQ(l.first->nextGeometryIndex, 1);
    const BLASGeometry* geometry = l.first->geometry(0);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->triangleCount, 12);
    // Split where the normals differ: three corners a point.
    EXPECT_EQ(geometry->vertexCount, 24);

    std::unique_ptr<ZUtils::MeshFile> reader(ZUtils::newDefaultMeshFile(file.c_str()));
    ASSERT_FALSE(reader->init(file.c_str()));
    // Rate and time are set before the voxel is fetched, because they decide which sample it
    // holds. The scene's load was asked for the same frame.
    reader->setFramesPerSecond(24);
    reader->setCurrentTime(float(c.frame));
    ZUtils::MeshVoxel* voxel = reader->getVoxel(0, nullptr, nullptr);
    ASSERT_TRUE(voxel);
    MeshGeometryData d;
    ASSERT_TRUE(makeVoxelGeometry(*voxel, VoxelLoadJob{0, nullptr, 1}, nullptr, nullptr, DisplacementParams(), d));
    ASSERT_EQ(d.triangleCount, 12);
    const GeometryChannel& p = d.channels[0];
    const ZUtils::Vector& q = p.vertices.data()[c.vertex];
    EXPECT_NEAR(q.x, c.point[0], 1e-6f);
    EXPECT_NEAR(q.y, c.point[1], 1e-6f);
    EXPECT_NEAR(q.z, c.point[2], 1e-6f);
    // The triangles' corners are the file's points placed, every one of them.
    const ZUtils::MeshChannel* points = voxel->getChannel(0);
    ASSERT_TRUE(points);
    std::set<std::array<float, 3>> stored, used;
    for (uint32_t i = 0; i < points->numElements; ++i) {
      const ZUtils::Vector& v = static_cast<const ZUtils::Vector*>(points->data)[i];
      // The voxel's channel holds the points as stored, while the geometry has the transform
      // applied. Scale and offset bring the two together.
      stored.insert({c.scale * v.x + c.offset[0], c.scale * v.y + c.offset[1], c.scale * v.z + c.offset[2]});
    }
    for (int f = 0; f < 3 * d.triangleCount; ++f) {
      const ZUtils::Vector& v = p.vertices.data()[p.faces.data()[f]];
      // Collected through the faces, so a point that no triangle uses would be missing. As sets,
      // the 24 split vertices fall back to the cube's 8 corners.
      used.insert({v.x, v.y, v.z});
    }
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(used, stored);
    reader->releaseVoxel(0, nullptr);
  }
}

// The loader names an Alembic file's map channels from its preview's sets,
// and the meshes it loads after the preview keep their full geometry.
TEST_F(SceneMeshCache, Alembic_SetNamesComeFromThePreviewAndMeshesStayWhole) {
  const std::string colored = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/coloredMesh.abc";
  const Loaded c = load(colored);
  ASSERT_TRUE(c.first) << (c.error.isEmpty() ? "" : c.error.toString().ptr());
  EXPECT_EQ(scene->uvSets.count(), 2);
  // The ids follow the order in which the names were added, so the UV set comes before the colour
  // set.
  EXPECT_EQ(scene->uvSets.getIndex("uv"), 0);
  EXPECT_EQ(scene->uvSets.getIndex("colorSet1"), 1);

  const std::string sphere = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/sphereWithShadingGroups.abc";
  const Loaded s = load(sphere);
  ASSERT_TRUE(s.first) << (s.error.isEmpty() ? "" : s.error.toString().ptr());
  ASSERT_EQ(s.first->nextGeometryIndex, 1);
  const BLASGeometry* geometry = s.first->geometry(0);
  ASSERT_TRUE(geometry);
  // Every face and point of the file, not the preview's share of them.
  EXPECT_EQ(geometry->triangleCount, 760);
  // The points are shared here and not split: 382 - 760 / 2 = 2, as for a closed surface in one
  // piece.
  EXPECT_EQ(geometry->vertexCount, 382);
}

}  // namespace
}  // namespace zvdx::testing
