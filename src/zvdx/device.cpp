/*
 * Gathers what the renderer needs to know about one GPU node: it keeps the handles it is given,
 * sets up four memory managers on the same node mask and derives the node index, thread count and
 * vendor flag.
 */
#include "zvdx/device.h"

#include <bit>

namespace zvdx {
namespace {

constexpr uint32_t kIntelVendorId = 0x8086;

// Position of the highest set bit: mask 4 gives 2. Zero is handled apart because 0 - 1 would wrap
// to 0xFFFFFFFF.
uint32_t log2Mask(uint32_t mask) { return mask ? uint32_t(std::bit_width(mask) - 1) : 0; }

}  // namespace

// The memory managers receive this before the members declared after them, such as threadCount and
// name, are set, so their constructors must not read those.
Device::Device(ID3D12DevicePtr d3dDevice, uint32_t mask, IDXGIAdapter3Ptr dxgiAdapter, CommandWrapper* direct,
               CommandWrapper* copy, const DeviceInfo& info)
    : device(std::move(d3dDevice)),
      nodeMask(mask),
      nodeIndex(log2Mask(mask)),
      allNodesMask(0),
      adapter(std::move(dxgiAdapter)),
      directWrapper(direct),
      copyWrapper(copy),
      uploadMemory(this,
                   heapProperties(D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                  D3D12_MEMORY_POOL_UNKNOWN, mask),
                   mask),
      writeBackMemory(this,
                      heapProperties(D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK,
                                     D3D12_MEMORY_POOL_L0, mask),
                      mask),
      readbackMemory(this,
                     heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, mask),
                     mask),
      defaultMemory(this,
                    heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, mask),
                    mask),
      threadCount(info.computeUnits * 512),
      name(info.name),
      computeUnits(info.computeUnits),
      memory(info.memory),
      vendorGpuHandle(info.vendorGpuHandle),
      notIntel(true) {
  // Two nodes give (1 << 2) - 1 = 3. The node count is read through the member, as the parameter
  // has been moved from.
  allNodesMask = int32_t((1u << (device->GetNodeCount() & 31)) - 1);
  defaultMemory.budgetCheck = true;
  // A node without an adapter (its factory could not be made) counts as an
  // unknown vendor.
  DXGI_ADAPTER_DESC1 desc;
  if (adapter && SUCCEEDED(adapter->GetDesc1(&desc))) notIntel = desc.VendorId != kIntelVendorId;
}

}  // namespace zvdx
