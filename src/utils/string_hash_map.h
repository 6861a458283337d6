#pragma once
// Open-addressing map from C strings to values (see hash_table.h for the
// scheme). The map keeps its own copy of every key and the key's hash in the
// slot, so comparisons, rehashing and erase never hash the text again.
#include <cstring>

#include "utils/default_hash.h"
#include "utils/hash_table.h"

namespace ZUtils {

// Slot layout: {key: the map's copy of the text, null = empty; hash: uint32;
// value}. With OwnKeys 0 the map stores the caller's pointer instead.
template <class V, int OwnKeys, class Hash>
struct StringKeySlots {
  static_assert(alignof(V) <= 8, "values are read unaligned");
  static constexpr size_t kHashOffset = sizeof(char*);
  static constexpr size_t kValueOffset = kHashOffset + sizeof(uint32_t);
  static constexpr size_t kStride = kValueOffset + sizeof(V);
  static constexpr bool kOwnsResources = OwnKeys != 0 || !std::is_trivially_destructible_v<V>;
  static constexpr bool kZeroIsEmpty = true;

  static const char* key(const uint8_t* s) {
    const char* k;
    std::memcpy(&k, s, sizeof k);
    return k;
  }
  static void setKey(uint8_t* s, const char* k) { std::memcpy(s, &k, sizeof k); }
  static uint32_t storedHash(const uint8_t* s) {
    uint32_t h;
    std::memcpy(&h, s + kHashOffset, sizeof h);
    return h;
  }
  static V& value(uint8_t* s) { return *std::launder(reinterpret_cast<V*>(s + kValueOffset)); }

  static bool isEmpty(const uint8_t* s) { return key(s) == nullptr; }
  static void setEmpty(uint8_t* s) { setKey(s, nullptr); }
  static uint32_t slotHash(const uint8_t* s) { return storedHash(s); }

  // text is never null here (the map passes "" for a null key).
  template <class... ValueArg>
  static void construct(uint8_t* s, const char* text, uint32_t hash, ValueArg&&... v) {
    const char* k = text;
    char* copy = nullptr;
    if constexpr (OwnKeys != 0) {
      const size_t n = std::strlen(text) + 1;
      copy = new char[n];
      std::memcpy(copy, text, n);
      k = copy;
    }
    try {
      ::new (static_cast<void*>(s + kValueOffset)) V(std::forward<ValueArg>(v)...);
    } catch (...) {
      delete[] copy;
      throw;
    }
    std::memcpy(s + kHashOffset, &hash, sizeof hash);
    setKey(s, k);
  }
  static void destroy(uint8_t* s) {
    if constexpr (OwnKeys != 0) delete[] key(s);
    if constexpr (!std::is_trivially_destructible_v<V>) value(s).~V();
  }
  static void moveTo(uint8_t* dst, uint8_t* src) {
    if constexpr (std::is_trivially_copyable_v<V>) {
      std::memcpy(dst, src, kStride);
    } else {
      std::memcpy(dst, src, kValueOffset);
      ::new (static_cast<void*>(dst + kValueOffset)) V(std::move(value(src)));
      value(src).~V();
    }
  }
  static void copyTo(uint8_t* dst, const uint8_t* src) {
    construct(dst, key(src), storedHash(src), value(const_cast<uint8_t*>(src)));
  }
};

template <class V, int OwnKeys = 1, class Hash = DefaultHash<const char*>,
          class Compare = DefaultKeyCompare<const char*>>
class StringHashMap : public HashTableCore<StringKeySlots<V, OwnKeys, Hash>> {
  using Slots = StringKeySlots<V, OwnKeys, Hash>;
  using Core = HashTableCore<Slots>;

 public:
  using iterator = HashIterator<StringHashMap>;
  using const_iterator = HashIterator<const StringHashMap>;

  StringHashMap() : Core(10, 0.8f, 0.25f) {}
  StringHashMap(uint32_t expected, float maxLoad, float minLoad) : Core(expected, maxLoad, minLoad) {}

  // A null key stands for "".
  iterator find(const char* key) { return iterator(this, findSlot(key)); }
  const_iterator find(const char* key) const { return const_iterator(this, findSlot(key)); }
  bool contains(const char* key) const { return findSlot(key) != this->capacity(); }

  // The key's slot; the key is copied and the value stored only when the key
  // was absent.
  iterator findOrInsert(const char* key, const V& value) {
    if (!key) key = "";
    const uint32_t hash = Hash()(key);
    auto [i, fresh] = Core::insertIndex(hash, matcher(key, hash), true);
    if (fresh) {
      try {
        Slots::construct(this->slot(i), key, hash, value);
      } catch (...) {
        Core::abandonInsert(i);
        throw;
      }
      Core::commitInsert();
    }
    return iterator(this, i);
  }

  V& operator[](const char* key) { return value(findOrInsert(key, V()).index()); }

  bool erase(const char* key) {
    const uint32_t i = findSlot(key);
    if (i == this->capacity()) return false;
    Core::eraseIndex(i);
    return true;
  }

  const char* key(uint32_t i) const { return Slots::key(this->slot(i)); }
  uint32_t hash(uint32_t i) const { return Slots::storedHash(this->slot(i)); }
  V& value(uint32_t i) { return Slots::value(this->slot(i)); }
  const V& value(uint32_t i) const { return Slots::value(this->slot(i)); }

  iterator begin() { return hashBegin(this); }
  iterator end() { return iterator(this, this->capacity()); }
  const_iterator begin() const { return hashBegin(this); }
  const_iterator end() const { return const_iterator(this, this->capacity()); }

 private:
  static auto matcher(const char* key, uint32_t hash) {
    return [key, hash](const uint8_t* s) {
      return Slots::storedHash(s) == hash && Compare()(Slots::key(s), key);
    };
  }
  uint32_t findSlot(const char* key) const {
    if (!key) key = "";
    const uint32_t hash = Hash()(key);
    return Core::findIndex(hash, matcher(key, hash));
  }
};

}  // namespace ZUtils
