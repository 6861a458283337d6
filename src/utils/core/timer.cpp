#include "utils/core/timer.h"

#include <cmath>

#include "platform/win32/win32_sync.h"

namespace ZUtils {

Timer::Timer() {
  win32::LARGE_INTEGER f{}, now{};
  if (!win32::QueryPerformanceFrequency(&f) || !win32::QueryPerformanceCounter(&now)) {
    frequency = 0;
    return;
  }
  frequency = f.QuadPart;
  start = lastLap = now.QuadPart;
}

bool Timer::read(int64_t since, int unit, int64_t& now, int64_t& result) const {
  result = 0;
  if (frequency == 0) return false;
  win32::LARGE_INTEGER c{};
  win32::QueryPerformanceCounter(&c);
  now = c.QuadPart;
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
