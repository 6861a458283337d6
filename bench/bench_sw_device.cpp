// The software GPU engine against plain parallel loops doing the same work
// on the same worker pool: a trivial compute kernel over a 4K image (the cost
// the dispatch adds per thread group) and a textured full-screen quad at
// 1080p (the cost of the rasteriser's setup, binning, interpolation and
// kernel calls over a hand-written loop with the same sampling and encoding).
// The BM_Device* cases run the same work through the device's object model:
// pipeline state, root signature, descriptor tables, a command list, a queue
// and a fence wait per iteration, so their ratio to the plain loops is the
// whole cost of going through the device.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/rasterizer.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "utils/core/win_thread_manager.h"

namespace {

using namespace d3d12::engine;

// Made on the first call and kept until the program exits. The engine, the plain loops and the
// device all use this one pool, which keeps thread count out of the comparison.
ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

// Building the executor calls pool() first, so at exit the executor is destroyed before the pool
// it points to.
const Executor& executor() {
  static const Executor e(pool());
  return e;
}

// --- compute: one 32-bit write per thread ---

constexpr uint32_t kWidth4K = 3840, kHeight4K = 2160;

// What fillThread needs, gathered by fillSetup so that the per-thread code does not look up
// bindings.
struct FillState {
  uint32_t* pixels;
  uint32_t width, height;
};

// The size comes from the constants, not from the view, so whatever is bound must hold at least
// 3840 x 2160 32-bit values.
void fillSetup(const BindingContext& b, void* state) {
  const ResourceView out = b.unorderedAccess(0, 0);
  *static_cast<FillState*>(state) = {reinterpret_cast<uint32_t*>(out.data), kWidth4K, kHeight4K};
}

void fillThread(const ComputeThread& t, const KernelContext& c) {
  const FillState& s = c.stateAs<FillState>();
  const uint32_t x = t.dispatchThreadId.x, y = t.dispatchThreadId.y;
  // The test drops threads of a partly covered edge group. At 3840 x 2160 the 8 x 8 groups fit
  // exactly, so nothing is dropped, but the comparison is still paid per thread. Widening y first
  // keeps the index product in size_t.
  if (x < s.width && y < s.height) s.pixels[size_t(y) * s.width + x] = x ^ y;
}

// The name must equal the one in kFillBlob, and the 8 x 8 group size must agree with the divisions
// that compute gx and gy.
const ComputeKernel kFill{"bench.fill", {8, 8, 1}, sizeof(FillState), &fillSetup, &perThread<&fillThread>};

void BM_ComputeDispatch4K(benchmark::State& state) {
  std::vector<uint32_t> image(size_t(kWidth4K) * kHeight4K);
  FixedBindings bindings;
  bindings.setUnorderedAccess(0, 0,
                              bufferView(reinterpret_cast<std::byte*>(image.data()), image.size() * 4, 4));
  // Rounds up to whole groups: (3840 + 7) / 8 = 480 and (2160 + 7) / 8 = 270, which makes 129,600
  // groups.
  const uint32_t gx = (kWidth4K + 7) / 8, gy = (kHeight4K + 7) / 8;
  for (auto _ : state) {
    dispatchCompute(executor(), kFill, bindings, gx, gy, 1);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(image.size()));
  state.counters["groups"] = double(gx) * gy;
}

void BM_PlainLoop4K(benchmark::State& state) {
  std::vector<uint32_t> image(size_t(kWidth4K) * kHeight4K);
  for (auto _ : state) {
    uint32_t* pixels = image.data();
    // Each call fills whole rows from begin up to but not including end, so no two calls share a
    // pixel and no locking is needed. The values are the same x ^ y as the kernel's.
    executor().parallelFor(kHeight4K, 8, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y)
        for (uint32_t x = 0; x < kWidth4K; ++x) pixels[y * kWidth4K + x] = x ^ uint32_t(y);
    });
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(image.size()));
}

// --- raster: a full-screen quad sampling a 1024 x 1024 RGBA8 texture ---

constexpr uint32_t kWidth = 1920, kHeight = 1080, kTextureSize = 1024;

// The view refers to the bytes in memory, so a Texture must not be copied and its memory must not
// be resized while the view is in use.
struct Texture {
  Texture()
      : layout(computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kTextureSize,
                                    kTextureSize, 1, 1)) {
    memory.resize(layout.totalBytes);
    // Takes bits 24 to 31 of the product as the byte: i = 1 gives 0x9E and i = 2 gives 0x3C. The
    // content varies from texel to texel yet is the same in every run.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = std::byte(uint8_t(i * 2654435761u >> 24));
    view = textureView(memory.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm);
    sampler.filter = 0x14;  // MIN_MAG_LINEAR_MIP_POINT
  }
  TextureLayout layout;
  std::vector<std::byte> memory;
  ResourceView view;
  SamplerState sampler;
};

// The pixel kernel's copy of the bound view and sampler, filled by quadSetup before quadPixel
// reads it.
struct QuadState {
  ResourceView texture;
  SamplerState sampler;
};

// The vertices are already in clip space and w is 1, so the perspective divide changes nothing.
// Varyings 0 and 1 carry u and v to quadPixel, in that order.
void quadVertex(const VertexInput& in, const KernelContext&, VertexOutput& out) {
  out.position = {in.attributes[0].x, in.attributes[0].y, 0.5f, 1.0f};
  out.varyings[0] = in.attributes[1].x;
  out.varyings[1] = in.attributes[1].y;
}

void quadSetup(const BindingContext& b, void* state) {
  *static_cast<QuadState*>(state) = {b.shaderResource(0, 0), b.sampler(0, 0)};
}

bool quadPixel(const PixelInput& in, const KernelContext& c, PixelOutput& out) {
  const QuadState& s = c.stateAs<QuadState>();
  // Level 0 is passed outright, as in the plain fill, so both sides make the same sampling call.
  out.color[0] = sampleLevel(s.texture, s.sampler, in.varyings[0], in.varyings[1], 0.0f);
  return true;
}

// The 2 matches the two varyings that quadVertex writes. It uses no state, hence the null setup,
// while the pixel kernel reserves room for a QuadState.
const VertexKernel kQuadVertex{"bench.quadVertex", 2, 0, 0, nullptr, &quadVertex};
const PixelKernel kQuadPixel{"bench.quadPixel", sizeof(QuadState), &quadSetup, &quadPixel};

void BM_RasterTexturedQuad1080p(benchmark::State& state) {
  Texture texture;
  std::vector<std::byte> target(size_t(kWidth) * kHeight * 4);
  // x, y, u, v per vertex: two triangles over the whole screen.
  const float quad[6][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0},  {1, -1, 1, 1},
                            {-1, 1, 0, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
  GraphicsPipeline pipeline;
  pipeline.vertexKernel = &kQuadVertex;
  pipeline.pixelKernel = &kQuadPixel;
  // Element order decides the attribute index in quadVertex: attribute 0 is x, y at byte 0 and
  // attribute 1 is u, v at byte 8 of a 16-byte vertex.
  pipeline.inputLayout[0] = {0, 0, Format::R32G32Float};
  pipeline.inputLayout[1] = {0, 8, Format::R32G32Float};
  pipeline.inputCount = 2;
  // The draw has no depth buffer.
  pipeline.depth.depthEnable = false;
  FixedBindings bindings;
  bindings.setShaderResource(0, 0, texture.view);
  bindings.setSampler(0, 0, texture.sampler);
  DrawState draw;
  // The draw state keeps pointers to pipeline and bindings, so both must outlive the draws.
  draw.pipeline = &pipeline;
  draw.bindings = &bindings;
  // Six vertices of 16 bytes, 96 bytes in all.
  draw.vertexBuffers[0] = {reinterpret_cast<const std::byte*>(quad), sizeof quad, 16};
  // Viewport and scissor cover the whole target, so the interpolated u at pixel column x is (x +
  // 0.5) / 1920, the value the plain fill computes by hand.
  draw.viewport = {0, 0, float(kWidth), float(kHeight), 0, 1};
  draw.scissor = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  draw.renderTargets[0] = {target.data(), Format::R8G8B8A8Unorm, kWidth, kHeight, uint64_t(kWidth) * 4};
  draw.renderTargetCount = 1;
  // Built once, so only the draws are timed.
  Rasterizer rasterizer(executor());
  for (auto _ : state) {
    rasterizer.drawInstanced(draw, 6, 1, 0, 0);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_PlainTexturedFill1080p(benchmark::State& state) {
  Texture texture;
  std::vector<std::byte> target(size_t(kWidth) * kHeight * 4);
  // The encoder is chosen once before timing, leaving one indirect call per pixel in the loop.
  const TexelEncoder encode = texelEncoder(Format::R8G8B8A8Unorm);
  for (auto _ : state) {
    executor().parallelFor(kHeight, 4, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y) {
        // Samples at pixel centres, as the rasteriser does: row 0 gives v = 0.5 / 1080.
        const float v = (float(y) + 0.5f) / kHeight;
        std::byte* row = target.data() + y * kWidth * 4;
        for (uint32_t x = 0; x < kWidth; ++x) {
          const float u = (float(x) + 0.5f) / kWidth;
          encode(sampleLevel(texture.view, texture.sampler, u, v, 0.0f), row + x * 4);
        }
      }
    });
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// --- the same work through the device ---

// A device with one direct queue, list and fence; submit() runs the recorded
// list and waits for it, as a frame would.
struct DeviceRig {
  DeviceRig() {
    d3d12::setDeviceThreadPool(pool());  // the pool the plain loops run on
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
    const D3D12_COMMAND_QUEUE_DESC q = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put()));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put()));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr,
                              IID_PPV_ARGS(list.put()));
    // A new command list starts out recording. It is closed here because begin() resets it, and
    // Reset requires a closed list.
    list->Close();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put()));
    // Shader-visible because the list binds this heap for descriptor tables; render target heaps
    // cannot be. The device cases place their one view in slot 0.
    const D3D12_DESCRIPTOR_HEAP_DESC h = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&h, IID_PPV_ARGS(heap.put()));
    const D3D12_DESCRIPTOR_HEAP_DESC r = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                          0};
    device->CreateDescriptorHeap(&r, IID_PPV_ARGS(rtvHeap.put()));
  }
  // The allocator may be reset only when no list recorded from it is still running, which the wait
  // in submit() ensures. Resetting the list also clears its bindings, so each recording has to set
  // its pipeline, root signature and heaps again.
  void begin() {
    allocator->Reset();
    list->Reset(allocator, nullptr);
  }
  void submit() {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    // The signal is queued behind the list, so the fence reaches the new value only once the list
    // has finished. Values rise 1, 2, 3 and are never reused; a repeated value would end the wait
    // at once.
    queue->Signal(fence, ++value);
    // With a null event this call blocks until the fence reaches the value.
    fence->SetEventOnCompletion(value, nullptr);
  }
  // Root signatures are created from serialised bytes, so the description is packed into a blob
  // first. The parameters and ranges that desc points to need to live only until this call
  // returns.
  ID3D12RootSignaturePtr rootSignature(const D3D12_ROOT_SIGNATURE_DESC1& desc) {
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC v{};
    v.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    v.Desc_1_1 = desc;
    ID3DBlobPtr blob;
    D3D12SerializeVersionedRootSignature(&v, blob.put(), nullptr);
    ID3D12RootSignaturePtr rs;
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(rs.put()));
    return rs;
  }
  ID3D12ResourcePtr resource(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc,
                             D3D12_RESOURCE_STATES state) {
    // Default and upload heaps require the page property and memory pool to be left unknown; only
    // custom heaps set them.
    const D3D12_HEAP_PROPERTIES heapProps = {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                             1, 1};
    ID3D12ResourcePtr r;
    device->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                    IID_PPV_ARGS(r.put()));
    return r;
  }

  ID3D12DevicePtr device;
  ID3D12CommandQueuePtr queue;
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandListPtr list;
  ID3D12FencePtr fence;
  ID3D12DescriptorHeapPtr heap, rtvHeap;
  // The last value signalled on the fence, which starts at 0.
  UINT64 value = 0;
};

// These blobs go where a pipeline description expects shader bytecode. Each name and kind must
// match a kernel that registerBenchKernels adds.
constexpr auto kFillBlob = kernelBlob(KernelKind::Compute, "bench.fill");
constexpr auto kQuadVertexBlob = kernelBlob(KernelKind::Vertex, "bench.quadVertex");
constexpr auto kQuadPixelBlob = kernelBlob(KernelKind::Pixel, "bench.quadPixel");

// The kernels are constants at namespace scope, so they stay valid for the whole run.
void registerBenchKernels(KernelRegistry& r) {
  r.add(kFill);
  r.add(kQuadVertex);
  r.add(kQuadPixel);
}

void BM_DeviceDispatch4K(benchmark::State& state) {
  // Each device case registers the kernels itself, before creating its pipeline, so either can run
  // alone under a benchmark filter.
  KernelRegistry::global().addModule("bench_sw_device", &registerBenchKernels);
  DeviceRig rig;
  // 3840 x 2160 x 4 = 33,177,600 bytes, computed in 64 bits.
  const uint64_t bytes = uint64_t(kWidth4K) * kHeight4K * 4;
  ID3D12ResourcePtr image = rig.resource(D3D12_HEAP_TYPE_DEFAULT,
                                         {D3D12_RESOURCE_DIMENSION_BUFFER,
                                          0,
                                          bytes,
                                          1,
                                          1,
                                          1,
                                          DXGI_FORMAT_UNKNOWN,
                                          {1, 0},
                                          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS},
                                         D3D12_RESOURCE_STATE_COMMON);
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // A structured view of 8,294,400 elements of 4 bytes, starting at element 0 and without a
  // counter.
  uav.Buffer = {0, UINT(bytes / 4), 4, 0, D3D12_BUFFER_UAV_FLAG_NONE};
  rig.device->CreateUnorderedAccessView(image, nullptr, &uav, rig.heap->GetCPUDescriptorHandleForHeapStart());
  // One view at register 0, space 0, the slot that fillSetup reads.
  const D3D12_DESCRIPTOR_RANGE1 range = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV,  1, 0, 0,
                                         D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
  D3D12_ROOT_PARAMETER1 param{};
  param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  param.DescriptorTable = {1, &range};
  ID3D12RootSignaturePtr rs = rig.rootSignature({1, &param, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{rs, {&kFillBlob, sizeof kFillBlob}, 0, {}, {}};
  ID3D12PipelineStatePtr pso;
  if (FAILED(rig.device->CreateComputePipelineState(&pd, IID_PPV_ARGS(pso.put())))) {
    state.SkipWithError("no pipeline");
    // After SkipWithError the timed loop must not run, as there is no pipeline to bind.
    return;
  }
  const uint32_t gx = (kWidth4K + 7) / 8, gy = (kHeight4K + 7) / 8;
  for (auto _ : state) {
    // No barrier is recorded: a buffer in the common state is promoted on its first unordered
    // access and decays back once the submitted list has finished.
    rig.begin();
    rig.list->SetPipelineState(pso);
    rig.list->SetComputeRootSignature(rs);
    ID3D12DescriptorHeap* heaps[] = {rig.heap};
    // The heap is bound before the table, since the table's handle points into the heap that is
    // current.
    rig.list->SetDescriptorHeaps(1, heaps);
    rig.list->SetComputeRootDescriptorTable(0, rig.heap->GetGPUDescriptorHandleForHeapStart());
    rig.list->Dispatch(gx, gy, 1);
    // Waits for the dispatch, so each iteration's time includes the execution and not just the
    // recording.
    rig.submit();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth4K) * kHeight4K);
}

void BM_DeviceTexturedQuad1080p(benchmark::State& state) {
  KernelRegistry::global().addModule("bench_sw_device", &registerBenchKernels);
  DeviceRig rig;
  // The same generated bytes as in BM_RasterTexturedQuad1080p, so both cases sample the same
  // image.
  Texture source;
  // The texture, filled through an upload buffer once.
  const D3D12_RESOURCE_DESC texDesc = {D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                       0,
                                       kTextureSize,
                                       kTextureSize,
                                       1,
                                       1,
                                       DXGI_FORMAT_R8G8B8A8_UNORM,
                                       {1, 0},
                                       D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                       D3D12_RESOURCE_FLAG_NONE};
  ID3D12ResourcePtr texture = rig.resource(D3D12_HEAP_TYPE_DEFAULT, texDesc, D3D12_RESOURCE_STATE_COMMON);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
  UINT64 total = 0;
  // Supplies the row pitch a buffer-to-texture copy needs, a multiple of 256 bytes. A row here is
  // 1024 x 4 = 4096 bytes, which already is one.
  rig.device->GetCopyableFootprints(&texDesc, 0, 1, 0, &f, nullptr, nullptr, &total);
  ID3D12ResourcePtr upload = rig.resource(D3D12_HEAP_TYPE_UPLOAD,
                                          {D3D12_RESOURCE_DIMENSION_BUFFER,
                                           0,
                                           total,
                                           1,
                                           1,
                                           1,
                                           DXGI_FORMAT_UNKNOWN,
                                           {1, 0},
                                           D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                           D3D12_RESOURCE_FLAG_NONE},
                                          D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  upload->Map(0, nullptr, &mapped);
  // Copied row by row because the source layout and the upload footprint each have their own row
  // pitch.
  for (uint32_t y = 0; y < kTextureSize; ++y)
    std::memcpy(
        static_cast<std::byte*>(mapped) + f.Offset + y * f.Footprint.RowPitch,
        source.memory.data() + source.view.subresources[0].offset + y * source.view.subresources[0].rowPitch,
        kTextureSize * 4);
  upload->Unmap(0, nullptr);
  rig.begin();
  D3D12_TEXTURE_COPY_LOCATION to{}, from{};
  to.pResource = texture;
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  from.pResource = upload;
  from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  from.PlacedFootprint = f;
  rig.list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  // Waits for the copy, so the upload buffer is no longer in use when timing starts.
  rig.submit();
  // A null description makes the view take its format and its mip levels from the texture.
  rig.device->CreateShaderResourceView(texture, nullptr, rig.heap->GetCPUDescriptorHandleForHeapStart());

  const D3D12_RESOURCE_DESC targetDesc = {D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                          0,
                                          kWidth,
                                          kHeight,
                                          1,
                                          1,
                                          DXGI_FORMAT_R8G8B8A8_UNORM,
                                          {1, 0},
                                          D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                          D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
  ID3D12ResourcePtr target =
      rig.resource(D3D12_HEAP_TYPE_DEFAULT, targetDesc, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The target is created in the render target state and stays in it, so the frames record no
  // barrier for it.
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rig.rtvHeap->GetCPUDescriptorHandleForHeapStart();
  rig.device->CreateRenderTargetView(target, nullptr, rtv);

  const float quad[6][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0},  {1, -1, 1, 1},
                            {-1, 1, 0, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
  ID3D12ResourcePtr vb = rig.resource(D3D12_HEAP_TYPE_UPLOAD,
                                      {D3D12_RESOURCE_DIMENSION_BUFFER,
                                       0,
                                       sizeof quad,
                                       1,
                                       1,
                                       1,
                                       DXGI_FORMAT_UNKNOWN,
                                       {1, 0},
                                       D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                       D3D12_RESOURCE_FLAG_NONE},
                                      D3D12_RESOURCE_STATE_GENERIC_READ);
  // An upload heap can be written by the CPU and read by the draws directly, so the vertices need
  // no copy command.
  vb->Map(0, nullptr, &mapped);
  std::memcpy(mapped, quad, sizeof quad);
  vb->Unmap(0, nullptr);
  const D3D12_VERTEX_BUFFER_VIEW vbv = {vb->GetGPUVirtualAddress(), sizeof quad, 16};

  // One texture at register 0, space 0, where quadSetup looks for it.
  const D3D12_DESCRIPTOR_RANGE1 range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV,  1, 0, 0,
                                         D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0};
  D3D12_ROOT_PARAMETER1 param{};
  param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  param.DescriptorTable = {1, &range};
  // Zeroed fields put the sampler at register 0, space 0, matching quadSetup. The filter is the
  // same as in Texture; being static, it takes no descriptor heap slot.
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  // Without this flag the root signature could not be used with the input layout set below.
  ID3D12RootSignaturePtr rs = rig.rootSignature(
      {1, &param, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT});
  // The order and offsets repeat those of the direct rasteriser case, since quadVertex reads
  // attributes by index and not by semantic name.
  const D3D12_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  // Zeroing leaves depth and stencil off, but several other fields need values: a zero write mask
  // or sample mask would discard all output, and zero is not a valid fill or cull mode.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = rs;
  pd.VS = {&kQuadVertexBlob, sizeof kQuadVertexBlob};
  pd.PS = {&kQuadPixelBlob, sizeof kQuadPixelBlob};
  pd.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pd.SampleMask = 0xFFFFFFFF;
  pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pd.RasterizerState.DepthClipEnable = TRUE;
  pd.InputLayout = {elements, 2};
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  // Must agree with the format of the target bound in the loop.
  pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pd.SampleDesc = {1, 0};
  ID3D12PipelineStatePtr pso;
  if (FAILED(rig.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.put())))) {
    state.SkipWithError("no pipeline");
    return;
  }
  const D3D12_VIEWPORT viewport = {0, 0, float(kWidth), float(kHeight), 0, 1};
  const D3D12_RECT scissor = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  for (auto _ : state) {
    rig.begin();
    rig.list->SetPipelineState(pso);
    rig.list->SetGraphicsRootSignature(rs);
    ID3D12DescriptorHeap* heaps[] = {rig.heap};
    rig.list->SetDescriptorHeaps(1, heaps);
    rig.list->SetGraphicsRootDescriptorTable(0, rig.heap->GetGPUDescriptorHandleForHeapStart());
    // The topology has to fit the pipeline's triangle type.
    rig.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    rig.list->IASetVertexBuffers(0, 1, &vbv);
    rig.list->RSSetViewports(1, &viewport);
    rig.list->RSSetScissorRects(1, &scissor);
    // FALSE means the handles are given as an array, here of one, and the null means no depth
    // buffer.
    rig.list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    rig.list->DrawInstanced(6, 1, 0, 0);
    rig.submit();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

}  // namespace

// Wall-clock time is used throughout because the pool's threads do much of the work, which the
// calling thread's CPU time would not show.
BENCHMARK(BM_ComputeDispatch4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterTexturedQuad1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTexturedFill1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceDispatch4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceTexturedQuad1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
