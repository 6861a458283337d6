// The viewport's samples per second on the sample room in the program's
// window, driven by its own idle timer as the program is, with the device's
// workers below the window's thread (as a window runs them) and at normal
// priority (as a headless job does), in alternating rounds of one run; the
// median of each and their ratio. Pin it with taskset and give
// ZORV_NUM_THREADS to match (bench/viewport_worker_priority.sh does both).
//
//   bench_viewport_samples [rounds=6] [seconds=8] [width=632] [height=355]
//
// Putting the workers back at normal priority after a lowered round needs
// the right to raise a thread's priority (root or CAP_SYS_NICE); each round
// reports the nice values its workers ran with, so a round that could not is
// seen.
#include <sys/resource.h>
#include <unistd.h>

#include <QMainWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/viewport_widget.h"
#include "window_bench.h"
#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "utils/core/thread_manager.h"
#include "zvdx/core/tovira_core.h"

namespace {

std::string workerNices() {
  std::mutex lock;
  std::set<int> nices;
  const d3d12::engine::Executor& executor = d3d12::deviceExecutor();
  executor.parallelFor(uint64_t(executor.concurrency()) * 64, 1, [&](uint64_t, uint64_t, int) {
    const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    std::lock_guard<std::mutex> hold(lock);
    nices.insert(nice);
  });
  std::string text;
  for (int n : nices) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  const int width = argc > 3 ? std::atoi(argv[3]) : 632, height = argc > 4 ? std::atoi(argv[4]) : 355;
  AppBenchEnvironment environment("bench_viewport_samples");
  std::unique_ptr<ToviraApp> app = startWindowWithRoom();
  if (!app) return 1;
  resizeViewportTo(*app, QSize(width, height));
  runEventLoop(1500);
  std::printf("threads %d, viewport %dx%d, render %dx%d, %d rounds of %d s each way\n", ZUtils::getNumThreads(),
              app->mainWindow()->viewportWidget()->width(), app->mainWindow()->viewportWidget()->height(),
              app->renderResolution.width(), app->renderResolution.height(), rounds, seconds);

  std::vector<double> rates[2];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int level = (r + k) % 2 == 0 ? 1 : 0;
      d3d12::setDeviceWorkerPriority(level);
      app->core()->restartRendering(2, true, false);
      runEventLoop(1500);
      zvdx::RenderStats before;
      app->core()->getRenderStats(before);
      const auto t0 = std::chrono::steady_clock::now();
      runEventLoop(seconds * 1000);
      zvdx::RenderStats after;
      app->core()->getRenderStats(after);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double rate = double(after.samples - before.samples) / t;
      rates[level].push_back(rate);
      std::printf("round %d %-7s workers' nice %-5s %6.2f samples/s\n", r + 1, level ? "lowered" : "normal",
                  workerNices().c_str(), rate);
      std::fflush(stdout);
    }
  }
  const double lowered = median(rates[1]), normal = median(rates[0]);
  std::printf("median lowered %.2f samples/s, normal %.2f samples/s, ratio %.3f\n", lowered, normal,
              normal > 0.0 ? lowered / normal : 0.0);
  app->idleTimer()->stop();
  return 0;
}
