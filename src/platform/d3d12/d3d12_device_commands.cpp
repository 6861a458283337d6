// The device's calls for fences, shared handles and copy footprints.
#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {

// Creates fences and timestamp query heaps, passes fences and heaps on through shared handles, and
// works out copy footprints. Calls that hand back an object or handle clear the caller's output
// before doing anything that can fail, so a failed call leaves no stale pointer there.
// CreateSharedHandle and OpenSharedHandle form a pair: the second resolves what the first made,
// trying fences before heaps. GetCopyableFootprints returns nothing, so it signals failure through
// the values it writes.
HRESULT Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) {
  if (fence) *fence = nullptr;
  if (flags &
      ~(D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER | D3D12_FENCE_FLAG_NON_MONITORED))
    return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateFence); FAILED(hr)) return hr;
  return returnObject(new Fence(this, initialValue, flags), riid, fence);
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** heap) {
  if (heap) *heap = nullptr;
  if (!desc || desc->Count == 0) return E_INVALIDARG;
  if (desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP &&
      desc->Type != D3D12_QUERY_HEAP_TYPE_COPY_QUEUE_TIMESTAMP)
    return E_NOTIMPL;
  const UINT nodes = GetNodeCount();
  // A mask may name one node or be 0: m & (m - 1) is nonzero once two bits are set, so 3 fails,
  // and with two nodes 4 >> 2 = 1 fails too. The shift is capped at 31 because shifting a 32-bit
  // value by 32 is undefined.
  if ((desc->NodeMask & (desc->NodeMask - 1)) || (desc->NodeMask >> std::min(nodes, 31u)))
    return E_INVALIDARG;
  return returnObject(new QueryHeap(this, *desc), riid, heap);
}

HRESULT Device::CreateSharedHandle(ID3D12DeviceChild* object, const void*, UINT, LPCWSTR name,
                                   HANDLE* handle) {
  if (!handle) return E_INVALIDARG;
  *handle = nullptr;
  if (!object) return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateSharedHandle); FAILED(hr)) return hr;
  // The name only matters to opening by name, which no caller does.
  (void)name;
  ID3D12Fence* fence = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&fence)))) {
    *handle = Fence::from(fence)->createSharedHandle();
    // QueryInterface added a reference just for this lookup, so it is dropped whether or not a
    // handle came back.
    fence->Release();
    return *handle ? S_OK : E_INVALIDARG;
  }
  ID3D12Heap* heap = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&heap)))) {
    *handle = Heap::from(heap)->createSharedHandle();
    heap->Release();
    return *handle ? S_OK : E_INVALIDARG;
  }
  return E_NOTIMPL;
}

HRESULT Device::OpenSharedHandle(HANDLE handle, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (Fence* fence = Fence::fromSharedHandle(handle)) return fence->QueryInterface(riid, object);
  Heap* heap = Heap::fromSharedHandle(handle);
  if (!heap) return E_INVALIDARG;
  // A heap opened on its own device is the heap itself; elsewhere a view of its memory.
  if (heap->device() == this) return heap->QueryInterface(riid, object);
  if (!(heap->GetDesc().Flags & D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER)) {
    reportValidation("OpenSharedHandle: a heap shared with another adapter needs the cross-adapter flag");
    return E_INVALIDARG;
  }
  return returnObject(new Heap(this, heap), riid, object);
}

void Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT firstSubresource, UINT count,
                                   UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                   UINT* rowCounts, UINT64* rowSizes, UINT64* totalBytes) {
  ResourceLayout layout;
  // Preset for the case where the layout succeeds but the range check then fails, since
  // copyableFootprints is given no way to supply a reason.
  const char* why = "the subresource range is outside the resource";
  if (desc && computeResourceLayout(*desc, layout, &why) == S_OK &&
      copyableFootprints(layout, firstSubresource, count, baseOffset, layouts, rowCounts, rowSizes,
                         totalBytes))
    return;
  // As the runtime answers: every output filled with all ones.
  reportValidation("GetCopyableFootprints: %s", desc ? why : "no description");
  if (layouts) std::memset(layouts, 0xFF, sizeof(*layouts) * count);
  if (rowCounts) std::memset(rowCounts, 0xFF, sizeof(*rowCounts) * count);
  if (rowSizes) std::memset(rowSizes, 0xFF, sizeof(*rowSizes) * count);
  if (totalBytes) *totalBytes = UINT64_MAX;
}

}  // namespace d3d12
