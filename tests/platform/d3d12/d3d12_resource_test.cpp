/*
 * Tests how a D3D12 device hands out memory: committed, placed and shared resources, their
 * addresses, their states and the usage counters they move. The fixture supplies one device and
 * its adapter. Tests allocate through the device, read usage back through the adapter, and compare
 * the public results with what Device, Heap and Resource report behind the interfaces. Refusals
 * are judged by HRESULT and, in several tests, by the count of validation messages. Tests that
 * need other adapters call configureAdapters first and create their devices afterwards.
 */
#include "platform/d3d12/d3d12_resource.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d12/device_fixture.h"
#include "platform/win32/win32_sync.h"

namespace d3d12::testing {
namespace {

class ResourceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Fills both members, so the device and the adapter whose usage memory() reads belong
    // together.
    makeDevice(device, adapter);
  }
  // Drops the device before the adapter. The segment limit test also calls this directly, to let
  // go of the default device before making one with another configuration.
  void released() override {
    device.reset();
    adapter.reset();
  }
  DXGI_QUERY_VIDEO_MEMORY_INFO memory(DXGI_MEMORY_SEGMENT_GROUP group) {
    // Zero initialised, so a failed query reports a usage of 0 beside the failed expectation.
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    EXPECT_EQ(adapter->QueryVideoMemoryInfo(0, group, &info), S_OK);
    return info;
  }
  // Flags default to buffers only, and the placement test relies on that when it expects a texture
  // to be refused. The 0 in the descriptor asks for the default alignment.
  ID3D12HeapPtr heap(UINT64 size, D3D12_HEAP_TYPE type,
                     D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS) {
    const D3D12_HEAP_DESC desc = {size, heapOf(type), 0, flags};
    ID3D12HeapPtr h;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On failure the caller receives an empty pointer.
    EXPECT_EQ(device->CreateHeap(&desc, IID_PPV_ARGS(h.put())), S_OK);
    return h;
  }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
};

TEST_F(ResourceTest, Device_IsOnePerAdapterWhileAlive) {
  ID3D12DevicePtr again;
  ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(again.put())), S_OK);
  EXPECT_EQ(again.get(), device.get());
  // A null output pointer only asks whether creation would succeed. The answer is S_FALSE, and no
  // device is returned.
  EXPECT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, ID3D12Device::kIID, nullptr), S_FALSE);
  AdapterConfig old;
  // The adapter now tops out at 11_1, so asking for 12_0 must fail and leave the output pointer
  // empty. The null adapter argument picks the default adapter.
  old.maxFeatureLevel = D3D_FEATURE_LEVEL_11_1;
  configureAdapters({old});
  ID3D12DevicePtr none;
  EXPECT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(none.put())),
            DXGI_ERROR_UNSUPPORTED);
  EXPECT_FALSE(none);
}

TEST_F(ResourceTest, CommittedBuffer_HasStableDistinctAddressesAndCountsItsMemory) {
  // Usage is compared with this baseline, so the test doesn't depend on what the device itself
  // already occupies.
  const UINT64 before = memory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL).CurrentUsage;
  const D3D12_RESOURCE_DESC desc = bufferDesc(1000);
  ID3D12ResourcePtr a = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  ID3D12ResourcePtr b = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  ASSERT_TRUE(a && b);
  const D3D12_GPU_VIRTUAL_ADDRESS va = a->GetGPUVirtualAddress();
  EXPECT_NE(va, 0u);
  EXPECT_EQ(va % 65536, 0u);
  EXPECT_EQ(a->GetGPUVirtualAddress(), va);
  EXPECT_GE(b->GetGPUVirtualAddress(), va + 65536);  // no overlap
  // The description keeps the 1000 bytes asked for, although the allocation is rounded up to
  // 65536.
  EXPECT_EQ(a->GetDesc().Width, 1000u);
  // Each 1000 byte buffer counts as 65536, so the two add 131072 bytes.
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL).CurrentUsage, before + 2 * 65536);
  // The address resolves to the resource's host memory, and only inside it.
  auto& space = Device::from(device)->addressSpace();
  EXPECT_EQ(space.resolve(va + 10).host, Resource::from(a)->host() + 10);
  // This is the first byte past a's allocation. As b is alive too, the check also relies on b not
  // starting exactly there.
  EXPECT_EQ(space.resolve(va + 65536).host, nullptr);
  // Releasing the last reference must both retire the address and return the 65536 bytes, leaving
  // only b's share above the baseline.
  a.reset();
  EXPECT_EQ(space.resolve(va).host, nullptr);
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL).CurrentUsage, before + 65536);
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(ResourceTest, PlacedResources_AliasTheirHeapsMemory) {
  ID3D12HeapPtr h = heap(4 * 65536, D3D12_HEAP_TYPE_UPLOAD);
  const UINT64 heapUsage = memory(DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).CurrentUsage;
  // An absolute value, not a difference: the non-local group must hold nothing but this heap of
  // 262144 bytes.
  EXPECT_EQ(heapUsage, 4u * 65536);
  const D3D12_RESOURCE_DESC desc = bufferDesc(65536);
  ID3D12ResourcePtr r1, r2;
  ASSERT_EQ(device->CreatePlacedResource(h, 65536, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                         IID_PPV_ARGS(r1.put())),
            S_OK);
  // Same heap and same offset as r1, so the two resources overlap completely. Creating the second
  // must still succeed.
  ASSERT_EQ(device->CreatePlacedResource(h, 65536, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                         IID_PPV_ARGS(r2.put())),
            S_OK);
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).CurrentUsage, heapUsage);  // placing costs nothing
  EXPECT_EQ(r1->GetGPUVirtualAddress(), Heap::from(h)->gpuAddress() + 65536);
  uint32_t* p1 = nullptr;
  uint32_t* p2 = nullptr;
  ASSERT_EQ(r1->Map(0, nullptr, reinterpret_cast<void**>(&p1)), S_OK);
  ASSERT_EQ(r2->Map(0, nullptr, reinterpret_cast<void**>(&p2)), S_OK);
  p1[3] = 0xC0FFEE;
  // Element 3 lies 12 bytes into both mappings. Seeing r1's write here proves that both pointers
  // reach the same memory.
  EXPECT_EQ(p2[3], 0xC0FFEEu);
  r1->Unmap(0, nullptr);
  r2->Unmap(0, nullptr);
  D3D12_HEAP_PROPERTIES props;
  D3D12_HEAP_FLAGS flags;
  ASSERT_EQ(r1->GetHeapProperties(&props, &flags), S_OK);
  EXPECT_EQ(props.Type, D3D12_HEAP_TYPE_UPLOAD);
  EXPECT_EQ(flags, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);

  // The heap lives while resources are placed in it.
  EXPECT_EQ(h.detach()->Release(), 0u);
  // The pointer's own reference was given up and released above, yet usage is unchanged because r1
  // and r2 still hold the heap's memory.
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).CurrentUsage, heapUsage);
  r1.reset();
  r2.reset();
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL).CurrentUsage, 0u);
}

// Each row breaks one rule against a heap of 131072 bytes. For example, 65537 bytes at offset
// 65536 would end at 131073, one byte too far.
TEST_F(ResourceTest, PlacedResources_OutsideTheHeapOrItsFlagsAreRefused) {
  ID3D12HeapPtr h = heap(2 * 65536, D3D12_HEAP_TYPE_DEFAULT);
  struct Case {
    UINT64 offset;
    D3D12_RESOURCE_DESC desc;
  };
  const Case cases[] = {
      {4096, bufferDesc(100)},                                 // misaligned
      {65536, bufferDesc(65537)},                              // runs past the end
      {3 * 65536, bufferDesc(1)},                              // starts past the end
      {0, texture2DDesc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM)},  // buffers-only heap
      {0, bufferDesc(0)},                                      // empty
  };
  for (const Case& c : cases) {
    ID3D12ResourcePtr r;
    EXPECT_EQ(device->CreatePlacedResource(h, c.offset, &c.desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                           IID_PPV_ARGS(r.put())),
              E_INVALIDARG)
        << c.offset;
    EXPECT_FALSE(r);
  }
  // Each refusal must record exactly one message, so the total equals the number of rows.
  EXPECT_EQ(messages(device), std::size(cases));
}

TEST_F(ResourceTest, CreationStates_FollowTheHeapKind) {
  struct Case {
    D3D12_HEAP_TYPE heap;
    D3D12_RESOURCE_DESC desc;
    D3D12_RESOURCE_STATES asked;
    HRESULT result;
    // Compared only when creation succeeds. In the E_INVALIDARG rows it is a filler that is never
    // read.
    D3D12_RESOURCE_STATES state;
  };
  const D3D12_RESOURCE_DESC buffer = bufferDesc(64);
  const D3D12_RESOURCE_DESC texture = texture2DDesc(8, 8, DXGI_FORMAT_R16G16B16A16_FLOAT);
  // Buffers on a default heap start in COMMON whatever state is asked for, except acceleration
  // structures, which keep theirs. Upload heaps accept only GENERIC_READ and readback heaps only
  // COPY_DEST among the states tried here, and a texture on an upload heap is refused.
  const Case cases[] = {
      {D3D12_HEAP_TYPE_DEFAULT, buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, S_OK,
       D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_DEFAULT, buffer, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, S_OK,
       D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
      {D3D12_HEAP_TYPE_DEFAULT, texture, D3D12_RESOURCE_STATE_COPY_DEST, S_OK,
       D3D12_RESOURCE_STATE_COPY_DEST},
      {D3D12_HEAP_TYPE_UPLOAD, buffer, D3D12_RESOURCE_STATE_GENERIC_READ, S_OK,
       D3D12_RESOURCE_STATE_GENERIC_READ},
      {D3D12_HEAP_TYPE_UPLOAD, buffer, D3D12_RESOURCE_STATE_COPY_DEST, E_INVALIDARG,
       D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_READBACK, buffer, D3D12_RESOURCE_STATE_COPY_DEST, S_OK,
       D3D12_RESOURCE_STATE_COPY_DEST},
      {D3D12_HEAP_TYPE_READBACK, buffer, D3D12_RESOURCE_STATE_GENERIC_READ, E_INVALIDARG,
       D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_UPLOAD, texture, D3D12_RESOURCE_STATE_GENERIC_READ, E_INVALIDARG,
       D3D12_RESOURCE_STATE_COMMON},
  };
  for (const Case& c : cases) {
    const D3D12_HEAP_PROPERTIES heap = heapOf(c.heap);
    ID3D12ResourcePtr r;
    ASSERT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &c.desc, c.asked, nullptr,
                                              IID_PPV_ARGS(r.put())),
              c.result)
        << c.heap << " " << c.asked;
    if (r) {
      EXPECT_EQ(Resource::from(r)->state(), c.state);
    }
  }
}

TEST_F(ResourceTest, Map_WorksOnlyOnCpuVisibleHeaps) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(256);
  ID3D12ResourcePtr upload =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  ID3D12ResourcePtr onDevice = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  // A custom heap is mappable because of its page property, not its type: write-back pages in pool
  // L0 are visible to the CPU.
  const D3D12_HEAP_PROPERTIES writeBack = {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK,
                                           D3D12_MEMORY_POOL_L0, 1, 1};
  ID3D12ResourcePtr custom;
  ASSERT_EQ(device->CreateCommittedResource(&writeBack, D3D12_HEAP_FLAG_NONE, &desc,
                                            D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(custom.put())),
            S_OK);
  void* p = nullptr;
  EXPECT_EQ(upload->Map(0, nullptr, &p), S_OK);
  EXPECT_NE(p, nullptr);
  // A buffer has a single subresource, so index 1 is out of range.
  EXPECT_EQ(upload->Map(1, nullptr, &p), E_INVALIDARG);
  upload->Unmap(0, nullptr);
  EXPECT_EQ(custom->Map(0, nullptr, &p), S_OK);
  custom->Unmap(0, nullptr);
  EXPECT_EQ(onDevice->Map(0, nullptr, &p), E_INVALIDARG);
  // p still held the pointer from custom's mapping, so the refused Map must have cleared it.
  EXPECT_EQ(p, nullptr);
  // Taken here because the refused Map calls above may already have left messages.
  const size_t before = messages(device);
  upload->Unmap(0, nullptr);  // not mapped any more
  EXPECT_EQ(messages(device), before + 1);

  injectFailure(Call::Map, E_OUTOFMEMORY);
  EXPECT_EQ(upload->Map(0, nullptr, &p), E_OUTOFMEMORY);
  // A Map that fails must not raise the count, or a later Unmap would appear to be balanced.
  EXPECT_EQ(Resource::from(upload)->mapCount(), 0);
}

TEST_F(ResourceTest, AllocationInfo_RoundsToThePlacementAlignment) {
  const D3D12_RESOURCE_DESC one = bufferDesc(1);
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &one).SizeInBytes, 65536u);
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &one).Alignment, 65536u);
  // A size that is already a multiple of 65536 must not grow by another block.
  const D3D12_RESOURCE_DESC exact = bufferDesc(2 * 65536);
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &exact).SizeInBytes, 2u * 65536);
  // 256 × 256 × 8 bytes and a full mip chain (9 levels) of a 16-bit float texture.
  const D3D12_RESOURCE_DESC tex = texture2DDesc(256, 256, DXGI_FORMAT_R16G16B16A16_FLOAT, 0);
  const D3D12_RESOURCE_ALLOCATION_INFO info = device->GetResourceAllocationInfo(0, 1, &tex);
  // The bound is 699050 bytes, while the nine levels tightly packed take 699048. Rounding to whole
  // 65536 byte blocks gives at least 720896, which clears it.
  EXPECT_GE(info.SizeInBytes, 256u * 256 * 8 * 4 / 3);
  EXPECT_EQ(info.SizeInBytes % 65536, 0u);
  const D3D12_RESOURCE_DESC bad = bufferDesc(0);
  // All bits set is how this call reports an invalid description, since it has no HRESULT.
  EXPECT_EQ(device->GetResourceAllocationInfo(0, 1, &bad).SizeInBytes, UINT64(-1));

  ID3D12ResourcePtr t = committed(device, D3D12_HEAP_TYPE_DEFAULT, tex, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(t->GetDesc().MipLevels, 9);      // 0 asks for the full chain
  EXPECT_EQ(t->GetGPUVirtualAddress(), 0u);  // textures have no address
}

TEST_F(ResourceTest, Memory_BeyondTheSegmentIsRefusedNotTheBudget) {
  AdapterConfig small;
  small.dedicatedVideoMemory = 4 << 20;
  small.localBudget = 1 << 20;  // the budget is advice; the segment's size is the limit
  configureAdapters({small});
  // The old device and adapter go before makeDevice refills the members, so the new pair is built
  // from the small configuration.
  released();
  makeDevice(device, adapter);
  const D3D12_RESOURCE_DESC twoMiB = bufferDesc(2 << 20);
  // This 2 MiB buffer alone exceeds the 1 MiB budget, and must succeed. Together with b it fills
  // the 4 MiB segment exactly.
  ID3D12ResourcePtr a = committed(device, D3D12_HEAP_TYPE_DEFAULT, twoMiB, D3D12_RESOURCE_STATE_COMMON);
  ID3D12ResourcePtr b = committed(device, D3D12_HEAP_TYPE_DEFAULT, twoMiB, D3D12_RESOURCE_STATE_COMMON);
  ASSERT_TRUE(a && b);
  const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_DEFAULT);
  ID3D12ResourcePtr c;
  EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &twoMiB, D3D12_RESOURCE_STATE_COMMON,
                                            nullptr, IID_PPV_ARGS(c.put())),
            E_OUTOFMEMORY);
  // Still exactly 4 MiB, so the refused third buffer left nothing charged.
  EXPECT_EQ(memory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL).CurrentUsage, 4u << 20);
}

TEST_F(ResourceTest, HeapProperties_AreCheckedAgainstTheNodes) {
  struct Case {
    D3D12_HEAP_PROPERTIES heap;
    HRESULT result;
  };
  // Node mask 0 is accepted, while mask 2 names a second node and is refused. Named heap types
  // must leave page property and pool UNKNOWN. Custom heaps must state both, and write-back pages
  // don't go with pool L1.
  const Case cases[] = {
      {{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0}, S_OK},
      {{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 2, 2},
       E_INVALIDARG},
      {{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_UNKNOWN, 1, 1},
       E_INVALIDARG},
      {{D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_L0, 1, 1}, E_INVALIDARG},
      {{D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L1, 1, 1},
       E_INVALIDARG},
      {{D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE, D3D12_MEMORY_POOL_L1, 1, 1}, S_OK},
  };
  for (const Case& c : cases) {
    const D3D12_HEAP_DESC desc = {65536, c.heap, 0, D3D12_HEAP_FLAG_NONE};
    ID3D12HeapPtr h;
    EXPECT_EQ(device->CreateHeap(&desc, IID_PPV_ARGS(h.put())), c.result) << c.heap.Type;
  }
}

TEST_F(ResourceTest, States_PromoteFromCommonAndDecay) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(64);
  ID3D12ResourcePtr buffer =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  Resource* b = Resource::from(buffer);
  // Created COMMON though its owner records UNORDERED_ACCESS: the barrier
  // out of UNORDERED_ACCESS is met by implicit promotion.
  EXPECT_TRUE(b->transition(D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE));
  EXPECT_EQ(b->state(), D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The buffer is in COPY_SOURCE, so a barrier claiming to leave COPY_DEST doesn't match and is
  // refused.
  EXPECT_FALSE(b->transition(D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ));
  b->decay();
  EXPECT_EQ(b->state(), D3D12_RESOURCE_STATE_COMMON);
  EXPECT_TRUE(b->promote(D3D12_RESOURCE_STATE_COPY_SOURCE));
  EXPECT_TRUE(b->promote(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE));  // read states combine
  // UNORDERED_ACCESS writes, so it can't join the two read states already promoted.
  EXPECT_FALSE(b->promote(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
  b->decay();

  const D3D12_RESOURCE_DESC texDesc = texture2DDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, texDesc, D3D12_RESOURCE_STATE_COMMON);
  Resource* t = Resource::from(texture);
  EXPECT_FALSE(t->promote(D3D12_RESOURCE_STATE_RENDER_TARGET));  // textures promote only to a few states
  EXPECT_TRUE(t->promote(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
  // PIXEL_SHADER_RESOURCE was reached by promotion, so it decays. The RENDER_TARGET set by a
  // barrier below does not.
  t->decay();
  EXPECT_EQ(t->state(), D3D12_RESOURCE_STATE_COMMON);
  EXPECT_TRUE(t->transition(D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET));
  t->decay();
  EXPECT_EQ(t->state(), D3D12_RESOURCE_STATE_RENDER_TARGET);  // explicit states of textures stay

  ID3D12ResourcePtr upload =
      committed(device, D3D12_HEAP_TYPE_UPLOAD, desc, D3D12_RESOURCE_STATE_GENERIC_READ);
  // GENERIC_READ already contains the COPY_SOURCE bit, so the upload buffer needs no change of
  // state.
  EXPECT_TRUE(Resource::from(upload)->promote(D3D12_RESOURCE_STATE_COPY_SOURCE));
  EXPECT_FALSE(
      Resource::from(upload)->transition(D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST));
  EXPECT_EQ(Resource::from(upload)->state(), D3D12_RESOURCE_STATE_GENERIC_READ);
  // A copy queue's work leaves every resource it used in COMMON, explicit
  // texture states too.
  t->decay(true);
  // The texture was still in RENDER_TARGET, the state that the plain decay above had left alone.
  EXPECT_EQ(t->state(), D3D12_RESOURCE_STATE_COMMON);
}

// A heap shared across adapters: the second device opens the handle as a
// heap of its own over the same memory, which lives while either heap does.
TEST_F(ResourceTest, SharedHeaps_OpenOnAnotherAdapterOverTheSameMemory) {
  AdapterConfig second;
  second.description = u"Second CPU Device";
  configureAdapters({AdapterConfig{}, second});
  ID3D12DevicePtr first;
  IDXGIAdapter3Ptr firstAdapter;
  makeDevice(first, firstAdapter);
  IDXGIFactory4Ptr factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
  IDXGIAdapter1Ptr a1;
  ASSERT_EQ(factory->EnumAdapters1(1, a1.put()), S_OK);
  ID3D12DevicePtr other;
  ASSERT_EQ(D3D12CreateDevice(a1, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(other.put())), S_OK);
  ASSERT_NE(first.get(), other.get());

  const struct {
    D3D12_HEAP_FLAGS flags;
    // Expected results of CreateSharedHandle and OpenSharedHandle. When the first is a failure,
    // the second is never checked.
    HRESULT handle, open;
  } cases[] = {
      {D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER), S_OK, S_OK},
      {D3D12_HEAP_FLAG_SHARED, S_OK, E_INVALIDARG},  // shared within its adapter only
      {D3D12_HEAP_FLAG_NONE, E_INVALIDARG, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    const D3D12_HEAP_DESC desc = {2 * 65536, heapOf(D3D12_HEAP_TYPE_DEFAULT), 0, c.flags};
    ID3D12HeapPtr heap;
    ASSERT_EQ(first->CreateHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(first->CreateSharedHandle(heap, nullptr, GENERIC_ALL, u"Shared Heap", &handle), c.handle)
        << unsigned(c.flags);
    if (FAILED(c.handle)) continue;
    ID3D12HeapPtr opened;
    EXPECT_EQ(other->OpenSharedHandle(handle, IID_PPV_ARGS(opened.put())), c.open) << unsigned(c.flags);
    // Closed before the opened heap is used, so that heap must not depend on the handle staying
    // open.
    win32::CloseHandle(handle);
    if (FAILED(c.open)) {
      EXPECT_FALSE(opened);
      // The refusal was expected, so its messages are cleared before the next case.
      Device::from(other)->clearValidationMessages();
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->GetDesc().SizeInBytes, desc.SizeInBytes);

    // A buffer placed at one offset on each device: bytes written through
    // one are read through the other.
    const D3D12_RESOURCE_DESC buffer = bufferDesc(65536, D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER);
    ID3D12ResourcePtr mine, theirs;
    ASSERT_EQ(first->CreatePlacedResource(heap, 65536, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                          IID_PPV_ARGS(mine.put())),
              S_OK);
    ASSERT_EQ(other->CreatePlacedResource(opened, 65536, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                          IID_PPV_ARGS(theirs.put())),
              S_OK);
    EXPECT_EQ(Resource::from(mine)->host(), Resource::from(theirs)->host());
    std::memcpy(Resource::from(mine)->host(), "band", 4);
    // Everything the first device held on this memory goes, leaving only the second device's heap
    // and buffer to keep it alive.
    heap.reset();
    mine.reset();
    EXPECT_EQ(std::memcmp(Resource::from(theirs)->host(), "band", 4), 0)
        << "the opened heap keeps the memory";
    theirs.reset();
    opened.reset();
  }
  other.reset();
  a1.reset();
  factory.reset();
  // Each device goes before its adapter, as in released(). Left to scope exit, firstAdapter would
  // be destroyed before first.
  first.reset();
  firstAdapter.reset();
}

TEST_F(ResourceTest, ObjectNames_AreKeptAsPrivateData) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(64);
  ID3D12ResourcePtr r = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(objectName(r), u"");
  ASSERT_EQ(r->SetName(u"Mesh - GPU"), S_OK);
  EXPECT_EQ(objectName(r), u"Mesh - GPU");
  // Two bytes hold one char16_t, too small for the name. The call must fail and write back the
  // size needed: 10 characters of 2 bytes, 20 in all, with no terminator counted.
  UINT size = 2;
  char16_t small[1];
  EXPECT_EQ(r->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, small), DXGI_ERROR_MORE_DATA);
  EXPECT_EQ(size, 20u);
}

}  // namespace
}  // namespace d3d12::testing
