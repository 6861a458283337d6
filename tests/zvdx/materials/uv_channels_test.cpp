/*
 * Checks how the UV channels a material uses are collected, limited and numbered. Channels enter a
 * UVChannelList, either directly or resolved from a generator plugin by getUVWChannel, and each
 * gets a position in the list or -1. Lists are merged into a UVChannelSet, which holds eight
 * channels in ascending order, and finishUVChannels carries a material's list into its record and
 * reports what was refused. Named UV sets get their numbers from a registry, which must give one
 * name the same number on whichever thread asks.
 */
#include "zvdx/materials/uv_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zvdx/materials/material_manager_fixture.h"

namespace zvdx {
namespace {

using testing::MaterialManagerTest;
using UVChannelTest = MaterialManagerTest;

TEST_F(UVChannelTest, NinthChannelIsRefusedAndReportedOnceWithEight) {
  int32_t position = kInvalidMaterialIndex;
  manager->allocateBRDFRecord(position, 0, 0);
  // allocateBRDFRecord fills in position, and getMaterial takes its bitwise complement, while
  // brdfRecord and finishUVChannels take it as it is.
  MaterialManager::MaterialEx& ex = *manager->getMaterial(~position);
  // Channels 2 to 9 fill the eight places, so channel c lands at position c - 2 and channel 9 at
  // position 7.
  for (int32_t c = 2; c < 10; ++c) EXPECT_EQ(ex.uvList.addNumberedChannel(c, 1, false, false), c - 2);
  EXPECT_EQ(ex.uvList.addNumberedChannel(10, 1, false, false), -1);
  EXPECT_EQ(ex.uvList.addNumberedChannel(11, 1, false, false), -1);
  EXPECT_EQ(ex.uvList.addNumberedChannel(4, 1, false, false), 2);  // a known channel still resolves
  ex.finishUVChannels("brdf_many", position, context(0), *manager->brdfRecord(position));
  EXPECT_EQ(countLines("Textures used by 'brdf_many' have more than the allowed (8) number of unique UV channels !"),
            1);
  // Channels 10 and 11 were both refused, yet one line is expected. The shorter text also catches
  // a second line with other wording.
  EXPECT_EQ(countLines("Textures used by"), 1);
  EXPECT_EQ(manager->brdfRecord(position)->uvChannelCount, 8);
  EXPECT_EQ(manager->brdfRecord(position)->uvChannels[7], 9);
  EXPECT_EQ(ex.uvSet.count, 8);
}

// The accepted range is symmetric: -32768 is refused although it would fit in 16 bits.
TEST_F(UVChannelTest, ChannelsOutsideTheSixteenBitRangeAreReported) {
  struct Case {
    int32_t channel;
    bool accepted;
  } const cases[] = {{32767, true}, {-32767, true}, {32768, false}, {-32768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    // Lines of the previous case must not count towards this one.
    log->lines.clear();
    int32_t position = kInvalidMaterialIndex;
    manager->allocateBRDFRecord(position, 0, 0);
    MaterialManager::MaterialEx& ex = *manager->getMaterial(~position);
    // Each case allocates a new material with an empty list, so an accepted channel takes position
    // 0.
    EXPECT_EQ(ex.uvList.addNumberedChannel(c.channel, 1, false, false), c.accepted ? 0 : -1);
    ex.finishUVChannels("brdf_range", position, context(0), *manager->brdfRecord(position));
    const std::string line = "Textures used by 'brdf_range' have UV channel indices out of the supported range (" +
                             std::to_string(c.channel) + ") !";
    EXPECT_EQ(countLines(line), c.accepted ? 0 : 1);
  }
}

TEST_F(UVChannelTest, GeneratorsResolveToListPositions) {
  parse(R"(
UVWGenChannel "on_default" { uvw_channel = int 1; }
UVWGenChannel "on_three" { uvw_channel = int 3; }
TexMultiX "multi" {}
UVWGenMayaPlace2dTexture "named" { uv_set_name = string "map2"; }
UVWGenMayaPlace2dTexture "numbered" { uvw_channel = int 5; }
TexUserColor "user" {}
TexTenvorTile "tile" { uv_channel = int 3; }
)");
  UVChannelList list;
  // The list looks names up in the manager's registry, so the number stored for "map2" can be
  // compared with the registry's own answer below.
  list.registry = &manager->uvChannelNames;
  // The third argument is the default channel. A generator that resolves to it yields -1 and adds
  // no entry; with the last argument true, as in the next call, the list also notes that the
  // default was used.
  EXPECT_EQ(getUVWChannel(list, plugin("on_default"), 1, false), -1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(getUVWChannel(list, plugin("on_default"), 1, true), -1);
  EXPECT_TRUE(list.defaultUsed);
  EXPECT_EQ(getUVWChannel(list, plugin("on_three"), 1, false), 0);
  EXPECT_EQ(getUVWChannel(list, plugin("multi"), 99, false), -1);  // 99 is the default here
  EXPECT_EQ(list.count, 1);
  // The same plugin as before, but now 99 differs from the default 1, so it becomes a real entry
  // after channel 3.
  EXPECT_EQ(getUVWChannel(list, plugin("multi"), 1, false), 1);
  EXPECT_EQ(list.entries[1].channel, 99);
  EXPECT_EQ(getUVWChannel(list, plugin("named"), 1, false), 2);
  // The named flag tells a number that came from the registry from a channel number given
  // directly.
  EXPECT_EQ(list.entries[2].named, 1);
  EXPECT_EQ(list.entries[2].channel, manager->uvChannelNames.getChannelNumber("map2"));
  EXPECT_EQ(getUVWChannel(list, plugin("numbered"), 1, false), 3);
  EXPECT_EQ(getUVWChannel(list, plugin("user"), 1, false), -1);  // no attribute named
  EXPECT_EQ(getUVWChannel(list, plugin("tile"), 1, false), 0);    // channel 3 again, now with its tile flag
  EXPECT_EQ(list.entries[0].tileFlag, 1);
  EXPECT_EQ(getUVWChannel(list, nullptr, 1, false), -1);
}

TEST(UVChannelSet, MergingIntoAFullSetKeepsTheSmallestEight) {
  UVChannelSet full;
  UVChannelList list;
  // Channels 10 to 17 fill all eight places of the set.
  for (int32_t c = 10; c < 18; ++c) list.addChannel({0, c, 0, 0});
  list.mergeInto(full);
  ASSERT_EQ(full.count, 8);
  UVChannelList smaller;
  smaller.addChannel({0, 5, 0, 1});
  smaller.addChannel({0, 40, 0, 0});  // larger than all of a full set: dropped
  smaller.mergeInto(full);
  EXPECT_EQ(full.count, 8);
  // Channel 5 goes in front and pushes the largest out, leaving 5, 10, 11 and so on up to 16; its
  // flag travels with it.
  EXPECT_EQ(full.entries[0].channel, 5);
  EXPECT_EQ(full.entries[0].uvFlag, 1);
  EXPECT_EQ(full.entries[7].channel, 16);  // 17 fell off

  UVChannelSet other;
  other.flags = 0x80000001u;
  other.secondFlags = 0x1;
  other.count = 1;
  other.entries[0] = {0, 1, 0, 0};
  UVChannelSet merged = full;
  merged.secondFlags = 0;
  merged.merge(other, false);
  // With false as the second argument, bit 0 of the flags and the whole of secondFlags stay
  // behind; the merge with true below brings secondFlags over.
  EXPECT_EQ(merged.flags, 0x80000000u);  // only the material flags
  EXPECT_EQ(merged.secondFlags, 0u);
  EXPECT_EQ(merged.count, 8);
  EXPECT_EQ(merged.entries[0].channel, 1);
  // Channel 1 enters before 5, so the set is now 1, 5 and 10 to 15, and 16 is dropped.
  EXPECT_EQ(merged.entries[7].channel, 15);
  merged.merge(other, true);
  EXPECT_EQ(merged.secondFlags, 1u);
}

TEST(UVChannelNameRegistry, EightThreadsNumberEachNameOnceDenseFromZero) {
  UVChannelNameRegistry registry;
  constexpr int kNames = 10000;
  std::vector<std::string> names;
  for (int i = 0; i < kNames; ++i) names.push_back("uv_set_" + std::to_string(i));
  // Each thread writes only its own row, so the results need no lock.
  std::vector<std::vector<int32_t>> seen(8, std::vector<int32_t>(kNames));
  // Holds the threads back until all have been created, so that their lookups overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kNames; ++i) {
        // 7 shares no factor with 10000, so the step visits every name exactly once. Thread 0
        // begins with 0, 7, 14 and thread 1 with 1237, 1244, 1251.
        const int k = (i * 7 + t * 1237) % kNames;  // each thread in its own order
        seen[t][k] = registry.getChannelNumber(names[k].c_str());
      }
    });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(registry.nameCount(), kNames);
  // All threads must agree on each name's number, and each number from 0 to 9999 must be used
  // once, which rules out both gaps and two names sharing a number.
  std::vector<int> uses(kNames, 0);
  for (int i = 0; i < kNames; ++i) {
    for (int t = 1; t < 8; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << names[i];
    ASSERT_GE(seen[0][i], 0);
    ASSERT_LT(seen[0][i], kNames);
    ++uses[seen[0][i]];
  }
  for (int n = 0; n < kNames; ++n) ASSERT_EQ(uses[n], 1) << n;
  EXPECT_EQ(registry.getChannelNumber(""), -1);
  EXPECT_EQ(registry.getChannelNumber(nullptr), -1);
}

}  // namespace
}  // namespace zvdx
