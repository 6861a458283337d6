#pragma once
// The memory behind a heap or a committed resource: host pages, their GPU
// address range and the adapter memory they are counted in.
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/dxgi_types.h"
#include "platform/d3d12/host_memory.h"

namespace d3d12 {

struct MemoryBlock {
  HostMemory memory;
  D3D12_GPU_VIRTUAL_ADDRESS address = 0;
  UINT64 size = 0;  // bytes counted against the adapter
  UINT node = 0;
  DXGI_MEMORY_SEGMENT_GROUP group = DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
};

}  // namespace d3d12
