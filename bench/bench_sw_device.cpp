// The software GPU engine against plain parallel loops doing the same work
// on the same worker pool: a trivial compute kernel over a 4K image (the cost
// the dispatch adds per thread group) and a textured full-screen quad at
// 1080p (the cost of the rasteriser's setup, binning, interpolation and
// kernel calls over a hand-written loop with the same sampling and encoding).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/rasterizer.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "utils/win_thread_manager.h"

namespace {

using namespace d3d12::engine;

ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

const Executor& executor() {
  static const Executor e(pool());
  return e;
}

// --- compute: one 32-bit write per thread ---

constexpr uint32_t kWidth4K = 3840, kHeight4K = 2160;

struct FillState {
  uint32_t* pixels;
  uint32_t width, height;
};

void fillSetup(const BindingContext& b, void* state) {
  const ResourceView out = b.unorderedAccess(0, 0);
  *static_cast<FillState*>(state) = {reinterpret_cast<uint32_t*>(out.data), kWidth4K, kHeight4K};
}

void fillThread(const ComputeThread& t, const KernelContext& c) {
  const FillState& s = c.stateAs<FillState>();
  const uint32_t x = t.dispatchThreadId.x, y = t.dispatchThreadId.y;
  if (x < s.width && y < s.height) s.pixels[size_t(y) * s.width + x] = x ^ y;
}

const ComputeKernel kFill{"bench.fill", {8, 8, 1}, sizeof(FillState), &fillSetup, &perThread<&fillThread>};

void BM_ComputeDispatch4K(benchmark::State& state) {
  std::vector<uint32_t> image(size_t(kWidth4K) * kHeight4K);
  FixedBindings bindings;
  bindings.setUnorderedAccess(0, 0,
                              bufferView(reinterpret_cast<std::byte*>(image.data()), image.size() * 4, 4));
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

struct Texture {
  Texture()
      : layout(computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kTextureSize,
                                    kTextureSize, 1, 1)) {
    memory.resize(layout.totalBytes);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = std::byte(uint8_t(i * 2654435761u >> 24));
    view = textureView(memory.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm);
    sampler.filter = 0x14;  // MIN_MAG_LINEAR_MIP_POINT
  }
  TextureLayout layout;
  std::vector<std::byte> memory;
  ResourceView view;
  SamplerState sampler;
};

struct QuadState {
  ResourceView texture;
  SamplerState sampler;
};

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
  out.color[0] = sampleLevel(s.texture, s.sampler, in.varyings[0], in.varyings[1], 0.0f);
  return true;
}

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
  pipeline.inputLayout[0] = {0, 0, Format::R32G32Float};
  pipeline.inputLayout[1] = {0, 8, Format::R32G32Float};
  pipeline.inputCount = 2;
  pipeline.depth.depthEnable = false;
  FixedBindings bindings;
  bindings.setShaderResource(0, 0, texture.view);
  bindings.setSampler(0, 0, texture.sampler);
  DrawState draw;
  draw.pipeline = &pipeline;
  draw.bindings = &bindings;
  draw.vertexBuffers[0] = {reinterpret_cast<const std::byte*>(quad), sizeof quad, 16};
  draw.viewport = {0, 0, float(kWidth), float(kHeight), 0, 1};
  draw.scissor = {0, 0, int32_t(kWidth), int32_t(kHeight)};
  draw.renderTargets[0] = {target.data(), Format::R8G8B8A8Unorm, kWidth, kHeight, uint64_t(kWidth) * 4};
  draw.renderTargetCount = 1;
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
  const TexelEncoder encode = texelEncoder(Format::R8G8B8A8Unorm);
  for (auto _ : state) {
    executor().parallelFor(kHeight, 4, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y) {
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

}  // namespace

BENCHMARK(BM_ComputeDispatch4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterTexturedQuad1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTexturedFill1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
