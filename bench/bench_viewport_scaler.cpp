// The viewport scaler on the device's worker pool: a 1280 x 720 RGBA8 image
// scaled and sharpened into 1920 x 1080, against a plain parallel row copy
// of a 1920 x 1080 half-float image (the overlay frame's reference).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "zvdx/kernels/records/scaler_config.h"
#include "zvdx/kernels/scaler_kernels.h"

namespace {

using namespace d3d12::engine;

// Times one compute dispatch of the scaler kernel and, as a yardstick, a row-by-row memory copy on
// the same executor. The fixture lays out the images and tables in plain byte vectors, looks the
// kernel up and binds views of those vectors, all before timing starts. The timed loop then only
// dispatches, reading and writing the same memory each time. The two results use different units,
// output pixels and bytes, so compare their times.
constexpr uint32_t kInW = 1280, kInH = 720, kOutW = 1920, kOutH = 1080;

struct ScalerFixture {
  ScalerFixture()
      : sourceLayout(computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kInW, kInH, 1, 1)),
        tableLayout(computeTextureLayout(Format::R32G32B32A32Float, ResourceDimension::Texture2D, 64, 2, 1, 1)),
        outLayout(computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kOutW, kOutH, 1, 1)) {
    source.resize(sourceLayout.totalBytes);
    // A multiplicative hash gives repeatable noise: the byte keeps bits 24 to 31 of the product,
    // so i = 1 gives 158 and i = 2 gives 60.
    for (size_t i = 0; i < source.size(); ++i) source[i] = std::byte(i * 2654435761u >> 24);
    zvdx::kernels::ScalerTables tables;
    zvdx::kernels::makeScalerTables(tables);
    for (auto* t : {&scalerTable, &usmTable}) t->resize(tableLayout.totalBytes);
    const Subresource& s = tableLayout.subresources[0];
    for (int row = 0; row < 2; ++row) {
      // Each table is a texture of 64 x 2 texels, and its rows are placed by rowPitch, which may
      // exceed the 1024 bytes of texels in a row.
      std::memcpy(scalerTable.data() + s.offset + row * s.rowPitch, tables.scaler[row], sizeof tables.scaler[row]);
      std::memcpy(usmTable.data() + s.offset + row * s.rowPitch, tables.usm[row], sizeof tables.usm[row]);
    }
    out.resize(outLayout.totalBytes);
    // The kernels have to be registered before findCompute can find one by name.
    zvdx::kernels::registerScalerKernels(registry);
    kernel = registry.findCompute("viewportScaler");
    const zvdx::kernels::ScalerConfig config = zvdx::kernels::makeScalerConfig(0.25f, kInW, kInH, kOutW, kOutH);
    bindings.setConstants(0, 1, &config, sizeof config);
    // The views point into the vectors' storage, so the vectors get their final size first and
    // must not be resized while the bindings are in use.
    bindings.setShaderResource(0, 0, textureView(source.data(), sourceLayout, ViewKind::Texture2D, Format::R8G8B8A8Unorm));
    bindings.setShaderResource(
        1, 0, textureView(scalerTable.data(), tableLayout, ViewKind::Texture2D, Format::R32G32B32A32Float));
    bindings.setShaderResource(
        2, 0, textureView(usmTable.data(), tableLayout, ViewKind::Texture2D, Format::R32G32B32A32Float));
    bindings.setUnorderedAccess(0, 0, textureView(out.data(), outLayout, ViewKind::Texture2D, Format::R8G8B8A8Unorm));
  }
  TextureLayout sourceLayout, tableLayout, outLayout;
  std::vector<std::byte> source, scalerTable, usmTable, out;
  KernelRegistry registry;
  const ComputeKernel* kernel = nullptr;
  FixedBindings bindings;
};

void BM_ViewportScaler(benchmark::State& state) {
  ScalerFixture f;
  // The group counts round up so that groups of 32 x 24 pixels cover the whole output: 1951 / 32
  // gives 60 and 1103 / 24 gives 45, exactly 1920 x 1080.
  for (auto _ : state)
    dispatchCompute(d3d12::deviceExecutor(), *f.kernel, f.bindings, (kOutW + 31) / 32, (kOutH + 23) / 24, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * kOutW * kOutH);
}
BENCHMARK(BM_ViewportScaler)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: a 1920 x 1080 half-float image, one memcpy per row on the same pool.
void BM_PlainParallelHalfFloatCopy(benchmark::State& state) {
  const TextureLayout layout =
      computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture2D, kOutW, kOutH, 1, 1);
  std::vector<std::byte> image(layout.totalBytes), copy(size_t(kOutW) * kOutH * 8);
  const Subresource& s = layout.subresources[0];
  for (auto _ : state)
    d3d12::deviceExecutor().parallelFor(kOutH, 8, [&](uint64_t begin, uint64_t end, int) {
      // Each row y has its own 15,360 bytes in the packed copy, so ranges running at once never
      // write the same memory and need no lock.
      for (uint64_t y = begin; y < end; ++y)
        std::memcpy(copy.data() + y * kOutW * 8, image.data() + s.offset + y * s.rowPitch, kOutW * 8);
    });
  state.SetBytesProcessed(int64_t(state.iterations()) * kOutW * kOutH * 8);
}
BENCHMARK(BM_PlainParallelHalfFloatCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
