#pragma once
// The light-resampling context: the static parameters a scene creates it
// with, the buffer sizes derived from them (screen-space reservoirs,
// presampling tiles, ReGIR light slots of the grid or onion layout), the
// neighbour-offset table and the per-frame fill of the runtime parameters.
// Host code only; the resampling kernels read what it fills.
#include <cstdint>
#include <vector>

#include "zvdx/kernels/records/light_resampling_params.h"

namespace zvdx {

struct RtxdiKitFrameParams;

enum class RegirMode : int32_t { Disabled = 0, Grid = 1, Onion = 2 };

struct LightResamplingStaticParams {
  int32_t renderWidth = 0;  // both above 0
  int32_t renderHeight = 0;
  int32_t tileSize = 1024;
  int32_t tileCount = 128;
  int32_t neighborOffsetCount = 8192;  // a power of two
  int32_t environmentTileSize = 1024;
  int32_t environmentTileCount = 128;
  bool checkerboardSampling = false;
  RegirMode regirMode = RegirMode::Onion;
  int32_t regirLightsPerCell = 512;
  int32_t regirGridSize[3] = {16, 16, 16};
  int32_t onionDetailLayers = 5;
  int32_t onionCoverageLayers = 10;
};

// The onion cells of a context, radii in cell-size units.
struct LightResamplingOnionLayout {
  static constexpr float kCoverageGrowth = 1.5f;

  std::vector<LightResamplingOnionLayer> layers;
  std::vector<LightResamplingOnionRing> rings;  // ring tables, shared by layers with equal ring counts
  int32_t cellCount = 0;
};

// Detail layers are one cell thick, coverage layers grow by kCoverageGrowth;
// each layer has about round(pi x mean radius / thickness) rings, so its
// cells are roughly as wide as they are deep. Layers that do not fit the
// runtime record's tables are left out.
LightResamplingOnionLayout buildOnionLayout(int32_t detailLayers, int32_t coverageLayers);

// Offsets of the neighbour pixels the spatial resampling visits: `count`
// pairs of signed bytes in [-125, 125] inside a disc, from an R2 sequence.
std::vector<int8_t> makeNeighborOffsets(int32_t count);

class LightResamplingContext {
 public:
  static constexpr uint32_t kReservoirBlockSize = 16;  // pixels per side of a reservoir block
  static constexpr uint32_t kReservoirBytes = 24;
  static constexpr uint32_t kPresamplingEntryBytes = 8;
  static constexpr uint32_t kNeighborOffsetBytes = 2;

  // The Part's defaults except the render size and the ReGIR mode: onion on
  // a single device, disabled with several.
  static LightResamplingStaticParams defaultParams(int32_t renderWidth, int32_t renderHeight, bool onion);

  explicit LightResamplingContext(const LightResamplingStaticParams& params);

  const LightResamplingStaticParams& params() const { return m_params; }
  uint32_t reservoirBlockRowPitch() const { return m_rowPitch; }
  uint32_t reservoirArrayPitch() const { return m_arrayPitch; }  // reservoirs per array
  int32_t regirLightSlotCount() const { return m_regirLightSlots; }
  const LightResamplingOnionLayout& onionLayout() const { return m_onion; }

  uint64_t reservoirBufferBytes(int32_t arrayCount) const {
    return uint64_t(m_arrayPitch) * uint64_t(arrayCount > 0 ? arrayCount : 0) * kReservoirBytes;
  }
  // Local tiles, environment tiles and ReGIR light slots.
  uint64_t presamplingEntryCount() const;
  uint64_t presamplingBufferBytes() const { return presamplingEntryCount() * kPresamplingEntryBytes; }
  uint64_t neighborOffsetBytes() const {
    return uint64_t(m_params.neighborOffsetCount) * kNeighborOffsetBytes;
  }

  // Everything the frame needs: the static and derived values, the onion
  // tables and the frame's light range and ReGIR placement. Zero where
  // nothing is defined.
  void fillRuntimeParams(const RtxdiKitFrameParams& frame, LightResamplingRuntimeParams& out) const;

 private:
  LightResamplingStaticParams m_params;
  uint32_t m_rowPitch = 0;
  uint32_t m_arrayPitch = 0;
  int32_t m_regirLightSlots = 0;
  LightResamplingOnionLayout m_onion;
};

}  // namespace zvdx
