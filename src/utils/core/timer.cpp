#include "utils/core/timer.h"

#include <atomic>
#include <cmath>

#include "platform/win32/win32_sync.h"

namespace ZUtils {
namespace {

std::atomic<Timer::CounterRead> counterRead{nullptr};

bool readCounter(int64_t& now) {
  if (const Timer::CounterRead read = counterRead.load(std::memory_order_acquire)) {
    now = read();
    return true;
  }
  win32::LARGE_INTEGER c{};
  if (!win32::QueryPerformanceCounter(&c)) return false;
  now = c.QuadPart;
  return true;
}

}  // namespace

void Timer::setCounterForTesting(CounterRead read) { counterRead.store(read, std::memory_order_release); }

Timer::Timer() {
  win32::LARGE_INTEGER f{};
  int64_t now = 0;
  if (!win32::QueryPerformanceFrequency(&f) || !readCounter(now)) {
    frequency = 0;
    return;
  }
  frequency = f.QuadPart;
  start = lastLap = now;
}

bool Timer::read(int64_t since, int unit, int64_t& now, int64_t& result) const {
  result = 0;
  if (frequency == 0) return false;
  if (!readCounter(now)) return false;
  double scale;
  switch (unit) {
    case kMilliseconds:
      scale = 1e3;
      break;
    case kMicroseconds:
      scale = 1e6;
      break;
    case kNanoseconds:
      scale = 1e9;
      break;
    default:
      return true;
  }
  result = std::llround(scale / double(frequency) * double(now - since));
  return true;
}

int64_t Timer::restart(int unit) {
  int64_t now = 0, result = 0;
  if (read(start, unit, now, result)) start = lastLap = now;
  return result;
}

int64_t Timer::lap(int unit) {
  int64_t now = 0, result = 0;
  if (read(lastLap, unit, now, result)) lastLap = now;
  return result;
}

int64_t Timer::elapsed(int unit) const {
  int64_t now = 0, result = 0;
  read(start, unit, now, result);
  return result;
}

}  // namespace ZUtils
