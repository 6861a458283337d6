// A project's moves and visibility changes of 50,000 objects each, on a
// scene of 50,000 instanced objects under 100 groups: reading them from the
// file (the reader's sections), the application's replay of what was read
// (scene calls, per-object records, object sub-states), and the same
// zvdx::Scene::replaceTransformation and setObjectsVisibility calls made
// directly, in one run. The replay's cost over the direct calls is the
// application's bookkeeping.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/shell/tovira_app.h"
#include "app_bench.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr int kObjects = 50000, kGroups = 100;

ToviraApp* g_app = nullptr;
std::string g_project;
SceneChangeTables g_read;

zvdx::Scene& scene() { return *g_app->core()->scene; }

// Every object moved, every other one hidden and the rest shown.
void buildScene() {
  zvdx::Scene& s = scene();
  zvdx::BLASWrapper* blas = s.tlas->createBLAS("bench mesh");
  std::vector<zvdx::MovableUID> groups;
  for (int g = 0; g < kGroups; ++g) {
    const std::string name = "Group " + std::to_string(g);
    groups.push_back(
        s.objects.addObject({}, {}, name.c_str(), name.c_str(), zvdx::kInvalidMovableUID, false, -1, 1));
  }
  SceneChangeTables tables;
  for (int i = 0; i < kObjects; ++i) {
    const std::string name = "Object " + std::to_string(i);
    const ZUtils::Transform at(ZUtils::Matrix(), {float(i % 100), float(i / 100), 0});
    const int32_t instance = s.tlas->addInstance(blas, &at, 0);
    const zvdx::MovableUID id = s.objects.addObject(at, {}, name.c_str(), name.c_str(),
                                                    groups[size_t(i % kGroups)], false, instance, 1);
    ZUtils::Transform moved = at;
    moved.offset.z = 1.0f + float(i % 7);
    moved.m.c[0].x = 1.5f;
    tables.transforms.push_back({{}, id, moved});
    tables.visibility.push_back({{}, id, i % 2 == 0});
  }
  g_app->objectEntries().assign(size_t(s.objects.recordCount()), ToviraApp::ObjectEntry());
  ConfigSaveImpl saver(g_app->core());
  saver.addTransformsAndPivots(tables.transforms, {});
  saver.addVisibility(tables.visibility);
  ZUtils::ErrorCode error;
  saver.saveToFile(error, g_project.c_str());
}

void BM_ReadMovesAndVisibility(benchmark::State& state) {
  for (auto _ : state) {
    ConfigLoadImpl loader(g_app->core());
    ZUtils::ErrorCode error;
    loader.loadFile(error, g_project.c_str());
    SceneChangeTables read;
    loader.loadTransformsAndPivots(read.transforms, read.pivots);
    loader.loadVisibility(read.visibility);
    benchmark::DoNotOptimize(read.visibility.data());
    if (read.transforms.size() != size_t(kObjects) || read.visibility.size() != size_t(kObjects))
      state.SkipWithError("the project did not read back");
    g_read = std::move(read);
  }
}
BENCHMARK(BM_ReadMovesAndVisibility)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ReplayAfterReading(benchmark::State& state) {
  for (auto _ : state) g_app->applyObjectChanges(g_read);
}
BENCHMARK(BM_ReplayAfterReading)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_DirectSceneCalls(benchmark::State& state) {
  zvdx::Scene& s = scene();
  ZUtils::Table<zvdx::MovableUID, 100> one;
  one.setCount(1);
  for (auto _ : state) {
    for (const ModifiedTransform& t : g_read.transforms) {
      one[0] = t.objectId;
      s.replaceTransformation(&one, t.transform, true);
    }
    for (const ModifiedVisibility& v : g_read.visibility) {
      one[0] = v.objectId;
      s.setObjectsVisibility(&one, v.visible);
    }
  }
}
BENCHMARK(BM_DirectSceneCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  AppBenchEnvironment environment("bench_project_replay");
  g_project = environment.folder() + "/moves.solvane";
  {
    std::unique_ptr<ToviraApp> app = AppBenchEnvironment::startApp();
    if (!app) return 1;
    g_app = app.get();
    if (!app->core() || !app->core()->scene || !app->core()->scene->tlas) return 2;
    buildScene();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_app = nullptr;
  }
  return 0;
}
