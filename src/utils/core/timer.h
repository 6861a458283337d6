#pragma once
// Stopwatch on the performance counter. Units: 1 milliseconds,
// 2 microseconds, 3 nanoseconds; any other unit reads 0.
#include <cstdint>

namespace ZUtils {

class Timer {
 public:
  static constexpr int kMilliseconds = 1;
  static constexpr int kMicroseconds = 2;
  static constexpr int kNanoseconds = 3;

  // Starts measuring; frequency 0 when the counter is unusable.
  Timer();

  // The time since `start`, then starts again.
  int64_t restart(int unit);
  // The time since the last lap (or start), then starts a new lap.
  int64_t lap(int unit);
  // The time since `start`; changes nothing.
  int64_t elapsed(int unit) const;

  // Replaces the reading of the performance counter (ticks at `frequency`)
  // for every timer, so that a test can move time; null restores the
  // counter.
  using CounterRead = int64_t (*)();
  static void setCounterForTesting(CounterRead read);

  int64_t frequency = 0;  // counter ticks per second; 0 makes every reading 0
  int64_t start = 0;
  int64_t lastLap = 0;

 private:
  // Reads the counter into `now` and answers the ticks since `since` in the
  // unit; false (and 0) when the counter is unusable.
  bool read(int64_t since, int unit, int64_t& now, int64_t& result) const;
};

// The time since `timer`'s start in seconds, at microsecond resolution.
inline double elapsedSeconds(const Timer& timer) { return double(timer.elapsed(Timer::kMicroseconds)) * 1e-6; }

}  // namespace ZUtils
