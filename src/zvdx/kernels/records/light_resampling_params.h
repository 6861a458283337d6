#pragma once
// Runtime parameters of the light-resampling context: the first 1356 bytes
// of the light-resampling per-frame record (constant buffer b73). The
// context fills them each frame; the scene appends its own words from byte
// 1360 on (records/rtxdi_settings.h). Radii are in units of the ReGIR cell
// size; the onion tables describe the cells around the ReGIR centre.
#include <cstddef>
#include <cstdint>

namespace zvdx {

// One shell of the onion: rings of equal elevation angle, each split into
// cells of (about) equal azimuth angle.
struct LightResamplingOnionLayer {
  float innerRadius;  // cell-size units
  float outerRadius;
  int32_t ringOffset;  // first ring of the layer in the ring table
  int32_t ringCount;
  int32_t cellOffset;  // first cell of the layer in the cell numbering
  int32_t cellCount;
  float elevationStep;  // pi / ringCount
  uint32_t reserved;
};

struct LightResamplingOnionRing {
  int32_t cellOffset;  // first cell of the ring inside its layer
  int32_t cellCount;
};

struct LightResamplingRuntimeParams {
  static constexpr int kMaxOnionLayers = 15;
  static constexpr int kMaxOnionRings = 64;

  // Light buffer: local lights come first in the light records of the frame.
  int32_t firstLocalLight;
  int32_t numLocalLights;
  int32_t firstInfiniteLight;
  int32_t numInfiniteLights;
  uint32_t environmentLightPresent;
  int32_t environmentLightIndex;
  uint32_t enableLocalLightImportanceSampling;
  int32_t frameIndex;
  // Presampling tiles.
  int32_t tileSize;
  int32_t tileCount;
  int32_t environmentTileSize;
  int32_t environmentTileCount;
  uint32_t neighborOffsetMask;  // neighbour-offset count - 1
  uint32_t activeCheckerboardField;
  // Screen-space reservoirs, in blocks of 16 x 16 pixels.
  uint32_t reservoirBlockRowPitch;
  uint32_t reservoirArrayPitch;
  // ReGIR.
  float regirCellSize;  // scene units
  float regirCenter[3];
  uint32_t regirEnabled;  // byte 80: the scene overwrites it with its own switch
  int32_t regirMode;      // 0 disabled, 1 grid, 2 onion
  int32_t regirLightsPerCell;
  int32_t regirLightSlotCount;  // cells x lights per cell
  int32_t regirGridSize[3];
  int32_t onionDetailLayers;
  int32_t onionCoverageLayers;
  int32_t onionLayerCount;
  int32_t onionRingCount;
  int32_t onionCellCount;
  LightResamplingOnionLayer onionLayers[kMaxOnionLayers];
  LightResamplingOnionRing onionRings[kMaxOnionRings];
  uint32_t reserved1120[59];
};

static_assert(sizeof(LightResamplingOnionLayer) == 32);
static_assert(sizeof(LightResamplingOnionRing) == 8);
static_assert(sizeof(LightResamplingRuntimeParams) == 1356);
static_assert(offsetof(LightResamplingRuntimeParams, frameIndex) == 28);
static_assert(offsetof(LightResamplingRuntimeParams, tileSize) == 32);
static_assert(offsetof(LightResamplingRuntimeParams, reservoirBlockRowPitch) == 56);
static_assert(offsetof(LightResamplingRuntimeParams, regirCellSize) == 64);
static_assert(offsetof(LightResamplingRuntimeParams, regirEnabled) == 80);
static_assert(offsetof(LightResamplingRuntimeParams, regirGridSize) == 96);
static_assert(offsetof(LightResamplingRuntimeParams, onionCellCount) == 124);
static_assert(offsetof(LightResamplingRuntimeParams, onionLayers) == 128);
static_assert(offsetof(LightResamplingRuntimeParams, onionRings) == 608);
static_assert(offsetof(LightResamplingRuntimeParams, reserved1120) == 1120);

}  // namespace zvdx
