#pragma once

#include <cstdint>

// Rectangle of a render region in its own pixel coordinates; x1 and y1 are exclusive.
struct RegionRect {
  int32_t x0 = 0, y0 = 0;
  int32_t x1 = 0, y1 = 0;
  int32_t width = 0, height = 0;
  uint8_t flag = 0;
  int32_t reserved = 0;
};
