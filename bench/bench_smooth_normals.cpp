// The angle path of the smooth-normals creator against a plain loop that
// computes the same face normals, on a finely divided sphere of about
// 2 million triangles made in memory. Each round times both, alternating
// which goes first; each figure is the median of the rounds, and
// `time_vs_face_normals` is the creator's time over the loop's (target at
// most 20).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "utils/mesh/alembic_smooth_normals.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

// Three floats per point and three point indices per triangle. An index counts points, not floats,
// so a reader multiplies it by 3 to reach a position.
struct Sphere {
  std::vector<float> positions;
  std::vector<int32_t> triangles;
};

// Rings of `slices` points between the poles; quads split in two.
Sphere makeSphere(int rings, int slices) {
  // Makes rings + 1 rows of slices points, since both pole rows are stored as well. With 1000 and
  // 1000 that is 1,001,000 points and 2,000,000 triangles.
  Sphere s;
  const double pi = 3.14159265358979323846;
  for (int r = 0; r <= rings; ++r) {
    // The first row sits on one pole, where sin(theta) is 0 and its points coincide, so half the
    // triangles of the first band have no area.
    const double theta = pi * r / rings;
    for (int k = 0; k < slices; ++k) {
      const double phi = 2 * pi * k / slices;
      s.positions.push_back(float(std::sin(theta) * std::cos(phi)));
      s.positions.push_back(float(std::sin(theta) * std::sin(phi)));
      s.positions.push_back(float(std::cos(theta)));
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int k = 0; k < slices; ++k) {
      // The modulo joins the last column to the first without duplicate seam points: with 1000
      // slices, k = 999 gives column 0 for b. Rows c and d exist because r stops at rings - 1.
      const int32_t a = r * slices + k, b = r * slices + (k + 1) % slices;
      const int32_t c = a + slices, d = b + slices;
      s.triangles.insert(s.triangles.end(), {a, c, b, b, c, d});
    }
  }
  return s;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes its own copy, so sorting leaves the caller's rounds in order. An even count gives the
// upper of the two middle values, and no values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_AnglePath(benchmark::State& state) {
  const Sphere sphere = makeSphere(1000, 1000);
  const int32_t vertices = int32_t(sphere.positions.size() / 3);
  const int32_t triangles = int32_t(sphere.triangles.size() / 3);
  // Allocated before the rounds, so the plain loop is not charged for its output memory.
  std::vector<float> faceNormals(size_t(triangles) * 3);
  std::vector<double> creatorTimes, loopTimes, ratios;
  int round = 0;
  for (auto _ : state) {
    double creator = 0, loop = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // In round 0 pass 0 runs the creator; in round 1 pass 0 runs the loop and pass 1 the
      // creator. Both are timed once in every round.
      if ((pass == 0) == (round % 2 == 0)) {
        const double start = seconds();
        ZUtils::MeshChannel normals, faces;
        const ZUtils::SmoothMeshInfoBuffer info(sphere.positions.data(), vertices, sphere.triangles.data(),
                                                triangles, 30.0f);
        ZUtils::MeshVoxelSmoothMeshCreator(normals, faces).create(info);
        benchmark::DoNotOptimize(normals.data);
        // Freeing both channels falls inside the creator's measured time.
        normals.freeData();
        faces.freeData();
        creator = seconds() - start;
      } else {
        const double start = seconds();
        for (int32_t t = 0; t < triangles; ++t) {
          const float* p = &sphere.positions[3 * size_t(sphere.triangles[3 * size_t(t)])];
          const float* q = &sphere.positions[3 * size_t(sphere.triangles[3 * size_t(t) + 1])];
          const float* r = &sphere.positions[3 * size_t(sphere.triangles[3 * size_t(t) + 2])];
          const float e1[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
          const float e2[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
          float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
          const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          // A triangle without area gets a zero normal here instead of a division by zero; the
          // pole rows produce such triangles.
          const float scale = length > 0 ? 1.0f / length : 0.0f;
          for (int a = 0; a < 3; ++a) faceNormals[3 * size_t(t) + size_t(a)] = n[a] * scale;
        }
        benchmark::DoNotOptimize(faceNormals.data());
        loop = seconds() - start;
      }
    }
    creatorTimes.push_back(creator);
    loopTimes.push_back(loop);
    // The ratio is taken per round and its median reported, so it need not equal creator_ms
    // divided by face_normals_ms.
    ratios.push_back(loop > 0 ? creator / loop : 0);
    ++round;
  }
  state.counters["creator_ms"] = median(creatorTimes) * 1e3;
  state.counters["face_normals_ms"] = median(loopTimes) * 1e3;
  state.counters["time_vs_face_normals"] = median(ratios);
  state.counters["triangles"] = triangles;
}
// Seven rounds give the median a true middle value, index 3 after sorting. The benchmark's own
// time column covers both passes together.
BENCHMARK(BM_AnglePath)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
