/*
 * Checks how a MeshVoxel loads its channels from a stream: which preview level it picks, which
 * channels it reads for that level, and how vertices move by a time fraction. Motion samples,
 * channel lookup and memory accounting are covered too. Tests build channel rows, and
 * VoxelRoundTrip saves them as one record and loads them into a fresh voxel. The level value and
 * the fraction decide the outcome during the load, so they are fixed per round trip, and another
 * value needs another VoxelRoundTrip.
 */
#include "utils/mesh/mesh_voxel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "utils/core/p_mem_stream.h"
#include "utils/mesh/zvmesh_test_support.h"

namespace {

using ZUtils::MeshVoxel;
using zvmeshtest::FixtureChannel;
using zvmeshtest::floatBytes;
using zvmeshtest::intBytes;

// Writes the channels as one record and loads it back with a level value.
struct VoxelRoundTrip {
  // Saving and loading share one memory stream, so it must be rewound in between. The level value
  // is set before load because load chooses the level from it. The load error is kept for the test
  // to check, while a failed save is reported here.
  VoxelRoundTrip(const std::vector<FixtureChannel>& fixtureChannels, float levelValue, float fraction = 0.0f)
      : stream(4096) {
    stream.Open();
    zvmeshtest::MemoryMeshSource source;
    EXPECT_FALSE(source.add(fixtureChannels, zvmeshtest::box(0, 0, 0, 1, 1, 1), 0x1)->save(stream));
    stream.Seek(0);
    voxel.levelValue = levelValue;
    error = voxel.load(stream, fraction, 0, 1.0f, 0);
  }
  PMemStream stream;
  MeshVoxel voxel;
  ZUtils::ErrorCode error;
};

FixtureChannel voxelLevelTable() {
  // Each element is seven floats, 28 bytes, and only the first one is set: 10, 20 and 40 for
  // levels 0, 1 and 2.
  return {28, 3, 10, 0, 0x4, floatBytes({10, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0})};
}
FixtureChannel voxelVertices() { return {12, 1, 0, 1, 0x1, floatBytes({1, 2, 3})}; }

TEST(MeshVoxel, PreviewLevelFollowsTheLevelValue) {
  // A value of 3 is below 10 and picks level 0, 15 lies between 10 and 20 and picks level 1, and
  // 100 is past the last entry and stays at level 2. At 2 the full mesh is used if it has
  // vertices. Without them the voxel falls back to level 0.
  const struct {
    float value;
    bool withVertices;
    bool levelMode;
    int level;
  } cases[] = {{2, true, false, -1},
               {3, true, true, 0},
               {15, true, true, 1},
               {100, true, true, 2},
               {2, false, true, 0}};
  for (const auto& c : cases) {
    std::vector<FixtureChannel> fixtureChannels = {voxelLevelTable()};
    if (c.withVertices) fixtureChannels.push_back(voxelVertices());
    VoxelRoundTrip r(fixtureChannels, c.value);
    ASSERT_FALSE(r.error) << r.error.toString().ptr();
    EXPECT_EQ(r.voxel.levelMode, c.levelMode) << c.value;
    EXPECT_EQ(r.voxel.level, c.level) << c.value;
    EXPECT_EQ(r.voxel.levelCount, 3);
    // The level state exists only in level mode, so code must check it before use.
    EXPECT_EQ(r.voxel.levelState != nullptr, c.levelMode);
  }
}

TEST(MeshVoxel, OnlyTheChosenLevelIsRead) {
  std::vector<FixtureChannel> fixtureChannels = {voxelLevelTable(), voxelVertices(), {4, 1, 9, 0, 0x4, intBytes({5})}};
  const int ids[] = {1,    100,  101,  102,  200,  201,  202,  300,  301,  302,
                     1000, 1001, 2000, 3000, 3001, 3002, 3003, 3004, 3005, 30001};
  // Each channel stores its own id as its value, so data read from the wrong place in the stream
  // would show up as a wrong number.
  for (int id : ids) fixtureChannels.push_back({4, 1, uint16_t(id), 0, 0x4, intBytes({id})});
  VoxelRoundTrip r(fixtureChannels, 15);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.voxel.level, 1);
  ASSERT_EQ(r.voxel.levelState->mapChannelCount, 2);
  // Level 1 takes channels 100 + 1, 200 + 1 and 300 + 1. With two map channels its map data is at
  // 3000 + 1 * 2, that is 3002, and at 3003. Channels 9 and 10 are read whatever the level.
  const std::set<int> read = {9, 10, 101, 201, 301, 3002, 3003};
  for (int i = 0; i < r.voxel.channelCount; ++i) {
    const auto& c = r.voxel.channels[i];
    // Skipped channels stay in the list without data, so finding a channel does not mean that its
    // data is there.
    EXPECT_EQ(c.hasData(), read.count(c.id) == 1) << c.id;
    // Channel 10 holds the level table and not an id, so its value is not compared.
    if (c.hasData() && c.id != 10) {
      EXPECT_EQ(*static_cast<const int32_t*>(c.data), c.id == 9 ? 5 : int(c.id));
    }
  }
}

TEST(MeshVoxel, FractionMovesVerticesUnlessLevelsAreUsed) {
  // Half of the velocity (2, 0, -2) added to (1, 2, 3) gives (2, 2, 2).
  const std::vector<FixtureChannel> moving = {voxelVertices(), {12, 1, 7, 1, 0x1, floatBytes({2, 0, -2})}};
  const struct {
    float fraction;
    bool levels;
    float x, y, z;
  } cases[] = {{0.5f, false, 2, 2, 2}, {1e-7f, false, 1, 2, 3}, {0.5f, true, 1, 2, 3}};
  for (const auto& c : cases) {
    std::vector<FixtureChannel> fixtureChannels = moving;
    // With levels the vertices of level 0 are read, not channel 0.
    if (c.levels) {
      fixtureChannels.push_back(voxelLevelTable());
      fixtureChannels.push_back({12, 1, 100, 1, 0x1, floatBytes({1, 2, 3})});
    }
    // The level value 3 picks level 0 when a level table is present, which is why channel 100 is
    // looked up below.
    VoxelRoundTrip r(fixtureChannels, 3, c.fraction);
    ASSERT_FALSE(r.error);
    const auto* v = r.voxel.getChannel(c.levels ? 100 : 0);
    ASSERT_TRUE(v && v->hasData());
    const float* p = static_cast<const float*>(v->data);
    EXPECT_FLOAT_EQ(p[0], c.x) << c.fraction;
    EXPECT_FLOAT_EQ(p[1], c.y) << c.fraction;
    EXPECT_FLOAT_EQ(p[2], c.z) << c.fraction;
  }
}

std::string voxelSample(float tx) {
  // A sample is 64 bytes: nine floats in the first 36, four bytes of padding, then three doubles
  // from byte 40 on.
  std::string s(64, '\0');
  const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(s.data(), m, sizeof m);
  const double offset[3] = {tx, 0, -tx};
  std::memcpy(s.data() + 40, offset, sizeof offset);
  return s;
}

TEST(MeshVoxel, MotionSamplesNeedWholeSamples) {
  VoxelRoundTrip r({{64, 2, 47, 0, 0x4, voxelSample(1) + voxelSample(3)}}, 0);
  ASSERT_FALSE(r.error);
  float out[16] = {};
  ASSERT_TRUE(r.voxel.getMotionSample(out, 1.0f));
  EXPECT_FLOAT_EQ(out[12], 3);
  EXPECT_FLOAT_EQ(out[14], -3);
  EXPECT_FLOAT_EQ(out[15], -3);
  EXPECT_FLOAT_EQ(out[0], 1);
  // Halfway between the offsets 1 and 3 the result is 2.
  ASSERT_TRUE(r.voxel.getMotionSample(out, 0.5f));
  EXPECT_FLOAT_EQ(out[12], 2);
  // The marker shows that a refused time, outside 0 to 1, leaves the output untouched.
  out[12] = 99;
  EXPECT_FALSE(r.voxel.getMotionSample(out, 1.5f));
  EXPECT_FALSE(r.voxel.getMotionSample(out, -0.1f));
  EXPECT_EQ(out[12], 99);
  // Elements shorter than a sample are not samples.
  VoxelRoundTrip shortSamples({{16, 8, 47, 0, 0x4, std::string(128, '\1')}}, 0);
  ASSERT_FALSE(shortSamples.error);
  EXPECT_FALSE(shortSamples.voxel.getMotionSample(out, 1.0f));
}

TEST(MeshVoxel, ChannelsAndMemory) {
  // The ids are saved out of order. Loading sorts them, so 1000 ends up last.
  VoxelRoundTrip r({{4, 1, 1000, 0, 0x4, intBytes({0})},
                    {4, 1, 7, 0, 0x4, intBytes({0})},
                    {4, 2, 1, 0, 0x4, intBytes({0, 0})},
                    {4, 1, 0, 0, 0x4, intBytes({0})}},
                   0);
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(r.voxel.sorted);
  ASSERT_NE(r.voxel.getChannel(7), nullptr);
  EXPECT_EQ(r.voxel.getChannel(7)->id, 7);
  EXPECT_EQ(r.voxel.getChannel(8), nullptr);
  EXPECT_EQ(r.voxel.channels[3].id, 1000);
  // Beyond the fixed part, each of the four channels adds 24 bytes, and their data adds 4 + 4 + 8
  // + 4 = 20.
  EXPECT_EQ(r.voxel.memoryUsage(), 1504u + 4 * 24 + 20);

  ZUtils::MeshChannel text;
  text.initString(54, "abc");
  // The element covers the whole string with its ending zero: three letters and one byte.
  EXPECT_EQ(text.elementSize, 4u);
  EXPECT_EQ(text.numElements, 1u);
  EXPECT_EQ(text.depId, 0);
  EXPECT_EQ(text.flags, 0x404u);
  EXPECT_STREQ(static_cast<const char*>(text.data), "abc");
  text.freeData();
  EXPECT_EQ(text.data, nullptr);
}

}  // namespace
