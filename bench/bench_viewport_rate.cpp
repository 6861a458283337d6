// The viewport's samples per second on the sample room in the program's
// window, driven by its own idle timer as the program is, against a
// headless job of the same render size and thread count, in alternating
// rounds of one run: a window round counts the samples its frames trace
// over a while, from the first sample that ends in it to the last (so a
// round of a few samples is not rounded to whole ones), a headless round times two jobs of FEW and MANY samples
// (their difference leaves out start-up and the final save). The window
// stays idle while the jobs run. Pin it with taskset and give
// ZORV_NUM_THREADS to match: the jobs inherit both (bench/viewport_rate.sh).
// Beside each round's ratio stand the CPU seconds of the window's process,
// of the jobs and of every other process of the machine in each half of the
// round, so a window that is not idle, or a busy bystander, shows, and the
// CPU seconds a sample costs the window and the job (the jobs' difference).
//
//   bench_viewport_rate CONSOLE [rounds=5] [seconds=10] [few=4] [many=16] [width height]
#include <QMainWindow>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/viewport_widget.h"
#include "window_bench.h"
#include "utils/core/thread_manager.h"
#include "zvdx/core/tovira_core.h"

namespace {

// CPU seconds so far: this process, its ended children, the whole machine.
struct CpuSeconds {
  double self = 0.0, children = 0.0, machine = 0.0;
};

CpuSeconds cpuNow() {
  const auto of = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  CpuSeconds c{of(self), of(children), 0.0};
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal)
    c.machine = (user + nice + system + irq + softirq + steal) / double(sysconf(_SC_CLK_TCK));
  return c;
}

// "window W, jobs J, others O" over the time from `a` to `b`.
std::string cpuBetween(const CpuSeconds& a, const CpuSeconds& b) {
  const double self = b.self - a.self, children = b.children - a.children;
  const double others = std::max(0.0, b.machine - a.machine - self - children);
  char text[128];
  std::snprintf(text, sizeof text, "window %.2f, jobs %.2f, others %.2f", self, children, others);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_viewport_rate CONSOLE [rounds] [seconds] [few] [many]\n");
    return 2;
  }
  const std::string console = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  const int few = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
  const int many = argc > 5 ? std::max(few + 1, std::atoi(argv[5])) : 16;
  // 0: the window keeps the size it opens with.
  const int width = argc > 6 ? std::atoi(argv[6]) : 0, height = argc > 7 ? std::atoi(argv[7]) : 0;
  AppBenchEnvironment environment("bench_viewport_rate");
  std::unique_ptr<ToviraApp> app = startWindowWithRoom();
  if (!app) return 1;
  zvdx::ToviraCore& core = *app->core();
  app->idleTimer()->start(0);
  if (width > 0 && height > 0) resizeViewportTo(*app, QSize(width, height));
  // Past the first samples, which the window composes one by one.
  const auto warm = std::chrono::steady_clock::now();
  while (core.samplesDone < 20 && secondsSince(warm) < 600) runEventLoop(200);
  const int w = app->renderResolution.width(), h = app->renderResolution.height();
  std::printf("threads %d, viewport %dx%d, render %dx%d, %d rounds: window %d s, headless %d and %d samples\n",
              ZUtils::getNumThreads(), app->mainWindow()->viewportWidget()->width(),
              app->mainWindow()->viewportWidget()->height(), w, h, rounds, seconds, few, many);
  std::fflush(stdout);

  const std::string output = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/bench_viewport_rate.png";
  const auto headless = [&](int samples) {
    const std::string command = quoted(console) + " -sceneFile " +
                                quoted(SOLVANE_SOURCE_DIR "/data/samples/room/room.zvscene") + " -outputFile " +
                                quoted(output) + " -ow " + std::to_string(w) + " -oh " + std::to_string(h) +
                                " -samples " + std::to_string(samples) + " -headless >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double t = secondsSince(t0);
    if (status != 0) std::fprintf(stderr, "headless job of %d samples failed (%d)\n", samples, status);
    return status == 0 ? t : -1.0;
  };

  std::vector<double> window, job, ratios;
  for (int r = 0; r < rounds; ++r) {
    app->idleTimer()->start(0);
    runEventLoop(1000);
    // The times at which the sample count moves, looked at every 20 ms.
    const CpuSeconds windowStart = cpuNow();
    const auto t0 = std::chrono::steady_clock::now();
    int32_t last = core.samplesDone, first = -1, samples = 0;
    double firstAt = 0.0, lastAt = 0.0;
    while (secondsSince(t0) < seconds || (samples < 2 && secondsSince(t0) < 20.0 * seconds)) {
      runEventLoop(20);
      const int32_t now = core.samplesDone;
      if (now == last) continue;
      // A stopped pass gives its sample back to the frame that finishes it;
      // a restart (none is asked for) would start the count again.
      const bool takenBack = now == last - 1, restarted = now < last - 1;
      last = now;
      if (takenBack) continue;
      if (restarted) first = -1;
      const double at = secondsSince(t0);
      if (first < 0) {
        first = now;
        firstAt = at;
      }
      samples = now - first;
      lastAt = at;
    }
    const double windowRate = samples > 0 && lastAt > firstAt ? double(samples) / (lastAt - firstAt) : 0.0;
    const double windowSeconds = secondsSince(t0);
    const CpuSeconds windowEnd = cpuNow();
    app->idleTimer()->stop();
    // The frame in flight ends before the jobs start.
    while (core.devicesBusy()) core.waitForDevicesFor(10);

    const CpuSeconds jobsStart = cpuNow();
    const double tFew = headless(few);
    const CpuSeconds jobsBetween = cpuNow();
    const double tMany = headless(many);
    const CpuSeconds jobsEnd = cpuNow();
    const double jobRate = tFew > 0.0 && tMany > tFew ? double(many - few) / (tMany - tFew) : 0.0;
    window.push_back(windowRate);
    job.push_back(jobRate);
    if (jobRate > 0.0) ratios.push_back(windowRate / jobRate);
    std::printf("round %d: window %6.3f samples/s (%d in %.2f s), headless %6.3f samples/s (%d in %.2f s, %d in %.2f s), ratio %.3f\n",
                r + 1, windowRate, samples, lastAt - firstAt, jobRate, few, tFew, many, tMany, jobRate > 0.0 ? windowRate / jobRate : 0.0);
    std::printf("  CPU s while the window renders: %s; while the jobs run: %s\n",
                cpuBetween(windowStart, jobsStart).c_str(), cpuBetween(jobsStart, jobsEnd).c_str());
    // CPU per sample tells a window that works more per sample from one that
    // only got less of a loaded machine.
    const double windowSamples = windowRate * windowSeconds;
    const double jobCpu = (jobsEnd.children - jobsBetween.children) - (jobsBetween.children - jobsStart.children);
    std::printf("  CPU s per sample: window %.3f, job %.3f\n",
                windowSamples > 0.0 ? (windowEnd.self - windowStart.self) / windowSamples : 0.0,
                jobCpu / double(many - few));
    std::fflush(stdout);
  }
  std::printf("median window %.3f samples/s, headless %.3f samples/s; ratio of medians %.3f, median ratio %.3f\n",
              median(window), median(job), median(job) > 0.0 ? median(window) / median(job) : 0.0,
              median(ratios));
  return 0;
}
