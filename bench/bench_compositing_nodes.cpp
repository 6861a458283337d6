// Compositing node callables on the CPU.
//
// BM_LayeredAgainstDirect: a graph of one TexLayered node of ten constant
// layers (alphas from 0.3 to 0.9, blend modes normal, multiply, screen, add,
// overlay, darken, lighten, difference, soft light over the bottom layer)
// evaluated over a million shading points by the node-stream evaluator, the
// bottom layer's colour changing at every point, against a plain C++ loop of
// the same blends. Counters: `evaluator_Mpoints_per_s`,
// `direct_Mpoints_per_s` and `vs_direct`, the evaluator's rate over the
// direct one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "node_callable_table.h"
#include "utils/core/table.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

using CallableTable = benchsupport::NodeCallableTable;

constexpr int kLayers = 10;
constexpr int kPoints = 1000000;
// Top first; the last is the bottom layer, whose colour the points change.
constexpr int32_t kModes[kLayers] = {1, 6, 10, 3, 15, 5, 9, 20, 16, 1};

float layerColor(int layer, int channel) { return 0.1f + 0.08f * float(layer) + 0.05f * float(channel); }
float layerAlpha(int layer) { return layer == kLayers - 1 ? 1.0f : 0.3f + 0.06f * float(layer); }

float directBlend(int32_t mode, float b, float t) {
  switch (mode) {
    case 3: return b + t;
    case 5: return std::min(b, t);
    case 6: return b * t;
    case 9: return std::max(b, t);
    case 10: return 1.0f - (1.0f - b) * (1.0f - t);
    case 15: return b < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - b) * (1.0f - t);
    case 16: return (1.0f - 2.0f * t) * b * b + 2.0f * t * b;
    case 20: return std::fabs(b - t);
    default: return t;
  }
}

// The same layers in plain C++: the bottom over transparent black, then each layer up.
float directLayers(const float* bottom) {
  float c[3] = {bottom[0], bottom[1], bottom[2]};
  for (int i = kLayers - 2; i >= 0; --i) {
    const float a = layerAlpha(i);
    for (int k = 0; k < 3; ++k) c[k] += (directBlend(kModes[i], c[k], layerColor(i, k)) - c[k]) * a;
  }
  return c[0] + c[1] + c[2];
}

void BM_LayeredAgainstDirect(benchmark::State& state) {
  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* n = g->addNode("TexLayered");
  n->selectOutput(nullptr, zvdx::kParamTexAColor);
  n->isOutput = true;
  zvdx::ShadingNodeParamValue* textures = n->param("textures");
  textures->setListCount(kLayers);
  for (int i = 0; i < kLayers; ++i) {
    textures->value.elements[i].input = g->addAColorConstant(layerColor(i, 0), layerColor(i, 1), layerColor(i, 2),
                                                             layerAlpha(i));
    textures->value.elements[i].connected = 1;
  }
  n->param("blend_modes")->setWords(kModes, kLayers);
  g->finalize("layers", false);
  if (!manager.uploadNodes(false, nullptr, false, nullptr, nullptr) || g->streamStart < 0)
    return state.SkipWithError("no stream");
  std::vector<int32_t> stream(manager.nodeStream.begin(), manager.nodeStream.end());
  const uint32_t record = uint32_t(g->streamStart);
  const uint32_t bottom = record + uint32_t(stream[record + 5]) + 4 * (kLayers - 1);  // the last element's words
  const uint32_t resultSlot = uint32_t(n->slot);

  CallableTable context;
  std::vector<float> slots(size_t(g->totalSlots), 0.0f);
  double evaluatorSeconds = 0, directSeconds = 0;
  for (auto _ : state) {
    zvdx::kernels::PayloadShadingNode p = benchsupport::graphPayload(stream, slots);
    double sum = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
      const float x = float(i) * 1e-6f;
      stream[bottom] = std::bit_cast<int32_t>(x);
      stream[bottom + 1] = std::bit_cast<int32_t>(1.0f - x);
      stream[bottom + 2] = std::bit_cast<int32_t>(0.5f * x);
      zvdx::kernels::evaluateShadingGraph(p, context, int32_t(record));
      sum += slots[resultSlot] + slots[resultSlot + 1] + slots[resultSlot + 2];
    }
    benchmark::DoNotOptimize(sum);
    evaluatorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    double direct = 0;
    t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
      float x = float(i) * 1e-6f;
      benchmark::DoNotOptimize(x);
      const float b[3] = {x, 1.0f - x, 0.5f * x};
      direct += directLayers(b);
    }
    benchmark::DoNotOptimize(direct);
    directSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (std::fabs(sum - direct) > 1e-4 * std::fabs(direct)) return state.SkipWithError("results differ");
  }
  const double iterations = double(state.iterations());
  state.counters["evaluator_Mpoints_per_s"] = kPoints * iterations / evaluatorSeconds / 1e6;
  state.counters["direct_Mpoints_per_s"] = kPoints * iterations / directSeconds / 1e6;
  state.counters["vs_direct"] = directSeconds / evaluatorSeconds;
}
BENCHMARK(BM_LayeredAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
