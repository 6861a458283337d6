// The material evaluation of BRDF records, on one thread (thread CPU time),
// each pair measured in one run, alternating which goes first:
// - BM_TexturedSphereSamples: the path tracer's core on a sphere on a floor
//   under a rectangle light and a uniform sky, the sphere shaded with a
//   textured record (bitmap diffuse, Fresnel reflection, coat) against the
//   same scene with the default material; samples per second scaled to
//   1280 x 720 and `vs_default`, the textured rate over the default one.
// - BM_BlockAgainstGraph: one bitmap input over a million shading points,
//   through its texture block against through the equivalent UVWGenChannel
//   and TexBitmap graph (addTextureParamGraph) run by the node-stream
//   evaluator; `graph_vs_block`, the graph's rate over the block's.
// The texture is 1024 x 1024 RGBA8 sRGB with all its levels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "node_callable_table.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "utils/core/table.h"
#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace {

using namespace d3d12::engine;
using namespace zvdx::kernels;

// Processor time of the calling thread, so waiting and work on other threads do not count. Callers
// subtract two readings; a single one has no meaning by itself.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kSide = 1024;

// The bindings hold views on info, minMip and bytes inside this object, so it must stay where it
// was built and outlive each fetcher made on its bindings. The constructor body runs after the
// members are initialised, so layout.totalBytes is known when bytes is sized; bytes must not be
// resized once its view is bound.
struct BenchTexture {
  BenchTexture()
      : layout(
            computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, kSide, kSide, 1, 0)) {
    bytes.resize(layout.totalBytes);
    // A cheap, repeatable noise pattern: the cast keeps bits 24 to 31 of the product. Byte 1
    // becomes 0x9E, and byte 2 becomes 0x3C because the higher bits of 0x13C are dropped.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 2654435761u >> 24);
    bindings.setShaderResource(kTextureInfoRegister, 0,
                               bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
    bindings.setUnorderedAccess(kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
    bindings.setShaderResource(
        kTextureViewRegister, 0,
        textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R8G8B8A8Unorm, 0, ~0u));
  }
  TextureLayout layout;
  std::vector<std::byte> bytes;
  zvdx::TextureInfoRecord info{3u | 4u | 8u, kSide, kSide, kSide, 0};
  int32_t minMip = 256;
  FixedBindings bindings;
};

zvdx::HLSLTextureParam bitmapBlock() {
  zvdx::HLSLTextureParam b;
  b.setDefaults(false, 0.0f);
  b.setTransferMode(3);
  b.textureIndex = 0;
  b.multiplier = 1.0f;
  b.repeatU = 2.0f;
  b.repeatV = 3.0f;
  b.offsetU = 0.1f;
  b.offsetV = 0.2f;
  return b;
}

void colourOf(zvdx::BRDFInputEntry& e, float r, float g, float b) {
  e.value[0] = r;
  e.value[1] = g;
  e.value[2] = b;
}

// A diffuse colour under a Fresnel reflection of IOR 1.6 and a clear coat.
zvdx::HLSLBRDFData coatedRecord(bool textured) {
  zvdx::HLSLBRDFData r;
  r.setDefaults();
  colourOf(r.inputs[0], 0.7f, 0.3f, 0.2f);
  if (textured) r.blocks[0] = bitmapBlock();
  r.brdfFlags = 0x1u | 0x2u | 0x8u | 0x400u;
  colourOf(r.inputs[4], 1.0f, 1.0f, 1.0f);
  r.inputs[6].value[0] = 0.8f;
  r.inputs[7].value[0] = 1.6f;
  colourOf(r.inputs[9], 1.0f, 1.0f, 1.0f);
  r.inputs[10].value[0] = 1.0f;
  r.inputs[11].value[0] = 0.95f;
  r.inputs[12].value[0] = 1.5f;
  return r;
}

// Both sides share one scene, and the material index of instance 0 is what switches between them.
// Geometry, light, sky and camera are set up before the loop, so their cost stays out of both
// times.
void BM_TexturedSphereSamples(benchmark::State& state) {
  BenchTexture texture;
  TextureFetcher fetcher(texture.bindings);
  test::PathTestScene scene;
  scene.textures = &fetcher;
  scene.materials.push_back(coatedRecord(true));
  test::TestMaterial floor;
  floor.diffuse = PtVec3{0.55f};
  // Second in the list, so the floor instance below refers to it as 1, while the coated record
  // pushed before it is 0. The order of the two pushes must match those numbers.
  scene.materials.push_back(floor.record());
  const int rings = 48, segments = 96;
  const test::Mesh sphere = test::sphereMesh({0, 1, 0}, 1.0f, rings, segments);
  const int sphereMesh =
      scene.addMesh(sphere, test::radialNormals(sphere, {0, 1, 0}), test::sphereUvs(rings, segments));
  scene.addInstance(sphereMesh, 0);
  scene.addInstance(
      scene.addMesh(test::Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 1);
  PathRectLight light;
  light.corner = {-0.5f, 3.0f, -0.5f};
  light.edgeU = {0, 0, 1};
  light.edgeV = {1, 0, 0};
  light.radiance = PtVec3{20.0f};
  light.visibleToRays = false;
  scene.lights.push_back(light);
  scene.environment.radiance = PtVec3{0.2f, 0.25f, 0.3f};
  scene.build();

  const int w = 96, h = 54;
  const PathCamera camera = test::pinholeCamera({0, 1.5f, -5}, {0, -0.1f, 1}, {0, 1, 0}, 0.9f, w, h);
  PathOptions options;
  double seconds[2] = {0, 0};
  int round = 0;
  for (auto _ : state) {
    // Even rounds start with the textured record, odd ones with the default material. With 30
    // rounds each goes first 15 times, so warm caches and clock drift do not favour one side.
    const bool texturedFirst = (round++ & 1) == 0;
    for (int k = 0; k < 2; ++k) {
      const int which = texturedFirst ? k : 1 - k;  // 0 textured, 1 default
      test::PathTestImage image(w, h);
      const double t0 = cpuSeconds();
      // The sphere's instance takes the textured record or the default material.
      scene.instances[0].material = which == 0 ? 0 : -1;
      // Four passes, the 4.0 of the sample count after the loop; change both together.
      test::renderPasses(scene, camera, options, image, 4);
      seconds[which] += cpuSeconds() - t0;
      benchmark::DoNotOptimize(image.sumA.data());
    }
  }
  // The samples of one side: 30 rounds of 4 passes over 96 * 54 pixels are 622080, or 0.675
  // samples per pixel of a 1280 x 720 frame. Taking 0.5 s for them gives a rate of 1.35.
  const double samples = double(state.iterations()) * 4.0 * w * h, frame = 1280.0 * 720.0;
  state.counters["textured_spp_1280x720_per_s"] = samples / seconds[0] / frame;
  state.counters["default_spp_1280x720_per_s"] = samples / seconds[1] / frame;
  state.counters["vs_default"] = seconds[1] / seconds[0];
}
BENCHMARK(BM_TexturedSphereSamples)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_BlockAgainstGraph(benchmark::State& state) {
  BenchTexture texture;
  const zvdx::HLSLTextureParam block = bitmapBlock();
  zvdx::HLSLBRDFData byBlock;
  byBlock.setDefaults();
  byBlock.blocks[0] = block;

  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* out = zvdx::addTextureParamGraph(*g, block, false);
  g->finalize("block bench", false);
  ZUtils::Table<int32_t, 0> words;
  if (!out || !g->serialize(words, false, nullptr, false)) return state.SkipWithError("no stream");
  const std::vector<int32_t> stream(words.begin(), words.end());
  // A copy, so the two records differ just in input 0's node, which here names the slot of the
  // graph's output.
  zvdx::HLSLBRDFData byGraph = byBlock;
  byGraph.inputs[0].node = int32_t(out->slot);

  benchsupport::NodeCallableTable context;
  TextureFetcher blockFetcher(texture.bindings), graphFetcher(texture.bindings);
  // The evaluator's results land here and evaluateMaterialInput reads them back through
  // graphResults, so the vector must keep its size and address while the payload uses it.
  std::vector<float> slots(size_t(g->totalSlots) + 4, 0.0f);
  constexpr int kPoints = 1000000;
  double blockSeconds = 0, graphSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    float blockSum = 0, graphSum = 0;
    // Turns an index into a repeatable point, so both sides see the same points in the same order
    // without a stored list. The top 24 bits times 2^-24 fit a float exactly and stay below 1.
    // Index 0 gives u = 0 and v about 0.236; index 1 gives u about 0.618.
    const auto point = [](int i, float& u, float& v) {
      uint32_t hsh = uint32_t(i) * 2654435761u;
      u = float(hsh >> 8) * (1.0f / 16777216.0f);
      hsh = hsh * 1664525u + 1013904223u;
      v = float(hsh >> 8) * (1.0f / 16777216.0f);
    };
    const auto runBlock = [&] {
      MaterialInputContext c;
      c.textures = &blockFetcher;
      for (int i = 0; i < kPoints; ++i) {
        point(i, c.uv[0][0], c.uv[0][1]);
        const PtVec3 r = evaluateMaterialInput(byBlock, 0, c);
        blockSum += r.x + r.y + r.z;
      }
    };
    const auto runGraph = [&] {
      zvdx::kernels::PayloadShadingNode p = benchsupport::graphPayload(stream, slots);
      p.textures = &graphFetcher;
      MaterialInputContext c;
      c.graphResults = slots.data();
      c.graphResultCount = uint32_t(slots.size());
      for (int i = 0; i < kPoints; ++i) {
        point(i, p.uvw[0][0], p.uvw[0][1]);
        // Has to run before the input is evaluated: it fills the slots for this point, which would
        // otherwise still hold the results of the point before.
        evaluateShadingGraph(p, context, g->streamStart);
        const PtVec3 r = evaluateMaterialInput(byGraph, 0, c);
        graphSum += r.x + r.y + r.z;
      }
    };
    const bool blockFirst = (round++ & 1) == 0;
    const double t0 = cpuSeconds();
    blockFirst ? runBlock() : runGraph();
    const double t1 = cpuSeconds();
    blockFirst ? runGraph() : runBlock();
    const double t2 = cpuSeconds();
    // The first interval belongs to whichever side went first. In an odd round the graph runs from
    // t0 to t1 and the block from t1 to t2.
    blockSeconds += blockFirst ? t1 - t0 : t2 - t1;
    graphSeconds += blockFirst ? t2 - t1 : t1 - t0;
    benchmark::DoNotOptimize(blockSum);
    benchmark::DoNotOptimize(graphSum);
    // The rates can be compared only if both ways give the same colours, here to 0.2 % of the sum.
    // Both sums are added in the same order, so float rounding falls much alike on them.
    if (std::fabs(blockSum - graphSum) > 2e-3f * std::fabs(blockSum))
      return state.SkipWithError("block and graph differ");
  }
  const double n = double(state.iterations()) * kPoints;
  state.counters["block_Mpoints_per_s"] = n / blockSeconds / 1e6;
  state.counters["graph_Mpoints_per_s"] = n / graphSeconds / 1e6;
  state.counters["graph_vs_block"] = blockSeconds / graphSeconds;
}
BENCHMARK(BM_BlockAgainstGraph)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
