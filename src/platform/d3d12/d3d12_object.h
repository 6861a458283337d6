#pragma once
// The base interfaces of every GPU object (names and private data, the owning
// device) and the templates that implement them once for all objects.
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/com_ptr.h"

// The private-data key under which SetName keeps an object's name (UTF-16,
// without terminator).
inline constexpr GUID WKPDID_D3DDebugObjectNameW = d3d12::makeIid(0x0900);

struct ID3D12Object : IUnknown {
  static constexpr IID kIID = d3d12::makeIid(0x0200);
  using Base = IUnknown;

  virtual HRESULT GetPrivateData(REFGUID guid, UINT* dataSize, void* data) = 0;
  virtual HRESULT SetPrivateData(REFGUID guid, UINT dataSize, const void* data) = 0;
  virtual HRESULT SetName(LPCWSTR name) = 0;
};

struct ID3D12DeviceChild : ID3D12Object {
  static constexpr IID kIID = d3d12::makeIid(0x0201);
  using Base = ID3D12Object;

  virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
};

struct ID3D12Pageable : ID3D12DeviceChild {
  static constexpr IID kIID = d3d12::makeIid(0x0202);
  using Base = ID3D12DeviceChild;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12Object);

namespace d3d12 {

class Device;

// The name SetName gave an object (empty when it has none).
std::u16string objectName(ID3D12Object* object);

// Keyed blobs of one object; SetName is one of them.
class PrivateDataStore {
 public:
  HRESULT get(REFGUID guid, UINT* dataSize, void* data) const;
  HRESULT set(REFGUID guid, UINT dataSize, const void* data);

 private:
  struct Entry {
    GUID guid;
    std::vector<uint8_t> bytes;
  };
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
};

template <class Interface>
class ObjectBase : public ComObject<Interface> {
 public:
  HRESULT GetPrivateData(REFGUID guid, UINT* dataSize, void* data) override {
    return m_privateData.get(guid, dataSize, data);
  }
  HRESULT SetPrivateData(REFGUID guid, UINT dataSize, const void* data) override {
    return m_privateData.set(guid, dataSize, data);
  }
  HRESULT SetName(LPCWSTR name) override {
    if (!name) return m_privateData.set(WKPDID_D3DDebugObjectNameW, 0, nullptr);
    const std::u16string_view text(name);
    return m_privateData.set(WKPDID_D3DDebugObjectNameW, UINT(text.size() * sizeof(char16_t)), text.data());
  }

 private:
  PrivateDataStore m_privateData;
};

namespace detail {
void retainDevice(Device* device);
void releaseDevice(Device* device);
HRESULT queryDevice(Device* device, REFIID riid, void** object);
}  // namespace detail

// An object made by a device; it keeps the device alive (without showing in
// the device's reference count) for as long as it lives.
template <class Interface>
class DeviceChildBase : public ObjectBase<Interface> {
 public:
  HRESULT GetDevice(REFIID riid, void** device) override {
    return detail::queryDevice(m_device, riid, device);
  }
  Device* device() const { return m_device; }

 protected:
  explicit DeviceChildBase(Device* device) : m_device(device) { detail::retainDevice(m_device); }
  ~DeviceChildBase() override { detail::releaseDevice(m_device); }

 private:
  Device* m_device;
};

}  // namespace d3d12
