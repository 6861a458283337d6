// The application's idle ticks on the start-up scene at 640 x 360 (task
// queue, live-link state, the render step, the present into the viewport
// widget and its paint, statistics) against the core's renderFrame called in
// a plain loop on the same scene and the same back buffer, in one run. The
// difference is the shell's own cost per frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_main_window.h"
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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char folder[] = "/tmp/solvane_bench_XXXXXX";
  if (mkdtemp(folder)) setenv("XDG_DATA_HOME", folder, 1);
  int qtArgc = 1;
  char arg0[] = "bench_idle_tick";
  char* qtArgv[] = {arg0, nullptr};
  QApplication qapp(qtArgc, qtArgv);
  QCoreApplication::setOrganizationName(QStringLiteral("Morva Group"));
  QCoreApplication::setApplicationName(QStringLiteral("Solvane"));
  {
    auto app = std::make_unique<ToviraApp>();
    app->appProps()->setSkipHomeScreen(true);
    app->appProps()->setPauseOnLostFocus(false);
    app->appProps()->setPauseOnSamplesReached(false);
    if (!app->init()) return 1;
    app->idleTimer()->stop();
    // The wrapper is the viewport area plus its frame's 4 pixels.
    ToviraQMainWindow* window = app->mainWindow();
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
