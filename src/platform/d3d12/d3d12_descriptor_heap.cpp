/*
 * Ties a heap's lifetime to the device's list of live heaps and, when it is shader-visible, to a
 * range of GPU addresses.
 */
#include "platform/d3d12/d3d12_descriptor_heap.h"

#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc, HostMemory records)
    : DeviceChildBase(device), m_desc(desc), m_records(std::move(records)) {
  if (m_desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)
    m_gpuAddress = device->addressSpace().map(m_records.data(), UINT64(end() - begin()));
  device->registerDescriptorHeap(this);
}

DescriptorHeap::~DescriptorHeap() {
  // Leaves the device's list first, while the records still exist, so no handle lookup finds a
  // heap whose memory is going.
  device()->unregisterDescriptorHeap(this);
  if (m_gpuAddress) device()->addressSpace().unmap(m_gpuAddress);
}

}  // namespace d3d12
