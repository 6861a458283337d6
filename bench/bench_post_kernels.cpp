// The post-processing kernels: on the device's worker pool, the DLSS output
// copy of a 1920 x 1080 half-float image into the 8-byte output buffer,
// against a plain parallel row copy of the same bytes; on one thread, the
// bloom's upsample of a 960 x 540 level from its 480 x 270 one, against the
// same sum read plainly, nine bilinear reads a pixel (run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for
// alternating rounds and their medians).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/bloom_tent_reference.h"
#include "zvdx/kernels/post_effect_kernels.h"
#include "zvdx/kernels/post_kernels.h"

namespace {

using namespace d3d12::engine;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Both copy benchmarks build this fixture, so they read the same texture bytes and fill an output
// of the same size. The views bound at the end of the constructor point into the two vectors, so
// neither may be resized afterwards.
struct CopyFixture {
  CopyFixture()
      : layout(computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kWidth, kHeight,
                                    1, 1)) {
    texture.resize(layout.totalBytes);
    // Bits 24 to 31 of the product become the byte, the cast dropping what lies above them: i = 1
    // gives 0x9E, and i = 2, whose product is 0x13C6EF362, gives 0x3C.
    for (size_t i = 0; i < texture.size(); ++i) texture[i] = std::byte(i * 2654435761u >> 24);
    output.resize(size_t(kWidth) * kHeight * 8);
    zvdx::kernels::registerPostKernels(registry);
    kernel = registry.findCompute("postDlssOutputCopy");
    const uint32_t constants[2] = {kWidth, kHeight};
    bindings.setConstants(0, 0, constants, sizeof constants);
    bindings.setShaderResource(
        0, 0, textureView(texture.data(), layout, ViewKind::Texture2D, Format::R16G16B16A16Float));
    bindings.setUnorderedAccess(0, 0, bufferView(output.data(), output.size(), 8));
  }
  TextureLayout layout;
  std::vector<std::byte> texture;
  std::vector<std::byte> output;
  KernelRegistry registry;
  const ComputeKernel* kernel = nullptr;
  FixedBindings bindings;
};

void BM_DlssOutputCopyKernel(benchmark::State& state) {
  CopyFixture f;
  // The group counts are rounded up so that a last partial group still covers the edge: with a
  // group side of 16, 1080 rows would take 68 groups, as 67 cover only 1072.
  const uint32_t g = zvdx::kernels::kPostDlssOutputCopyGroupSize;
  for (auto _ : state)
    dispatchCompute(d3d12::deviceExecutor(), *f.kernel, f.bindings, (kWidth + g - 1) / g,
                    (kHeight + g - 1) / g, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 8);
}
// The work is spread over pool threads, so wall time is measured; the calling thread's CPU time
// would leave out their share.
BENCHMARK(BM_DlssOutputCopyKernel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same bytes, one memcpy per row on the same pool.
void BM_PlainParallelRowCopy(benchmark::State& state) {
  CopyFixture f;
  const Subresource& s = f.layout.subresources[0];
  for (auto _ : state)
    d3d12::deviceExecutor().parallelFor(kHeight, 8, [&](uint64_t begin, uint64_t end, int) {
      // The source steps by the layout's row pitch from the subresource's offset, the output by a
      // packed 15,360 bytes, so copying row by row stays right even if the pitch is wider than a
      // row.
      for (uint64_t y = begin; y < end; ++y)
        std::memcpy(f.output.data() + y * kWidth * 8, f.texture.data() + s.offset + y * s.rowPitch,
                    kWidth * 8);
    });
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 8);
}
BENCHMARK(BM_PlainParallelRowCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large level and its half, random finite half texels, bound as the
// upsample pass binds them.
struct UpsampleFixture {
  static constexpr uint32_t kLargeW = 960, kLargeH = 540;
  UpsampleFixture()
      : largeLayout(computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kLargeW,
                                         kLargeH, 1, 1)),
        smallLayout(computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kLargeW / 2,
                                         kLargeH / 2, 1, 1)) {
    // With a fixed seed both upsample benchmarks run on identical texels, the large level drawn
    // first and the small one after it.
    std::mt19937 random(7);
    for (auto* t : {&largeTexels, &smallTexels}) {
      t->resize((t == &largeTexels ? largeLayout : smallLayout).totalBytes);
      for (size_t i = 0; i + 1 < t->size(); i += 2) {
        // 0x3000 is 0.125 and the largest value, 0x3FFF, lies just under 2. The exponent bits are
        // never all ones, so no texel is an infinity or a NaN that would spoil the sums.
        const uint16_t half = uint16_t(0x3000 + random() % 0x1000);  // 0.125 to 2
        std::memcpy(t->data() + i, &half, 2);
      }
    }
    zvdx::kernels::registerPostEffectKernels(registry);
    kernel = registry.findPixel("postBloomUpsample");
    // Both views are kept as members because the nine-read reference wraps them directly, while
    // the kernel reaches them through the bindings.
    large = textureView(largeTexels.data(), largeLayout, ViewKind::Texture2D, Format::R16G16B16A16Float);
    small = textureView(smallTexels.data(), smallLayout, ViewKind::Texture2D, Format::R16G16B16A16Float);
    bindings.setShaderResource(0, 0, large);
    bindings.setShaderResource(1, 0, small);
    bindings.setConstants(0, 0, &intensity, sizeof intensity);
  }
  TextureLayout largeLayout, smallLayout;
  std::vector<std::byte> largeTexels, smallTexels;
  ResourceView large, small;
  float intensity = 0.5f;
  KernelRegistry registry;
  const PixelKernel* kernel = nullptr;
  FixedBindings bindings;
};

void BM_BloomUpsampleKernel(benchmark::State& state) {
  UpsampleFixture f;
  // The kernel's state is made once, ahead of the timed loop, so its cost is not counted per
  // pixel. It must outlive the context, which holds what get() returns.
  const KernelState kernelState(f.bindings, f.kernel->stateSize, f.kernel->setup);
  const KernelContext context{f.bindings, kernelState.get()};
  float sum = 0;
  for (auto _ : state)
    for (uint32_t y = 0; y < f.kLargeH; ++y)
      for (uint32_t x = 0; x < f.kLargeW; ++x) {
        PixelOutput out{};
        // The kernel is called directly with pixel centres, so x = 0 becomes 0.5 and x = 959
        // becomes 959.5; no rasterizing is part of the measured time.
        const PixelInput in{{float(x) + 0.5f, float(y) + 0.5f, 0.0f, 1.0f}, nullptr, 0, 0, true};
        f.kernel->pixel(in, context, out);
        sum += out.color[0].x;
      }
  // Using the sum keeps the compiler from dropping pixel calls whose results nothing else reads.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * f.kLargeW * f.kLargeH);
}
BENCHMARK(BM_BloomUpsampleKernel)->Unit(benchmark::kMillisecond);

// The reference: the same sums, every bilinear read decoding its own four texels.
void BM_BloomUpsampleNineReads(benchmark::State& state) {
  UpsampleFixture f;
  const auto large = zvdx::kernels::post::HalfImage::of(f.large), small = zvdx::kernels::post::HalfImage::of(f.small);
  float sum = 0;
  for (auto _ : state)
    for (uint32_t y = 0; y < f.kLargeH; ++y)
      for (uint32_t x = 0; x < f.kLargeW; ++x)
        sum += zvdx::kernels::post::bloomTentReference(large, small, f.intensity, x, y).x;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * f.kLargeW * f.kLargeH);
}
BENCHMARK(BM_BloomUpsampleNineReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
