#pragma once
// Open-addressing hash set (see hash_table.h for the scheme). Fixed-size keys
// are hashed with lookup3 of their bytes; a set of `CharString`s holds one
// reference per key and hashes the text with the library's string hash.
#include "utils/core/default_hash.h"
#include "utils/core/hash_table.h"

namespace ZUtils {

template <class K, class Hash = DefaultHash<K>, class Compare = DefaultKeyCompare<K>>
class HashSet : public HashTableCore<FixedKeySlots<K, void, Hash>> {
  using Slots = FixedKeySlots<K, void, Hash>;
  using Core = HashTableCore<Slots>;

 public:
  using iterator = HashIterator<const HashSet>;

  HashSet() : Core(10, 0.8f, 0.25f) {}
  HashSet(uint32_t expected, float maxLoad, float minLoad) : Core(expected, maxLoad, minLoad) {}

  iterator find(const K& key) const { return iterator(this, findKey(key)); }
  bool contains(const K& key) const { return find(key).index() != this->capacity(); }

  // Inserts the key unless an equal one is present; the key's slot either way.
  iterator insert(const K& key) { return insertKey(key, true); }

  // A set of shared strings can skip the search (unique 0) when the caller
  // knows the string is new; every caller in the program passes 1.
  iterator insert(const K& key, int unique) requires std::is_same_v<K, CharString> {
    return insertKey(key, unique != 0);
  }

  bool erase(const K& key) {
    const uint32_t i = find(key).index();
    if (i == this->capacity()) return false;
    Core::eraseIndex(i);
    return true;
  }

  const K& key(uint32_t i) const { return Slots::key(this->slot(i)); }

  iterator begin() const { return hashBegin(this); }
  iterator end() const { return iterator(this, this->capacity()); }

 private:
  uint32_t findKey(const K& key) const {
    return Core::findIndex(Hash()(key), [&](SlotRef s) { return Compare()(Slots::loadKey(s), key); });
  }
  iterator insertKey(const K& key, bool lookup) {
    auto [i, fresh] = Core::insertIndex(
        Hash()(key), [&](SlotRef s) { return Compare()(Slots::loadKey(s), key); }, lookup);
    if (fresh) {
      try {
        Slots::construct(this->slot(i), key);
      } catch (...) {
        Core::abandonInsert(i);
        throw;
      }
      Core::commitInsert();
    }
    return iterator(this, i);
  }
};

}  // namespace ZUtils
