// The compute passes' kernels on the device's worker pool: mip generation of
// a 2048 x 2048 RGBA8 texture in both dispatch shapes against a plain
// parallel loop doing the same reduction, and the wind deformation of a
// 131,072-triangle mesh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/mip_kernels.h"
#include "zvdx/kernels/records/mip_constants.h"
#include "zvdx/kernels/records/wind_constants.h"
#include "zvdx/kernels/wind_kernels.h"

namespace {

using namespace d3d12::engine;

// A 2048-texel side halves to 1 in eleven steps (2048 >> 11 = 1), so the chain is level 0 plus
// kLevels reduced ones.
constexpr uint32_t kSide = 2048;
constexpr uint32_t kLevels = 11;

// Owns everything a mip dispatch touches. The views point into `bytes` and `counter`, so the
// fixture has to outlive the dispatches and must not be moved or have `bytes` resized after
// construction.
struct MipFixture {
  MipFixture()
      : layout(
            computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kSide, kSide, 1, 0)) {
    bytes.resize(layout.totalBytes);
    // Only level 0 needs content. The multiplier scatters the index and the cast keeps bits 24 to
    // 31 of the product: i = 1 gives 158, i = 2 gives 60. Fixed values make all three mip
    // benchmarks start from the same picture.
    for (size_t i = 0; i < layout.subresources[0].rowPitch * size_t(kSide); ++i)
      bytes[i] = std::byte(i * 2654435761u >> 24);
    zvdx::kernels::registerMipKernels(registry);
    kernel = registry.findCompute(zvdx::kernels::kGenerateMipsKernelName);
    // The second value is the group count of the single-dispatch shape, (2048 / 64)^2 = 1024, and
    // must agree with the 32 x 32 groups BM_GenerateMipsOneRun launches.
    constants = {kLevels, (kSide / 64) * (kSide / 64), 1.0f / kSide, 1.0f / kSide, 2, 1.0f, 1.0f, -1};
    bindings.setConstants(0, 10, &constants, sizeof constants);
    bindings.setUnorderedAccess(0, 0, bufferView(reinterpret_cast<std::byte*>(&counter), 4, 4));
    bindings.setShaderResource(1, 0, view(0, ~0u));
    // Level 6 is 2048 >> 6 = 32 texels wide, one texel for each group of the single dispatch. It
    // is bound here on its own and again by the loop below, which puts level k at slot 2 + k, so
    // at slot 8.
    bindings.setUnorderedAccess(2, 0, view(6, 1));
    for (uint32_t k = 1; k <= kLevels; ++k) bindings.setUnorderedAccess(2 + k, 0, view(k, 1));
  }
  ResourceView view(uint32_t mip, uint32_t count) {
    return textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm, mip, count);
  }

  TextureLayout layout;
  std::vector<std::byte> bytes;
  KernelRegistry registry;
  const ComputeKernel* kernel = nullptr;
  zvdx::MipConstants constants;
  uint32_t counter = 0;
  FixedBindings bindings;
};

void BM_GenerateMipsOneRun(benchmark::State& state) {
  MipFixture f;
  for (auto _ : state)
    dispatchCompute(d3d12::deviceExecutor(), *f.kernel, f.bindings, kSide / 64, kSide / 64, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
// Wall-clock time is measured because the work runs on pool threads, which the calling thread's
// CPU time would leave out.
BENCHMARK(BM_GenerateMipsOneRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GenerateMipsPerLevel(benchmark::State& state) {
  MipFixture f;
  for (auto _ : state)
    for (uint32_t j = 0; j < kLevels; ++j) {
      // Level j is reduced to level j + 1 with one group per texel written: 1024 x 1024 groups for
      // j = 0, a single group for j = 10. The field is changed in place between dispatches, at the
      // address already bound.
      f.constants.levelIndex = int32_t(j);
      const uint32_t side = kSide >> (j + 1);
      dispatchCompute(d3d12::deviceExecutor(), *f.kernel, f.bindings, side, side, 1);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_GenerateMipsPerLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reduction (sRGB decode, average, encode) as a plain parallel loop
// over rows of each level, with the exact (pow-based) curves.
void BM_PlainParallelMipLoop(benchmark::State& state) {
  MipFixture f;
  for (auto _ : state)
    for (uint32_t k = 1; k <= kLevels; ++k) {
      // Each level reads the one written just before, so levels run one after another and only the
      // rows inside a level are split over the pool. Rows write separate memory, so the body needs
      // no lock.
      const Subresource& src = f.layout.subresources[k - 1];
      const Subresource& dst = f.layout.subresources[k];
      d3d12::deviceExecutor().parallelFor(dst.height, 8, [&](uint64_t begin, uint64_t end, int) {
        for (uint64_t y = begin; y < end; ++y)
          for (uint32_t x = 0; x < dst.width; ++x) {
            float sum[4] = {};
            for (uint32_t j = 0; j < 2; ++j)
              for (uint32_t i = 0; i < 2; ++i) {
                // Destination texel (3, 5) averages source columns 6 and 7 of rows 10 and 11. No
                // edge clamp is needed, as every source side is an even power of two, down to 2.
                const std::byte* t =
                    f.bytes.data() + src.offset + (2 * y + j) * src.rowPitch + (2 * x + i) * 4;
                for (int c = 0; c < 4; ++c) {
                  const float v = float(uint8_t(t[c])) / 255.0f;
                  // Averaging happens in linear light: two black and two white texels give 0.5,
                  // which encodes to about 188 rather than 128. Alpha is not gamma encoded and
                  // skips both curves.
                  sum[c] += c < 3 ? srgbToLinear(v) : v;
                }
              }
            std::byte* o = f.bytes.data() + dst.offset + y * dst.rowPitch + x * 4;
            for (int c = 0; c < 4; ++c) {
              const float v = sum[c] * 0.25f;
              o[c] = std::byte(floatToUnorm(c < 3 ? linearToSrgb(v) : v, 8));
            }
          }
      });
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PlainParallelMipLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindAnimate(benchmark::State& state) {
  constexpr uint32_t kGrid = 257;  // vertices per side of a vertical sheet
  std::vector<float> orig(size_t(kGrid) * kGrid * 3), out;
  for (uint32_t y = 0; y < kGrid; ++y)
    for (uint32_t x = 0; x < kGrid; ++x) {
      float* p = &orig[(size_t(y) * kGrid + x) * 3];
      p[0] = float(x), p[1] = float(y), p[2] = 0.0f;
    }
  std::vector<uint32_t> triangles;
  for (uint32_t y = 0; y + 1 < kGrid; ++y)
    for (uint32_t x = 0; x + 1 < kGrid; ++x) {
      // Cell 0 gives the triangles 0, 1, 257 and 1, 258, 257, wound the same way and sharing the
      // edge from 1 to 257; 256 x 256 cells make the 131,072 triangles.
      const uint32_t a = y * kGrid + x;
      triangles.insert(triangles.end(), {a, a + 1, a + kGrid, a + 1, a + kGrid + 1, a + kGrid});
    }
  // The kernel gets `orig` as its input and `out` as its writable buffer, so repeated iterations
  // start from the undeformed sheet instead of bending it further.
  out = orig;
  uint32_t record[60] = {};
  const float hi[3] = {kGrid - 1.0f, kGrid - 1.0f, 0.0f};
  std::memcpy(&record[4], hi, 12);
  record[zvdx::WindGeometryWords::kVertexStride] = 3;
  record[zvdx::WindGeometryWords::kDeformationCount] = 1;
  record[zvdx::WindGeometryWords::kWeightUVSet] = record[zvdx::WindGeometryWords::kPhaseUVSet] = uint32_t(-1);
  zvdx::WindConstants constants{{0.6f, 0.0f, 0.8f, 0.3f}, {0.2f, 0.4f}, {0.1f, 0.3f}, 1.5f, 1.0f, 1.0f, 1};
  const TextureLayout noiseLayout =
      computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, 64, 64, 1, 1);
  std::vector<std::byte> noise(noiseLayout.totalBytes);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = std::byte(i * 2246822519u >> 24);

  KernelRegistry registry;
  zvdx::kernels::registerWindKernels(registry);
  const ComputeKernel* kernel = registry.findCompute(zvdx::kernels::kWindAnimateKernelName);
  FixedBindings b;
  b.setConstants(0, 10, &constants, sizeof constants);
  b.setConstants(1, 0, record, sizeof record);
  b.setShaderResource(0, 0,
                      textureView(noise.data(), noiseLayout, ViewKind::Texture2D, Format::R8G8B8A8Unorm));
  b.setUnorderedAccess(
      2, 0, bufferView(reinterpret_cast<std::byte*>(out.data()), out.size() * 4, 4, Format::R32Float));
  b.setShaderResource(
      3, 0,
      bufferView(reinterpret_cast<std::byte*>(triangles.data()), triangles.size() * 4, 4, Format::R32Uint));
  b.setShaderResource(
      4, 0, bufferView(reinterpret_cast<std::byte*>(orig.data()), orig.size() * 4, 4, Format::R32Float));
  SamplerState wrap, mirror;
  wrap.addressU = wrap.addressV = AddressMode::Wrap;
  mirror.addressU = mirror.addressV = AddressMode::Mirror;
  b.setSampler(0, 0, wrap);
  b.setSampler(1, 0, mirror);
  const uint32_t count = uint32_t(triangles.size() / 3);
  // Rounds up so that a last, partly filled group still covers the remaining triangles.
  const uint32_t groups = (count + zvdx::kernels::kWindGroupSize - 1) / zvdx::kernels::kWindGroupSize;
  for (auto _ : state) dispatchCompute(d3d12::deviceExecutor(), *kernel, b, groups, 1, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_WindAnimate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
