/*
 * Derives buffer sizes from the static parameters once, at construction, and writes them into a
 * runtime record on request. The constructor turns the render size into reservoir pitches and the
 * ReGIR mode into a light slot count, building the onion layout where that mode asks for it. The
 * const methods only read these stored values, so they stay consistent with each other for the
 * context's life. The neighbour offsets depend on their count alone.
 */
#include "zvdx/scene/light_resampling_context.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

#include "zvdx/scene/scene_frame_constants.h"

namespace zvdx {
namespace {

using Params = LightResamplingRuntimeParams;

// Half a circle at the mean radius, divided into arcs as long as the layer is thick. The outer
// radius must exceed the inner one. Radii 0 and 1 give 1.57, so 2 rings; 1 and 2 give 4.71, so 5.
int32_t ringCountFor(double innerRadius, double outerRadius) {
  const double mean = 0.5 * (innerRadius + outerRadius);
  return std::max<int32_t>(1, int32_t(std::lround(std::numbers::pi * mean / (outerRadius - innerRadius))));
}

// Cells of ring k of R: the band's circumference at its middle elevation over
// its angular height.
int32_t ringCellCount(int32_t k, int32_t ringCount) {
  // k + 0.5 picks the middle of the band. Circumference 2 pi cos(e) over height pi / R leaves 2 R
  // cos(e): for R = 2 both bands lie at 45 degrees and 2.83 rounds to 3 cells each.
  const double elevation = -0.5 * std::numbers::pi + (k + 0.5) * std::numbers::pi / ringCount;
  return std::max<int32_t>(1, int32_t(std::lround(2.0 * ringCount * std::cos(elevation))));
}

}  // namespace

LightResamplingOnionLayout buildOnionLayout(int32_t detailLayers, int32_t coverageLayers) {
  LightResamplingOnionLayout out;
  detailLayers = std::max(detailLayers, 0);
  coverageLayers = std::max(coverageLayers, 0);
  // Ring tables by ring count: layers of equal count share one.
  std::vector<std::pair<int32_t, int32_t>> tables;  // ring count -> first ring
  const int32_t total = detailLayers + coverageLayers;
  for (int32_t i = 0; i < total && int(out.layers.size()) < Params::kMaxOnionLayers; ++i) {
    double inner, outer;
    if (i < detailLayers) {
      inner = i;
      outer = i + 1;
    } else {
      const int32_t j = i - detailLayers;
      // Without detail layers the first coverage layer starts one cell out.
      const double base = detailLayers > 0 ? double(detailLayers) : 1.0;
      // Thickness grows with the radius, so the ring count stays the same. After 5 detail layers
      // come 5 to 7.5 and 7.5 to 11.25, both 7.85 rounded to 8 rings, and they share the table of
      // the detail layer from 2 to 3.
      inner = base * std::pow(double(LightResamplingOnionLayout::kCoverageGrowth), j);
      outer = inner * LightResamplingOnionLayout::kCoverageGrowth;
    }
    const int32_t ringCount = ringCountFor(inner, outer);
    auto table =
        std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == ringCount; });
    int32_t ringOffset;
    if (table != tables.end()) {
      ringOffset = table->second;
    } else {
      // A table that does not fit ends the whole layout, not just this layer, so the layers kept
      // follow each other without a gap.
      if (int(out.rings.size()) + ringCount > Params::kMaxOnionRings) break;
      ringOffset = int32_t(out.rings.size());
      int32_t cells = 0;
      for (int32_t k = 0; k < ringCount; ++k) {
        const int32_t n = ringCellCount(k, ringCount);
        // The first value counts cells from the start of the layer, not of the onion; this is what
        // lets layers share a table, with cellOffset placing each layer.
        out.rings.push_back({cells, n});
        cells += n;
      }
      tables.emplace_back(ringCount, ringOffset);
    }
    int32_t layerCells = 0;
    for (int32_t k = 0; k < ringCount; ++k) layerCells += out.rings[size_t(ringOffset + k)].cellCount;
    LightResamplingOnionLayer layer{};
    layer.innerRadius = float(inner);
    layer.outerRadius = float(outer);
    layer.ringOffset = ringOffset;
    layer.ringCount = ringCount;
    layer.cellOffset = out.cellCount;
    layer.cellCount = layerCells;
    layer.elevationStep = float(std::numbers::pi / ringCount);
    out.layers.push_back(layer);
    out.cellCount += layerCells;
  }
  return out;
}

std::vector<int8_t> makeNeighborOffsets(int32_t count) {
  std::vector<int8_t> out;
  if (count <= 0) return out;
  out.reserve(size_t(count) * 2);
  float u = 0.5f, v = 0.5f;
  while (out.size() < size_t(count) * 2) {
    // Both steps are below 1, so one subtraction wraps the sum. The first pass gives u = 0.2549, v
    // = 0.0698, hence du = -0.2451, dv = -0.4302, which is inside the disc and is stored as -61,
    // -107.
    u += 0.7548776f;
    v += 0.56984025f;
    if (u >= 1.0f) u -= 1.0f;
    if (v >= 1.0f) v -= 1.0f;
    const float du = u - 0.5f, dv = v - 0.5f;
    if (du * du + dv * dv > 0.25f) continue;
    out.push_back(int8_t(du * 250.0f));
    out.push_back(int8_t(dv * 250.0f));
  }
  return out;
}

LightResamplingStaticParams LightResamplingContext::defaultParams(int32_t renderWidth, int32_t renderHeight,
                                                                  bool onion) {
  LightResamplingStaticParams params;
  params.renderWidth = renderWidth;
  params.renderHeight = renderHeight;
  params.regirMode = onion ? RegirMode::Onion : RegirMode::Disabled;
  return params;
}

LightResamplingContext::LightResamplingContext(const LightResamplingStaticParams& params) : m_params(params) {
  assert(params.renderWidth > 0 && params.renderHeight > 0);
  const uint32_t w = uint32_t(std::max(params.renderWidth, 1));
  const uint32_t h = uint32_t(std::max(params.renderHeight, 1));
  const uint32_t blocksX = (w + kReservoirBlockSize - 1) / kReservoirBlockSize;
  const uint32_t blocksY = (h + kReservoirBlockSize - 1) / kReservoirBlockSize;
  // Reservoirs in one row of blocks, partial blocks counted whole: 1920 x 1080 gives 120 x 68
  // blocks, a row pitch of 30720 and an array pitch of 2088960.
  m_rowPitch = blocksX * kReservoirBlockSize * kReservoirBlockSize;
  m_arrayPitch = m_rowPitch * blocksY;
  switch (params.regirMode) {
    case RegirMode::Grid:
      m_regirLightSlots = params.regirGridSize[0] * params.regirGridSize[1] * params.regirGridSize[2] *
                          params.regirLightsPerCell;
      break;
    case RegirMode::Onion:
      m_onion = buildOnionLayout(params.onionDetailLayers, params.onionCoverageLayers);
      m_regirLightSlots = m_onion.cellCount * params.regirLightsPerCell;
      break;
    case RegirMode::Disabled:
      m_regirLightSlots = 0;
      break;
  }
}

uint64_t LightResamplingContext::presamplingEntryCount() const {
  // Widened before multiplying, so the products are formed in 64 bits.
  return uint64_t(m_params.tileSize) * uint64_t(m_params.tileCount) +
         uint64_t(m_params.environmentTileSize) * uint64_t(m_params.environmentTileCount) +
         uint64_t(m_regirLightSlots);
}

void LightResamplingContext::fillRuntimeParams(const RtxdiKitFrameParams& frame,
                                               LightResamplingRuntimeParams& out) const {
  std::memset(&out, 0, sizeof(out));
  out.firstLocalLight = frame.firstLocalLight;
  out.numLocalLights = frame.numLocalLights;
  out.environmentLightIndex = -1;
  out.frameIndex = frame.frameIndex;
  out.tileSize = m_params.tileSize;
  out.tileCount = m_params.tileCount;
  out.environmentTileSize = m_params.environmentTileSize;
  out.environmentTileCount = m_params.environmentTileCount;
  // Count minus one works as an index mask only for a power of two: 8192 gives 8191, all low 13
  // bits set.
  out.neighborOffsetMask = uint32_t(m_params.neighborOffsetCount - 1);
  // With checkerboard sampling the field alternates with the frame.
  out.activeCheckerboardField = m_params.checkerboardSampling ? 1u + (uint32_t(frame.frameIndex) & 1u) : 0u;
  out.reservoirBlockRowPitch = m_rowPitch;
  out.reservoirArrayPitch = m_arrayPitch;
  out.regirCellSize = frame.regirCellSize;
  std::copy(frame.regirCenter, frame.regirCenter + 3, out.regirCenter);
  out.regirEnabled = m_params.regirMode != RegirMode::Disabled ? 1u : 0u;
  out.regirMode = int32_t(m_params.regirMode);
  out.regirLightsPerCell = m_params.regirLightsPerCell;
  out.regirLightSlotCount = m_regirLightSlots;
  std::copy(m_params.regirGridSize, m_params.regirGridSize + 3, out.regirGridSize);
  if (m_params.regirMode == RegirMode::Onion) {
    // These two are the requested counts; onionLayerCount below is the number actually built and
    // may be smaller.
    out.onionDetailLayers = m_params.onionDetailLayers;
    out.onionCoverageLayers = m_params.onionCoverageLayers;
    out.onionLayerCount = int32_t(m_onion.layers.size());
    out.onionRingCount = int32_t(m_onion.rings.size());
    out.onionCellCount = m_onion.cellCount;
    std::copy(m_onion.layers.begin(), m_onion.layers.end(), out.onionLayers);
    std::copy(m_onion.rings.begin(), m_onion.rings.end(), out.onionRings);
  }
}

}  // namespace zvdx
