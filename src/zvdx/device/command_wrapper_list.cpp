/*
 * Makes a set of command wrappers per device and offers a helper that submits and drains the
 * direct wrappers of the devices. Both can spread the work over pool slices and then do on the
 * calling thread what the slices left undone. An exception thrown while a slice creates wrappers
 * is caught there and rethrown by the constructor.
 */
#include "zvdx/device/command_wrapper_list.h"

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/thread_manager.h"
#include "zvdx/device/device.h"

namespace zvdx {
namespace {

void executeAndDrain(Device* device) {
  if (!device->directWrapper) return;
  device->directWrapper->execute();
  device->directWrapper->waitForIdle();
}

}  // namespace

CommandWrapperList::CommandWrapperList(const ZUtils::Table<Device*, 100>& devices, int perDevice,
                                       ZUtils::ThreadManager* pool)
    : deviceCount(devices.count), wrappersPerDevice(perDevice < 0 ? 0 : perDevice) {
  const int entries = deviceCount * wrappersPerDevice;
  wrappers.setCount(entries, true);
  if (entries == 0) return;
  if (pool) {
    CreateWrappersMT job(this, devices);
    ZUtils::MultiThreaded::runOnPool(&job, pool, wrappersPerDevice, nullptr, 0);
    if (job.failure) std::rethrow_exception(job.failure);
  }
  // Without a pool everything is made here; with one, only what slices the
  // pool could not start left behind.
  for (int entry = 0; entry < entries; ++entry)
    if (!wrappers[entry]) create(devices, entry);
}

// Destroying a wrapper waits for its own GPU work, so this blocks until the last of them is idle.
CommandWrapperList::~CommandWrapperList() {
  for (auto& wrapper : wrappers) wrapper.reset();
  wrappers.freeMem();
  deviceCount = 0;
  wrappersPerDevice = 0;
}

// Entries are grouped by device: with 3 wrappers per device, entry 4 belongs to device 4 / 3 = 1
// and is its second wrapper.
void CommandWrapperList::create(const ZUtils::Table<Device*, 100>& devices, int entry) {
  Device* device = devices[entry / wrappersPerDevice];
  // A device without a direct wrapper (not one the hub made) gets a queue per wrapper.
  ID3D12CommandQueuePtr queue = device->directWrapper ? device->directWrapper->queue : nullptr;
  wrappers[entry] = std::make_unique<CommandWrapper>(device->device, device->nodeMask, std::move(queue), 2,
                                                     D3D12_COMMAND_LIST_TYPE_DIRECT);
}

// Slice 1 of 3 fills entries 1, 4, 7 and so on, one per device. Slices write different entries, so
// just the shared failure needs the lock, and the first one is kept.
int CommandWrapperList::CreateWrappersMT::run(int*, int*, int threadIndex, int) {
  try {
    for (int i = 0; i < list->deviceCount; ++i)
      list->create(devices, i * list->wrappersPerDevice + threadIndex);
  } catch (...) {
    std::lock_guard lock(failureLock);
    if (!failure) failure = std::current_exception();
  }
  return 0;
}

int SubmitAndWaitAllMT::run(int*, int*, int threadIndex, int) {
  const int i = firstDevice + threadIndex;
  if (i >= devices.count) return 0;
  executeAndDrain(devices[i]);
  // Pairs with the acquire load in submitAndWaitAll, which then handles the devices whose flag is
  // still unset.
  drained[i].store(true, std::memory_order_release);
  return 0;
}

void submitAndWaitAll(const ZUtils::Table<Device*, 100>& devices, ZUtils::ThreadManager* pool) {
  if (devices.count == 1 || (devices.count > 1 && !pool)) {
    // Every device starts before the first is waited for.
    for (Device* device : devices)
      if (device->directWrapper) device->directWrapper->execute();
    for (Device* device : devices)
      if (device->directWrapper) device->directWrapper->waitForIdle();
    return;
  }
  if (devices.count == 0) return;
  SubmitAndWaitAllMT job(devices);
  pool->run(devices.count, &job, nullptr, 0);
  for (int i = 0; i < devices.count; ++i)
    if (!job.drained[i].load(std::memory_order_acquire)) executeAndDrain(devices[i]);
}

}  // namespace zvdx
