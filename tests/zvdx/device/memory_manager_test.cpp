/*
 * Exercises the manager that carves GPU buffers out of 64 MiB heaps, and the counted references
 * that give the memory back. A request goes to a tier, which serves it from a heap it holds, from
 * the shared free list or from a new heap; above 32 MiB it bypasses heaps and gets a committed
 * resource. Dropping the last reference returns the range, and a heap that becomes empty leaves
 * its tier for the free list. The tests read the manager's own lists to check this, and use
 * injected failures and a simulated memory load for the error paths.
 */
#include "zvdx/device/memory_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/gpu_allocation.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx::testing {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr int kForever = 0, kFrame = 1;

class MemoryManagerTest : public GpuTest {
 protected:
  // A budget of 1 GiB gives the budget test a known limit, sixteen heaps of 64 MiB.
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    c.localBudget = uint64_t(1) << 30;
    return c;
  }
  MemoryManager& manager() { return device->defaultMemory; }
  // Goes to the default memory unless another manager is given, with no name and no timing. The
  // returned reference is what keeps the range taken: a call whose result is ignored gives the
  // range back at the end of that statement.
  GpuResourceRef allocate(int tier, uint64_t size, MemoryManager* m = nullptr) {
    GpuResourceRef ref;
    (m ? *m : manager())
        .newBufferResource(ref, tier, size, nullptr, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                           "", nullptr);
    return ref;
  }
  // Copies the free ranges as begin and end pairs in list order, so a comparison checks sorting
  // and merging as well as content. The end is exclusive: {65536, 64 MiB} means all but the first
  // 64 KiB is free.
  static std::vector<std::pair<int64_t, int64_t>> ranges(const MemoryManager::Heap* h) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& r : h->freeRanges) out.emplace_back(r.begin, r.end);
    return out;
  }
};

TEST_F(MemoryManagerTest, SmallRequests_TakeOne64KiBRangeOfA64MiBHeap) {
  GpuResourceRef ref = allocate(kForever, 1);
  ASSERT_TRUE(ref.resource());
  const GpuAllocation* a = ref.get();
  ASSERT_NE(a->heap, nullptr);
  EXPECT_EQ(a->begin, 0);
  EXPECT_EQ(a->end, 65536);
  // The record keeps the size asked for, while begin and end describe the whole 64 KiB taken from
  // the heap. Free space has to be worked out from the range, not from this size.
  EXPECT_EQ(a->size, 1u);
  EXPECT_EQ(a->refCount.load(), 1);
  EXPECT_EQ(ref.resource()->GetDesc().Width, 1u);  // placed with the size asked for
  EXPECT_EQ(a->heap->size, 64 * int64_t(kMiB));
  // The heap accepts buffers only, so textures can't be placed in it.
  EXPECT_EQ(a->heap->heap->GetDesc().Flags, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
  EXPECT_EQ(a->heap->freeBytes, 64 * int64_t(kMiB) - 65536);
  EXPECT_EQ(ranges(a->heap), (std::vector<std::pair<int64_t, int64_t>>{{65536, 64 * kMiB}}));
  EXPECT_EQ(manager().tiers[kForever].count, 1);
  EXPECT_EQ(validationMessages(), 0u);
}

// The limit is inclusive: exactly 32 MiB is still placed in a heap, and one byte more is not.
TEST_F(MemoryManagerTest, RequestsAbove32MiB_GetACommittedResource) {
  GpuResourceRef placed = allocate(kForever, 32 * kMiB);
  GpuResourceRef committed = allocate(kForever, 32 * kMiB + 1);
  ASSERT_TRUE(placed.resource() && committed.resource());
  EXPECT_NE(placed.get()->heap, nullptr);
  // A null heap with the empty range 0 to 0 marks a committed resource. Code that reads an
  // allocation's heap must allow for null.
  EXPECT_EQ(committed.get()->heap, nullptr);
  EXPECT_EQ(committed.get()->begin, 0);
  EXPECT_EQ(committed.get()->end, 0);
  EXPECT_EQ(committed.resource()->GetDesc().Width, 32 * kMiB + 1);
  // Still one heap, the one made for the placed buffer: committed resources aren't counted in the
  // tier.
  EXPECT_EQ(manager().tiers[kForever].count, 1);
  // Its memory is the allocation's own, rounded to 64 KiB.
  const D3D12_RESOURCE_DESC desc = committed.resource()->GetDesc();
  // 32 MiB + 1 is 33554433 bytes, which rounds up to 33554432 + 65536 = 33619968.
  EXPECT_EQ(d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes, 33619968u);
}

TEST_F(MemoryManagerTest, AFullHeap_MakesTheTierCreateAnother) {
  GpuResourceRef a = allocate(kForever, 32 * kMiB);
  GpuResourceRef b = allocate(kForever, 32 * kMiB);
  EXPECT_EQ(a.get()->heap, b.get()->heap);
  // Two halves of 32 MiB use up the 64 MiB exactly. With a largest free range of 0 the heap can't
  // serve even one byte, so the next request needs another heap.
  EXPECT_EQ(a.get()->heap->largest, 0);
  GpuResourceRef c = allocate(kForever, 1);
  ASSERT_TRUE(c.resource());
  EXPECT_NE(c.get()->heap, a.get()->heap);
  EXPECT_EQ(manager().tiers[kForever].count, 2);
}

TEST_F(MemoryManagerTest, ReleasedRanges_MergeAndEmptyHeapsGoToTheFreeList) {
  GpuResourceRef a = allocate(kForever, kMiB);
  GpuResourceRef b = allocate(kForever, kMiB);
  GpuResourceRef c = allocate(kForever, kMiB);
  const MemoryManager::Heap* heap = a.get()->heap;
  EXPECT_EQ(b.get()->begin, int64_t(kMiB));
  // The three buffers cover 0-1, 1-2 and 2-3 MiB. Releasing the middle one leaves a hole on its
  // own; releasing the first then has to join that hole, giving 0-2 MiB beside the untouched tail
  // from 3 MiB.
  b.reset();
  a.reset();
  EXPECT_EQ(ranges(heap), (std::vector<std::pair<int64_t, int64_t>>{{0, 2 * kMiB}, {3 * kMiB, 64 * kMiB}}));
  // The third buffer still lives in the heap, so the heap stays with its tier.
  EXPECT_EQ(manager().freeHeaps.count, 0);
  // This range touches a free neighbour on both sides, so three ranges must become one. Without
  // the double merge the heap would hold all its bytes but not in a single range.
  c.reset();
  EXPECT_EQ(ranges(heap), (std::vector<std::pair<int64_t, int64_t>>{{0, 64 * kMiB}}));
  EXPECT_EQ(heap->freeBytes, 64 * int64_t(kMiB));
  EXPECT_EQ(manager().tiers[kForever].count, 0);
  ASSERT_EQ(manager().freeHeaps.count, 1);
  EXPECT_EQ(manager().freeHeaps[0], heap);
}

TEST_F(MemoryManagerTest, ReturnedRanges_InsertBeforeLaterOnes) {
  std::vector<GpuResourceRef> refs;
  for (int i = 0; i < 5; ++i) refs.push_back(allocate(kForever, kMiB));
  const MemoryManager::Heap* heap = refs[0].get()->heap;
  // Released out of order on purpose: 3-4 MiB goes back first, so 1-2 MiB has to be inserted in
  // front of it for the list to stay sorted by offset.
  refs[3].reset();
  refs[1].reset();
  EXPECT_EQ(ranges(heap), (std::vector<std::pair<int64_t, int64_t>>{
                              {kMiB, 2 * kMiB}, {3 * kMiB, 4 * kMiB}, {5 * kMiB, 64 * kMiB}}));
  // The next range comes off the front of the longest free range.
  GpuResourceRef next = allocate(kForever, kMiB);
  // Both 1 MiB holes would fit exactly, yet the 59 MiB tail is chosen, so the new range starts at
  // 5 MiB.
  EXPECT_EQ(next.get()->begin, int64_t(5 * kMiB));
}

TEST_F(MemoryManagerTest, Tiers_KeepTheirHeapsApart) {
  allocate(kForever, 1);  // makes a heap, which empties at once
  ASSERT_EQ(manager().freeHeaps.count, 1);
  const MemoryManager::Heap* freed = manager().freeHeaps[0];
  GpuResourceRef frame = allocate(kFrame, 1);
  EXPECT_EQ(frame.get()->heap, freed);  // the free heap moves to "Frame"
  EXPECT_EQ(manager().freeHeaps.count, 0);
  // The "Frame" heap has nearly 64 MiB left, but the free list is empty and tiers don't share
  // heaps, so this request makes a second heap.
  GpuResourceRef forever = allocate(kForever, 1);
  EXPECT_NE(forever.get()->heap, freed);  // "Forever" may not use it
  EXPECT_EQ(manager().tiers[kFrame].count, 1);
  EXPECT_EQ(manager().tiers[kForever].count, 1);
}

// The budget is consulted when a heap has to be created, not when a range is taken from a heap the
// tier already holds.
TEST_F(MemoryManagerTest, Budget_RefusesNewHeapsButNotExistingOnes) {
  GpuResourceRef first = allocate(kForever, 32 * kMiB);
  const MemoryManager::Heap* heap = first.get()->heap;
  // Nearly all of the budget used: 1 MiB is left.
  physical().setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, (uint64_t(1) << 30) - 64 * kMiB - kMiB);
  GpuResourceRef second = allocate(kForever, 65536);
  // Fills the heap to the last byte: 32 MiB + 64 KiB + (32 MiB - 64 KiB) = 64 MiB. The following
  // request therefore can't be served without a new heap, which the 1 MiB left in the budget
  // doesn't cover.
  GpuResourceRef third = allocate(kForever, 32 * kMiB - 65536);
  EXPECT_EQ(second.get()->heap, heap);
  EXPECT_EQ(third.get()->heap, heap);
  const int64_t live = d3d12::liveObjectCount();
  GpuResourceRef refused = allocate(kForever, 1);
  EXPECT_FALSE(refused);
  EXPECT_EQ(d3d12::liveObjectCount(), live);  // no heap was created
  // The message names the rounded size, 65536, though one byte was asked for.
  EXPECT_EQ(log->at(kLogError),
            std::vector<std::string>{"Ran out of memory trying to allocate 65536 byte buffer !\n"});
  // Without the check (safe allocations off) the heap is made.
  manager().budgetCheck = false;
  GpuResourceRef unchecked = allocate(kForever, 1);
  ASSERT_TRUE(unchecked.resource());
  EXPECT_NE(unchecked.get()->heap, heap);
}

TEST_F(MemoryManagerTest, FailedHeapCreation_IsLoggedWithItsResult) {
  d3d12::injectFailure(d3d12::Call::CreateHeap, E_OUTOFMEMORY);
  GpuResourceRef ref = allocate(kForever, 1);
  EXPECT_FALSE(ref);
  // Two errors for one failure: the first gives the result and the heap size, 64 MiB = 67108864,
  // the second the buffer that could not be served.
  EXPECT_EQ(log->at(kLogError),
            (std::vector<std::string>{"D3D error 8007000E while trying to allocate heap of size 67108864\n",
                                      "Ran out of memory trying to allocate 65536 byte buffer !\n"}));
  EXPECT_EQ(manager().tiers[kForever].count, 0);
  // The injected failure was used up by the first attempt, and the failed one left no heap entry
  // in the tier.
  EXPECT_TRUE(allocate(kForever, 1));  // the next heap is made
}

// Here the range is found but the resource on it fails. The reference is then set although its
// resource is null, so testing the reference alone doesn't tell whether there is a buffer.
TEST_F(MemoryManagerTest, FailedPlacedResource_IsReportedAndItsRangeComesBack) {
  d3d12::injectFailure(d3d12::Call::CreatePlacedResource, E_OUTOFMEMORY);
  GpuResourceRef ref = allocate(kForever, 100);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref.resource(), nullptr);
  const auto errors = log->at(kLogError);
  ASSERT_EQ(errors.size(), 1u);
  // Searches for a part of the message only, because the text before the result code isn't fixed
  // by this test.
  EXPECT_NE(errors[0].find("(0x8007000E)\n\nat zvdx::MemoryManager::newBufferResource:360\n"),
            std::string::npos);
  // The failed allocation still owns its range. Dropping it empties the heap, which shows up in
  // the free list.
  ref.reset();
  EXPECT_EQ(manager().freeHeaps.count, 1);
}

TEST_F(MemoryManagerTest, Requests_AreNamedTimedAndCheckedForSize) {
  GpuResourceRef ref;
  // All bits set can't pass for a measured time, so any other value afterwards proves that the
  // call wrote one.
  uint64_t ns = ~uint64_t(0);
  manager().newBufferResource(ref, kForever, 4096, &ns, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                              "Mesh", " - GPU");
  ASSERT_TRUE(ref.resource());
  EXPECT_NE(ns, ~uint64_t(0));
  EXPECT_EQ(d3d12::objectName(ref.resource()), u"Mesh - GPU");

  ns = ~uint64_t(0);
  // Reuses a reference that holds a buffer, to show that a refused request clears it instead of
  // leaving the old buffer in place. The time is written for a refusal too.
  manager().newBufferResource(ref, kForever, 0, &ns, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                              "", "");
  EXPECT_FALSE(ref);  // no buffer of 0 bytes, and the old reference was dropped
  EXPECT_NE(ns, ~uint64_t(0));
  // The manager has four tiers, 0 to 3, so 4 is the first index out of range.
  manager().newBufferResource(ref, 4, 16, nullptr, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, "",
                              "");
  EXPECT_FALSE(ref);
  // Two requests were refused, but the log holds a single error.
  EXPECT_EQ(log->at(kLogError).size(), 1u);
}

TEST_F(MemoryManagerTest, UnorderedAccessBuffers_KeepCountAndStride) {
  GpuBuffer buffer;
  manager().newUnorderedAccessBuffer(buffer, kForever, 100, 12, "Lights", nullptr);
  ASSERT_TRUE(buffer.allocation.resource());
  EXPECT_EQ(buffer.count, 100);
  EXPECT_EQ(buffer.stride, 12);
  const D3D12_RESOURCE_DESC desc = buffer.allocation.resource()->GetDesc();
  // 100 elements of 12 bytes each.
  EXPECT_EQ(desc.Width, 1200u);
  EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  // Asked for UNORDERED_ACCESS; buffers really start COMMON and are promoted.
  EXPECT_EQ(d3d12::Resource::from(buffer.allocation.resource())->state(), D3D12_RESOURCE_STATE_COMMON);

  // The failure needs a manager that has to create a heap. The default memory already has one with
  // room, so the request goes to the readback memory instead.
  d3d12::injectFailure(d3d12::Call::CreateHeap, E_OUTOFMEMORY);
  GpuBuffer failed;
  device->readbackMemory.newUnorderedAccessBuffer(failed, kForever, 7, 4, "", nullptr);
  EXPECT_FALSE(failed.allocation);
  // Count and stride are filled in even when the allocation failed, so a nonzero count is no sign
  // of a usable buffer.
  EXPECT_EQ(failed.count, 7);
  EXPECT_EQ(failed.stride, 4);
}

TEST_F(MemoryManagerTest, AvailableMemory_AddsFreeRangesToTheBudgetLeft) {
  GpuResourceRef a = allocate(kForever, kMiB);
  DXGI_QUERY_VIDEO_MEMORY_INFO info;
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
  EXPECT_EQ(info.CurrentUsage, 64 * kMiB);
  // Free space inside the heap counts as available as well: 64 MiB less the 1 MiB taken gives 63
  // MiB, on top of what the budget still allows.
  EXPECT_EQ(manager().getAvailableMemory(), int64_t(63 * kMiB + info.Budget - info.CurrentUsage));
  physical().setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, uint64_t(2) << 30);  // over budget adds nothing
  // With usage above the budget the difference would be negative; it counts as 0 and the 63 MiB in
  // the heap remain.
  EXPECT_EQ(manager().getAvailableMemory(), int64_t(63 * kMiB));
}

TEST_F(MemoryManagerTest, DumpState_ListsEveryTier) {
  GpuResourceRef a = allocate(kFrame, 3 * kMiB);
  // The heap with the 3 MiB buffer belongs to "Frame", so this makes a second heap. The two
  // together give the 128 MiB total in the last part of the dump.
  allocate(kForever, 1);  // leaves one free heap
  // Drops what was logged so far, so that the comparison sees the dump alone.
  log->lines.clear();
  manager().dumpState();
  const std::vector<std::string> expected = {
      "------------------------ Memory Manager State\n",
      "64.00 Mbytes in 1 free heaps.\n",
      "Tier '   Forever' | heaps :   0 | free ranges :    0 | total :   0.00 Kbytes | free :   0.00 Kbytes | "
      "largest "
      "range :   0.00 Kbytes\n",
      "Tier '     Frame' | heaps :   1 | free ranges :    1 | total :  64.00 Mbytes | free :  61.00 Mbytes | "
      "largest "
      "range :  61.00 Mbytes\n",
      "Tier '     Temp0' | heaps :   0 | free ranges :    0 | total :   0.00 Kbytes | free :   0.00 Kbytes | "
      "largest "
      "range :   0.00 Kbytes\n",
      "Tier '     Temp1' | heaps :   0 | free ranges :    0 | total :   0.00 Kbytes | free :   0.00 Kbytes | "
      "largest "
      "range :   0.00 Kbytes\n",
      "Total managed memory : 128.00 Mbytes !\n",
      std::string(104, '-') + "\n",
  };
  EXPECT_EQ(log->at(kLogDebug), expected);
}

TEST_F(MemoryManagerTest, References_MayBeSharedAcrossThreads) {
  GpuResourceRef shared = allocate(kForever, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each of the 8 threads copies and drops the shared reference 20000 times and makes 40
      // allocations of its own. Even threads use "Forever" and odd ones "Frame", so heaps can also
      // change tiers through the free list during the race.
      for (int i = 0; i < 20000; ++i) {
        GpuResourceRef copy = shared;  // copies and drops race on one record
        GpuResourceRef other = copy;
        if (i % 500 == 0) GpuResourceRef own = allocate(t % 2 ? kFrame : kForever, 65536);
      }
    });
  for (std::thread& t : threads) t.join();
  // Read after the joins: the copies are gone and the test's own reference is the only one left. A
  // lost increment or decrement would show here as another number.
  EXPECT_EQ(shared.get()->refCount.load(), 1);
  const MemoryManager::Heap* heap = shared.get()->heap;
  shared.reset();
  EXPECT_EQ(heap->freeBytes, heap->size);
  EXPECT_EQ(manager().tiers[kForever].count + manager().tiers[kFrame].count, 0);
}

// Runs the same two references through both kinds of allocation, since a heap range and a
// committed resource are given back in different ways.
TEST_F(MemoryManagerTest, References_TheLastOfTwoReturnsTheAllocationAndReleasesTheResourceOnce) {
  GpuResourceRef none;
  none.reset();
  none.reset();
  EXPECT_FALSE(none) << "releasing a null reference does nothing";

  struct Case {
    const char* what;
    uint64_t size;
  };
  const Case cases[] = {{"a range of a heap", kMiB}, {"a committed resource", 32 * kMiB + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuResourceRef first = allocate(kForever, c.size);
    ASSERT_TRUE(first.resource());
    // Counted after the allocation, so the figure includes the resource whose release is checked
    // below.
    const int64_t objects = d3d12::liveObjectCount();
    // A plain pointer that adds no reference. It may be read only while one of the two references
    // still holds the record, so nothing touches it after the second reset.
    GpuAllocation* record = first.get();
    const MemoryManager::Heap* heap = record->heap;
    GpuResourceRef second = first;
    EXPECT_EQ(record->refCount.load(), 2);
    first.reset();
    EXPECT_EQ(record->refCount.load(), 1) << "the first of two frees nothing";
    EXPECT_EQ(second.get(), record);
    EXPECT_NE(second.resource(), nullptr);
    EXPECT_EQ(d3d12::liveObjectCount(), objects);
    if (heap) EXPECT_LT(heap->freeBytes, heap->size);
    second.reset();
    // Exactly one object fewer: an emptied heap is kept in the free list, so only the resource
    // itself goes away.
    EXPECT_EQ(d3d12::liveObjectCount(), objects - 1) << "the resource, released once";
    if (heap) EXPECT_EQ(heap->freeBytes, heap->size) << "the range went back to its heap";
    EXPECT_EQ(manager().tiers[kForever].count, 0);
  }
}

}  // namespace
}  // namespace zvdx::testing
