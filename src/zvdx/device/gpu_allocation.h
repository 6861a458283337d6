#pragma once
// The record behind a GpuResourceRef.
#include <atomic>
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/device/memory_manager.h"

namespace zvdx {

struct GpuAllocation {
  ID3D12ResourcePtr resource;  // null when the resource could not be created
  // Atomic: references are shared by the threads that allocate, record and
  // recycle command slots.
  std::atomic<int32_t> refCount{0};
  MemoryManager* owner = nullptr;
  MemoryManager::Heap* heap = nullptr;  // null for a committed buffer
  int64_t begin = 0;                    // range in the heap; both 0 when committed
  int64_t end = 0;
  uint64_t size = 0;  // as asked, not rounded
};

}  // namespace zvdx
