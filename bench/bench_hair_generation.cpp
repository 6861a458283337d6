// Hair strand generation as the device runs it: the counting passes and
// the generation pass over a 4096-thread grid for 10^6 strands of 8 knots
// on one 100,352-triangle source, with 1 and with 8 workers; beside it a
// plain loop that writes the same number of segment boxes from given
// points. Run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true and compare the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "zvdx/kernels/hair_generation_kernels.h"

namespace {

using namespace zvdx;
using namespace zvdx::kernels;

// The grid side sets the load for both benchmarks: 10 strands on each of the 100,352 faces give
// 1,003,520 strands and 8,028,160 knots.
constexpr uint32_t kSide = 224;  // 2 x 224^2 = 100,352 triangles
constexpr int32_t kThreads = 4096, kKnots = 8, kPerFace = 10;

// Builds a grid of 225 x 225 vertices with three floats each, where z cycles through 0, 0.1 and
// 0.2 by column so that the faces are tilted. The vectors are filled once in the constructor and
// not changed after.
struct Source {
  std::vector<float> vertices;
  std::vector<uint32_t> triangles;
  Source() {
    for (uint32_t y = 0; y <= kSide; ++y)
      for (uint32_t x = 0; x <= kSide; ++x) vertices.insert(vertices.end(), {float(x), float(y), 0.1f * float(x % 3)});
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        // Both triangles of a cell wind the same way and share the edge b-c. The first cell has a
        // = 0, b = 1, c = 225, d = 226 and gives (0, 1, 225) and (1, 226, 225).
        const uint32_t a = y * (kSide + 1) + x, b = a + 1, c = a + kSide + 1, d = c + 1;
        triangles.insert(triangles.end(), {a, b, c, b, d, c});
      }
  }
  // The view borrows the vectors' storage, so the Source must outlive it. Sizes count floats and
  // indices, not vertices and triangles: 151,875 and 301,056 here.
  HairSourceView view() const {
    HairSourceView v;
    v.vertices = vertices.data();
    v.vertexFloats = vertices.size();
    v.triangles = triangles.data();
    v.triangleWords = triangles.size();
    return v;
  }
  int32_t faces() const { return int32_t(triangles.size() / 3); }
};

// Fields not named here stay zero from the braces. strandsPerChunk is one of them, and the
// benchmark sets it before it sizes the chunks.
HairConstants constantsFor(const Source& s) {
  HairConstants c{};
  c.faceCount = s.faces();
  c.faceLevels = hairTreeLevels(c.faceCount);
  c.threadCount = kThreads;
  c.threadLevels = hairTreeLevels(kThreads);
  c.vertexStride = 3;
  for (int i = 0; i < 3; ++i) c.transform[i][i] = 1, c.normalRows[i][i] = 1;
  // This loop runs over four rows, unlike its neighbours, because the diagonal loop stops at row 2
  // and the last row gets its 1 only here.
  for (int i = 0; i < 4; ++i) c.transform[i][3] = 1;
  for (int i = 0; i < 3; ++i) c.normalRows[i][3] = 1;
  c.knots = kKnots;
  c.perFace = kPerFace;
  c.materialId = -1;
  c.gravity[2] = -3;
  c.one = 1;
  c.thickness = 0.05f;
  c.length = 1.5f;
  c.bend = 1;
  c.lengthVar = c.dirVar = c.thicknessVar = c.gravityVar = 0.2f;
  c.shadingGraph = -1;
  return c;
}

// Owns the output buffers and the views that point into them. Growing the outer vector moves the
// inner ones without moving their bytes, so pointers taken earlier stay valid; a copied Chunks
// would still point at the original's buffers.
struct Chunks {
  std::vector<std::vector<std::byte>> storage;
  HairChunkViews views;
  Chunks(int64_t strands, int32_t perChunk) {
    const uint32_t strides[kHairChunkBufferCount] = {12, 12, 4, 4, 4, 12};
    for (int64_t k = 0; k * perChunk < strands; ++k) {
      // The last chunk takes only what is left. With 1,003,520 strands and 625,000 per chunk, the
      // first holds 625,000 strands in 5,000,000 slots and the second 378,520 in 3,028,160.
      const int64_t n = std::min<int64_t>(perChunk, strands - k * perChunk), slots = n * kKnots;
      const int64_t elements[kHairChunkBufferCount] = {2 * slots, 2 * slots, slots, n + 1, n, n};
      for (int b = 0; b < kHairChunkBufferCount; ++b) {
        storage.emplace_back(size_t(elements[b] * strides[b]));
        views.data[k][b] = storage.back().data();
        views.bytes[k][b] = storage.back().size();
      }
    }
  }
};

void BM_HairGeneration(benchmark::State& state) {
  const Source source;
  HairConstants c = constantsFor(source);
  const d3d12::engine::Executor executor(d3d12::deviceExecutor().pool(), int(state.range(0)));
  std::vector<int32_t> tree(hairTreeSize(c));
  const int64_t strands = int64_t(kPerFace) * source.faces();
  c.strandsPerChunk = 5000000 / kKnots;
  Chunks chunks(strands, c.strandsPerChunk);
  // Six floats per box, for one box per thread and one per group of 32: (128 + 4096) * 6 = 25,344
  // floats, passed on as 8,448 elements of three.
  std::vector<float> threadBoxes(size_t(kThreads / 32 + kThreads) * 6);
  chunks.views.threadBoxes = threadBoxes.data();
  chunks.views.threadBoxElements = threadBoxes.size() / 3;
  const HairSourceView view = source.view();
  auto each = [&](auto&& pass) {
    executor.parallelFor(kThreads, 1, [&](uint64_t b, uint64_t e, int) {
      for (uint64_t t = b; t < e; ++t) pass(uint32_t(t));
    });
  };
  // All buffers are allocated and zeroed before the loop, so the time covers the four passes
  // alone. They share the tree and must keep this order; the zeroing pass comes first because the
  // tree still holds the previous iteration's counts.
  for (auto _ : state) {
    each([&](uint32_t t) { hairZeroTrees(c, tree.data(), tree.size(), threadBoxes.data(), threadBoxes.size() / 3, t); });
    each([&](uint32_t t) { hairCountFaces(c, view, tree.data(), tree.size(), t); });
    each([&](uint32_t t) { hairSumThreads(c, tree.data(), tree.size(), t); });
    each([&](uint32_t t) { hairGenerateStrands(c, view, tree.data(), tree.size(), chunks.views, t); });
    benchmark::DoNotOptimize(chunks.storage.data());
  }
  // The second entry from the end of the tree must equal 1,003,520. This looks at the state after
  // the last iteration, outside the timed part.
  if (tree[tree.size() - 2] != strands) state.SkipWithError("wrong strand count");
  state.SetItemsProcessed(int64_t(state.iterations()) * strands);
}
// Wall time is needed because the main thread's CPU time would leave out work done on other
// workers.
BENCHMARK(BM_HairGeneration)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: boxes of the same segments from points already made.
void BM_PlainSegmentBoxes(benchmark::State& state) {
  const int64_t strands = int64_t(kPerFace) * 2 * kSide * kSide;
  // Four floats per point: the position, then the radius that widens the boxes below.
  std::vector<float> points(size_t(strands) * kKnots * 4);
  for (size_t i = 0; i < points.size(); i += 4) {
    points[i] = float(i % 977) * 0.01f, points[i + 1] = float(i % 613) * 0.01f, points[i + 2] = float(i % 7) * 0.2f;
    points[i + 3] = 0.025f;
  }
  std::vector<float> boxes(size_t(strands) * kKnots * 6);
  for (auto _ : state) {
    for (int64_t s = 0; s < strands; ++s)
      for (int32_t j = 0; j < kKnots; ++j) {
        float* box = &boxes[6 * size_t(s * kKnots + j)];
        // Eight knots make seven segments, so the last slot gets an inverted, empty box. Without
        // the early continue, q would be the first point of the next strand, or lie past the end
        // of the array for the last one.
        if (j + 1 == kKnots) {
          box[0] = box[1] = box[2] = 1e20f, box[3] = box[4] = box[5] = -1e20f;
          continue;
        }
        const float* p = &points[4 * size_t(s * kKnots + j)];
        const float* q = p + 4;
        // The box encloses both end spheres: ends at 1 and 2 with radius 0.025 give 0.975 to 2.025
        // on that axis.
        for (int a = 0; a < 3; ++a) {
          box[a] = std::min(p[a] - p[3], q[a] - q[3]);
          box[3 + a] = std::max(p[a] + p[3], q[a] + q[3]);
        }
      }
    benchmark::DoNotOptimize(boxes.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * strands);
}
BENCHMARK(BM_PlainSegmentBoxes)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
