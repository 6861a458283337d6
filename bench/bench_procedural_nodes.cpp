// Procedural node graphs on the CPU.
//
// BM_NoiseGraph, BM_CellularGraph: a graph of a coordinate node (TexAColor,
// its constant rewritten with each point's (u, v, w)) feeding a TexNoise
// (four octaves) or a TexCellular node (Poisson density 2, one iteration),
// run by the node-stream evaluator over a million shading points, against a
// plain C++ loop calling the same noise functions with the same parameters
// over the same points. Counters: `graph_Mpoints_per_s`,
// `direct_Mpoints_per_s` and `vs_direct`, the graph's rate over the loop's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "node_callable_table.h"
#include "utils/core/table.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/kernels/shading_noise.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/shading_node_instance.h"
#include "zvdx/shading/shading_node_type.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace noise = zvdx::kernels::noise;

using CallableTable = benchsupport::NodeCallableTable;

constexpr int kPoints = 1000000;

// What compare() needs of a finished graph, copied out of the manager. A start of -1 means that
// the upload failed or gave the graph no stream.
struct Graph {
  std::vector<int32_t> stream;
  int32_t start = -1;
  // An index into the stream. Zero means not found, which is unambiguous because a found constant
  // lies at least four words in.
  uint32_t coordinateWord = 0;  // the coordinate node's constant
  uint32_t resultSlot = 0;
  uint32_t slots = 0;
  std::vector<float> cdf;  // TexCellular's derived probabilities
};

// A coordinate node feeding a node of `type` that `configure` sets up.
template <class F>
Graph buildGraph(zvdx::ShadingGraphManager& manager, const char* type, F&& configure) {
  // The type's identity test is cleared before any graph is built, because compare() needs the
  // coordinate node to be present in the final stream, where it rewrites the constant.
  if (const zvdx::ShadingNodeType* t = manager.findPlugin("TexAColor"))
    const_cast<zvdx::ShadingNodeType*>(t)->isIdentity = nullptr;
  Graph out;
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* uvw = g->addNode("TexAColor");
  zvdx::ShadingNodeInstance* node = g->addNode(type);
  uvw->selectOutput(nullptr, zvdx::kParamTexAColor);
  node->selectOutput(nullptr, zvdx::kParamTexAColor);
  node->isOutput = true;
  // An input is either the index of a constant or that of another node. Setting present as well
  // marks the parameter as supplied.
  const auto feed = [&](zvdx::ShadingNodeInstance* n, const char* name, int32_t input) {
    n->param(name)->value.tex.input = input;
    n->param(name)->present = 1;
  };
  // The zeros only reserve the constant's words; compare() overwrites the first three for every
  // point.
  feed(uvw, "texture", g->addAColorConstant(0, 0, 0, 0));
  feed(node, "uvwgen", int32_t(uvw->index));
  configure(*g, *node, feed);
  g->finalize(type, false);
  if (!manager.uploadNodes(false, nullptr, false, nullptr, nullptr) || g->streamStart < 0) return out;
  out.stream.assign(manager.nodeStream.begin(), manager.nodeStream.end());
  out.start = g->streamStart;
  // Walks the records from the graph's start: word 0 is the node type's id, word 1 the record's
  // length in words, and a negative id ends the stream. A record at 20 with length 12 leads to the
  // next at 32, so lengths must be positive.
  for (int32_t at = g->streamStart; at + 1 < int32_t(out.stream.size()) && out.stream[size_t(at)] >= 0;
       at += out.stream[size_t(at) + 1]) {
    if (out.stream[size_t(at)] == int32_t(uvw->desc->id)) out.coordinateWord = uint32_t(at + 4);
    // The probabilities are derived values, so they are read only after the upload. The direct
    // loop then uses the very numbers the graph uses.
    if (out.stream[size_t(at)] == int32_t(node->desc->id) && node->param("probabilities")) {
      const zvdx::ShadingNodeParamValue* p = node->param("probabilities");
      out.cdf.assign(p->value.floats, p->value.floats + p->count);
    }
  }
  out.resultSlot = uint32_t(node->slot);
  out.slots = uint32_t(g->totalSlots);
  return out;
}

std::vector<noise::Vec3> randomPoints() {
  std::mt19937 rng(82);
  std::uniform_real_distribution<float> coord(0.0f, 10.0f);
  std::vector<noise::Vec3> points(kPoints);
  for (noise::Vec3& p : points) p = {coord(rng), coord(rng), coord(rng)};
  return points;
}

// Runs the graph and the direct function over the points; both give red.
template <class Direct>
void compare(benchmark::State& state, const Graph& graph, Direct&& direct) {
  // Without the coordinate word every point would be evaluated at the same place, so such a graph
  // is refused before anything is timed.
  if (graph.start < 0 || graph.coordinateWord == 0) return state.SkipWithError("no graph");
  const std::vector<noise::Vec3> points = randomPoints();
  // The stream is copied because the loop writes each point into it. The payload works on this
  // copy and on the slots, so both must stay in place while it is used.
  std::vector<int32_t> stream = graph.stream;
  std::vector<float> slots(std::max<size_t>(graph.slots, 1), 0.0f);
  ZUtils::Table<int> perlin;
  zvdx::buildPerlinNoiseTable(perlin);
  CallableTable context;
  double graphSeconds = 0, directSeconds = 0;
  for (auto _ : state) {
    zvdx::kernels::PayloadShadingNode p = benchsupport::graphPayload(stream, slots);
    p.noiseTable = perlin.items;
    double sum = 0;
    auto t0 = Clock::now();
    for (const noise::Vec3& q : points) {
      // The stream holds integers, so a coordinate is stored by its bit pattern: 1.0f becomes
      // 0x3F800000, not 1. These three writes count towards the graph's time.
      stream[graph.coordinateWord] = std::bit_cast<int32_t>(q.x);
      stream[graph.coordinateWord + 1] = std::bit_cast<int32_t>(q.y);
      stream[graph.coordinateWord + 2] = std::bit_cast<int32_t>(q.z);
      zvdx::kernels::evaluateShadingGraph(p, context, graph.start);
      sum += slots[graph.resultSlot];
    }
    graphSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    double directSum = 0;
    t0 = Clock::now();
    for (const noise::Vec3& q : points) {
      noise::Vec3 v = q;
      // Makes the compiler treat the point as unknown, so that it evaluates the function point by
      // point, as the graph does.
      benchmark::DoNotOptimize(v);
      directSum += direct(perlin.items, v);
    }
    directSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    // Only the sums are compared, with a relative tolerance: a direct sum of 500,000 allows a
    // difference of 50. This guards against timing two different functions.
    if (std::fabs(sum - directSum) > 1e-4 * std::fabs(directSum)) return state.SkipWithError("results differ");
  }
  const double iterations = double(state.iterations());
  state.counters["graph_Mpoints_per_s"] = kPoints * iterations / graphSeconds / 1e6;
  state.counters["direct_Mpoints_per_s"] = kPoints * iterations / directSeconds / 1e6;
  // Both sides handle equally many points, so the ratio of rates is the inverse ratio of times:
  // 0.5 s direct against 2 s for the graph gives 0.25.
  state.counters["vs_direct"] = directSeconds / graphSeconds;
}

void BM_NoiseGraph(benchmark::State& state) {
  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  const Graph graph = buildGraph(manager, "TexNoise", [](zvdx::ShadingGraph&, zvdx::ShadingNodeInstance& n, auto) {
    n.param("frequency1")->value.f = 4.0f;
    n.param("frequency_mult")->value.f = 1.0f;
    n.param("amplitude1")->value.f = 1.0f;
    n.param("amplitude_mult")->value.f = 1.0f;
    n.param("octaves")->value.i = 4;
    n.param("persistence")->value.f = 0.5f;
    n.param("frequency_ratio")->value.f = 2.0f;
    n.param("color2")->value.v[0] = 1.0f;
  });
  // Repeats the node's red by hand: the frequency of 4 scales the point, and noise from -1 to 1
  // maps to 0 to 1, so -0.5 gives 0.25. Persistence and frequency ratio come from Fractal's
  // defaults, which must agree with the values set on the node.
  compare(state, graph, [](const int32_t* table, noise::Vec3 q) {
    noise::Fractal f;
    f.octaves = 4;
    const float v = noise::fractal(table, {q.x * 4.0f, q.y * 4.0f, q.z * 4.0f}, 0.0f, f);
    return 0.5f + 0.5f * v;
  });
}
// The reported time spans both loops of an iteration; the counters separate the graph from the
// direct calls.
BENCHMARK(BM_NoiseGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CellularGraph(benchmark::State& state) {
  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  const Graph graph =
      buildGraph(manager, "TexCellular", [](zvdx::ShadingGraph& g, zvdx::ShadingNodeInstance& n, auto feed) {
        n.param("size")->value.f = 0.2f;
        n.param("spread")->value.f = 1.0f;
        n.param("density")->value.f = 2.0f;
        n.param("low")->value.f = 0.1f;
        n.param("middle")->value.f = 0.3f;
        n.param("high")->value.f = 0.6f;
        feed(&n, "center_color", g.addAColorConstant(1, 1, 1, 1));
        feed(&n, "edge_color", g.addAColorConstant(0.5f, 0, 0, 1));
        feed(&n, "bg_color", g.addAColorConstant(0, 0, 0.5f, 1));
      });
  const std::vector<float> cdf = graph.cdf;
  if (cdf.size() != 11) return state.SkipWithError("no probabilities");
  compare(state, graph, [&cdf](const int32_t*, noise::Vec3 q) {
    // Multiplying by 5 is dividing by the node's size of 0.2. The count of 11 is why any other
    // number of probabilities is refused above.
    const float d = noise::cellular({q.x * 5.0f, q.y * 5.0f, q.z * 5.0f}, cdf.data(), 11, 0).f1;
    // Red falls from 1 at the centre through 0.5 at the edge to 0 in the background, linearly
    // between the three thresholds: d = 0.2 gives 0.75 and d = 0.45 gives 0.25. Changing a
    // threshold or a colour on the node means changing it here too, or the sums will differ.
    if (d < 0.1f) return 1.0f;
    if (d < 0.3f) return 1.0f - 0.5f * (d - 0.1f) / 0.2f;
    if (d < 0.6f) return 0.5f - 0.5f * (d - 0.3f) / 0.3f;
    return 0.0f;
  });
}
BENCHMARK(BM_CellularGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
