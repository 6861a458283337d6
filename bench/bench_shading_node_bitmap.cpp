// A UVWGenChannel and TexBitmap graph over a million shading points on one
// thread: the node-stream evaluator running both callables (placement with
// repeat, offset and tiling, then the texture fetch), against the texture
// fetch called directly at the same coordinates with the same footprint.
// The texture is 1024 x 1024 RGBA8 sRGB with all its levels; footprints lie
// between levels, so that each fetch is trilinear. Counters: `Mpoints_per_s`
// of each (thread CPU time) and `vs_direct`, the graph's rate over the direct one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>
#include <stdexcept>
#include <vector>

#include "node_callable_table.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "utils/core/table.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace {

using namespace d3d12::engine;

// Thread CPU time: the machine is shared, and wall time counts other programs' turns.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kSide = 1024;
constexpr int kPoints = 1000000;
constexpr float kRepeat[2] = {2.0f, 3.0f}, kOffset[2] = {0.1f, 0.2f};

using BitmapCallables = benchsupport::NodeCallableTable;

// Point i's UV in [0, 1) and a footprint of 1.5 to 3 texels of the placed texture.
inline void pointOf(uint32_t i, float& u, float& v, float& footprint) {
  uint32_t h = i * 2654435761u;
  u = float(h >> 8) * (1.0f / 16777216.0f);
  h = h * 1664525u + 1013904223u;
  v = float(h >> 8) * (1.0f / 16777216.0f);
  footprint = (1.5f + float(i & 15) * 0.1f) / float(kSide);
}

void BM_BitmapGraphAgainstFetch(benchmark::State& state) {
  const TextureLayout layout = computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kSide, kSide, 1, 0);
  std::vector<std::byte> bytes(layout.totalBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 2654435761u >> 24);
  zvdx::TextureInfoRecord info{3u | 4u | 8u, kSide, kSide, kSide, 0};
  int32_t minMip = 256;
  FixedBindings bindings;
  bindings.setShaderResource(zvdx::kernels::kTextureInfoRegister, 0,
                             bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
  bindings.setUnorderedAccess(zvdx::kernels::kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
  bindings.setShaderResource(zvdx::kernels::kTextureViewRegister, 0,
                             textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm, 0, ~0u));

  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* gen = g->addNode("UVWGenChannel");
  gen->selectOutput(nullptr, zvdx::kParamTexAColor);
  const float transform[12] = {kRepeat[0], 0, 0, 0, kRepeat[1], 0, 0, 0, 1, kOffset[0], kOffset[1], 0};
  std::memcpy(gen->param("uvw_transform")->value.matrix, transform, sizeof transform);
  gen->param("wrap_u")->value.i = gen->param("wrap_v")->value.i = 1;
  gen->param("wrap_mode")->value.i = 1;
  gen->param("coverage")->value.v[0] = gen->param("coverage")->value.v[1] = gen->param("coverage")->value.v[2] = 1;
  zvdx::ShadingNodeInstance* bitmap = g->addNode("TexBitmap");
  bitmap->selectOutput(nullptr, zvdx::kParamTexAColor);
  bitmap->isOutput = true;
  bitmap->param("uvwgen")->value.tex.input = int32_t(gen->index);
  bitmap->param("bitmap_tex_id")->value.i = 0;
  bitmap->param("bitmap_color_space")->value.i = zvdx::kernels::kTransferAuto;
  bitmap->param("bitmap_inv_gamma")->value.f = 1.0f;
  g->finalize("bitmap", false);
  ZUtils::Table<int32_t, 0> words;
  if (!g->serialize(words, false, nullptr, false)) return state.SkipWithError("no stream");
  const std::vector<int32_t> stream(words.begin(), words.end());

  BitmapCallables context;
  zvdx::kernels::TextureFetcher graphFetcher(bindings), directFetcher(bindings);
  std::vector<float> slots(size_t(g->totalSlots) + 4, 0.0f);
  double graphSeconds = 0, directSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    zvdx::kernels::PayloadShadingNode p = benchsupport::graphPayload(stream, slots);
    p.textures = &graphFetcher;
    float graphSum = 0, directSum = 0;
    const auto runGraph = [&] {
      for (int i = 0; i < kPoints; ++i) {
        float u, v, footprint;
        pointOf(uint32_t(i), u, v, footprint);
        p.uvw[0][0] = u;
        p.uvw[0][1] = v;
        // The generator scales the channel's footprint by its smallest UV scale.
        p.dUVWdx[0][0] = footprint / kRepeat[0];
        zvdx::kernels::evaluateShadingGraph(p, context, g->streamStart);
        const float* r = slots.data() + bitmap->slot;
        graphSum += r[0] + r[1] + r[2] + r[3];
      }
    };
    const auto runDirect = [&] {
      for (int i = 0; i < kPoints; ++i) {
        float u, v, footprint;
        pointOf(uint32_t(i), u, v, footprint);
        zvdx::kernels::TextureFetchRequest r;
        r.slot = 0;
        r.u = u * kRepeat[0] + kOffset[0];
        r.u -= std::floor(r.u);
        r.v = v * kRepeat[1] + kOffset[1];
        r.v -= std::floor(r.v);
        r.footprint = footprint;
        r.transfer = zvdx::kernels::kTransferAuto;
        const Float4 c = directFetcher.fetch(r);
        directSum += c.x + c.y + c.z + c.w;
      }
    };
    // Each goes first in every other iteration, so that neither always finds the caches warm.
    const bool graphFirst = (round++ & 1) == 0;
    const double t0 = cpuSeconds();
    graphFirst ? runGraph() : runDirect();
    const double t1 = cpuSeconds();
    graphFirst ? runDirect() : runGraph();
    const double t2 = cpuSeconds();
    graphSeconds += graphFirst ? t1 - t0 : t2 - t1;
    directSeconds += graphFirst ? t2 - t1 : t1 - t0;
    benchmark::DoNotOptimize(graphSum);
    benchmark::DoNotOptimize(directSum);
    if (std::fabs(graphSum - directSum) > 1e-3f * std::fabs(directSum)) return state.SkipWithError("graph and fetch differ");
  }
  const double n = double(state.iterations()) * kPoints;
  state.counters["graph_Mpoints_per_s"] = n / graphSeconds / 1e6;
  state.counters["direct_Mpoints_per_s"] = n / directSeconds / 1e6;
  state.counters["vs_direct"] = directSeconds / graphSeconds;
}
BENCHMARK(BM_BitmapGraphAgainstFetch)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
