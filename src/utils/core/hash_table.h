#pragma once
// The open-addressing scheme shared by HashSet, HashMap and StringHashMap:
// power-of-two capacity (at least 8), linear probing bounded by a per-table
// probe bound (4, grown by 4) with a displacement step on insertion,
// backward-shift erase, and growth and shrinking by load factor.
//
// Slots are described by a slot policy (fixed keys: {key, value, empty
// byte}; string keys: {key pointer, hash, value}) and stored in groups of
// eight: the group holds each field of its eight slots side by side, so a
// slot costs only the bytes of its fields, and every key and value, which
// are handed out by reference, lies at an address aligned for its type.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "utils/core/default_hash.h"

namespace ZUtils {

// n rounded up to a multiple of the alignment a.
constexpr size_t slotAlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// Slots per group; every capacity is a multiple of it.
constexpr uint32_t kSlotGroup = 8;

// One slot: its group and its place in the group.
struct SlotRef {
  uint8_t* group;
  uint32_t j;
};

// Group layout of the fixed-size-key kinds: {8 empty bytes, 1 = empty; 8
// keys; 8 values (maps only)}, each array at the first offset aligned for
// it. V = void for sets.
template <class K, class V, class Hash>
struct FixedKeySlots {
  // The slot array is only as aligned as operator new makes it.
  static_assert(alignof(K) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "keys this aligned need an aligned slot array");
  static constexpr size_t kValueSize = [] {
    if constexpr (std::is_void_v<V>) {
      return size_t(0);
    } else {
      static_assert(alignof(V) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                    "values this aligned need an aligned slot array");
      return sizeof(V);
    }
  }();
  static constexpr size_t kValueAlign = [] {
    if constexpr (std::is_void_v<V>) {
      return size_t(1);
    } else {
      return alignof(V);
    }
  }();
  static constexpr size_t kKeysOffset = slotAlignUp(kSlotGroup, alignof(K));
  static constexpr size_t kValuesOffset = slotAlignUp(kKeysOffset + kSlotGroup * sizeof(K), kValueAlign);
  static constexpr size_t kGroupBytes =
      slotAlignUp(kValuesOffset + kSlotGroup * kValueSize, std::max(alignof(K), kValueAlign));
  static constexpr bool kTrivial =
      std::is_trivially_copyable_v<K> && (std::is_void_v<V> || std::is_trivially_copyable_v<V>);
  static constexpr bool kOwnsResources =
      !std::is_trivially_destructible_v<K> || (!std::is_void_v<V> && !std::is_trivially_destructible_v<V>);

  static size_t bytesFor(uint32_t capacity) { return size_t(capacity / kSlotGroup) * kGroupBytes; }
  static SlotRef at(uint8_t* base, uint32_t i) {
    return {base + size_t(i / kSlotGroup) * kGroupBytes, i % kSlotGroup};
  }
  static void initEmpty(uint8_t* base, uint32_t capacity) {
    for (uint32_t g = 0; g < capacity / kSlotGroup; ++g)
      std::memset(base + size_t(g) * kGroupBytes, 1, kSlotGroup);
  }

  static bool isEmpty(SlotRef s) { return s.group[s.j] != 0; }
  static void setEmpty(SlotRef s) { s.group[s.j] = 1; }
  static void* keyAt(SlotRef s) { return s.group + kKeysOffset + s.j * sizeof(K); }
  static void* valueAt(SlotRef s) { return s.group + kValuesOffset + s.j * kValueSize; }
  static K& key(SlotRef s) { return *std::launder(static_cast<K*>(keyAt(s))); }
  template <class W = V>
  static W& value(SlotRef s) {
    return *std::launder(static_cast<W*>(valueAt(s)));
  }
  // Keys that are plain bytes are loaded with memcpy.
  static auto loadKey(SlotRef s) -> std::conditional_t<std::is_trivially_copyable_v<K>, K, const K&> {
    if constexpr (std::is_trivially_copyable_v<K>) {
      K k;
      std::memcpy(static_cast<void*>(&k), keyAt(s), sizeof(K));
      return k;
    } else {
      return key(s);
    }
  }
  static uint32_t slotHash(SlotRef s) { return Hash()(loadKey(s)); }

  template <class KeyArg, class... ValueArg>
  static void construct(SlotRef s, KeyArg&& k, ValueArg&&... v) {
    ::new (keyAt(s)) K(std::forward<KeyArg>(k));
    if constexpr (!std::is_void_v<V>) {
      try {
        ::new (valueAt(s)) V(std::forward<ValueArg>(v)...);
      } catch (...) {
        key(s).~K();
        throw;
      }
    }
    s.group[s.j] = 0;
  }
  static void destroy(SlotRef s) {
    if constexpr (!std::is_trivially_destructible_v<K>) key(s).~K();
    if constexpr (!std::is_void_v<V> && !std::is_trivially_destructible_v<V>) value(s).~V();
  }
  // dst is empty; src's contents end destroyed (the caller marks it empty).
  static void moveTo(SlotRef dst, SlotRef src) {
    if constexpr (kTrivial) {
      std::memcpy(keyAt(dst), keyAt(src), sizeof(K));
      if constexpr (!std::is_void_v<V>) std::memcpy(valueAt(dst), valueAt(src), sizeof(V));
    } else {
      ::new (keyAt(dst)) K(std::move(key(src)));
      if constexpr (!std::is_void_v<V>) ::new (valueAt(dst)) V(std::move(value(src)));
      destroy(src);
    }
    dst.group[dst.j] = 0;
  }
  static void copyTo(SlotRef dst, SlotRef src) {
    if constexpr (kTrivial) {
      moveTo(dst, src);
    } else if constexpr (std::is_void_v<V>) {
      construct(dst, key(src));
    } else {
      construct(dst, key(src), value(src));
    }
  }
};

// Core of every hash container: the header fields and the algorithms on
// slot indices. The container types add how keys are stored and compared.
template <class Slots>
class HashTableCore {
 public:
  static constexpr uint32_t kMinCapacity = 8;
  static_assert(kMinCapacity % kSlotGroup == 0, "capacities hold whole groups");
  static constexpr uint32_t kInitialProbeBound = 4;

  uint32_t capacity() const { return m_capacity; }
  uint32_t count() const { return m_count; }
  uint32_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  uint32_t probeBound() const { return m_probeBound; }
  float minLoad() const { return m_minLoad; }
  float maxLoad() const { return m_maxLoad; }
  uint32_t expectedCount() const { return m_expectedCount; }

  // Owners walk slots 0 .. capacity - 1 and take the occupied ones.
  bool isOccupied(uint32_t i) const { return !Slots::isEmpty(slot(i)); }

  // Sizes and empties the table. The capacity is the smallest power of two,
  // at least 8, that holds `expected` at the requested maximum load; the
  // stored maximum load is capped at 0.85 so that every probe run ends, the
  // minimum at 0.4 times the requested maximum.
  void init(uint32_t expected, float maxLoad, float minLoad) {
    // A maximum load that is not positive would double the table on every
    // insertion; such a request gets the default instead.
    if (!(maxLoad > 0.0f)) maxLoad = 0.8f;
    if (std::isnan(minLoad)) minLoad = 0.0f;
    uint64_t capacity = kMinCapacity;
    while (double(capacity) * maxLoad < double(expected) && capacity < (uint64_t(1) << 31)) capacity *= 2;
    uint8_t* fresh = allocateEmpty(uint32_t(capacity));
    releaseSlots();
    m_slots = fresh;
    m_capacity = uint32_t(capacity);
    m_count = 0;
    m_probeBound = kInitialProbeBound;
    m_minLoad = std::min(minLoad, 0.4f * maxLoad);
    m_maxLoad = std::min(maxLoad, 0.85f);
    m_expectedCount = expected;
    updateThresholds();
  }

  // Frees what the slots own and starts again with the stored expected count
  // and loads.
  void clear() { init(m_expectedCount, m_maxLoad, m_minLoad); }

  // Grows once, so that `more` further insertions find room without growing
  // (only a probe run too long for the bound may still grow the table).
  void reserve(uint32_t more) {
    const uint64_t wanted = uint64_t(m_count) + more;
    uint32_t capacity = m_capacity;
    while (capacity < (uint32_t(1) << 31) && firstCountAbove(m_maxLoad, capacity) < wanted) capacity *= 2;
    if (capacity != m_capacity) rehash(capacity);
  }

 protected:
  HashTableCore(uint32_t expected, float maxLoad, float minLoad) { init(expected, maxLoad, minLoad); }
  HashTableCore(const HashTableCore& other)
      : m_capacity(other.m_capacity),
        m_count(other.m_count),
        m_probeBound(other.m_probeBound),
        m_minLoad(other.m_minLoad),
        m_maxLoad(other.m_maxLoad),
        m_expectedCount(other.m_expectedCount),
        m_growAt(other.m_growAt),
        m_shrinkBelow(other.m_shrinkBelow) {
    // Same capacity and slot positions, so the copy keeps every invariant.
    m_slots = allocateEmpty(m_capacity);
    uint32_t i = 0;
    try {
      for (; i < m_capacity; ++i) {
        if (!Slots::isEmpty(other.slot(i))) Slots::copyTo(slot(i), other.slot(i));
      }
    } catch (...) {
      m_capacity = i;  // only the slots before i were filled
      releaseSlots();
      throw;
    }
  }
  // The source is left as a cleared table, so it stays usable.
  HashTableCore(HashTableCore&& other)
      : HashTableCore(other.m_expectedCount, other.m_maxLoad, other.m_minLoad) {
    swapFields(other);
  }
  HashTableCore& operator=(const HashTableCore& other) {
    if (this != &other) {
      HashTableCore copy(other);
      swapFields(copy);
    }
    return *this;
  }
  HashTableCore& operator=(HashTableCore&& other) {
    if (this != &other) {
      swapFields(other);
      other.clear();
    }
    return *this;
  }
  ~HashTableCore() { releaseSlots(); }

  SlotRef slot(uint32_t i) const { return Slots::at(m_slots, i); }

  // The key's slot index, or the capacity when it is absent: at most
  // probe-bound slots from the home slot, stopping at the first empty one.
  template <class Eq>
  uint32_t findIndex(uint32_t hash, Eq&& eq) const {
    const uint32_t mask = m_capacity - 1;
    uint32_t i = hash & mask;
    for (uint32_t d = 0; d < m_probeBound; ++d) {
      const SlotRef s = slot(i);
      if (Slots::isEmpty(s)) break;
      if (eq(s)) return i;
      i = (i + 1) & mask;
    }
    return m_capacity;
  }

  // Finds the key or makes room for it. Answers {slot, true} with an empty
  // slot that the caller fills and then counts (commitInsert), or {slot,
  // false} for a key already present. With lookup false the search is
  // skipped and a new slot is always made.
  template <class Eq>
  std::pair<uint32_t, bool> insertIndex(uint32_t hash, Eq&& eq, bool lookup) {
    for (;;) {
      if (m_count >= m_growAt) rehash(m_capacity * 2);
      const uint32_t mask = m_capacity - 1;
      const uint32_t home = hash & mask;
      uint32_t d = 0;
      // One pass finds the key (only within the bound, where it can lie) and
      // the first empty slot.
      for (;; ++d) {
        const SlotRef s = slot((home + d) & mask);
        if (Slots::isEmpty(s)) break;
        if (lookup && d < m_probeBound && eq(s)) return {(home + d) & mask, false};
      }
      bool restart = false;
      while (d >= m_probeBound) {
        if (displace(m_slots, mask, m_probeBound, home, d)) continue;
        // Long runs in a table at least half full: grow instead of probing
        // further.
        if (m_probeBound > 31 && float(m_count) / float(m_capacity) >= 0.5f) {
          rehash(m_capacity * 2);
          restart = true;
          break;
        }
        m_probeBound += 4;
      }
      if (!restart) return {(home + d) & mask, true};
    }
  }
  void commitInsert() { ++m_count; }
  // Gives up a slot that insertIndex made when filling it failed: the hole
  // is closed as an erase would, so every key stays reachable.
  void abandonInsert(uint32_t i) { shiftBack(i); }

  // Removes in one pass every entry whose slot index `drop` answers true for
  // (asked once per entry), then rebuilds the table once, at the capacity
  // that erasing them one by one would leave. Answers how many went.
  template <class Drop>
  uint32_t eraseWhere(Drop&& drop) {
    uint32_t removed = 0;
    try {
      for (uint32_t i = 0; i < m_capacity; ++i) {
        const SlotRef s = slot(i);
        if (Slots::isEmpty(s) || !drop(i)) continue;
        Slots::destroy(s);
        Slots::setEmpty(s);
        ++removed;
      }
    } catch (...) {
      // The holes break probe runs; a rebuild closes them.
      m_count -= removed;
      if (removed) rehash(m_capacity);
      throw;
    }
    if (removed == 0) return 0;
    m_count -= removed;
    uint32_t capacity = m_capacity;
    while (m_count < shrinkThreshold(capacity)) capacity /= 2;
    rehash(capacity);
    return removed;
  }

  // Removes the entry at slot i (which must be occupied).
  void eraseIndex(uint32_t i) {
    const SlotRef s = slot(i);
    Slots::destroy(s);
    Slots::setEmpty(s);
    shiftBack(i);
    --m_count;
    if (m_count < m_shrinkBelow) rehash(m_capacity / 2);
  }

  void rehash(uint32_t newCapacity) {
    if (newCapacity < kMinCapacity) throw std::bad_alloc();  // doubling past 2^31 slots
    uint8_t* const fresh = allocateEmpty(newCapacity);
    uint8_t* const old = m_slots;
    const uint32_t oldCapacity = m_capacity;
    // Locals: the slot writes go through byte pointers, which would make the
    // compiler reload every member after each of them.
    const uint32_t mask = newCapacity - 1;
    uint32_t bound = kInitialProbeBound;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
      const SlotRef s = Slots::at(old, i);
      if (Slots::isEmpty(s)) continue;
      const uint32_t home = Slots::slotHash(s) & mask;
      uint32_t d = 0;
      while (!Slots::isEmpty(Slots::at(fresh, (home + d) & mask))) ++d;
      while (d >= bound) {
        if (!displace(fresh, mask, bound, home, d)) bound += 4;
      }
      Slots::moveTo(Slots::at(fresh, (home + d) & mask), s);
    }
    m_slots = fresh;
    m_capacity = newCapacity;
    m_probeBound = bound;
    ::operator delete(old);
    updateThresholds();
  }

 private:
  uint8_t* allocateEmpty(uint32_t capacity) const {
    auto* p = static_cast<uint8_t*>(::operator new(Slots::bytesFor(capacity)));
    Slots::initEmpty(p, capacity);
    return p;
  }

  void releaseSlots() {
    if (!m_slots) return;
    if constexpr (Slots::kOwnsResources) {
      for (uint32_t i = 0; i < m_capacity; ++i) {
        const SlotRef s = slot(i);
        if (!Slots::isEmpty(s)) Slots::destroy(s);
      }
    }
    ::operator delete(m_slots);
    m_slots = nullptr;
  }

  void swapFields(HashTableCore& o) {
    std::swap(m_slots, o.m_slots);
    std::swap(m_capacity, o.m_capacity);
    std::swap(m_count, o.m_count);
    std::swap(m_probeBound, o.m_probeBound);
    std::swap(m_minLoad, o.m_minLoad);
    std::swap(m_maxLoad, o.m_maxLoad);
    std::swap(m_expectedCount, o.m_expectedCount);
    std::swap(m_growAt, o.m_growAt);
    std::swap(m_shrinkBelow, o.m_shrinkBelow);
  }

  // Displacement step: the free slot F lies d >= B slots after `home`. From
  // the farthest to the nearest of the B slots before F, the first entry that
  // would still lie within the bound of its own home moves into F; the slot
  // it leaves is the new free slot.
  static bool displace(uint8_t* base, uint32_t mask, uint32_t bound, uint32_t home, uint32_t& d) {
    const uint32_t f = (home + d) & mask;
    for (uint32_t i = 0; i < bound; ++i) {
      const SlotRef sp = Slots::at(base, (f - bound + i) & mask);
      const uint32_t h = Slots::slotHash(sp) & mask;
      if (((f - h) & mask) < bound) {
        Slots::moveTo(Slots::at(base, f), sp);
        Slots::setEmpty(sp);
        d -= bound - i;
        return true;
      }
    }
    return false;
  }

  // Backward shift from the hole: an entry within the bound after the hole
  // moves into it unless its home lies in (hole, entry]; it then leaves the
  // next hole.
  void shiftBack(uint32_t hole) {
    const uint32_t mask = m_capacity - 1;
    uint32_t j = 1;
    while (j < m_probeBound) {
      const uint32_t at = (hole + j) & mask;
      const SlotRef s = slot(at);
      if (Slots::isEmpty(s)) break;
      const uint32_t fromHole = (Slots::slotHash(s) - hole) & mask;
      if (fromHole == 0 || fromHole > j) {
        Slots::moveTo(slot(hole), s);
        Slots::setEmpty(s);
        hole = at;
        j = 1;
      } else {
        ++j;
      }
    }
  }

  // The load tests count / capacity > maximum and minimum > count /
  // capacity, evaluated in float, turned into count thresholds once per
  // capacity so that insertion and erase only compare integers.
  static uint32_t firstCountAbove(float load, uint32_t capacity) {
    auto above = [&](int64_t c) { return float(c) / float(capacity) > load; };
    int64_t c = std::clamp<int64_t>(int64_t(double(load) * capacity), 0, int64_t(1) << 40);
    while (c > 0 && above(c - 1)) --c;
    while (!above(c)) ++c;
    return uint32_t(std::min<int64_t>(c, UINT32_MAX));
  }
  // The count below which a table of `capacity` slots halves; 0 when it
  // may not.
  uint32_t shrinkThreshold(uint32_t capacity) const {
    // Shrinking stops at the capacity that holds the expected count, and
    // never goes below the minimum capacity.
    const uint32_t half = capacity / 2;
    const bool mayShrink = half >= kMinCapacity && float(half) * m_maxLoad >= float(m_expectedCount);
    if (!mayShrink || !(m_minLoad > 0.0f)) return 0;
    // Smallest count for which minimum > count / capacity is false.
    auto below = [&](int64_t c) { return m_minLoad > float(c) / float(capacity); };
    int64_t c = std::clamp<int64_t>(int64_t(double(m_minLoad) * capacity), 0, capacity);
    while (c > 0 && !below(c - 1)) --c;
    while (below(c)) ++c;
    return uint32_t(c);
  }
  void updateThresholds() {
    m_growAt = firstCountAbove(m_maxLoad, m_capacity);
    m_shrinkBelow = shrinkThreshold(m_capacity);
  }

  uint8_t* m_slots = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint32_t m_probeBound = kInitialProbeBound;
  float m_minLoad = 0.25f;
  float m_maxLoad = 0.8f;
  uint32_t m_expectedCount = 10;
  uint32_t m_growAt = 0;
  uint32_t m_shrinkBelow = 0;
};

// Position in a container: {table, slot index}; the end is the capacity.
// Incrementing moves to the next occupied slot.
template <class Table>
class HashIterator {
 public:
  HashIterator() = default;
  HashIterator(Table* table, uint32_t index) : m_table(table), m_index(index) {}

  uint32_t index() const { return m_index; }
  decltype(auto) key() const { return m_table->key(m_index); }
  decltype(auto) value() const { return m_table->value(m_index); }
  decltype(auto) operator*() const { return m_table->key(m_index); }

  HashIterator& operator++() {
    const uint32_t capacity = m_table->capacity();
    do {
      ++m_index;
    } while (m_index < capacity && !m_table->isOccupied(m_index));
    return *this;
  }
  bool operator==(const HashIterator& o) const { return m_index == o.m_index; }

 private:
  Table* m_table = nullptr;
  uint32_t m_index = 0;
};

template <class Table>
HashIterator<Table> hashBegin(Table* table) {
  uint32_t i = 0;
  while (i < table->capacity() && !table->isOccupied(i)) ++i;
  return HashIterator<Table>(table, i);
}

}  // namespace ZUtils
