#include "utils/core/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using ZUtils::Timer;

TEST(Timer, LapsRestartsAndElapsed) {
  Timer t;
  ASSERT_GT(t.frequency, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t lap1 = t.lap(Timer::kMicroseconds);
  const int64_t lap2 = t.lap(Timer::kMicroseconds);
  EXPECT_GE(lap1, 20000);
  EXPECT_LT(lap2, lap1);  // the second lap starts where the first ended
  const int64_t total = t.elapsed(Timer::kMicroseconds);
  EXPECT_GE(total + 1, lap1 + lap2);  // still measured from construction (each reading is rounded)
  EXPECT_GE(t.elapsed(Timer::kNanoseconds), (total - 1) * 1000);
  EXPECT_GE(t.restart(Timer::kMilliseconds), 20);
  EXPECT_LT(t.elapsed(Timer::kMilliseconds), 20);
}

TEST(Timer, UnknownUnitsReadZeroButStillMoveTheTimer) {
  for (const int unit : {0, 4, -1}) {
    Timer t;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(t.elapsed(unit), 0);
    EXPECT_EQ(t.lap(unit), 0);
    EXPECT_LT(t.lap(Timer::kMilliseconds), 5);  // the lap above advanced it
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(t.restart(unit), 0);
    EXPECT_LT(t.elapsed(Timer::kMilliseconds), 5);  // and restart started again
  }
}

TEST(Timer, UnusableCounterReadsZero) {
  Timer t;
  t.frequency = 0;
  const int64_t start = t.start;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (const int unit : {1, 2, 3}) {
    EXPECT_EQ(t.elapsed(unit), 0);
    EXPECT_EQ(t.lap(unit), 0);
    EXPECT_EQ(t.restart(unit), 0);
  }
  EXPECT_EQ(t.start, start);  // left unchanged
}

namespace {
int64_t fakeTicks = 0;
int64_t fakeCounter() { return fakeTicks; }
}  // namespace

TEST(Timer, TestCounterMovesEveryTimerUntilRemoved) {
  fakeTicks = 5'000'000'000;
  Timer::setCounterForTesting(&fakeCounter);
  Timer t;
  EXPECT_EQ(t.start, fakeTicks);
  fakeTicks += t.frequency * 12;  // twelve seconds pass at once
  EXPECT_EQ(t.elapsed(Timer::kMilliseconds), 12000);
  EXPECT_EQ(t.restart(Timer::kMicroseconds), 12'000'000);
  EXPECT_EQ(t.elapsed(Timer::kNanoseconds), 0);
  Timer::setCounterForTesting(nullptr);
  Timer real;
  EXPECT_NE(real.start, fakeTicks);
  EXPECT_LT(real.elapsed(Timer::kMilliseconds), 1000);
}
