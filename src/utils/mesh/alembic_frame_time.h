#pragma once
// How an Alembic file's frames map to sample times: frame 0 is the first
// sample; with motion blur a sample key picks one of n times spread over
// the shutter interval around the frame.
#include <cstdint>

namespace ZUtils {

struct AlembicFrameTiming {
  double startTime = 0.0;
  float frameRate = 24.0f;
  int motionBlurEnabled = 0;
  int motionBlurSamples = 1;
  float motionBlurDuration = 1.0f;
  float motionBlurCenter = 0.5f;
};

struct AlembicSampleTime {
  double time = 0.0;
  float step = 0.0f;  // seconds of one frame, or of one motion-blur sub-step
};

// Bits 0 to 15 of `key` the motion-blur sample, bits 16 to 31 the sample
// count (0: the file's own).
AlembicSampleTime alembicSampleTime(const AlembicFrameTiming& timing, float frame, uint32_t key);

// Frames from the first sample to the last, both included; 0 when no time
// range was found (`startTime` above `endTime`) or the count does not fit.
int alembicFrameCount(double startTime, double endTime, float frameRate);

}  // namespace ZUtils
