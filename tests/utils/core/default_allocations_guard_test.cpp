/*
 * Checks that a guard puts the default allocations setting back to what it was when the guard was
 * made, both at a normal scope end and when an exception unwinds it. The setting is kept per
 * thread, so each test begins by setting its own value and ends by setting 0, the value a new
 * thread starts with.
 */
#include "utils/core/default_allocations_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(DefaultAllocationsGuard, EveryScopeEndsWithTheSettingItFound) {
  zorv::setDefaultAllocations(3);
  {
    ZUtils::DefaultAllocationsGuard outer;
    zorv::setDefaultAllocations(1);
    {
      ZUtils::DefaultAllocationsGuard inner;
      zorv::setDefaultAllocations(7);
    }
    // The inner guard found 1 and puts it back over the 7; the outer one then brings back the 3.
    EXPECT_EQ(zorv::defaultAllocations(), 1);
  }
  EXPECT_EQ(zorv::defaultAllocations(), 3);
  // Also on the way out by an exception.
  try {
    ZUtils::DefaultAllocationsGuard guard;
    zorv::setDefaultAllocations(9);
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(zorv::defaultAllocations(), 3);
  zorv::setDefaultAllocations(0);
}

TEST(DefaultAllocationsGuard, TheSettingBelongsToOneThread) {
  zorv::setDefaultAllocations(5);
  int seenThere = -1, leftThere = -1;
  std::thread other([&] {
    seenThere = zorv::defaultAllocations();
    ZUtils::DefaultAllocationsGuard guard;
    zorv::setDefaultAllocations(2);
    leftThere = zorv::defaultAllocations();
  });
  other.join();
  EXPECT_EQ(seenThere, 0);
  EXPECT_EQ(leftThere, 2);
  EXPECT_EQ(zorv::defaultAllocations(), 5);
  zorv::setDefaultAllocations(0);
}

}  // namespace
