/*
 * Checks the mesh cache writer by comparing its output with stored fixtures, decoding it with
 * Python tools and reading it back through DefMeshFile. A MemoryMeshSource supplies the voxels. It
 * either saves them in one call or goes through beginWrite, addVoxel, newFrame and finishWrite,
 * which share one writer state and allow several frames or an appended one. Other tests make
 * single writes fail or fill the disk, to show that errors reach the caller and an old file
 * survives. Several checks compute byte positions, so a change to the file layout has to be
 * carried over to them.
 */
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_file_stream.h"
#include "utils/mesh/zvmesh_test_support.h"
#include "support/small_disk.h"

namespace {

using ZUtils::DefMeshFile;
using ZUtils::MeshVoxel;
using zvmeshtest::fileBytes;
using zvmeshtest::fixture;
using zvmeshtest::MemoryMeshSource;

// Gives each test a folder of its own and deletes it with all output afterwards, so the fixed file
// names used here cannot clash.
class MeshCacheWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/solvane-zvmesh-out-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return dir + "/" + name; }

  std::string dir;
};

TEST_F(MeshCacheWriterTest, SingleFrameWriterMatchesTheIndependentWriter) {
  MemoryMeshSource source;
  source.add(zvmeshtest::fixtureMeshVoxel(), zvmeshtest::fixtureMeshBox(), 0x1);
  source.add(zvmeshtest::fixturePreviewVoxel(), zvmeshtest::fixturePreviewBox(), 0x2);
  const std::string out = path("single.zvmesh");
  ASSERT_TRUE(source.saveToFile(out.c_str()));
  const std::string bytes = fileBytes(out);
  EXPECT_EQ(bytes, fileBytes(fixture("single.zvmesh")));
  // Compares once more with an outside tool, so the result does not rest on fileBytes alone.
  EXPECT_EQ(testsupport::runTool("cmp " + out + " " + fixture("single.zvmesh") + " && echo same"), "same\n");
  const unsigned char start[] = {0x7a, 0x76, 0x6d, 0x65, 0x73, 0x68, 0x00, 0x00, 0x10, 0x00, 0x00};
  // Fatal, because the memcmp below would read past the end of a shorter file.
  ASSERT_GE(bytes.size(), sizeof start);
  EXPECT_EQ(std::memcmp(bytes.data(), start, sizeof start), 0);
  // 16 bytes stay raw, 17 are compressed, here as on disk.
  EXPECT_EQ(source.voxels[0]->getChannel(48)->flags, 0x4u);
  EXPECT_EQ(source.voxels[0]->getChannel(12)->flags, 0x14u);
  EXPECT_EQ(zvmeshtest::pythonCheck(out), "ok 4\n");
  // The headers of the first record: channel 3 (id 12, 17 bytes) carries
  // 0x10, channel 4 (id 48, 16 bytes) does not.
  auto headerFlags = [&](int i) {
    uint32_t f;
    std::memcpy(&f, bytes.data() + 19 + 4 + 16 * i + 12, 4);
    return f;
  };
  EXPECT_EQ(headerFlags(3), 0x14u);
  EXPECT_EQ(headerFlags(4), 0x4u);
}

TEST_F(MeshCacheWriterTest, SeventeenByteBlockInflatesInPython) {
  MemoryMeshSource source;
  // 17 bytes is the smallest size that gets compressed. With a single channel the length lies at
  // 19 + 4 + 16 = 39 and the block at 43, the two positions used in the Python code.
  source.add({{17, 1, 12, 0, 0x4, "seventeen bytes!!"}}, zvmeshtest::fixtureMeshBox(), 0x1);
  const std::string out = path("one.zvmesh");
  ASSERT_TRUE(source.saveToFile(out.c_str()));
  // Record at 19: count, one header, then the compressed length and block.
  const std::string text = testsupport::runTool(
      "python3 -S -c \"import struct, sys, zlib; d = open(sys.argv[1], 'rb').read(); "
      "n = struct.unpack_from('<I', d, 39)[0]; sys.stdout.write(zlib.decompress(d[43:43 + n]).decode())\" " +
      out);
  EXPECT_EQ(text, "seventeen bytes!!");
}

// Writes three frames by hand. A new file already starts in its first frame, so newFrame is called
// between frames only: two calls for three frames. The voxels of the first frame are written again
// in the third, after the writer has already handled them once, and must still give the expected
// bytes.
TEST_F(MeshCacheWriterTest, MultiFrameWriterMatchesTheIndependentWriter) {
  MemoryMeshSource source;
  MeshVoxel* mesh = source.add(zvmeshtest::fixtureMeshVoxel(), zvmeshtest::fixtureMeshBox(), 0x1);
  MeshVoxel* preview = source.add(zvmeshtest::fixturePreviewVoxel(), zvmeshtest::fixturePreviewBox(), 0x2);
  MeshVoxel* moving = source.add(zvmeshtest::fixtureMovingVoxel(), zvmeshtest::fixtureMovingBox(), 0x1);
  const std::string out = path("multi.zvmesh");
  PFileStream stream;
  ASSERT_FALSE(stream.Create(out.c_str(), 0));
  ZUtils::MeshWriterState* state = source.beginWrite(&stream, false);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(source.addVoxel(mesh, zvmeshtest::fixtureMeshBox(), 0x1, state));
  EXPECT_TRUE(source.addVoxel(preview, zvmeshtest::fixturePreviewBox(), 0x2, state));
  EXPECT_TRUE(source.newFrame(state));
  EXPECT_TRUE(source.addVoxel(moving, zvmeshtest::fixtureMovingBox(), 0x1, state));
  EXPECT_TRUE(source.newFrame(state));
  EXPECT_TRUE(source.addVoxel(mesh, zvmeshtest::fixtureMeshBox(), 0x1, state));
  EXPECT_TRUE(source.addVoxel(moving, zvmeshtest::fixtureMovingBox(), 0x1, state));
  EXPECT_TRUE(source.addVoxel(preview, zvmeshtest::fixturePreviewBox(), 0x2, state));
  // finishWrite completes the file and is the last use of the state. The stream belongs to the
  // caller, who closes it before the file is compared.
  EXPECT_TRUE(source.finishWrite(state));
  ASSERT_FALSE(stream.Close());
  EXPECT_EQ(testsupport::runTool("cmp " + out + " " + fixture("multi.zvmesh") + " && echo same"), "same\n");
}

TEST_F(MeshCacheWriterTest, ReadFilesWriteBackByteForByte) {
  // Every channel of these voxels is read, so writing the frame again gives
  // the same bytes.
  for (const char* name : {"single.zvmesh", "zorv.zvmesh"}) {
    SCOPED_TRACE(name);
    DefMeshFile file;
    ASSERT_FALSE(file.init(fixture(name).c_str()));
    const std::string out = path("again.zvmesh");
    ASSERT_TRUE(file.saveToFile(out.c_str()));
    // Both inputs are compared with single.zvmesh: the other form is only read, and saving gives
    // the plain form.
    EXPECT_EQ(fileBytes(out), fileBytes(fixture("single.zvmesh")));
  }
}

TEST_F(MeshCacheWriterTest, AppendingAFrameKeepsTheOldEntries) {
  const std::string out = path("append.zvmesh");
  // Works on a copy, since appending changes the file in place.
  std::filesystem::copy_file(fixture("two_frames.zvmesh"), out);
  DefMeshFile before;
  ASSERT_FALSE(before.init(out.c_str()));
  std::vector<uint64_t> offsets;
  for (int f = 0; f < 2; ++f)
    for (int i = 0; before.getEntry(f, i); ++i) offsets.push_back(before.getEntry(f, i)->offset);

  MemoryMeshSource source;
  MeshVoxel* extra = source.add(zvmeshtest::fixtureMovingVoxel(), zvmeshtest::fixtureMovingBox(), 0x1);
  {
    PFileStream stream;
    ASSERT_FALSE(stream.open(out.c_str(), 0xC0000000u, 1, 0));
    // Passing true continues the existing file instead of starting a new one, which is why the
    // stream was opened and not created.
    ZUtils::MeshWriterState* state = source.beginWrite(&stream, true);
    ASSERT_NE(state, nullptr);
    // Unlike in a new file, newFrame comes first here, so that the voxel opens frame 2 and does
    // not join the last old frame.
    EXPECT_TRUE(source.newFrame(state));
    // This box differs from the one the source was given, so the 5.0 found later shows that the
    // table takes its box from this argument.
    EXPECT_TRUE(source.addVoxel(extra, zvmeshtest::box(5, 5, 5, 6, 6, 6), 0x1, state));
    EXPECT_TRUE(source.finishWrite(state));
  }
  DefMeshFile after;
  ASSERT_FALSE(after.init(out.c_str()));
  ASSERT_EQ(after.getNumFrames(), 3);
  size_t k = 0;
  for (int f = 0; f < 2; ++f)
    for (int i = 0; after.getEntry(f, i); ++i) EXPECT_EQ(after.getEntry(f, i)->offset, offsets[k++]);
  // Together with the loop above this shows that no old entry was lost.
  EXPECT_EQ(k, offsets.size());
  ASSERT_NE(after.getEntry(2, 0), nullptr);
  EXPECT_EQ(after.getEntry(2, 1), nullptr);
  EXPECT_EQ(after.getEntry(2, 0)->box.min[0], 5.0f);
  // The new record lies where the old table began.
  uint64_t oldTable = 0;
  const std::string old = fileBytes(fixture("two_frames.zvmesh"));
  std::memcpy(&oldTable, old.data() + 11, 8);
  // The table sits behind the records, so the new record may overwrite it, and the whole table is
  // written again further back. The old records are not moved, which is why their offsets stay
  // valid.
  EXPECT_EQ(after.getEntry(2, 0)->offset, oldTable);
  after.setCurrentTime(2);
  MeshVoxel* v = after.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->getChannel(7)->numElements, 3u);
  after.releaseVoxel(v, nullptr);
  // A zero count ends the new table.
  const std::string bytes = fileBytes(out);
  uint64_t table = 0;
  std::memcpy(&table, bytes.data() + 11, 8);
  // Each frame takes a 4-byte count and 36 bytes per entry. With 2, 1 and 1 entries that is 76 +
  // 40 + 40 = 156 bytes, and the closing zero count follows.
  const size_t end = size_t(table) + (4 + 2 * 36) + (4 + 36) + (4 + 36);
  ASSERT_GE(bytes.size(), end + 4);
  // Starts at 1 so that the check passes only if a zero was really read from the file.
  uint32_t zero = 1;
  std::memcpy(&zero, bytes.data() + end, 4);
  EXPECT_EQ(zero, 0u);
}

TEST_F(MeshCacheWriterTest, FailedWritesAreReported) {
  MemoryMeshSource source;
  MeshVoxel* mesh = source.add(zvmeshtest::fixtureMeshVoxel(), zvmeshtest::fixtureMeshBox(), 0x1);

  // Shows first that this source can be written to such a stream at all, so the failures below
  // come from failAt and not from the source.
  zvmeshtest::FailingStream good;
  ASSERT_TRUE(source.writeToStream(&good));
  for (int failAt : {1, 3, 5}) {
    SCOPED_TRACE(failAt);
    zvmeshtest::FailingStream stream;
    stream.failAt = failAt;
    EXPECT_FALSE(source.writeToStream(&stream));
  }

  zvmeshtest::FailingStream stream;
  ZUtils::MeshWriterState* state = source.beginWrite(&stream, false);
  ASSERT_NE(state, nullptr);
  // Set only after beginWrite, so that the failure falls into addVoxel. finishWrite must report it
  // again, because a caller may look at the last result alone.
  stream.failAt = 3;
  EXPECT_FALSE(source.addVoxel(mesh, zvmeshtest::fixtureMeshBox(), 0x1, state));
  EXPECT_FALSE(source.finishWrite(state));

  zvmeshtest::FailingStream header;
  header.failAt = 1;
  state = source.beginWrite(&header, false);
  // beginWrite returns a state even though its write failed. The failure is remembered there:
  // addVoxel succeeds once the stream works again, but finishWrite still returns false.
  ASSERT_NE(state, nullptr);
  header.failAt = 0;
  EXPECT_TRUE(source.addVoxel(mesh, zvmeshtest::fixtureMeshBox(), 0x1, state));
  EXPECT_FALSE(source.finishWrite(state));

  EXPECT_FALSE(source.saveToFile((dir + "/missing/folder/x.zvmesh").c_str()));
}

TEST_F(MeshCacheWriterTest, RealMeshRoundTrips) {
  const char* ply = "/usr/share/assimp/models/PLY/Wuson.ply";
  Assimp::Importer importer;
  // The importer owns the scene, so it has to outlive the uses of mesh below. Triangulating splits
  // larger polygons, and joining equal vertices lets triangles share them through indices.
  const aiScene* scene = importer.ReadFile(ply, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  ASSERT_GT(scene->mNumMeshes, 0u);
  const aiMesh* mesh = scene->mMeshes[0];
  std::vector<float> vertices;
  for (unsigned i = 0; i < mesh->mNumVertices; ++i)
    vertices.insert(vertices.end(), {mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z});
  std::vector<int32_t> triangles;
  for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
    // Triangulation leaves points and lines as they are, and these would shift the index triples.
    if (mesh->mFaces[f].mNumIndices != 3) continue;
    for (int c = 0; c < 3; ++c) triangles.push_back(int32_t(mesh->mFaces[f].mIndices[c]));
  }
  // Three indices make a triangle, so this asks for more than 1000 of them and keeps the round
  // trip from passing on a trivial mesh.
  ASSERT_GT(triangles.size(), 3000u);

  MemoryMeshSource source;
  source.add({{12, uint32_t(vertices.size() / 3), 0, 1, 0x1,
               std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * 4)},
              {12, uint32_t(triangles.size() / 3), 1, 0, 0x2,
               std::string(reinterpret_cast<const char*>(triangles.data()), triangles.size() * 4)}},
             zvmeshtest::box(-1, -1, -1, 1, 1, 1), 0x1);
  const std::string out = path("wuson.zvmesh");
  ASSERT_TRUE(source.saveToFile(out.c_str()));

  DefMeshFile file;
  ASSERT_FALSE(file.init(out.c_str()));
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  const auto* c0 = v->getChannel(0);
  const auto* c1 = v->getChannel(1);
  ASSERT_TRUE(c0 && c1);
  // An element of channel 0 or 1 is 12 bytes, three values, hence the factor 3. Both checks are
  // fatal because the memcmp calls below rely on the sizes.
  ASSERT_EQ(c0->numElements * 3, vertices.size());
  ASSERT_EQ(c1->numElements * 3, triangles.size());
  // Floats are compared byte for byte, without a tolerance, since storing them must not change a
  // bit.
  EXPECT_EQ(std::memcmp(c0->data, vertices.data(), vertices.size() * 4), 0);
  EXPECT_EQ(std::memcmp(c1->data, triangles.data(), triangles.size() * 4), 0);
  file.releaseVoxel(v, nullptr);
  EXPECT_EQ(zvmeshtest::pythonCheck(out), "ok 2\n");
}

// A full disk keeps the old mesh cache byte for byte, with nothing beside it.
TEST(MeshCacheReplace, AFullDiskKeepsTheOldMeshFile) {
  testsupport::SmallDisk disk(256 * 1024);
  // The small disk may not be available on this machine; the test is then skipped with the reason
  // and does not fail.
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  MemoryMeshSource source;
  source.add(zvmeshtest::fixtureMeshVoxel(), zvmeshtest::fixtureMeshBox(), 0x1);
  const std::string path = disk / "mesh.zvmesh";
  const std::string old(5000, 'o');
  // The temporary stream is closed at the end of this statement, so the old contents are on the
  // disk before the free space is taken away.
  std::ofstream(path, std::ios::binary) << old;
  ASSERT_TRUE(disk.leaveFree(0));
  // With no space left the save has to fail before it touches the old file. Truncating the target
  // first would already have lost the 5000 bytes.
  EXPECT_FALSE(source.saveToFile(path.c_str()));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  EXPECT_EQ(disk.entries(), std::vector<std::string>{"mesh.zvmesh"});
  // With 64 KiB free the same save succeeds, so the earlier failure came from the full disk. The
  // folder must again hold a single file, with no leftover from either attempt.
  ASSERT_TRUE(disk.leaveFree(65536));
  EXPECT_TRUE(source.saveToFile(path.c_str()));
  EXPECT_EQ(disk.entries(), std::vector<std::string>{"mesh.zvmesh"});
}

}  // namespace
