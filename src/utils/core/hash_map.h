#pragma once
// Open-addressing map from fixed-size keys to values (see hash_table.h for
// the scheme); keys are hashed with lookup3 of their bytes by default.
#include "utils/core/default_hash.h"
#include "utils/core/hash_table.h"

namespace ZUtils {

template <class K, class V, class Hash = DefaultHash<K>, class Compare = DefaultKeyCompare<K>>
class HashMap : public HashTableCore<FixedKeySlots<K, V, Hash>> {
  using Slots = FixedKeySlots<K, V, Hash>;
  using Core = HashTableCore<Slots>;

 public:
  using iterator = HashIterator<HashMap>;
  using const_iterator = HashIterator<const HashMap>;

  HashMap() : Core(10, 0.8f, 0.25f) {}
  HashMap(uint32_t expected, float maxLoad, float minLoad) : Core(expected, maxLoad, minLoad) {}

  iterator find(const K& key) { return iterator(this, findSlot(key)); }
  const_iterator find(const K& key) const { return const_iterator(this, findSlot(key)); }
  bool contains(const K& key) const { return findSlot(key) != this->capacity(); }
  // The slot a key is first looked for in.
  uint32_t homeSlot(const K& key) const { return Hash()(key) & (this->capacity() - 1); }

  // The key's slot; the value is stored only when the key was absent.
  iterator findOrInsert(const K& key, const V& value) {
    auto [i, fresh] = Core::insertIndex(
        Hash()(key), [&](SlotRef s) { return Compare()(Slots::loadKey(s), key); }, true);
    if (fresh) {
      try {
        Slots::construct(this->slot(i), key, value);
      } catch (...) {
        Core::abandonInsert(i);
        throw;
      }
      Core::commitInsert();
    }
    return iterator(this, i);
  }

  // findOrInsert with a zero or empty value.
  V& operator[](const K& key) { return value(findOrInsert(key, V()).index()); }

  bool erase(const K& key) {
    const uint32_t i = findSlot(key);
    if (i == this->capacity()) return false;
    Core::eraseIndex(i);
    return true;
  }

  // Erases every entry that pred(key, value) answers true for, in one pass
  // with one rebuild; answers how many went.
  template <class Pred>
  uint32_t eraseIf(Pred&& pred) {
    return Core::eraseWhere([&](uint32_t i) { return bool(pred(key(i), value(i))); });
  }

  const K& key(uint32_t i) const { return Slots::key(this->slot(i)); }
  V& value(uint32_t i) { return Slots::value(this->slot(i)); }
  const V& value(uint32_t i) const { return Slots::value(this->slot(i)); }

  iterator begin() { return hashBegin(this); }
  iterator end() { return iterator(this, this->capacity()); }
  const_iterator begin() const { return hashBegin(this); }
  const_iterator end() const { return const_iterator(this, this->capacity()); }

 private:
  uint32_t findKey(const K& key) const {
    return Core::findIndex(Hash()(key), [&](SlotRef s) { return Compare()(Slots::loadKey(s), key); });
  }
  uint32_t findSlot(const K& key) const { return findKey(key); }
};

}  // namespace ZUtils
