// The post-processing kernels on the device's worker pool: the DLSS output
// copy of a 1920 x 1080 half-float image into the 8-byte output buffer,
// against a plain parallel row copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/post_kernels.h"

namespace {

using namespace d3d12::engine;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct CopyFixture {
  CopyFixture()
      : layout(computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kWidth, kHeight,
                                    1, 1)) {
    texture.resize(layout.totalBytes);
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
  const uint32_t g = zvdx::kernels::kPostDlssOutputCopyGroupSize;
  for (auto _ : state)
    dispatchCompute(d3d12::deviceExecutor(), *f.kernel, f.bindings, (kWidth + g - 1) / g,
                    (kHeight + g - 1) / g, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 8);
}
BENCHMARK(BM_DlssOutputCopyKernel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same bytes, one memcpy per row on the same pool.
void BM_PlainParallelRowCopy(benchmark::State& state) {
  CopyFixture f;
  const Subresource& s = f.layout.subresources[0];
  for (auto _ : state)
    d3d12::deviceExecutor().parallelFor(kHeight, 8, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y)
        std::memcpy(f.output.data() + y * kWidth * 8, f.texture.data() + s.offset + y * s.rowPitch,
                    kWidth * 8);
    });
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 8);
}
BENCHMARK(BM_PlainParallelRowCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
