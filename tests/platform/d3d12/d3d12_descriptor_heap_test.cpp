/*
 * Creates descriptor heaps, writes views into their slots through CPU handles, then reads the
 * stored records back with DescriptorHeap::from(heap)->at(i). The fixture gives each test a device
 * and a shader-visible heap of eight slots, and slot() turns an index into the handle that the
 * view calls write to. View creation returns nothing, so a good view is judged by its record and
 * an unchanged message count, and a bad one by a growing count. Heap creation does return a
 * status, and that is compared directly.
 */
#include "platform/d3d12/d3d12_descriptor_heap.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/d3d12/device_fixture.h"

namespace d3d12::testing {
namespace {

class DescriptorHeapTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
    const D3D12_DESCRIPTOR_HEAP_DESC desc = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                             D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
    increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  // The heap goes first, then the device that made it, then the adapter, so no object here
  // outlasts the one it came from.
  void released() override {
    heap.reset();
    device.reset();
    adapter.reset();
  }
  // Handles are byte addresses, so the index is scaled by the device's increment; the cast widens
  // the product before it is added. The index is not checked: slot(8) is the first address after
  // the heap, and InvalidViews_AreReported depends on that.
  D3D12_CPU_DESCRIPTOR_HANDLE slot(UINT i) {
    return {heap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(i) * increment};
  }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  ID3D12DescriptorHeapPtr heap;
  UINT increment = 0;
};

TEST_F(DescriptorHeapTest, Increments_DifferPerHeapType) {
  std::set<UINT> sizes;
  for (UINT t = 0; t < D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES; ++t) {
    const UINT s = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE(t));
    // A record is stored in the slot itself, so an increment smaller than Descriptor would make
    // neighbouring records overlap.
    EXPECT_GE(s, sizeof(Descriptor));
    sizes.insert(s);
  }
  // The set drops duplicates, so four entries for the four heap types mean that no two types share
  // an increment.
  EXPECT_EQ(sizes.size(), 4u);
}

TEST_F(DescriptorHeapTest, ShaderVisibleHeaps_HaveGpuHandlesOverTheirRecords) {
  const D3D12_GPU_DESCRIPTOR_HANDLE gpu = heap->GetGPUDescriptorHandleForHeapStart();
  ASSERT_NE(gpu.ptr, 0u);
  // The GPU address three increments in must resolve to the same host byte as CPU slot 3: both
  // handles are views of one block of records.
  const auto resolved = Device::from(device)->addressSpace().resolve(gpu.ptr + 3 * increment);
  EXPECT_EQ(resolved.host, reinterpret_cast<uint8_t*>(slot(3).ptr));

  const D3D12_DESCRIPTOR_HEAP_DESC rtv = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                          0};
  ID3D12DescriptorHeapPtr plain;
  ASSERT_EQ(device->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(plain.put())), S_OK);
  // A heap that shaders cannot see has no GPU address, and zero is how it says so.
  EXPECT_EQ(plain->GetGPUDescriptorHandleForHeapStart().ptr, 0u);
  const D3D12_DESCRIPTOR_HEAP_DESC visibleRtv = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                                 D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ID3D12DescriptorHeapPtr refused;
  EXPECT_EQ(device->CreateDescriptorHeap(&visibleRtv, IID_PPV_ARGS(refused.put())), E_INVALIDARG);
  // The description used next succeeded a few lines above, so the injected failure is the only
  // cause of the error.
  injectFailure(Call::CreateDescriptorHeap, E_OUTOFMEMORY);
  EXPECT_EQ(device->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(refused.put())), E_OUTOFMEMORY);
}

TEST_F(DescriptorHeapTest, Views_AreWrittenAsRecords) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(4096, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  ID3D12ResourcePtr buffer = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {buffer->GetGPUVirtualAddress(), 512};
  device->CreateConstantBufferView(&cbv, slot(0));
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // 256 elements of 16 bytes cover exactly the 4096 bytes of the buffer, the largest view that
  // still fits.
  srv.Buffer = {0, 256, 16, D3D12_BUFFER_SRV_FLAG_NONE};
  device->CreateShaderResourceView(buffer, &srv, slot(1));
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_R32_FLOAT;
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // Here the format gives the element size: 1024 floats of 4 bytes again end exactly at byte 4096.
  uav.Buffer = {0, 1024, 0, 0, D3D12_BUFFER_UAV_FLAG_NONE};
  device->CreateUnorderedAccessView(buffer, nullptr, &uav, slot(2));
  device->CreateUnorderedAccessView(nullptr, nullptr, &uav, slot(3));  // null descriptor
  EXPECT_EQ(messages(device), 0u);

  const Descriptor* d = DescriptorHeap::from(heap)->at(0);
  EXPECT_EQ(d[0].kind, DescriptorKind::ConstantBuffer);
  EXPECT_EQ(d[0].cbv.SizeInBytes, 512u);
  const Descriptor* s = DescriptorHeap::from(heap)->at(1);
  EXPECT_EQ(s->kind, DescriptorKind::ShaderResource);
  EXPECT_EQ(s->resource, buffer.get());
  EXPECT_EQ(s->srv.Buffer.StructureByteStride, 16u);
  const Descriptor* n = DescriptorHeap::from(heap)->at(3);
  EXPECT_EQ(n->kind, DescriptorKind::UnorderedAccess);
  EXPECT_EQ(n->resource, nullptr);
  // Slot 4 was not written by any call above, so it shows the state a new heap's records start in.
  EXPECT_EQ(DescriptorHeap::from(heap)->at(4)->kind, DescriptorKind::Empty);
}

TEST_F(DescriptorHeapTest, TextureViewsWithoutAFormat_TakeTheResourceFormat) {
  D3D12_RESOURCE_DESC desc = texture2DDesc(16, 16, DXGI_FORMAT_R16G16B16A16_FLOAT, 3);
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  ID3D12ResourcePtr texture = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // Mip 1 alone. The Format field stays zero, which is DXGI_FORMAT_UNKNOWN, and the stored record
  // must hold the texture's format in its place.
  srv.Texture2D = {1, 1, 0, 0.0f};
  device->CreateShaderResourceView(texture, &srv, slot(0));
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  uav.Texture2D = {2, 0};
  device->CreateUnorderedAccessView(texture, nullptr, &uav, slot(1));
  EXPECT_EQ(messages(device), 0u);
  EXPECT_EQ(DescriptorHeap::from(heap)->at(0)->srv.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(DescriptorHeap::from(heap)->at(1)->uav.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
}

TEST_F(DescriptorHeapTest, InvalidViews_AreReported) {
  const D3D12_RESOURCE_DESC desc = bufferDesc(1024);  // no unordered access
  ID3D12ResourcePtr buffer = committed(device, D3D12_HEAP_TYPE_DEFAULT, desc, D3D12_RESOURCE_STATE_COMMON);
  const D3D12_CONSTANT_BUFFER_VIEW_DESC odd = {buffer->GetGPUVirtualAddress(), 100};
  // 65792 is a multiple of 256, so this size passes the rule that the view above breaks and fails
  // on its length instead.
  const D3D12_CONSTANT_BUFFER_VIEW_DESC past = {buffer->GetGPUVirtualAddress(), 65536 + 256};
  D3D12_SHADER_RESOURCE_VIEW_DESC tooMany{};
  tooMany.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  // 257 elements of 4 bytes need 1028 bytes, one element more than the 1024 in the buffer.
  tooMany.Buffer = {0, 257, 4, D3D12_BUFFER_SRV_FLAG_NONE};
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_R32_UINT;
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  uav.Buffer = {0, 16, 0, 0, D3D12_BUFFER_UAV_FLAG_NONE};

  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // The first four cases write to a proper slot and are wrong in the view or resource. The last
  // two are wrong in the destination: slot(8) lies just past the eight records, and slot(1) plus 8
  // bytes lies inside the heap but not at the start of a record.
  const Case cases[] = {
      {"size not a multiple of 256", [&] { device->CreateConstantBufferView(&odd, slot(0)); }},
      {"larger than a constant buffer and the resource",
       [&] { device->CreateConstantBufferView(&past, slot(0)); }},
      {"elements past the end", [&] { device->CreateShaderResourceView(buffer, &tooMany, slot(0)); }},
      {"no unordered access", [&] { device->CreateUnorderedAccessView(buffer, nullptr, &uav, slot(0)); }},
      {"outside any heap", [&] { device->CreateShaderResourceView(nullptr, &tooMany, slot(8)); }},
      {"between records", [&] { device->CreateShaderResourceView(nullptr, &tooMany, {slot(1).ptr + 8}); }},
  };
  for (const Case& c : cases) {
    // Messages pile up over the cases, so each is measured against the count just before it.
    // Growth is enough, because one call may break more than one rule.
    const size_t before = messages(device);
    c.call();
    EXPECT_GT(messages(device), before) << c.what;
  }
}

}  // namespace
}  // namespace d3d12::testing
