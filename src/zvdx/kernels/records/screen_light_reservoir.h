#pragma once
// One screen-space light reservoir, 24 bytes ("RTXDI Screen Space
// Reservoirs", u75): the light sample a camera hit kept, its unbiased
// contribution weight and candidate count, and where the hit was, so that
// later frames can tell whether it is of their surface.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct ScreenLightReservoir {
  uint32_t entry;     // the sample's light entry + 1; 0: no sample
  uint16_t u, v;      // its position numbers, 16-bit fixed point
  uint16_t triangle;  // its mesh-light triangle number, the same
  uint16_t count;     // M, the candidates it stands for; 0: nothing to reuse
  float weight;       // W, its unbiased contribution weight
  float depth;        // distance of the hit from its frame's camera
  uint32_t normal;    // the hit's normal, octahedral, 16 bits a coordinate
};

static_assert(sizeof(ScreenLightReservoir) == 24);
static_assert(offsetof(ScreenLightReservoir, u) == 4);
static_assert(offsetof(ScreenLightReservoir, triangle) == 8);
static_assert(offsetof(ScreenLightReservoir, count) == 10);
static_assert(offsetof(ScreenLightReservoir, weight) == 12);
static_assert(offsetof(ScreenLightReservoir, depth) == 16);
static_assert(offsetof(ScreenLightReservoir, normal) == 20);

}  // namespace zvdx
