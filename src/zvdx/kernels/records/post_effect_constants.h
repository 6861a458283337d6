#pragma once
// Root constants (b0, space 0) of the passes between denoising and the
// composite: resolve, temporal antialiasing, motion blur and bloom. Bools
// are 32-bit words.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct ResolveConstants {
  float rawBlendAmount;
  uint32_t usingAiDenoiser;
  uint32_t renderWidth;
  uint32_t renderHeight;
  // P / (n - P) for an accumulation of n samples whose snapshot holds its
  // mean at P < n samples; 0 without a snapshot.
  float snapshotWeight;
};
static_assert(sizeof(ResolveConstants) == 20);

struct TemporalAAConstants {
  uint32_t reset;  // 1 drops the history
};
static_assert(sizeof(TemporalAAConstants) == 4);

struct MotionBlurTileConstants {
  uint32_t tileSize;
  uint32_t width;  // of the image being blurred
  uint32_t height;
  uint32_t checkerOn;
  uint32_t renderWidth;
  uint32_t renderHeight;
};
static_assert(sizeof(MotionBlurTileConstants) == 24);

struct MotionBlurGatherConstants {
  float exposureTime;  // seconds
  float frameRate;     // frames per second
  uint32_t tileSize;
  uint32_t usingAI;
  uint32_t checkerOn;
  uint32_t renderWidth;
  uint32_t renderHeight;
};
static_assert(sizeof(MotionBlurGatherConstants) == 28);
static_assert(offsetof(MotionBlurGatherConstants, renderHeight) == 24);

struct BloomDownsampleConstants {
  int32_t iteration;  // 0 applies the threshold
  float threshold;
};
static_assert(sizeof(BloomDownsampleConstants) == 8);

struct BloomUpsampleConstants {
  float intensity;
};
static_assert(sizeof(BloomUpsampleConstants) == 4);

}  // namespace zvdx
