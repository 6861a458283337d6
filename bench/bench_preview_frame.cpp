// What one preview frame of a camera change costs in the program's window on
// the sample room: each round changes the camera and drives the window's
// own tick frame by frame (the idle timer stopped), each frame waited for on
// the device, through the coarse levels a change traces first. Reported per
// block side: the median and p95 of a frame's wall time and the paths it
// traced per millisecond. Pin it with taskset and give ZORV_NUM_THREADS to
// match; run it beside another build's binary in alternating rounds to
// compare.
//
//   bench_preview_frame [rounds=40] [width=632] [height=355] [finest=2]
//
// finest: the smallest block side traced (16 times only the coarsest levels,
// for a profile of what a first preview costs).
#include <QMainWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "app/shell/viewport_widget.h"
#include "utils/core/thread_manager.h"
#include "window_bench.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int width = argc > 2 ? std::atoi(argv[2]) : 632, height = argc > 3 ? std::atoi(argv[3]) : 355;
  const int finest = argc > 4 ? std::max(2, std::atoi(argv[4])) : 2;
  AppBenchEnvironment environment("bench_preview_frame");
  std::unique_ptr<ToviraApp> app = startWindowWithRoom();
  if (!app) return 1;
  resizeViewportTo(*app, QSize(width, height));
  runEventLoop(3000);
  zvdx::ToviraCore* core = app->core();
  if (!core) return 1;
  std::printf("threads %d, viewport %dx%d, render %dx%d, %d rounds\n", ZUtils::getNumThreads(),
              app->mainWindow()->viewportWidget()->width(), app->mainWindow()->viewportWidget()->height(),
              app->renderResolution.width(), app->renderResolution.height(), rounds);
  app->idleTimer()->stop();
  core->progressiveNavigation = true;
  // The levels only: the whole first sample waits for a rest that does not come.
  core->navigationRestMs = 3600 * 1000;

  std::map<int, std::vector<double>> ms;
  for (int r = 0; r < rounds; ++r) {
    core->restartRendering(2, true, false);
    for (int frame = 0; frame < 12; ++frame) {
      core->waitForAllDevices();
      const int32_t passes = core->scene ? core->scene->passCounter : 0;
      const auto t0 = std::chrono::steady_clock::now();
      app->onIdleTick();
      core->waitForAllDevices();
      const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const int block = core->lastPreviewBlock;
      if (core->samplesDone != 0 || block < 2) break;
      // A tick that traced nothing (the window paced it) is not a frame.
      if (!core->scene || core->scene->passCounter == passes) continue;
      // The first round's frames warm the caches.
      if (r > 0) ms[block].push_back(t);
      if (core->previewBlock <= 1 || block <= finest) break;
    }
  }
  const double pixels = double(app->renderResolution.width()) * double(app->renderResolution.height());
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    const double median = quantile(it->second, 0.5);
    std::printf("block %2d: %3zu frames, median %.2f ms, p95 %.2f ms, %.0f paths/ms\n", it->first,
                it->second.size(), median, quantile(it->second, 0.95),
                pixels / double(it->first * it->first) / std::max(median, 1e-6));
  }
  return 0;
}
