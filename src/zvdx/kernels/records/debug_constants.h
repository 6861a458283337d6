#pragma once
// Debug constants: the 96-byte record of the debug views (sampling points,
// environment importance map), uploaded while a debug mode is on.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct DebugConstants {
  int32_t mode;  // 0 off, 1 sampling points, 2 environment importance map
  uint32_t reserved4[3];
  int32_t mcSampleRadius;
  uint32_t mcDrawPixelGrid;
  int32_t mcPixelX;
  int32_t mcPixelY;
  int32_t mcGridSize;
  uint32_t mcShowOnlyLast;
  int32_t mcNumAaSamples;
  int32_t mcLevelSamples[3];  // levels 1, 2, 3
  uint32_t reserved56[5];
  float value76;  // 1.0 after a settings reset
  uint32_t envShowDiff;
  float envDiffMult;
  uint32_t envDrawSamples;
  int32_t envNumSamples;
};

static_assert(sizeof(DebugConstants) == 96);
static_assert(offsetof(DebugConstants, mode) == 0);
static_assert(offsetof(DebugConstants, mcSampleRadius) == 16);
static_assert(offsetof(DebugConstants, mcDrawPixelGrid) == 20);
static_assert(offsetof(DebugConstants, mcPixelX) == 24);
static_assert(offsetof(DebugConstants, mcPixelY) == 28);
static_assert(offsetof(DebugConstants, mcGridSize) == 32);
static_assert(offsetof(DebugConstants, mcShowOnlyLast) == 36);
static_assert(offsetof(DebugConstants, mcNumAaSamples) == 40);
static_assert(offsetof(DebugConstants, mcLevelSamples) == 44);
static_assert(offsetof(DebugConstants, value76) == 76);
static_assert(offsetof(DebugConstants, envShowDiff) == 80);
static_assert(offsetof(DebugConstants, envDiffMult) == 84);
static_assert(offsetof(DebugConstants, envDrawSamples) == 88);
static_assert(offsetof(DebugConstants, envNumSamples) == 92);

}  // namespace zvdx
