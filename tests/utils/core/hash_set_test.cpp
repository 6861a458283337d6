#include "utils/core/hash_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>

#include "utils/core/hash_table_invariants.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_string64.h"

namespace {

using ZUtils::CharString;
using ZUtils::DefaultHash;
using ZUtils::HashSet;

// Report-once pairs of the progress callbacks: a 16-byte key.
struct PairKey {
  uint64_t first, second;
  bool operator==(const PairKey&) const = default;
};

TEST(HashSet, AgreesWithUnorderedSetOnMixedOperations) {
  HashSet<PairKey> set;
  std::unordered_set<uint64_t> ref;  // second = first * 3, so one number names a key
  std::mt19937_64 rng(7);
  for (int op = 0; op < 200000; ++op) {
    const uint64_t k = rng() % 5000;
    const PairKey key{k, k * 3};
    switch (rng() % 3) {
      case 0: {
        const uint32_t before = set.count();
        auto it = set.insert(key);
        EXPECT_EQ(*it, key);
        ASSERT_EQ(set.count() - before, ref.insert(k).second ? 1u : 0u);
        break;
      }
      case 1:
        ASSERT_EQ(set.contains(key), ref.count(k) == 1);
        break;
      default:
        ASSERT_EQ(set.erase(key), ref.erase(k) == 1);
        break;
    }
  }
  EXPECT_EQ(set.count(), ref.size());
  EXPECT_TRUE(probeInvariantHolds(set, [&](uint32_t i) { return DefaultHash<PairKey>()(set.key(i)); }));
  EXPECT_FALSE(set.contains(PairKey{1, 2}));  // same first half, other second half
}

// Keys are handed out by reference, so each one lies at an address aligned
// for its type, although a slot holds one more byte than the key.
template <class K>
void expectSetKeysAligned(const char* what) {
  SCOPED_TRACE(what);
  HashSet<K> set;
  for (uint32_t k = 0; k < 200; ++k) set.insert(K(k));
  ASSERT_EQ(set.count(), 200u);
  for (uint32_t i = 0; i < set.capacity(); ++i) {
    if (set.isOccupied(i)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&set.key(i)) % alignof(K), 0u) << "slot " << i;
    }
  }
}

TEST(HashSet, KeysLieAlignedForTheirType) {
  expectSetKeysAligned<uint16_t>("uint16");
  expectSetKeysAligned<uint32_t>("uint32");
  expectSetKeysAligned<uint64_t>("uint64");
  expectSetKeysAligned<double>("double");
}

TEST(HashSet, SharedStringKeysHashTextAndHoldOneReference) {
  const CharString a("alpha");
  const std::string text = "alpha";
  EXPECT_EQ(DefaultHash<CharString>()(a), uint32_t(ZUtils::hashString64(text.data(), text.size())));
  {
    HashSet<CharString> set;
    set.insert(a, 1);
    EXPECT_EQ(a.refCount(), 2);          // shared, not copied
    set.insert(CharString("alpha"), 1);  // equal text, other buffer: stays out
    EXPECT_EQ(set.count(), 1u);
    EXPECT_EQ(set.key(set.find(CharString("alpha")).index()).ptr(), a.ptr());
    set.insert(CharString("alpha"), 0);  // no lookup: added again
    EXPECT_EQ(set.count(), 2u);
    // The null string and an empty text are the same key.
    set.insert(CharString(), 1);
    set.insert(CharString(""), 1);
    EXPECT_EQ(set.count(), 3u);
    EXPECT_TRUE(set.contains(CharString("")));
    for (int i = 0; i < 100; ++i) set.insert(CharString(std::to_string(i).c_str()), 1);
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_TRUE(set.contains(CharString("42")));
  }
  EXPECT_EQ(a.refCount(), 1);
}

}  // namespace
