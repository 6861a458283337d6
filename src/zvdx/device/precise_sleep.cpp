/*
 * Waits on a waitable timer in a loop, measures each wait with the performance counter, and
 * shortens the next one by the overshoot it has come to expect.
 */
#include "zvdx/device/precise_sleep.h"

#include <cmath>
#include <cstdint>

#include "platform/win32/win32_sync.h"

namespace zvdx {
namespace {

double nowSeconds() {
  win32::LARGE_INTEGER count, frequency;
  win32::QueryPerformanceCounter(&count);
  win32::QueryPerformanceFrequency(&frequency);
  // The counter is converted to nanoseconds first so that the division keeps
  // its precision whatever the frequency.
  const int64_t ns = int64_t(double(count.QuadPart) * (1e9 / double(frequency.QuadPart)));
  return double(ns) * 1e-9;
}

}  // namespace

int preciseSleep(double seconds) {
  win32::HANDLE timer =
      win32::CreateWaitableTimerExW(nullptr, nullptr, win32::CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    win32::SYNCHRONIZE | win32::TIMER_MODIFY_STATE);
  if (!timer) return 0;
  // Welford statistics of the overshoot, seeded with one pseudo-sample.
  double n = 1.0, mean = 0.0004, m2 = 0.0;
  // A 16 ms request first waits 15.6 ms; one of 0.4 ms or less skips the loop.
  double wait = seconds - 0.0004;
  while (wait > 1e-7) {
    win32::LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: 0.0156 s gives about -156000.
    due.QuadPart = -int64_t(wait * 10000000.0);
    const double start = nowSeconds();
    win32::SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0);
    win32::WaitForSingleObject(timer, win32::INFINITE);
    const double elapsed = nowSeconds() - start;

    const double overshoot = elapsed - wait;
    n += 1.0;
    const double nextMean = mean + (overshoot - mean) / n;
    m2 += (overshoot - nextMean) * (overshoot - mean);
    // n is already 2 here on the first round, so the divisor starts at 1.
    const double deviation = std::sqrt(m2 / (n - 1.0));
    mean = nextMean;

    seconds -= elapsed;
    wait = seconds - (mean + deviation);
  }
  return win32::CloseHandle(timer);
}

}  // namespace zvdx
