#pragma once
// One GPU node as the renderer sees it: its device, adapter and node mask,
// its command wrappers and one buffer memory manager per heap kind.
#include <cstdint>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_adapter.h"
#include "utils/char_string.h"
#include "zvdx/device_info.h"
#include "zvdx/memory_manager.h"

namespace zvdx {

class CommandWrapper;

class Device {
 public:
  // Allocates no GPU memory. The wrappers stay the hub's.
  Device(ID3D12DevicePtr device, uint32_t nodeMask, IDXGIAdapter3Ptr adapter, CommandWrapper* direct,
         CommandWrapper* copy, const DeviceInfo& info);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  ID3D12DevicePtr device;
  uint32_t nodeMask;
  uint32_t nodeIndex;    // log2 of the node mask
  int32_t allNodesMask;  // one bit per node of the device
  IDXGIAdapter3Ptr adapter;
  CommandWrapper* directWrapper;
  CommandWrapper* copyWrapper;
  MemoryManager uploadMemory;
  MemoryManager writeBackMemory;  // CPU-visible system memory that shaders may write
  MemoryManager readbackMemory;
  MemoryManager defaultMemory;  // device-local; checks the budget from the start
  int32_t threadCount;          // GPU threads the per-thread scratch buffers are sized for
  ZUtils::CharString name;
  int32_t computeUnits;
  uint64_t memory;
  void* vendorGpuHandle;
  bool notIntel;

  static D3D12_HEAP_PROPERTIES heapProperties(D3D12_HEAP_TYPE type, D3D12_CPU_PAGE_PROPERTY page,
                                              D3D12_MEMORY_POOL pool, uint32_t nodeMask) {
    return {type, page, pool, nodeMask, nodeMask};
  }
};

}  // namespace zvdx
