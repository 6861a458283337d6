/*
 * Tests an open-addressing hash map whose entries stay within a bounded number of slots from their
 * home slot. The tests choose keys by home slot to force long runs, displacement and wrap-around,
 * and watch capacity, probe bound and slot indexes. After changes they run invariantHolds over the
 * table, because a misplaced entry could otherwise stay unnoticed until something looks for it.
 * Reference counts of string values show whether entries are moved, copied or released, and a long
 * random run compares the map with std::unordered_map.
 */
#include "utils/core/hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "utils/core/hash_table_invariants.h"
#include "utils/core/char_string.h"

namespace {

using ZUtils::CharString;
using ZUtils::DefaultHash;
using ZUtils::HashMap;

template <class K, class V>
::testing::AssertionResult invariantHolds(const HashMap<K, V>& m) {
  // The shared check works on slot numbers, so the lambda recomputes the hash from the key now
  // lying in slot i.
  return probeInvariantHolds(m, [&](uint32_t i) { return DefaultHash<K>()(m.key(i)); });
}

// Keys whose home slot in a table of `capacity` slots is `home`.
std::vector<uint32_t> keysWithHome(uint32_t home, uint32_t capacity, int n, uint32_t from = 0) {
  std::vector<uint32_t> keys;
  for (uint32_t k = from; int(keys.size()) < n; ++k) {
    // Masking with capacity - 1 gives the slot only for a capacity that is a power of two. Keys
    // are tried in rising order, so the same arguments give the same keys, and a longer request
    // begins with the shorter one's result.
    if ((DefaultHash<uint32_t>()(k) & (capacity - 1)) == home) keys.push_back(k);
  }
  return keys;
}

TEST(HashMap, InitSizesByExpectedCountAndCapsLoads) {
  struct Case {
    uint32_t expected;
    float maxLoad, minLoad;
    uint32_t capacity;
    float storedMax, storedMin;
  };
  // Capacities are powers of two that hold the expected count at the given load: 100 / 0.8 = 125
  // leads to 128, and an expected count of 0 still gets 8. A maximum load above 0.85 is lowered to
  // it. The minimum load is held down as well, so that a table which has just grown is not at once
  // sparse enough to shrink.
  const Case cases[] = {
      {10, 0.8f, 0.25f, 16, 0.8f, 0.25f},  {100, 0.8f, 0.25f, 128, 0.8f, 0.25f},
      {10, 0.95f, 0.5f, 16, 0.85f, 0.38f}, {0, 0.8f, 0.25f, 8, 0.8f, 0.25f},
      {7, 0.95f, 0.1f, 8, 0.85f, 0.1f},    {1000, 0.5f, 0.3f, 2048, 0.5f, 0.2f},
      {10, 0.0f, 0.25f, 16, 0.8f, 0.25f},  // a maximum load of 0 would grow forever
  };
  for (const Case& c : cases) {
    HashMap<uint32_t, int> m(c.expected, c.maxLoad, c.minLoad);
    EXPECT_EQ(m.capacity(), c.capacity) << c.expected << " at " << c.maxLoad;
    EXPECT_FLOAT_EQ(m.maxLoad(), c.storedMax);
    EXPECT_FLOAT_EQ(m.minLoad(), c.storedMin);
    EXPECT_EQ(m.probeBound(), 4u);
    EXPECT_EQ(m.count(), 0u);
  }
  HashMap<uint32_t, int> byDefault;
  EXPECT_EQ(byDefault.capacity(), 16u);
  EXPECT_EQ(byDefault.expectedCount(), 10u);
}

TEST(HashMap, DoublesWhenInsertionFindsLoadAboveMaximum) {
  HashMap<uint32_t, int> m;
  // The load is tested before an entry goes in. The 13th insertion sees 12 / 16 = 0.75, so 13
  // entries still fit in 16 slots.
  for (uint32_t k = 0; k < 13; ++k) m.findOrInsert(k, int(k));
  EXPECT_EQ(m.capacity(), 16u);
  m.findOrInsert(13, 13);  // 13 / 16 > 0.8 before this insertion
  EXPECT_EQ(m.capacity(), 32u);
  EXPECT_EQ(m.probeBound(), 4u);
  for (uint32_t k = 0; k < 14; ++k) EXPECT_EQ(m.find(k).value(), int(k));
  EXPECT_TRUE(invariantHolds(m));
}

TEST(HashMap, ShrinksByHalvesButNotBelowExpectedCount) {
  HashMap<uint32_t, int> m;
  uint32_t n = 0;
  while (m.capacity() < 64) m[n++] = 1;
  // By load alone, 64 slots are reached at the 27th insertion, since 26 / 32 = 0.8125 is above
  // 0.8.
  std::vector<uint32_t> capacities{m.capacity()};
  for (uint32_t k = 0; k < n; ++k) {
    ASSERT_TRUE(m.erase(k));
    if (m.capacity() != capacities.back()) capacities.push_back(m.capacity());
    ASSERT_TRUE(invariantHolds(m));
  }
  // The list has no 8, even though the map ends up empty: the default expected count of 10 keeps
  // it at 16 slots.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{64, 32, 16}));
  EXPECT_EQ(m.count(), 0u);
}

TEST(HashMap, ReserveGrowsOnceToTheCapacityTheInsertionsWouldReach) {
  // (entries already in, insertions reserved for)
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {5, 1}, {0, 13}, {0, 14}, {12, 2}, {100, 5000}};
  for (const auto& [present, more] : cases) {
    HashMap<uint32_t, int> reserved, oneByOne;
    for (uint32_t k = 0; k < present; ++k) reserved[k] = oneByOne[k] = int(k);
    // Reserve counts further insertions, not a total. From empty, 13 stay at 16 slots but 14 need
    // 32, because the last of them would find a load of 13 / 16.
    reserved.reserve(more);
    const uint32_t capacity = reserved.capacity();
    for (uint32_t k = present; k < present + more; ++k) {
      reserved[k] = oneByOne[k] = int(k);
      ASSERT_EQ(reserved.capacity(), capacity) << "grew at " << k << " of " << present << " + " << more;
    }
    // Comparing with the map that grew step by step also catches a reserve that takes too much,
    // which the check in the loop would let pass.
    EXPECT_EQ(capacity, oneByOne.capacity()) << present << " + " << more;
    for (uint32_t k = 0; k < present + more; ++k) ASSERT_EQ(reserved.find(k).value(), int(k));
    EXPECT_TRUE(invariantHolds(reserved));
  }
}

TEST(HashMap, EraseIfLeavesWhatErasingOneByOneLeaves) {
  // Every k-th key goes (0: none); 1000 keys in a default map.
  const uint32_t everyKth[] = {0, 1, 2, 7, 500, 999};
  for (uint32_t kth : everyKth) {
    HashMap<uint32_t, int> filtered, oneByOne;
    // The value keeps the plain number k while the key is a multiple of it, so the filter can
    // decide by value and the keys are not consecutive.
    for (uint32_t k = 0; k < 1000; ++k) filtered[k * 7919] = oneByOne[k * 7919] = int(k);
    // The test for 0 comes first to avoid a remainder by zero. k = 0 goes for every other kth, so
    // 999 removes two entries, 0 and 999.
    const auto goes = [&](uint32_t k) { return kth != 0 && k % kth == 0; };
    std::vector<uint32_t> asked;
    const uint32_t removed = filtered.eraseIf([&](uint32_t key, int& value) {
      asked.push_back(key);
      return goes(uint32_t(value));
    });
    uint32_t expected = 0;
    for (uint32_t k = 0; k < 1000; ++k)
      if (goes(k)) expected += oneByOne.erase(k * 7919);
    EXPECT_EQ(removed, expected) << "every " << kth;
    // Sorting brings equal keys together. No neighbours alike and 1000 calls in total mean that
    // each entry was asked exactly once, even where an erasure moved others.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << "an entry was asked twice";
    EXPECT_EQ(asked.size(), 1000u);
    EXPECT_EQ(filtered.count(), oneByOne.count());
    // However many entries go in one call, the table must end at the size that single erasures
    // shrink it to.
    EXPECT_EQ(filtered.capacity(), oneByOne.capacity()) << "every " << kth;
    for (uint32_t k = 0; k < 1000; ++k) {
      auto it = filtered.find(k * 7919);
      if (goes(k)) {
        EXPECT_EQ(it, filtered.end());
      } else {
        ASSERT_NE(it, filtered.end()) << k;
        EXPECT_EQ(it.value(), int(k));
      }
    }
    EXPECT_TRUE(invariantHolds(filtered));
  }
}

TEST(HashMap, LongRunRaisesProbeBoundInsteadOfGrowing) {
  HashMap<uint32_t, int> m;
  // Six keys share home slot 3, so a window of four slots cannot hold them, and moving one aside
  // does not help as all have the same home. The bound doubles from 4 to 8 and the capacity stays.
  const std::vector<uint32_t> keys = keysWithHome(3, 16, 6);
  for (uint32_t k : keys) m[k] = int(k);
  EXPECT_EQ(m.capacity(), 16u);
  EXPECT_EQ(m.probeBound(), 8u);
  for (uint32_t k : keys) EXPECT_EQ(m.find(k).value(), int(k));
  EXPECT_TRUE(invariantHolds(m));
}

TEST(HashMap, FullWindowDisplacesEntryNearerItsHome) {
  HashMap<uint32_t, int> m;
  // Slots 4..7 hold keys at their own home slots; a fifth key homed at 4
  // finds slot 8 free, four slots away: the key of slot 5 moves there.
  std::vector<uint32_t> run;
  for (uint32_t home = 4; home < 8; ++home) run.push_back(keysWithHome(home, 16, 1)[0]);
  for (uint32_t k : run) m[k] = 1;
  // The search starts at 0 again, so its first key is the one already in slot 4; the second is
  // new.
  const uint32_t extra = keysWithHome(4, 16, 2)[1];
  m[extra] = 2;
  EXPECT_EQ(m.probeBound(), 4u);
  EXPECT_EQ(m.find(extra).index(), 5u);
  // Slot 8 is within the window of a key homed at 5, which covers 5 to 8, but outside that of a
  // key homed at 4.
  EXPECT_EQ(m.find(run[1]).index(), 8u);
  for (uint32_t k : run) EXPECT_EQ(m.find(k).value(), 1);
  EXPECT_TRUE(invariantHolds(m));
}

TEST(HashMap, EraseInRunAndAcrossArrayEndKeepsKeysFindable) {
  struct Case {
    uint32_t home;
    int run;
    int erased;
  };
  // Runs at their home slot 15 wrap to 0, 1, ...
  const Case cases[] = {{15, 3, 0}, {15, 3, 1}, {15, 3, 2}, {6, 3, 1}, {14, 3, 0}};
  for (const Case& c : cases) {
    HashMap<uint32_t, int> m;
    // The homes were worked out for 16 slots, which is why the capacity is asserted below before
    // the erasure.
    std::vector<uint32_t> keys = keysWithHome(c.home, 16, c.run);
    // Keys homed just after the run, which the run pushed further on.
    for (uint32_t k : keysWithHome((c.home + 1) & 15, 16, 2, 1000)) keys.push_back(k);
    for (uint32_t k : keys) m[k] = int(k);
    ASSERT_EQ(m.capacity(), 16u);
    // Erasing inside a run must not cut off the keys behind it, including those of the next home
    // slot; the loop below looks up each one.
    EXPECT_TRUE(m.erase(keys[c.erased]));
    EXPECT_FALSE(m.erase(keys[c.erased]));
    for (size_t i = 0; i < keys.size(); ++i) {
      if (int(i) == c.erased) {
        EXPECT_EQ(m.find(keys[i]), m.end());
      } else {
        EXPECT_EQ(m.find(keys[i]).value(), int(keys[i])) << "home " << c.home << " erased " << c.erased;
      }
    }
    EXPECT_TRUE(invariantHolds(m));
  }
}

TEST(HashMap, FindOrInsertKeepsExistingValue) {
  HashMap<uint64_t, int> m;
  auto it = m.findOrInsert(7, 1);
  EXPECT_EQ(it.value(), 1);
  EXPECT_EQ(m.findOrInsert(7, 2).value(), 1);
  // Indexing with a missing key adds it with a zero value, so this line also creates the second
  // entry.
  EXPECT_EQ(m[8], 0);
  m[8] += 5;
  EXPECT_EQ(m.find(8).value(), 5);
  // A failed lookup returns the end position, whose index equals the capacity, and adds nothing:
  // the count stays 2.
  EXPECT_EQ(m.find(9).index(), m.capacity());
  EXPECT_EQ(m.count(), 2u);
}

TEST(HashMap, StringValuesHoldOneReference) {
  CharString s("value");
  {
    HashMap<void*, CharString> m;
    // The pointers are only numbers to hash and are never followed. The first one is null, which
    // is an ordinary key here.
    for (int i = 0; i < 100; ++i) m.findOrInsert(reinterpret_cast<void*>(uintptr_t(i * 16)), s);
    EXPECT_EQ(s.refCount(), 101);  // rehashes moved them, never copied
    HashMap<void*, CharString> copy(m);
    // One reference for s, 100 in the map and 100 in its copy.
    EXPECT_EQ(s.refCount(), 201);
    copy.clear();
    EXPECT_EQ(copy.capacity(), 16u);
    EXPECT_EQ(s.refCount(), 101);
    for (int i = 0; i < 50; ++i) m.erase(reinterpret_cast<void*>(uintptr_t(i * 16)));
    EXPECT_EQ(s.refCount(), 51);
    HashMap<void*, CharString> moved(std::move(m));
    EXPECT_EQ(m.count(), 0u);  // the source stays a usable, empty table
    m[nullptr] = s;
    // The move itself changed no count: 51 from before plus the one entry just put into the
    // source.
    EXPECT_EQ(s.refCount(), 52);
  }
  EXPECT_EQ(s.refCount(), 1);
}

// Keys and values are handed out by reference, so each one lies at an
// address aligned for its type, whatever the sizes around it.
template <class K, class V>
void expectMapEntriesAligned(const char* what) {
  SCOPED_TRACE(what);
  HashMap<K, V> m;
  // 200 distinct keys fit even in uint8_t, so the conversion never merges two of them, as the
  // count below confirms.
  for (uint32_t k = 0; k < 200; ++k) m[K(k)];
  ASSERT_EQ(m.count(), 200u);
  for (uint32_t i = 0; i < m.capacity(); ++i) {
    // Free slots hold no key or value to take a reference to.
    if (!m.isOccupied(i)) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&m.key(i)) % alignof(K), 0u) << "key in slot " << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&m.value(i)) % alignof(V), 0u) << "value in slot " << i;
  }
}

TEST(HashMap, KeysAndValuesLieAlignedForTheirTypes) {
  // The pairs cover a small key before a wide value, the reverse, and equal sizes.
  expectMapEntriesAligned<uint8_t, uint64_t>("uint8 -> uint64");
  expectMapEntriesAligned<uint16_t, double>("uint16 -> double");
  expectMapEntriesAligned<uint32_t, CharString>("uint32 -> CharString");
  expectMapEntriesAligned<uint64_t, uint64_t>("uint64 -> uint64");
  expectMapEntriesAligned<uint64_t, uint8_t>("uint64 -> uint8");
  expectMapEntriesAligned<uint32_t, uint16_t>("uint32 -> uint16");
}

TEST(HashMap, IterationVisitsEveryEntryOnce) {
  HashMap<uint32_t, uint32_t> m;
  for (uint32_t k = 0; k < 500; k += 3) m[k] = k * 2;
  uint32_t visited = 0;
  for (auto it = m.begin(); it != m.end(); ++it) {
    EXPECT_EQ(it.value(), it.key() * 2);
    ++visited;
  }
  // Together with the key and value check in the loop this rules out skipped slots; the map holds
  // 167 entries, 0 to 498 in steps of 3.
  EXPECT_EQ(visited, m.count());
}

// Mixed inserts, finds and erases against std::unordered_map, in phases
// that grow and shrink the table.
TEST(HashMap, AgreesWithUnorderedMapOnMillionMixedOperations) {
  HashMap<uint32_t, uint64_t> m;
  std::unordered_map<uint32_t, uint64_t> ref;
  // The fixed seed makes every run perform the same operations, so a reported op number can be
  // reached again.
  std::mt19937 rng(12345);
  const int kOps = 1000000;
  std::set<uint32_t> capacities;
  for (int op = 0; op < kOps; ++op) {
    const int phase = (op / 100000) % 3;  // 0 growing, 1 balanced, 2 shrinking
    const uint32_t key = rng() % 40000;
    const uint32_t dice = rng() % 10;
    // Out of ten, the phases insert 6, 4 or 2 times. Erasures stay at 3 throughout, and lookups
    // take the rest: 1, 3 or 5.
    const uint32_t insertBelow = phase == 0 ? 6 : phase == 1 ? 4 : 2;
    if (dice < insertBelow) {
      const uint64_t value = rng();
      // Both calls keep the old value if the key is present, so the results must agree for
      // repeated keys too.
      auto it = m.findOrInsert(key, value);
      auto [rit, inserted] = ref.emplace(key, value);
      ASSERT_EQ(it.value(), rit->second);
    } else if (dice < 7) {
      auto it = m.find(key);
      auto rit = ref.find(key);
      ASSERT_EQ(it != m.end(), rit != ref.end()) << "op " << op << " key " << key;
      if (rit != ref.end()) {
        ASSERT_EQ(it.value(), rit->second);
      }
    } else {
      ASSERT_EQ(m.erase(key), ref.erase(key) == 1) << "op " << op << " key " << key;
    }
    ASSERT_EQ(m.count(), ref.size());
    if (op % 50000 == 0) {
      ASSERT_TRUE(invariantHolds(m)) << "op " << op;
      capacities.insert(m.capacity());
    }
  }
  // The counts are equal, so finding every reference entry with its value means the map holds
  // nothing else.
  for (const auto& [k, v] : ref) ASSERT_EQ(m.find(k).value(), v);
  EXPECT_TRUE(invariantHolds(m));
  EXPECT_GE(capacities.size(), 3u);  // the phases grew and shrank the table
}

}  // namespace
