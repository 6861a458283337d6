/*
 * Checks the timer with a simulated counter, so that times are exact and no test has to wait.
 * elapsed() measures from construction or the last restart, while lap() measures from the end of
 * the previous lap, and the tests advance the clock between calls to tell the two apart.
 */
#include "utils/core/timer.h"

#include <gtest/gtest.h>

#include "support/fake_counter.h"

using testsupport::FakeCounter;
using ZUtils::Timer;

TEST(Timer, LapsRestartsAndElapsed) {
  const FakeCounter clock;
  Timer t;
  ASSERT_GT(t.frequency, 0);
  clock.pass(t, 20'000);
  const int64_t lap1 = t.lap(Timer::kMicroseconds);
  clock.pass(t, 3'000);
  const int64_t lap2 = t.lap(Timer::kMicroseconds);
  EXPECT_EQ(lap1, 20000);
  EXPECT_EQ(lap2, 3000);  // the second lap starts where the first ended
  const int64_t total = t.elapsed(Timer::kMicroseconds);
  EXPECT_EQ(total, lap1 + lap2);  // still measured from construction
  EXPECT_EQ(t.elapsed(Timer::kNanoseconds), total * 1000);
  // restart() answers the time up to the call, 20 + 3 milliseconds, and only then starts from
  // zero.
  EXPECT_EQ(t.restart(Timer::kMilliseconds), 23);
  EXPECT_EQ(t.elapsed(Timer::kMilliseconds), 0);
}

TEST(Timer, UnknownUnitsReadZeroButStillMoveTheTimer) {
  const FakeCounter clock;
  for (const int unit : {0, 4, -1}) {
    Timer t;
    clock.pass(t, 5'000);
    EXPECT_EQ(t.elapsed(unit), 0);
    EXPECT_EQ(t.lap(unit), 0);
    EXPECT_EQ(t.lap(Timer::kMilliseconds), 0);  // the lap above advanced it
    clock.pass(t, 5'000);
    EXPECT_EQ(t.restart(unit), 0);
    EXPECT_EQ(t.elapsed(Timer::kMilliseconds), 0);  // and restart started again
  }
}

TEST(Timer, UnusableCounterReadsZero) {
  const FakeCounter clock;
  Timer t;
  // Kept because the clock still needs the real frequency to advance after the timer's own is set
  // to 0.
  const int64_t frequency = t.frequency;
  t.frequency = 0;
  const int64_t start = t.start;
  clock.pass(frequency, 2'000);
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
  // The frequency is in ticks per second, so twelve times that is twelve seconds.
  fakeTicks += t.frequency * 12;  // twelve seconds pass at once
  EXPECT_EQ(t.elapsed(Timer::kMilliseconds), 12000);
  EXPECT_EQ(t.restart(Timer::kMicroseconds), 12'000'000);
  EXPECT_EQ(t.elapsed(Timer::kNanoseconds), 0);
  // The counter is shared by all timers; left in place, it would freeze time for later tests.
  Timer::setCounterForTesting(nullptr);
  Timer real;
  EXPECT_NE(real.start, fakeTicks);  // the real counter again
}
