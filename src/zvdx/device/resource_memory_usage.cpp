/*
 * Measures one resource twice, as the runtime's allocation size and as the bytes its pixels take,
 * then books both under device or host memory according to its heap.
 */
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/resource_memory_usage.h"

namespace zvdx {

int formatBytesPerPixel(DXGI_FORMAT format) { return int(d3d12::bytesPerPixel(format)); }

ResourceMemoryUsage getResourceMemoryUsage(const ID3D12DevicePtr& device, ID3D12Resource* resource) {
  if (!resource) return {0, 0, 0, 0};
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  // Asks for the size from the description, so alignment is included: a 100-byte buffer counts as
  // 65536.
  const uint64_t allocated = device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  const bool buffer =
      desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER || desc.Dimension == D3D12_RESOURCE_DIMENSION_UNKNOWN;
  // A buffer's Width is already a byte count and its format is unknown, so its factor is 1.
  const uint64_t bytesPerPixel = buffer ? 1 : uint64_t(formatBytesPerPixel(desc.Format));
  uint64_t data = 0;
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      data = bytesPerPixel * desc.Width;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
      data = bytesPerPixel * desc.Width * desc.Height;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      data = bytesPerPixel * desc.Width * desc.Height * desc.DepthOrArraySize;
      break;
    default:
      break;
  }
  D3D12_HEAP_PROPERTIES heap{};
  resource->GetHeapProperties(&heap, nullptr);
  // In a custom heap the type alone decides nothing; pool L0 is system memory.
  const bool hostVisible =
      heap.Type == D3D12_HEAP_TYPE_UPLOAD || heap.Type == D3D12_HEAP_TYPE_READBACK ||
      (heap.Type == D3D12_HEAP_TYPE_CUSTOM && heap.MemoryPoolPreference == D3D12_MEMORY_POOL_L0);
  return hostVisible ? ResourceMemoryUsage{0, 0, allocated, data}
                     : ResourceMemoryUsage{allocated, data, 0, 0};
}

}  // namespace zvdx
