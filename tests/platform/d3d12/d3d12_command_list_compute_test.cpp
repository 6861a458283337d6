/*
 * Records compute dispatches on a command list and checks them through the buffer contents they
 * leave, the device's message count, the result of Close and the number of live objects. Two small
 * kernels are added to the engine's registry under names that the blobs repeat, so a pipeline
 * built from a blob leads back to the functions here. Root arguments set on the list reach a
 * kernel through its bindings. Calls the list must refuse are recorded but not submitted, and the
 * error shows when the list is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/gpu_work_fixture.h"

namespace d3d12::testing {
namespace {

using engine::KernelKind;

// u0 (a structured uint buffer, through a table) gets base + x + 1000 y for
// every thread inside width x height; b0 holds base, width, height.
struct FillState {
  // fillSetup constructs this in storage it is handed, which is why kFill declares
  // sizeof(FillState) as its state size.
  engine::ResourceView target;
  uint32_t base, width, height;
};

void fillSetup(const engine::BindingContext& b, void* state) {
  auto* s = new (state) FillState{};
  s->target = b.unorderedAccess(0, 0);
  const engine::ConstantData c = b.constants(0, 0);
  // These are byte offsets, not word indices: 0, 4 and 8 match the order base, width, height in
  // which the test passes its constants.
  s->base = c.load<uint32_t>(0);
  s->width = c.load<uint32_t>(4);
  s->height = c.load<uint32_t>(8);
}

void fillThread(const engine::ComputeThread& t, const engine::KernelContext& context) {
  const FillState& s = context.stateAs<FillState>();
  const uint32_t x = t.dispatchThreadId.x, y = t.dispatchThreadId.y;
  // Whole groups overshoot the area, and without this check the excess would land in the next row:
  // with width 37, thread (37, 0) would write element 37, which belongs to (0, 1).
  if (x < s.width && y < s.height)
    engine::storeStructured<uint32_t>(s.target, y * s.width + x, s.base + x + 1000 * y);
}

// Writes b0[0] to the raw root UAV u1 at word b0[1].
void markGroup(const engine::ComputeGroup&, const engine::KernelContext& context) {
  const engine::ConstantData c = context.bindings.constants(0, 0);
  // b0[1] counts words, so it is scaled to bytes: word 9 becomes offset 36. The 4ull makes the
  // product 64 bits wide, so a large index does not wrap.
  engine::storeRaw32(context.bindings.unorderedAccess(1, 0), 4ull * c.load<uint32_t>(4), c.load<uint32_t>(0));
}

// fillThread handles a single thread, so perThread adapts it to the group-level entry; markGroup
// already takes a group and needs neither setup nor state.
const engine::ComputeKernel kFill{
    "computeTestFill", {8, 8, 1}, sizeof(FillState), &fillSetup, &engine::perThread<&fillThread>};
const engine::ComputeKernel kMark{"computeTestMark", {1, 1, 1}, 0, nullptr, &markGroup};

void registerComputeKernels(engine::KernelRegistry& r) {
  r.add(kFill);
  r.add(kMark);
}

// The names in the blobs must equal those in kFill and kMark.
constexpr auto kFillBlob = engine::kernelBlob(KernelKind::Compute, "computeTestFill");
constexpr auto kMarkBlob = engine::kernelBlob(KernelKind::Compute, "computeTestMark");

class ComputeTest : public GpuWorkTest {
 protected:
  void SetUp() override {
    GpuWorkTest::SetUp();
    engine::KernelRegistry::global().addModule("d3d12_command_list_compute_test", &registerComputeKernels);
    // Parameter 0: a table with u0; 1: three constants at b0; 2: a root UAV at u1.
    range = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    // The table stores the address of the member, so range is filled in first and must stay in
    // place until the signature is built.
    params[0].DescriptorTable = {1, &range};
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    // Register 0, space 0, three values. Visibility stays zero in each parameter, which means all
    // stages, the setting compute needs.
    params[1].Constants = {0, 0, 3};
    params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    params[2].Descriptor = {1, 0, D3D12_ROOT_DESCRIPTOR_FLAG_NONE};
    signature = rootSignature({3, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    ASSERT_TRUE(signature);
  }
  void releaseResources() override {
    fill.reset();
    mark.reset();
    signature.reset();
  }

  ID3D12PipelineStatePtr pipeline(const void* blob, size_t size) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC d{};
    d.pRootSignature = signature;
    d.CS = {blob, size};
    ID3D12PipelineStatePtr p;
    // EXPECT and not ASSERT, because a fatal googletest assertion returns without a value and this
    // method has to return one.
    EXPECT_EQ(device->CreateComputePipelineState(&d, IID_PPV_ARGS(p.put())), S_OK);
    return p;
  }

  D3D12_DESCRIPTOR_RANGE1 range{};
  D3D12_ROOT_PARAMETER1 params[3] = {};
  ID3D12RootSignaturePtr signature;
  ID3D12PipelineStatePtr fill, mark;
};

TEST_F(ComputeTest, Dispatch_WritesUavThroughTableAndRootConstants) {
  const uint32_t width = 37, height = 13;  // not whole groups: the kernel clips
  ID3D12ResourcePtr buffer =
      committed(device, D3D12_HEAP_TYPE_DEFAULT,
                bufferDesc(width * height * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                D3D12_RESOURCE_STATE_COMMON);
  ID3D12DescriptorHeapPtr heap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, true);
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_UNKNOWN;
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // 481 elements of 4 bytes. An unknown format with a non-zero stride makes this a structured
  // view, which matches the structured store in fillThread.
  uav.Buffer = {0, width * height, 4, 0, D3D12_BUFFER_UAV_FLAG_NONE};
  // The view sits in the table's second slot.
  const UINT inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  device->CreateUnorderedAccessView(buffer, nullptr, &uav,
                                    {heap->GetCPUDescriptorHandleForHeapStart().ptr + inc});
  fill = pipeline(&kFillBlob, sizeof kFillBlob);

  list->SetPipelineState(fill);
  list->SetComputeRootSignature(signature);
  ID3D12DescriptorHeap* heaps[] = {heap};
  list->SetDescriptorHeaps(1, heaps);
  // The table starts one descriptor in, at the same offset the view was written to through the CPU
  // handle. The range then finds u0 at its own offset 0.
  list->SetComputeRootDescriptorTable(0, {heap->GetGPUDescriptorHandleForHeapStart().ptr + inc});
  const uint32_t constants[3] = {500000, width, height};
  list->SetComputeRoot32BitConstants(1, 3, constants, 0);
  // Rounded up to 5 x 2 groups, which is 40 x 16 threads, of which 37 x 13 write.
  list->Dispatch((width + 7) / 8, (height + 7) / 8, 1);
  submit();

  const std::vector<uint32_t> got = as<uint32_t>(readBuffer(buffer));
  // Fatal, because the loop below indexes up to element 480, where (36, 12) must hold 512036.
  ASSERT_EQ(got.size(), width * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      ASSERT_EQ(got[y * width + x], 500000 + x + 1000 * y) << x << "," << y;
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(ComputeTest, Dispatch_EachSeesTheRootArgumentsOfItsRecording) {
  ID3D12ResourcePtr buffer =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, bufferDesc(64, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                D3D12_RESOURCE_STATE_COMMON);
  mark = pipeline(&kMarkBlob, sizeof kMarkBlob);
  list->SetPipelineState(mark);
  list->SetComputeRootSignature(signature);
  // A root UAV is a bare GPU address, so this test needs no descriptor heap. The table in
  // parameter 0 stays unset, as markGroup does not read it.
  list->SetComputeRootUnorderedAccessView(2, buffer->GetGPUVirtualAddress());
  // Whole and partial constant updates between dispatches; each dispatch
  // keeps what was bound when it was recorded.
  for (uint32_t i = 0; i < 4; ++i) {
    list->SetComputeRoot32BitConstant(1, 100 + i, 0);
    // The target words are 0, 3, 6 and 9, so a dispatch that saw a later recording's constants
    // would leave its own word at zero.
    list->SetComputeRoot32BitConstant(1, i * 3, 1);
    list->Dispatch(1, 1, 1);
  }
  // A root signature bound again keeps the arguments; another one clears them.
  list->SetComputeRootSignature(signature);
  // Only the value changes; the word index 9 and the UAV address carry over from the last pass of
  // the loop. That is why 103 does not appear in the expected data.
  list->SetComputeRoot32BitConstant(1, 7, 0);
  list->Dispatch(1, 1, 1);  // word 9 again, now 7
  submit();
  const std::vector<uint32_t> got = as<uint32_t>(readBuffer(buffer));
  const std::vector<uint32_t> want = {100, 0, 0, 101, 0, 0, 102, 0, 0, 7, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(got, want);
}

TEST_F(ComputeTest, RootArgumentCalls_RefuseWhatTheSignatureDoesNotHave) {
  ID3D12ResourcePtr buffer =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, bufferDesc(256), D3D12_RESOURCE_STATE_COMMON);
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain pointer, which the loop also compares to
    // recognise the first case.
    void (*call)(ID3D12GraphicsCommandList*, D3D12_GPU_VIRTUAL_ADDRESS);
  };
  const Case cases[] = {
      {"no signature", [](ID3D12GraphicsCommandList* l,
                          D3D12_GPU_VIRTUAL_ADDRESS) { l->SetComputeRoot32BitConstant(1, 0, 0); }},
      {"index past the end", [](ID3D12GraphicsCommandList* l,
                                D3D12_GPU_VIRTUAL_ADDRESS a) { l->SetComputeRootUnorderedAccessView(3, a); }},
      {"constants past the parameter",
       [](ID3D12GraphicsCommandList* l, D3D12_GPU_VIRTUAL_ADDRESS) {
         const uint32_t v[2] = {};
         // Starts inside the parameter but ends outside: two values from offset 2 cover constants
         // 2 and 3, and only 0 to 2 exist.
         l->SetComputeRoot32BitConstants(1, 2, v, 2);
       }},
      {"a table where constants are",
       [](ID3D12GraphicsCommandList* l, D3D12_GPU_VIRTUAL_ADDRESS) {
         l->SetComputeRootDescriptorTable(1, {0x1000});
       }},
      {"a CBV where a UAV is",
       [](ID3D12GraphicsCommandList* l, D3D12_GPU_VIRTUAL_ADDRESS a) {
         l->SetComputeRootConstantBufferView(2, a);
       }},
      {"graphics arguments without a graphics signature",
       [](ID3D12GraphicsCommandList* l, D3D12_GPU_VIRTUAL_ADDRESS) {
         // Graphics and compute root signatures are separate bindings, so the compute one set by
         // the loop does not help here.
         l->SetGraphicsRoot32BitConstant(1, 0, 0);
       }},
      {"dispatch without a pipeline",
       [](ID3D12GraphicsCommandList* l, D3D12_GPU_VIRTUAL_ADDRESS) { l->Dispatch(1, 1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case but the first needs a signature, so that its call fails for its own reason. Each
    // Reset below clears it again.
    if (c.call != cases[0].call) list->SetComputeRootSignature(signature);
    const size_t before = messages(device);
    c.call(list, buffer->GetGPUVirtualAddress());
    // Counted before Close, so the one new message comes from the call itself.
    EXPECT_EQ(messages(device), before + 1);
    EXPECT_EQ(list->Close(), E_INVALIDARG);
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }
}

TEST_F(ComputeTest, Dispatch_OfZeroGroupsRunsNothing) {
  fill = pipeline(&kFillBlob, sizeof kFillBlob);
  list->SetPipelineState(fill);
  list->SetComputeRootSignature(signature);
  // One zero dimension empties the whole dispatch. The arguments the kernel reads are left
  // unbound, and there must still be no message.
  list->Dispatch(0, 4, 4);
  submit();
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(ComputeTest, InitialState_OfResetAndCreationIsBound) {
  fill = pipeline(&kFillBlob, sizeof kFillBlob);
  ID3D12CommandAllocatorPtr a2;
  ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(a2.put())), S_OK);
  ID3D12GraphicsCommandListPtr l2;
  // The pipeline comes in as the initial state, so the dispatch below needs no SetPipelineState.
  // This list is never submitted; Close alone tells whether the dispatch was accepted.
  ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, a2, fill, IID_PPV_ARGS(l2.put())),
            S_OK);
  l2->SetComputeRootSignature(signature);
  l2->Dispatch(1, 1, 1);
  EXPECT_EQ(l2->Close(), S_OK);
  // Reset without a state unbinds it.
  ASSERT_EQ(a2->Reset(), S_OK);
  ASSERT_EQ(l2->Reset(a2, nullptr), S_OK);
  l2->SetComputeRootSignature(signature);
  l2->Dispatch(1, 1, 1);
  EXPECT_EQ(l2->Close(), E_INVALIDARG);
  ASSERT_EQ(a2->Reset(), S_OK);
  // Also shows that a list whose Close failed can be reset and recorded again.
  ASSERT_EQ(l2->Reset(a2, fill), S_OK);
  l2->SetComputeRootSignature(signature);
  l2->Dispatch(1, 1, 1);
  EXPECT_EQ(l2->Close(), S_OK);
}

TEST_F(ComputeTest, Recording_KeepsItsPipelineAndRootSignatureUntilTheListResets) {
  ID3D12PipelineStatePtr pso = pipeline(&kMarkBlob, sizeof kMarkBlob);
  list->SetPipelineState(pso);
  list->SetComputeRootSignature(signature);
  list->Dispatch(1, 1, 1);
  // Taken while both the test and the recording hold references, so dropping the test's own must
  // not change the count.
  const int64_t live = liveObjectCount();
  pso.reset();
  signature.reset();
  EXPECT_EQ(liveObjectCount(), live);  // the recorded dispatch holds both
  ASSERT_EQ(list->Close(), S_OK);
  ASSERT_EQ(allocator->Reset(), S_OK);
  ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  // Resetting the list gives up the last references to the pipeline and the root signature, hence
  // two fewer.
  EXPECT_EQ(liveObjectCount(), live - 2);
}

}  // namespace
}  // namespace d3d12::testing
