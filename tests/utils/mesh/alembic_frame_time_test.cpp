/*
 * Checks the two conversions between frames and archive times. alembicSampleTime() turns a frame
 * and a motion blur sample key into a time and a step, and alembicFrameCount() turns a time range
 * and a rate into a number of frames.
 */
#include "utils/mesh/alembic_frame_time.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using ZUtils::AlembicFrameTiming;

TEST(AlembicFrameTime, FramesAndSampleKeysGiveTimesAndSteps) {
  AlembicFrameTiming plain;
  plain.startTime = 1.0 / 24;
  AlembicFrameTiming blurred;
  blurred.startTime = 0.25;
  blurred.motionBlurEnabled = 1;
  blurred.motionBlurSamples = 2;
  AlembicFrameTiming blurred3 = blurred;
  blurred3.motionBlurSamples = 3;
  const struct {
    const char* what;
    AlembicFrameTiming timing;
    float frame;
    // The high half is the sample count and the low half the sample's index: 0x00040002 at frame
    // 10 is sample 2 of 4, so frame 10.5 with a step of 1 / (24 * 4).
    uint32_t key;
    double time;
    float step;
  } cases[] = {
      {"frame 0 is the first sample", plain, 0, 0, 1.0 / 24, 1.0f / 24},
      {"frames step by one frame", plain, 10, 0, 1.0 / 24 + double(1.0f / 24) * 10, 1.0f / 24},
      {"the key is ignored without motion blur", plain, 2, 0x00020001, 1.0 / 24 + double(1.0f / 24) * 2,
       1.0f / 24},
      {"sample 1 of 2", blurred, 10, 0x00020001, 0.25 + 10.5 / 24, 1.0f / 48},
      {"sample 0 of 2", blurred, 10, 0x00020000, 0.25 + 10.0 / 24, 1.0f / 48},
      {"key 0 takes the file's count", blurred3, 10, 0, 0.25 + 10.0 / 24, 1.0f / 72},
      {"a count in the key wins", blurred3, 10, 0x00040002, 0.25 + 10.5 / 24, 1.0f / 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = ZUtils::alembicSampleTime(c.timing, c.frame, c.key);
    // Tight enough to see rounding: 1/24 as a float is off by about 1e-9, so the rows without blur
    // must multiply the float step to match.
    EXPECT_NEAR(s.time, c.time, 1e-12);
    EXPECT_FLOAT_EQ(s.step, c.step);
  }
}

// The count is the rounded length in frames plus one: 9/24 s at 30 a second is 11.25, so 11 + 1 =
// 12. Inverted, NaN or too large ranges give 0.
TEST(AlembicFrameTime, FrameCountsRoundTheRangeAndAnEmptyRangeHasNone) {
  const struct {
    const char* what;
    double start, end;
    float rate;
    int frames;
  } cases[] = {
      {"one sample at time 0", 0, 0, 24, 1},
      {"ten frames", 1.0 / 24, 10.0 / 24, 24, 10},
      {"the same range at 30 frames per second", 1.0 / 24, 10.0 / 24, 30, 12},
      {"rounded to the nearest frame", 0, 0.3 / 24, 24, 1},
      {"rounded up from half", 0, 0.5 / 24, 24, 2},
      {"no time range", DBL_MAX, -DBL_MAX, 24, 0},
      {"no time range, as float limits", double(FLT_MAX), -double(FLT_MAX), 24, 0},
      {"a count too large for an int", 0, 1e300, 24, 0},
      {"a NaN end", 0, std::numeric_limits<double>::quiet_NaN(), 24, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZUtils::alembicFrameCount(c.start, c.end, c.rate), c.frames) << c.what;
}

}  // namespace
