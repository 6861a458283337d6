#pragma once
// The COM ground floor of the device layer: scalar types, interface ids and
// IUnknown. Every interface is an abstract struct with a `kIID` and a `Base`
// (the interface it extends), so QueryInterface can walk the chain.
#include <cstddef>
#include <cstdint>

#include "platform/d3d12/hresult.h"

// The same aliases as the Windows-calls layer uses, so code that sees both
// finds one type under each name.
using BOOL = int;
using UINT = uint32_t;
using ULONG = uint32_t;
using INT = int32_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT64 = uint64_t;
using SIZE_T = size_t;
using FLOAT = float;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

struct LUID {
  uint32_t LowPart;
  int32_t HighPart;
  friend constexpr bool operator==(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
  }
};

namespace d3d12 {

// Ids of our own: only this layer hands them out and compares them.
constexpr IID makeIid(uint32_t n) {
  return {n, 0x5a17, 0x4d12, {0x90, 0x1c, 0x53, 0x6f, 0x6c, 0x76, 0x61, 0x6e}};
}

}  // namespace d3d12

struct IUnknown {
  static constexpr IID kIID = d3d12::makeIid(0x0001);

  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects are destroyed by their last Release, never through an interface.
  virtual ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIID;

namespace d3d12 {

template <class T>
constexpr const IID& iidOf(T**) {
  return T::kIID;
}

template <class T>
void** ppvArgs(T** pp) {
  return reinterpret_cast<void**>(pp);
}

}  // namespace d3d12

// The interface id of *pp and pp itself as the void** out argument.
#define IID_PPV_ARGS(pp) ::d3d12::iidOf(pp), ::d3d12::ppvArgs(pp)
