#pragma once
// Root constants of one mip generation: eight 32-bit values at b0 in
// register space 10, in the order the host sets them.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct MipConstants {
  uint32_t levels;      // levels generated after the source level, 1 to 12
  uint32_t workGroups;  // 64 x 64 tiles of the source: groups of the all-levels dispatch
  float invWidth;       // 1 / source width
  float invHeight;      // 1 / source height
  int32_t mode;         // colour mode: 0 linear, 1 power (exponent), 2 sRGB, 3 raw data
  float exponent;       // mode 1: decoded = encoded^exponent
  float invExponent;    // mode 1: encoded = decoded^(1 / exponent)
  int32_t levelIndex;   // -1: all levels in one dispatch; j >= 0: level j + 1 from level j
};

static_assert(sizeof(MipConstants) == 32);
static_assert(offsetof(MipConstants, workGroups) == 4);
static_assert(offsetof(MipConstants, mode) == 16);
static_assert(offsetof(MipConstants, levelIndex) == 28);

}  // namespace zvdx
