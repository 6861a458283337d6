#pragma once
// Sub-allocates buffers from shared 64 MiB heaps of one heap kind: ranges
// are 64 KiB-aligned, each tier ("Forever", "Frame", "Temp0", "Temp1")
// places its buffers only in its own heaps, and a heap that empties goes back
// to a pool of free heaps that any tier takes from next. Buffers above 32 MiB
// get a committed resource of their own. All calls may come from any thread.
#include <cstdint>

#include "platform/d3d12/d3d12_heap.h"
#include "platform/d3d12/dxgi_types.h"
#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/table.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/device/gpu_resource_ref.h"

namespace zvdx {

class Device;
struct GpuAllocation;

class MemoryManager {
 public:
  static constexpr int64_t kHeapSize = 67108864;       // 64 MiB
  static constexpr int64_t kGranule = 65536;           // placement alignment of buffers
  static constexpr int64_t kLargestPlaced = 33554432;  // 32 MiB
  static constexpr int kTierCount = 4;
  static const char* const kTierNames[kTierCount];

  struct FreeRange {
    int64_t begin;
    int64_t end;  // exclusive
  };

  struct Heap {
    ID3D12HeapPtr heap;
    int64_t size = 0;  // 0 when creation failed
    int64_t freeBytes = 0;
    ZUtils::Table<FreeRange, 0> freeRanges;  // sorted, never touching
    int64_t largest = 0;                     // longest free range
  };

  // No heap exists until the first allocation; the budget check starts off.
  MemoryManager(Device* owner, const D3D12_HEAP_PROPERTIES& heapProperties, uint32_t nodeMask);
  // Every allocation must be gone by now.
  ~MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // A buffer of at least `size` bytes in `tier`, named name + suffix; `out`
  // is null on failure. The time spent goes to outNanoseconds when given.
  GpuResourceRef& newBufferResource(GpuResourceRef& out, int tier, uint64_t size, uint64_t* outNanoseconds,
                                    D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initialState,
                                    const ZUtils::CharString& name, const char* suffix);
  // An unordered-access buffer of count × stride bytes; count and stride
  // are set even when the allocation failed.
  GpuBuffer& newUnorderedAccessBuffer(GpuBuffer& out, int tier, int count, int stride,
                                      const ZUtils::CharString& name, const char* suffix);

  // Called by the last reference to a record.
  void releaseAllocation(GpuAllocation* record);

  // Free bytes of every heap plus what the budget still leaves.
  int64_t getAvailableMemory();

  // Logs the heaps of every tier at debug level (reads without the lock).
  void dumpState();

  Device* owner;
  D3D12_HEAP_PROPERTIES heapProperties;
  // Only the default manager sets it: new heaps only while the budget leaves
  // room for them.
  bool budgetCheck = false;
  ZUtils::CriticalSection lock;
  ZUtils::Table<Heap*, 0> tiers[kTierCount];
  ZUtils::Table<Heap*, 0> freeHeaps;

 private:
  // Under the lock: a heap with a free range of `rounded` bytes carved out of
  // it, or null (logged) when none can be had.
  Heap* takeRange(int tier, int64_t rounded, int64_t& begin, int64_t& end);
  Heap* createHeap();
  DXGI_MEMORY_SEGMENT_GROUP segmentGroup() const;
  // The adapter's budget and usage; false when there is no adapter or the
  // query fails.
  bool queryBudget(DXGI_QUERY_VIDEO_MEMORY_INFO& info) const;

  static void carve(Heap& heap, int64_t rounded, int64_t& begin, int64_t& end);
  static void returnRange(Heap& heap, int64_t begin, int64_t end);
  static void removeAt(ZUtils::Table<Heap*, 0>& table, int32_t index);
};

}  // namespace zvdx
