/*
 * Checks how a time becomes a frame under four playback modes, and which speed is reported with
 * it. In the loop, once and ping-pong rows the position is (time - start) * speed + offset,
 * brought into the length and moved back by start. The still mode ignores the time.
 */
#include "utils/core/animation_frame.h"

#include <gtest/gtest.h>

namespace {

// Speed scales the time but not the offset: time 3, offset 1 and speed 2 give 3 * 2 + 1 = 7.
// Ping-pong does not repeat its end frames, so time 11 gives 18 - 11 = 7.
TEST(AnimationFrame, ModesMapTimeToFrames) {
  const struct {
    double time;
    int mode;
    int start, length;
    double offset, speed, frame;
  } cases[] = {
      // Loop: wraps both ways.
      {12, 0, 0, 10, 0, 1, 2},
      {-1, 0, 0, 10, 0, 1, 9},
      {15, 0, 5, 10, 0, 2, 5 + 0},
      // Once: held at the ends.
      {25, 1, 0, 10, 0, 1, 9},
      {-3, 1, 0, 10, 0, 1, 0},
      {4.5, 1, 0, 10, 0, 1, 4.5},
      // Ping-pong over 10 frames: period 18.
      {9, 2, 0, 10, 0, 1, 9},
      {11, 2, 0, 10, 0, 1, 7},
      {18, 2, 0, 10, 0, 1, 0},
      {-2, 2, 0, 10, 0, 1, 2},
      // Still frame: start + offset, clamped as a sum.
      {100, 3, 2, 10, 4, 1, 6},
      {100, 3, 2, 10, 40, 1, 9},
      // Offset and speed.
      {3, 0, 0, 10, 1, 2, 7},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ZUtils::computeAnimationFrame(c.time, c.mode, c.start, c.length, c.offset, c.speed),
                     c.frame)
        << "time " << c.time << " mode " << c.mode;
}

TEST(AnimationFrame, ShortSequencesStayOnTheirFirstFrame) {
  for (int mode = 0; mode < 4; ++mode) {
    EXPECT_DOUBLE_EQ(ZUtils::computeAnimationFrame(7, mode, 3, 0, 0, 1), 3) << mode;
    // A still frame clamps start + offset to [0, length - 1] like any other.
    if (mode != 3) {
      EXPECT_DOUBLE_EQ(ZUtils::computeAnimationFrame(7, mode, 3, 1, 0, 1), 3) << mode;
    }
  }
}

}  // namespace

namespace {

TEST(AnimationFrame, PlaybackRowsAndSpeed) {
  const struct {
    double time;
    int type, start, length;
    // speedOut is negative on a ping-pong's way back: 5 frames have a period of 8, so time 6 gives
    // frame 8 - 6 = 2 and speed -1. A still frame reports 0.
    double offset, speed, frame, speedOut;
  } cases[] = {
      {12, 0, 10, 5, 0, 1, 12, 1}, {17, 0, 10, 5, 0, 1, 12, 1},  {9, 0, 10, 5, 0, 1, 14, 1},
      {-3, 1, 0, 5, 0, 1, 0, 1},   {7, 1, 0, 5, 0, 1, 4, 1},     {6, 2, 0, 5, 0, 1, 2, -1},
      {3, 2, 0, 5, 0, 1, 3, 1},    {4.5, 2, 0, 5, 0, 1, 4.5, 1}, {5, 2, 0, 5, 0, 1, 3, -1},
      {123, 3, 0, 5, 7, 1, 4, 0},  {123, 3, 10, 5, 2, 1, 4, 0},  {6, 0, 0, 10, 0, 2, 2, 2},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a speed that is left unwritten fails.
    double speed = 99;
    EXPECT_DOUBLE_EQ(
        ZUtils::computeAnimationFrame(c.time, c.type, c.start, c.length, c.offset, c.speed, &speed), c.frame)
        << "time " << c.time << " type " << c.type;
    EXPECT_DOUBLE_EQ(speed, c.speedOut) << "time " << c.time << " type " << c.type;
  }
}

}  // namespace
