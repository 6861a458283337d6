// UV-grid scattering of about 6·10^4 lattice points (spacing 0.004, about 10^6 instances: the
// model's UV islands overlap) over
// Debian's spider.obj with its own UVs, on engines whose schedulers have 1
// and 8 workers, alternating which runs first each round; counters are
// medians: `one_worker_ms`, `eight_workers_ms`, `eight_vs_one` (target at
// least 4). A second benchmark gives the planar box tree's point queries
// per second against the brute-force loop over 10,000 triangles:
// `tree_queries_per_s`, `brute_queries_per_s`, `tree_vs_brute`.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <chrono>
#include <random>
#include <vector>

#include "scatter/bvh.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_startup.h"

namespace {

using namespace Ostrel;
using namespace Ostrel::Scatter;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Copies everything it needs out of the Assimp scene, which belongs to `importer` and dies with it
// on return. If the file can't be read, the target comes back without triangles.
SharedPtr<DistributionObjectInput> spider() {
  auto in = makeShared<DistributionObjectInput>();
  Assimp::Importer importer;
  // Triangulation splits larger polygons, and `GenNormals` supplies normals where the model has
  // none; the corner loop reads `mNormals` without a check and relies on that.
  const aiScene* scene =
      importer.ReadFile("/usr/share/assimp/models/OBJ/spider.obj", aiProcess_Triangulate | aiProcess_GenNormals);
  if (!scene) return in;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      // Triangulation leaves points and lines as faces with one or two indices, which have no
      // third corner to read.
      if (face.mNumIndices != 3) continue;
      Triangle& t = in->triangles.emplace_back();
      Pos* p[3] = {&t.p0, &t.p1, &t.p2};
      Dir* n[3] = {&t.normal0, &t.normal1, &t.normal2};
      // Zeroed first, so a mesh without texture coordinates still gets a UV channel, with all
      // three corners at (0, 0).
      UvwChannel uv{};
      for (int k = 0; k < 3; ++k) {
        const unsigned i = face.mIndices[k];
        *p[k] = Pos(mesh.mVertices[i].x, mesh.mVertices[i].y, mesh.mVertices[i].z);
        *n[k] = Dir(mesh.mNormals[i].x, mesh.mNormals[i].y, mesh.mNormals[i].z);
        if (mesh.HasTextureCoords(0))
          uv[size_t(k)] = Pos(mesh.mTextureCoords[0][i].x, mesh.mTextureCoords[0][i].y, 0);
      }
      t.uvw.push_back(uv);
      t.computeTangents(0);
    }
  }
  return in;
}

InputData input(const SharedPtr<DistributionObjectInput>& target) {
  InputData in;
  // Far above the roughly 10^6 instances expected, so that the limit doesn't cut the run short and
  // shrink the measured work.
  in.config.common.instanceCountLimit = 100000000;
  in.config.common.scatteringSelection = ScatteringSelection::Surface;
  in.config.surfaceScattering.mode = SurfaceMode::Uv;
  SurfaceUvScatteringData& uv = in.config.surfaceScattering.uvScattering;
  // A step of 0.004 gives 1 / 0.004 = 250 points along each axis, or 62,500 over the unit UV
  // square. Halving it would make about four times as many.
  uv.spacing.u = uv.spacing.v = 0.004f;
  uv.jitter.u = uv.jitter.v = 0.5f;
  in.models.push_back(makeShared<ModelData>());
  in.distributionObjects.push_back(target);
  return in;
}

void BM_UvGridGenerate(benchmark::State& state) {
  startup();
  // Loaded once, before the rounds, so reading the model stays out of the timings; both engines
  // get the same target.
  const SharedPtr<DistributionObjectInput> target = spider();
  Scheduler one(1), eight(8);
  ScatterCore coreOne(one), coreEight(eight);
  std::vector<double> t[2], speedUp;
  int round = 0;
  for (auto _ : state) {
    double r[2];
    for (int k = 0; k < 2; ++k) {
      // Even rounds run the one-worker engine first, odd rounds the eight-worker one. Results are
      // stored by `which`, so the order doesn't mix them up.
      const int which = (k + round) % 2;
      ScatterCore& core = which == 0 ? coreOne : coreEight;
      const auto start = std::chrono::steady_clock::now();
      core.generate(input(target), {});
      r[which] = seconds(start);
      // A run that placed almost nothing would give a meaningless speed-up. `SkipWithError`
      // doesn't leave the loop body, so the rest of this round still executes.
      if (core.getInstanceCount() < 100000) state.SkipWithError("the run placed too few instances");
    }
    ++round;
    t[0].push_back(r[0]);
    t[1].push_back(r[1]);
    speedUp.push_back(r[0] / r[1]);
  }
  state.counters["instances"] = coreOne.getInstanceCount();
  state.counters["one_worker_ms"] = median(t[0]) * 1e3;
  state.counters["eight_workers_ms"] = median(t[1]) * 1e3;
  state.counters["eight_vs_one"] = median(speedUp);
  shutdown();
}
// Wall time is reported because the CPU time of the benchmark's own thread would miss work done on
// the schedulers' workers.
BENCHMARK(BM_UvGridGenerate)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

struct Flat {
  Vector2 a, b, c;
};
Bvh<Vector2>::Box boxOf(const Flat& t) {
  Bvh<Vector2>::Box box;
  box.add(t.a);
  box.add(t.b);
  box.add(t.c);
  return box;
}

// Both sides look for triangles whose bounding box holds the point; neither goes on to test the
// triangle itself, so the rates compare the search alone.
void BM_PlanarTreeQueries(benchmark::State& state) {
  // The fixed seed repeats the same data from run to run. The two draws inside one `Vector2(...)`
  // may be evaluated in either order, so another compiler can produce different points.
  std::mt19937 random(3);
  // Corners lie within 0.02 of `o` on each axis, so a box is at most 0.04 wide and a point meets
  // few of the 10,000.
  std::uniform_real_distribution<float> unit(0, 1), small(-0.02f, 0.02f);
  Stack<Flat> triangles;
  for (int i = 0; i < 10000; ++i) {
    const Vector2 o(unit(random), unit(random));
    triangles.push_back({o, o + Vector2(small(random), small(random)), o + Vector2(small(random), small(random))});
  }
  // Computed ahead, so the brute-force loop pays only for the containment tests, just as the tree
  // is built outside the timed rounds.
  std::vector<Bvh<Vector2>::Box> boxes;
  for (const Flat& t : triangles) boxes.push_back(boxOf(t));
  std::vector<Vector2> points(20000);
  for (Vector2& p : points) p = Vector2(unit(random), unit(random));
  Bvh<Vector2> tree;
  tree.build(triangles, 3);
  std::vector<double> treeRate, bruteRate;
  int round = 0;
  for (auto _ : state) {
    // Sums triangle indices, so the searches have a result that must be computed. It needs 64
    // bits: 20,000 points times 10,000 boxes with indices up to 9,999 could approach 10^12.
    int64_t hits = 0;
    for (int k = 0; k < 2; ++k) {
      const bool useTree = (k + round) % 2 == 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Vector2& p : points) {
        if (useTree)
          tree.forEachCandidate(p, [&](int32_t i) { hits += i; });
        else
          for (size_t i = 0; i < boxes.size(); ++i) hits += boxes[i].contains(p) ? int64_t(i) : 0;
      }
      (useTree ? treeRate : bruteRate).push_back(double(points.size()) / seconds(start));
    }
    benchmark::DoNotOptimize(hits);
    ++round;
  }
  state.counters["tree_queries_per_s"] = median(treeRate);
  state.counters["brute_queries_per_s"] = median(bruteRate);
  // A ratio of the two medians, unlike `eight_vs_one` above, which is the median of per-round
  // ratios.
  state.counters["tree_vs_brute"] = median(treeRate) / median(bruteRate);
}
BENCHMARK(BM_PlanarTreeQueries)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
