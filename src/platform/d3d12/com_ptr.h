#pragma once
// Counted interface pointers. Dereferencing an empty one throws ComError
// carrying E_POINTER, as the renderer expects of its COM pointers; converting
// one to a raw pointer never throws.
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/d3d12/com_base.h"

class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr) : m_hr(hr) {
    std::snprintf(m_text, sizeof m_text, "COM error 0x%08X", unsigned(hr));
  }
  HRESULT error() const noexcept { return m_hr; }
  const char* what() const noexcept override { return m_text; }

 private:
  HRESULT m_hr;
  char m_text[32];
};

template <class T>
class ComPtr {
 public:
  using Interface = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
  // Takes a reference of its own (AddRef), as assignment from a raw pointer.
  ComPtr(T* p) noexcept : m_p(p) {  // NOLINT(google-explicit-constructor)
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.m_p) {}
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& o) noexcept { return *this = o.m_p; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    if (p) p->AddRef();
    reset();
    m_p = p;
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  // Adopts a reference the caller owns (no AddRef).
  static ComPtr attach(T* p) noexcept {
    ComPtr r;
    r.m_p = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(m_p, nullptr); }
  void reset() noexcept {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Releases the current reference and answers the slot for a Create call's
  // out argument: `device->CreateHeap(&desc, IID_PPV_ARGS(heap.put()))`.
  T** put() noexcept {
    reset();
    return &m_p;
  }

  T* get() const noexcept { return m_p; }
  operator T*() const noexcept { return m_p; }  // NOLINT(google-explicit-constructor)
  T* operator->() const {
    if (!m_p) throw ComError(E_POINTER);
    return m_p;
  }
  T& operator*() const {
    if (!m_p) throw ComError(E_POINTER);
    return *m_p;
  }

  // QueryInterface into another pointer type; empty when the object does not
  // offer it (or this pointer is empty).
  template <class U>
  ComPtr<U> as() const noexcept {
    ComPtr<U> r;
    if (m_p) m_p->QueryInterface(U::kIID, reinterpret_cast<void**>(r.put()));
    return r;
  }
  template <class U>
  HRESULT queryInterface(ComPtr<U>& out) const noexcept {
    out.reset();
    return m_p ? m_p->QueryInterface(U::kIID, reinterpret_cast<void**>(out.put())) : E_POINTER;
  }

 private:
  T* m_p = nullptr;
};

// `ID3D12DevicePtr` and friends, the names the renderer uses.
#define D3D12_SMARTPTR_TYPEDEF(Interface) using Interface##Ptr = ComPtr<Interface>

D3D12_SMARTPTR_TYPEDEF(IUnknown);
