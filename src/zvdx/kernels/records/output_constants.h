#pragma once
// The output pass's constant block ("Constants", b0 space 1): the eleven
// display values, then the render size the per-pixel buffers are read at.
// The target's size comes per draw as root constants 0 and 1 (b0 space 0).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct OutputConstants {
  uint32_t blendOverlay;
  uint32_t displayActivePixels;
  uint32_t rasterBorderWidth;  // pixels; 0 draws no border
  float noiseThreshold;
  float gridColor[3];
  uint32_t gridLineWidth;  // pixels the 1-pixel guide lines are widened to
  uint32_t highlightTransparentPixels;
  uint32_t checkeredAlpha;  // coverage from "Checker RGB" instead of the image's alpha
  float upscaleFactor;      // output width over render width
  uint32_t renderWidth;
  uint32_t renderHeight;
  uint32_t reserved[3];
};
static_assert(sizeof(OutputConstants) == 64);
static_assert(offsetof(OutputConstants, gridLineWidth) == 28);
static_assert(offsetof(OutputConstants, upscaleFactor) == 40);

}  // namespace zvdx
