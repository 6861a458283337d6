// The displacement and subdivision kernels on the device's worker pool: one
// subdivision level of a 65,536-triangle mesh (levels 1 and 3), and the
// uniform tessellation (8 segments per edge) of the same mesh, run as the
// device runs a persistent-thread grid of 64 x 1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/compute_dispatch.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/displacement_grid.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/kernels/subdivision_kernels.h"

namespace {

using namespace d3d12::engine;

// Vertex rows hold kSide + 1 entries, 129 here, because the quads share their corners.
constexpr uint32_t kSide = 128;  // quads per side: 2 x 128^2 triangles

struct Mesh {
  std::vector<float> vertices;  // position and normal
  std::vector<uint32_t> triangles;
  Mesh() {
    for (uint32_t y = 0; y <= kSide; ++y)
      for (uint32_t x = 0; x <= kSide; ++x) vertices.insert(vertices.end(), {float(x), float(y), 0, 0, 0, 1});
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        // One row up is kSide + 1 indices further on: quad x = 0, y = 1 gives a = 129, b = 130, c
        // = 258, d = 259. Both triangles share the edge b-c and wind the same way.
        const uint32_t a = y * (kSide + 1) + x, b = a + 1, c = a + kSide + 1, d = c + 1;
        triangles.insert(triangles.end(), {a, b, c, b, d, c});
      }
  }
  uint32_t count() const { return uint32_t(triangles.size() / 3); }
};

// The view points into the vector without owning it, so the vector has to outlive the bindings and
// must not grow after this call. Sizes are computed with 4 bytes per element, which restricts T to
// 32-bit types.
template <class T>
ResourceView words(std::vector<T>& v, Format format = Format::Unknown, bool raw = true) {
  return bufferView(reinterpret_cast<std::byte*>(v.data()), v.size() * 4, 4, format, raw);
}

// Times one refinement step from level - 1 to level. The level must be at least 1, since level - 1
// is unsigned and would wrap.
void BM_SubdivisionLevel(benchmark::State& state) {
  const uint32_t level = uint32_t(state.range(0));
  Mesh mesh;
  KernelRegistry registry;
  zvdx::kernels::registerSubdivisionKernels(registry);
  const ComputeKernel* kernel = registry.findCompute(zvdx::kernels::kSubdivisionKernelName);
  const uint32_t T = mesh.count();
  // gridPoints receives 2^k, so level 3 reads a buffer sized from 4 and writes one sized from 8,
  // with four floats for each point.
  const auto points = [](uint32_t k) { return uint32_t(zvdx::kernels::gridPoints(uint64_t(1) << k)); };
  std::vector<float> previous(size_t(T) * points(level - 1) * 4, 0.0f), out(size_t(T) * points(level) * 4);
  // The point counts in here have to agree with the sizes of previous and out above.
  const uint32_t c[9] = {T, level - 1, 0, 0, points(level - 1), points(level), 6, 4, 0};
  FixedBindings b;
  b.setConstants(0, 0, c, sizeof c);
  b.setShaderResource(1, 0, words(mesh.vertices));
  b.setShaderResource(2, 0, words(mesh.triangles));
  // Level 1 starts from the mesh itself, so no previous level is bound.
  if (level > 1) b.setShaderResource(4, 0, words(previous));
  b.setUnorderedAccess(6, 0, words(out));
  for (auto _ : state) {
    // Rounds up to one group per 64 triangles, so that a partly filled last group would still run;
    // 32,768 triangles give 512 groups.
    dispatchCompute(d3d12::deviceExecutor(), *kernel, b, (T + 63) / 64, 1, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * T);
}
// Real time is measured because the work runs on pool threads, whose CPU time the calling thread's
// clock does not include.
BENCHMARK(BM_SubdivisionLevel)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Presents one index x of a width x 1 x 1 grid to the kernel as a ray generation launch. Tracing
// and callable shaders do nothing here, so a payload passed to them comes back unchanged. The
// bindings are held by reference and must outlive the context.
class GridContext final : public d3d12::rt::ShaderContext {
 public:
  GridContext(const BindingContext& b, const void* s, uint32_t x, uint32_t width)
      : ShaderContext({x, 0, 0}, {width, 1, 1}, s), m_b(b) {}
  const BindingContext& bindings() override { return m_b; }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t, void*) override {}

 private:
  const BindingContext& m_b;
};

void BM_DisplaceMeshUniform(benchmark::State& state) {
  constexpr int32_t L = 8;
  constexpr uint32_t kThreads = 64;
  Mesh mesh;
  KernelRegistry registry;
  zvdx::kernels::registerDisplacementKernels(registry);
  // The cast relies on the lookup by KernelKind::RayGeneration returning a kernel of that type.
  const auto* kernel = static_cast<const d3d12::rt::RayGenerationKernel*>(
      registry.find(KernelKind::RayGeneration, zvdx::kernels::kDisplaceMeshKernelName));
  zvdx::DisplacementConstants c{};
  c.baseTriangles = int32_t(mesh.count());
  c.vertexStride = 6;
  c.segments = L;
  // A triangle with L segments per edge has rows of 1 to L + 1 vertices: 9 x 10 / 2 = 45 for L =
  // 8. The output buffer is sized from this value.
  c.verticesPerTriangle = (L + 1) * (L + 2) / 2;
  c.amount = 0.1f;
  for (float& f : c.inverseAxisScale) f = 1.0f;
  std::vector<float> out(size_t(mesh.count()) * c.verticesPerTriangle * 4);
  FixedBindings b;
  b.setConstants(127, 0, &c, sizeof c);
  b.setShaderResource(128, 0, words(mesh.vertices, Format::R32Float, false));
  b.setShaderResource(129, 0, words(mesh.triangles, Format::R32Uint, false));
  b.setUnorderedAccess(132, 0, words(out, Format::R32Float, false));
  std::vector<std::byte> s(kernel->stateSize);
  for (auto _ : state) {
    // Setup fills the state that all 64 grid threads then share, so it has to finish before
    // parallelFor starts. Being inside the loop, its cost is part of the timing.
    kernel->setup(b, s.data());
    d3d12::deviceExecutor().parallelFor(kThreads, 1, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t x = begin; x < end; ++x) {
        GridContext context(b, s.data(), uint32_t(x), kThreads);
        kernel->rayGeneration(context);
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  // Items are output triangles: 8 segments per edge split each base triangle into 64.
  state.SetItemsProcessed(int64_t(state.iterations()) * mesh.count() * L * L);
}
BENCHMARK(BM_DisplaceMeshUniform)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
