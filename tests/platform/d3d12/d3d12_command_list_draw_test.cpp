/*
 * Draws with small vertex and pixel kernels and compares the colour and depth targets, read back
 * after submission, pixel by pixel. The fixture supplies one root signature, default pipeline
 * settings and helpers that create targets and their views; a test adjusts the description, builds
 * the pipeline, records its state and draws, submits, then reads back. The rectangle and colour
 * kernels take their input from root constants, while the position kernel reads a vertex buffer.
 * Targets and pipelines belong to the fixture, so the handles and raw pointers its helpers return
 * depend on it.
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

// --- kernels ---

// b0: depth, x0, x1 (clip space), colour, sampler choice.
struct RectConstants {
  // The tests address these fields by word index: depth 0, x0 1, x1 2, color 3, sampler 4.
  // Reordering them breaks the offsets in the root constant calls, and adding one means raising
  // the count of five in the root signature.
  float depth, x0, x1;
  uint32_t color;
  uint32_t sampler;
};

// Serves both the rectangle vertex kernel and the colour pixel kernel; each declares
// sizeof(RectConstants) as its state size.
void rectSetup(const engine::BindingContext& b, void* state) {
  new (state) RectConstants(b.constants(0, 0).load<RectConstants>(0));
}

// Two clockwise triangles over [x0, x1] x [-1, 1] at the given depth.
void rectVertex(const engine::VertexInput& in, const engine::KernelContext& context,
                engine::VertexOutput& out) {
  const RectConstants& c = context.stateAs<RectConstants>();
  static constexpr int kCorners[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}};
  const int* k = kCorners[in.vertexId % 6];
  // k[0] picks the x edge and k[1] the bottom or top. IDs 0, 1, 2 give (x0, -1), (x0, 1), (x1, 1),
  // clockwise with y up, so back-face culling keeps the triangle. With w at 1 the depth reaches
  // the depth test undivided.
  out.position = {k[0] ? c.x1 : c.x0, k[1] ? 1.0f : -1.0f, c.depth, 1.0f};
}

void positionVertex(const engine::VertexInput& in, const engine::KernelContext&, engine::VertexOutput& out) {
  // Only x and y come from the vertex buffer, in line with the two-float POSITION element the
  // tests declare.
  out.position = {in.attributes[0].x, in.attributes[0].y, 0.5f, 1.0f};
}

// Target 0 (R32_UINT): x + 1000 y; target 1 (R32_FLOAT, added up): 1 per visit.
bool coordsPixel(const engine::PixelInput& in, const engine::KernelContext&, engine::PixelOutput& out) {
  // Pixel positions lie at centres, and the casts drop the half: (3.5, 2.5) gives 2003.
  out.setUint(0, uint32_t(in.position.x) + 1000 * uint32_t(in.position.y));
  out.color[1] = {1.0f, 0.0f, 0.0f, 0.0f};
  return true;
}

bool colorPixel(const engine::PixelInput&, const engine::KernelContext& context, engine::PixelOutput& out) {
  out.setUint(0, context.stateAs<RectConstants>().color);
  return true;
}

struct SampleState {
  engine::ResourceView texture;
  engine::SamplerState sampler;
  float width, height;
};

void sampleSetup(const engine::BindingContext& b, void* state) {
  auto* s = new (state) SampleState{};
  s->texture = b.shaderResource(0, 0);
  // The constant serves directly as the sampler register: 0 selects the static s0, 1 the s1 of the
  // sampler table. The whole struct is loaded, though only this word matters.
  s->sampler = b.sampler(b.constants(0, 0).load<RectConstants>(0).sampler, 0);
  const engine::Uint3 size = engine::textureSize(s->texture);
  s->width = float(size.x);
  s->height = float(size.y);
}

bool samplePixel(const engine::PixelInput& in, const engine::KernelContext& context,
                 engine::PixelOutput& out) {
  const SampleState& s = context.stateAs<SampleState>();
  // The target is as large as the texture, so pixel centres fall on texel centres: 3.5 / 16 =
  // 0.21875 selects texel 3 of 16. That lets the test demand exact equality.
  out.color[0] =
      engine::sampleLevel(s.texture, s.sampler, in.position.x / s.width, in.position.y / s.height, 0.0f);
  return true;
}

// In each entry the state size, the setup function and the type read by stateAs have to agree; the
// position and coordinate kernels keep no state.
const engine::VertexKernel kRectVertex{"drawTestRect", 0, 0, sizeof(RectConstants), &rectSetup, &rectVertex};
const engine::VertexKernel kPositionVertex{"drawTestPosition", 0, 0, 0, nullptr, &positionVertex};
const engine::PixelKernel kCoordsPixel{"drawTestCoords", 0, nullptr, &coordsPixel};
const engine::PixelKernel kColorPixel{"drawTestColor", sizeof(RectConstants), &rectSetup, &colorPixel};
const engine::PixelKernel kSamplePixel{"drawTestSample", sizeof(SampleState), &sampleSetup, &samplePixel};

void registerDrawKernels(engine::KernelRegistry& r) {
  r.add(kRectVertex);
  r.add(kPositionVertex);
  r.add(kCoordsPixel);
  r.add(kColorPixel);
  r.add(kSamplePixel);
}

constexpr auto kRectBlob = engine::kernelBlob(KernelKind::Vertex, "drawTestRect");
constexpr auto kPositionBlob = engine::kernelBlob(KernelKind::Vertex, "drawTestPosition");
constexpr auto kCoordsBlob = engine::kernelBlob(KernelKind::Pixel, "drawTestCoords");
constexpr auto kColorBlob = engine::kernelBlob(KernelKind::Pixel, "drawTestColor");
constexpr auto kSampleBlob = engine::kernelBlob(KernelKind::Pixel, "drawTestSample");

// The result points into the blob, so the argument must outlive pipeline creation, as the
// constants above do. Taking the blob by reference makes sizeof yield its full size and not that
// of a pointer.
template <class B>
D3D12_SHADER_BYTECODE code(const B& blob) {
  return {&blob, sizeof blob};
}

class DrawTest : public GpuWorkTest {
 protected:
  void SetUp() override {
    GpuWorkTest::SetUp();
    engine::KernelRegistry::global().addModule("d3d12_command_list_draw_test", &registerDrawKernels);
    // 0: constants b0; 1: a table with t0; 2: a sampler table with s1; static point sampler s0.
    ranges[0] = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
    // Samplers need a table of their own, since D3D12 does not let them share one with other
    // descriptor types. Base register 1 leaves s0 to the static sampler.
    ranges[1] = {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, 1, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    // Five values cover RectConstants. Visibility stays at zero, meaning all stages, because
    // vertex and pixel kernels both read b0.
    params[0].Constants = {0, 0, 5};
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[1].DescriptorTable = {1, &ranges[0]};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[2].DescriptorTable = {1, &ranges[1]};
    params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    D3D12_STATIC_SAMPLER_DESC point{};
    point.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
    point.AddressU = point.AddressV = point.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    point.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    point.MaxLOD = D3D12_FLOAT32_MAX;
    point.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    // The flag is required by the pipelines that declare an input layout; the rectangle pipelines,
    // which have none, can use the same signature.
    signature =
        rootSignature({3, params, 1, &point, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT});
    ASSERT_TRUE(signature);
    // Four slots, one for each entry of targets.
    rtvHeap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, false);
    dsvHeap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, false);
  }
  void releaseResources() override {
    for (auto& p : pipelines) p.reset();
    for (auto& t : targets) t.reset();
    depth.reset();
    rtvHeap.reset();
    dsvHeap.reset();
    signature.reset();
  }

  D3D12_GRAPHICS_PIPELINE_STATE_DESC pipelineDesc(D3D12_SHADER_BYTECODE vs, D3D12_SHADER_BYTECODE ps,
                                                  std::initializer_list<DXGI_FORMAT> formats,
                                                  DXGI_FORMAT dsv = DXGI_FORMAT_UNKNOWN) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
    d.pRootSignature = signature;
    d.VS = vs;
    d.PS = ps;
    // Blending is off, but the factors and operations are already valid, so a test that wants
    // additive blending only has to change the enable flags and the destination factor.
    for (auto& t : d.BlendState.RenderTarget)
      t = {FALSE,
           FALSE,
           D3D12_BLEND_ONE,
           D3D12_BLEND_ZERO,
           D3D12_BLEND_OP_ADD,
           D3D12_BLEND_ONE,
           D3D12_BLEND_ZERO,
           D3D12_BLEND_OP_ADD,
           D3D12_LOGIC_OP_NOOP,
           D3D12_COLOR_WRITE_ENABLE_ALL};
    // The zeroed description would mask out every sample, and nothing would be written.
    d.SampleMask = 0xFFFFFFFF;
    // The front counter-clockwise flag is FALSE, so clockwise triangles face front and survive the
    // culling.
    d.RasterizerState = {D3D12_FILL_MODE_SOLID,
                         D3D12_CULL_MODE_BACK,
                         FALSE,
                         0,
                         0.0f,
                         0.0f,
                         TRUE,
                         FALSE,
                         FALSE,
                         0,
                         D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
    // Depth testing follows from whether a depth format is given. With LESS, a fragment at equal
    // depth is rejected.
    d.DepthStencilState.DepthEnable = dsv != DXGI_FORMAT_UNKNOWN;
    d.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
    d.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
    d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    // NumRenderTargets serves as both index and count: two formats fill slots 0 and 1 and leave it
    // at 2.
    for (DXGI_FORMAT f : formats) d.RTVFormats[d.NumRenderTargets++] = f;
    d.DSVFormat = dsv;
    d.SampleDesc = {1, 0};
    return d;
  }

  ID3D12PipelineState* pipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
    // The fixture keeps ownership and the caller gets a raw pointer. There are four slots, so a
    // test can build at most four pipelines.
    ID3D12PipelineStatePtr& p = pipelines[pipelineCount++];
    EXPECT_EQ(device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(p.put())), S_OK);
    return p;
  }

  // Render target i of the given format and size, its view in slot i of the RTV heap.
  D3D12_CPU_DESCRIPTOR_HANDLE target(int i, DXGI_FORMAT format, UINT width, UINT height) {
    // i must be 0 to 3, the size of both targets and the heap. Calling again with the same i
    // replaces the resource and overwrites its view.
    targets[i] = committed(device, D3D12_HEAP_TYPE_DEFAULT,
                           texture2DDesc(width, height, format, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                           D3D12_RESOURCE_STATE_COMMON);
    const D3D12_CPU_DESCRIPTOR_HANDLE h = {
        rtvHeap->GetCPUDescriptorHandleForHeapStart().ptr +
        i * device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV)};
    // Without a description the view takes the format of the resource itself.
    device->CreateRenderTargetView(targets[i], nullptr, h);
    return h;
  }

  D3D12_CPU_DESCRIPTOR_HANDLE depthTarget(UINT width, UINT height) {
    depth = committed(
        device, D3D12_HEAP_TYPE_DEFAULT,
        texture2DDesc(width, height, DXGI_FORMAT_D32_FLOAT, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL),
        D3D12_RESOURCE_STATE_COMMON);
    // The heap has a single slot, so a second call replaces the earlier depth target and its view.
    const D3D12_CPU_DESCRIPTOR_HANDLE h = dsvHeap->GetCPUDescriptorHandleForHeapStart();
    device->CreateDepthStencilView(depth, nullptr, h);
    return h;
  }

  void viewport(UINT width, UINT height) {
    const D3D12_VIEWPORT v = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const D3D12_RECT s = {0, 0, int32_t(width), int32_t(height)};
    // The viewport and the scissor rectangle are set together because the D3D12 scissor test
    // cannot be switched off: without a rectangle, nothing is drawn. The depth range 0 to 1 leaves
    // the kernels' depth unchanged.
    list->RSSetViewports(1, &v);
    list->RSSetScissorRects(1, &s);
  }

  D3D12_DESCRIPTOR_RANGE1 ranges[2] = {};
  D3D12_ROOT_PARAMETER1 params[3] = {};
  ID3D12RootSignaturePtr signature;
  ID3D12DescriptorHeapPtr rtvHeap, dsvHeap;
  ID3D12ResourcePtr targets[4];
  ID3D12ResourcePtr depth;
  ID3D12PipelineStatePtr pipelines[4];
  int pipelineCount = 0;
};

TEST_F(DrawTest, FullScreenQuad_FillsRenderTargetsExactlyOnce) {
  // With both sizes odd, the shared diagonal runs exactly through the centre of pixel (30, 23), at
  // (30.5, 23.5). Only the fill rule decides which triangle owns it, so this pixel exposes a gap
  // or a double hit.
  const UINT w = 61, h = 47;
  const D3D12_CPU_DESCRIPTOR_HANDLE rtvs[2] = {target(0, DXGI_FORMAT_R32_UINT, w, h),
                                               target(1, DXGI_FORMAT_R32_FLOAT, w, h)};
  // Target 1 adds up every visit: 1 everywhere means no pixel is missed or
  // drawn twice along the shared diagonal.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d =
      pipelineDesc(code(kPositionBlob), code(kCoordsBlob), {DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_FLOAT});
  // Without independent blending the settings of target 0 would apply to both, and target 1 would
  // not add up. Target 0 is an integer format, which cannot blend.
  d.BlendState.IndependentBlendEnable = TRUE;
  d.BlendState.RenderTarget[1].BlendEnable = TRUE;
  // Source factor ONE and operation ADD come from pipelineDesc, so each visit yields 1 + old
  // value; a pixel covered twice reads 2.
  d.BlendState.RenderTarget[1].DestBlend = D3D12_BLEND_ONE;
  const D3D12_INPUT_ELEMENT_DESC element = {
      "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
  // Points at the local element, which must stay alive until the pipeline is created.
  d.InputLayout = {&element, 1};
  ID3D12PipelineState* pso = pipeline(d);

  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  // Both triangles are clockwise and share the edge from corner 0 to corner 2.
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  ID3D12ResourcePtr vb = uploadBuffer(corners, sizeof corners), ib = uploadBuffer(indices, sizeof indices);
  const D3D12_VERTEX_BUFFER_VIEW vbv = {vb->GetGPUVirtualAddress(), sizeof corners, 8};
  const D3D12_INDEX_BUFFER_VIEW ibv = {ib->GetGPUVirtualAddress(), sizeof indices, DXGI_FORMAT_R16_UINT};

  // An uncovered pixel of target 0 keeps 7, which only (7, 0) expects. Target 1 has to start at
  // zero for its sum to count visits.
  const float seven[4] = {7, 7, 7, 7}, zero[4] = {};
  list->ClearRenderTargetView(rtvs[0], seven, 0, nullptr);
  list->ClearRenderTargetView(rtvs[1], zero, 0, nullptr);
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(signature);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->IASetVertexBuffers(0, 1, &vbv);
  list->IASetIndexBuffer(&ibv);
  // FALSE says that rtvs is an array of two separate handles, not the start of one contiguous
  // range.
  list->OMSetRenderTargets(2, rtvs, FALSE, nullptr);
  viewport(w, h);
  list->DrawIndexedInstanced(6, 1, 0, 0, 0);
  submit();
  EXPECT_EQ(messages(device), 0u) << allMessages();

  const std::vector<uint32_t> coords = as<uint32_t>(readTexture(targets[0]));
  const std::vector<float> visits = as<float>(readTexture(targets[1]));
  ASSERT_EQ(coords.size(), w * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      ASSERT_EQ(coords[y * w + x], x + 1000 * y) << x << "," << y;
      ASSERT_EQ(visits[y * w + x], 1.0f) << x << "," << y;
    }
}

TEST_F(DrawTest, DepthTest_KeepsTheNearerTriangleInEitherOrder) {
  const UINT w = 32, h = 16;
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = target(0, DXGI_FORMAT_R32_UINT, w, h);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = depthTarget(w, h);
  ID3D12PipelineState* pso = pipeline(
      pipelineDesc(code(kRectBlob), code(kColorBlob), {DXGI_FORMAT_R32_UINT}, DXGI_FORMAT_D32_FLOAT));
  const float zero[4] = {};
  list->ClearRenderTargetView(rtv, zero, 0, nullptr);
  // Cleared to the far end, so the first draw over a pixel passes LESS whichever depth it has.
  list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 1.0f, 0, 0, nullptr);
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(signature);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
  viewport(w, h);
  // Left half: near first, then far; right half: far first, then near.
  const RectConstants draws[4] = {{0.25f, -1, 0, 2}, {0.75f, -1, 0, 1}, {0.75f, 0, 1, 1}, {0.25f, 0, 1, 2}};
  // On the left 0.25 passes against 1 and 0.75 then fails; on the right 0.75 passes first and 0.25
  // replaces it. Both halves end with colour 2 at depth 0.25, which a float holds exactly.
  for (const RectConstants& c : draws) {
    // Four words are enough, as the colour kernel does not use the sampler field.
    list->SetGraphicsRoot32BitConstants(0, 4, &c, 0);
    list->DrawInstanced(6, 1, 0, 0);
  }
  submit();
  EXPECT_EQ(messages(device), 0u) << allMessages();
  const std::vector<uint32_t> color = as<uint32_t>(readTexture(targets[0]));
  const std::vector<float> z = as<float>(readTexture(depth));
  for (UINT i = 0; i < w * h; ++i) {
    ASSERT_EQ(color[i], 2u) << i;
    ASSERT_EQ(z[i], 0.25f) << i;
  }
}

TEST_F(DrawTest, RootConstants_OverwrittenBetweenDrawsReachEachDraw) {
  // Thirds of a width of 30 meet at x = 10 and x = 20, midway between pixel centres, so the
  // rounding of 1/3 cannot move a pixel into the wrong band.
  const UINT w = 30, h = 4;
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = target(0, DXGI_FORMAT_R32_UINT, w, h);
  ID3D12PipelineState* pso =
      pipeline(pipelineDesc(code(kRectBlob), code(kColorBlob), {DXGI_FORMAT_R32_UINT}));
  list->SetPipelineState(pso);
  list->SetGraphicsRootSignature(signature);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  viewport(w, h);
  const RectConstants first = {0.5f, -1.0f, -1.0f / 3, 10};
  list->SetGraphicsRoot32BitConstants(0, 4, &first, 0);
  list->DrawInstanced(6, 1, 0, 0);
  // Only x0, x1 and the colour change: the depth stays from the first call.
  const float middle[3] = {-1.0f / 3, 1.0f / 3};
  list->SetGraphicsRoot32BitConstants(0, 2, middle, 1);
  // Word 3 is the colour. Each draw has to keep the values present when it was recorded; if all
  // saw the last ones, only the right third would be covered.
  list->SetGraphicsRoot32BitConstant(0, 20, 3);
  list->DrawInstanced(6, 1, 0, 0);
  const float last[2] = {1.0f / 3, 1.0f};
  list->SetGraphicsRoot32BitConstants(0, 2, last, 1);
  list->SetGraphicsRoot32BitConstant(0, 30, 3);
  list->DrawInstanced(6, 1, 0, 0);
  submit();
  const std::vector<uint32_t> color = as<uint32_t>(readTexture(targets[0]));
  // The integer division gives the band: x = 9 expects 10, x = 10 expects 20 and x = 29 expects
  // 30.
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) ASSERT_EQ(color[y * w + x], 10u * (1 + x / 10)) << x << "," << y;
}

TEST_F(DrawTest, TexturedQuad_SamplesThroughTablesAndStaticSamplers) {
  const UINT w = 16, h = 8;
  // A texture whose texels all differ, uploaded through a placed footprint.
  const D3D12_RESOURCE_DESC texDesc = texture2DDesc(w, h, DXGI_FORMAT_R8G8B8A8_UNORM);
  ID3D12ResourcePtr texture =
      committed(device, D3D12_HEAP_TYPE_DEFAULT, texDesc, D3D12_RESOURCE_STATE_COMMON);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
  UINT64 total = 0;
  // Supplies the row pitch and total size a buffer needs for this copy. Rows in the buffer start
  // at multiples of 256 bytes, while a row of texels takes 64, hence the copy row by row below.
  device->GetCopyableFootprints(&texDesc, 0, 1, 0, &f, nullptr, nullptr, &total);
  std::vector<uint8_t> staging(total);
  std::vector<uint32_t> texels(w * h);
  // The multiplier is odd, so its products differ in their low 24 bits for all 128 indices, even
  // after wrapping. The top byte keeps alpha at full.
  for (UINT i = 0; i < w * h; ++i) texels[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFF);
  for (UINT y = 0; y < h; ++y)
    std::memcpy(&staging[f.Offset + y * f.Footprint.RowPitch], &texels[y * w], w * 4);
  ID3D12ResourcePtr upload = uploadBuffer(staging.data(), total);
  const D3D12_TEXTURE_COPY_LOCATION to = subresource(texture, 0), from = placed(upload, f);
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);

  ID3D12DescriptorHeapPtr srvHeap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, true);
  ID3D12DescriptorHeapPtr samplerHeap = descriptorHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1, true);
  device->CreateShaderResourceView(texture, nullptr, srvHeap->GetCPUDescriptorHandleForHeapStart());
  // Wraps where the static sampler clamps. The coordinates run from 0.03125 to 0.96875 across,
  // inside the texture, so both must return the same texels.
  D3D12_SAMPLER_DESC point{};
  point.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  point.AddressU = point.AddressV = point.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  point.MaxLOD = D3D12_FLOAT32_MAX;
  device->CreateSampler(&point, samplerHeap->GetCPUDescriptorHandleForHeapStart());

  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = target(0, DXGI_FORMAT_R8G8B8A8_UNORM, w, h);
  const D3D12_INPUT_ELEMENT_DESC element = {
      "POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d =
      pipelineDesc(code(kPositionBlob), code(kSampleBlob), {DXGI_FORMAT_R8G8B8A8_UNORM});
  d.InputLayout = {&element, 1};
  ID3D12PipelineState* pso = pipeline(d);
  const float corners[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  ID3D12ResourcePtr vb = uploadBuffer(corners, sizeof corners);
  const D3D12_VERTEX_BUFFER_VIEW vbv = {vb->GetGPUVirtualAddress(), sizeof corners, 8};

  // The texture copy recorded above goes out with the first pass. All state is set again in each
  // pass, because a list reopened after submission starts with none.
  for (uint32_t sampler : {0u, 1u}) {  // static s0, then s1 from the sampler table
    SCOPED_TRACE(sampler);
    list->SetPipelineState(pso);
    list->SetGraphicsRootSignature(signature);
    // Both heaps go into one call, since SetDescriptorHeaps replaces the whole set and a second
    // call would unbind the first heap.
    ID3D12DescriptorHeap* heaps[] = {srvHeap, samplerHeap};
    list->SetDescriptorHeaps(2, heaps);
    // Writes word 4, the sampler field, which is the only constant these two kernels use.
    list->SetGraphicsRoot32BitConstant(0, sampler, 4);
    list->SetGraphicsRootDescriptorTable(1, srvHeap->GetGPUDescriptorHandleForHeapStart());
    list->SetGraphicsRootDescriptorTable(2, samplerHeap->GetGPUDescriptorHandleForHeapStart());
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    list->IASetVertexBuffers(0, 1, &vbv);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    viewport(w, h);
    const float clear[4] = {};
    // Clearing in each pass keeps the second from succeeding on the pixels the first one left.
    list->ClearRenderTargetView(rtv, clear, 0, nullptr);
    list->DrawInstanced(6, 1, 0, 0);
    submit();
    EXPECT_EQ(as<uint32_t>(readTexture(targets[0])), texels);
  }
  EXPECT_EQ(messages(device), 0u) << allMessages();
}

TEST_F(DrawTest, Draws_WithoutWhatTheyNeedAreRefused) {
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = target(0, DXGI_FORMAT_R32_UINT, 4, 4);
  ID3D12PipelineState* pso =
      pipeline(pipelineDesc(code(kRectBlob), code(kColorBlob), {DXGI_FORMAT_R32_UINT}));
  struct Case {
    const char* name;
    // These say what the loop binds. Each case leaves out or mismatches a single thing, so a
    // refusal has one cause.
    bool pipeline, signature, indexBuffer;
    D3D_PRIMITIVE_TOPOLOGY topology;
    bool indexed;
  };
  // In D3D12 a triangle pipeline also admits strips, so that case pins down a limit of the
  // implementation under test, whereas lines contradict the pipeline's topology type. The
  // rectangle kernel builds its corners from the vertex ID, so no case needs a vertex buffer.
  const Case cases[] = {
      {"no pipeline", false, true, false, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false},
      {"no root signature", true, false, false, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false},
      {"no topology", true, true, false, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED, false},
      {"strips are not drawn", true, true, false, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, false},
      {"lines on a triangle pipeline", true, true, false, D3D_PRIMITIVE_TOPOLOGY_LINELIST, false},
      {"no index buffer", true, true, false, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pipeline) list->SetPipelineState(pso);
    if (c.signature) list->SetGraphicsRootSignature(signature);
    list->IASetPrimitiveTopology(c.topology);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    viewport(4, 4);
    if (c.indexed)
      list->DrawIndexedInstanced(3, 1, 0, 0, 0);
    else
      list->DrawInstanced(3, 1, 0, 0);
    // A draw call returns nothing, so the refusal is read from Close. The list is then reset,
    // which removes the bindings and the error before the next case.
    EXPECT_EQ(list->Close(), E_INVALIDARG);
    ASSERT_EQ(allocator->Reset(), S_OK);
    ASSERT_EQ(list->Reset(allocator, nullptr), S_OK);
  }
}

}  // namespace
}  // namespace d3d12::testing
