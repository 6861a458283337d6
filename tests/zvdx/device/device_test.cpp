/*
 * Exercises a Device against the project's own D3D12 layer, which can inject failures, count
 * validation messages and report heap usage. The fixtures provide the device, its adapter and the
 * log, and the wrapped ones add a direct command wrapper. Uploads are recorded in that wrapper and
 * submitted without a wait, so the tests look at its signalled value and the deferred allocations
 * of slot 0 before reading the GPU contents back. The shader table tests share one upload made in
 * SetUp, and the shadow ray tests run once for each listed vendor id.
 */
#include "zvdx/device/device.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/texture.h"
#include "zvdx/device/wrapped_device_fixture.h"

namespace zvdx::testing {
namespace {

using RendererDeviceTest = GpuTest;

TEST_F(RendererDeviceTest, Device_TakesItsNodeAndInfo) {
  // Masks hold one bit per node while the index counts from zero, so mask 1 is index 0, and one
  // node gives an all-nodes mask of 1.
  EXPECT_EQ(device->nodeMask, 1u);
  EXPECT_EQ(device->nodeIndex, 0u);
  EXPECT_EQ(device->allNodesMask, 1);
  EXPECT_EQ(device->threadCount, 4 * 512);
  EXPECT_STREQ(device->name.ptr(), "Solvane CPU Device");
  EXPECT_TRUE(device->notIntel);
  // Of the four managers, only the default heap's compares requests with the adapter's budget.
  EXPECT_TRUE(device->defaultMemory.budgetCheck);
  EXPECT_FALSE(device->uploadMemory.budgetCheck);
  EXPECT_FALSE(device->readbackMemory.budgetCheck);
  EXPECT_FALSE(device->writeBackMemory.budgetCheck);

  struct Case {
    const MemoryManager* manager;
    D3D12_HEAP_PROPERTIES heap;
  };
  // D3D12 wants an explicit page property and pool for a custom heap, and UNKNOWN for both with
  // the upload, readback and default types. That is why only the write-back entry names them.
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
    // A byte comparison is enough here because D3D12_HEAP_PROPERTIES is five 4-byte members
    // without padding.
    EXPECT_EQ(std::memcmp(&c.manager->heapProperties, &c.heap, sizeof c.heap), 0) << c.heap.Type;
  }
}

class IntelTwoNodeDeviceTest : public GpuTest {
 protected:
  // The fixture asks for this configuration when it builds the adapter, so the vendor and node
  // count are in place before the device is made.
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    c.vendorId = 0x8086;
    c.nodeCount = 2;
    return c;
  }
};

TEST_F(IntelTwoNodeDeviceTest, Device_OnTheSecondNodeOfAnIntelAdapter) {
  // Node mask 2 has bit 1 set, which gives index 1. With two nodes the all-nodes mask is 1 | 2 =
  // 3.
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
  // Usage is queried by node index, not mask. The 16-byte buffer costs a whole 64 MiB heap,
  // charged to node 1 alone; a creation mask lost on the way would show up as usage on node 0.
  EXPECT_EQ(node0.CurrentUsage, 0u);
  EXPECT_EQ(node1.CurrentUsage, 64u << 20);
}

TEST_F(RendererDeviceTest, Device_WithoutAnAdapterIsOfAnUnknownVendor) {
  Device bare(d3dDevice, 1, nullptr, nullptr, nullptr, DeviceInfo{});
  // Without an adapter there is no vendor id to read, and the device then counts as not Intel.
  EXPECT_TRUE(bare.notIntel);
  // No budget to check against: allocations go ahead.
  GpuResourceRef ref;
  bare.defaultMemory.newBufferResource(ref, 0, 16, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_COMMON, "", nullptr);
  EXPECT_TRUE(ref.resource());
  // The heap is 64 MiB and the 16-byte buffer takes a full 64 KiB placement, so 67108864 - 65536 =
  // 67043328 bytes remain.
  EXPECT_EQ(bare.defaultMemory.getAvailableMemory(), 64 * (1 << 20) - 65536);
}

// --- Uploads ----------------------------------------------------------------

using DeviceUploadTest = WrappedGpuTest;

std::string nameOf(ID3D12Resource* resource) {
  // Object names are UTF-16, so they are narrowed one code unit at a time to compare with plain
  // string literals.
  const std::u16string wide = d3d12::objectName(resource);
  return std::string(wide.begin(), wide.end());  // the names used here are ASCII
}

TEST_F(DeviceUploadTest, Device_CreateBufferWithDataRoundTripsThroughADeferredUpload) {
  std::vector<int32_t> data(1000);
  // The values differ from one another, so a shifted, repeated or cut-off copy cannot compare
  // equal.
  for (int i = 0; i < 1000; ++i) data[size_t(i)] = i * i - 7;
  GpuBuffer out;
  device->createBufferWithData(out, data.data(), 1000, 4, "Foo", " bar");
  ASSERT_TRUE(out.allocation.resource());
  EXPECT_EQ(out.count, 1000);
  EXPECT_EQ(out.stride, 4);
  EXPECT_EQ(nameOf(out.allocation.resource()), "Foo bar - GPU");
  // The call submitted without waiting; the upload buffer waits in slot 0.
  EXPECT_EQ(direct->lastSignalledValue, 1u);
  // The upload buffer has to outlive the submitted copy, so the slot holds a reference to it. Its
  // pending bytes are the payload, 1000 * 4 = 4000, and not the size of the heap behind it.
  const CommandWrapper::AllocatorSlot& slot = direct->slots[0];
  ASSERT_EQ(slot.deferredAllocations->count, 1);
  EXPECT_EQ(slot.pendingBytes, 4000u);
  EXPECT_EQ(nameOf((*slot.deferredAllocations)[0].resource()), "Foo bar - CPU Upload");

  EXPECT_EQ(readBackAs<int32_t>(out.allocation.resource(), 1000), data);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(DeviceUploadTest, Device_ReplacingABufferKeepsTheOldOneForQueuedWork) {
  std::vector<int32_t> first(256, 1), second(512, 2);
  GpuBuffer out;
  device->createBufferWithData(out, first.data(), 256, 4, "Twice", "");
  // This plain pointer owns nothing and serves for an identity check. The object stays alive
  // because the deferred list takes over the reference that the second call removes from `out`.
  ID3D12Resource* old = out.allocation.resource();
  device->createBufferWithData(out, second.data(), 512, 4, "Twice", "");
  // The first copy may not have run yet: the old buffer waits beside the uploads.
  const CommandWrapper::AllocatorSlot& slot = direct->slots[0];
  // The list holds the first upload buffer, then the replaced GPU buffer, then the second upload
  // buffer, which puts the old one at index 1.
  ASSERT_EQ(slot.deferredAllocations->count, 3);
  EXPECT_EQ((*slot.deferredAllocations)[1].resource(), old);
  EXPECT_EQ(readBackAs<int32_t>(out.allocation.resource(), 512), second);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(DeviceUploadTest, Device_CreateBufferWithDataWithoutBytesLeavesTheBufferEmpty) {
  const int32_t word = 5;
  GpuBuffer out;
  // One real upload comes first, so that the first empty request has a buffer to release. It also
  // accounts for the single submission expected at the end.
  device->createBufferWithData(out, &word, 1, 4, "old", "");
  ASSERT_TRUE(out.allocation);
  struct Case {
    const void* data;
    int count;
    int stride;
  };
  // Null data, zero count and zero stride are each enough to make the request empty. The count
  // then becomes 0 whatever was asked, while the stride is stored as passed, so the last case
  // leaves 0 there.
  const Case cases[] = {{nullptr, 4, 4}, {&word, 0, 4}, {&word, 1, 0}};
  for (const Case& c : cases) {
    device->createBufferWithData(out, c.data, c.count, c.stride, "empty", "");
    EXPECT_FALSE(out.allocation);  // the previous buffer is released
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.stride, c.stride);
  }
  EXPECT_EQ(direct->lastSignalledValue, 1u);  // nothing more was submitted
}

TEST_F(DeviceUploadTest, Device_FailedUploadAllocationsRecordNothing) {
  const int32_t words[4] = {1, 2, 3, 4};
  // The upload heap, then the device buffer's heap cannot be made.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    // One failure is injected after `skip` successful calls: 0 hits the first heap creation, 1
    // lets that pass and hits the second.
    d3d12::injectFailure(d3d12::Call::CreateHeap, E_OUTOFMEMORY, 1, skip);
    GpuBuffer out;
    device->createBufferWithData(out, words, 4, 4, "fails", "");
    EXPECT_FALSE(out.allocation.resource());
    EXPECT_EQ(out.count, 0);
    // A failed request leaves the same shape as an empty one: no resource, count 0, and the stride
    // as requested.
    EXPECT_EQ(out.stride, 4);
    EXPECT_EQ(direct->lastSignalledValue, 0u);
    // Nothing may stay on the deferred list, not even the upload buffer that was already made when
    // the second heap fails.
    EXPECT_EQ(direct->slots[0].deferredAllocations->count, 0);
    EXPECT_FALSE(log->at(kLogError).empty());
    // Cleared so that the error check of the next round cannot be met by a message from this one.
    log->lines.clear();
  }
}

TEST_F(DeviceUploadTest, Device_UploadTextureCopiesRowsAtTheAlignedPitch) {
  Texture texture;
  texture.width = 70;  // 280 bytes a row: pitch 512
  texture.height = 3;
  texture.channels = 4;
  texture.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  texture.dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  texture.state = D3D12_RESOURCE_STATE_COPY_DEST;
  texture.resource =
      createTexture2D(*device, texture.width, texture.height, texture.format, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_DEST, heapOf(D3D12_HEAP_TYPE_DEFAULT), 1);
  ASSERT_TRUE(texture.resource);
  const uint32_t pitch = 512, row = 280;
  // The last row carries no padding, so the data is 2 * 512 + 280 = 1304 bytes. D3D12 sizes a
  // three-row footprint the same way.
  std::vector<uint8_t> pixels(pitch * 2 + row);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13 + 1);

  // Null pixels or a zero size must return before anything is recorded. The texture then keeps its
  // state and no submission is signalled.
  device->uploadTexture(texture, nullptr, pixels.size());
  device->uploadTexture(texture, pixels.data(), 0);
  EXPECT_EQ(direct->lastSignalledValue, 0u);
  EXPECT_EQ(texture.state, D3D12_RESOURCE_STATE_COPY_DEST);

  device->uploadTexture(texture, pixels.data(), pixels.size());
  // The upload leaves the texture in GENERIC_READ, which includes COPY_SOURCE. The copy further
  // down can therefore read it without another barrier.
  EXPECT_EQ(texture.state, D3D12_RESOURCE_STATE_GENERIC_READ);
  EXPECT_EQ(direct->lastSignalledValue, 1u);
  EXPECT_EQ(direct->slots[0].pendingBytes, pixels.size());
  EXPECT_EQ(nameOf((*direct->slots[0].deferredAllocations)[0].resource()), "tex upload");

  // Back out through a footprint of our own.
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
  UINT64 total = 0;
  const D3D12_RESOURCE_DESC desc = texture.resource->GetDesc();
  // Asking the device for the layout confirms the assumed pitch: 70 * 4 = 280 bytes, rounded up to
  // the 256-byte pitch alignment, is 512. `total` then sizes the readback buffer.
  d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  ASSERT_EQ(footprint.Footprint.RowPitch, pitch);
  ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, total);
  D3D12_TEXTURE_COPY_LOCATION dst{}, src{};
  dst.pResource = readback;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  src.pResource = texture.resource;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  direct->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  // The copy has to be submitted and finished before the CPU reads the readback buffer; otherwise
  // the comparison would race with the queue.
  direct->execute();
  direct->waitForIdle();
  std::vector<uint8_t> back(total);
  readBuffer(back.data(), readback, total);
  // Rows start 512 bytes apart, but 280 bytes of each are compared, since a texture copy does not
  // carry the padding between rows.
  for (uint32_t y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(back.data() + y * pitch, pixels.data() + y * pitch, row), 0) << y;
  EXPECT_EQ(validationMessages(), 0u);
}

// --- Shader tables -----------------------------------------------------------

ZUtils::Table<int> words(int count, int seed) {
  ZUtils::Table<int> t;
  t.setCount(count);
  // Gives an arithmetic sequence: words(5, 300) is 300, 303, 306, 309, 312. The different seeds
  // make a table stored in the wrong slot visible.
  for (int i = 0; i < count; ++i) t[i] = seed + 3 * i;
  return t;
}

// The four-dimensional simplex traversal table as it is usually printed.
constexpr uint8_t kSimplexRows[64][4] = {
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 0, 0, 0}, {0, 2, 3, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {1, 2, 3, 0}, {0, 2, 1, 3}, {0, 0, 0, 0}, {0, 3, 1, 2}, {0, 3, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {1, 3, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 0, 3}, {0, 0, 0, 0}, {1, 3, 0, 2}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 3, 0, 1}, {2, 3, 1, 0}, {1, 0, 2, 3}, {1, 0, 3, 2}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 3, 1}, {0, 0, 0, 0}, {2, 1, 3, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 1, 3},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 1, 2}, {3, 0, 2, 1}, {0, 0, 0, 0}, {3, 1, 2, 0},
    {2, 1, 0, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {3, 1, 0, 2}, {0, 0, 0, 0}, {3, 2, 0, 1},
    {3, 2, 1, 0}};

// Uploads four generated tables once per test and reads shader tables back through table(). The
// sources stay as members because the tests compare the GPU contents with them afterwards.
class DeviceShaderTablesTest : public WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal GoogleTest failure in the base SetUp only leaves that function. Without this check
    // the code below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    perlin = words(1024, 1);
    pairs = words(11, 100);  // an odd word is left out of the 8-byte pairs
    digits = words(7, 200);
    inverse = words(5, 300);
    device->uploadShaderTables(perlin, pairs, digits, inverse);
  }
  template <class T>
  std::vector<T> table(int which) {
    // The element count comes from the byte size, so T may differ from the stored stride: 1372
    // ints of 4 bytes read back as 343 rows of four ints.
    const GpuBuffer& b = device->shaderTables[which];
    EXPECT_TRUE(b.allocation.resource()) << which;
    // EXPECT does not stop the test, and ASSERT cannot be used in a function that returns a value,
    // so a missing buffer yields an empty vector here.
    if (!b.allocation.resource()) return {};
    return readBackAs<T>(b.allocation.resource(), size_t(b.count) * size_t(b.stride) / sizeof(T));
  }
  ZUtils::Table<int> perlin, pairs, digits, inverse;
};

TEST_F(DeviceShaderTablesTest, Device_UploadsTheHubTablesAsGiven) {
  struct Case {
    int which;
    const ZUtils::Table<int>* source;
    int count, stride;
  };
  // Eleven words make five whole pairs of 8 bytes, hence count 5 with stride 8.
  const Case cases[] = {{Device::kPerlinNoise, &perlin, 1024, 4},
                        {Device::kBaseOffsetPairs, &pairs, 5, 8},
                        {Device::kDigits, &digits, 7, 4},
                        {Device::kInverse, &inverse, 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    EXPECT_EQ(device->shaderTables[c.which].count, c.count);
    EXPECT_EQ(device->shaderTables[c.which].stride, c.stride);
    const std::vector<int> back = table<int>(c.which);
    // The number of ints compared is count * stride / 4. For the pairs that is 5 * 8 / 4 = 10,
    // which leaves the eleventh source word out.
    EXPECT_EQ(back, std::vector<int>(c.source->items, c.source->items + c.count * c.stride / 4));
  }
  EXPECT_EQ(nameOf(device->shaderTables[Device::kPerlinNoise].allocation.resource()),
            "Perlin Noise Data - GPU");
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(DeviceShaderTablesTest, Device_TenvorNoiseDataIsThePermutationTwiceAndTheSimplexRows) {
  // The 576 entries are 256 for the permutation, 256 for its repeat and 64 packed simplex rows.
  ASSERT_EQ(device->shaderTables[Device::kTenvorNoise].count, 576);
  EXPECT_EQ(nameOf(device->shaderTables[Device::kTenvorNoise].allocation.resource()),
            "Tenvor Noise Data - GPU");
  const std::vector<int32_t> t = table<int32_t>(Device::kTenvorNoise);
  ASSERT_EQ(t.size(), 576u);
  const int32_t start[6] = {151, 160, 137, 91, 90, 15};
  std::set<int32_t> seen;
  for (int i = 0; i < 256; ++i) {
    if (i < 6) {
      EXPECT_EQ(t[size_t(i)], start[i]);
    }
    // With the repeat, an index up to 511 finds the entry of that index modulo 256 without
    // wrapping.
    EXPECT_EQ(t[size_t(i + 256)], t[size_t(i)]) << i;
    seen.insert(t[size_t(i)]);
  }
  EXPECT_EQ(t[180], 19);  // where a well-known copy of the permutation has a typo
  EXPECT_EQ(t[255], 180);
  // 256 distinct values with minimum 0 and maximum 255 can only be the numbers 0 to 255, each
  // once.
  EXPECT_EQ(seen.size(), 256u);  // a permutation of 0-255
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 255);
  for (int r = 0; r < 64; ++r) {
    const uint8_t* row = kSimplexRows[r];
    // Each row is packed into one int with two bits per entry, the first entry lowest. Row 1, {0,
    // 1, 3, 2}, becomes 0 + 4 + 48 + 128 = 180.
    EXPECT_EQ(t[size_t(512 + r)], row[0] + 4 * row[1] + 16 * row[2] + 64 * row[3]) << r;
  }
}

TEST_F(DeviceShaderTablesTest, Device_ClosestNeighboursCubesAreOrderedByDistance) {
  // The count is in ints: 7 * 7 * 7 = 343 offsets with four ints each make 1372.
  ASSERT_EQ(device->shaderTables[Device::kClosestNeighbours].count, 1372);
  EXPECT_EQ(nameOf(device->shaderTables[Device::kClosestNeighbours].allocation.resource()),
            "Closest Neighbours Cubes - GPU");
  const std::vector<std::array<int32_t, 4>> t = table<std::array<int32_t, 4>>(Device::kClosestNeighbours);
  ASSERT_EQ(t.size(), 343u);
  const std::array<int32_t, 4> first[7] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0},
                                           {0, 0, 1, 0}, {0, 1, 0, 0},  {1, 0, 0, 0}};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t[size_t(i)], first[i]) << i;
  std::set<std::array<int32_t, 3>> corners;
  for (size_t i = 335; i < 343; ++i) {
    // Weight 12 together with an absolute sum of 9 is only possible with 3 or -3 on all three
    // axes, so eight distinct entries are the eight corners.
    EXPECT_EQ(t[i][3], 12);
    EXPECT_EQ(std::abs(t[i][0]) + std::abs(t[i][1]) + std::abs(t[i][2]), 9);
    corners.insert({t[i][0], t[i][1], t[i][2]});
  }
  EXPECT_EQ(corners.size(), 8u);
  std::set<std::array<int32_t, 3>> offsets;
  for (size_t i = 0; i < t.size(); ++i) {
    // The weight is the squared gap between two unit cells at this offset, and an axis adds
    // nothing while the cells touch on it. Offset (2, -3, 1) gives 1 + 4 + 0 = 5.
    int w = 0;
    for (int c = 0; c < 3; ++c)
      w += std::max(std::abs(t[i][size_t(c)]) - 1, 0) * std::max(std::abs(t[i][size_t(c)]) - 1, 0);
    EXPECT_EQ(t[i][3], w) << i;
    if (i > 0) {
      // By distance, then by length, then by x, y and z.
      const auto key = [](const std::array<int32_t, 4>& r) {
        return std::make_tuple(r[3], r[0] * r[0] + r[1] * r[1] + r[2] * r[2], r[0], r[1], r[2]);
      };
      // The strict comparison fixes the order of ties as well, and it fails on a duplicate row.
      EXPECT_LT(key(t[i - 1]), key(t[i])) << i;
    }
    offsets.insert({t[i][0], t[i][1], t[i][2]});
  }
  EXPECT_EQ(offsets.size(), 343u);
}

TEST_F(DeviceShaderTablesTest, Device_LobeTablesAndScratchBuffersHaveTheirSizes) {
  const std::vector<int32_t> dims = table<int32_t>(Device::kLobeDimensions);
  EXPECT_EQ(device->shaderTables[Device::kLobeDimensions].count, 3);
  EXPECT_EQ(device->shaderTables[Device::kLobeDimensions].stride, 16);
  // Three rows of four ints, read as one flat list.
  EXPECT_EQ(dims, (std::vector<int32_t>{50, 50, 1, 50, 50, 50, 50, 50, 1, 1, 1, 50}));
  const int counts[6] = {2500, 125000, 125000, 125000, 1, 50};
  // The loop steps through six consecutive slots, so the enumerators after kReflectionLobe must
  // keep their order. The sizes follow from a resolution of 50: 50 * 50 = 2500 and 50 * 50 * 50 =
  // 125000.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(device->shaderTables[Device::kReflectionLobe + i].count, counts[i]) << i;
  const std::vector<float> diffuse = table<float>(Device::kDiffuseCdf);
  ASSERT_EQ(diffuse.size(), 50u);
  EXPECT_EQ(diffuse[0], 0.0f);
  EXPECT_FLOAT_EQ(diffuse[49], 1.0f);
  const std::vector<float> zeros = table<float>(Device::kForwardLobe);
  EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0.0f), 125000);

  struct Scratch {
    int slot, count, stride;
  };
  const int threads = 4 * 512;
  // Sizes scale with the 2048 threads: 2048 * 301 = 616448 words, or 2465792 bytes. The 20-byte
  // record exists once, whatever the thread count.
  const Scratch scratch[] = {{Device::kThreadWords, threads * 301, 4},
                             {Device::kThreadWord, threads, 4},
                             {Device::kRecord20, 1, 20}};
  for (const Scratch& s : scratch) {
    const CommittedBuffer& b = device->scratchBuffers[s.slot];
    ASSERT_TRUE(b.resource) << s.slot;
    EXPECT_EQ(b.count, s.count);
    EXPECT_EQ(b.stride, s.stride);
    EXPECT_EQ(b.resource->GetDesc().Width, uint64_t(s.count) * uint64_t(s.stride));
    EXPECT_EQ(b.resource->GetDesc().Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  }
  // Uploading the tables leaves these slots empty. The shadow ray buffers appear once
  // setShadowRayRequirement asks for them.
  for (int slot = 1; slot <= 7; ++slot) EXPECT_FALSE(device->scratchBuffers[slot].resource) << slot;
  EXPECT_FALSE(device->scratchBuffers[Device::kShadowRays64].resource);
}

// --- Shadow rays --------------------------------------------------------------

class ShadowRayTest : public WrappedGpuTest, public ::testing::WithParamInterface<std::pair<UINT, int>> {
 protected:
  // Ten units give 10 * 512 = 5120 threads, the base of the buffer counts expected below.
  int computeUnits() override { return 10; }
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    c.vendorId = GetParam().first;
    return c;
  }
  std::vector<std::string> debugLines() {
    std::vector<std::string> out;
    // Other debug output shares the log, so lines are picked by their text; the tests can then
    // count shadow ray messages exactly.
    for (const std::string& l : log->at(kLogDebug))
      if (l.find("shadow rays") != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_P(ShadowRayTest, Device_ShadowRayBuffersFollowTheLargestRequest) {
  CommittedBuffer& rays64 = device->scratchBuffers[Device::kShadowRays64];
  CommittedBuffer& rays20 = device->scratchBuffers[Device::kShadowRays20];
  // The arguments are the requester's key, its ray count and the device number used in the log
  // line.
  EXPECT_TRUE(device->setShadowRayRequirement(1, 3, 0));
  // The per-thread figure depends on the vendor, 3 as requested or 3 * 32 = 96, while the buffer
  // sizes below are the same for the three vendors.
  EXPECT_EQ(device->shadowRaysPerThread, GetParam().second);
  ASSERT_TRUE(rays64.resource);
  ASSERT_TRUE(rays20.resource);
  EXPECT_EQ(rays64.count, 15360);
  EXPECT_EQ(rays20.count, 15360);
  EXPECT_EQ(rays64.stride, 64);
  EXPECT_EQ(rays20.stride, 20);
  // 15360 * 64 = 983040 and 15360 * 20 = 307200 bytes. Together that is 1290240 bytes, which the
  // log shows as 1.23 Mbytes.
  EXPECT_EQ(rays64.resource->GetDesc().Width, 983040u);
  EXPECT_EQ(rays20.resource->GetDesc().Width, 307200u);
  EXPECT_EQ(debugLines(),
            std::vector<std::string>{"Using 1.23 Mbytes for shadow rays buffer on device 0.\n"});

  // The same largest request keeps the buffers as they are.
  ID3D12Resource* kept = rays64.resource.get();
  EXPECT_TRUE(device->setShadowRayRequirement(1, 3, 0));
  // A second requester with a smaller count is remembered but changes nothing yet, because the
  // buffers follow the maximum of the requests.
  EXPECT_TRUE(device->setShadowRayRequirement(2, 1, 0));
  EXPECT_EQ(rays64.resource.get(), kept);
  EXPECT_EQ(debugLines().size(), 1u);

  // Removing the largest shrinks to the next; removing the last empties.
  EXPECT_TRUE(device->setShadowRayRequirement(1, -1, 4));
  // A count of -1 withdraws requester 1, so the single ray of requester 2 decides: 5120 entries,
  // and 5120 * 84 = 430080 bytes or 420.00 Kbytes.
  EXPECT_EQ(rays64.count, 5120);
  EXPECT_EQ(debugLines().back(), "Using 420.00 Kbytes for shadow rays buffer on device 4.\n");
  EXPECT_TRUE(device->setShadowRayRequirement(2, -1, 4));
  EXPECT_FALSE(rays64.resource);
  EXPECT_FALSE(rays20.resource);
  EXPECT_EQ(rays64.count, 0);
  EXPECT_EQ(rays20.count, 0);
  EXPECT_EQ(device->shadowRaysPerThread, 0);
  // Emptying the buffers adds no message; the two lines come from the first allocation and the
  // shrink.
  EXPECT_EQ(debugLines().size(), 2u);
  EXPECT_TRUE(log->at(kLogError).empty());
}

TEST_P(ShadowRayTest, Device_ShadowRayBufferFailureIsLogged) {
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 1);  // the 20-byte buffer
  EXPECT_FALSE(device->setShadowRayRequirement(1, 3, 2));
  // The 64-byte buffer was made first and stays when the second one fails. The error line still
  // gives the size of both together.
  EXPECT_EQ(device->scratchBuffers[Device::kShadowRays64].count, 15360);
  EXPECT_EQ(device->scratchBuffers[Device::kShadowRays20].count, 0);
  const std::vector<std::string> errors = log->at(kLogError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "ERROR: Failed to allocate 1.23 Mbytes for shadow rays buffer on device 2.\n");
  // Asking again retries.
  EXPECT_TRUE(device->setShadowRayRequirement(1, 3, 2));
  EXPECT_EQ(device->scratchBuffers[Device::kShadowRays20].count, 15360);
}

INSTANTIATE_TEST_SUITE_P(Vendors, ShadowRayTest,
                         ::testing::Values(std::pair<UINT, int>{0x10DE, 96}, std::pair<UINT, int>{0x1002, 96},
                                           std::pair<UINT, int>{0x8086, 3}),
                         [](const auto& info) {
                           // GoogleTest needs unique alphanumeric suffixes. An id without its own
                           // branch gets the last label, so a further vendor needs a branch here
                           // too.
                           return info.param.first == 0x8086   ? "Intel"
                                  : info.param.first == 0x10DE ? "Nvidia"
                                                               : "Amd";
                         });

}  // namespace
}  // namespace zvdx::testing
