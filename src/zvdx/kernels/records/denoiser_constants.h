#pragma once
// Root constants of the interactive denoiser's passes (b0, space 0).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct TemporalConstants {
  int32_t enabled;        // 0: the current colour starts a new history
  int32_t isCheckerboard;
  uint32_t aaSampleIdx;   // the sample count of the frame
  uint32_t width, height; // the pixels drawn: a job binds no history to take them from
};
static_assert(sizeof(TemporalConstants) == 20);
static_assert(offsetof(TemporalConstants, aaSampleIdx) == 8);
static_assert(offsetof(TemporalConstants, width) == 12 && offsetof(TemporalConstants, height) == 16);

struct WaveletConstants {
  int32_t enabled;  // 0: the input passes unchanged
  int32_t waveletIteration;
  int32_t numIterations;
  float strength;
  int32_t isCheckerboard;  // 1 reads the reflection albedo
  int32_t frameIdx;
};
static_assert(sizeof(WaveletConstants) == 24);
static_assert(offsetof(WaveletConstants, strength) == 12);
static_assert(offsetof(WaveletConstants, frameIdx) == 20);

// The fit is drawn tile by tile: its targets hold one tile and its border,
// whose first pixel in the image is (originX, originY).
struct RegressionConstants {
  int32_t snapshotSamples;  // of the beauty snapshot bound (0: none)
  int32_t sampleCount;      // of the current accumulation
  int32_t originX, originY;
};
static_assert(sizeof(RegressionConstants) == 16);

// The blend's pixels are the image's; the fit's targets start at the origin.
struct RegressionBlendConstants {
  int32_t originX, originY;
};
static_assert(sizeof(RegressionBlendConstants) == 8);

}  // namespace zvdx
