/*
 * Checks a shared pointer whose copies use one heap counter. Copying raises the count, moving
 * hands the share over, and the release that brings it to zero deletes the object.
 */
#include "utils/mesh/alembic_counted_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Counts its deletions through the base's virtual destructor.
struct CountedBase {
  // Pointers are held as CountedBase, so the derived destructor that counts runs only because this
  // one is virtual.
  virtual ~CountedBase() = default;
};
struct CountedThing : CountedBase {
  explicit CountedThing(int* deleted) : deletedCount(deleted) {}
  ~CountedThing() override { ++*deletedCount; }
  int* deletedCount;
};

TEST(CountedPtr, CopiesShareOneObjectThatTheLastReleaseDeletes) {
  int deleted = 0;
  ZUtils::CountedPtr<CountedBase> a;
  a.reset(new CountedThing(&deleted));
  ASSERT_NE(a.counter, nullptr);
  EXPECT_EQ(*a.counter, 1);
  {
    ZUtils::CountedPtr<CountedBase> b = a;
    ZUtils::CountedPtr<CountedBase> c;
    c = b;
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(c.counter, a.counter);
    EXPECT_EQ(*a.counter, 3);
    // Self-assignment must leave the count at 3.
    c = c;
    EXPECT_EQ(*a.counter, 3);
  }
  EXPECT_EQ(*a.counter, 1);
  EXPECT_EQ(deleted, 0);
  // A move leaves the count at 1 and empties the source.
  ZUtils::CountedPtr<CountedBase> moved = std::move(a);
  EXPECT_EQ(a.object, nullptr);
  EXPECT_EQ(a.counter, nullptr);
  EXPECT_EQ(*moved.counter, 1);
  moved.release();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(moved.object, nullptr);
  EXPECT_EQ(moved.counter, nullptr);
  // Releasing an empty pointer does nothing.
  moved.release();
  EXPECT_EQ(deleted, 1);
}

TEST(CountedPtr, ResetReleasesTheOldShareAndHoldsTheNewObjectAlone) {
  int deletedOld = 0, deletedNew = 0;
  ZUtils::CountedPtr<CountedBase> held;
  held.reset(new CountedThing(&deletedOld));
  ZUtils::CountedPtr<CountedBase> other = held;
  held.reset(new CountedThing(&deletedNew));
  EXPECT_EQ(deletedOld, 0);
  EXPECT_EQ(*other.counter, 1);
  EXPECT_EQ(*held.counter, 1);
  EXPECT_NE(held.get(), other.get());
  other.reset(nullptr);
  EXPECT_EQ(deletedOld, 1);
  EXPECT_EQ(other.get(), nullptr);
  held = other;
  EXPECT_EQ(deletedNew, 1);
  // reset(nullptr) still makes a counter, so two pointers to no object share a count of 2.
  EXPECT_EQ(*held.counter, 2);
}

}  // namespace
