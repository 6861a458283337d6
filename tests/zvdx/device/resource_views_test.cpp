/*
 * Checks the functions that write constant buffer, shader resource and unordered access views into
 * a descriptor heap. The fixture keeps a CPU handle that each create call moves on by one
 * increment, so views land in the heap in call order and record(i) reads back the one in slot i.
 * Reordering or adding a call therefore shifts the indices of later checks. The validation message
 * count shows whether the D3D12 layer objected to a view, such as one that reaches past its
 * buffer.
 */
#include "zvdx/device/resource_views.h"

#include <gtest/gtest.h>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/committed_buffer.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx::testing {
namespace {

class ResourceViewsTest : public GpuTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because it provides the devices used below.
    GpuTest::SetUp();
    const D3D12_DESCRIPTOR_HEAP_DESC desc = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 16,
                                             D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())), S_OK);
    increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    handle = heap->GetCPUDescriptorHandleForHeapStart();
    buffer = createBuffer(
        *device, 4096, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON,
        {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1});
    texture = createTexture2D(
        *device, 8, 8, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
        D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
        {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1}, 1);
    ASSERT_TRUE(buffer && texture);
  }
  // Drops this fixture's references before the base does its part, so that none of them outlives
  // that step.
  void released() override {
    buffer.reset();
    texture.reset();
    heap.reset();
    GpuTest::released();
  }
  const d3d12::Descriptor& record(UINT i) const { return *d3d12::DescriptorHeap::from(heap)->at(i); }

  ID3D12DescriptorHeapPtr heap;
  ID3D12ResourcePtr buffer, texture;
  UINT increment = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE handle{};
};

TEST_F(ResourceViewsTest, ConstantBufferViews_RoundTheirSizeTo256) {
  const struct {
    uint64_t size;
    UINT written;
  } cases[] = {{1, 256}, {256, 256}, {257, 512}, {4096, 4096}};
  const D3D12_GPU_VIRTUAL_ADDRESS va = buffer->GetGPUVirtualAddress();
  // D3D12 wants constant buffer views in multiples of 256 bytes, so 1 becomes 256 and 257 becomes
  // 512. These four calls fill slots 0 to 3.
  for (const auto& c : cases) createConstantBufferView(d3dDevice, handle, increment, va, c.size);
  createConstantBufferView(d3dDevice, handle, increment, buffer, 100);
  // Without a resource the view in slot 5 gets address 0. The handle still moves on, which makes 6
  // increments in total.
  createConstantBufferView(d3dDevice, handle, increment, nullptr, 100);  // a null view
  for (UINT i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(record(i).kind, d3d12::DescriptorKind::ConstantBuffer);
    EXPECT_EQ(record(i).cbv.BufferLocation, va);
    EXPECT_EQ(record(i).cbv.SizeInBytes, cases[i].written) << cases[i].size;
  }
  EXPECT_EQ(record(4).cbv.BufferLocation, va);
  EXPECT_EQ(record(5).cbv.BufferLocation, 0u);
  EXPECT_EQ(handle.ptr, heap->GetCPUDescriptorHandleForHeapStart().ptr + 6 * SIZE_T(increment));
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(ResourceViewsTest, BufferAndTextureViews_WriteTheirDescriptions) {
  createTypedBufferSRV(d3dDevice, handle, increment, buffer, 1024, DXGI_FORMAT_R32_FLOAT, 0);
  // 100 elements of 20 bytes, starting at element 4, end at byte 104 * 20 = 2080 of 4096.
  createStructuredBufferSRV(d3dDevice, handle, increment, buffer, 100, 20, 4);
  createTexture2DSRV(d3dDevice, handle, increment, texture);
  // There is no resource to take a format or dimension from, so the function has to supply them
  // itself, as D3D12 requires for a null descriptor.
  createTexture3DSRV(d3dDevice, handle, increment, nullptr);
  // Elements 512 to 1023 of 4 bytes end exactly at byte 4096, the furthest a view can reach
  // without a validation message.
  createTypedBufferUAV(d3dDevice, handle, increment, buffer, 512, DXGI_FORMAT_R16G16_FLOAT, 512);
  createStructuredBufferUAV(d3dDevice, handle, increment, buffer, 64, 64);
  // Carries the element count and stride along with the buffer: 256 elements of 16 bytes, checked
  // in record 6.
  CommittedBuffer committed{buffer, 256, 16};
  createStructuredBufferUAV(d3dDevice, handle, increment, committed);
  createTexture2DUAV(d3dDevice, handle, increment, texture, 0);
  createTexture2DUAV(d3dDevice, handle, increment, nullptr, 0);
  EXPECT_EQ(handle.ptr, heap->GetCPUDescriptorHandleForHeapStart().ptr + 9 * SIZE_T(increment));
  EXPECT_EQ(validationMessages(), 0u);

  const d3d12::Descriptor& typed = record(0);
  EXPECT_EQ(typed.kind, d3d12::DescriptorKind::ShaderResource);
  EXPECT_EQ(typed.resource, buffer.get());
  EXPECT_EQ(typed.srv.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(typed.srv.ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
  // This is the default mapping of D3D12, which passes the four components through in order.
  EXPECT_EQ(typed.srv.Shader4ComponentMapping, 0x1688u);
  EXPECT_EQ(typed.srv.Buffer.NumElements, 1024u);
  EXPECT_EQ(typed.srv.Buffer.StructureByteStride, 0u);
  const d3d12::Descriptor& structured = record(1);
  EXPECT_EQ(structured.srv.Format, DXGI_FORMAT_UNKNOWN);
  EXPECT_EQ(structured.srv.Buffer.FirstElement, 4u);
  EXPECT_EQ(structured.srv.Buffer.StructureByteStride, 20u);
  const d3d12::Descriptor& tex2d = record(2);
  EXPECT_EQ(tex2d.srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  // All bits set means all mip levels from the most detailed one down.
  EXPECT_EQ(tex2d.srv.Texture2D.MipLevels, UINT(-1));
  EXPECT_EQ(record(3).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE3D);
  EXPECT_EQ(record(3).resource, nullptr);
  EXPECT_EQ(record(4).uav.Buffer.FirstElement, 512u);
  EXPECT_EQ(record(4).uav.Format, DXGI_FORMAT_R16G16_FLOAT);
  EXPECT_EQ(record(5).uav.Buffer.StructureByteStride, 64u);
  EXPECT_EQ(record(5).counter, nullptr);
  EXPECT_EQ(record(6).uav.Buffer.NumElements, 256u);
  EXPECT_EQ(record(6).uav.Buffer.StructureByteStride, 16u);
  EXPECT_EQ(record(7).uav.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);  // the texture's own
  EXPECT_EQ(record(7).uav.ViewDimension, D3D12_UAV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(record(8).uav.Format, DXGI_FORMAT_R8G8B8A8_UNORM);  // a null descriptor
  EXPECT_EQ(record(8).resource, nullptr);
}

TEST_F(ResourceViewsTest, Views_PastTheBufferAreCaught) {
  // One element fewer, 204 * 20 = 4080 bytes, would fit. The call does not throw; the overrun
  // shows as a validation message.
  createStructuredBufferSRV(d3dDevice, handle, increment, buffer, 205, 20, 0);  // 4100 bytes of 4096
  EXPECT_EQ(validationMessages(), 1u);
}

TEST_F(ResourceViewsTest, EmptyDevice_ThrowsEPointer) {
  try {
    // A missing device raises ComError, unlike a missing resource, which gives a null view.
    createTexture2DSRV(nullptr, handle, increment, texture);
    FAIL() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.error(), E_POINTER);
  }
}

}  // namespace
}  // namespace zvdx::testing
