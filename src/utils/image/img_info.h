#pragma once
// The header record every image reader fills. The dispatch zeroes it before a
// reader runs, so a field a format does not know reads 0.
#include <cstdint>

struct IMGINFO {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int32_t channels = 0;
  int32_t bytesPerPixel = 0;
  int32_t dataWindow[4] = {};     // x, y, width, height (OpenEXR only)
  int32_t displayWindow[4] = {};  // x, y, width, height (OpenEXR only)
  int32_t sampleFormat = 0;       // 0 unsigned, 1 signed, 2 floating point (TIFF only)
};
