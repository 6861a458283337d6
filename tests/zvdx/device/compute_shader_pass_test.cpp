/*
 * Runs a compute pass with a small CPU kernel as its shader, so that the effect of a dispatch can
 * be checked element by element. The fixture registers the kernel by name and builds a command
 * wrapper and a root signature with one view table and one sampler table. init() turns a blob
 * naming the kernel into a pipeline, and dispatch() binds both heaps, records the groups and
 * submits them on the wrapper at once. The remaining tests separate two kinds of failure: a
 * pipeline that cannot be made is logged and leaves dispatch without effect, while missing
 * interfaces throw.
 */
#include "zvdx/device/compute_shader_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/device/root_signature_desc_wrapper.h"

namespace zvdx {
namespace {

using namespace d3d12::engine;
using testing::GpuTest;

// Writes 1 + x + 100 y of its group into element x + 4 y of the
// structured buffer at u0, when the sampler table at s0 in space 1 is bound.
void stampGroup(const ComputeGroup& g, const KernelContext& context) {
  const ResourceView out = context.bindings.unorderedAccess(0, 0);
  const bool sampler = context.bindings.sampler(0, 1).addressU == AddressMode::Wrap;
  // Group (2, 1) writes 1 + 2 + 100 = 103 into element 2 + 4 = 6. The leading 1 keeps group (0, 0)
  // apart from untouched memory, and a missing sampler table gives zeros, which the test rejects.
  const uint32_t value = sampler ? 1 + g.groupId.x + 100 * g.groupId.y : 0;
  storeStructured(out, g.groupId.x + 4 * g.groupId.y, value);
}
// The name ties the parts together: the kernel, the blob below and the registration in SetUp()
// must spell it alike, or the pipeline cannot find its kernel.
constexpr ComputeKernel kStamp{"testStampGroup", {1, 1, 1}, 0, nullptr, &stampGroup};
constexpr auto kStampBlob = kernelBlob(KernelKind::Compute, "testStampGroup");
// Names a kernel that is not registered, which is how the tests make pipeline creation fail.
constexpr auto kMissingBlob = kernelBlob(KernelKind::Compute, "testNoSuchKernel");

class ComputeShaderPassTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Registered before a test calls init(), because creating the pipeline looks the kernel up by
    // the name in its blob.
    KernelRegistry::global().addModule("testStampGroup", [](KernelRegistry& r) { r.add(kStamp); });
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    RootSignatureDescWrapper layout;
    // The view table comes first and the sampler table second, and this order fixes their root
    // parameter indices. The sampler range sits in register space 1, where the kernel looks for
    // it.
    layout.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0);
    layout.addDescriptorTable(1)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0);
    layout.createRootSignature(signature, d3dDevice, u"Test", D3D12_ROOT_SIGNATURE_FLAG_NONE);
    ASSERT_TRUE(signature);
  }
  void released() override {
    // The pass only borrows the wrapper, which the fixture owns, so the pass goes first. All
    // device objects are dropped before the base fixture tears down.
    pass.reset();
    signature.reset();
    wrapper.reset();
    GpuTest::released();
  }

  std::unique_ptr<CommandWrapper> wrapper;
  std::unique_ptr<ComputeShaderPass> pass = std::make_unique<ComputeShaderPass>();
  ID3D12RootSignaturePtr signature;
};

TEST_F(ComputeShaderPassTest, ComputeShaderPass_DispatchesWithBothTablesAndSubmits) {
  pass->init(wrapper.get(), signature, &kStampBlob, sizeof kStampBlob);
  ASSERT_TRUE(pass->pipelineState);
  EXPECT_EQ(pass->rootSignature.get(), signature.get());
  EXPECT_EQ(pass->commandWrapper, wrapper.get());

  const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_DEFAULT);
  ID3D12ResourcePtr out;
  // 64 bytes are 16 elements of 4 bytes, matching the count and stride given to the view below.
  const D3D12_RESOURCE_DESC desc = bufferDesc(64, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  ASSERT_EQ(d3dDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                               D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(out.put())),
            S_OK);
  // D3D12 keeps samplers in a heap type of their own, so two heaps are needed, and both must be
  // shader visible to be bound for a dispatch.
  ID3D12DescriptorHeapPtr views, samplers;
  const D3D12_DESCRIPTOR_HEAP_DESC viewDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                            D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  const D3D12_DESCRIPTOR_HEAP_DESC samplerDesc{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1,
                                               D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&viewDesc, IID_PPV_ARGS(views.put())), S_OK);
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&samplerDesc, IID_PPV_ARGS(samplers.put())), S_OK);
  D3D12_CPU_DESCRIPTOR_HANDLE h = views->GetCPUDescriptorHandleForHeapStart();
  createStructuredBufferUAV(d3dDevice, h, 0, out, 16, 4);
  D3D12_SAMPLER_DESC s{};
  s.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  // The kernel recognises its sampler by the wrap mode; with another mode it would write zeros.
  s.AddressU = s.AddressV = s.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  s.MaxLOD = D3D12_FLOAT32_MAX;
  d3dDevice->CreateSampler(&s, samplers->GetCPUDescriptorHandleForHeapStart());

  const uint64_t before = wrapper->lastSignalledValue;
  pass->dispatch(views, samplers, 3, 2);
  EXPECT_EQ(wrapper->lastSignalledValue, before + 1);  // submitted at once
  wrapper->waitForIdle();
  uint32_t values[16];
  // The test reads the buffer's memory directly, with no readback copy, so this is valid only
  // after the wait above.
  std::memcpy(values, d3d12::Resource::from(out)->host(), sizeof values);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(values[x + 4 * y], 1 + x + 100 * y) << x << "," << y;
  // Three groups per row leave the fourth element of each row unwritten. Had a fourth group run,
  // this would be 4.
  EXPECT_EQ(values[3], 0u);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(ComputeShaderPassTest, ComputeShaderPass_FailedPipelineIsReportedNotThrown) {
  pass->init(wrapper.get(), signature, &kMissingBlob, sizeof kMissingBlob);
  EXPECT_FALSE(pass->pipelineState);
  // The signature is kept even though no pipeline was made, so a set signature does not mean that
  // the pass can dispatch.
  EXPECT_EQ(pass->rootSignature.get(), signature.get());
  const auto errors = log->at(8);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("at zvdx::ComputeShaderPass::init:20"), std::string::npos) << errors[0];
}

TEST_F(ComputeShaderPassTest, ComputeShaderPass_SecondInitReleasesThePreviousPipelineAndSignature) {
  pass->init(wrapper.get(), signature, &kStampBlob, sizeof kStampBlob);
  ASSERT_TRUE(pass->pipelineState);
  RootSignatureDescWrapper layout;
  // Two views instead of one make this layout differ from the fixture's. The kernel still finds
  // its buffer at register 0.
  layout.addDescriptorTable(0)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0);
  layout.addDescriptorTable(1)->addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 0);
  ID3D12RootSignaturePtr second;
  layout.createRootSignature(second, d3dDevice, u"Second", D3D12_ROOT_SIGNATURE_FLAG_NONE);
  ASSERT_TRUE(second);
  signature.reset();  // the pass holds the only reference to the first signature
  // The count includes the first pipeline and both signatures. The second init() swaps one
  // pipeline for another, which changes nothing, and drops the first signature, which takes away
  // one.
  const int64_t live = d3d12::liveObjectCount();
  pass->init(wrapper.get(), second, &kStampBlob, sizeof kStampBlob);
  ASSERT_TRUE(pass->pipelineState);
  EXPECT_EQ(pass->rootSignature.get(), second.get());
  // One pipeline for the other, and the first signature gone.
  EXPECT_EQ(d3d12::liveObjectCount(), live - 1);
}

TEST_F(ComputeShaderPassTest, ComputeShaderPass_FailedPipelineLeavesThePassUndispatched) {
  pass->init(wrapper.get(), signature, &kMissingBlob, sizeof kMissingBlob);
  ASSERT_FALSE(pass->pipelineState);
  ID3D12DescriptorHeapPtr views, samplers;
  const D3D12_DESCRIPTOR_HEAP_DESC viewDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                            D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  const D3D12_DESCRIPTOR_HEAP_DESC samplerDesc{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1,
                                               D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  // The heaps are real, so the missing pipeline is the only thing that can stop the dispatch
  // below.
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&viewDesc, IID_PPV_ARGS(views.put())), S_OK);
  ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&samplerDesc, IID_PPV_ARGS(samplers.put())), S_OK);
  const uint64_t before = wrapper->lastSignalledValue;
  pass->dispatch(views, samplers, 1, 1);
  EXPECT_EQ(wrapper->lastSignalledValue, before);  // nothing recorded or submitted
}

TEST_F(ComputeShaderPassTest, ComputeShaderPass_MissingInterfacesThrowEPointer) {
  // Runs a call and returns the code of the ComError it throws, or S_OK if it throws none, so a
  // call that wrongly succeeds fails the comparison.
  const auto code = [](auto&& f) {
    try {
      f();
    } catch (const ComError& e) {
      return e.error();
    }
    return S_OK;
  };
  EXPECT_EQ(code([&] { pass->init(nullptr, signature, &kStampBlob, sizeof kStampBlob); }), E_POINTER);
  // This has to come before the successful init() below. After that, the wrapper and pipeline are
  // present and the null heaps alone cause the error.
  EXPECT_EQ(code([&] { pass->dispatch(nullptr, nullptr, 1, 1); }), E_POINTER);  // never initialised
  pass->init(wrapper.get(), signature, &kStampBlob, sizeof kStampBlob);
  EXPECT_EQ(code([&] { pass->dispatch(nullptr, nullptr, 1, 1); }), E_POINTER);  // no heaps
  EXPECT_EQ(code([&] { asCommandList4(nullptr); }), E_POINTER);
}

TEST_F(ComputeShaderPassTest, AsCommandList4_GivesTheListsNewerInterface) {
  const ID3D12GraphicsCommandList4Ptr list4 = asCommandList4(wrapper->commandList);
  ASSERT_TRUE(list4);
  // Converting back to the base interface gives the same pointer, so the result is another view of
  // the wrapper's own list and what is recorded through it lands there.
  EXPECT_EQ(static_cast<ID3D12GraphicsCommandList*>(list4.get()), wrapper->commandList.get());
}

}  // namespace
}  // namespace zvdx
