// Accuracy of zvdx::preciseSleep for the 16 ms and 20 ms polling slices,
// against a plain sleep_for of the same length. Prints the distribution of
// the error (actual - requested) in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "zvdx/device/precise_sleep.h"

namespace {

void report(benchmark::State& state, std::vector<double>& errorsUs, const char* what, double seconds) {
  std::sort(errorsUs.begin(), errorsUs.end());
  auto at = [&](double q) { return errorsUs[size_t(q * double(errorsUs.size() - 1))]; };
  double sum = 0;
  for (double e : errorsUs) sum += e;
  state.counters["mean_err_us"] = sum / double(errorsUs.size());
  state.counters["min_err_us"] = errorsUs.front();
  state.counters["p50_err_us"] = at(0.5);
  state.counters["p90_err_us"] = at(0.9);
  state.counters["p99_err_us"] = at(0.99);
  state.counters["max_err_us"] = errorsUs.back();

  // Histogram in 100 us bins from -1 ms to +1 ms (outside: first/last bin).
  int bins[21] = {};
  for (double e : errorsUs) bins[std::clamp(int((e + 1050.0) / 100.0), 0, 20)]++;
  std::printf("\n%s %.0f ms, %zu samples: error histogram (us)\n", what, seconds * 1e3, errorsUs.size());
  for (int b = 0; b < 21; ++b) {
    if (!bins[b]) continue;
    std::printf("  %+6d %5d %.*s\n", b * 100 - 1000, bins[b], std::min(bins[b], 60),
                "############################################################");
  }
}

template <class Sleep>
void measure(benchmark::State& state, const char* what, Sleep sleep, double unitSeconds = 1e-3) {
  const double seconds = double(state.range(0)) * unitSeconds;
  std::vector<double> errorsUs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sleep(seconds);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    errorsUs.push_back((elapsed - seconds) * 1e6);
  }
  report(state, errorsUs, what, seconds);
}

void BM_PreciseSleep(benchmark::State& state) {
  measure(state, "preciseSleep", [](double s) { zvdx::preciseSleep(s); });
}

void BM_SleepFor(benchmark::State& state) {
  measure(state, "sleep_for",
          [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
}

// Requests shorter than the expected overshoot return without waiting; the
// error here is the cost of making and closing the timer.
void BM_PreciseSleepShort(benchmark::State& state) {
  measure(
      state, "preciseSleep (short, us)", [](double s) { zvdx::preciseSleep(s); }, 1e-6);
}

void BM_SleepForShort(benchmark::State& state) {
  measure(
      state, "sleep_for (short, us)",
      [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }, 1e-6);
}

}  // namespace

BENCHMARK(BM_PreciseSleepShort)->Arg(0)->Arg(200)->Arg(400)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SleepForShort)->Arg(0)->Arg(200)->Arg(400)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreciseSleep)->Arg(16)->Arg(20)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepFor)->Arg(16)->Iterations(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
