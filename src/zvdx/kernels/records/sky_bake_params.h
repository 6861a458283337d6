#pragma once
// The sky model's 672-byte block of one sky bake, constant buffer b0 in
// register space 1. The sky subsystem owns the whole layout; the bake kernel
// reads the leading words below and leaves the rest to the model.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct SkyBakeParams {
  float sunDirection[4];  // unit vector towards the sun (world, z up); w: angular radius in radians
  float sunColor[4];      // radiance added inside the disc
  float zenithColor[4];   // radiance straight up
  float horizonColor[4];  // radiance at the horizon; blended to the zenith by the sine of the elevation
  float groundColor[4];   // radiance of every direction below the horizon
  uint32_t modelWords[148];
};

static_assert(sizeof(SkyBakeParams) == 672);
static_assert(offsetof(SkyBakeParams, sunColor) == 16);
static_assert(offsetof(SkyBakeParams, groundColor) == 64);
static_assert(offsetof(SkyBakeParams, modelWords) == 80);

}  // namespace zvdx
