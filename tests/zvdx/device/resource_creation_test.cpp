/*
 * Checks creating buffers and textures, copying between them and host memory, naming them and
 * asking for the ID3D12Device5 interface. The tests steer the D3D12 layer below them: it takes
 * injected failures, a preset memory usage and adapter settings, and it shows internals such as a
 * resource's state or map count. Expected errors are read from the captured log, so tests that
 * provoke several rounds of errors clear it in between. The round trip test links the parts: host
 * data goes through an upload buffer and a default heap buffer into a readback buffer and back to
 * the host.
 */
#include "zvdx/device/resource_creation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/gpu_fixture.h"

namespace zvdx::testing {
namespace {

constexpr uint64_t kMiB = 1 << 20;

class ResourceCreationTest : public GpuTest {
 protected:
  static D3D12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE type) {
    return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  }
  // D3D12 has no call to ask for a resource's state, so this reads the one tracked by the platform
  // layer's own object.
  static D3D12_RESOURCE_STATES stateOf(ID3D12Resource* r) { return d3d12::Resource::from(r)->state(); }
  // Leaves `bytes` of the local budget free.
  void leaveBudget(uint64_t bytes) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info;
    ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
    // Sets the usage counted as already taken to the budget less bytes. The values are unsigned,
    // so bytes must not exceed the budget or the difference wraps around.
    physical().setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, info.Budget - bytes);
  }
};

TEST_F(ResourceCreationTest, CreateBuffer_OfZeroBytesIsEmptyWithoutACall) {
  // A size of zero gives an empty pointer and, unlike a failed creation, no log line.
  const int64_t live = d3d12::liveObjectCount();
  EXPECT_FALSE(createBuffer(*device, 0, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                            heap(D3D12_HEAP_TYPE_DEFAULT)));
  EXPECT_EQ(d3d12::liveObjectCount(), live);
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(ResourceCreationTest, CreateBuffer_StartsDefaultHeapBuffersInCommon) {
  // On the default heap the requested UNORDERED_ACCESS and COPY_DEST are replaced by COMMON.
  // Acceleration structures are the exception, as D3D12 requires them to be created in their own
  // state. Upload and readback buffers keep GENERIC_READ and COPY_DEST, which those heap types
  // demand.
  struct Case {
    D3D12_HEAP_TYPE heap;
    D3D12_RESOURCE_STATES asked;
    D3D12_RESOURCE_STATES state;
  };
  const Case cases[] = {
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON},
      {D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
       D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
      {D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_GENERIC_READ},
      {D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_DEST},
  };
  for (const Case& c : cases) {
    ID3D12ResourcePtr r =
        createBuffer(*device, 1000, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, c.asked, heap(c.heap));
    ASSERT_TRUE(r) << c.heap;
    EXPECT_EQ(stateOf(r), c.state) << c.heap << " " << c.asked;
    EXPECT_EQ(r->GetDesc().Width, 1000u);
  }
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(ResourceCreationTest, Budget_RefusesDefaultHeapResourcesThatDoNotFit) {
  leaveBudget(kMiB);
  // A request equal to the free budget still fits: with 1 MiB free, 2 MiB is refused and 1 MiB
  // passes.
  EXPECT_FALSE(createBuffer(*device, 2 * kMiB, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                            heap(D3D12_HEAP_TYPE_DEFAULT)));
  EXPECT_TRUE(createBuffer(*device, kMiB, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                           heap(D3D12_HEAP_TYPE_DEFAULT)));
  // 16-bit float pixels count 8 bytes: 512 × 512 of them are 2 MiB.
  EXPECT_FALSE(createTexture2D(*device, 512, 512, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                               D3D12_RESOURCE_STATE_COPY_DEST, heap(D3D12_HEAP_TYPE_DEFAULT), 1));
  // 64 x 64 x 64 pixels of 8 bytes are 2097152 bytes too, so all three refusals log the same size.
  // The message says buffer for textures as well.
  EXPECT_FALSE(
      createTexture3D(*device, 64, 64, 64, DXGI_FORMAT_R16G16B16A16_FLOAT, heap(D3D12_HEAP_TYPE_DEFAULT), 1));
  EXPECT_EQ(log->at(kLogError),
            (std::vector<std::string>{"ERROR: Failed to allocate buffer of size 2097152\n",
                                      "ERROR: Failed to allocate buffer of size 2097152\n",
                                      "ERROR: Failed to allocate buffer of size 2097152\n"}));
  // Not checked: other heaps, and the default heap with safe allocations off.
  EXPECT_TRUE(createBuffer(*device, 2 * kMiB, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                           heap(D3D12_HEAP_TYPE_UPLOAD)));
  // The budget is still short here, so the next call differs from the refused one only in this
  // switch.
  device->defaultMemory.budgetCheck = false;
  EXPECT_TRUE(createBuffer(*device, 2 * kMiB, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                           heap(D3D12_HEAP_TYPE_DEFAULT)));
}

TEST_F(ResourceCreationTest, Textures_HaveTheirDescriptionsAndStates) {
  ID3D12ResourcePtr t2 = createTexture2D(
      *device, 320, 200, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
      D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap(D3D12_HEAP_TYPE_DEFAULT), 3);
  ASSERT_TRUE(t2);
  const D3D12_RESOURCE_DESC d2 = t2->GetDesc();
  EXPECT_EQ(d2.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(d2.Width, 320u);
  EXPECT_EQ(d2.Height, 200u);
  EXPECT_EQ(d2.MipLevels, 3);
  EXPECT_EQ(d2.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  // Unlike a default heap buffer, a 2D texture keeps the unordered access state it was asked for.
  EXPECT_EQ(stateOf(t2), D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  ID3D12ResourcePtr t3 =
      createTexture3D(*device, 16, 8, 4, DXGI_FORMAT_R32_FLOAT, heap(D3D12_HEAP_TYPE_DEFAULT), 1);
  ASSERT_TRUE(t3);
  EXPECT_EQ(t3->GetDesc().DepthOrArraySize, 4);
  // createTexture3D takes no state argument and starts the texture as a copy destination.
  EXPECT_EQ(stateOf(t3), D3D12_RESOURCE_STATE_COPY_DEST);
}

TEST_F(ResourceCreationTest, FailedCreation_IsReportedWithItsPlace) {
  struct Case {
    std::function<ID3D12ResourcePtr()> create;
    // Function name and number as they appear in the report. If the reported number changes, it
    // has to change here too.
    const char* place;
  };
  const Case cases[] = {
      {[&] {
         return createBuffer(*device, 64, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                             heap(D3D12_HEAP_TYPE_DEFAULT));
       },
       "at zvdx::createBuffer:113\n"},
      {[&] {
         return createTexture2D(*device, 4, 4, DXGI_FORMAT_R8_UNORM, D3D12_RESOURCE_FLAG_NONE,
                                D3D12_RESOURCE_STATE_COMMON, heap(D3D12_HEAP_TYPE_DEFAULT), 1);
       },
       "at zvdx::createTexture2D:159\n"},
      {[&] {
         return createTexture3D(*device, 4, 4, 4, DXGI_FORMAT_R8_UNORM, heap(D3D12_HEAP_TYPE_DEFAULT), 1);
       },
       "at zvdx::createTexture3D:201\n"},
  };
  for (const Case& c : cases) {
    log->lines.clear();
    d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
    EXPECT_FALSE(c.create());
    ASSERT_EQ(log->at(kLogError).size(), 1u);
    EXPECT_NE(log->at(kLogError)[0].find(c.place), std::string::npos) << c.place;
  }
}

TEST_F(ResourceCreationTest, FillAndReadBuffer_RoundTripThroughUploadAndReadbackHeaps) {
  // This is 196625 bytes, more than three blocks of 64 KiB and not a multiple of 4. The data holds
  // 196625 / 4 = 49156 whole words, or 196624 bytes, so the last byte of each buffer is not
  // compared.
  const uint64_t n = 3 * 65536 + 17;
  ID3D12ResourcePtr upload = createBuffer(*device, n, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, heap(D3D12_HEAP_TYPE_UPLOAD));
  ID3D12ResourcePtr onDevice = createBuffer(*device, n, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COPY_DEST, heap(D3D12_HEAP_TYPE_DEFAULT));
  ID3D12ResourcePtr readback = createBuffer(*device, n, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COPY_DEST, heap(D3D12_HEAP_TYPE_READBACK));
  std::vector<uint32_t> data(n / 4);
  std::iota(data.begin(), data.end(), 1u);
  fillBuffer(upload, data.data(), data.size() * 4);

  ID3D12CommandQueuePtr queue;
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandListPtr list;
  const D3D12_COMMAND_QUEUE_DESC q = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 1};
  ASSERT_EQ(d3dDevice->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put())), S_OK);
  ASSERT_EQ(d3dDevice->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
            S_OK);
  ASSERT_EQ(d3dDevice->CreateCommandList(1, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                         IID_PPV_ARGS(list.put())),
            S_OK);
  // No barrier is needed before this copy: the default heap buffer starts in COMMON, and D3D12
  // promotes a buffer from there to COPY_DEST on first use.
  list->CopyResource(onDevice, upload);
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  // The copy left the buffer in COPY_DEST, so it must change to COPY_SOURCE before it can feed the
  // readback buffer.
  b.Transition = {onDevice, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST,
                  D3D12_RESOURCE_STATE_COPY_SOURCE};
  list->ResourceBarrier(1, &b);
  list->CopyResource(readback, onDevice);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list};
  queue->ExecuteCommandLists(1, lists);
  // The queue runs on its own thread: wait for the copies as on a GPU.
  ID3D12FencePtr fence;
  ASSERT_EQ(d3dDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
  queue->Signal(fence, 1);
  // With a null event this call blocks until the fence reaches 1. Without the wait, readBuffer
  // could map the readback buffer before the copies are done.
  fence->SetEventOnCompletion(1, nullptr);

  std::vector<uint32_t> back(data.size());
  readBuffer(back.data(), readback, back.size() * 4);
  EXPECT_EQ(back, data);
  EXPECT_EQ(validationMessages(), 0u);
  EXPECT_TRUE(log->lines.empty());
  // The calls took their own references and released them.
  EXPECT_EQ(upload->AddRef(), 2u);
  upload->Release();
}

TEST_F(ResourceCreationTest, HostCopies_ReportFailedMapsAndStayInsideTheBuffer) {
  ID3D12ResourcePtr upload = createBuffer(*device, 64, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, heap(D3D12_HEAP_TYPE_UPLOAD));
  std::vector<uint8_t> big(128, 0xAB), out(128, 0);
  // Makes the next two Map calls fail, one in fillBuffer and one in readBuffer. A failed map is
  // logged and not thrown, the output stays untouched and no mapping is left open.
  d3d12::injectFailure(d3d12::Call::Map, E_OUTOFMEMORY, 2);
  fillBuffer(upload, big.data(), 64);
  readBuffer(out.data(), upload, 64);
  const auto errors = log->at(kLogError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("at zvdx::fillBuffer:219\n"), std::string::npos);
  EXPECT_NE(errors[1].find("at zvdx::readBuffer:226\n"), std::string::npos);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(d3d12::Resource::from(upload)->mapCount(), 0);

  log->lines.clear();
  fillBuffer(upload, big.data(), 128);  // 64 bytes too many: cut to the buffer
  readBuffer(out.data(), upload, 128);
  // Each of the two oversized calls logs one error yet still copies the 64 bytes that exist, so
  // byte 63 arrives and byte 64 keeps its zero.
  EXPECT_EQ(log->at(kLogError).size(), 2u);
  EXPECT_EQ(out[63], 0xAB);
  EXPECT_EQ(out[64], 0);

  try {
    // An empty buffer pointer throws, in contrast to a failed Map, which is only logged.
    fillBuffer(nullptr, big.data(), 1);
    FAIL() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.error(), E_POINTER);
  }
}

TEST_F(ResourceCreationTest, SetDebugName_NamesWithNameAndSuffix) {
  ID3D12ResourcePtr r = createBuffer(*device, 64, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON,
                                     heap(D3D12_HEAP_TYPE_DEFAULT));
  // The narrow name is converted to UTF-16 and the suffix is appended directly, so a separator has
  // to be part of the suffix.
  setDebugName(r, "Größe", " - GPU");
  EXPECT_EQ(d3d12::objectName(r), u"Größe - GPU");
  setDebugName(r, "", nullptr);  // nothing to name
  EXPECT_EQ(d3d12::objectName(r), u"Größe - GPU");
  setDebugName(r, "", "tex upload");
  EXPECT_EQ(d3d12::objectName(r), u"tex upload");
  setDebugName(nullptr, "x", nullptr);
}

TEST_F(ResourceCreationTest, AsDevice5_IsEmptyWithoutTheInterface) {
  EXPECT_TRUE(asDevice5(d3dDevice));
  EXPECT_FALSE(asDevice5(nullptr));
  d3d12::AdapterConfig c;
  c.offersDevice5 = false;
  // The adapter is configured before the second device is created; the fixture's own device
  // already offers the interface.
  d3d12::configureAdapters({c});
  ID3D12DevicePtr other;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(other.put())), S_OK);
  EXPECT_FALSE(asDevice5(other));
}

}  // namespace
}  // namespace zvdx::testing
