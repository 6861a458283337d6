/*
 * Checks the integer channels and the transform channel written for a mesh voxel: their ids,
 * element sizes and contents. The writers return 1 when they fill the channel they are given and 0
 * when there is nothing to write. The channels are plain MeshChannel objects here, so each test
 * frees the data itself once it has compared it.
 */
#include "utils/mesh/alembic_voxel_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "utils/mesh/alembic_archive_info.h"

namespace {

using ZUtils::MeshChannel;

// Reads the data as 32-bit integers without checking the element size, so the test compares that
// with 4 first.
std::vector<int32_t> ints(const MeshChannel& c) {
  const auto* p = static_cast<const int32_t*>(c.data);
  return std::vector<int32_t>(p, p + c.numElements);
}

TEST(AlembicVoxelChannels, InstanceAndIndexChannelsHoldTheirIntegers) {
  ZUtils::Table<int32_t> none;
  ZUtils::Table<int32_t> three;
  for (int32_t v : {4, 7, 9}) three.append(v);
  // The writers take different arguments, so each case wraps its call in a lambda of one common
  // signature. The lambdas capture nothing, which lets them convert to a plain function pointer.
  const struct {
    const char* what;
    int written;
    uint16_t id;
    std::vector<int32_t> values;
    int (*write)(MeshChannel&, const ZUtils::Table<int32_t>&, const ZUtils::Table<int32_t>&);
  } cases[] = {
      {"a source",
       1,
       48,
       {3},
       [](MeshChannel& c, auto&, auto&) { return ZUtils::writeInstanceSourceChannel(3, c); }},
      {"no source",
       0,
       0,
       {},
       [](MeshChannel& c, auto&, auto&) { return ZUtils::writeInstanceSourceChannel(-1, c); }},
      {"instances",
       1,
       49,
       {4, 7, 9},
       [](MeshChannel& c, auto&, auto& t) { return ZUtils::writeInstancesChannel(t, c); }},
      {"no instances",
       0,
       0,
       {},
       [](MeshChannel& c, auto& n, auto&) { return ZUtils::writeInstancesChannel(n, c); }},
      {"the voxel index",
       1,
       50,
       {0},
       [](MeshChannel& c, auto&, auto&) { return ZUtils::writeVoxelIndexChannel(0, c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeshChannel channel;
    ASSERT_EQ(c.write(channel, none, three), c.written);
    // With no source (-1) or an empty table the channel must be left without data, so there is
    // nothing to compare or free. A voxel index of 0 is a real value and is written.
    if (!c.written) {
      EXPECT_EQ(channel.data, nullptr);
      continue;
    }
    EXPECT_EQ(channel.id, c.id);
    EXPECT_EQ(channel.depId, 0);
    EXPECT_EQ(channel.elementSize, 4u);
    // Only the low byte is compared; the test makes no demand on the higher bits.
    EXPECT_EQ(channel.flags & 0xFF, 4u);
    EXPECT_EQ(ints(channel), c.values);
    channel.freeData();
  }
}

TEST(AlembicVoxelChannels, TheTransformChannelHoldsTheStepsTwoEnds) {
  struct Case {
    const char* what;
    const char* file;
    const char* object;
    double time;
    float interval;
    float m0[9];
    float m1[9];
  };
  // Matrices are listed column by column. In the second case the step of 1/24 goes from the
  // identity to a quarter turn about x, where y becomes (0, 0, 1) and z becomes (0, -1, 0).
  const Case cases[] = {
      {"cube.abc: a scale by 2 without translation",
       "cube.abc",
       "/group1/pCube1/pCubeShape1",
       0.0,
       1.0f / 24,
       {2, 0, 0, 0, 2, 0, 0, 0, 2},
       {2, 0, 0, 0, 2, 0, 0, 0, 2}},
      {"rotatingCube.abc: from the first sample to the second",
       "rotatingCube.abc",
       "/pCube1/pCubeShape1",
       1.0 / 24,
       1.0f / 24,
       {1, 0, 0, 0, 1, 0, 0, 0, 1},
       {1, 0, 0, 0, 0, 1, 0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZUtils::Table<ZUtils::CharString> names;
    names.append(ZUtils::CharString(alembicsamplertest::sampleArchive(c.file).c_str()));
    int32_t type = 0;
    const auto info = ZUtils::openAlembicArchive(names, type);
    ASSERT_TRUE(info && info->archive.valid());
    const auto* entry = info->findObject(c.object);
    ASSERT_NE(entry, nullptr);
    MeshChannel channel;
    ASSERT_EQ(
        ZUtils::writeTransformChannel(*info, entry->xformIndex, c.time, c.interval, nullptr, true, channel),
        1);
    EXPECT_EQ(channel.id, 47);
    EXPECT_EQ(channel.depId, 0);
    // The size and the count must hold before the cast below, which reads two whole elements. Nine
    // matrix values of 4 bytes, 4 bytes of padding and three doubles make 36 + 4 + 24 = 64.
    ASSERT_EQ(channel.elementSize, 64u);
    ASSERT_EQ(channel.numElements, 2u);
    const auto* e = static_cast<const ZUtils::AlembicTransformElement*>(channel.data);
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(e[0].matrix[k], c.m0[k], 1e-6) << "first, element " << k;
      EXPECT_NEAR(e[1].matrix[k], c.m1[k], 1e-6) << "second, element " << k;
    }
    for (int i = 0; i < 2; ++i) {
      // The padding has to be written as zero too, so that an element holds no leftover memory
      // contents.
      EXPECT_EQ(e[i].padding, 0u);
      for (double t : e[i].translation) EXPECT_NEAR(t, 0.0, 1e-12);
    }
    channel.freeData();
  }
}

}  // namespace
