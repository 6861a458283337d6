// Path-traced samples per second of a diffuse plane lit by many point
// lights, the light tree on: 1,000 lights beside 10 in the same run. With
// the tree a vertex draws a fixed number of picks, so the rate should hold
// up as lights are added (the tree walk grows with its depth only).
// `samples_per_second` per case, side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_selection.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"

namespace {

using namespace zvdx::kernels;
using zvdx::HLSLLightData;
using zvdx::HLSLLightTreeNode;

// The record is zeroed first, so fields not set here are 0, and the tree index stays -1 until
// buildTree assigns a leaf. The axes swap Y and Z: local Z points along world +Y.
HLSLLightData pointLight(PtVec3 p, float intensity) {
  HLSLLightData r;
  std::memset(&r, 0, sizeof r);
  r.typeAndFlags = 0x80u;
  r.lightTreeNodeIdx = r.texID = r.impMapTexID = -1;
  r.diffuseContribution = r.specularContribution = 1.0f;
  r.color[0] = r.color[1] = r.color[2] = intensity;
  r.tmX[0] = r.tmY[2] = r.tmZ[1] = 1.0f;
  r.pos[0] = p.x;
  r.pos[1] = p.y;
  r.pos[2] = p.z;
  return r;
}

// A median-split tree laid out like the scene's (children after parents).
void buildTree(std::vector<HLSLLightData>& records, std::vector<int32_t> items, int32_t parent, size_t node,
               std::vector<HLSLLightTreeNode>& nodes) {
  // The bounds start inverted so that the first light sets both ends. The items must not be empty:
  // an empty list never reaches the single-light stop below and would recurse without end.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (int32_t i : items)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], records[size_t(i)].pos[a]);
      hi[a] = std::max(hi[a], records[size_t(i)].pos[a]);
    }
  int axis = 0;
  float d2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    nodes[node].pos[a] = 0.5f * (lo[a] + hi[a]);
    d2 += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  // Squared diagonal of the box around the light positions, so a leaf gets 0.
  nodes[node].sizeSqr = d2;
  nodes[node].parentIdx = parent;
  if (items.size() == 1) {
    nodes[node].lightIdx = items[0];
    records[size_t(items[0])].lightTreeNodeIdx = int32_t(node);
    return;
  }
  std::sort(items.begin(), items.end(),
            [&](int32_t a, int32_t b) { return records[size_t(a)].pos[axis] < records[size_t(b)].pos[axis]; });
  // Both children are appended before either recursion, which keeps them adjacent at c and c + 1.
  // The resize may move the array, hence nodes are addressed by index throughout.
  const size_t c = nodes.size();
  nodes.resize(c + 2);
  // An inner node stores its first child complemented, so a negative value marks it apart from a
  // leaf's light index. With three lights the root holds ~1 = -2, its children are nodes 1 and 2,
  // and node 2 splits into 3 and 4.
  nodes[node].lightIdx = ~int32_t(c);
  const auto mid = items.begin() + std::ptrdiff_t(items.size() / 2);
  buildTree(records, {items.begin(), mid}, int32_t(node), c, nodes);
  buildTree(records, {mid, items.end()}, int32_t(node), c + 1, nodes);
}

void BM_PathTracedPointLights(benchmark::State& state) {
  const int lightCount = int(state.range(0));
  test::PathTestScene scene;
  test::TestMaterial plane;
  plane.diffuse = PtVec3{0.8f};
  scene.materials.push_back(plane.record());
  // Both triangles are wound so that their geometric normal points to +Y, the side of the lights
  // and the ray origins.
  scene.addInstance(
      scene.addMesh(test::Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  // The fixed seed repeats the layout, and the 10 lights are the first ten of the 1,000.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> xz(-15.0f, 15.0f), y(0.5f, 4.0f);
  std::vector<HLSLLightData> records;
  for (int i = 0; i < lightCount; ++i) records.push_back(pointLight({xz(rng), y(rng), xz(rng)}, 1.0f));
  // The root must exist beforehand, since buildTree writes its node before adding children.
  std::vector<HLSLLightTreeNode> nodes(1);
  std::vector<int32_t> items(records.size());
  std::iota(items.begin(), items.end(), 0);
  // Runs before the records go to the scene because it fills in their leaf indices.
  buildTree(records, items, -1, 0, nodes);
  for (const HLSLLightData& r : records) scene.addLightRecord(r);
  scene.build();
  const std::vector<float> power = lightTreeNodePowers(nodes, records);

  zvdx::RenderConstants rc{};
  rc.numTotalBounces = 4;
  rc.enableLights = 1;
  rc.enableLightTree = 1;
  rc.lightTreeNumSamples = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  test::PathTestTracer tracer(scene, o);
  tracer.lightTree = {nodes, power, 0};

  constexpr int kPixels = 64 * 64;
  uint32_t frame = 0;
  for (auto _ : state) {
    for (int p = 0; p < kPixels; ++p) {
      // Targets step by 0.3125 from -10 to 9.6875, well inside the plane; pixel 65 aims at
      // (-9.6875, 0, -9.6875).
      const float x = -10.0f + 20.0f * float(p % 64) / 64.0f, z = -10.0f + 20.0f * float(p / 64) / 64.0f;
      const PtVec3 target{x, 0.0f, z}, from{x * 0.9f, 6.0f, z * 0.9f - 3.0f};
      PathSampler sampler(uint32_t(p), frame, 3);
      benchmark::DoNotOptimize(tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o));
    }
    ++frame;
  }
  // A sample here is one traced path, 4,096 per iteration.
  state.counters["samples_per_second"] =
      benchmark::Counter(double(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PathTracedPointLights)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
