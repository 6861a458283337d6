/*
 * Checks a hash map keyed by C text from several sides: who owns the key text, how null is
 * treated, how long values stay alive and how they are aligned. The longest test replays random
 * inserts, lookups and erases against std::unordered_map, then inspects the stored hashes and the
 * probe layout slot by slot. Entries are reached both by key and by the slot index that an
 * iterator reports.
 */
#include "utils/core/string_hash_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "utils/core/hash_table_invariants.h"
#include "utils/core/char_string.h"

namespace {

using ZUtils::CharString;
using ZUtils::StringHashMap;

TEST(StringHashMap, OwnsCopyOfEveryKey) {
  StringHashMap<int> m;
  char buffer[8];
  std::strcpy(buffer, "abc");
  m.findOrInsert(buffer, 1);
  // Overwriting the caller's buffer after the insert would turn a map that kept only the pointer
  // into one holding "xyz". The lookups below tell the two apart.
  std::strcpy(buffer, "xyz");
  EXPECT_EQ(m.find("abc").value(), 1);
  EXPECT_EQ(m.find("xyz"), m.end());
  EXPECT_NE(m.key(m.find("abc").index()), buffer);
  EXPECT_EQ(m.hash(m.find("abc").index()), ZUtils::hashlittle("abc", 3, 0));
  EXPECT_EQ(m.findOrInsert("abc", 2).value(), 1);  // existing value kept
}

TEST(StringHashMap, NullKeyIsTheEmptyName) {
  StringHashMap<int> m;
  m[nullptr] = 5;
  EXPECT_EQ(m.find("").value(), 5);
  // The entry made through nullptr and found through "" is a single one, so erasing it once brings
  // the count to 0.
  EXPECT_TRUE(m.erase(nullptr));
  EXPECT_EQ(m.count(), 0u);
}

TEST(StringHashMap, AgreesWithUnorderedMapAndKeepsStoredHashes) {
  StringHashMap<CharString> m;
  std::unordered_map<std::string, std::string> ref;
  std::mt19937 rng(99);
  for (int op = 0; op < 200000; ++op) {
    // With 3000 possible names and 200000 operations a name comes up about 66 times, so repeated
    // inserts, misses and reinsertion after an erase all occur. The fixed seed repeats the same
    // sequence on each run.
    const std::string key = "name/" + std::to_string(rng() % 3000);
    switch (rng() % 3) {
      case 0: {
        const std::string value = std::to_string(op);
        // Both containers keep the first value on a duplicate key, so the comparison holds whether
        // or not this call inserted.
        auto it = m.findOrInsert(key.c_str(), CharString(value.c_str()));
        auto [rit, inserted] = ref.emplace(key, value);
        ASSERT_STREQ(it.value().ptr(), rit->second.c_str());
        break;
      }
      case 1: {
        auto it = m.find(key.c_str());
        auto rit = ref.find(key);
        ASSERT_EQ(it != m.end(), rit != ref.end());
        if (rit != ref.end()) {
          ASSERT_STREQ(it.value().ptr(), rit->second.c_str());
        }
        break;
      }
      default:
        ASSERT_EQ(m.erase(key.c_str()), ref.erase(key) == 1);
        break;
    }
  }
  ASSERT_EQ(m.count(), ref.size());
  for (auto it = m.begin(); it != m.end(); ++it) {
    EXPECT_EQ(m.hash(it.index()), ZUtils::hashlittle(it.key(), std::strlen(it.key()), 0));
    EXPECT_EQ(ref.at(it.key()), it.value().ptr());
  }
  EXPECT_TRUE(probeInvariantHolds(m, [&](uint32_t i) { return m.hash(i); }));

  StringHashMap<CharString> copy(m);
  m.clear();
  EXPECT_EQ(copy.count(), ref.size());
  for (const auto& [k, v] : ref) EXPECT_STREQ(copy.find(k.c_str()).value().ptr(), v.c_str());
}

// Values are handed out by reference, so each one lies at an address aligned
// for its type after the key pointer and the stored hash.
template <class V>
void expectStringMapValuesAligned(const char* what) {
  SCOPED_TRACE(what);
  StringHashMap<V> m;
  for (int k = 0; k < 200; ++k) m[std::to_string(k).c_str()];
  ASSERT_EQ(m.count(), 200u);
  // Walks raw slots, not iterators, so free ones must be skipped before the value is touched.
  for (uint32_t i = 0; i < m.capacity(); ++i) {
    if (m.isOccupied(i)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&m.value(i)) % alignof(V), 0u) << "slot " << i;
    }
  }
}

TEST(StringHashMap, ValuesLieAlignedForTheirType) {
  expectStringMapValuesAligned<uint8_t>("uint8");
  expectStringMapValuesAligned<int32_t>("int32");
  expectStringMapValuesAligned<uint64_t>("uint64");
  expectStringMapValuesAligned<double>("double");
  expectStringMapValuesAligned<CharString>("CharString");
  expectStringMapValuesAligned<void*>("pointer");
}

TEST(StringHashMap, StringValuesHoldOneReference) {
  CharString v("value");
  {
    StringHashMap<CharString> m;
    m.findOrInsert("a", v);
    m.findOrInsert("b", v);
    // Three holders: v itself and the values under "a" and "b". The erase drops one and the map's
    // destructor the other.
    EXPECT_EQ(v.refCount(), 3);
    m.erase("a");
    EXPECT_EQ(v.refCount(), 2);
  }
  EXPECT_EQ(v.refCount(), 1);
}

}  // namespace
