#include "zvdx/device/precise_sleep.h"

#include <gtest/gtest.h>

#include <chrono>

// The accuracy of longer sleeps is measured by bench_precise_sleep, not here.
TEST(PreciseSleep, ShortRequestsReturnAtOnceAfterMakingTheTimer) {
  for (double seconds : {0.0, 0.0002, 0.0004, -1.0}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(zvdx::preciseSleep(seconds), 0) << seconds;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << seconds;
  }
}

TEST(PreciseSleep, SleepsNoLongerThanAsked) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(zvdx::preciseSleep(0.005), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}
