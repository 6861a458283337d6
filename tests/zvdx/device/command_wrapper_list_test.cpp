/*
 * Exercises a set of extra direct command wrappers built on the queues that the devices' own
 * wrappers already use, and a helper that submits and drains several devices at once. A test
 * records a copy on a wrapper, submits it, waits on that wrapper's fence and only then reads the
 * bytes back. Wrappers share a queue but not a fence, so order between them comes from the queue,
 * while completion is checked per wrapper. Creation, failure and draining are run both with a
 * thread pool and with a null one, and must behave the same.
 */
#include "zvdx/device/command_wrapper_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/two_device_fixture.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx::testing {
namespace {

// Renderer devices on two adapters, each with its direct wrapper, as the
// hub makes them.
class MultiDeviceTest : public TwoDeviceTest {
 protected:
  void released() override {
    // The pool is destroyed before the base fixture starts its own teardown, so no pool is left
    // while the base's released() runs.
    pool.reset();
    TwoDeviceTest::released();
  }

  // Records a copy of `data` into a readback buffer on a wrapper, unexecuted.
  ID3D12ResourcePtr recordCopy(CommandWrapper& w, ID3D12Device* d3d, const std::vector<uint8_t>& data) {
    // The returned buffer holds the data only after the caller has executed the wrapper and waited
    // for it. Until then the copy is merely recorded.
    ID3D12ResourcePtr upload =
        committed(d3d, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(data.size()), D3D12_RESOURCE_STATE_GENERIC_READ);
    ID3D12ResourcePtr readback =
        committed(d3d, D3D12_HEAP_TYPE_READBACK, bufferDesc(data.size()), D3D12_RESOURCE_STATE_COPY_DEST);
    fillBuffer(upload, data.data(), data.size());
    w.commandList->CopyBufferRegion(readback, 0, upload, 0, data.size());
    // The local reference to the upload buffer ends on return, before the copy has run. Handing it
    // to the wrapper keeps the copy's source alive until the slot is released.
    w.deferReleaseCom(upload, 0);
    return readback;
  }
  static std::vector<uint8_t> contents(ID3D12Resource* readback, size_t n) {
    std::vector<uint8_t> out(n);
    readBuffer(out.data(), readback, n);
    return out;
  }

  struct Node {
    IDXGIAdapter3Ptr adapter;
    ID3D12DevicePtr d3dDevice;
    std::unique_ptr<CommandWrapper> direct;
    std::unique_ptr<Device> device;
  };
  std::unique_ptr<ZUtils::WinThreadManager> pool{ZUtils::newDefaultThreadManager()};
};

TEST_F(MultiDeviceTest, CommandWrapperList_MakesDirectWrappersOnEachDevicesQueueInDeviceMajorOrder) {
  for (bool withPool : {true, false}) {
    for (int perDevice : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << withPool << " " << perDevice);
      CommandWrapperList list(devices(2), perDevice, withPool ? pool.get() : nullptr);
      EXPECT_EQ(list.deviceCount, 2);
      EXPECT_EQ(list.wrappersPerDevice, perDevice);
      ASSERT_EQ(list.wrappers.count, 2 * perDevice);
      // Wrappers of one device are adjacent: with three per device, at(1, 2) is element 1 * 3 + 2
      // = 5.
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < perDevice; ++j) {
          CommandWrapper* w = list.wrappers[i * perDevice + j].get();
          ASSERT_TRUE(w);
          EXPECT_EQ(list.at(i, j), w);
          EXPECT_EQ(w->device.get(), nodes[i].d3dDevice.get());
          EXPECT_EQ(w->queue.get(), nodes[i].direct->queue.get());
          EXPECT_EQ(w->nodeMask, 1u);
          EXPECT_EQ(w->slotCount, 2);
          EXPECT_EQ(w->commandList->GetType(), D3D12_COMMAND_LIST_TYPE_DIRECT);
          // The queue is shared but the fence is not, so waiting on a list wrapper says nothing
          // about what the device's own wrapper has submitted.
          EXPECT_NE(w->fence.get(), nodes[i].direct->fence.get());
        }
    }
  }
}

TEST_F(MultiDeviceTest, CommandWrapperList_WrappersShareTheQueueInSubmissionOrder) {
  CommandWrapperList list(devices(1), 2, pool.get());
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  // The list's wrapper writes a buffer, the device's own wrapper then
  // copies it on: the queue runs them in that order.
  ID3D12Device* d3d = nodes[0].d3dDevice;
  ID3D12ResourcePtr middle =
      committed(d3d, D3D12_HEAP_TYPE_DEFAULT, bufferDesc(8), D3D12_RESOURCE_STATE_COMMON);
  ID3D12ResourcePtr upload =
      committed(d3d, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(8), D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr readback =
      committed(d3d, D3D12_HEAP_TYPE_READBACK, bufferDesc(8), D3D12_RESOURCE_STATE_COPY_DEST);
  fillBuffer(upload, data.data(), 8);
  // The buffer in the middle needs no barrier: buffers are promoted from the common state on first
  // use and decay back to it when the submission ends.
  list.at(0, 1)->commandList->CopyBufferRegion(middle, 0, upload, 0, 8);
  list.at(0, 1)->execute();
  nodes[0].direct->commandList->CopyBufferRegion(readback, 0, middle, 0, 8);
  // Nothing waits between the two submissions, so the right bytes can only come from the queue
  // running them in order.
  nodes[0].direct->execute();
  nodes[0].direct->waitForIdle();
  EXPECT_EQ(contents(readback, 8), data);
}

TEST_F(MultiDeviceTest, CommandWrapperList_FailedWrapperThrowsToTheCaller) {
  for (bool withPool : {true, false}) {
    SCOPED_TRACE(withPool);
    // Each wrapper has two slots with an allocator each. With five calls let through, the first
    // two wrappers take four, the third takes the fifth, and the sixth call fails. The log is
    // emptied so that each round counts its own error.
    log->lines.clear();
    // The third wrapper's second allocator.
    d3d12::injectFailure(d3d12::Call::CreateCommandAllocator, E_OUTOFMEMORY, 1, 5);
    EXPECT_THROW(CommandWrapperList(devices(2), 2, withPool ? pool.get() : nullptr), HrException);
    EXPECT_EQ(log->at(kLogError).size(), 1u);
  }
}

TEST_F(MultiDeviceTest, SubmitAndWaitAll_SubmitsAndDrainsEveryDevice) {
  for (int count : {1, 2}) {
    for (bool withPool : {true, false}) {
      SCOPED_TRACE(::testing::Message() << count << " " << withPool);
      std::vector<ID3D12ResourcePtr> readbacks;
      std::vector<uint64_t> before;
      for (int k = 0; k < count; ++k) {
        readbacks.push_back(
            recordCopy(*nodes[k].direct, nodes[k].d3dDevice, {uint8_t(k + 1), 9, uint8_t(count)}));
        // The wrappers live on from round to round, so their fence values keep growing and the
        // check below has to be relative to this one.
        before.push_back(nodes[k].direct->lastSignalledValue);
      }
      submitAndWaitAll(devices(count), withPool ? pool.get() : nullptr);
      for (int k = 0; k < count; ++k) {
        CommandWrapper& w = *nodes[k].direct;
        // Exactly one submission per device is expected, and the fence must already have reached
        // it when the call returns.
        EXPECT_EQ(w.lastSignalledValue, before[size_t(k)] + 1) << k;
        EXPECT_EQ(w.fence->GetCompletedValue(), w.lastSignalledValue) << k;
        // Draining also releases the upload buffer that recordCopy deferred.
        EXPECT_EQ(w.slots[w.currentSlot].deferredComObjects->count, 0) << k;
        // The bytes name the device and the round, such as {2, 9, 2} for the second device when
        // two are used, so swapped or stale results would show.
        EXPECT_EQ(contents(readbacks[size_t(k)], 3),
                  (std::vector<uint8_t>{uint8_t(k + 1), 9, uint8_t(count)}));
      }
    }
  }
  // No devices: nothing to do.
  submitAndWaitAll(devices(0), pool.get());
}

}  // namespace
}  // namespace zvdx::testing
