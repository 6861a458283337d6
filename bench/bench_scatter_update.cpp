// The scatter object's update end to end (release of the last run, input
// from the scene, a fresh engine's `generate`, publication as TLAS
// instances) for 100,000 boxes on a plane, beside `generate` alone on the
// same input. Each round runs both, alternating which goes first; the
// counters are medians over the rounds: `update_ms`, `generate_ms` and
// `added_vs_generate`, the time the update adds to `generate` over the
// time of `generate` (target at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "scatter/i_scatter_core.h"
#include "scatter/scatter_startup.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/morva_scatter_run.h"
#include "zvdx/scene/scene.h"

namespace {

constexpr int kInstances = 100000;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// Takes a copy, so sorting leaves the caller's per-round values in order. With the seven rounds
// run here it returns element 3, the true middle; an even count would give the upper of the two
// middle values, and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Builds a mesh with one positions channel and no normals or UVs. `faces` holds three indices per
// triangle, so the box's 36 indices give a `triangleCount` of 12; a length that is no multiple of
// 3 would round that count down while the channel still received all the indices.
zvdx::MeshGeometryData mesh(const char* name, const std::vector<ZUtils::Vector>& positions,
                            const std::vector<int>& faces) {
  zvdx::MeshGeometryData m;
  m.name = name;
  m.triangleCount = int32_t(faces.size() / 3);
  zvdx::GeometryChannel c;
  c.kind = zvdx::GeometryChannel::kPositions;
  c.vertices = ZUtils::PtrArray<ZUtils::Vector>(int32_t(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i) c.vertices[int32_t(i)] = positions[i];
  c.faces = ZUtils::PtrArray<int>(int32_t(faces.size()));
  for (size_t i = 0; i < faces.size(); ++i) c.faces[int32_t(i)] = faces[i];
  m.channels.append(std::move(c));
  return m;
}

void BM_ScatterUpdateBesideGenerate(benchmark::State& state) {
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
    return state.SkipWithError("no device");
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  zvdx::ToviraHub hub(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub.createCore(64, 64, 0));
  if (!core || !core->scene) return state.SkipWithError("no core");
  zvdx::Scene& scene = *core->scene;
  // Has to come before the next line, which dereferences `scene.tlas`.
  scene.createMainTLAS();
  zvdx::TLASWrapper& tlas = *scene.tlas;
  // Enters one mesh in two places with the same transform: as an instance in the TLAS and as a
  // scene object that refers to that instance by number. The returned UID is what the graph
  // connections below use.
  const auto place = [&](const char* name, const zvdx::MeshGeometryData& m, const ZUtils::Vector& at) {
    zvdx::BLASWrapper* blas = tlas.createBLAS(ZUtils::CharString(name));
    blas->addGeometry(m, false);
    ZUtils::Transform t;
    t.offset = at;
    const int32_t instance = tlas.addInstance(blas, &t, 0x4000005);
    return scene.objects.addObject(t, {}, name, name, zvdx::kInvalidMovableUID, false, instance, 0);
  };
  const zvdx::MovableUID ground =
      place("plane", mesh("plane", {{-50, -50, 0}, {50, -50, 0}, {-50, 50, 0}, {50, 50, 0}}, {0, 1, 2, 2, 1, 3}), {});
  const float h = 0.5f;
  // Corner i of the unit cube takes +x from bit 0, +y from bit 1 and +z from bit 2, so corner 5 is
  // (h, -h, h). Reordering the corners means rewriting the index list, whose triangles all wind
  // counter-clockwise seen from outside.
  const zvdx::MovableUID box = place(
      "box",
      mesh("box", {{-h, -h, -h}, {h, -h, -h}, {-h, h, -h}, {h, h, -h}, {-h, -h, h}, {h, -h, h}, {-h, h, h}, {h, h, h}},
           {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5}),
      {0, 0, 500});
  // The downcasts are unchecked, so the type must match the kind passed to
  // `createExtensionObject`. A null result stays null through them, which lets the test below
  // catch it.
  auto* s = static_cast<zvdx::MorvaScatterEx*>(
      static_cast<zvdx::MovableObject*>(scene.createExtensionObject(zvdx::kObjectScatter, "S", {})));
  if (!s || !s->enabled()) return state.SkipWithError("no scatter object");
  s->properties.find("surfaceScattering.randomScattering.instanceCount")->setValue(zvdx::Variant(int32_t(kInstances)));
  scene.graph.connect({zvdx::Graph::kObjectNode, ground}, {zvdx::Graph::kObjectNode, s->id, "targets"}, 0);
  scene.graph.connect({zvdx::Graph::kObjectNode, box}, {zvdx::Graph::kObjectNode, s->id, "models"}, 0);

  std::vector<double> update, generate, added;
  int round = 0;
  for (auto _ : state) {
    double u = 0, g = 0;
    const auto runUpdate = [&] {
      // From the second round on, the update releases the last run too.
      const auto start = std::chrono::steady_clock::now();
      s->updateInstances();
      u = seconds(start);
    };
    // Only `generate` is on the clock here. Building the input and creating the engine happen
    // before `start`, so what the update spends on such steps ends up in the added time. The run
    // is rebuilt in each round because its input is moved into the engine.
    const auto runGenerate = [&] {
      zvdx::ScatterRun run;
      s->buildEngineInput(run);
      auto engine = Ostrel::Scatter::createScatterCore();
      const auto start = std::chrono::steady_clock::now();
      engine->generate(std::move(run.input), [] { return true; });
      g = seconds(start);
      benchmark::DoNotOptimize(engine->getInstanceCount());
    };
    // Rounds 0, 2, 4 and 6 start with the update, rounds 1, 3 and 5 with `generate`, so neither
    // always gains from what the other left in the caches.
    if (round++ % 2 == 0) {
      runUpdate();
      runGenerate();
    } else {
      runGenerate();
      runUpdate();
    }
    update.push_back(1000 * u);
    generate.push_back(1000 * g);
    // The ratio is taken within a round, so a slow spell of the machine tends to hit both times.
    // For example, u = 25 ms and g = 10 ms give 1.5.
    added.push_back((u - g) / g);
  }
  // Walks the object's linked list after the timed rounds, so the counter shows how many records
  // it really holds and not the number requested.
  int published = 0;
  for (const zvdx::GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next) ++published;
  state.counters["update_ms"] = median(update);
  state.counters["generate_ms"] = median(generate);
  state.counters["added_vs_generate"] = median(added);
  state.counters["instances"] = published;
}
BENCHMARK(BM_ScatterUpdateBesideGenerate)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
