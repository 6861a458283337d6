#pragma once
// The reference counting and QueryInterface every object of the device layer
// shares. Counts are exact: AddRef and Release answer the new count of
// references held through interfaces. Objects may also hold each other
// internally (a resource its device, a placed resource its heap) without
// showing in that count, as the GPU runtime does; an object is destroyed when
// both counts are 0.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/d3d12/com_base.h"

namespace d3d12 {

// Objects of this layer alive in the process (tests expect 0 at their end).
int64_t liveObjectCount();

namespace detail {
void objectCreated();
void objectDestroyed();
}  // namespace detail

template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = findInterface<Interface>(riid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(m_refs.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG Release() override {
    const uint64_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return ULONG(left);
  }

  // A reference that keeps the object alive without showing in AddRef's count.
  void retainInternal() { m_refs.fetch_add(kInternal, std::memory_order_relaxed); }
  void releaseInternal() {
    if (m_refs.fetch_sub(kInternal, std::memory_order_acq_rel) == kInternal) delete this;
  }

  // AddRef unless the object is already on its way out (both counts 0);
  // for caches that hold objects without a reference.
  bool tryAddRef() {
    uint64_t r = m_refs.load(std::memory_order_relaxed);
    while (r != 0)
      if (m_refs.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel)) return true;
    return false;
  }

  // References held through interfaces, for tests and diagnostics.
  ULONG publicRefCount() const { return ULONG(m_refs.load(std::memory_order_relaxed)); }

 protected:
  ComObject() { detail::objectCreated(); }
  ~ComObject() override { detail::objectDestroyed(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Lets an object refuse an interface of its chain (a device configured
  // without the ray-tracing device interface).
  virtual bool offersInterface(REFIID riid) const { return true; }

 private:
  static constexpr uint64_t kInternal = uint64_t(1) << 32;

  template <class I>
  void* findInterface(REFIID riid) {
    if (riid == I::kIID) return offersInterface(riid) ? static_cast<I*>(this) : nullptr;
    if constexpr (std::is_same_v<I, IUnknown>)
      return nullptr;
    else
      return findInterface<typename I::Base>(riid);
  }

  // Public references in the low 32 bits, internal ones above.
  std::atomic<uint64_t> m_refs{1};
};

// Hands a new object (holding its creation reference) to a Create call's out
// arguments: with `object` null the object is dropped and the answer is
// S_FALSE, as the runtime answers a creation that would have succeeded.
template <class T>
HRESULT returnObject(T* created, REFIID riid, void** object) {
  if (!object) {
    created->Release();
    return S_FALSE;
  }
  const HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

}  // namespace d3d12
