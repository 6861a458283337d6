// Adding 100,000 objects on three levels (1,000 at root level, 9,000 under
// them, 90,000 under those) to a transform tree, against a plain loop that
// decomposes the same world matrices and appends the records to a
// std::vector. The tree also stores each parented object's local transform
// (a double-precision inverse of the parent's world and a second
// decomposition), links it in the object graph and enters its name, path
// and instance into their indexes. The object graph's links alone, which the
// tree makes one per object, are measured with the same objects for
// reference.
//
// BM_SideBySide runs the loop and the tree in turns and reports both times
// (milliseconds per 100,000 objects) and the tree's over the loop's, so that
// a busy moment of a shared machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/transform_tree.h"

namespace {

using zvdx::DecomposedTransform;
using zvdx::MovableUID;
using zvdx::TransformTree;

constexpr int kRoots = 1000;
constexpr int kChildren = 9000;
constexpr int kObjects = 100000;

struct Input {
  MovableUID parent;
  ZUtils::Transform world;
  ZUtils::CharString name;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> v;
    std::mt19937 rng(102);
    std::uniform_real_distribution<float> unit(-1, 1), size(0.5f, 2.0f);
    for (int i = 0; i < kObjects; ++i) {
      MovableUID parent = -1;
      if (i >= kRoots + kChildren)
        parent = kRoots + std::uniform_int_distribution<int>(0, kChildren - 1)(rng);
      else if (i >= kRoots)
        parent = std::uniform_int_distribution<int>(0, kRoots - 1)(rng);
      // Rotation about z, a scale per axis and an offset.
      const float angle = 3.0f * unit(rng), c = std::cos(angle), s = std::sin(angle);
      const float sx = size(rng), sy = size(rng), sz = size(rng);
      const ZUtils::Matrix m({c * sx, s * sx, 0}, {-s * sy, c * sy, 0}, {0, 0, sz});
      v.push_back({parent,
                   {m, {10 * unit(rng), 10 * unit(rng), 10 * unit(rng)}},
                   ZUtils::CharString(("object" + std::to_string(i)).c_str())});
    }
    return v;
  }();
  return all;
}

void plainLoop() {
  std::vector<TransformTree::ObjectRecord> records;
  int32_t id = 0;
  for (const Input& in : inputs()) {
    TransformTree::ObjectRecord record;
    record.parent = in.parent;
    record.instanceId = id;
    record.nameIndex = id++;
    record.ownTransform = DecomposedTransform::decompose(in.world);
    records.push_back(record);
  }
  benchmark::DoNotOptimize(records.data());
}

struct TreeScene {
  zvdx::Graph graph;
  TransformTree tree{nullptr, graph, nullptr};
};

void fillTree(TreeScene& scene) {
  int32_t instance = 0;
  for (const Input& in : inputs())
    scene.tree.addObject(in.world, {}, in.name, in.name, in.parent, true, instance++, 1);
  benchmark::DoNotOptimize(scene.tree.recordCount());
}

void perObject(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["per_object"] = benchmark::Counter(
      double(state.iterations()) * kObjects, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
  inputs();
  for (auto _ : state) plainLoop();
  perObject(state);
}

void BM_TransformTree(benchmark::State& state) {
  inputs();
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<TreeScene>();
    state.ResumeTiming();
    fillTree(*scene);
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  perObject(state);
}

void BM_GraphLinksAlone(benchmark::State& state) {
  inputs();
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = std::make_unique<zvdx::Graph>();
    state.ResumeTiming();
    MovableUID id = 0;
    for (const Input& in : inputs())
      graph->connect({zvdx::Graph::kObjectNode, id++, "parent"},
                     {zvdx::Graph::kObjectNode, in.parent, "children"}, 1);
    benchmark::DoNotOptimize(graph->connectionCount());
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  perObject(state);
}

void BM_SideBySide(benchmark::State& state) {
  inputs();
  using Clock = std::chrono::steady_clock;
  double plainSeconds = 0, treeSeconds = 0;
  for (auto _ : state) {
    auto scene = std::make_unique<TreeScene>();
    const auto t0 = Clock::now();
    plainLoop();
    const auto t1 = Clock::now();
    fillTree(*scene);
    const auto t2 = Clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    treeSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["plain_ms"] = 1e3 * plainSeconds / n;
  state.counters["tree_ms"] = 1e3 * treeSeconds / n;
  state.counters["tree_ns_per_object"] = 1e9 * treeSeconds / n / kObjects;
  state.counters["tree_over_plain"] = treeSeconds / plainSeconds;
}

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TransformTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GraphLinksAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
