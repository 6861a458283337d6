/*
 * Checks that a pool hands out aligned, distinct elements from fixed-size blocks, keeps correct
 * totals and can be used again after clear.
 */
#include "utils/core/pool_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

using ZUtils::PoolAllocator;

struct alignas(16) Wide {
  double a, b;
  char c;
};

TEST(PoolAllocator, FillsEachBlockBeforeStartingAnother) {
  // Seven elements at three to a block need three blocks, the last holding one element.
  PoolAllocator pool(sizeof(Wide), 3, alignof(Wide));
  std::set<uintptr_t> seen;
  uint8_t* first = nullptr;
  for (int i = 0; i < 7; ++i) {
    auto* p = static_cast<uint8_t*>(pool.allocate());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(Wide), 0u);
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(p)).second);
    // Indices 0, 3 and 6 begin a new block and become the base for the adjacency check.
    if (i % 3 == 0) first = p;
    // Within a block the elements lie side by side.
    EXPECT_EQ(p, first + (i % 3) * sizeof(Wide));
    *static_cast<Wide*>(static_cast<void*>(p)) = Wide{1.0 * i, 2.0, 'x'};
  }
  EXPECT_EQ(pool.elementCount(), 7);
  EXPECT_EQ(pool.blockCount(), 3);
  // Whole blocks are counted, including unused slots, with 32 bytes each on top of the elements.
  EXPECT_EQ(pool.memoryUsed(), 3 * int64_t(3 * sizeof(Wide) + 32));
}

TEST(PoolAllocator, ClearFreesEverythingAndThePoolServesAgain) {
  PoolAllocator pool(12, 0);  // a block size below 1 holds one element
  EXPECT_EQ(pool.blockSize(), 1);
  pool.allocate();
  pool.allocate();
  EXPECT_EQ(pool.blockCount(), 2);
  pool.clear();
  EXPECT_EQ(pool.elementCount(), 0);
  EXPECT_EQ(pool.blockCount(), 0);
  EXPECT_EQ(pool.memoryUsed(), 0);
  EXPECT_NE(pool.allocate(), nullptr);
  EXPECT_EQ(pool.blockCount(), 1);
}

}  // namespace
