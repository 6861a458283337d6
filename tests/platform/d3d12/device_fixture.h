#pragma once
// A test fixture on a fresh software device: the default adapter (or the
// ones a test configures), no armed failures, and no live objects left when
// the test ends.
#include <gtest/gtest.h>

#include "platform/d3d12/d3d12.h"

namespace d3d12::testing {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAdapters();
    clearInjectedFailures();
    ASSERT_EQ(liveObjectCount(), 0) << "an earlier test leaked objects";
  }
  void TearDown() override {
    // Drop the fixture's own references before counting.
    released();
    clearInjectedFailures();
    resetAdapters();
    EXPECT_EQ(liveObjectCount(), 0) << "objects were not released exactly once";
  }
  // Tests that keep members holding references release them here.
  virtual void released() {}

  // A device on the first configured adapter, with its adapter.
  static void makeDevice(ID3D12DevicePtr& device, IDXGIAdapter3Ptr& adapter) {
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    IDXGIAdapter1Ptr a1;
    ASSERT_EQ(factory->EnumAdapters1(0, a1.put()), S_OK);
    adapter = a1.as<IDXGIAdapter3>();
    ASSERT_TRUE(adapter);
    ASSERT_EQ(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
  }

  static D3D12_RESOURCE_DESC bufferDesc(UINT64 width, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
    return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    width, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
            D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
  }
  static D3D12_RESOURCE_DESC texture2DDesc(UINT64 width, UINT height, DXGI_FORMAT format, UINT16 mips = 1,
                                           D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
    return {D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0,    width, height, 1, mips, format, {1, 0},
            D3D12_TEXTURE_LAYOUT_UNKNOWN,       flags};
  }
  static D3D12_HEAP_PROPERTIES heapOf(D3D12_HEAP_TYPE type, UINT nodeMask = 1) {
    return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, nodeMask, nodeMask};
  }
  static ID3D12ResourcePtr committed(ID3D12Device* device, D3D12_HEAP_TYPE type,
                                     const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state) {
    const D3D12_HEAP_PROPERTIES heap = heapOf(type);
    ID3D12ResourcePtr r;
    EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                              IID_PPV_ARGS(r.put())),
              S_OK);
    return r;
  }
  // A direct queue, an allocator, a list open on it and a fence.
  static void makeDirectWork(ID3D12Device* device, ID3D12CommandQueuePtr& queue,
                             ID3D12CommandAllocatorPtr& allocator, ID3D12GraphicsCommandListPtr& list,
                             ID3D12FencePtr& fence) {
    const D3D12_COMMAND_QUEUE_DESC q = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put())), S_OK);
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())),
              S_OK);
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                                        IID_PPV_ARGS(list.put())),
              S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
  }
  // Closes, runs and waits for `list` (the queue runs on its own thread),
  // then reopens it.
  static void runAndReopen(ID3D12GraphicsCommandList* list, ID3D12CommandQueue* queue,
                           ID3D12CommandAllocator* allocator, ID3D12Fence* fence, UINT64& fenceValue) {
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    ASSERT_EQ(queue->Signal(fence, ++fenceValue), S_OK);
    ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }
  // A version 1.0 root signature, serialised and created on `device`.
  static ID3D12RootSignaturePtr serializedRootSignature(ID3D12Device* device,
                                                        const D3D12_ROOT_SIGNATURE_DESC& desc) {
    ID3DBlobPtr blob;
    EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), nullptr), S_OK);
    ID3D12RootSignaturePtr rs;
    if (blob) {
      EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                            IID_PPV_ARGS(rs.put())),
                S_OK);
    }
    return rs;
  }
  static size_t messages(ID3D12Device* device) { return Device::from(device)->validationMessageCount(); }
};

}  // namespace d3d12::testing
