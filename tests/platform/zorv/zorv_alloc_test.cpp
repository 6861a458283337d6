#include "platform/zorv/zorv_alloc.h"

#include <gtest/gtest.h>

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
  zorv::setMemoryTracker(nullptr);
}
