// A world-space rotation of one root object with 100,000 descendants on three
// levels (1,000 children, 9,000 grandchildren, 90,000 below those) through
// the transform tree's applyTransformation with a no-op callback, against a
// plain loop that composes the same 100,000 transforms with their parents'
// world transforms and decomposes the products into a std::vector. The tree
// also walks its children through the object graph, stores into its world
// table and calls the callback for every object (each has an instance).
//
// BM_SideBySide runs the loop and the tree in turns and reports both times
// (milliseconds per 100,000 objects) and the tree's over the loop's, so that
// a busy moment of a shared machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"

namespace {

using zvdx::DecomposedTransform;
using zvdx::MovableUID;
using zvdx::TransformTree;

constexpr int kLevel1 = 1000;
constexpr int kLevel2 = 9000;
constexpr int kDescendants = 100000;

ZUtils::Transform compose(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  return {a.m * b.m, a.m * b.offset + a.offset};
}

struct Scene {
  zvdx::Graph graph;
  TransformTree tree{nullptr, graph, nullptr};
  MovableUID root = -1;
  // Index i + 1 of the plain loop's arrays is object i of the tree's
  // descendants; entry 0 is the root.
  std::vector<int32_t> parent;
  std::vector<ZUtils::Transform> local;
};

std::unique_ptr<Scene> makeScene() {
  auto scene = std::make_unique<Scene>();
  std::mt19937 rng(103);
  std::uniform_real_distribution<float> unit(-1, 1), size(0.5f, 2.0f);
  auto placement = [&]() {
    const float angle = 3.0f * unit(rng), c = std::cos(angle), s = std::sin(angle);
    const float sx = size(rng), sy = size(rng), sz = size(rng);
    return ZUtils::Transform{ZUtils::Matrix({c * sx, s * sx, 0}, {-s * sy, c * sy, 0}, {0, 0, sz}),
                             {10 * unit(rng), 10 * unit(rng), 10 * unit(rng)}};
  };
  std::vector<ZUtils::Transform> world{placement()};
  scene->root = scene->tree.addObject(world[0], {}, "Root", "Root", -1, false, 0, 1);
  scene->parent.push_back(-1);
  scene->local.push_back(world[0]);
  for (int i = 0; i < kDescendants; ++i) {
    int32_t p = 0;
    if (i >= kLevel1 + kLevel2)
      p = 1 + kLevel1 + std::uniform_int_distribution<int>(0, kLevel2 - 1)(rng);
    else if (i >= kLevel1)
      p = 1 + std::uniform_int_distribution<int>(0, kLevel1 - 1)(rng);
    const ZUtils::Transform l = placement();
    world.push_back(compose(world[size_t(p)], l));
    const ZUtils::CharString name(("object" + std::to_string(i)).c_str());
    scene->tree.addObject(world.back(), {}, name, name, p, false, i + 1, 1);
    scene->parent.push_back(p);
    scene->local.push_back(scene->tree.getRecord(i + 1)->ownTransform.toTransform());
  }
  return scene;
}

Scene& scene() {
  static std::unique_ptr<Scene> s = makeScene();
  return *s;
}

const ZUtils::Transform& turn() {
  static const ZUtils::Transform t{ZUtils::Matrix::makeRotationX(0.01f), {}};
  return t;
}

void plainLoop() {
  const Scene& s = scene();
  static std::vector<ZUtils::Transform> world(s.local.size());
  static std::vector<DecomposedTransform> stored(s.local.size());
  world[0] = compose(turn(), s.local[0]);
  stored[0] = DecomposedTransform::decompose(world[0]);
  for (size_t i = 1; i < s.local.size(); ++i) {
    world[i] = compose(world[size_t(s.parent[i])], s.local[i]);
    stored[i] = DecomposedTransform::decompose(world[i]);
  }
  benchmark::DoNotOptimize(stored.data());
}

void treeRotation() {
  Scene& s = scene();
  ZUtils::Table<MovableUID, 100> ids;
  ids.append(s.root);
  s.tree.applyTransformation(&ids, turn(), zvdx::CoordinateSpace::kWorld,
                             [](MovableUID id, const ZUtils::Transform& t) { benchmark::DoNotOptimize(id); });
}

void perObject(benchmark::State& state) {
  state.counters["per_object"] = benchmark::Counter(
      double(state.iterations()) * kDescendants, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
  scene();
  for (auto _ : state) plainLoop();
  perObject(state);
}

void BM_TreeRotation(benchmark::State& state) {
  scene();
  for (auto _ : state) treeRotation();
  perObject(state);
}

void BM_SideBySide(benchmark::State& state) {
  scene();
  using Clock = std::chrono::steady_clock;
  double plainSeconds = 0, treeSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    plainLoop();
    const auto t1 = Clock::now();
    treeRotation();
    const auto t2 = Clock::now();
    plainSeconds += std::chrono::duration<double>(t1 - t0).count();
    treeSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["plain_ms"] = 1e3 * plainSeconds / n;
  state.counters["tree_ms"] = 1e3 * treeSeconds / n;
  state.counters["tree_over_plain"] = treeSeconds / plainSeconds;
}

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TreeRotation)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
