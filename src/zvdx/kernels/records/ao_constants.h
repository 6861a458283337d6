#pragma once
// Ambient-occlusion constants: the 80-byte block read by the path tracer.
// A radius of 0 switches occlusion off. Booleans are 32-bit 0 or 1.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct AoConstants {
  float occludedColor[4];    // r, g, b, 1
  float unoccludedColor[4];  // r, g, b, 1
  float radius;
  float distribution;
  float falloff;
  float bias[3];  // x, y, z
  uint32_t affectAlpha;
  uint32_t invert;
  uint32_t doubleSided;
  int32_t numSamples;
  uint32_t enableGlossyGi;
  uint32_t reserved76;
};

static_assert(sizeof(AoConstants) == 80);
static_assert(offsetof(AoConstants, occludedColor) == 0);
static_assert(offsetof(AoConstants, unoccludedColor) == 16);
static_assert(offsetof(AoConstants, radius) == 32);
static_assert(offsetof(AoConstants, distribution) == 36);
static_assert(offsetof(AoConstants, falloff) == 40);
static_assert(offsetof(AoConstants, bias) == 44);
static_assert(offsetof(AoConstants, affectAlpha) == 56);
static_assert(offsetof(AoConstants, invert) == 60);
static_assert(offsetof(AoConstants, doubleSided) == 64);
static_assert(offsetof(AoConstants, numSamples) == 68);
static_assert(offsetof(AoConstants, enableGlossyGi) == 72);

}  // namespace zvdx
