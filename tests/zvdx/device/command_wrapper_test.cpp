/*
 * Exercises a single command wrapper on a GPU device: a command list, a queue, a fence, and two
 * slots that each pair an allocator with the objects waiting to be released. Commands are recorded
 * on the list, execute() submits them and signals the next fence value, and the waits compare the
 * fence with such a value. execute() stays on the current slot; nextAllocator() moves to the other
 * one, waiting for that slot's last value before releasing what it held. The tests follow fence
 * values, live object counts and copied bytes through this cycle, and inject failures into
 * creation calls.
 */
#include "zvdx/device/command_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "support/wait_until.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx::testing {
namespace {

using CommandWrapperTest = WrappedGpuTest;

// Byte i is seed + 7 * i modulo 256: seed 3 gives 3, 10, 17, and byte 37 wraps from 262 to 6. As 7
// is odd, the sequence repeats only after 256 bytes, so a copy shifted by less than that would be
// noticed.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST_F(CommandWrapperTest, CommandWrapper_ExecuteSignalsConsecutiveValuesOnOneAllocator) {
  EXPECT_EQ(direct->lastSignalledValue, 0u);
  EXPECT_EQ(direct->slotCount, 2);
  EXPECT_EQ(direct->slots.count, 2);
  EXPECT_EQ(direct->execute(), 1u);
  EXPECT_EQ(direct->execute(), 2u);
  // Submitting does not change slots: both submissions recorded on allocator 0, and only
  // nextAllocator() moves on.
  EXPECT_EQ(direct->currentSlot, 0);
  direct->waitForIdle();
  EXPECT_EQ(direct->fence->GetCompletedValue(), 2u);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(CommandWrapperTest, CommandWrapper_LaterSubmissionsSeeEarlierResults) {
  const size_t n = 4096;
  const std::vector<uint8_t> data = pattern(n, 3);
  ID3D12ResourcePtr upload = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, n);
  ID3D12ResourcePtr middle = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, n);
  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, n);
  fillBuffer(upload, data.data(), n);
  // Three submissions, each reading what the one before wrote; only the
  // last one is waited for.
  ID3D12ResourcePtr second = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, n);
  direct->commandList->CopyBufferRegion(middle, 0, upload, 0, n);
  direct->execute();
  direct->commandList->CopyBufferRegion(second, 0, middle, 0, n);
  direct->execute();
  direct->commandList->CopyBufferRegion(readback, 0, second, 0, n);
  const uint64_t last = direct->execute();
  // One wait covers all three submissions, because the queue reaches their signals in order.
  direct->waitForFenceValue(last);
  std::vector<uint8_t> out(n);
  readBuffer(out.data(), readback, n);
  EXPECT_EQ(out, data);
}

TEST_F(CommandWrapperTest, CommandWrapper_WaitsForReachedValuesReturnAtOnce) {
  // The fence starts at 0, so this value is reached before anything has been submitted.
  direct->waitForFenceValue(0);
  direct->execute();
  direct->waitForIdle();
  // A timeout of zero only polls the event, so WAIT_TIMEOUT below means that it is not set.
  direct->waitForFenceValue(1);
  // Neither wait handed the event to the fence: it was never set.
  EXPECT_EQ(win32::WaitForSingleObject(direct->event, 0), win32::WAIT_TIMEOUT);
}

TEST_F(CommandWrapperTest, CommandWrapper_WaitBlocksUntilTheFenceGetsThere) {
  // Taken here, on the test thread, because inside the lambda it would name the signalling thread
  // instead.
  const pid_t waiter = testsupport::currentThreadId();
  std::atomic<bool> signalled{false};
  std::thread signaller([&] {
    // Signals only once the test thread sleeps in the wait.
    testsupport::waitUntilThreadSleeps(waiter);
    // Set before the signal, so that a wait ended by the fence is sure to see it as true. The
    // other order could fail by chance.
    signalled = true;
    direct->fence->Signal(7);
  });
  // No execute() produced the value 7: the wait follows the fence itself, whoever signals it.
  direct->waitForFenceValue(7);
  EXPECT_TRUE(signalled.load());  // it did not return before the fence got there
  EXPECT_GE(direct->fence->GetCompletedValue(), 7u);
  signaller.join();
}

// Two submissions held behind two fences of the test's: the wrapper answers
// busy without blocking and a bounded wait gives up; once the first is let
// through, the event that wait left set must not end a wait for the second.
TEST_F(CommandWrapperTest, CommandWrapper_ABoundedWaitGivesUpAndLeavesNoEarlyWakeUp) {
  ID3D12FencePtr first, second;
  ASSERT_EQ(direct->device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(first.put())), S_OK);
  ASSERT_EQ(direct->device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(second.put())), S_OK);
  // A wait on the queue holds back what is submitted after it, including the wrapper's own signal,
  // so v1 cannot be reached until the test signals the first fence. The second fence holds v2 in
  // the same way.
  direct->queue->Wait(first.get(), 1);
  const uint64_t v1 = direct->execute();
  direct->queue->Wait(second.get(), 1);
  const uint64_t v2 = direct->execute();
  EXPECT_FALSE(direct->idle());
  EXPECT_FALSE(direct->waitForIdleFor(1));
  EXPECT_LT(direct->fence->GetCompletedValue(), v1);

  // This lets through the first submission only. The fence stops at v1 while v2 is still held, so
  // the wrapper must go on answering that it is busy.
  first->Signal(1);
  direct->waitForFenceValue(v1);
  EXPECT_FALSE(direct->idle());
  std::atomic<bool> released{false};
  const pid_t waiter = testsupport::currentThreadId();
  std::thread releaser([&] {
    // Once the wait below sleeps: a wake-up from the left-over event would
    // have ended it before the release.
    ASSERT_TRUE(testsupport::waitUntilThreadSleeps(waiter));
    // Set before the signal, so a wait that returns with this still false was woken by something
    // other than the fence.
    released = true;
    second->Signal(1);
  });
  direct->waitForFenceValue(v2);
  EXPECT_TRUE(released.load()) << "the wait returned before the fence got there";
  EXPECT_TRUE(direct->idle());
  // With nothing outstanding, even a timeout of zero reports success.
  EXPECT_TRUE(direct->waitForIdleFor(0));
  releaser.join();
}

TEST_F(CommandWrapperTest, CommandWrapper_NextAllocatorRightAfterConstruction) {
  // Leaving a slot stores the last signalled value in it. Nothing has been submitted yet, so slot
  // 0 gets 0 and coming back to it later needs no wait.
  direct->nextAllocator();
  EXPECT_EQ(direct->currentSlot, 1);
  EXPECT_EQ(direct->slots[0].fenceValue, 0u);
  // The list records on allocator 1 now: allocator 0 is free to reset.
  EXPECT_EQ(direct->slots[0].allocator->Reset(), S_OK);
  // The open command list is recording on this allocator, so the reset is refused. That also
  // leaves a validation message, which is cleared so that the final count covers the wrapper's own
  // calls only.
  EXPECT_EQ(direct->slots[1].allocator->Reset(), E_FAIL);
  d3d12::Device::from(d3dDevice)->clearValidationMessages();

  // Slot 1 is left with value 1 and slot 0 then with value 2. The last move returns to slot 1,
  // whose allocator may be reset only once the fence has reached 1.
  EXPECT_EQ(direct->execute(), 1u);
  direct->nextAllocator();
  EXPECT_EQ(direct->currentSlot, 0);
  EXPECT_EQ(direct->slots[1].fenceValue, 1u);
  direct->execute();
  direct->nextAllocator();
  EXPECT_EQ(direct->slots[0].fenceValue, 2u);
  // Coming back to slot 1 waited for what was signalled while it was in use.
  EXPECT_GE(direct->fence->GetCompletedValue(), 1u);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(CommandWrapperTest, CommandWrapper_DeferredObjectsLiveUntilTheirSlotRecycles) {
  const int64_t before = d3d12::liveObjectCount();
  // A committed resource through deferReleaseCom and a memory manager's
  // placed upload buffer through deferRelease, each deferred in a different
  // submission on slot 0.
  {
    // The inner scopes drop the test's own references, so from then on the wrapper's deferred
    // reference is what keeps each object alive.
    ID3D12ResourcePtr committedUpload = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256);
    EXPECT_EQ(direct->deferReleaseCom(committedUpload, 100), 100u);
  }
  direct->execute();
  {
    GpuResourceRef placed;
    device->uploadMemory.newBufferResource(placed, 0, 1000, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_GENERIC_READ, "deferred", nullptr);
    ASSERT_TRUE(placed.resource());
    // The return value is the slot's running total, not this object's size: 100 bytes from the
    // first deferral plus 1000 from this allocation. Submitting in between does not reset it.
    EXPECT_EQ(direct->deferRelease(placed, 0), 1100u);  // 0 bytes: the allocation's own size
  }
  direct->execute();
  const int64_t held = d3d12::liveObjectCount();
  EXPECT_EQ(held, before + 3);  // the committed buffer, the upload heap and the placed buffer

  direct->nextAllocator();  // to slot 1: slot 0 keeps its objects
  EXPECT_EQ(d3d12::liveObjectCount(), held);
  EXPECT_EQ(direct->slots[0].pendingBytes, 1100u);
  // Slot 0 was left with fence value 2, the later of its two submissions. The move back waits for
  // that value before it releases either object.
  direct->execute();
  direct->nextAllocator();                        // back to slot 0: both are released together
  EXPECT_EQ(d3d12::liveObjectCount(), held - 2);  // the heap stays with its manager
  EXPECT_EQ(direct->slots[0].pendingBytes, 0u);
  EXPECT_EQ(direct->slots[0].deferredComObjects->count, 0);
  EXPECT_EQ(direct->slots[0].deferredAllocations->count, 0);
}

TEST_F(CommandWrapperTest, CommandWrapper_WaitForIdleReleasesOnlyTheCurrentSlot) {
  direct->deferReleaseCom(committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256), 10);
  direct->execute();
  direct->nextAllocator();
  direct->deferReleaseCom(committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 256), 20);
  const int64_t held = d3d12::liveObjectCount();
  // All submitted work has finished after this, yet slot 0 keeps its 10 bytes until it is used
  // again. The second buffer goes at once, although no execute() followed its deferral.
  direct->waitForIdle();
  EXPECT_EQ(d3d12::liveObjectCount(), held - 1);
  EXPECT_EQ(direct->slots[1].pendingBytes, 0u);
  EXPECT_EQ(direct->slots[0].pendingBytes, 10u);
}

TEST_F(CommandWrapperTest, CommandWrapper_DeferReleaseOfAnEmptyReferenceAddsNoBytes) {
  // An empty reference still takes a place in the list. With 0 bytes given, its own size of
  // nothing is counted; an explicit 64 is counted as given.
  EXPECT_EQ(direct->deferRelease(GpuResourceRef(), 0), 0u);
  EXPECT_EQ(direct->slots[0].deferredAllocations->count, 1);
  EXPECT_EQ(direct->deferRelease(GpuResourceRef(), 64), 64u);
  EXPECT_EQ(direct->slots[0].deferredAllocations->count, 2);
}

// Copies between a source and a destination resting where each helper
// expects them, read back afterwards; each helper keeps both ends alive.
TEST_F(CommandWrapperTest, CommandWrapper_CopyHelpersMoveTheBytes) {
  const uint64_t n = 512;
  const std::vector<uint8_t> data = pattern(n, 11);
  enum Helper { kCopyResource, kCopyAllocation, kCopyFromUnorderedAccess };
  for (Helper helper : {kCopyResource, kCopyAllocation, kCopyFromUnorderedAccess}) {
    SCOPED_TRACE(helper);
    ID3D12ResourcePtr target;
    if (helper == kCopyResource) {
      // The source goes out of scope at the end of this block, before the copy is submitted, so
      // the wrapper has to hold its own reference.
      ID3D12ResourcePtr source = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, n);
      fillBuffer(source, data.data(), n);
      target = committedBuffer(D3D12_HEAP_TYPE_DEFAULT, n);
      direct->copyResource(target, source);
      EXPECT_EQ(direct->slots[direct->currentSlot].deferredComObjects->count, 2);
    } else {
      GpuResourceRef source, destination;
      if (helper == kCopyAllocation) {
        device->uploadMemory.newBufferResource(source, 0, n, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                               D3D12_RESOURCE_STATE_GENERIC_READ, "src", nullptr);
        fillBuffer(source.resource(), data.data(), n);
        device->defaultMemory.newBufferResource(destination, 0, n, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_GENERIC_READ, "dst", nullptr);
        // The call returns the running total, so 0 shows that the previous round left nothing
        // pending and that the size check below sees this round's objects alone.
        EXPECT_EQ(direct->deferRelease(GpuResourceRef(), 0), 0u);
        direct->copyAllocation(destination, source);
      } else {
        GpuResourceRef upload;
        device->uploadMemory.newBufferResource(upload, 0, n, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                               D3D12_RESOURCE_STATE_GENERIC_READ, "up", nullptr);
        fillBuffer(upload.resource(), data.data(), n);
        device->defaultMemory.newBufferResource(source, 0, n, nullptr,
                                                D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                                D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "uav", nullptr);
        direct->commandList->CopyResource(source.resource(), upload.resource());
        // This buffer is counted too, so the third helper leaves at least three buffers pending,
        // 1536 bytes against the 1024 that are checked for.
        direct->deferRelease(upload, 0);
        // The buffer was just written as a copy destination, and the helper expects its source in
        // the unordered access state. The barrier after it orders unordered access writes before
        // what follows.
        direct->transition(source.resource(), D3D12_RESOURCE_STATE_COPY_DEST,
                           D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        direct->uavBarrier(source.resource());
        device->readbackMemory.newBufferResource(destination, 0, n, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                                 D3D12_RESOURCE_STATE_COPY_DEST, "rb", nullptr);
        direct->copyFromUnorderedAccess(destination, source);
      }
      ASSERT_TRUE(destination.resource());
      target = destination.resource();
      // Both ends are counted with their own sizes.
      EXPECT_GE(direct->slots[direct->currentSlot].pendingBytes, 2 * n);
    }
    // Our references are gone; the wrapper's keep the copy valid.
    if (helper == kCopyFromUnorderedAccess) {
      direct->execute();
      direct->waitForIdle();
      std::vector<uint8_t> out(n);
      readBuffer(out.data(), target, n);  // a readback buffer: mapped directly
      EXPECT_EQ(out, data);
    } else {
      // These targets are in default memory, which the CPU cannot map, so the bytes have to travel
      // through a readback copy.
      EXPECT_EQ(readBack(target, n), data);
    }
    // Empties the current slot, so that the next round starts with no deferred objects and no
    // pending bytes.
    direct->waitForIdle();
  }
  for (const std::string& m : d3d12::Device::from(d3dDevice)->validationMessages()) ADD_FAILURE() << m;
}

TEST_F(CommandWrapperTest, CommandWrapper_CopyWrapperRunsOnItsOwnQueue) {
  // A null queue makes the wrapper create one of the given list type, so this one does not run
  // behind the direct wrapper's work.
  CommandWrapper copy(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_COPY);
  EXPECT_NE(copy.queue.get(), direct->queue.get());
  EXPECT_EQ(copy.queue->GetDesc().Type, D3D12_COMMAND_LIST_TYPE_COPY);
  EXPECT_EQ(copy.queue->GetDesc().NodeMask, 1u);
  const uint64_t n = 300;
  const std::vector<uint8_t> data = pattern(n, 1);
  ID3D12ResourcePtr upload = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, n);
  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, n);
  fillBuffer(upload, data.data(), n);
  copy.commandList->CopyBufferRegion(readback, 0, upload, 0, n);
  copy.execute();
  copy.waitForIdle();
  std::vector<uint8_t> out(n);
  readBuffer(out.data(), readback, n);
  EXPECT_EQ(out, data);
}

TEST_F(CommandWrapperTest, CommandWrapper_SharesAGivenQueue) {
  CommandWrapper second(d3dDevice, 1, direct->queue, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  EXPECT_EQ(second.queue.get(), direct->queue.get());
  EXPECT_NE(second.fence.get(), direct->fence.get());
  // Numbering belongs to the wrapper and not to the queue: the second wrapper starts at 1 on its
  // own fence.
  EXPECT_EQ(second.execute(), 1u);
  second.waitForIdle();
}

TEST_F(CommandWrapperTest, CommandWrapper_SharedFenceHandleOpensTheFence) {
  // The caller owns this handle and has to close it, as the end of the test does.
  HANDLE handle = direct->getSharedFenceHandle();
  ASSERT_NE(handle, nullptr);
  ID3D12FencePtr opened;
  ASSERT_EQ(d3dDevice->OpenSharedHandle(handle, IID_PPV_ARGS(opened.put())), S_OK);
  // Opening the handle on the same device gives back the very same fence object, so progress made
  // by the wrapper is visible through it.
  EXPECT_EQ(opened.get(), direct->fence.get());
  direct->execute();
  direct->waitForIdle();
  EXPECT_EQ(opened->GetCompletedValue(), 1u);
  opened.reset();
  win32::CloseHandle(handle);
}

TEST_F(CommandWrapperTest, CommandWrapper_FailedCreationIsReportedAndThrown) {
  // `skip` is how many calls succeed before the one that fails, and `line` is the number expected
  // right after the constructor's name in the logged error. It has to be updated when the failing
  // calls move within the constructor's source.
  struct Case {
    d3d12::Call call;
    int skip;
    bool ownQueue;
    int line;
  };
  const Case cases[] = {
      {d3d12::Call::CreateCommandAllocator, 0, true, 22},
      {d3d12::Call::CreateCommandAllocator, 1, true, 22},  // the second slot's
      {d3d12::Call::CreateCommandQueue, 0, true, 37},
      {d3d12::Call::CreateCommandList, 0, true, 42},
      {d3d12::Call::CreateFence, 0, true, 45},
  };
  // A constructor that throws never has its destructor run; only members already built are
  // destroyed. Comparing with this count shows that they release all that was created before the
  // failure.
  const int64_t before = d3d12::liveObjectCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log->lines.clear();
    d3d12::injectFailure(c.call, E_OUTOFMEMORY, 1, c.skip);
    try {
      CommandWrapper w(d3dDevice, 1, c.ownQueue ? nullptr : direct->queue, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
      ADD_FAILURE() << "constructed";
    } catch (const HrException& e) {
      // The exception carries the code of the call that failed, and its text is the same code in
      // hexadecimal.
      EXPECT_EQ(e.result(), E_OUTOFMEMORY);
      EXPECT_STREQ(e.what(), "HRESULT of 0x8007000E");
    }
    const std::vector<std::string> errors = log->at(kLogError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("at zvdx::CommandWrapper::CommandWrapper:" + std::to_string(c.line)),
              std::string::npos)
        << errors[0];
    // What was made before the failure is gone again.
    EXPECT_EQ(d3d12::liveObjectCount(), before);
  }
  // A shared queue is not created, so its failure cannot strike.
  d3d12::injectFailure(d3d12::Call::CreateCommandQueue, E_OUTOFMEMORY);
  // The injected failure is still armed here, so the construction would throw if it created a
  // queue.
  CommandWrapper shared(d3dDevice, 1, direct->queue, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  EXPECT_EQ(shared.queue.get(), direct->queue.get());
}

TEST_F(CommandWrapperTest, CommandWrapper_FailedSharedHandleIsReportedAsNull) {
  log->lines.clear();
  d3d12::injectFailure(d3d12::Call::CreateSharedHandle, E_ACCESSDENIED);
  // Unlike a failure in the constructor, this one does not throw: it logs one error and returns
  // null, so a caller has to check the handle.
  EXPECT_EQ(direct->getSharedFenceHandle(), nullptr);
  const std::vector<std::string> errors = log->at(kLogError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("at zvdx::CommandWrapper::getSharedFenceHandle:62"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace zvdx::testing
