// Sphere-tree builds of random spheres on the calling thread against builds
// that hand sub-trees of more than 1500 spheres to the worker pool.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "utils/mesh/sd_sphere_tree.h"
#include "utils/core/win_thread_manager.h"

namespace {

// The set points into this object's own header and vectors, so a copy would still refer to the
// original, and growing the vectors later could leave dangling pointers.
struct BenchSpheres {
  explicit BenchSpheres(int n) {
    // The fixed seed gives the threaded and unthreaded runs of one size the same spheres.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> at(-100.0f, 100.0f), radius(0.05f, 1.5f);
    for (int i = 0; i < n; ++i) {
      for (int a = 0; a < 3; ++a) positions.push_back(at(random));
      radii.push_back(radius(random));
    }
    header.count = n;
    set.header = &header;
    set.positions = positions.data();
    set.radii = radii.data();
  }
  ZUtils::SDParticleSetHeader header;
  std::vector<float> positions, radii;
  ZUtils::SDParticleSet set;
};

void BM_SphereTreeBuild(benchmark::State& state) {
  const BenchSpheres spheres(int(state.range(0)));
  const bool threaded = state.range(1) != 0;
  // A null pool selects the build on the calling thread. The pool is made once, outside the timed
  // loop.
  std::unique_ptr<ZUtils::WinThreadManager> pool(threaded ? ZUtils::newDefaultThreadManager() : nullptr);
  for (auto _ : state) {
    // A new tree per iteration, so its construction and destruction are timed with the build.
    ZUtils::DefaultSDSphereTree tree;
    tree.setParticleSets(&spheres.set, 1);
    tree.build(nullptr, pool.get(), 0);
    benchmark::DoNotOptimize(tree.getRoot());
    state.counters["leaves"] = tree.getLeafCount();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  if (pool) pool->terminateAllThreads(false);
}
BENCHMARK(BM_SphereTreeBuild)
    ->ArgNames({"spheres", "threaded"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
