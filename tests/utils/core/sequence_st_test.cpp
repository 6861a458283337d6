/*
 * Checks a sequence that hands out elements from fixed blocks, so that pointers to them stay valid
 * as it grows, and a base class that places objects on 128-byte boundaries. The tests follow
 * memory through the sequence's own byte count, a counter of live objects and the allocator's
 * count of live blocks.
 */
#include "utils/core/sequence_st.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/cache_line_aligned.h"

using ZUtils::SequenceST;

TEST(SequenceST, ElementsKeepTheirAddressesAcrossBlocks) {
  SequenceST<int, 4> seq;
  std::vector<int*> items;
  for (int i = 0; i < 10; ++i) {
    int* p = seq.allocate();
    // New elements come zeroed, not with leftover contents.
    EXPECT_EQ(*p, 0);
    *p = i;
    items.push_back(p);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*items[i], i);
  EXPECT_EQ(seq.count(), 10);
  EXPECT_EQ(seq.bytes(), 3 * (4 * int64_t(sizeof(int)) + 32));  // three blocks of 4
  std::vector<int> seen;
  seq.forEach([&](int v) { seen.push_back(v); });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Consecutive elements stay in one block: a request larger than the step
  // gets a block of its own size.
  int* run = seq.allocate(9);
  for (int i = 0; i < 9; ++i) run[i] = 100 + i;
  // Nine ints exceed the step of 4 and get a block of exactly nine: 36 + 32 bytes on top of the
  // earlier 3 * (16 + 32) = 144, with 4-byte ints.
  EXPECT_EQ(seq.bytes(), 3 * (4 * int64_t(sizeof(int)) + 32) + 9 * int64_t(sizeof(int)) + 32);
}

TEST(SequenceST, ClearKeepsBlocksForReuseAndFreeAllReleasesThem) {
  SequenceST<int64_t, 8> seq;
  int64_t* first = seq.allocate(3);
  // Only five places are left in the first block, so these eight go into a second one.
  seq.allocate(8);
  const int64_t bytes = seq.bytes();
  seq.clear();
  EXPECT_EQ(seq.count(), 0);
  EXPECT_EQ(seq.bytes(), bytes);
  EXPECT_EQ(seq.allocate(2), first);  // the first spare block with room
  seq.freeAll();
  EXPECT_EQ(seq.count(), 0);
  EXPECT_EQ(seq.bytes(), 0);
}

TEST(SequenceST, ElementsAreConstructedAndDestroyed) {
  // Static because a local struct cannot use the automatic variables of the function around it.
  static int live = 0;
  struct Counted {
    Counted() { ++live; }
    ~Counted() { --live; }
  };
  {
    SequenceST<Counted, 3> seq;
    seq.allocate(5);
    EXPECT_EQ(live, 5);
    seq.clear();
    EXPECT_EQ(live, 0);
    // These two are still alive when seq goes out of scope, so its destructor has to destroy them.
    seq.allocate(2);
  }
  EXPECT_EQ(live, 0);
}

TEST(CacheLineAligned, ObjectsStartOn128ByteBoundariesAndFreeTheirBlock) {
  struct Record : ZUtils::CacheLineAligned {
    char data[200];
  };
  // Other blocks may be alive already, so only the difference counts.
  const int64_t before = zorv::allocCounters().liveBlocks;
  std::vector<Record*> records;
  for (int i = 0; i < 16; ++i) records.push_back(new Record);
  for (Record* r : records) EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 128, 0u);
  EXPECT_EQ(zorv::allocCounters().liveBlocks, before + 16);
  for (Record* r : records) delete r;
  EXPECT_EQ(zorv::allocCounters().liveBlocks, before);
  Record* none = nullptr;
  // The language allows deleting a null pointer, and the class's own deallocation must not upset
  // that.
  delete none;
}
