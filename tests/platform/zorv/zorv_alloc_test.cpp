/*
 * Checks an allocator that counts its blocks and bytes, books live bytes under a per-thread tag
 * and can be told to fail. The counters outlive a single test, so the tests take a reading first
 * and compare differences. Tags, tracker and injected failures also outlive a call, which is why
 * each test undoes what it set before it ends.
 */
#include "platform/zorv/zorv_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

TEST(ZorvAlloc, CountersFollowEveryBlockToItsFree) {
  const auto before = zorv::allocCounters();
  void* a = zorv::allocate(10);
  void* b = zorv::reallocate(nullptr, 20);  // realloc of null allocates
  ASSERT_TRUE(a && b);
  std::memset(a, 1, 10);
  a = zorv::reallocate(a, 4000);
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<unsigned char*>(a)[9], 1);
  EXPECT_EQ(zorv::reallocate(b, 0), nullptr);  // realloc to 0 frees
  zorv::free(a);
  zorv::free(nullptr);
  const auto after = zorv::allocCounters();
  // The reallocation of null counts as an allocation, only the growth to 4000 as a reallocation,
  // and the shrink to 0 as a free; freeing null counts as nothing.
  EXPECT_EQ(after.allocations - before.allocations, 2);
  EXPECT_EQ(after.reallocations - before.reallocations, 1);
  EXPECT_EQ(after.frees - before.frees, 2);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
}

TEST(ZorvAlloc, MemoryTagsStackPerThread) {
  zorv::setThreadMemoryData(nullptr, 7);
  EXPECT_EQ(zorv::currentMemoryTag(), 7u);
  zorv::pushMemoryTag(11);
  zorv::pushMemoryTag(12);
  // Starting from 99 shows that the 0 below was really read in the new thread, which sees neither
  // the pushed tags nor the 7.
  uint64_t other = 99;
  std::thread([&] { other = zorv::currentMemoryTag(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(zorv::currentMemoryTag(), 12u);
  zorv::popMemoryTag();
  EXPECT_EQ(zorv::currentMemoryTag(), 11u);
  zorv::popMemoryTag();
  zorv::popMemoryTag();  // popping an empty stack is harmless
  EXPECT_EQ(zorv::currentMemoryTag(), 7u);
  zorv::setThreadMemoryData(nullptr, 0);
}

TEST(ZorvAlloc, TrackerIsAbsentUntilInstalled) {
  EXPECT_EQ(zorv::memoryTracker(), nullptr);
  struct Tracker : zorv::MemoryTracker {
    int64_t operation(int code, void*) override { return code; }
  } t;
  zorv::setMemoryTracker(&t);
  EXPECT_EQ(zorv::memoryTracker()->operation(5, nullptr), 5);
  // The tracker lives on this function's stack, so it has to be uninstalled before it goes out of
  // scope.
  zorv::setMemoryTracker(nullptr);
}

TEST(ZorvAlloc, LiveBytesStayWithTheTagOfTheAllocation) {
  const int64_t tag5 = zorv::liveBytesForTag(5);
  const int64_t tag6 = zorv::liveBytesForTag(6);
  const int64_t tagLarge = zorv::liveBytesForTag(1ull << 40);
  zorv::pushMemoryTag(5);
  void* a = zorv::allocate(1000);
  zorv::pushMemoryTag(1ull << 40);
  void* b = zorv::allocate(300);
  zorv::popMemoryTag();
  zorv::popMemoryTag();
  ASSERT_TRUE(a && b);
  EXPECT_GE(zorv::liveBytesForTag(5) - tag5, 1000);
  EXPECT_GE(zorv::liveBytesForTag(1ull << 40) - tagLarge, 300);

  // Growing and freeing under another tag still books against tag 5.
  zorv::pushMemoryTag(6);
  // The block remembers the tag it was allocated under, so all 50000 bytes count for tag 5
  // although tag 6 is current.
  a = zorv::reallocate(a, 50000);
  ASSERT_TRUE(a);
  EXPECT_GE(zorv::liveBytesForTag(5) - tag5, 50000);
  EXPECT_EQ(zorv::liveBytesForTag(6), tag6);
  zorv::free(a);
  zorv::free(b);
  zorv::popMemoryTag();
  EXPECT_EQ(zorv::liveBytesForTag(5), tag5);
  EXPECT_EQ(zorv::liveBytesForTag(6), tag6);
  EXPECT_EQ(zorv::liveBytesForTag(1ull << 40), tagLarge);
}

TEST(ZorvAlloc, InjectedFailuresLastUntilCleared) {
  const auto before = zorv::allocCounters();
  // Counting starts here: the first two requests succeed, and from the third on all fail,
  // reallocations included.
  zorv::failAllocationsFrom(3);
  void* first = zorv::allocate(8);
  void* second = zorv::allocate(8);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(zorv::allocate(8), nullptr);
  EXPECT_EQ(zorv::allocate(8), nullptr);
  EXPECT_EQ(zorv::reallocate(first, 64), nullptr);
  zorv::clearAllocationFailures();
  void* third = zorv::allocate(8);
  EXPECT_NE(third, nullptr);

  zorv::failAllocationsAbove(100);
  void* small = zorv::allocate(100);
  EXPECT_NE(small, nullptr);
  EXPECT_EQ(zorv::allocate(101), nullptr);
  EXPECT_EQ(zorv::reallocate(small, 101), nullptr);
  zorv::clearAllocationFailures();
  void* large = zorv::reallocate(small, 101);
  EXPECT_NE(large, nullptr);

  // A failed reallocation leaves the old block alive, so first is still to be freed; small isn't
  // listed because its block became large.
  for (void* p : {first, second, third, large}) zorv::free(p);
  const auto after = zorv::allocCounters();
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
}

TEST(ZorvAlloc, SizesNearTheLimitFailWithoutWrapping) {
  EXPECT_EQ(zorv::allocate(SIZE_MAX), nullptr);
  // If bookkeeping bytes were added to such a size unchecked, the sum could wrap to a small number
  // and a far too small block would be returned.
  EXPECT_EQ(zorv::allocate(SIZE_MAX - 8), nullptr);
}
