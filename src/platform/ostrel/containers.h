#pragma once
// The library's small value types: a growable stack, an optional with a
// fixed layout, views, fixed arrays, flag sets and callables.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ostrel/ostrel_lib.h"

namespace Ostrel {

template <class Signature>
using Function = std::function<Signature>;

template <class T, std::size_t N>
using StaticArray = std::array<T, N>;

// Storage from the library's allocator, aligned for T (at least 4).
struct HeapAllocator {
  static void* allocate(std::size_t bytes, std::size_t alignment) {
    return ostrelMalloc(bytes, std::max<std::size_t>(alignment, 4));
  }
  static void release(void* p) {
    if (p) Detail::ostrelFreeNonNull(p);
  }
};

// A contiguous growable array. When it must grow, the new capacity is the
// larger of the capacity asked for and 1.5 times the old one.
template <class T, class Allocator = HeapAllocator>
class Stack {
 public:
  Stack() = default;
  Stack(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& t : items) push_back(t);
  }
  Stack(const Stack& o) {
    reserve(o.m_size);
    for (const T& t : o) push_back(t);
  }
  Stack(Stack&& o) noexcept : m_data(o.m_data), m_size(o.m_size), m_capacity(o.m_capacity) {
    o.m_data = nullptr;
    o.m_size = o.m_capacity = 0;
  }
  Stack& operator=(Stack o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_size, o.m_size);
    std::swap(m_capacity, o.m_capacity);
    return *this;
  }
  ~Stack() {
    clear();
    Allocator::release(m_data);
  }

  std::size_t size() const { return m_size; }
  std::size_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T& operator[](std::size_t i) { return m_data[i]; }
  const T& operator[](std::size_t i) const { return m_data[i]; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_size; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_size; }
  T& back() { return m_data[m_size - 1]; }
  const T& back() const { return m_data[m_size - 1]; }

  // The capacity rule of every growth: max(request, 1.5 * capacity).
  static std::size_t grownCapacity(std::size_t capacity, std::size_t request) {
    return std::max(request, capacity + capacity / 2);
  }

  void reserve(std::size_t n) {
    if (n > m_capacity) reallocate(n);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (m_size == m_capacity) reallocate(grownCapacity(m_capacity, m_size + 1));
    T* p = ::new (static_cast<void*>(m_data + m_size)) T(std::forward<Args>(args)...);
    ++m_size;
    return *p;
  }
  // Makes room for n more elements at the end and answers the first of
  // them, unconstructed: the caller constructs every one of them (placement
  // new) before the stack is used in any other way.
  T* growUninitialised(std::size_t n) {
    if (m_size + n > m_capacity) reallocate(grownCapacity(m_capacity, m_size + n));
    // Not named "slots": Qt defines that word away in every unit that includes it.
    T* room = m_data + m_size;
    m_size += n;
    return room;
  }
  void push_back(const T& t) { emplace_back(t); }
  void push_back(T&& t) { emplace_back(std::move(t)); }
  void pop_back() { m_data[--m_size].~T(); }
  void resize(std::size_t n) {
    if (n > m_capacity) reallocate(grownCapacity(m_capacity, n));
    while (m_size < n) ::new (static_cast<void*>(m_data + m_size++)) T();
    while (m_size > n) pop_back();
  }
  void clear() {
    while (m_size > 0) pop_back();
  }
  // Empties the stack and keeps its storage: destroyAll(first, count) must
  // destroy every element exactly once, in any order and on any threads.
  template <class DestroyAll>
  void clearBy(DestroyAll&& destroyAll) {
    const std::size_t n = m_size;
    m_size = 0;
    destroyAll(m_data, n);
  }
  void shrinkToFit() { reallocate(m_size); }
  // Removes the elements at [first, last), keeping the order of the rest.
  void erase(std::size_t first, std::size_t last) {
    std::move(m_data + last, m_data + m_size, m_data + first);
    for (std::size_t i = last - first; i > 0; --i) pop_back();
  }

 private:
  void reallocate(std::size_t n) {
    T* fresh = n ? static_cast<T*>(Allocator::allocate(n * sizeof(T), alignof(T))) : nullptr;
    for (std::size_t i = 0; i < m_size; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(std::move(m_data[i]));
      m_data[i].~T();
    }
    Allocator::release(m_data);
    m_data = fresh;
    m_capacity = n;
  }

  T* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

// An optional value laid out as the value followed by one engaged byte.
template <class T>
class Optional {
 public:
  Optional() = default;
  Optional(const T& v) { emplace(v); }
  Optional(T&& v) { emplace(std::move(v)); }
  Optional(const Optional& o) {
    if (o.m_engaged) emplace(*o);
  }
  Optional(Optional&& o) noexcept {
    if (o.m_engaged) emplace(std::move(*o));
  }
  Optional& operator=(const Optional& o) {
    if (this != &o) {
      reset();
      if (o.m_engaged) emplace(*o);
    }
    return *this;
  }
  Optional& operator=(Optional&& o) noexcept {
    if (this != &o) {
      reset();
      if (o.m_engaged) emplace(std::move(*o));
    }
    return *this;
  }
  ~Optional() { reset(); }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    T* p = ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    m_engaged = 1;
    return *p;
  }
  void reset() {
    if (m_engaged) ptr()->~T();
    m_engaged = 0;
  }
  bool hasValue() const { return m_engaged != 0; }
  explicit operator bool() const { return hasValue(); }
  T& operator*() { return *ptr(); }
  const T& operator*() const { return *ptr(); }
  T* operator->() { return ptr(); }
  const T* operator->() const { return ptr(); }
  const T& value() const {
    if (!m_engaged) Detail::throwStopException("Ostrel/Optional", __LINE__);
    return *ptr();
  }
  T valueOr(const T& fallback) const { return m_engaged ? *ptr() : fallback; }
  friend bool operator==(const Optional& a, const Optional& b) {
    return a.hasValue() == b.hasValue() && (!a.hasValue() || *a == *b);
  }

  // For the layout checks.
  static constexpr std::size_t engagedOffset() { return sizeof(T); }

 private:
  T* ptr() { return std::launder(reinterpret_cast<T*>(m_storage)); }
  const T* ptr() const { return std::launder(reinterpret_cast<const T*>(m_storage)); }

  alignas(T) unsigned char m_storage[sizeof(T)];
  unsigned char m_engaged = 0;
};

// An optional reference: the referred object, or none.
template <class T>
class Optional<T&> {
 public:
  Optional() = default;
  Optional(T& v) : m_ptr(&v) {}
  bool hasValue() const { return m_ptr != nullptr; }
  explicit operator bool() const { return hasValue(); }
  T& operator*() const { return *m_ptr; }
  T* operator->() const { return m_ptr; }

 private:
  T* m_ptr = nullptr;
};

// A view of contiguous elements it does not own.
template <class T>
class ArrayView {
 public:
  ArrayView() = default;
  ArrayView(T* data, std::size_t size) : m_data(data), m_size(size) {}
  template <std::size_t N>
  ArrayView(T (&a)[N]) : m_data(a), m_size(N) {}
  template <class U, class A>
  ArrayView(const Stack<U, A>& s) : m_data(s.data()), m_size(s.size()) {}
  template <class U>
  ArrayView(const std::vector<U>& v) : m_data(v.data()), m_size(v.size()) {}
  ArrayView(std::initializer_list<std::remove_const_t<T>> l) : m_data(l.begin()), m_size(l.size()) {}
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T* data() const { return m_data; }
  T& operator[](std::size_t i) const { return m_data[i]; }
  T* begin() const { return m_data; }
  T* end() const { return m_data + m_size; }

 private:
  T* m_data = nullptr;
  std::size_t m_size = 0;
};

// A set of flags whose enumerators are single bits.
template <class E>
class Flags {
 public:
  using Bits = std::underlying_type_t<E>;
  constexpr Flags() = default;
  constexpr Flags(E e) : m_bits(Bits(e)) {}
  constexpr bool test(E e) const { return (m_bits & Bits(e)) == Bits(e) && Bits(e) != 0; }
  constexpr Flags& set(E e, bool on = true) {
    m_bits = on ? Bits(m_bits | Bits(e)) : Bits(m_bits & ~Bits(e));
    return *this;
  }
  constexpr Flags operator|(Flags o) const { return fromBits(Bits(m_bits | o.m_bits)); }
  constexpr Flags operator&(Flags o) const { return fromBits(Bits(m_bits & o.m_bits)); }
  constexpr Bits bits() const { return m_bits; }
  constexpr bool empty() const { return m_bits == 0; }
  constexpr bool operator==(const Flags&) const = default;
  static constexpr Flags fromBits(Bits b) {
    Flags f;
    f.m_bits = b;
    return f;
  }

 private:
  Bits m_bits = 0;
};

}  // namespace Ostrel
