// Shading graphs on the CPU.
//
// BM_EvaluatorAgainstDirect: a chain of 20 TexFloatOp nodes (product, sum,
// difference with constants in turn) over a million shading points, run by
// the node-stream evaluator with CallShader dispatched by callable index to
// the node callables, against the same expression written out in C++. Each
// point changes the chain's first input in both. Counters: `Mpoints_per_s`
// of each and `vs_direct`, the evaluator's rate over the direct one.
//
// BM_BakeThroughDispatchRays: the same chain baked by the scene over a
// 1000 x 1000 texture (a million texels, each one evaluation of the graph
// through DispatchRays on the software device with the pipeline's node
// callables), against a bake of a one-node graph (what the bake itself
// costs) and the direct C++ loop. Counters: `chain_Mpoints_per_s`,
// `one_node_Mpoints_per_s`, `direct_Mpoints_per_s`, `vs_direct`, and
// `ns_per_node`, the chain's extra time per texel over its 19 extra nodes.
//
// BM_IncrementalUpload: 10,000 graphs of three nodes uploaded through the
// hub's shading graph manager onto one software device; one value of one
// graph changes and an incremental upload follows, against a full upload of
// the same graphs. Counters: milliseconds of each with the submission and
// wait for its copies (`incremental_share`), and of the upload call alone
// (`call_share`).
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "default_scene.h"
#include "node_callable_table.h"
#include "platform/d3d12/d3d12_device.h"
#include "utils/core/table.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

using CallableTable = benchsupport::NodeCallableTable;

constexpr int kChain = 20;
constexpr int kPoints = 1000000;
constexpr float kOperand[3] = {1.001f, 0.25f, 0.125f};

float directChain(float x) {
  for (int i = 0; i < kChain; ++i) x = i % 3 == 0 ? x * kOperand[0] : i % 3 == 1 ? x + kOperand[1] : x - kOperand[2];
  return x;
}

void BM_EvaluatorAgainstDirect(benchmark::State& state) {
  const ZUtils::Table<zvdx::Device*, 100> noDevices;
  zvdx::ShadingGraphManager manager(noDevices, nullptr);
  zvdx::ShadingGraph* g = manager.createGraph();
  const char* outputs[3] = {"product", "sum", "difference"};
  zvdx::ShadingNodeInstance* previous = nullptr;
  const int32_t first = g->addFloatConstant(0.0f);
  for (int i = 0; i < kChain; ++i) {
    zvdx::ShadingNodeInstance* n = g->addNode("TexFloatOp");
    n->selectOutput(outputs[i % 3], zvdx::kParamTexFloat);
    n->param("float_a")->value.tex.input = previous ? int32_t(previous->index) : first;
    n->param("float_b")->value.tex.input = g->addFloatConstant(kOperand[i % 3]);
    n->isOutput = i == kChain - 1;
    previous = n;
  }
  g->finalize("chain", false);
  if (!manager.uploadNodes(false, nullptr, false, nullptr, nullptr) || g->streamStart < 0)
    return state.SkipWithError("no stream");
  std::vector<int32_t> stream(manager.nodeStream.begin(), manager.nodeStream.end());
  const uint32_t firstInput = uint32_t(g->nodes[0]->streamEndWord - 8 + 5);  // float_a of the first record
  const uint32_t resultSlot = uint32_t(previous->slot);

  CallableTable context;
  std::vector<float> slots(size_t(g->totalSlots), 0.0f);
  double evaluatorSeconds = 0, directSeconds = 0;
  for (auto _ : state) {
    zvdx::kernels::PayloadShadingNode p = benchsupport::graphPayload(stream, slots);
    float sum = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
      stream[firstInput] = std::bit_cast<int32_t>(float(i) * 1e-6f);
      zvdx::kernels::evaluateShadingGraph(p, context, g->streamStart);
      sum += slots[resultSlot];
    }
    benchmark::DoNotOptimize(sum);
    evaluatorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    float direct = 0;
    t0 = Clock::now();
    for (int i = 0; i < kPoints; ++i) {
      float x = float(i) * 1e-6f;
      benchmark::DoNotOptimize(x);
      direct += directChain(x);
    }
    benchmark::DoNotOptimize(direct);
    directSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (std::fabs(sum - direct) > 1e-3f * std::fabs(direct)) return state.SkipWithError("results differ");
  }
  const double iterations = double(state.iterations());
  state.counters["evaluator_Mpoints_per_s"] = kPoints * iterations / evaluatorSeconds / 1e6;
  state.counters["direct_Mpoints_per_s"] = kPoints * iterations / directSeconds / 1e6;
  state.counters["vs_direct"] = directSeconds / evaluatorSeconds;
}
BENCHMARK(BM_EvaluatorAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// A chain of kChain TexFloatOp nodes over the constant `first` (length 1: one node).
zvdx::ShadingNodeInstance* addChain(zvdx::ShadingGraph& g, int length, float first) {
  const char* outputs[3] = {"product", "sum", "difference"};
  zvdx::ShadingNodeInstance* previous = nullptr;
  const int32_t firstInput = g.addFloatConstant(first);
  for (int i = 0; i < length; ++i) {
    zvdx::ShadingNodeInstance* n = g.addNode("TexFloatOp");
    n->selectOutput(outputs[i % 3], zvdx::kParamTexFloat);
    n->param("float_a")->value.tex.input = previous ? int32_t(previous->index) : firstInput;
    n->param("float_b")->value.tex.input = g.addFloatConstant(kOperand[i % 3]);
    n->isOutput = i == length - 1;
    previous = n;
  }
  g.finalize("chain", false);
  return previous;
}

void BM_BakeThroughDispatchRays(benchmark::State& state) {
  constexpr int kSide = 1000;
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
    return state.SkipWithError("no device");
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub.createCore(64, 64, 0));
  if (!core || !core->scene || !core->changeResolution(64, 64)) return state.SkipWithError("no core");
  core->refreshShaderTables();
  if (!benchscene::buildDefaultScene(*core)) return state.SkipWithError("no scene");
  for (int i = 0; i < 2; ++i) core->renderFrame(0, nullptr, nullptr);
  zvdx::ShadingGraphManager& manager = *hub.context->shadingGraphs;
  zvdx::ShadingGraph* chainGraph = manager.createGraph();
  const zvdx::ShadingNodeInstance* chain = addChain(*chainGraph, kChain, 0.5f);
  zvdx::ShadingGraph* oneGraph = manager.createGraph();
  const zvdx::ShadingNodeInstance* one = addChain(*oneGraph, 1, 0.5f);
  if (!manager.uploadNodes(false, nullptr, false, nullptr, nullptr)) return state.SkipWithError("no upload");
  zvdx::Scene& scene = *core->scene;
  zvdx::Scene::TextureBakeRequest request;
  request.width = request.height = kSide;
  const auto bake = [&](const zvdx::ShadingGraph* g, const zvdx::ShadingNodeInstance* n, float& value) {
    zvdx::TextureHandle handle;
    ZUtils::PtrArray<int32_t> pixels;
    int32_t pitch = 0;
    const auto t0 = Clock::now();
    scene.bakeTexture(handle, g, n, request, &pixels, &pitch);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    value = pixels.count() ? std::bit_cast<float>(pixels[0]) : std::nanf("");
    handle.release();
    return s;
  };
  double chainSeconds = 0, oneSeconds = 0, directSeconds = 0;
  for (auto _ : state) {
    float chainValue = 0, oneValue = 0;
    chainSeconds += bake(chainGraph, chain, chainValue);
    oneSeconds += bake(oneGraph, one, oneValue);
    float direct = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kSide * kSide; ++i) {
      float x = 0.5f;
      benchmark::DoNotOptimize(x);
      direct += directChain(x);
    }
    benchmark::DoNotOptimize(direct);
    directSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (std::fabs(chainValue - directChain(0.5f)) > 1e-4f) return state.SkipWithError("the bake differs");
  }
  const double points = double(kSide) * kSide * double(state.iterations());
  state.counters["chain_Mpoints_per_s"] = points / chainSeconds / 1e6;
  state.counters["one_node_Mpoints_per_s"] = points / oneSeconds / 1e6;
  state.counters["direct_Mpoints_per_s"] = points / directSeconds / 1e6;
  state.counters["vs_direct"] = directSeconds / chainSeconds;
  state.counters["ns_per_node"] = (chainSeconds - oneSeconds) / points / (kChain - 1) * 1e9;
}
BENCHMARK(BM_BakeThroughDispatchRays)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IncrementalUpload(benchmark::State& state) {
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
    return state.SkipWithError("no device");
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  zvdx::ShadingGraphManager& manager = *hub.context->shadingGraphs;
  zvdx::CommandWrapper& direct = *hub.context->devices[0]->directWrapper;
  constexpr int kGraphs = 10000;
  std::vector<zvdx::ShadingNodeInstance*> changing;
  for (int k = 0; k < kGraphs; ++k) {
    zvdx::ShadingGraph* g = manager.createGraph();
    zvdx::ShadingNodeInstance* color = g->addNode("TexAColor");
    color->selectOutput(nullptr, zvdx::kParamTexAColor);
    color->param("texture")->value.tex.input = g->addAColorConstant(float(k), 1, 2, 1);
    zvdx::ShadingNodeInstance* op = g->addNode("TexAColorOp");
    op->selectOutput("result_a", zvdx::kParamTexAColor);
    op->param("color_a")->value.tex.input = int32_t(color->index);
    op->param("mult_a")->value.tex.input = g->addFloatConstant(0.5f);
    zvdx::ShadingNodeInstance* out = g->addNode("TexInvert");
    out->selectOutput(nullptr, zvdx::kParamTexAColor);
    out->param("texture")->value.tex.input = int32_t(op->index);
    out->isOutput = true;
    g->finalize("bench", false);
    changing.push_back(color);
  }
  if (!manager.uploadNodes(false, nullptr, false, nullptr, nullptr)) return state.SkipWithError("no upload");
  // The upload call and, apart, the submission of its copies.
  double callMs = 0;
  const auto timed = [&](auto&& upload) {
    direct.execute();
    direct.waitForIdle();
    const auto t0 = Clock::now();
    upload();
    const auto t1 = Clock::now();
    direct.execute();
    direct.waitForIdle();
    callMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  double fullMs = 0, incrementalMs = 0, fullCallMs = 0, incrementalCallMs = 0;
  int step = 0;
  for (auto _ : state) {
    fullMs += timed([&] {
      manager.graphsChanged = true;
      manager.uploadNodes(false, nullptr, false, nullptr, nullptr);
    });
    fullCallMs += callMs;
    zvdx::ShadingNodeInstance* node = changing[size_t(step++ * 7919 % kGraphs)];
    node->graph->constants[0][1] += 1.0f;
    node->paramsChanged = true;
    node->graph->markDirty();
    bool changed = false;
    incrementalMs += timed([&] { manager.uploadNodes(true, &changed, false, nullptr, nullptr); });
    incrementalCallMs += callMs;
    if (changed) return state.SkipWithError("an incremental upload moved the stream");
  }
  const double n = double(state.iterations());
  state.counters["full_ms"] = fullMs / n;
  state.counters["incremental_ms"] = incrementalMs / n;
  state.counters["incremental_share"] = incrementalMs / fullMs;
  state.counters["full_call_ms"] = fullCallMs / n;
  state.counters["incremental_call_ms"] = incrementalCallMs / n;
  state.counters["call_share"] = incrementalCallMs / fullCallMs;
  state.counters["stream_words"] = double(manager.nodeStream.count);
}
BENCHMARK(BM_IncrementalUpload)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
