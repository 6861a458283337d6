#include "utils/imagefile/texture_tile_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/zorv/zorv_alloc.h"

namespace {

struct PoolSizeCase {
  uint32_t itemSize;
  int32_t stride;
  int32_t blockSize;
  int32_t capacity;
};

TEST(DefaultTilePool, BlocksFollowTheItemSize) {
  const PoolSizeCase cases[] = {
      {16384, 16388, 5242880, 319},     // 64 x 64 RGBA8
      {1048576, 1048580, 16777280, 15},  // 256 x 256 float RGBA: 16 strides
      {4, 8, 524288, 65529},             // 65536 strides
  };
  for (const PoolSizeCase& c : cases) {
    SCOPED_TRACE(c.itemSize);
    ZUtils::DefaultTilePool pool;
    const zorv::AllocCounters before = zorv::allocCounters();
    void* item = pool.allocate(int(c.itemSize));
    ASSERT_NE(item, nullptr);
    const zorv::AllocCounters during = zorv::allocCounters();
    EXPECT_EQ(during.liveBlocks - before.liveBlocks, 1);
    // Live bytes count what the heap made usable, a little above the request.
    EXPECT_GE(during.liveBytes - before.liveBytes, int64_t(c.blockSize) + 63);
    EXPECT_LT(during.liveBytes - before.liveBytes, int64_t(c.blockSize) + 63 + 4096);
    EXPECT_EQ(pool.blockSizeFor(c.itemSize), c.blockSize);
    EXPECT_EQ(pool.capacityFor(c.itemSize), c.capacity);
    EXPECT_EQ(c.blockSize - 56, int64_t(c.capacity) * c.stride + (c.blockSize - 56) % c.stride);
    pool.free(item, c.itemSize);
    EXPECT_EQ(zorv::allocCounters().liveBlocks, before.liveBlocks);
  }
}

TEST(DefaultTilePool, SecondBlockComesAndFirstGoesWhenEmpty) {
  const uint32_t size = 16384;
  ZUtils::DefaultTilePool pool;
  const int64_t startBlocks = zorv::allocCounters().liveBlocks;
  std::vector<void*> items;
  for (int i = 0; i < 319 + 1; ++i) {
    void* p = pool.allocate(int(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, i & 255, size);  // the whole item is the caller's
    items.push_back(p);
  }
  EXPECT_EQ(pool.blockCountFor(size), 2);
  EXPECT_EQ(zorv::allocCounters().liveBlocks - startBlocks, 2);
  // Items of one block never overlap: each still holds what was written.
  for (size_t i = 0; i < items.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char*>(items[i])[size - 1], i & 255) << i;

  // Freed items are reused before the block grows.
  pool.free(items[5], size);
  void* again = pool.allocate(int(size));
  EXPECT_EQ(again, items[5]);

  for (int i = 0; i < 319; ++i) pool.free(items[size_t(i)], size);
  EXPECT_EQ(pool.blockCountFor(size), 1);
  EXPECT_EQ(zorv::allocCounters().liveBlocks - startBlocks, 1);
  pool.free(items.back(), size);
  EXPECT_EQ(pool.blockCountFor(size), 0);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, startBlocks);
}

TEST(DefaultTilePool, NullUnknownSizesAndDestructionAreSafe) {
  const int64_t startBlocks = zorv::allocCounters().liveBlocks;
  {
    ZUtils::DefaultTilePool pool;
    pool.free(nullptr, 64);
    void* p = pool.allocate(64);
    pool.free(p, 128);  // never seen: ignored, the item stays handed out
    EXPECT_EQ(pool.blockCountFor(64), 1);
    EXPECT_EQ(pool.allocate(0), nullptr);
    EXPECT_EQ(pool.allocate(-5), nullptr);
    // Items of two sizes live in blocks of their own.
    void* q = pool.allocate(100);
    EXPECT_EQ(pool.blockCountFor(100), 1);
    EXPECT_NE(q, nullptr);
  }
  // Destruction frees blocks whose items were never returned.
  EXPECT_EQ(zorv::allocCounters().liveBlocks, startBlocks);
}

}  // namespace
