/*
 * Converts frame numbers to sample times and a time range to a frame count.
 */
#include "utils/mesh/alembic_frame_time.h"

#include <climits>
#include <cmath>

namespace ZUtils {

AlembicSampleTime alembicSampleTime(const AlembicFrameTiming& t, float frame, uint32_t key) {
  AlembicSampleTime out;
  if (!t.motionBlurEnabled) {
    out.step = 1.0f / t.frameRate;
    out.time = t.startTime + double(out.step) * double(frame);
    return out;
  }
  uint32_t n = key >> 16;
  if (n == 0) n = uint32_t(t.motionBlurSamples > 0 ? t.motionBlurSamples : 1);
  const uint32_t i = key & 0xFFFF;
  // Frame 10 with centre 0.5, duration 1 and sample 1 of 4 gives 10.5 - 0.5 + 0.25 = 10.25 frames
  // after startTime.
  const double offset = (double(frame) + double(t.motionBlurCenter)) - double(t.motionBlurDuration) * 0.5 +
                        double(i) * double(t.motionBlurDuration) / double(n);
  out.time = t.startTime + offset / double(t.frameRate);
  out.step = t.motionBlurDuration / (t.frameRate * float(n));
  return out;
}

int alembicFrameCount(double startTime, double endTime, float frameRate) {
  // The negated test also turns away NaN times.
  if (!(startTime <= endTime)) return 0;
  // Adding 0.5 rounds to the nearest frame: 0 to 1 second at 24 gives 24 + 1 = 25.
  const double frames = std::floor((endTime - startTime) * double(frameRate) + 0.5) + 1.0;
  if (!(frames >= 0.0) || frames > double(INT_MAX)) return 0;
  return int(frames);
}

}  // namespace ZUtils
