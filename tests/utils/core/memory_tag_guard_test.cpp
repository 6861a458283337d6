/*
 * Checks that a scoped guard sets the calling thread's memory tag, nests, and puts the previous
 * tag back on leaving.
 */
#include "utils/core/memory_tag_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/zorv/zorv_alloc.h"

namespace {

TEST(MemoryTagGuard, MemoryTagGuard_NestsAndRestoresTheThreadsTag) {
  const uint64_t before = zorv::currentMemoryTag();
  {
    ZUtils::MemoryTagGuard outer(1);
    EXPECT_EQ(zorv::currentMemoryTag(), 1u);
    {
      // Needs more than 32 bits, so a tag narrowed on its way would show up as 2.
      ZUtils::MemoryTagGuard inner(0x100000002ULL);
      EXPECT_EQ(zorv::currentMemoryTag(), 0x100000002ULL);
      uint64_t otherThreadTag = 99;
      std::thread([&] { otherThreadTag = zorv::currentMemoryTag(); }).join();
      EXPECT_EQ(otherThreadTag, 0u);  // tags are per thread
    }
    EXPECT_EQ(zorv::currentMemoryTag(), 1u);
  }
  EXPECT_EQ(zorv::currentMemoryTag(), before);
}

}  // namespace
