// The build of an Alembic mesh voxel against a plain loop over the same
// arrays, in one run, alternating which goes first in each round; each
// figure is the median of the rounds. The archive comes from the mesh-file
// fixture writer (tests/utils/mesh/alembic_mesh_file_fixtures.py --bench):
// one mesh of 1 million quads (2 million triangles) with face-varying
// normals and one indexed UV set.
// - build: `AlembicMesh::buildVoxel` of the mesh, every channel included.
// - plain: the positions, face counts, face indices, normals, UV values and
//   UV indices read through the archive reader, then copied and fanned into
//   triangles for the geometry, the normals and the UVs in one loop.
// `build_vs_plain`, the build's time over the loop's (target at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/abc_geom.h"
#include "platform/alembic/abc_object.h"
#include "utils/core/table.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using namespace Alembic::AbcGeom;

struct BenchArchive {
  std::string folder;
  bool ok = false;
  BenchArchive() {
    char name[] = "/tmp/solvane_bench_abc_mesh_XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    const std::string command = "/usr/bin/python3 -S " SOLVANE_SOURCE_DIR
                                "/tests/utils/mesh/alembic_mesh_file_fixtures.py --bench " +
                                folder;
    ok = std::system(command.c_str()) == 0;
  }
  ~BenchArchive() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The fan of every polygon around its last vertex, in reverse order.
void fan(const int32_t* counts, size_t polygons, const int32_t* indices, std::vector<int32_t>& out) {
  out.clear();
  size_t end = 0;
  for (size_t f = 0; f < polygons; ++f) {
    const int32_t n = counts[f];
    end += size_t(n);
    const size_t last = end - 1;
    for (int32_t k = 0; k < n - 2; ++k) {
      out.push_back(indices ? indices[last] : int32_t(last));
      out.push_back(indices ? indices[last - 1 - k] : int32_t(last - 1 - k));
      out.push_back(indices ? indices[last - 2 - k] : int32_t(last - 2 - k));
    }
  }
}

// What the build must at least do: read the arrays and triangulate them.
size_t plainLoop(const IPolyMeshSchema& schema) {
  const auto positions = schema.getPositionsProperty().getValue();
  const auto counts = schema.getFaceCountsProperty().getValue();
  const auto indices = schema.getFaceIndicesProperty().getValue();
  const auto normals = schema.getNormalsParam().getValueProperty().getValue();
  const IV2fGeomParam uv(schema.getArbGeomParams(), "st");
  const auto uvValues = uv.getValueProperty().getValue();
  const auto uvIndices = uv.getIndexProperty().getValue();
  std::vector<float> p(positions->size() * 3), n(normals->size() * 3), t(uvValues->size() * 3);
  for (size_t i = 0; i < positions->size(); ++i)
    for (int a = 0; a < 3; ++a) p[3 * i + a] = (*positions)[i][a];
  for (size_t i = 0; i < normals->size(); ++i)
    for (int a = 0; a < 3; ++a) n[3 * i + a] = (*normals)[i][a];
  for (size_t i = 0; i < uvValues->size(); ++i) t[3 * i] = (*uvValues)[i].x, t[3 * i + 1] = (*uvValues)[i].y;
  std::vector<int32_t> faces, normalFaces, uvFaces;
  fan(counts->get(), counts->size(), indices->get(), faces);
  fan(counts->get(), counts->size(), nullptr, normalFaces);
  fan(counts->get(), counts->size(), reinterpret_cast<const int32_t*>(uvIndices->get()), uvFaces);
  benchmark::DoNotOptimize(p.data());
  benchmark::DoNotOptimize(n.data());
  benchmark::DoNotOptimize(t.data());
  return faces.size() / 3 + normalFaces.size() / 3 + uvFaces.size() / 3;
}

void BM_MeshVoxelBuild(benchmark::State& state) {
  static BenchArchive archive;
  if (!archive.ok) return state.SkipWithError("the fixture writer failed");
  ZUtils::AlembicMeshFile file;
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString((archive.folder + "/quads.abc").c_str()));
  if (!file.init(names, "").isEmpty()) return state.SkipWithError("the archive does not open");
  auto* mesh = dynamic_cast<ZUtils::AlembicPolyMeshVoxel*>(file.voxelAt(0));
  if (!mesh) return state.SkipWithError("no mesh voxel");
  const IPolyMeshSchema& schema = mesh->object().getSchema();

  std::vector<double> buildMs, plainMs, ratios;
  size_t triangles = 0, plainTriangles = 0;
  int round = 0;
  for (auto _ : state) {
    const bool buildFirst = (round++ & 1) == 0;
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int which = buildFirst ? k : 1 - k;  // 0 build, 1 plain
      const double t0 = seconds();
      if (which == 0) {
        ZUtils::MeshVoxel* g = mesh->buildVoxel(0, 0.0, 1.0f / 24.0f);
        const ZUtils::MeshChannel* faces = g ? g->getChannel(1) : nullptr;
        triangles = faces ? faces->numElements : 0;
        if (g) {
          g->freeData();
          delete g;
        }
      } else {
        plainTriangles = plainLoop(schema);
      }
      t[which] = seconds() - t0;
    }
    buildMs.push_back(t[0] * 1e3);
    plainMs.push_back(t[1] * 1e3);
    ratios.push_back(t[0] / t[1]);
  }
  if (triangles != 2000000) state.SkipWithError("the build gave another triangle count");
  state.counters["build_ms"] = median(buildMs);
  state.counters["plain_ms"] = median(plainMs);
  state.counters["build_vs_plain"] = median(ratios);
  state.counters["plain_triangles"] = double(plainTriangles);
}
BENCHMARK(BM_MeshVoxelBuild)->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
