/*
 * Keeps an object's private data as a list of GUID-keyed byte blobs, searched in order under a
 * mutex. The object's name is one such blob, which objectName() reads back in two calls, first for
 * the size and then for the bytes.
 */
#include "platform/d3d12/d3d12_object.h"

#include <cstring>

namespace d3d12 {

std::u16string objectName(ID3D12Object* object) {
  if (!object) return {};
  UINT size = 0;
  if (FAILED(object->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, nullptr)) || size == 0) return {};
  // The size is in bytes and the string counts UTF-16 units, so 10 bytes make 5 characters.
  std::u16string name(size / sizeof(char16_t), u'\0');
  if (FAILED(object->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, name.data()))) return {};
  return name;
}

HRESULT PrivateDataStore::get(REFGUID guid, UINT* dataSize, void* data) const {
  if (!dataSize) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  for (const Entry& e : m_entries) {
    if (!(e.guid == guid)) continue;
    const UINT size = UINT(e.bytes.size());
    // Without a buffer this is a size query, which succeeds whatever *dataSize held.
    if (!data) {
      *dataSize = size;
      return S_OK;
    }
    // A buffer that is too small gets no partial copy, only the size it needs.
    if (*dataSize < size) {
      *dataSize = size;
      return DXGI_ERROR_MORE_DATA;
    }
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(data, e.bytes.data(), size);
    *dataSize = size;
    return S_OK;
  }
  *dataSize = 0;
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT PrivateDataStore::set(REFGUID guid, UINT dataSize, const void* data) {
  if (dataSize && !data) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (!(m_entries[i].guid == guid)) continue;
    // The pointer decides, not the size: non-null data with size 0 stores an empty blob and keeps
    // the key.
    if (!data) {
      m_entries.erase(m_entries.begin() + ptrdiff_t(i));  // a null blob removes the key
      return S_OK;
    }
    m_entries[i].bytes.assign(static_cast<const uint8_t*>(data),
                              static_cast<const uint8_t*>(data) + dataSize);
    return S_OK;
  }
  // Removing a key that isn't there changes nothing and still succeeds.
  if (data)
    m_entries.push_back(
        {guid, {static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataSize}});
  return S_OK;
}

}  // namespace d3d12
