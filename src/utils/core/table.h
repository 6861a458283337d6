#pragma once
// The library's small containers: `Table` (growable array on the general
// heap), `PtrArray` (reference-counted array whose storage may be shared or
// borrowed), `PtrHolder` (sole owner of one heap block) and `ReallocArray`
// (raw array whose block carries its own reallocate and free functions).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

// Growable array. N is the initial grow step: storage grows to the next
// multiple of the step strictly above the requested count, or doubles when
// the step is not positive. Storage never shrinks before freeMem. Slots past
// `count` are live elements that keep their values until overwritten.
//
// The fields are public on purpose: owners index `items` directly, lower
// `count` to drop trailing elements and may change `step`.
template <class T, int N = 100>
class Table {
  // Element types without constructors or destructors live in raw storage;
  // the others in an array made by array new, so every slot is constructed.
  static constexpr bool kRaw =
      std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>;

 public:
  int32_t count = 0;
  int32_t step = N;
  int32_t capacity = 0;
  T* items = nullptr;

  Table() = default;
  Table(const Table& other) : step(other.step) { copyFrom(other); }
  Table(Table&& other) noexcept
      : count(other.count), step(other.step), capacity(other.capacity), items(other.items) {
    other.count = 0;
    other.capacity = 0;
    other.items = nullptr;
  }
  Table& operator=(const Table& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      freeMem();
      count = std::exchange(other.count, 0);
      step = other.step;
      capacity = std::exchange(other.capacity, 0);
      items = std::exchange(other.items, nullptr);
    }
    return *this;
  }
  ~Table() { releaseStorage(items, capacity); }

  // Makes the count n, growing the storage first when it is too small.
  // A negative n is taken as 0 so that 0 <= count <= capacity always holds.
  void setCount(int32_t n, bool exact = false) {
    if (n < 0) n = 0;
    if (n > capacity) grow(n, exact, false);
    count = n;
  }

  // As setCount, but storage allocated by this call is filled with -1 before
  // the old elements are copied in (tables of int).
  void setCountFilled(int32_t n) {
    static_assert(std::is_integral_v<T>, "setCountFilled is for tables of integers");
    if (n < 0) n = 0;
    if (n > capacity) grow(n, false, true);
    count = n;
  }

  // Storage for at least n elements, taken exactly, so that a reader that
  // knows how many elements follow grows the table once.
  void reserve(int32_t n) {
    if (n > capacity) grow(n, true, false);
  }

  void append(const T& value) {
    if (count < capacity) {
      items[count++] = value;
      return;
    }
    T copy(value);  // value may live in the storage that growth releases
    setCount(count + 1);
    items[count - 1] = std::move(copy);
  }
  void append(T&& value) {
    if (count < capacity) {
      items[count++] = std::move(value);
      return;
    }
    T moved(std::move(value));
    setCount(count + 1);
    items[count - 1] = std::move(moved);
  }
  // The element stays constructed in its slot.
  void removeLast() {
    if (count > 0) --count;
  }

  void copyFrom(const Table& other) {
    if (this == &other) return;
    setCount(0);
    setCount(other.count);
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (other.count) std::memcpy(static_cast<void*>(items), other.items, sizeof(T) * size_t(other.count));
    } else {
      for (int32_t i = 0; i < other.count; ++i) items[i] = other.items[i];
    }
  }

  void freeMem() {
    T* old = items;
    const int32_t oldCapacity = capacity;
    count = 0;
    capacity = 0;
    items = nullptr;
    releaseStorage(old, oldCapacity);
  }

  T& operator[](int32_t i) { return items[i]; }
  const T& operator[](int32_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }

 private:
  static int32_t grownCapacity(int32_t n, bool exact, int32_t step, int32_t capacity) {
    if (exact) return n;
    int64_t c;
    if (step > 0) {
      c = int64_t(step) + n - n % step;
    } else if (capacity > 0) {
      c = capacity;
      while (c < n) c *= 2;
    } else {
      c = n;
    }
    // Past INT32_MAX the byte size is beyond any heap; the largest count
    // still satisfies the request and fails in the allocator.
    return int32_t(std::min<int64_t>(c, INT32_MAX));
  }

  // Allocates before touching anything, so a failed allocation (which
  // throws) leaves the table unchanged.
  void grow(int32_t n, bool exact, bool fillMinusOne) {
    const int32_t newCapacity = grownCapacity(n, exact, step, capacity);
    T* fresh;
    if constexpr (kRaw) {
      fresh = static_cast<T*>(::operator new(sizeof(T) * size_t(newCapacity)));
      if (fillMinusOne) std::memset(static_cast<void*>(fresh), 0xFF, sizeof(T) * size_t(newCapacity));
    } else {
      fresh = new T[size_t(newCapacity)];
    }
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (count) std::memcpy(static_cast<void*>(fresh), items, sizeof(T) * size_t(count));
    } else if constexpr (std::is_nothrow_move_assignable_v<T>) {
      for (int32_t i = 0; i < count; ++i) fresh[i] = std::move(items[i]);
    } else {
      try {
        for (int32_t i = 0; i < count; ++i) fresh[i] = items[i];
      } catch (...) {
        delete[] fresh;
        throw;
      }
    }
    T* old = items;
    const int32_t oldCapacity = capacity;
    items = fresh;
    capacity = newCapacity;
    releaseStorage(old, oldCapacity);
  }

  static void releaseStorage(T* p, int32_t) {
    if (!p) return;
    if constexpr (kRaw) {
      ::operator delete(static_cast<void*>(p));
    } else {
      delete[] p;
    }
  }
};

// Control block of a PtrArray whose data was allocated by the library.
struct PtrArrayBlock {
  zorv::AllocateFn allocate;
  zorv::FreeFn free;
  std::atomic<int32_t> references;
};

// Control block of a PtrArray over memory that belongs to another
// component; the array only reports when the last reference is gone.
struct PtrArrayExternalBlock {
  void (*destroy)(PtrArrayExternalBlock* block);
  std::atomic<int32_t> references;
  void (*releaseData)(void* data, size_t bytes, void* userData);
  void* userData;
};

// Reference-counted array. All holders of one control block see the same
// elements (no copy on write); the holder that drops the last reference
// frees the data. Only the count is thread-safe, not the elements.
template <class T>
class PtrArray {
 public:
  enum Ownership : int32_t { kNone = 0, kShared = 1, kExternal = 2 };

  PtrArray() = default;

  // n < 1 gives an empty array. Elements with constructors are default
  // constructed (a CharString starts empty); plain data is left as is.
  explicit PtrArray(int32_t n) {
    if (n < 1) return;
    void* mem = zorv::allocate(sizeof(PtrArrayBlock));
    if (!mem) return;
    auto* block = new (mem) PtrArrayBlock{zorv::allocateFunction(), zorv::freeFunction(), {1}};
    m_control = block;
    m_ownership = kShared;
    void* data = block->allocate(sizeof(T) * size_t(n));
    if (!data) return;  // count 0, the block stays and is freed by freeMem
    m_data = static_cast<T*>(data);
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
      for (int32_t i = 0; i < n; ++i) new (m_data + i) T();
    }
    m_count = n;
  }

  // Takes over one reference of an external block made by the component
  // that owns the data.
  static PtrArray adoptExternal(T* data, int32_t count, PtrArrayExternalBlock* block) {
    PtrArray a;
    if (!block) return a;
    a.m_data = data;
    a.m_control = block;
    a.m_count = count;
    a.m_ownership = kExternal;
    return a;
  }

  // Memory owned elsewhere that must outlive every copy; never freed here.
  static PtrArray borrow(T* data, int32_t count) {
    PtrArray a;
    if (!data || count < 1) return a;
    a.m_data = data;
    a.m_count = count;
    return a;
  }

  PtrArray(const PtrArray& other)
      : m_data(other.m_data),
        m_control(other.m_control),
        m_count(other.m_count),
        m_ownership(other.m_ownership) {
    addReference();
  }
  PtrArray(PtrArray&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_control(std::exchange(other.m_control, nullptr)),
        m_count(std::exchange(other.m_count, 0)),
        m_ownership(std::exchange(other.m_ownership, kNone)) {}

  PtrArray& operator=(const PtrArray& other) {
    if (this == &other) return *this;
    // Taking the new reference first keeps the data alive when both share it.
    PtrArray keep(other);
    *this = std::move(keep);
    return *this;
  }
  PtrArray& operator=(PtrArray&& other) noexcept {
    if (this == &other) return *this;
    freeMem();
    m_data = std::exchange(other.m_data, nullptr);
    m_control = std::exchange(other.m_control, nullptr);
    m_count = std::exchange(other.m_count, 0);
    m_ownership = std::exchange(other.m_ownership, kNone);
    return *this;
  }
  ~PtrArray() { freeMem(); }

  void freeMem() noexcept {
    if (m_control) {
      if (m_ownership == kShared) {
        auto* block = static_cast<PtrArrayBlock*>(m_control);
        if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          if constexpr (!std::is_trivially_destructible_v<T>) {
            for (int32_t i = m_count - 1; i >= 0; --i) m_data[i].~T();
          }
          zorv::FreeFn freeFn = block->free;
          if (m_data) freeFn(m_data);
          block->~PtrArrayBlock();
          freeFn(block);
        }
      } else if (m_ownership == kExternal) {
        auto* block = static_cast<PtrArrayExternalBlock*>(m_control);
        if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          if (block->releaseData) block->releaseData(m_data, sizeof(T) * size_t(m_count), block->userData);
          block->destroy(block);
        }
      }
    }
    m_data = nullptr;
    m_control = nullptr;
    m_count = 0;
    m_ownership = kNone;
  }

  T* data() const { return m_data; }
  void* control() const { return m_control; }
  int32_t count() const { return m_count; }
  int32_t ownership() const { return m_ownership; }
  T& operator[](int32_t i) const { return m_data[i]; }
  T* begin() const { return m_data; }
  T* end() const { return m_data + m_count; }

 private:
  void addReference() {
    if (!m_control) return;
    if (m_ownership == kShared) {
      static_cast<PtrArrayBlock*>(m_control)->references.fetch_add(1, std::memory_order_relaxed);
    } else if (m_ownership == kExternal) {
      static_cast<PtrArrayExternalBlock*>(m_control)->references.fetch_add(1, std::memory_order_relaxed);
    }
  }

  T* m_data = nullptr;
  void* m_control = nullptr;
  int32_t m_count = 0;
  int32_t m_ownership = kNone;
};

// Sole owner of one block of the general heap; freeing runs no destructors.
class PtrHolder {
 public:
  PtrHolder() = default;
  PtrHolder(const PtrHolder&) = delete;
  PtrHolder& operator=(const PtrHolder&) = delete;
  PtrHolder(PtrHolder&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  PtrHolder& operator=(PtrHolder&& other) noexcept {
    if (this != &other) {
      free();
      m_ptr = std::exchange(other.m_ptr, nullptr);
    }
    return *this;
  }
  ~PtrHolder() { free(); }

  // Replaces the held block by a new one of `bytes` bytes; throws
  // std::bad_alloc when the heap has none (the old block is then kept).
  void* allocate(size_t bytes) {
    void* fresh = ::operator new(bytes);
    free();
    m_ptr = fresh;
    return fresh;
  }
  void free() noexcept {
    if (m_ptr) ::operator delete(m_ptr);
    m_ptr = nullptr;
  }
  void* get() const { return m_ptr; }
  template <class T>
  T* as() const {
    return static_cast<T*>(m_ptr);
  }

 private:
  void* m_ptr = nullptr;
};

// Header in front of the elements of a ReallocArray block: the functions
// that made the block, so that whoever grows or frees it uses the same heap.
struct ReallocArrayHeader {
  zorv::ReallocateFn reallocate;
  zorv::FreeFn free;
};
static_assert(sizeof(ReallocArrayHeader) == 16);

// Raw growable array: elements are bytes moved by the reallocate function,
// never constructed or copied one by one; the caller initialises an element
// after making room for it. Growth mode: positive = grow step; -1 = x1.5,
// -2 = x1.75, -3 = x2, other negatives = x1.25 + 2; 0 behaves as ZeroMode
// (x1.5 for material and mesh values, x2 where the schema code wants it).
template <class T, int ZeroMode = -1>
class ReallocArray {
  static_assert(std::is_trivially_copyable_v<T>, "ReallocArray moves elements as bytes");
  static_assert(alignof(T) <= 16, "elements follow a 16-byte header");
  static_assert(ZeroMode < 0, "growth mode 0 stands for one of the negative modes");

 public:
  explicit ReallocArray(int32_t growthMode = 0) : m_growthMode(growthMode) {}
  ReallocArray(const ReallocArray&) = delete;
  ReallocArray& operator=(const ReallocArray&) = delete;
  ReallocArray(ReallocArray&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_count(std::exchange(other.m_count, 0)),
        m_capacity(std::exchange(other.m_capacity, 0)),
        m_growthMode(other.m_growthMode) {}
  ReallocArray& operator=(ReallocArray&& other) noexcept {
    if (this != &other) {
      freeMem();
      m_data = std::exchange(other.m_data, nullptr);
      m_count = std::exchange(other.m_count, 0);
      m_capacity = std::exchange(other.m_capacity, 0);
      m_growthMode = other.m_growthMode;
    }
    return *this;
  }
  ~ReallocArray() { freeMem(); }

  // Capacity chosen for a request of n > count elements.
  static int32_t chosenCapacity(int32_t n, bool exact, int32_t capacity, int32_t growthMode) {
    if (exact || n <= capacity) return n;
    const int64_t c = capacity;
    int64_t mode = growthMode == 0 ? ZeroMode : growthMode;
    int64_t grown;
    if (mode > 0) {
      grown = mode + n - n % mode;
    } else if (mode == -1) {
      grown = c + (c >> 1);
    } else if (mode == -2) {
      grown = c + (c >> 1) + (c >> 2);
    } else if (mode == -3) {
      grown = 2 * c;
    } else {
      grown = c + (c >> 2) + 2;
    }
    return int32_t(std::clamp<int64_t>(grown, n, INT32_MAX));
  }

  // Makes the count n; false (and nothing changed) when the block could not
  // be reallocated. A negative n is taken as 0.
  bool setCount(int32_t n, bool exact = false) {
    if (n < 0) n = 0;
    if (n > m_count) {
      const int32_t newCapacity = chosenCapacity(n, exact, m_capacity, m_growthMode);
      if (newCapacity > m_capacity || !m_data) {
        const size_t bytes = sizeof(ReallocArrayHeader) + sizeof(T) * size_t(newCapacity);
        ReallocArrayHeader* header;
        if (m_data) {
          ReallocArrayHeader* old = headerOf(m_data);
          header = static_cast<ReallocArrayHeader*>(old->reallocate(old, bytes));
        } else {
          zorv::ReallocateFn reallocate = zorv::reallocateFunction();
          header = static_cast<ReallocArrayHeader*>(reallocate(nullptr, bytes));
          if (header) *header = {reallocate, zorv::freeFunction()};
        }
        if (!header) return false;
        m_data = reinterpret_cast<T*>(header + 1);
        m_capacity = newCapacity;
      }
    }
    m_count = n;
    return true;
  }

  void freeMem() noexcept {
    if (m_data) {
      ReallocArrayHeader* header = headerOf(m_data);
      header->free(header);
    }
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
  }

  T* data() const { return m_data; }
  int32_t count() const { return m_count; }
  int32_t capacity() const { return m_capacity; }
  int32_t growthMode() const { return m_growthMode; }
  void setGrowthMode(int32_t mode) { m_growthMode = mode; }
  T& operator[](int32_t i) const { return m_data[i]; }
  T* begin() const { return m_data; }
  T* end() const { return m_data + m_count; }

 private:
  static ReallocArrayHeader* headerOf(T* data) { return reinterpret_cast<ReallocArrayHeader*>(data) - 1; }

  T* m_data = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  int32_t m_growthMode;
};

}  // namespace ZUtils
