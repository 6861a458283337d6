/*
 * Records GPU commands on one list and recycles their memory through a ring of slots. execute
 * submits and raises lastSignalledValue, and the waits compare the fence with such a value.
 * nextAllocator stamps the slot it leaves with the last value and waits for the stamp of the slot
 * it enters, so that the allocator and deferred objects there can be let go once the GPU has
 * passed them. The copy helpers defer their resources themselves; a caller recording directly on
 * the list has to keep its own alive, for instance with deferRelease.
 */
#include "zvdx/device/command_wrapper.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {
namespace {

constexpr const char* kConstructor = "zvdx::CommandWrapper::CommandWrapper";

void check(HRESULT hr, int line) {
  if (SUCCEEDED(hr)) return;
  reportHResult(nullptr, hr, kConstructor, line);
  throw HrException(hr);
}

D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  return b;
}

}  // namespace

CommandWrapper::CommandWrapper(ID3D12DevicePtr d3dDevice, uint32_t mask, ID3D12CommandQueuePtr sharedQueue,
                               int allocatorCount, D3D12_COMMAND_LIST_TYPE type)
    : device(std::move(d3dDevice)), nodeMask(mask), slotCount(allocatorCount) {
  if (slotCount < 1) throw HrException(E_INVALIDARG);
  slots.setCount(slotCount, true);
  for (AllocatorSlot& slot : slots) {
    check(device->CreateCommandAllocator(type, IID_PPV_ARGS(slot.allocator.put())), 22);
    // The fence starts at 0 too, so the first visit to a slot does not wait.
    slot.fenceValue = 0;
    slot.pendingBytes = 0;
    slot.deferredComObjects = std::make_unique<ZUtils::Table<IUnknownPtr>>();
    slot.deferredAllocations = std::make_unique<ZUtils::Table<GpuResourceRef>>();
  }
  if (sharedQueue) {
    queue = std::move(sharedQueue);
  } else {
    const D3D12_COMMAND_QUEUE_DESC desc = {type, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                           D3D12_COMMAND_QUEUE_FLAG_NONE, nodeMask};
    check(device->CreateCommandQueue(&desc, IID_PPV_ARGS(queue.put())), 37);
  }
  check(
      device->CreateCommandList(nodeMask, type, slots[0].allocator, nullptr, IID_PPV_ARGS(commandList.put())),
      42);
  // CreateSharedHandle in getSharedFenceHandle needs a fence made with the shared flag.
  check(device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(fence.put())), 45);
  event = win32::CreateEvent(nullptr, false, false, nullptr);
  lastSignalledValue = 0;
}

// The wait comes first because the GPU may still be using the allocators and the deferred objects.
// waitForIdle empties just the current slot, so the tables of the others are dropped here.
CommandWrapper::~CommandWrapper() {
  waitForIdle();
  for (AllocatorSlot& slot : slots) {
    slot.deferredComObjects.reset();
    slot.deferredAllocations.reset();
  }
  if (event) win32::CloseHandle(event);
  fence.reset();
  for (AllocatorSlot& slot : slots) slot.allocator.reset();
  commandList.reset();
  queue.reset();
  device.reset();
}

// Each successful call makes a new unnamed handle, and each has to be closed.
HANDLE CommandWrapper::getSharedFenceHandle() {
  HANDLE handle = nullptr;
  const HRESULT hr = device->CreateSharedHandle(fence, nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::CommandWrapper::getSharedFenceHandle", 62);
    return nullptr;
  }
  return handle;
}

// The list can be reset right after submission, but its allocator cannot, as the GPU still reads
// the commands from it. The allocator therefore goes on collecting commands with each execute
// until nextAllocator comes round to it. The first call signals 1, the second 2.
uint64_t CommandWrapper::execute() {
  commandList->Close();
  ID3D12CommandList* const lists[] = {commandList.get()};
  queue->ExecuteCommandLists(1, lists);
  ++lastSignalledValue;
  queue->Signal(fence, lastSignalledValue);
  commandList->Reset(slots[currentSlot].allocator, nullptr);
  return lastSignalledValue;
}

// With two slots: leaving slot 0 after value 5 stamps it with 5 and enters slot 1, whose stamp 0
// needs no wait. Leaving slot 1 after value 7 leads back to slot 0, which waits for 5. The
// allocator may be reset only after that wait.
void CommandWrapper::nextAllocator() {
  slots[currentSlot].fenceValue = lastSignalledValue;
  currentSlot = (currentSlot + 1) % slotCount;
  AllocatorSlot& slot = slots[currentSlot];
  waitForFenceValue(slot.fenceValue);
  releaseDeferred(slot);
  slot.allocator->Reset();
  commandList->Close();
  commandList->Reset(slot.allocator, nullptr);
}

void CommandWrapper::waitForFenceValue(uint64_t value) {
  // The event may still be set by a bounded wait that gave up earlier, so a
  // wake-up is checked against the fence.
  while (fence->GetCompletedValue() < value) {
    // If the value is reached between the test and this call, the event is set at once, so the
    // wakeup is not lost.
    fence->SetEventOnCompletion(value, event);
    win32::WaitForSingleObject(event, win32::INFINITE);
  }
}

bool CommandWrapper::idle() const { return fence->GetCompletedValue() >= lastSignalledValue; }

// An old signal in the event can end the wait early. The answer comes from the fence, so that
// gives an early false but no wrong true.
bool CommandWrapper::waitForIdleFor(uint32_t milliseconds) {
  if (idle()) return true;
  fence->SetEventOnCompletion(lastSignalledValue, event);
  win32::WaitForSingleObject(event, milliseconds);
  return idle();
}

// Call execute first: objects deferred for commands that are recorded but not submitted are
// released here as well.
void CommandWrapper::waitForIdle() {
  waitForFenceValue(lastSignalledValue);
  releaseDeferred(slots[currentSlot]);
}

void CommandWrapper::releaseDeferred(AllocatorSlot& slot) {
  // Slots past `count` stay live in a Table, so each reference is dropped
  // explicitly; the storage is kept for the next round.
  if (ZUtils::Table<IUnknownPtr>* objects = slot.deferredComObjects.get()) {
    for (IUnknownPtr& o : *objects) o.reset();
    objects->count = 0;
  }
  if (ZUtils::Table<GpuResourceRef>* allocations = slot.deferredAllocations.get()) {
    for (GpuResourceRef& a : *allocations) a.reset();
    allocations->count = 0;
  }
  slot.pendingBytes = 0;
}

// No state is tracked here: before must be the state the resource has at this point of the list.
void CommandWrapper::transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                D3D12_RESOURCE_STATES after) {
  const D3D12_RESOURCE_BARRIER b = transitionBarrier(resource, before, after);
  commandList->ResourceBarrier(1, &b);
}

void CommandWrapper::uavBarrier(ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.UAV.pResource = resource;
  commandList->ResourceBarrier(1, &b);
}

void CommandWrapper::copyResource(ID3D12Resource* destination, ID3D12Resource* source) {
  transition(destination, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
  commandList->CopyResource(destination, source);
  transition(destination, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  deferReleaseCom(destination, 0);
  deferReleaseCom(source, 0);
}

void CommandWrapper::copyAllocation(const GpuResourceRef& destination, const GpuResourceRef& source) {
  ID3D12Resource* dst = destination.resource();
  transition(dst, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
  commandList->CopyResource(dst, source.resource());
  transition(dst, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  deferRelease(destination, 0);
  deferRelease(source, 0);
}

// The destination gets no barrier, so it must already accept copies, as a readback buffer does.
void CommandWrapper::copyFromUnorderedAccess(const GpuResourceRef& destination,
                                             const GpuResourceRef& source) {
  ID3D12Resource* src = source.resource();
  transition(src, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  commandList->CopyResource(destination.resource(), src);
  transition(src, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  deferRelease(destination, 0);
  deferRelease(source, 0);
}

uint64_t CommandWrapper::deferReleaseCom(IUnknown* object, uint64_t bytes) {
  AllocatorSlot& slot = slots[currentSlot];
  slot.deferredComObjects->append(IUnknownPtr(object));
  return slot.pendingBytes += bytes;
}

// Passing 0 for an allocation of 256 bytes adds 256, so copyAllocation counts both its buffers,
// whereas copyResource adds nothing to the total.
uint64_t CommandWrapper::deferRelease(const GpuResourceRef& allocation, uint64_t bytes) {
  AllocatorSlot& slot = slots[currentSlot];
  slot.deferredAllocations->append(allocation);
  return slot.pendingBytes += bytes ? bytes : allocation.size();
}

}  // namespace zvdx
