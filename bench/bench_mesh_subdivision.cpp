// Subdividing a mesh voxel of about 100,000 quads (stored as triangles) to
// level 2 through ZUtils::MeshVoxel::subdivide on the worker pool, against
// the same refinement done by OpenSubdiv directly on the same quads. The
// voxel's conversions, polygon rebuild and store should cost no more than
// the refinement itself.
#include <benchmark/benchmark.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/thread_manager.h"
#include "utils/core/vector.h"
#include "utils/core/win_thread_manager.h"

namespace {

using ZUtils::Vector;

// Times two ways of refining one rippled grid to the same level. Both benchmarks take the grid
// from benchGrid, which builds it once and keeps it. The voxel benchmark copies it into a new
// MeshVoxel for each iteration with the timer stopped, because subdivide changes the voxel in
// place. The direct benchmark leaves the grid untouched and times its whole loop body, refiner
// creation and buffers included. Both rates count input quads, so they compare directly.
constexpr int kSide = 316;  // 99,856 quads
constexpr int kLevel = 2;

struct BenchGrid {
  std::vector<Vector> vertices;
  std::vector<int> quads;
  std::vector<int32_t> triangles, info;
};

const BenchGrid& benchGrid() {
  static const BenchGrid g = [] {
    BenchGrid g;
    for (int j = 0; j <= kSide; ++j)
      for (int i = 0; i <= kSide; ++i)
        g.vertices.push_back(
            {float(i), float(j), 0.3f * std::sin(float(i) * 0.1f) * std::cos(float(j) * 0.13f)});
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        // A row holds kSide + 1 = 317 vertices, so the first quad is a = 0, b = 1, c = 318, d =
        // 317.
        const int a = j * (kSide + 1) + i, b = a + 1, c = a + kSide + 2, d = a + kSide + 1;
        g.quads.insert(g.quads.end(), {a, b, c, d});
        // (a, b, c) and (a, c, d), the diagonal hidden.
        g.triangles.insert(g.triangles.end(), {a, b, c, a, c, d});
        // The diagonal is the third edge (c, a) of the first triangle but the first edge (a, c) of
        // the second, so the middle numbers differ: 3 has bits 0 and 1 set, 6 has bits 1 and 2.
        g.info.insert(g.info.end(), {0, 3, 1, 0, 6, 1});
      }
    return g;
  }();
  return g;
}

ZUtils::MeshVoxel* benchVoxel() {
  const BenchGrid& g = benchGrid();
  auto* v = new ZUtils::MeshVoxel;
  // This is raw storage, so each channel needs the placement new below before init is called on
  // it.
  v->channels = static_cast<ZUtils::MeshChannel*>(zorv::allocate(sizeof(ZUtils::MeshChannel) * 3));
  v->channelCount = 3;
  // Counts are in elements of 12 bytes, three floats or three 32-bit ints: 599,136 corner indices
  // make 199,712 triangles.
  const struct {
    uint16_t id, depId;
    uint32_t flags, count;
    const void* data;
  } fixtureChannels[] = {{0, 1, 0x1, uint32_t(g.vertices.size()), g.vertices.data()},
               {1, 0, 0x2, uint32_t(g.triangles.size() / 3), g.triangles.data()},
               {6, 0, 0x8, uint32_t(g.info.size() / 3), g.info.data()}};
  for (int i = 0; i < 3; ++i) {
    new (&v->channels[i]) ZUtils::MeshChannel();
    v->channels[i].init(12, fixtureChannels[i].count, fixtureChannels[i].id, fixtureChannels[i].depId, fixtureChannels[i].flags, true);
    std::memcpy(v->channels[i].data, fixtureChannels[i].data, size_t(fixtureChannels[i].count) * 12);
  }
  v->sortChannels();
  return v;
}

ZUtils::ThreadManager* benchPool() {
  static std::unique_ptr<ZUtils::ThreadManager> pool(ZUtils::newDefaultThreadManager());
  return pool.get();
}

void BM_VoxelSubdivide(benchmark::State& state) {
  ZUtils::MeshVoxelSubdivisionSettings settings;
  settings.level = kLevel;
  ZUtils::ThreadManager* pool = benchPool();
  size_t triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<ZUtils::MeshVoxel> voxel(benchVoxel());
    state.ResumeTiming();
    voxel->subdivide(settings, pool);
    triangles = voxel->getChannel(1)->numElements;
    state.PauseTiming();
    // Destroyed while the timer is stopped; left to the end of the loop body, the voxel's
    // destruction would be timed.
    voxel.reset();
    state.ResumeTiming();
  }
  state.counters["triangles"] = double(triangles);
  state.counters["quads/s"] =
      benchmark::Counter(double(benchGrid().quads.size() / 4), benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, since the calling thread's CPU time would miss work done on the pool's threads.
BENCHMARK(BM_VoxelSubdivide)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two methods are what PrimvarRefiner asks of a value: it clears a destination, then adds the
// weighted source vertices.
struct BenchValue {
  Vector v;
  void Clear(void* = nullptr) { v = Vector(); }
  void AddWithWeight(const BenchValue& s, float w) { v += s.v * w; }
};

void BM_OpenSubdivDirect(benchmark::State& state) {
  namespace Far = OpenSubdiv::Far;
  namespace Sdc = OpenSubdiv::Sdc;
  const BenchGrid& g = benchGrid();
  const std::vector<int> sizes(g.quads.size() / 4, 4);
  size_t vertices = 0;
  for (auto _ : state) {
    Far::TopologyDescriptor d;
    d.numVertices = int(g.vertices.size());
    d.numFaces = int(sizes.size());
    // The descriptor holds only pointers, so sizes and g.quads must stay alive and unchanged until
    // Create returns.
    d.numVertsPerFace = sizes.data();
    d.vertIndicesPerFace = g.quads.data();
    Sdc::Options o;
    // The grid has an open border; this rule refines the border edges as a curve of their own and
    // lets the corners round off.
    o.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    o.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> r(Factory::Create(d, Factory::Options(Sdc::SCHEME_CATMARK, o)));
    r->RefineUniform(Far::TopologyRefiner::UniformOptions(kLevel));
    // One buffer holds all levels in a row: 100,489 + 400,689 + 1,600,225 vertices for levels 0, 1
    // and 2.
    std::vector<BenchValue> all(size_t(r->GetNumVerticesTotal()));
    for (size_t i = 0; i < g.vertices.size(); ++i) all[i].v = g.vertices[i];
    Far::PrimvarRefiner primvar(*r);
    BenchValue* src = all.data();
    for (int l = 1; l <= kLevel; ++l) {
      // Each level starts right after its parent's vertices, level 1 at index 100,489 and level 2
      // at 501,178.
      BenchValue* dst = src + r->GetLevel(l - 1).GetNumVertices();
      primvar.Interpolate(l, src, dst);
      src = dst;
    }
    vertices = size_t(r->GetLevel(kLevel).GetNumVertices());
    benchmark::DoNotOptimize(src);
  }
  state.counters["vertices"] = double(vertices);
  state.counters["quads/s"] =
      benchmark::Counter(double(g.quads.size() / 4), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenSubdivDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
