#pragma once
// What the viewport shows over the final image, given by the core to
// PostProcess::composeOutput from its viewport display settings.
#include <cstdint>

namespace zvdx {

struct PostProcessDisplayOptions {
  uint8_t blendOverlay = 0;         // blend the overlay texture
  uint8_t displayActivePixels = 0;  // show the pixels still being sampled
  uint8_t rasterBorder = 0;         // draw the raster border
  float noiseThreshold = 0.0f;      // for the active-pixel display
  uint32_t highlightTransparentPixels = 0;
  uint32_t gridLineWidth = 1;
  float gridColor[3] = {0.0f, 0.0f, 0.0f};
};

}  // namespace zvdx
