/*
 * Tests how a queue orders its work: submitted lists, fence signals and waits, release with work
 * pending, clocks, timestamp queries and immediate writes. Most tests push the data of an upload
 * buffer towards the readback buffer, have the queue signal `fence` behind the copy, and check the
 * bytes once the fence is reached. Where timing matters the queue first waits on `gate`, which the
 * CPU or another queue signals later, so the test decides when the work may start.
 */
#include "platform/d3d12/d3d12_command_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/d3d12/device_fixture.h"
#include "platform/win32/win32_sync.h"
#include "support/wait_until.h"

namespace d3d12::testing {
namespace {

// The size of the three buffers and of each copy, so a finished copy replaces the whole
// destination.
constexpr UINT64 kBytes = 1 << 20;

class CommandQueueTest : public DeviceTest {
 protected:
  // The device comes first because everything else is created from it. Both fences start at 0, so
  // a wait for 1 holds until someone signals it.
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
    queue = makeQueue();
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(gate.put())), S_OK);
    const D3D12_RESOURCE_DESC desc = bufferDesc(kBytes);
    upload = committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
    onDevice = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
    readback = committed(device, D3D12_HEAP_TYPE_READBACK, desc, D3D12_RESOURCE_STATE_COPY_DEST);
    data.resize(kBytes);
    // Byte i holds (3 + i) mod 256; byte 253 is the first zero.
    std::iota(data.begin(), data.end(), uint8_t(3));
    void* p = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, &p), S_OK);
    std::memcpy(p, data.data(), kBytes);
    upload->Unmap(0, nullptr);
  }
  // Lets go of lists before their allocators, and of everything made from the device before the
  // device itself, with the adapter last.
  void released() override {
    lists.clear();
    allocators.clear();
    upload.reset();
    onDevice.reset();
    readback.reset();
    gate.reset();
    fence.reset();
    queue.reset();
    device.reset();
    adapter.reset();
  }

  ID3D12CommandQueuePtr makeQueue() {
    const D3D12_COMMAND_QUEUE_DESC q = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ID3D12CommandQueuePtr made;
    EXPECT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(made.put())), S_OK);
    return made;
  }
  // A closed list holding one whole-buffer copy.
  ID3D12CommandList* copyList(ID3D12Resource* destination, ID3D12Resource* source) {
    // Each list gets its own allocator, since an allocator serves one recording list at a time.
    ID3D12CommandAllocatorPtr allocator;
    EXPECT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
              S_OK);
    ID3D12GraphicsCommandListPtr list;
    EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                        IID_PPV_ARGS(list.put())),
              S_OK);
    list->CopyBufferRegion(destination, 0, source, 0, kBytes);
    EXPECT_EQ(list->Close(), S_OK);
    // The members keep both alive after the return, so the raw pointer handed back stays valid
    // until `lists` is cleared. They are pushed as a pair, so the two back() elements belong
    // together.
    allocators.push_back(allocator);
    lists.push_back(list);
    return list.get();
  }
  static void submit(ID3D12CommandQueue* q, ID3D12CommandList* list) { q->ExecuteCommandLists(1, &list); }
  // The tests also use a false result as proof that a copy has not run. Call it only when the
  // queue is done or held at a wait, or it would race with the copy.
  bool readbackHoldsData() {
    void* p = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &p), S_OK);
    const bool same = std::memcmp(p, data.data(), kBytes) == 0;
    readback->Unmap(0, nullptr);
    return same;
  }
  static bool waitFor(ID3D12Fence* f, UINT64 value) {
    // An event that resets itself, used for one wait. If the fence has already reached the value,
    // it is set at once.
    HANDLE e = win32::CreateEvent(nullptr, false, false, nullptr);
    EXPECT_EQ(f->SetEventOnCompletion(value, e), S_OK);
    // The limit of 10 seconds turns a stuck queue into a failed check instead of a hanging test.
    const bool fired = win32::WaitForSingleObject(e, 10000) == win32::WAIT_OBJECT_0;
    win32::CloseHandle(e);
    return fired;
  }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  ID3D12CommandQueuePtr queue;
  // The queue under test signals `fence` to report progress; `gate` is what it waits on.
  ID3D12FencePtr fence, gate;
  ID3D12ResourcePtr upload, onDevice, readback;
  std::vector<uint8_t> data;
  std::vector<ID3D12CommandAllocatorPtr> allocators;
  std::vector<ID3D12GraphicsCommandListPtr> lists;
};

TEST_F(CommandQueueTest, Submissions_CompleteInOrderAndSeeEarlierResults) {
  // Stays set once fired, and is registered before any work exists, so it can be looked at after
  // value 2 has been reached.
  HANDLE first = win32::CreateEvent(nullptr, true, false, nullptr);
  ASSERT_EQ(fence->SetEventOnCompletion(1, first), S_OK);
  submit(queue, copyList(onDevice, upload));
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  // Reads what the first list wrote, so the data arrives only if the two lists run in order.
  submit(queue, copyList(readback, onDevice));
  ASSERT_EQ(queue->Signal(fence, 2), S_OK);
  ASSERT_TRUE(waitFor(fence, 2));
  // Value 1 was signalled before value 2.
  EXPECT_EQ(win32::WaitForSingleObject(first, 0), win32::WAIT_OBJECT_0);
  win32::CloseHandle(first);
  EXPECT_EQ(fence->GetCompletedValue(), 2u);
  EXPECT_TRUE(readbackHoldsData());
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(CommandQueueTest, Wait_HoldsBackLaterWorkUntilTheCpuSignals) {
  // The queue does the waiting, not the caller, so this returns and the submissions below pile up
  // behind it.
  ASSERT_EQ(queue->Wait(gate, 1), S_OK);
  submit(queue, copyList(readback, upload));
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  // Without this pause the two checks below could pass just because the queue had not started yet.
  ASSERT_TRUE(testsupport::waitUntilOtherThreadsSleep());  // the queue has gone as far as it can
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  EXPECT_FALSE(readbackHoldsData());
  ASSERT_EQ(gate->Signal(1), S_OK);
  ASSERT_TRUE(waitFor(fence, 1));
  EXPECT_TRUE(readbackHoldsData());
}

TEST_F(CommandQueueTest, Wait_OrdersWorkAfterAnotherQueuesSignal) {
  ID3D12CommandQueuePtr producer = makeQueue();
  // The consumer is submitted first; only the gate orders it after the producer.
  ASSERT_EQ(queue->Wait(gate, 1), S_OK);
  // Run too early, this would copy the device buffer before the producer fills it, and the final
  // comparison would fail.
  submit(queue, copyList(readback, onDevice));
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  ASSERT_TRUE(testsupport::waitUntilOtherThreadsSleep());  // the consumer waits at the gate
  submit(producer, copyList(onDevice, upload));
  // Queued behind the producer's copy, so the gate opens only when that copy is finished.
  ASSERT_EQ(producer->Signal(gate, 1), S_OK);
  ASSERT_TRUE(waitFor(fence, 1));
  EXPECT_TRUE(readbackHoldsData());
}

TEST_F(CommandQueueTest, Release_FinishesSubmittedWork) {
  submit(queue, copyList(readback, upload));
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  // No wait on the fence follows, so the value and the bytes checked next show that the release
  // itself finished the work.
  queue.reset();
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  EXPECT_TRUE(readbackHoldsData());
}

TEST_F(CommandQueueTest, Release_DropsWorkBehindAnUnreachedWait) {
  ASSERT_EQ(queue->Wait(gate, 1), S_OK);
  submit(queue, copyList(readback, upload));
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  // Nobody signals the gate. The copy and the signal behind it are given up: the fence stays at 0
  // and the device reports one message.
  queue.reset();  // must not hang
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  EXPECT_FALSE(readbackHoldsData());
  EXPECT_EQ(messages(device), 1u);
}

TEST_F(CommandQueueTest, ListReset_RightAfterSubmissionDoesNotDisturbTheQueuedWork) {
  ASSERT_EQ(queue->Wait(gate, 1), S_OK);
  submit(queue, copyList(readback, upload));
  // Re-record the same list while the queue still holds its first recording.
  ASSERT_EQ(allocators.back()->Reset(), S_OK);
  ASSERT_EQ(lists.back()->Reset(allocators.back(), nullptr), S_OK);
  // This recording goes to another buffer and is not submitted, so the readback buffer gets the
  // data only if the first recording survived.
  lists.back()->CopyBufferRegion(onDevice, 0, upload, 0, kBytes);
  ASSERT_EQ(lists.back()->Close(), S_OK);
  ASSERT_EQ(gate->Signal(1), S_OK);
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  ASSERT_TRUE(waitFor(fence, 1));
  EXPECT_TRUE(readbackHoldsData());
}

TEST_F(CommandQueueTest, Timestamps_CountAMonotonicClockAtTheReportedRate) {
  UINT64 frequency = 0;
  ASSERT_EQ(queue->GetTimestampFrequency(&frequency), S_OK);
  EXPECT_EQ(frequency, kTimestampFrequency);
  EXPECT_EQ(queue->GetTimestampFrequency(nullptr), E_INVALIDARG);
  UINT64 gpu0 = 0, cpu0 = 0, gpu1 = 0, cpu1 = 0;
  ASSERT_EQ(queue->GetClockCalibration(&gpu0, &cpu0), S_OK);
  // Read again until the processor's clock has moved 2 ms on; the queue's
  // clock moved as far.
  do {
    // One call returns both clocks, which is what allows the exact comparison at the end.
    ASSERT_EQ(queue->GetClockCalibration(&gpu1, &cpu1), S_OK);
  } while (cpu1 - cpu0 < 2'000'000);
  // The loop waited for 2'000'000 ns; 2 * frequency / 1000 is the same 2 ms in queue ticks.
  EXPECT_GE(gpu1 - gpu0, 2 * frequency / 1000);
  // Both clocks tell the same time: the counter runs in nanoseconds.
  EXPECT_EQ(cpu1 / (1'000'000'000 / frequency), gpu1);
}

TEST_F(CommandQueueTest, TimestampQueries_TakeTheQueueClockWhenReached) {
  const D3D12_QUERY_HEAP_DESC q = {D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
  ID3D12QueryHeapPtr heap;
  ASSERT_EQ(device->CreateQueryHeap(&q, IID_PPV_ARGS(heap.put())), S_OK);
  // Only the type differs from the heap created above, so the refusal is about occlusion queries.
  const D3D12_QUERY_HEAP_DESC occlusion = {D3D12_QUERY_HEAP_TYPE_OCCLUSION, 2, 0};
  ID3D12QueryHeapPtr refused;
  EXPECT_EQ(device->CreateQueryHeap(&occlusion, IID_PPV_ARGS(refused.put())), E_NOTIMPL);

  ID3D12CommandAllocatorPtr allocator;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
            S_OK);
  ID3D12GraphicsCommandListPtr list;
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                      IID_PPV_ARGS(list.put())),
            S_OK);
  list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->CopyBufferRegion(onDevice, 0, upload, 0, kBytes);
  list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Two 8-byte stamps land at bytes 8 to 24 of the readback buffer. The offset shows that the
  // destination position is honoured.
  list->ResolveQueryData(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, readback, 8);
  ASSERT_EQ(list->Close(), S_OK);
  // Held back, so the stamps must come after the CPU's own.
  ASSERT_EQ(queue->Wait(gate, 1), S_OK);
  submit(queue, list);
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  // Taken while the gate still holds the list back, so neither stamp may be earlier. `after` is
  // read once the fence is reached and bounds them from above.
  const UINT64 before = timestampNow();
  ASSERT_EQ(gate->Signal(1), S_OK);
  ASSERT_TRUE(waitFor(fence, 1));
  const UINT64 after = timestampNow();
  UINT64 stamps[2];
  void* p = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, &p), S_OK);
  std::memcpy(stamps, static_cast<uint8_t*>(p) + 8, sizeof stamps);
  readback->Unmap(0, nullptr);
  EXPECT_LE(before, stamps[0]);
  EXPECT_LE(stamps[0], stamps[1]);
  EXPECT_LE(stamps[1], after);

  // Misuse is refused at recording.
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  // The heap has two slots, 0 and 1, so index 2 is one past the end.
  list->EndQuery(heap, D3D12_QUERY_TYPE_TIMESTAMP, 2);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  // Offset 4 is not a multiple of 8, the size of one resolved stamp.
  list->ResolveQueryData(heap, D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, readback, 4);
  EXPECT_EQ(list->Close(), E_INVALIDARG);
}

TEST_F(CommandQueueTest, WriteBufferImmediate_WritesInOrderWithTheListsCommands) {
  ID3D12CommandAllocatorPtr allocator;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
            S_OK);
  ID3D12GraphicsCommandListPtr list;
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                      IID_PPV_ARGS(list.put())),
            S_OK);
  const D3D12_GPU_VIRTUAL_ADDRESS base = onDevice->GetGPUVirtualAddress();
  // The second address is the last 4-byte slot of the buffer, the highest one a write may use.
  const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER writes[] = {{base + 8, 0xA1B2C3D4u}, {base + kBytes - 4, 42u}};
  // Two different modes, one per write; both values must arrive just the same.
  const D3D12_WRITEBUFFERIMMEDIATE_MODE modes[] = {D3D12_WRITEBUFFERIMMEDIATE_MODE_MARKER_IN,
                                                   D3D12_WRITEBUFFERIMMEDIATE_MODE_DEFAULT};
  list->WriteBufferImmediate(2, writes, modes);
  list->CopyBufferRegion(readback, 0, onDevice, 0, kBytes);  // sees the writes
  ASSERT_EQ(list->Close(), S_OK);
  submit(queue, list);
  ASSERT_EQ(queue->Signal(fence, 1), S_OK);
  ASSERT_TRUE(waitFor(fence, 1));
  void* p = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, &p), S_OK);
  UINT first = 0, last = 0;
  // Copied out bytewise at the offsets written above, 8 and kBytes - 4.
  std::memcpy(&first, static_cast<uint8_t*>(p) + 8, 4);
  std::memcpy(&last, static_cast<uint8_t*>(p) + kBytes - 4, 4);
  readback->Unmap(0, nullptr);
  EXPECT_EQ(first, 0xA1B2C3D4u);
  EXPECT_EQ(last, 42u);

  // Misaligned, or past the end of the buffer: refused at recording.
  for (const D3D12_GPU_VIRTUAL_ADDRESS bad : {base + 2, base + kBytes}) {
    // The same list and allocator are used again for each bad address; the fence wait above made
    // sure the first submission was finished.
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
    // base + 2 is inside the buffer but not 4-byte aligned; base + kBytes is aligned but has no
    // bytes left behind it.
    const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER w = {bad, 1};
    list->WriteBufferImmediate(1, &w, nullptr);
    EXPECT_EQ(list->Close(), E_INVALIDARG);
  }
}

}  // namespace
}  // namespace d3d12::testing
