/*
 * Checks what a Device derives from its constructor arguments, such as node index and masks,
 * vendor flag and the heap properties of its memory managers. The first test looks at the
 * fixture's own device; the others build a further Device over the same D3D12 device, for a second
 * node and for no adapter, and place one small buffer to see how its heap is accounted.
 */
#include "zvdx/device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zvdx/gpu_fixture.h"

namespace zvdx::testing {
namespace {

using RendererDeviceTest = GpuTest;

TEST_F(RendererDeviceTest, Device_TakesItsNodeAndInfo) {
  EXPECT_EQ(device->nodeMask, 1u);
  EXPECT_EQ(device->nodeIndex, 0u);
  EXPECT_EQ(device->allNodesMask, 1);
  EXPECT_EQ(device->threadCount, 4 * 512);
  EXPECT_STREQ(device->name.ptr(), "Solvane CPU Device");
  EXPECT_TRUE(device->notIntel);
  EXPECT_TRUE(device->defaultMemory.budgetCheck);
  EXPECT_FALSE(device->uploadMemory.budgetCheck);
  EXPECT_FALSE(device->readbackMemory.budgetCheck);
  EXPECT_FALSE(device->writeBackMemory.budgetCheck);

  struct Case {
    const MemoryManager* manager;
    D3D12_HEAP_PROPERTIES heap;
  };
  const Case cases[] = {
      {&device->uploadMemory,
       {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1}},
      {&device->writeBackMemory,
       {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L0, 1, 1}},
      {&device->readbackMemory,
       {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1}},
      {&device->defaultMemory,
       {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.manager->owner, device.get());
    // The heap properties are five 4-byte fields with no padding, so comparing bytes compares
    // every field.
    EXPECT_EQ(std::memcmp(&c.manager->heapProperties, &c.heap, sizeof c.heap), 0) << c.heap.Type;
  }
}

class IntelTwoNodeDeviceTest : public GpuTest {
 protected:
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    // Intel's PCI vendor ID, which is what makes notIntel false below.
    c.vendorId = 0x8086;
    c.nodeCount = 2;
    return c;
  }
};

TEST_F(IntelTwoNodeDeviceTest, Device_OnTheSecondNodeOfAnIntelAdapter) {
  // Node mask 2 is bit 1, hence index 1, and two nodes give the full mask (1 << 2) - 1 = 3.
  Device second(d3dDevice, 2, adapter, nullptr, nullptr, DeviceInfo{});
  EXPECT_EQ(second.nodeIndex, 1u);
  EXPECT_EQ(second.allNodesMask, 3);
  EXPECT_FALSE(second.notIntel);
  EXPECT_EQ(second.defaultMemory.heapProperties.CreationNodeMask, 2u);
  // Its heaps are made on its node.
  GpuResourceRef ref;
  second.defaultMemory.newBufferResource(ref, 0, 16, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COMMON, "", nullptr);
  ASSERT_TRUE(ref.resource());
  DXGI_QUERY_VIDEO_MEMORY_INFO node0, node1;
  adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &node0);
  adapter->QueryVideoMemoryInfo(1, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &node1);
  EXPECT_EQ(node0.CurrentUsage, 0u);
  // The 16-byte buffer brings in a whole 64 MiB heap, charged to the second node alone.
  EXPECT_EQ(node1.CurrentUsage, 64u << 20);
}

TEST_F(RendererDeviceTest, Device_WithoutAnAdapterIsOfAnUnknownVendor) {
  Device bare(d3dDevice, 1, nullptr, nullptr, nullptr, DeviceInfo{});
  EXPECT_TRUE(bare.notIntel);
  // No budget to check against: allocations go ahead.
  GpuResourceRef ref;
  bare.defaultMemory.newBufferResource(ref, 0, 16, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_COMMON, "", nullptr);
  EXPECT_TRUE(ref.resource());
  // The 16 bytes take up a 64 KiB slot, D3D12's default placement alignment, so 67108864 - 65536 =
  // 67043328 bytes of the heap are left.
  EXPECT_EQ(bare.defaultMemory.getAvailableMemory(), 64 * (1 << 20) - 65536);
}

}  // namespace
}  // namespace zvdx::testing
