/*
 * Checks how shader registers resolve to resource views, constants and samplers. A test describes
 * a root signature, writes descriptors or buffers, and records arguments in RootArguments; a
 * RootBindingContext built from their snapshot is then asked by register and space. The signature
 * is set before the arguments it describes, and descriptors are written before the context is
 * queried. Most buffers carry a small tag in their first word, so that a load shows which buffer a
 * register reached.
 */
#include "platform/d3d12/d3d12_binding_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/gpu_work_fixture.h"

namespace d3d12::testing {
namespace {

class BindingContextTest : public GpuWorkTest {
 protected:
  void releaseResources() override {
    heap.reset();
    buffers.clear();
  }

  // A default-heap buffer whose first word is `tag`.
  ID3D12Resource* buffer(uint32_t tag, UINT64 size = 4096) {
    // The upload heap lets the CPU map the buffer and write the tag directly. The raw pointer
    // returned is borrowed from `buffers`; it survives growth of the vector, which relocates the
    // smart pointers and not the resources.
    buffers.push_back(
        committed(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(size), D3D12_RESOURCE_STATE_GENERIC_READ));
    void* p = nullptr;
    EXPECT_EQ(buffers.back()->Map(0, nullptr, &p), S_OK);
    std::memcpy(p, &tag, 4);
    buffers.back()->Unmap(0, nullptr);
    return buffers.back();
  }
  static RootSignatureLayout layoutOf(ID3D12RootSignature* rs) { return RootSignature::from(rs)->layout(); }

  ID3D12DescriptorHeapPtr heap;
  std::vector<ID3D12ResourcePtr> buffers;
};

TEST_F(BindingContextTest, Layout_PlacesValuesAsInShaderRecords) {
  // Constants 4-byte aligned, tables and descriptors on 8 bytes, in order.
  D3D12_DESCRIPTOR_RANGE1 range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV,  1, 0, 0,
                                   D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
  D3D12_ROOT_PARAMETER1 p[4] = {};
  p[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  p[0].Constants = {0, 0, 3};
  p[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p[1].DescriptorTable = {1, &range};
  p[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  p[2].Constants = {1, 0, 1};
  p[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  p[3].Descriptor = {2, 0, D3D12_ROOT_DESCRIPTOR_FLAG_NONE};
  const RootArgumentLayout layout(
      layoutOf(rootSignature({4, p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE})));
  // Three constants end at byte 12, so the table is aligned up to 16 and ends at 24. The single
  // constant ends at 28, so the descriptor goes to 32 and the block ends at 40.
  const UINT offsets[4] = {0, 16, 24, 32};
  for (UINT i = 0; i < 4; ++i) EXPECT_EQ(layout.offset(i), offsets[i]) << i;
  EXPECT_EQ(layout.blockSize(), 40u);
}

TEST_F(BindingContextTest, Registers_ResolveThroughTablesRootDescriptorsAndConstants) {
  heap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8, true);
  const UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  auto cpu = [&](UINT i) {
    return D3D12_CPU_DESCRIPTOR_HANDLE{heap->GetCPUDescriptorHandleForHeapStart().ptr + i * inc};
  };
  // Table: t2..t4 at offset 1 (explicit), then u0..u1 appended after them,
  // then an unbounded CBV range b5.. in space 3 appended.
  D3D12_DESCRIPTOR_RANGE1 ranges[3] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 2, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 1},
      {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE,
       D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
      {D3D12_DESCRIPTOR_RANGE_TYPE_CBV, UINT(-1), 5, 3, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE,
       D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND}};
  D3D12_ROOT_PARAMETER1 p[3] = {};
  p[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  // SRVs fill slots 1 to 3 of the table, so the appended UAVs take 4 and 5 and the unbounded CBV
  // range starts at 6. Slot 0 belongs to no range.
  p[0].DescriptorTable = {3, ranges};
  p[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  p[1].Descriptor = {9, 1, D3D12_ROOT_DESCRIPTOR_FLAG_NONE};
  p[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  p[2].Constants = {0, 0, 2};
  D3D12_STATIC_SAMPLER_DESC s{};
  s.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  s.AddressU = s.AddressV = s.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  s.BorderColor = D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
  s.MaxLOD = 4.0f;
  s.ShaderRegister = 3;
  s.RegisterSpace = 2;
  ID3D12RootSignaturePtr rs = rootSignature({3, p, 1, &s, D3D12_ROOT_SIGNATURE_FLAG_NONE});

  for (uint32_t i = 0; i < 3; ++i) {  // t2..t4 in slots 1..3
    D3D12_SHADER_RESOURCE_VIEW_DESC v{};
    v.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // 16 elements from element 0 with a stride of 4 bytes, which makes it a structured buffer,
    // read back with loadStructured below.
    v.Buffer = {0, 16, 4, D3D12_BUFFER_SRV_FLAG_NONE};
    device->CreateShaderResourceView(buffer(100 + i), &v, cpu(1 + i));
  }
  // D3D12 doesn't allow unordered access on upload heaps, so this buffer sits in a default heap
  // and carries no tag; the test recognises it by address.
  buffers.push_back(committed(device, D3D12_HEAP_TYPE_DEFAULT,
                              bufferDesc(256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                              D3D12_RESOURCE_STATE_COMMON));
  ID3D12Resource* uavBuffer = buffers.back();
  D3D12_UNORDERED_ACCESS_VIEW_DESC u{};
  u.Format = DXGI_FORMAT_R32_UINT;
  u.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // First element 8 of a 4-byte format puts the view 8 * 4 = 32 bytes into the buffer, as the
  // address check below expects.
  u.Buffer = {8, 4, 0, 0, D3D12_BUFFER_UAV_FLAG_NONE};
  device->CreateUnorderedAccessView(uavBuffer, nullptr, &u, cpu(5));  // u1 (slot 4 is u0, left empty)
  ID3D12Resource* cb = buffer(777, 512);
  // The view covers 256 of the buffer's 512 bytes, so the size read back must be the view's and
  // not the buffer's.
  const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {cb->GetGPUVirtualAddress(), 256};
  device->CreateConstantBufferView(&cbv, cpu(7));  // b6 space 3: slot 6 + (6 - 5)
  ID3D12Resource* rootSrv = buffer(55);

  RootArguments args;
  args.setSignature(RootSignature::from(rs.get()));
  // The setters return nullptr when they accept an argument.
  ASSERT_EQ(args.setTable(0, heap->GetGPUDescriptorHandleForHeapStart()), nullptr);
  ASSERT_EQ(args.setDescriptor(1, D3D12_ROOT_PARAMETER_TYPE_SRV, rootSrv->GetGPUVirtualAddress() + 16),
            nullptr);
  const uint32_t k[2] = {11, 22};
  ASSERT_EQ(args.setConstants(2, 2, k, 0), nullptr);
  const RootBindingContext ctx(*Device::from(device.get()), *args.snapshot());

  for (uint32_t i = 0; i < 3; ++i) {
    const engine::ResourceView v = ctx.shaderResource(2 + i, 0);
    ASSERT_TRUE(v.bound()) << i;
    EXPECT_EQ(v.numElements, 16u);
    EXPECT_EQ(engine::loadStructured<uint32_t>(v, 0), 100 + i);
  }
  EXPECT_FALSE(ctx.shaderResource(5, 0).bound());   // past the range
  EXPECT_FALSE(ctx.shaderResource(2, 1).bound());   // another space
  EXPECT_FALSE(ctx.unorderedAccess(0, 0).bound());  // an empty descriptor
  const engine::ResourceView uav1 = ctx.unorderedAccess(1, 0);
  ASSERT_TRUE(uav1.bound());
  EXPECT_EQ(uav1.gpuAddress, uavBuffer->GetGPUVirtualAddress() + 32);
  EXPECT_EQ(uav1.format, engine::Format::R32Uint);
  EXPECT_EQ(ctx.constants(6, 3).load<uint32_t>(0), 777u);
  EXPECT_EQ(ctx.constants(6, 3).size, 256u);
  EXPECT_FALSE(ctx.constants(5, 3).bound());  // an empty descriptor in the unbounded range
  // A root descriptor has no heap entry: the address given is itself the view, including the 16
  // bytes added, and it reads as a raw buffer.
  const engine::ResourceView root = ctx.shaderResource(9, 1);
  EXPECT_EQ(root.gpuAddress, rootSrv->GetGPUVirtualAddress() + 16);
  EXPECT_TRUE(root.raw);
  // The offset is in bytes, so 4 reaches the second constant, 22; two constants make 8 bytes.
  EXPECT_EQ(ctx.constants(0, 0).load<uint32_t>(4), 22u);
  EXPECT_EQ(ctx.constants(0, 0).size, 8u);
  const engine::SamplerState st = ctx.sampler(3, 2);
  // D3D12_FILTER_MIN_MAG_MIP_POINT has the value 0.
  EXPECT_EQ(st.filter, 0u);
  EXPECT_EQ(st.addressU, engine::AddressMode::Wrap);
  EXPECT_EQ(st.borderColor, (engine::Float4{1, 1, 1, 1}));
  EXPECT_EQ(st.maxLod, 4.0f);
  const engine::HostRange range = ctx.hostRange(cb->GetGPUVirtualAddress() + 8);
  uint32_t tag = 0;
  // The range starts at the address asked for, 8 bytes into the buffer, so stepping back 8 finds
  // the tag. From there on at least 512 - 8 = 504 bytes must remain.
  std::memcpy(&tag, range.data - 8, 4);
  EXPECT_EQ(tag, 777u);
  EXPECT_GE(range.size, 512u - 8);
  // An address that belongs to no resource gives null data, not an exception.
  EXPECT_FALSE(ctx.hostRange(0x10).data);
}

TEST_F(BindingContextTest, LocalLayer_OverridesItsRegistersAndLeavesTheRestGlobal) {
  // The two signatures don't overlap: constants at b0 and b1, then t0 in space 0 and in space 1. A
  // lookup can therefore be traced to one layer.
  D3D12_ROOT_PARAMETER1 g[2] = {}, l[2] = {};
  g[0].ParameterType = l[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  g[0].Constants = {0, 0, 1};  // b0 space 0
  l[0].Constants = {1, 0, 1};  // b1 space 0, local
  g[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  g[1].Descriptor = {0, 0, D3D12_ROOT_DESCRIPTOR_FLAG_NONE};
  l[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  l[1].Descriptor = {0, 1, D3D12_ROOT_DESCRIPTOR_FLAG_NONE};  // t0 space 1, local
  ID3D12RootSignaturePtr global = rootSignature({2, g, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  ID3D12RootSignaturePtr local =
      rootSignature({2, l, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
  ID3D12Resource* a = buffer(1);
  ID3D12Resource* b = buffer(2);

  RootArguments args;
  args.setSignature(RootSignature::from(global.get()));
  const uint32_t five = 5;
  args.setConstants(0, 1, &five, 0);
  args.setDescriptor(1, D3D12_ROOT_PARAMETER_TYPE_SRV, a->GetGPUVirtualAddress());
  const RootBindingContext globalContext(*Device::from(device.get()), *args.snapshot());

  // A shader record's local arguments: 4 bytes of constant, padding, an address.
  const RootArgumentLayout localLayout(layoutOf(local));
  ASSERT_EQ(localLayout.blockSize(), 16u);
  alignas(8) std::byte record[16] = {};
  const uint32_t nine = 9;
  const uint64_t address = b->GetGPUVirtualAddress();
  std::memcpy(record + localLayout.offset(0), &nine, 4);
  std::memcpy(record + localLayout.offset(1), &address, 8);
  // The layout and the record go in by address, so keep both alive as long as `hit` is used.
  // Registers declared by the local signature resolve from the record and the others through the
  // global context.
  const RootBindingContext hit(globalContext, {&localLayout, record});

  EXPECT_EQ(hit.constants(0, 0).load<uint32_t>(0), 5u);  // global
  EXPECT_EQ(hit.constants(1, 0).load<uint32_t>(0), 9u);  // local
  EXPECT_EQ(engine::loadRaw32(hit.shaderResource(0, 0), 0), 1u);
  EXPECT_EQ(engine::loadRaw32(hit.shaderResource(0, 1), 0), 2u);
  // Building `hit` on top must leave the global context as it was.
  EXPECT_FALSE(globalContext.constants(1, 0).bound());
}

TEST_F(BindingContextTest, Tables_ResolveOnlyWholeRecordsOfTheirHeapType) {
  heap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, true);
  ID3D12DescriptorHeapPtr samplers = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 4, true);
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  v.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  v.Buffer = {0, 4, 4, D3D12_BUFFER_SRV_FLAG_NONE};
  // Slot i points at a buffer tagged i, so the value loaded tells which slot the table began at.
  for (UINT i = 0; i < 4; ++i)
    device->CreateShaderResourceView(
        buffer(i), &v,
        {heap->GetCPUDescriptorHandleForHeapStart().ptr +
         i * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV)});
  D3D12_DESCRIPTOR_RANGE1 range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV,  1, 0, 0,
                                   D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
  D3D12_ROOT_PARAMETER1 p{};
  p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p.DescriptorTable = {1, &range};
  ID3D12RootSignaturePtr rs = rootSignature({1, &p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  const UINT64 start = heap->GetGPUDescriptorHandleForHeapStart().ptr;
  const UINT samplerIncrement = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  struct Case {
    const char* name;
    UINT64 handle;
    bool bound;
  };
  // A table may start at a later record of the right heap, here slot 2. The second case relies on
  // the sampler increment not being a multiple of the view increment, which leaves the handle
  // between two records.
  const Case cases[] = {
      {"record 2",
       start + 2 * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV), true},
      {"moved by the sampler increment", start + samplerIncrement, false},
      {"a sampler heap", samplers->GetGPUDescriptorHandleForHeapStart().ptr, false},
      {"no heap", 0x1234, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootArguments args;
    args.setSignature(RootSignature::from(rs.get()));
    // Setting the table succeeds even with a handle that leads nowhere; that shows later, as an
    // unbound view from the lookup.
    ASSERT_EQ(args.setTable(0, {c.handle}), nullptr);
    const RootBindingContext ctx(*Device::from(device.get()), *args.snapshot());
    const engine::ResourceView view = ctx.shaderResource(0, 0);
    EXPECT_EQ(view.bound(), c.bound);
    // The range has offset 0, so a table at record 2 reads slot 2, whose tag is 2. An unbound view
    // is not loaded from.
    if (c.bound) EXPECT_EQ(engine::loadStructured<uint32_t>(view, 0), 2u);
  }
}

}  // namespace
}  // namespace d3d12::testing
