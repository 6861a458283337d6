#pragma once
// Light-resampling record, 1456 bytes. The core keeps its settings in this
// layout (only the words from byte 1360 on come from the renderer options);
// the scene builds the per-frame record the kernels read in the same layout,
// bytes 0 to 1359 holding the resampling kit's runtime parameters.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct RtxdiSettings {
  // The kit's runtime parameters; word 20 (byte 80) is overwritten with the
  // spatial-importance switch while resampling is enabled.
  uint32_t runtimeParams[340];
  int32_t resamplingMode;  // the core's settings; the per-frame record: enabled this frame
  int32_t biasCorrectionMode;
  int32_t numInitialSamples;
  int32_t numSpatialSamples;
  int32_t numFinalSamples;
  int32_t currentReservoirIndex;
  int32_t otherReservoirIndex;
  uint32_t discardInvisibleSamples;
  int32_t passCounter;
  int32_t disocclusionBoost;
  int32_t maxHistoryLength;
  int32_t spatialSamplingRadius;
  float depthThreshold;
  float normalThreshold;
  uint32_t enablePermutationSampling;
  uint32_t reserved1420;
  uint32_t debugHalfScreen;
  uint32_t debugToggle;
  uint32_t debugToggle2;
  int32_t debugOptions;
  uint32_t enableLocalLightImportanceSampling;
  int32_t maxRenderPasses;
  uint32_t regirOn;
  int32_t regirBuildSamples;

  static constexpr size_t kRegirOnRuntimeOffset = 80;
};

static_assert(sizeof(RtxdiSettings) == 1456);
static_assert(RtxdiSettings::kRegirOnRuntimeOffset < offsetof(RtxdiSettings, resamplingMode));
static_assert(offsetof(RtxdiSettings, resamplingMode) == 1360);
static_assert(offsetof(RtxdiSettings, biasCorrectionMode) == 1364);
static_assert(offsetof(RtxdiSettings, numInitialSamples) == 1368);
static_assert(offsetof(RtxdiSettings, numSpatialSamples) == 1372);
static_assert(offsetof(RtxdiSettings, numFinalSamples) == 1376);
static_assert(offsetof(RtxdiSettings, currentReservoirIndex) == 1380);
static_assert(offsetof(RtxdiSettings, otherReservoirIndex) == 1384);
static_assert(offsetof(RtxdiSettings, discardInvisibleSamples) == 1388);
static_assert(offsetof(RtxdiSettings, passCounter) == 1392);
static_assert(offsetof(RtxdiSettings, disocclusionBoost) == 1396);
static_assert(offsetof(RtxdiSettings, maxHistoryLength) == 1400);
static_assert(offsetof(RtxdiSettings, spatialSamplingRadius) == 1404);
static_assert(offsetof(RtxdiSettings, depthThreshold) == 1408);
static_assert(offsetof(RtxdiSettings, normalThreshold) == 1412);
static_assert(offsetof(RtxdiSettings, enablePermutationSampling) == 1416);
static_assert(offsetof(RtxdiSettings, reserved1420) == 1420);
static_assert(offsetof(RtxdiSettings, debugHalfScreen) == 1424);
static_assert(offsetof(RtxdiSettings, debugToggle) == 1428);
static_assert(offsetof(RtxdiSettings, debugToggle2) == 1432);
static_assert(offsetof(RtxdiSettings, debugOptions) == 1436);
static_assert(offsetof(RtxdiSettings, enableLocalLightImportanceSampling) == 1440);
static_assert(offsetof(RtxdiSettings, maxRenderPasses) == 1444);
static_assert(offsetof(RtxdiSettings, regirOn) == 1448);
static_assert(offsetof(RtxdiSettings, regirBuildSamples) == 1452);

}  // namespace zvdx
