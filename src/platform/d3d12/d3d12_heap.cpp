#include "platform/d3d12/d3d12_heap.h"

#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {

Heap::Heap(Device* device, const D3D12_HEAP_DESC& desc, MemoryBlock block)
    : DeviceChildBase(device), m_desc(desc), m_block(std::move(block)) {}

Heap::~Heap() { device()->freeBlock(m_block); }

}  // namespace d3d12
