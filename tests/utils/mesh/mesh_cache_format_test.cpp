/*
 * Checks how mesh cache files are read, from the file header down to the bytes of a channel.
 * Well-formed fixtures go through DefMeshFile and are compared with expected boxes, flags, channel
 * ids and data, including vertices moved to a time between frames. Damaged fixtures must fail with
 * a precise chain of error records and without allocating what their counts claim. Since getVoxel
 * answers a bad record only with null, a helper finds the record through the entry table and loads
 * it directly to get at the error.
 */
#include "utils/mesh/mesh_cache_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_file_stream.h"
#include "utils/mesh/zvmesh_test_support.h"

namespace {

using testsupport::message;
using ZUtils::DefMeshFile;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;
using zvmeshtest::fixture;

// What a fixture voxel must look like. The ids stand in the order of the channels in the record,
// because the check compares them by position.
struct FormatExpectedVoxel {
  float min[3], max[3];
  uint32_t flags;
  std::vector<uint16_t> ids;
};

const FormatExpectedVoxel kFormatMesh{{0, 0, 0}, {1, 1, 0}, 0x1, {0, 1, 9, 12, 48, 54}};
const FormatExpectedVoxel kFormatPreview{{-1, -1, -1}, {2, 2, 2}, 0x2, {8, 45, 59}};
const FormatExpectedVoxel kFormatMoving{{1, 2, 3}, {7, 8, 9}, 0x1, {0, 1, 7}};

// Box and flags are checked before the fetch, as they are available without loading the voxel. A
// fatal assertion leaves only this helper, so the calling loop goes on with its next voxel.
void formatExpectVoxel(DefMeshFile& file, int i, const FormatExpectedVoxel& want) {
  ZUtils::MeshBox b;
  file.getVoxelBBox(b, i);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b.min[a], want.min[a]) << "voxel " << i;
    EXPECT_EQ(b.max[a], want.max[a]) << "voxel " << i;
  }
  EXPECT_EQ(file.getVoxelFlags(i), want.flags) << "voxel " << i;
  uint64_t bytes = 0;
  MeshVoxel* v = file.getVoxel(i, &bytes);
  ASSERT_NE(v, nullptr) << "voxel " << i;
  // Nobody else holds the voxel, so this fetch is the one that loads it and gets the size.
  EXPECT_EQ(bytes, v->memoryUsage());
  // Has to be fatal: the loop below indexes want.ids by channel number and would run past its end
  // on a surplus channel.
  ASSERT_EQ(v->channelCount, int(want.ids.size()));
  for (int c = 0; c < v->channelCount; ++c) {
    EXPECT_EQ(v->channels[c].id, want.ids[size_t(c)]);
    EXPECT_TRUE(v->channels[c].hasData()) << "channel " << v->channels[c].id;
  }
  file.releaseVoxel(v, nullptr);
}

TEST(MeshCacheFormat, FixturesOfEveryFormRead) {
  const struct {
    const char* name;
    // Voxels are listed per frame. The first two fixtures differ in form but must give the same
    // voxels, and an empty list stands for a file that opens without error yet has no frames.
    std::vector<std::vector<const FormatExpectedVoxel*>> frames;
  } cases[] = {
      {"single.zvmesh", {{&kFormatMesh, &kFormatPreview}}},
      {"zorv.zvmesh", {{&kFormatMesh, &kFormatPreview}}},
      {"multi.zvmesh",
       {{&kFormatMesh, &kFormatPreview}, {&kFormatMoving}, {&kFormatMesh, &kFormatMoving, &kFormatPreview}}},
      {"two_frames.zvmesh", {{&kFormatMesh, &kFormatPreview}, {&kFormatMoving}}},
      {"empty.zvmesh", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefMeshFile file;
    ZUtils::ErrorCode e = file.init(fixture(c.name).c_str());
    ASSERT_FALSE(e) << e.toString().ptr();
    ASSERT_EQ(file.getNumFrames(), int(c.frames.size()));
    if (c.frames.empty()) {
      EXPECT_EQ(file.getNumVoxels(), 0);
      EXPECT_EQ(file.getVoxel(0, nullptr), nullptr);
      EXPECT_EQ(file.getVoxelFlags(0), 0u);
    }
    for (size_t f = 0; f < c.frames.size(); ++f) {
      // Whole times leave a fraction of 0, so the voxels are read as stored, without any movement.
      file.setCurrentTime(float(f));
      ASSERT_EQ(file.getNumVoxels(), int(c.frames[f].size())) << "frame " << f;
      for (size_t i = 0; i < c.frames[f].size(); ++i) formatExpectVoxel(file, int(i), *c.frames[f][i]);
    }
  }
}

TEST(MeshCacheFormat, ChannelBytesAreTheFixturesBytes) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(fixture("single.zvmesh").c_str()));
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  for (const auto& wanted : zvmeshtest::fixtureMeshVoxel()) {
    const MeshChannel* c = v->getChannel(wanted.id);
    ASSERT_NE(c, nullptr) << wanted.id;
    EXPECT_EQ(c->elementSize, wanted.elementSize);
    EXPECT_EQ(c->numElements, wanted.numElements);
    EXPECT_EQ(c->depId, wanted.depId);
    // The reader keeps the compressed flag and never the owned one.
    EXPECT_EQ(c->flags, wanted.flags | (wanted.data.size() > 16 ? 0x10u : 0u)) << wanted.id;
    EXPECT_EQ(std::string(static_cast<const char*>(c->data), wanted.data.size()), wanted.data) << wanted.id;
  }
  file.releaseVoxel(v, nullptr);
}

TEST(MeshCacheFormat, TimeSelectsFrameAndFraction) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(fixture("multi.zvmesh").c_str()));
  // The file has three frames and time wraps around them. 4.25 has the whole part 4, and 4 modulo
  // 3 is frame 1. For -0.5 the floor is -1, which wraps to frame 2 with a fraction of 0.5;
  // truncating toward zero would give frame 0 instead.
  const struct {
    float t;
    int frame;
    float fraction;
  } cases[] = {{4.25f, 1, 0.25f}, {2.0f, 2, 0.0f}, {0.5f, 0, 0.5f}, {-0.5f, 2, 0.5f}};
  for (const auto& c : cases) {
    file.setCurrentTime(c.t);
    EXPECT_EQ(file.getCurrentFrame(), c.frame) << c.t;
    EXPECT_FLOAT_EQ(file.getFrameFraction(), c.fraction) << c.t;
  }
}

TEST(MeshCacheFormat, FractionMovesVerticesAlongVelocities) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(fixture("multi.zvmesh").c_str()));
  // Half a frame moves the first vertex from (1, 2, 3) to (2, 2, 2). The second time is about one
  // float step above 1, a shift too small for EXPECT_FLOAT_EQ, which allows four units in the last
  // place.
  for (float t : {1.5f, 1.0000001f}) {
    file.setCurrentTime(t);
    MeshVoxel* v = file.getVoxel(0, nullptr);
    ASSERT_NE(v, nullptr);
    const float* p = static_cast<const float*>(v->getChannel(0)->data);
    const float want[2][3] = {{2, 2, 2}, {1, 2, 3}};
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(p[a], want[t == 1.5f ? 0 : 1][a]) << t;
    // Dropping the only reference unloads the voxel, so the next pass loads it for its own time
    // instead of getting vertices already moved for 1.5.
    file.releaseVoxel(v, nullptr);
  }
}

TEST(MeshCacheFormat, RejectionsSayWhy) {
  // Each code belongs to one stage of init. The outer record names the stage and the path, and the
  // record below it gives the detail.
  const struct {
    const char* name;
    int code;
    const char* text;   // of the outer record
    const char* cause;  // of the record below it
  } cases[] = {
      {"version4097.zvmesh", -2, "Error reading header of input file", "Unknown header version (4097)"},
      {"zero_offset.zvmesh", -3, "Error reading table offset of input file", "Unexpected 0 table offset"},
      {"no_frames.zvmesh", -4, "No frame information in input file \"", "Expected 4 bytes, got 0"},
      {"huge_voxel_count.zvmesh", -6, "Error reading voxel information from input file",
       "2147483647 voxel entries run past the end of the file"},
      {"missing.zvmesh", -1, "Cannot open input file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture(c.name);
    DefMeshFile file;
    const auto before = zorv::allocCounters();
    ZUtils::ErrorCode e = file.init(path.c_str());
    ASSERT_TRUE(e);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(std::string(e.record()->where), "DefMeshFile::init");
    EXPECT_NE(message(e).find(c.text), std::string::npos) << message(e);
    EXPECT_NE(message(e).find(path), std::string::npos) << message(e);
    ASSERT_NE(e.record()->cause, nullptr);
    EXPECT_NE(std::string(e.record()->cause->message).find(c.cause), std::string::npos)
        << e.record()->cause->message;
    // Nothing the size of what the file claims was allocated.
    EXPECT_LT(zorv::allocCounters().liveBytes - before.liveBytes, 1 << 20);
  }
  DefMeshFile file;
  ZUtils::ErrorCode e = file.init(fixture("no_frames.zvmesh").c_str());
  EXPECT_EQ(message(e), "No frame information in input file \"" + fixture("no_frames.zvmesh") + "\"!");
}

// The record of voxel 0, loaded from the file as getVoxel would.
ZUtils::ErrorCode formatLoadFirstVoxel(const std::string& path, MeshVoxel& voxel) {
  DefMeshFile file;
  ZUtils::ErrorCode e = file.init(path.c_str());
  if (e) return e;
  PFileStream stream;
  if ((e = stream.open(path.c_str(), 0x80000000u, 1, 0))) return e;
  if ((e = stream.Seek(int64_t(file.getEntry(0, 0)->offset)))) return e;
  return voxel.load(stream, 0.0f, 0, 1.0f, 0);
}

TEST(MeshCacheFormat, RecordsThatBreakTheirBoundsFailBeforeAllocating) {
  // The sizes are chosen to defeat 32-bit arithmetic or to be absurd for the file: 1073741824
  // headers of 16 bytes and 65536 * 65536 bytes both wrap to 0 in 32 bits. Deflate expands by
  // roughly 1000 to 1 at most, so 10 bytes cannot yield 2 GB.
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      {"huge_channel_count.zvmesh", "1073741824 channel headers run past the end of the file"},
      {"huge_channel_size.zvmesh", "Mesh channel 9: 2147483392 bytes run past the end of the file"},
      {"wrapping_channel_size.zvmesh",
       "Mesh channel 9: 65536 elements of 65536 bytes are more than a channel holds"},
      {"huge_inflate.zvmesh", "Mesh channel 9: 2147483632 bytes cannot come from a block of 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = zorv::allocCounters();
    {
      MeshVoxel voxel;
      ZUtils::ErrorCode e = formatLoadFirstVoxel(fixture(c.name), voxel);
      ASSERT_TRUE(e);
      EXPECT_EQ(message(e), "Error loading mesh voxel");
      EXPECT_NE(e.toString().ptr(), nullptr);
      EXPECT_NE(std::string(e.toString().ptr()).find(c.cause), std::string::npos) << e.toString().ptr();
      EXPECT_LT(zorv::allocCounters().liveBytes - before.liveBytes, 1 << 20);
    }
    // Through the file, init succeeds because only the voxel record is bad. The failed fetch must
    // set the state back to 0, or the entry would look loaded or in use to later callers.
    DefMeshFile file;
    ASSERT_FALSE(file.init(fixture(c.name).c_str()));
    EXPECT_EQ(file.getVoxel(0, nullptr), nullptr);
    EXPECT_EQ(file.getEntry(0, 0)->state.load(), 0u);
  }
}

TEST(MeshCacheFormat, ShortInflateLeavesTheChannelWithoutData) {
  const std::string path = fixture("short_inflate.zvmesh");
  MeshVoxel voxel;
  ZUtils::ErrorCode e = formatLoadFirstVoxel(path, voxel);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e.record()->cause->message),
            "Error uncompressing mesh channel 0: 36 bytes expected, 35 uncompressed");
  EXPECT_EQ(e.record()->cause->code, 0);

  // The block on its own: the owned buffer is freed again.
  PFileStream stream;
  ASSERT_FALSE(stream.open(path.c_str(), 0x80000000u, 1, 0));
  // Skips the file header, the 4-byte channel count and the single 16-byte channel header, which
  // leaves the stream at the compressed length in front of the block.
  ASSERT_FALSE(stream.Seek(ZUtils::MeshCache::kHeaderSize + 4 + 16));
  MeshChannel c;
  // Describes the channel by hand: 3 elements of 12 bytes make the 36 bytes expected, and 0x10 in
  // the flags marks the data as compressed.
  c.init(12, 3, 0, 1, 0x11, false);
  const auto before = zorv::allocCounters();
  e = ZUtils::readChannelData(stream, c, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(message(e), "Error uncompressing mesh channel 0: 36 bytes expected, 35 uncompressed");
  EXPECT_EQ(c.data, nullptr);
  // The owned flag has to go together with the pointer, so that no later cleanup treats the freed
  // buffer as still belonging to the channel.
  EXPECT_EQ(c.flags & 0x400u, 0u);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, before.liveBlocks);
}

TEST(MeshCacheFormat, ChecksumSumsHeaderWordsAndTrailingBytes) {
  MeshChannel c;
  c.init(1, 3, 54, 0, 0x4, false);
  char abc[] = "abc";
  c.data = abc;
  // The header fields give 1 + 3 + 54 + 0 + 4 = 62. Three bytes do not fill a word, so they are
  // added singly: 97 + 98 + 99 = 294, together 356.
  EXPECT_EQ(ZUtils::channelChecksum(c), 356u);
  // Five bytes: one word and one trailing byte.
  const unsigned char five[] = {1, 0, 0, 0, 200};
  c.init(5, 1, 2, 3, 0x4, false);
  c.data = const_cast<unsigned char*>(five);
  // The first four bytes form the little-endian word 1. The fifth counts as 200 and not as -56, so
  // trailing bytes have to be read as unsigned.
  EXPECT_EQ(ZUtils::channelChecksum(c), 5u + 1 + 2 + 3 + 4 + 1 + 200);
  c.data = nullptr;
  // Without data the sum is 0, even though the header fields still add up to 15.
  EXPECT_EQ(ZUtils::channelChecksum(c), 0u);
}

}  // namespace
