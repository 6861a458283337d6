/*
 * Shares one object among SharedPtr owners and lets WeakPtr observers reach it without keeping it
 * alive. Both pointer types carry the object's address and its control block, and each copy, move
 * or reset adjusts or hands over a count there. When the last use goes, the object is destroyed;
 * the block outlives it until the last weak reference goes. makeShared puts the object inside the
 * block, while the pointer constructor allocates a separate block for an existing object.
 */
#pragma once
// Reference-counted ownership with weak references: one control block per
// object holds the use count and the weak count (the strong owners together
// hold one weak reference, as the last of them releases the block only when
// no weak reference is left).
#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace Ostrel {

namespace Detail {

class ControlBlockBase {
 public:
  ControlBlockBase();
  virtual ~ControlBlockBase();
  // Relaxed order is enough, as the caller already holds a use that keeps the object alive.
  void addUse() { m_uses.fetch_add(1, std::memory_order_relaxed); }
  void addWeak() { m_weaks.fetch_add(1, std::memory_order_relaxed); }
  // Adds a use unless the object is gone already.
  bool tryAddUse() {
    long n = m_uses.load(std::memory_order_relaxed);
    // The count is raised only from a positive value; a plain increment could bring a destroyed
    // object back from 0. A failed exchange reloads n and tests it again.
    while (n > 0)
      if (m_uses.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    return false;
  }
  void releaseUse() {
    if (m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The owners' joint weak reference is dropped only after the object is destroyed, so a
      // WeakPtr inside the object that points to itself cannot free the block during the
      // destructor.
      destroyObject();
      releaseWeak();
    }
  }
  void releaseWeak() {
    if (m_weaks.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long useCount() const { return m_uses.load(std::memory_order_acquire); }
  // Weak references held apart from the strong owners.
  long weakCount() const {
    const long w = m_weaks.load(std::memory_order_acquire);
    // Two owners and one WeakPtr give m_weaks 2 and a result of 1; once the owners are gone,
    // m_weaks is 1 and is returned as it is.
    return useCount() > 0 ? w - 1 : w;
  }

 protected:
  virtual void destroyObject() = 0;

 private:
  // Starts at 1 for the SharedPtr that creates the block, which therefore does not call addUse().
  std::atomic<long> m_uses{1};
  std::atomic<long> m_weaks{1};
};

// Control blocks alive in the process, for leak checks.
long liveControlBlocks();

template <class T>
class InlineControlBlock final : public ControlBlockBase {
 public:
  template <class... Args>
  explicit InlineControlBlock(Args&&... args) {
    ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
  }
  T* object() { return std::launder(reinterpret_cast<T*>(m_storage)); }

 protected:
  void destroyObject() override { object()->~T(); }

 private:
  // Raw bytes, so freeing the block does not run T's destructor a second time. The memory stays
  // taken until the last WeakPtr is gone.
  alignas(T) unsigned char m_storage[sizeof(T)];
};

template <class T>
class PointerControlBlock final : public ControlBlockBase {
 public:
  explicit PointerControlBlock(T* p) : m_object(p) {}

 protected:
  // Deletes through the type given at construction, even if the last owner is a SharedPtr to a
  // base class.
  void destroyObject() override { delete m_object; }

 private:
  T* m_object;
};

}  // namespace Detail

template <class T>
class WeakPtr;

template <class T>
class SharedPtr {
 public:
  SharedPtr() = default;
  SharedPtr(std::nullptr_t) {}
  // Takes ownership of an object made with new.
  explicit SharedPtr(T* p) : m_object(p), m_block(p ? new Detail::PointerControlBlock<T>(p) : nullptr) {}
  SharedPtr(const SharedPtr& o) : m_object(o.m_object), m_block(o.m_block) {
    if (m_block) m_block->addUse();
  }
  SharedPtr(SharedPtr&& o) noexcept : m_object(o.m_object), m_block(o.m_block) {
    o.m_object = nullptr;
    o.m_block = nullptr;
  }
  template <class U>
  SharedPtr(const SharedPtr<U>& o) : m_object(o.m_object), m_block(o.m_block) {
    if (m_block) m_block->addUse();
  }
  template <class U>
  SharedPtr(SharedPtr<U>&& o) noexcept : m_object(o.m_object), m_block(o.m_block) {
    o.m_object = nullptr;
    o.m_block = nullptr;
  }
  ~SharedPtr() { reset(); }
  // Taking o by value serves copy and move alike and makes self-assignment harmless; the old
  // object is released when o goes out of scope.
  SharedPtr& operator=(SharedPtr o) noexcept {
    swap(o);
    return *this;
  }
  void swap(SharedPtr& o) noexcept {
    std::swap(m_object, o.m_object);
    std::swap(m_block, o.m_block);
  }
  void reset() {
    if (m_block) m_block->releaseUse();
    m_object = nullptr;
    m_block = nullptr;
  }
  T* get() const { return m_object; }
  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  long useCount() const { return m_block ? m_block->useCount() : 0; }
  long weakCount() const { return m_block ? m_block->weakCount() : 0; }
  friend bool operator==(const SharedPtr& a, const SharedPtr& b) { return a.m_object == b.m_object; }
  friend bool operator==(const SharedPtr& a, std::nullptr_t) { return a.m_object == nullptr; }

 private:
  template <class U>
  friend class SharedPtr;
  template <class U>
  friend class WeakPtr;
  template <class U, class... Args>
  friend SharedPtr<U> makeShared(Args&&... args);
  // Adopts a use that is already counted: the initial one in makeShared, or the one lock() has
  // just added.
  SharedPtr(T* object, Detail::ControlBlockBase* block) : m_object(object), m_block(block) {}

  T* m_object = nullptr;
  Detail::ControlBlockBase* m_block = nullptr;
};

template <class T, class... Args>
SharedPtr<T> makeShared(Args&&... args) {
  auto* block = new Detail::InlineControlBlock<T>(std::forward<Args>(args)...);
  return SharedPtr<T>(block->object(), block);
}

template <class T>
class WeakPtr {
 public:
  WeakPtr() = default;
  template <class U>
  WeakPtr(const SharedPtr<U>& s) : m_object(s.m_object), m_block(s.m_block) {
    if (m_block) m_block->addWeak();
  }
  WeakPtr(const WeakPtr& o) : m_object(o.m_object), m_block(o.m_block) {
    if (m_block) m_block->addWeak();
  }
  WeakPtr& operator=(WeakPtr o) noexcept {
    std::swap(m_object, o.m_object);
    std::swap(m_block, o.m_block);
    return *this;
  }
  ~WeakPtr() { reset(); }
  void reset() {
    if (m_block) m_block->releaseWeak();
    m_object = nullptr;
    m_block = nullptr;
  }
  SharedPtr<T> lock() const {
    // The use is added before the SharedPtr is built, so the object cannot go away in between.
    // m_object may dangle once the owners are gone, and is handed out only after this succeeds.
    if (m_block && m_block->tryAddUse()) return SharedPtr<T>(m_object, m_block);
    return {};
  }
  // Only a snapshot: another thread may release the last use right after a false result, so call
  // lock() to use the object.
  bool expired() const { return useCount() == 0; }
  long useCount() const { return m_block ? m_block->useCount() : 0; }
  long weakCount() const { return m_block ? m_block->weakCount() : 0; }

 private:
  T* m_object = nullptr;
  Detail::ControlBlockBase* m_block = nullptr;
};

}  // namespace Ostrel
