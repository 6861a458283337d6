// Texture fetches per second from all cores, all in one run: the fetch kernel
// sampling a 1024 x 1024 RGBA8 sRGB texture with all its levels trilinearly
// (footprints between levels, so that every fetch blends two levels, and the
// slot's MinMip word is checked on each), against a plain C++ bilinear loop
// over level 0 of the same texture with the same sRGB table decode, at the
// same positions, on the same worker pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texel_codec.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/texture_fetch.h"

namespace {

using namespace d3d12::engine;

constexpr uint32_t kSide = 1024;
constexpr uint32_t kGroupFetches = 256;
constexpr uint32_t kGroups = 4096;  // 1,048,576 fetches per run

// Sample i's position in [0, 1) and a footprint between 1.5 and 3 texels.
inline void samplePosition(uint32_t i, float& u, float& v, float& footprint) {
  uint32_t h = i * 2654435761u;
  u = float(h >> 8) * (1.0f / 16777216.0f);
  h = h * 1664525u + 1013904223u;
  v = float(h >> 8) * (1.0f / 16777216.0f);
  footprint = (1.5f + float(i & 15) * 0.1f) / float(kSide);
}

struct FetchFixture {
  FetchFixture()
      : layout(computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kSide, kSide, 1, 0)) {
    bytes.resize(layout.totalBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 2654435761u >> 24);
    info = {3u | 4u | 8u, kSide, kSide, kSide, 0};
    minMip = 256;
    bindings.setShaderResource(zvdx::kernels::kTextureInfoRegister, 0,
                               bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
    bindings.setUnorderedAccess(zvdx::kernels::kMinMipRegister, 0,
                                bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
    bindings.setShaderResource(zvdx::kernels::kTextureViewRegister, 0,
                               textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm, 0, ~0u));
    sums.assign(kGroups, 0.0f);
  }

  TextureLayout layout;
  std::vector<std::byte> bytes;
  zvdx::TextureInfoRecord info;
  int32_t minMip;
  FixedBindings bindings;
  std::vector<float> sums;  // one per group, so that nothing is optimised away
};

FetchFixture* g_fixture = nullptr;

void fetchGroup(const ComputeGroup& group, const KernelContext& context) {
  zvdx::kernels::TextureFetcher fetcher(context.bindings);
  float sum = 0.0f;
  for (uint32_t t = 0; t < kGroupFetches; ++t) {
    zvdx::kernels::TextureFetchRequest r;
    r.slot = 0;
    r.transfer = zvdx::kernels::kTransferAuto;
    samplePosition(group.groupId.x * kGroupFetches + t, r.u, r.v, r.footprint);
    const Float4 c = fetcher.fetch(r);
    sum += c.x + c.y + c.z + c.w;
  }
  g_fixture->sums[group.groupId.x] = sum;
}
// One fetch per thread, as on a GPU; the group function runs the group's threads itself.
constexpr ComputeKernel kFetchKernel{"benchTextureFetch", {kGroupFetches, 1, 1}, 0, nullptr, &fetchGroup};

void BM_FetchKernelTrilinear(benchmark::State& state) {
  FetchFixture f;
  g_fixture = &f;
  for (auto _ : state) dispatchCompute(d3d12::deviceExecutor(), kFetchKernel, f.bindings, kGroups, 1, 1);
  benchmark::DoNotOptimize(f.sums.data());
  state.SetItemsProcessed(int64_t(state.iterations()) * kGroups * kGroupFetches);
  state.counters["minMip"] = f.minMip;
  g_fixture = nullptr;
}
BENCHMARK(BM_FetchKernelTrilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bilinear on level 0 with wrap addressing and the sRGB table, nothing else.
void BM_PlainBilinearLoop(benchmark::State& state) {
  FetchFixture f;
  const Subresource& level = f.layout.subresources[0];
  for (auto _ : state)
    d3d12::deviceExecutor().parallelFor(kGroups, 8, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t g = begin; g < end; ++g) {
        float sum = 0.0f;
        for (uint32_t t = 0; t < kGroupFetches; ++t) {
          float u, v, footprint;
          samplePosition(uint32_t(g) * kGroupFetches + t, u, v, footprint);
          const float fx = u * kSide - 0.5f, fy = v * kSide - 0.5f;
          const float x0f = std::floor(fx), y0f = std::floor(fy);
          const float tx = fx - x0f, ty = fy - y0f;
          const uint32_t xa = uint32_t(int32_t(x0f) + int32_t(kSide)) % kSide, xb = (xa + 1) % kSide;
          const uint32_t ya = uint32_t(int32_t(y0f) + int32_t(kSide)) % kSide, yb = (ya + 1) % kSide;
          const auto at = [&](uint32_t x, uint32_t y, int c) {
            const uint8_t b = uint8_t(f.bytes[level.offset + size_t(y) * level.rowPitch + size_t(x) * 4 + size_t(c)]);
            return c < 3 ? texel::srgb8ToLinear(b) : texel::kUnorm8[b];
          };
          for (int c = 0; c < 4; ++c) {
            const float top = at(xa, ya, c) + (at(xb, ya, c) - at(xa, ya, c)) * tx;
            const float bottom = at(xa, yb, c) + (at(xb, yb, c) - at(xa, yb, c)) * tx;
            sum += top + (bottom - top) * ty;
          }
        }
        f.sums[g] = sum;
      }
    });
  benchmark::DoNotOptimize(f.sums.data());
  state.SetItemsProcessed(int64_t(state.iterations()) * kGroups * kGroupFetches);
}
BENCHMARK(BM_PlainBilinearLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
