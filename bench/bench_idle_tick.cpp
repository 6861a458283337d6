// The application's idle ticks on the start-up scene at 640 x 360 (task
// queue, live-link state, the render step, the present into the viewport
// widget and its paint, statistics) against the core's renderFrame called in
// a plain loop on the same scene and the same back buffer, in one run. The
// difference is the shell's own cost per frame.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "app_bench.h"
#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/tovira_app.h"
#include "app/shell/test_main_window.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/texture.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;

ToviraApp* g_app = nullptr;

void BM_IdleTick(benchmark::State& state) {
  for (auto _ : state) {
    g_app->onIdleTick();
    QCoreApplication::processEvents();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

void BM_CoreRenderFrameLoop(benchmark::State& state) {
  zvdx::Texture record = g_app->appRenderer()->backBufferTexture(0);
  for (auto _ : state) benchmark::DoNotOptimize(g_app->core()->renderFrame(0, &record, nullptr));
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreRenderFrameLoop)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  AppBenchEnvironment environment("bench_idle_tick");
  {
    std::unique_ptr<ToviraApp> app = AppBenchEnvironment::startApp();
    if (!app) return 1;
    // The wrapper is the viewport area plus its frame's 4 pixels.
    TestMainWindow* window = testWindow(app->mainWindow());
    window->resize(window->size() + (QSize(kWidth + 4, kHeight + 4) - window->viewportWrapper()->size()));
    QCoreApplication::processEvents();
    app->onResolutionChange(kWidth, kHeight);
    for (int i = 0; i < 10; ++i) app->onIdleTick();
    if (app->renderResolution != QSize(kWidth, kHeight)) return 2;
    g_app = app.get();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_app = nullptr;
  }
  return 0;
}
