/*
 * Creates compute and graphics pipelines from blobs that name registered kernels, then inspects
 * the resulting PipelineState or the refusal. The kernels do nothing, because the tests create
 * pipelines without running them. SetUp registers the kernels before any pipeline is made, and
 * graphics() supplies a valid description that a test alters in one respect. Refusals are
 * recognised by E_INVALIDARG together with a validation message, so a test reads the message text
 * or compares message counts.
 */
#include "platform/d3d12/d3d12_pipeline_state.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/gpu_work_fixture.h"

namespace d3d12::testing {
namespace {

using engine::KernelKind;

void nothingGroup(const engine::ComputeGroup&, const engine::KernelContext&) {}
void nothingVertex(const engine::VertexInput&, const engine::KernelContext&, engine::VertexOutput& out) {
  out.position = {};
}
bool nothingPixel(const engine::PixelInput&, const engine::KernelContext&, engine::PixelOutput&) {
  return false;
}

// These need static lifetime: a pipeline hands back the address of the registered kernel itself,
// and the compute test compares it with &kCompute.
const engine::ComputeKernel kCompute{"pipelineTestCompute", {4, 4, 1}, 0, nullptr, &nothingGroup};
const engine::VertexKernel kVertex{"pipelineTestVertex", 0, 0, 0, nullptr, &nothingVertex};
const engine::PixelKernel kPixel{"pipelineTestPixel", 0, nullptr, &nothingPixel};

void registerPipelineKernels(engine::KernelRegistry& r) {
  r.add(kCompute);
  r.add(kVertex);
  r.add(kPixel);
}

// A blob carries a kind and a name, and the name has to match a kernel above letter for letter.
// They live at namespace scope because pipeline descriptions hold their addresses.
constexpr auto kComputeBlob = engine::kernelBlob(KernelKind::Compute, "pipelineTestCompute");
constexpr auto kVertexBlob = engine::kernelBlob(KernelKind::Vertex, "pipelineTestVertex");
constexpr auto kPixelBlob = engine::kernelBlob(KernelKind::Pixel, "pipelineTestPixel");
// Well-formed blobs whose names registerPipelineKernels does not add, so the lookup is what fails
// and not the parsing.
constexpr auto kMissingBlob = engine::kernelBlob(KernelKind::Compute, "pipelineTestNoSuchKernel");
constexpr auto kMissingPixelBlob = engine::kernelBlob(KernelKind::Pixel, "pipelineTestNoSuchPixel");

class PipelineStateTest : public GpuWorkTest {
 protected:
  void SetUp() override {
    GpuWorkTest::SetUp();
    engine::KernelRegistry::global().addModule("d3d12_pipeline_state_test", &registerPipelineKernels);
    // No parameters are needed. The flag permits an input layout, which the translation test puts
    // into its pipeline.
    signature =
        rootSignature({0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT});
  }
  void releaseResources() override { signature.reset(); }

  // The description borrows the fixture's root signature and the static blobs without owning them,
  // so it is usable only while signature is set. Members not named here stay zero, which leaves
  // depth, blending and the input layout off.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC graphics() const {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
    d.pRootSignature = signature;
    d.VS = {&kVertexBlob, sizeof kVertexBlob};
    d.PS = {&kPixelBlob, sizeof kPixelBlob};
    d.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    d.SampleMask = 0xFFFFFFFF;
    d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    d.RasterizerState.CullMode = D3D12_CULL_MODE_BACK;
    d.RasterizerState.DepthClipEnable = TRUE;
    d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    d.NumRenderTargets = 1;
    d.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    return d;
  }
  // The last validation message.
  std::string lastMessage() const {
    const auto all = Device::from(device.get())->validationMessages();
    // With no messages the answer is an empty string, so a search for expected text fails the test
    // instead of reading the back of an empty vector.
    return all.empty() ? std::string() : all.back();
  }

  ID3D12RootSignaturePtr signature;
};

TEST_F(PipelineStateTest, Compute_BindsTheNamedKernelAndOutlivesItsRootSignature) {
  D3D12_COMPUTE_PIPELINE_STATE_DESC d{signature, {&kComputeBlob, sizeof kComputeBlob}, 0, {}, {}};
  ID3D12PipelineStatePtr pso;
  ASSERT_EQ(device->CreateComputePipelineState(&d, IID_PPV_ARGS(pso.put())), S_OK);
  EXPECT_EQ(PipelineState::from(pso)->computeKernel(), &kCompute);
  EXPECT_EQ(PipelineState::from(pso)->rootSignature(), RootSignature::from(signature));
  // The pipeline keeps its root signature: the fixture counts all objects gone at the end.
  signature.reset();
  EXPECT_EQ(PipelineState::from(pso)->rootSignature()->layout().desc().NumParameters, 0u);
}

TEST_F(PipelineStateTest, Creation_RefusesBytecodeThatNamesNoRegisteredKernel) {
  const uint8_t notABlob[16] = {1, 2, 3};
  struct Case {
    const char* name;
    D3D12_SHADER_BYTECODE cs;
    const char* message;  // a part of the validation message
  };
  // Each row fails at a different step: the name lookup, the blob check with wrong bytes, the blob
  // check with no bytes, and the kind check. The last blob is valid and registered, but for the
  // pixel stage.
  const Case cases[] = {
      {"unknown kernel", {&kMissingBlob, sizeof kMissingBlob}, "\"pipelineTestNoSuchKernel\""},
      {"not a blob", {notABlob, sizeof notABlob}, "not a kernel blob"},
      {"no bytecode", {nullptr, 0}, "not a kernel blob"},
      {"a pixel kernel as compute shader", {&kPixelBlob, sizeof kPixelBlob}, "not a compute kernel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D12_COMPUTE_PIPELINE_STATE_DESC d{signature, c.cs, 0, {}, {}};
    ID3D12PipelineStatePtr pso;
    EXPECT_EQ(device->CreateComputePipelineState(&d, IID_PPV_ARGS(pso.put())), E_INVALIDARG);
    EXPECT_FALSE(pso);
    EXPECT_NE(lastMessage().find(c.message), std::string::npos) << lastMessage();
  }
}

TEST_F(PipelineStateTest, Graphics_RefusesWhatTheRasteriserCannotRun) {
  // A plain function pointer suffices, since the lambdas below capture nothing.
  struct Case {
    const char* name;
    void (*change)(D3D12_GRAPHICS_PIPELINE_STATE_DESC&);
  };
  const Case cases[] = {
      {"unknown pixel kernel",
       [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
         d.PS = {&kMissingPixelBlob, sizeof kMissingPixelBlob};
       }},
      {"no vertex shader", [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.VS = {}; }},
      {"a geometry shader", [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.GS = d.VS; }},
      {"no root signature", [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.pRootSignature = nullptr; }},
      {"points",
       [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
         d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
       }},
      {"multisampling", [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.SampleDesc.Count = 4; }},
      {"block-compressed target",
       [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.RTVFormats[0] = DXGI_FORMAT_BC1_UNORM; }},
      {"colour format as depth",
       [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) { d.DSVFormat = DXGI_FORMAT_R32_FLOAT; }},
      {"dual-source blending",
       [](D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
         // The remaining factors and operations are filled with ordinary values, so the
         // second-source factor is the one thing to refuse; left at zero they would be invalid
         // themselves.
         d.BlendState.RenderTarget[0].BlendEnable = TRUE;
         d.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_SRC1_COLOR;
         d.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ZERO;
         d.BlendState.RenderTarget[0].BlendOp = d.BlendState.RenderTarget[0].BlendOpAlpha =
             D3D12_BLEND_OP_ADD;
         d.BlendState.RenderTarget[0].SrcBlendAlpha = d.BlendState.RenderTarget[0].DestBlendAlpha =
             D3D12_BLEND_ONE;
       }},
  };
  ID3D12PipelineStatePtr ok;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC base = graphics();
  // The unchanged description must succeed first. Otherwise every refusal below could come from a
  // fault in the base.
  ASSERT_EQ(device->CreateGraphicsPipelineState(&base, IID_PPV_ARGS(ok.put())), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new description for each case, so one change does not carry over into the next.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d = graphics();
    c.change(d);
    ID3D12PipelineStatePtr pso;
    const size_t before = messages(device);
    EXPECT_EQ(device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(pso.put())), E_INVALIDARG);
    EXPECT_GT(messages(device), before);
  }
}

TEST_F(PipelineStateTest, Graphics_TranslatesInputLayoutAndStates) {
  // Slot 0 holds POSITION (12 bytes), NORMAL (8) and TEXCOORD, slot 1 only COLOR. COLOR stands
  // between the others in the list and must not move them: TEXCOORD is appended at 12 + 8 = 20,
  // and COLOR starts slot 1 at 0.
  const D3D12_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT,
       D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, D3D12_APPEND_ALIGNED_ELEMENT,
       D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 2},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT,
       D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d = graphics();
  d.InputLayout = {elements, 4};
  d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  d.RasterizerState.FrontCounterClockwise = TRUE;
  d.DSVFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
  d.DepthStencilState = {
      TRUE, D3D12_DEPTH_WRITE_MASK_ZERO, D3D12_COMPARISON_FUNC_GREATER_EQUAL, FALSE, 0, 0, {}, {}};
  d.BlendState.RenderTarget[0] = {TRUE,
                                  FALSE,
                                  D3D12_BLEND_SRC_ALPHA,
                                  D3D12_BLEND_INV_SRC_ALPHA,
                                  D3D12_BLEND_OP_ADD,
                                  D3D12_BLEND_ONE,
                                  D3D12_BLEND_ZERO,
                                  D3D12_BLEND_OP_MAX,
                                  D3D12_LOGIC_OP_NOOP,
                                  D3D12_COLOR_WRITE_ENABLE_RED | D3D12_COLOR_WRITE_ENABLE_ALPHA};
  // The second target's own blend entry stays zero, so the checks in the last loop can pass only
  // if target 0's state was copied to it.
  d.NumRenderTargets = 2;
  d.RTVFormats[1] = DXGI_FORMAT_R32_UINT;
  ID3D12PipelineStatePtr pso;
  ASSERT_EQ(device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(pso.put())), S_OK);
  // The reference points into the pipeline, so pso has to stay alive for the checks below.
  const engine::GraphicsPipeline& p = PipelineState::from(pso)->graphics();
  ASSERT_EQ(p.inputCount, 4u);
  const uint32_t offsets[4] = {0, 12, 0, 20};  // appended per slot
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.inputLayout[i].byteOffset, offsets[i]) << i;
    EXPECT_EQ(p.inputLayout[i].inputSlot, elements[i].InputSlot) << i;
  }
  EXPECT_TRUE(p.inputLayout[2].perInstance);
  EXPECT_EQ(p.inputLayout[2].instanceStepRate, 2u);
  EXPECT_EQ(p.rasterizer.cullMode, engine::CullMode::None);
  EXPECT_TRUE(p.rasterizer.frontCounterClockwise);
  EXPECT_TRUE(p.depth.depthEnable);
  EXPECT_FALSE(p.depth.depthWrite);
  EXPECT_EQ(p.depth.depthFunc, engine::ComparisonFunc::GreaterEqual);
  // Without independent blending every target takes target 0's state.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(p.blend[i].blendEnable);
    EXPECT_EQ(p.blend[i].destBlend, engine::Blend::InvSrcAlpha);
    EXPECT_EQ(p.blend[i].blendOpAlpha, engine::BlendOp::Max);
    // Red is bit 0 and alpha is bit 3: 1 + 8 = 9.
    EXPECT_EQ(p.blend[i].writeMask, 0x9);
  }
  EXPECT_EQ(PipelineState::from(pso)->renderTargetFormat(1), DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(PipelineState::from(pso)->depthStencilFormat(), DXGI_FORMAT_D24_UNORM_S8_UINT);
}

}  // namespace
}  // namespace d3d12::testing
