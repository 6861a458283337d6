#pragma once
// One GPU queue with an always-open command list, a ring of command
// allocators and a fence. Callers record on `commandList`, submit with
// `execute` and rotate with `nextAllocator`; objects the recorded work still
// uses are parked in the current allocator slot and released once the GPU has
// passed it. Not locked: one thread at a time uses a wrapper.
#include <cstdint>
#include <memory>

#include "platform/d3d12/d3d12_command_allocator.h"
#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_command_queue.h"
#include "platform/d3d12/d3d12_fence.h"
#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_types.h"
#include "utils/core/table.h"
#include "zvdx/device/gpu_resource_ref.h"

namespace zvdx {

class CommandWrapper {
 public:
  struct AllocatorSlot {
    ID3D12CommandAllocatorPtr allocator;
    // The wrapper's last signalled value when the ring last left this slot;
    // once the fence reaches it, everything recorded with the allocator is done.
    uint64_t fenceValue = 0;
    std::unique_ptr<ZUtils::Table<IUnknownPtr>> deferredComObjects;
    std::unique_ptr<ZUtils::Table<GpuResourceRef>> deferredAllocations;
    uint64_t pendingBytes = 0;  // handed over with the deferred objects since the last recycling
  };

  // Creates the allocators, the queue (unless one is given to share), the
  // list (open, on slot 0), the shared fence at 0 and the wait event. A
  // failing creation is reported and throws HrException: a wrapper without
  // its queue, list or fence cannot do anything.
  CommandWrapper(ID3D12DevicePtr device, uint32_t nodeMask, ID3D12CommandQueuePtr queue, int allocatorCount,
                 D3D12_COMMAND_LIST_TYPE type);
  // Waits until the queue has finished this wrapper's work, then releases
  // everything.
  ~CommandWrapper();
  CommandWrapper(const CommandWrapper&) = delete;
  CommandWrapper& operator=(const CommandWrapper&) = delete;

  // A handle to the fence for another library to open; the caller owns it.
  // Null (reported) on failure.
  HANDLE getSharedFenceHandle();

  // Closes and submits the list, signals the next fence value and reopens
  // the list on the same allocator. Answers the value signalled.
  uint64_t execute();
  // Moves to the next allocator slot: waits for the work recorded with it,
  // releases its deferred objects and resets it. Discards commands recorded
  // since the last execute.
  void nextAllocator();
  // Returns at once when the fence is already at `value`; otherwise blocks
  // without a time-out.
  void waitForFenceValue(uint64_t value);
  // Whether the queue has finished everything executed so far; never blocks.
  bool idle() const;
  // Waits at most `milliseconds` for everything executed so far; answers idle().
  bool waitForIdleFor(uint32_t milliseconds);
  // Waits for everything executed so far and releases the current slot's
  // deferred objects. Work recorded but not executed stays on the list.
  void waitForIdle();

  // A transition of all subresources.
  void transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);
  void uavBarrier(ID3D12Resource* resource);
  // Copies between resources whose destination rests in GENERIC_READ (the
  // source must already allow copying, as an upload buffer does); both are
  // kept alive until the slot recycles.
  void copyResource(ID3D12Resource* destination, ID3D12Resource* source);
  void copyAllocation(const GpuResourceRef& destination, const GpuResourceRef& source);
  // Copies out of a buffer that rests in UNORDERED_ACCESS.
  void copyFromUnorderedAccess(const GpuResourceRef& destination, const GpuResourceRef& source);

  // Keep an object until the current slot recycles. Both answer the slot's
  // new pending byte total; deferRelease counts 0 bytes as the allocation's
  // own size.
  uint64_t deferReleaseCom(IUnknown* object, uint64_t bytes);
  uint64_t deferRelease(const GpuResourceRef& allocation, uint64_t bytes);

  ID3D12DevicePtr device;
  uint32_t nodeMask;
  ID3D12CommandQueuePtr queue;               // own or shared with another wrapper
  ID3D12GraphicsCommandListPtr commandList;  // always open between calls
  int32_t currentSlot = 0;
  int32_t slotCount;
  ZUtils::Table<AllocatorSlot> slots;
  ID3D12FencePtr fence;
  HANDLE event = nullptr;  // auto-reset, for every wait
  uint64_t lastSignalledValue = 0;

 private:
  static void releaseDeferred(AllocatorSlot& slot);
};

}  // namespace zvdx
