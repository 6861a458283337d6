#pragma once
// Moves the time every ZUtils::Timer reads while one of these lives, so that
// a test lets time pass by a step of its own instead of sleeping.
#include <cstdint>

#include "utils/core/timer.h"

namespace testsupport {

class FakeCounter {
 public:
  // Starts where the real counter stands, so that timers started before
  // go on from their own start.
  FakeCounter() {
    ticks() = ZUtils::Timer().start;
    ZUtils::Timer::setCounterForTesting(&read);
  }
  ~FakeCounter() { ZUtils::Timer::setCounterForTesting(nullptr); }
  FakeCounter(const FakeCounter&) = delete;
  FakeCounter& operator=(const FakeCounter&) = delete;

  // Lets `microseconds` pass for timers counting at `frequency`.
  void pass(int64_t frequency, int64_t microseconds) const {
    ticks() += frequency * microseconds / 1'000'000;
  }
  void pass(const ZUtils::Timer& t, int64_t microseconds) const { pass(t.frequency, microseconds); }
  static int64_t now() { return ticks(); }

 private:
  static int64_t& ticks() {
    static int64_t value = 0;
    return value;
  }
  static int64_t read() { return ticks(); }
};

}  // namespace testsupport
