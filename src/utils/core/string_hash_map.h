#pragma once
// Open-addressing map from C strings to values (see hash_table.h for the
// scheme). The map keeps its own copy of every key and the key's hash in the
// slot, so comparisons, rehashing and erase never hash the text again.
#include <cstring>

#include "utils/core/default_hash.h"
#include "utils/core/hash_table.h"

namespace ZUtils {

// Group layout (see hash_table.h): {8 keys: the map's copy of the text,
// null = empty; 8 hashes: uint32; 8 values}, each array at the first offset
// aligned for it. With OwnKeys 0 the map stores the caller's pointer instead.
template <class V, int OwnKeys, class Hash>
struct StringKeySlots {
  // The slot array is only as aligned as operator new makes it.
  static_assert(alignof(V) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "values this aligned need an aligned slot array");
  static constexpr size_t kHashesOffset = kSlotGroup * sizeof(char*);
  static constexpr size_t kValuesOffset =
      slotAlignUp(kHashesOffset + kSlotGroup * sizeof(uint32_t), alignof(V));
  static constexpr size_t kGroupBytes =
      slotAlignUp(kValuesOffset + kSlotGroup * sizeof(V), std::max(alignof(V), alignof(char*)));
  static constexpr bool kOwnsResources = OwnKeys != 0 || !std::is_trivially_destructible_v<V>;

  static size_t bytesFor(uint32_t capacity) { return size_t(capacity / kSlotGroup) * kGroupBytes; }
  static SlotRef at(uint8_t* base, uint32_t i) {
    return {base + size_t(i / kSlotGroup) * kGroupBytes, i % kSlotGroup};
  }
  static void initEmpty(uint8_t* base, uint32_t capacity) { std::memset(base, 0, bytesFor(capacity)); }

  static uint8_t* keyAt(SlotRef s) { return s.group + s.j * sizeof(char*); }
  static uint8_t* hashAt(SlotRef s) { return s.group + kHashesOffset + s.j * sizeof(uint32_t); }
  static void* valueAt(SlotRef s) { return s.group + kValuesOffset + s.j * sizeof(V); }
  static const char* key(SlotRef s) {
    const char* k;
    std::memcpy(&k, keyAt(s), sizeof k);
    return k;
  }
  static void setKey(SlotRef s, const char* k) { std::memcpy(keyAt(s), &k, sizeof k); }
  static uint32_t storedHash(SlotRef s) {
    uint32_t h;
    std::memcpy(&h, hashAt(s), sizeof h);
    return h;
  }
  static V& value(SlotRef s) { return *std::launder(static_cast<V*>(valueAt(s))); }

  static bool isEmpty(SlotRef s) { return key(s) == nullptr; }
  static void setEmpty(SlotRef s) { setKey(s, nullptr); }
  static uint32_t slotHash(SlotRef s) { return storedHash(s); }

  // text is never null here (the map passes "" for a null key).
  template <class... ValueArg>
  static void construct(SlotRef s, const char* text, uint32_t hash, ValueArg&&... v) {
    const char* k = text;
    char* copy = nullptr;
    if constexpr (OwnKeys != 0) {
      const size_t n = std::strlen(text) + 1;
      copy = new char[n];
      std::memcpy(copy, text, n);
      k = copy;
    }
    try {
      ::new (valueAt(s)) V(std::forward<ValueArg>(v)...);
    } catch (...) {
      delete[] copy;
      throw;
    }
    std::memcpy(hashAt(s), &hash, sizeof hash);
    setKey(s, k);
  }
  static void destroy(SlotRef s) {
    if constexpr (OwnKeys != 0) delete[] key(s);
    if constexpr (!std::is_trivially_destructible_v<V>) value(s).~V();
  }
  static void moveTo(SlotRef dst, SlotRef src) {
    if constexpr (std::is_trivially_copyable_v<V>) {
      std::memcpy(valueAt(dst), valueAt(src), sizeof(V));
    } else {
      ::new (valueAt(dst)) V(std::move(value(src)));
      value(src).~V();
    }
    std::memcpy(hashAt(dst), hashAt(src), sizeof(uint32_t));
    setKey(dst, key(src));
  }
  static void copyTo(SlotRef dst, SlotRef src) { construct(dst, key(src), storedHash(src), value(src)); }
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
    return [key, hash](SlotRef s) { return Slots::storedHash(s) == hash && Compare()(Slots::key(s), key); };
  }
  uint32_t findSlot(const char* key) const {
    if (!key) key = "";
    const uint32_t hash = Hash()(key);
    return Core::findIndex(hash, matcher(key, hash));
  }
};

}  // namespace ZUtils
