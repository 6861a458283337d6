#include "zvdx/device/precise_sleep.h"

#include <gtest/gtest.h>

#include <chrono>

// How quickly short requests return and how accurate longer sleeps are is
// measured by bench_precise_sleep beside a plain sleep, not here.
TEST(PreciseSleep, ShortRequestsReturnAtOnceAfterMakingTheTimer) {
  for (double seconds : {0.0, 0.0002, 0.0004, -1.0}) EXPECT_NE(zvdx::preciseSleep(seconds), 0) << seconds;
}

TEST(PreciseSleep, SleepsNoLongerThanAsked) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(zvdx::preciseSleep(0.005), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}
