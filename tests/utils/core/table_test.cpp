/*
 * Exercises three growable or shared arrays. Table constructs its whole capacity and throws when
 * growth fails; ReallocArray grows one runtime block through reallocation and returns false
 * instead; PtrArray shares a fixed block between holders through a reference count in a control
 * block. Element types that count instances, hold string references or are too large to allocate
 * in bulk make construction, release and failure visible. The fixture compares the allocator's
 * global counters with their values at the start of the test.
 */
#include "utils/core/table.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <vector>

#include "utils/core/char_string.h"

namespace {

using ZUtils::CharString;
using ZUtils::PtrArray;
using ZUtils::ReallocArray;
using ZUtils::Table;

// Element with a constructor and destructor, counting the live ones.
struct Tracked {
  // One counter for all instances, so a test has to reset it first. Assignment leaves it alone
  // because it creates no object; only constructors and the destructor change it.
  static inline int live = 0;
  int value = 0;
  Tracked() { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};

// Elements so large that INT32_MAX of them exceed the address space, so the
// allocation fails whatever the kernel's overcommit policy.
struct Huge {
  // 16384 doubles are 128 KiB, so INT32_MAX elements come to about 2^48 bytes.
  double v[1 << 14];
};

TEST(Table, GrowsToNextStepMultipleOrByDoubling) {
  struct Case {
    int32_t step;
    int32_t startCapacity;  // reached with an exact request first
    int32_t n;
    bool exact;
    int32_t capacity;
  };
  // A positive step moves to the next multiple above n, even when n is itself a multiple: step 100
  // turns 100 into 200, and step 10 turns 31 into 40. Steps 0 and -1 double the current capacity
  // until n fits, so 3 goes 6, 12 for n = 7. From an empty table -1 takes n itself, here 5. An
  // exact request takes n, and a count within the capacity changes nothing.
  const Case cases[] = {
      {100, 0, 1, false, 100}, {100, 0, 100, false, 200}, {100, 0, 150, false, 200},
      {100, 0, 7, true, 7},    {-1, 3, 7, false, 12},     {-1, 0, 5, false, 5},
      {0, 4, 9, false, 16},    {-1, 8, 8, false, 8},      {10, 30, 31, false, 40},
  };
  for (const Case& c : cases) {
    Table<int, 100> t;
    t.step = c.step;
    if (c.startCapacity) t.setCount(c.startCapacity, true);
    t.setCount(c.n, c.exact);
    EXPECT_EQ(t.capacity, c.capacity) << "step " << c.step << " from " << c.startCapacity << " to " << c.n;
    EXPECT_EQ(t.count, c.n);
  }
}

// A reader that knows its count grows the table once: filling 10,000 items
// after reserve moves none of them.
TEST(Table, ReserveTakesExactlyAndKeepsTheElements) {
  Table<CharString, 100> t;
  t.append(CharString("first"));
  t.reserve(10000);
  EXPECT_EQ(t.capacity, 10000);
  EXPECT_EQ(t.count, 1);
  EXPECT_STREQ(t[0].ptr(), "first");
  // The storage address is the evidence: if an append reallocated, items would differ after the
  // loop.
  const CharString* storage = t.items;
  for (int i = 1; i < 10000; ++i) t.append(CharString("x"));
  EXPECT_EQ(t.items, storage);
  EXPECT_EQ(t.capacity, 10000);
  t.reserve(5);  // never shrinks
  EXPECT_EQ(t.capacity, 10000);
  EXPECT_EQ(t.count, 10000);
}

TEST(Table, ConstructsEverySlotAndKeepsThemUntilFreed) {
  Tracked::live = 0;
  {
    Table<Tracked, 100> t;
    EXPECT_EQ(t.items, nullptr);
    t.setCount(3);
    EXPECT_EQ(Tracked::live, 100);  // every slot of the storage is an element
    t.items[2].value = 42;
    t.setCount(0);
    EXPECT_EQ(t.capacity, 100);
    EXPECT_EQ(Tracked::live, 100);
    t.setCount(3);
    EXPECT_EQ(t.items[2].value, 42);  // the slot beyond the count kept its value
    t.setCount(150);                  // growth carries the elements over
    EXPECT_EQ(t.items[2].value, 42);
    // 150 at step 100 gives 200 slots. The 100 old ones are destroyed once copied; otherwise the
    // count would read 300.
    EXPECT_EQ(Tracked::live, 200);
    t.freeMem();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.capacity, 0);
    EXPECT_EQ(t.items, nullptr);
    t.setCount(1);
  }
  EXPECT_EQ(Tracked::live, 0);  // the destructor released the storage
}

TEST(Table, ElementBeyondCountKeepsItsReference) {
  CharString s("shared");
  Table<CharString, 4> t;
  t.append(s);
  t.removeLast();
  EXPECT_EQ(t.count, 0);
  // removeLast only lowers the count. The slot stays constructed and goes on holding its string,
  // so the reference is given back by freeMem, not by the removal.
  EXPECT_EQ(s.refCount(), 2);
  t.freeMem();
  EXPECT_EQ(s.refCount(), 1);
}

TEST(Table, SetCountFilledFillsOnlyNewStorage) {
  Table<int, 8> t;
  t.setCountFilled(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.items[i], -1);
  t.items[3] = 7;
  t.setCountFilled(2);
  t.setCountFilled(5);  // within the capacity: nothing is filled
  EXPECT_EQ(t.items[3], 7);
  // 20 exceeds the 8 slots allocated so far, so this is the call that reaches new storage. Items 0
  // to 4 come from the old block and the rest show the fill value -1.
  t.setCountFilled(20);  // new storage: filled, then the old elements copied in
  EXPECT_EQ(t.items[3], 7);
  EXPECT_EQ(t.items[4], -1);
  EXPECT_EQ(t.items[19], -1);
}

TEST(Table, CopyFromAndAppendOfOwnElement) {
  Table<CharString, 2> a;
  a.append(CharString("x"));
  a.append(CharString("y"));
  a.append(a.items[0]);  // grows while the argument lives in the old storage
  ASSERT_EQ(a.count, 3);
  EXPECT_STREQ(a.items[2].ptr(), "x");

  Table<CharString, 2> b;
  b.append(CharString("old"));
  b.append(CharString("old2"));
  b.copyFrom(a);
  ASSERT_EQ(b.count, 3);
  EXPECT_STREQ(b.items[0].ptr(), "x");
  EXPECT_STREQ(b.items[1].ptr(), "y");
  EXPECT_EQ(a.items[1].refCount(), 2);  // copied by sharing
  // Copying a table onto itself must not release or overwrite the elements it is about to read.
  b.copyFrom(b);
  EXPECT_EQ(b.count, 3);
}

TEST(Table, FailedGrowthThrowsAndLeavesTableUnchanged) {
  Table<Huge, 100> t;
  t.setCount(10);
  Huge* before = t.items;
  // The new storage has to be obtained before count, capacity or items change, or the three checks
  // below would see a half-updated table.
  EXPECT_THROW(t.setCount(INT32_MAX), std::bad_alloc);
  EXPECT_EQ(t.count, 10);
  EXPECT_EQ(t.capacity, 100);
  EXPECT_EQ(t.items, before);
  t.setCount(-3);  // a negative count is no count
  EXPECT_EQ(t.count, 0);
}

// The allocator's counters cover the whole process. GoogleTest builds a new fixture object for
// each test, so m_start is taken afresh and the helpers report only what happened since.
class AllocCountersTest : public ::testing::Test {
 protected:
  int64_t liveBlocks() const { return zorv::allocCounters().liveBlocks - m_start.liveBlocks; }
  int64_t frees() const { return zorv::allocCounters().frees - m_start.frees; }
  zorv::AllocCounters m_start = zorv::allocCounters();
};

using PtrArrayTest = AllocCountersTest;

TEST_F(PtrArrayTest, SharedDataIsFreedOnceByTheLastHolder) {
  {
    PtrArray<float> a(4);
    ASSERT_EQ(a.count(), 4);
    EXPECT_EQ(a.ownership(), PtrArray<float>::kShared);
    EXPECT_EQ(liveBlocks(), 2);  // control block and data
    a[3] = 1.5f;
    PtrArray<float> b;
    b = a;
    PtrArray<float> c(std::move(b));
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c.data(), a.data());
    EXPECT_EQ(c[3], 1.5f);
    // Dropping the first holder frees nothing, because c still refers to the data. The two frees
    // come when c goes out of scope, one for the data and one for the control block.
    a.freeMem();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.control(), nullptr);
    EXPECT_EQ(frees(), 0);
    EXPECT_EQ(c[3], 1.5f);
  }
  EXPECT_EQ(frees(), 2);
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(PtrArrayTest, SelfAssignmentChangesNothing) {
  PtrArray<int> a(3);
  int* data = a.data();
  PtrArray<int>& same = a;
  a = same;
  a = std::move(same);
  EXPECT_EQ(a.data(), data);
  EXPECT_EQ(a.count(), 3);
  // A count of 1 shows that neither assignment left an extra reference behind or dropped the only
  // one.
  EXPECT_EQ(static_cast<ZUtils::PtrArrayBlock*>(a.control())->references.load(), 1);
}

TEST_F(PtrArrayTest, NoElementsGivesEmptyArrayWithoutBlock) {
  for (int n : {0, -5}) {
    PtrArray<int> a(n);
    EXPECT_EQ(a.control(), nullptr);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.ownership(), PtrArray<int>::kNone);
  }
  EXPECT_EQ(liveBlocks(), 0);
}

TEST_F(PtrArrayTest, StringElementsStartEmptyAndAreReleased) {
  CharString s("name");
  {
    PtrArray<CharString> a(3);
    for (const CharString& e : a) EXPECT_EQ(e.ptr(), nullptr);
    a[1] = s;
    EXPECT_EQ(s.refCount(), 2);
  }
  EXPECT_EQ(s.refCount(), 1);
}

TEST_F(PtrArrayTest, FailedDataAllocationKeepsOnlyTheBlock) {
  {
    PtrArray<Huge> a(INT32_MAX);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.data(), nullptr);
    // Unlike an array made with no elements, a failed one still has its control block and counts
    // as shared, so code must test data() or count(), not control(), before using elements. The
    // destructor releases the block.
    EXPECT_NE(a.control(), nullptr);
    EXPECT_EQ(a.ownership(), PtrArray<Huge>::kShared);
  }
  EXPECT_EQ(liveBlocks(), 0);
}

TEST(PtrArray, ExternalDataIsReportedOnceOnLastRelease) {
  struct Report {
    int releases = 0;
    int destroys = 0;
    void* data = nullptr;
    size_t bytes = 0;
  } report;
  struct Block : ZUtils::PtrArrayExternalBlock {
    Report* report;
  };
  static int storage[5];
  // The arrays own this block once it is adopted; the destroy callback deletes it, so the test
  // must not.
  auto* block = new Block;
  block->destroy = [](ZUtils::PtrArrayExternalBlock* b) {
    static_cast<Block*>(b)->report->destroys++;
    delete static_cast<Block*>(b);
  };
  // This first reference passes to the array that adopts the block. The copy b makes it 2, and the
  // releases of a and b bring it to 0, which triggers both callbacks.
  block->references.store(1);
  block->releaseData = [](void* data, size_t bytes, void* user) {
    auto* r = static_cast<Report*>(user);
    r->releases++;
    r->data = data;
    r->bytes = bytes;
  };
  block->userData = &report;
  block->report = &report;
  {
    PtrArray<int> a = PtrArray<int>::adoptExternal(storage, 5, block);
    PtrArray<int> b(a);
    EXPECT_EQ(b.ownership(), PtrArray<int>::kExternal);
    a.freeMem();
    EXPECT_EQ(report.releases, 0);
  }
  EXPECT_EQ(report.releases, 1);
  EXPECT_EQ(report.destroys, 1);
  EXPECT_EQ(report.data, storage);
  // The size is reported in bytes, not elements: 5 * sizeof(int).
  EXPECT_EQ(report.bytes, sizeof storage);
}

TEST(ReallocArray, CapacityFollowsGrowthMode) {
  struct Case {
    // Negative modes select a growth factor and positive ones a fixed increment: from 10, mode -3
    // doubles to 20 and mode 5 adds 5 to give 15. Mode 0 uses the template's default, which here
    // gives 15 like mode -1.
    int32_t mode;
    int32_t n;
    bool exact;
    int32_t capacity;
  };
  // From capacity 10 and count 10.
  const Case cases[] = {
      {-3, 11, false, 20}, {-2, 11, false, 17}, {-1, 11, false, 15}, {-4, 11, false, 14}, {5, 11, false, 15},
      {0, 11, false, 15},  {-3, 11, true, 11},  {-3, 40, false, 40}, {-4, 7, false, 10},
  };
  for (const Case& c : cases) {
    ReallocArray<int> a(c.mode);
    ASSERT_TRUE(a.setCount(10, true));
    ASSERT_TRUE(a.setCount(c.n, c.exact));
    EXPECT_EQ(a.capacity(), c.capacity) << "mode " << c.mode << " n " << c.n;
    EXPECT_EQ(a.count(), c.n);
  }
  ReallocArray<int, -3> doubling;  // mode 0 standing for x2
  doubling.setCount(10, true);
  doubling.setCount(11);
  EXPECT_EQ(doubling.capacity(), 20);
}

using ReallocArrayTest = AllocCountersTest;

TEST_F(ReallocArrayTest, BlockComesFromRuntimeAndKeepsElementsAcrossGrowth) {
  const zorv::AllocCounters start = zorv::allocCounters();
  {
    ReallocArray<int> a(-3);
    EXPECT_EQ(a.data(), nullptr);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(a.setCount(a.count() + 1));
      a[i] = i * 3;
    }
    EXPECT_EQ(liveBlocks(), 1);
    EXPECT_GT(zorv::allocCounters().reallocations, start.reallocations);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[i], i * 3);
    ASSERT_TRUE(a.setCount(2));  // lowering keeps the storage
    // Growing by one element at a time doubles the capacity from 1 through 2, 4 and so on, and
    // 1024 is the first power of two that holds 1000.
    EXPECT_EQ(a.capacity(), 1024);
  }
  EXPECT_EQ(liveBlocks(), 0);
  // Reallocations have their own counter, so however often the block grew, just the final release
  // counts as a free.
  EXPECT_EQ(frees(), 1);
}

TEST_F(ReallocArrayTest, FailedReallocationLeavesArrayUnchanged) {
  ReallocArray<Huge> a(-1);
  ASSERT_TRUE(a.setCount(4));
  a[3].v[0] = 9.0;
  Huge* data = a.data();
  // Failure is reported by the return value, not by an exception, so a caller that ignores it
  // would index past the old count.
  EXPECT_FALSE(a.setCount(INT32_MAX));
  EXPECT_EQ(a.count(), 4);
  EXPECT_EQ(a.capacity(), 4);
  EXPECT_EQ(a.data(), data);
  EXPECT_EQ(a[3].v[0], 9.0);
  a.freeMem();
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(liveBlocks(), 0);
}

}  // namespace
