#pragma once
// Extra direct command wrappers per device that submit to the device's own
// direct queue (the texture manager records its uploads on them), and the
// submit-and-drain of every device's direct wrapper.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "utils/core/multi_threaded.h"
#include "utils/core/table.h"
#include "zvdx/device/command_wrapper.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class Device;

class CommandWrapperList {
 public:
  // Makes wrappersPerDevice wrappers for every device (2 allocators, direct
  // lists, the device's direct queue). With a pool, slice j makes wrapper j
  // of every device. A failing wrapper throws HrException out of here.
  CommandWrapperList(const ZUtils::Table<Device*, 100>& devices, int wrappersPerDevice,
                     ZUtils::ThreadManager* pool);
  // Drains and deletes the wrappers in entry order.
  ~CommandWrapperList();
  CommandWrapperList(const CommandWrapperList&) = delete;
  CommandWrapperList& operator=(const CommandWrapperList&) = delete;

  // Wrapper j of device i.
  CommandWrapper* at(int deviceIndex, int j) const {
    return wrappers[deviceIndex * wrappersPerDevice + j].get();
  }

  class CreateWrappersMT : public ZUtils::MultiThreaded {
   public:
    CreateWrappersMT(CommandWrapperList* list, const ZUtils::Table<Device*, 100>& devices)
        : list(list), devices(devices) {}
    int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;

    CommandWrapperList* list;
    const ZUtils::Table<Device*, 100>& devices;
    // The first failure of any slice, rethrown on the calling thread.
    std::mutex failureLock;
    std::exception_ptr failure;
  };

  int32_t deviceCount = 0;
  int32_t wrappersPerDevice = 0;
  // Device-major: wrapper j of device i is entry i × wrappersPerDevice + j.
  ZUtils::Table<std::unique_ptr<CommandWrapper>> wrappers;

 private:
  void create(const ZUtils::Table<Device*, 100>& devices, int entry);
};

class SubmitAndWaitAllMT : public ZUtils::MultiThreaded {
 public:
  explicit SubmitAndWaitAllMT(const ZUtils::Table<Device*, 100>& devices)
      : devices(devices),
        drained(std::make_unique<std::atomic<bool>[]>(size_t(std::max(devices.count, 0)))) {}
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;

  const ZUtils::Table<Device*, 100>& devices;
  int32_t firstDevice = 0;
  // Which devices a slice has drained, so that devices of slices the pool
  // could not start are drained by the caller.
  std::unique_ptr<std::atomic<bool>[]> drained;
};

// Executes and drains every device's direct wrapper: on the calling thread
// for one device (or without a pool), else one pool slice per device.
// Returns when every device is idle.
void submitAndWaitAll(const ZUtils::Table<Device*, 100>& devices, ZUtils::ThreadManager* pool);

}  // namespace zvdx
