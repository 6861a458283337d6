#pragma once
// The per-lookup state of the elliptical Gaussian filter: the level chosen
// from the footprint, and the footprint ellipse of one level as a quadratic
// form over texel offsets with its bounding box. The texel sources (in
// memory or tiled) are the mip-map buffers'.
#include <cstdint>

#include "utils/image/array_2d.h"
#include "utils/image/gaussian_weights.h"
#include "utils/image/mip_map_bmp_float_buf.h"
#include "utils/image/pixel_decoder.h"
#include "utils/image/tiled_array_2d.h"

namespace ZUtils {

class ResidencyManager;
class ThreadManager;
template <class P, int Tiled>
class MipMapBuffer;

struct EWAFilter {
  FilterParams params;
  MipMapBmpFloatBuf* buffer = nullptr;
  // Q = coefA ox^2 + coefB ox oy + coefC oy^2 over texel offsets from the
  // centre, 3000 on the filter's edge.
  float coefA = 0.0f, coefB = 0.0f, coefC = 0.0f;
  float cutoffScale = 0.0f;
  float level = 0.0f;
  float radius = 1.0f;
  int32_t levelIndex = 0;
  int32_t levelWidth = 0, levelHeight = 0;
  // Texel centres sit at integer indices.
  float centreU = 0.0f, centreV = 0.0f;
  // Inclusive bounding box, possibly outside the level; the start indices
  // are its first column and row wrapped into the level.
  int32_t firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
  int32_t startColumn = 0, startRow = 0;
  const GaussianWeights* weights = nullptr;

  // Sets `level` from the footprint on the full-resolution image; 0 when
  // the footprint is not finite.
  int selectLevel(const float uv[2], const float d1[2], const float d2[2]);
  // The ellipse of level `levelIndex`, widened by a one-texel disc; 0, the
  // state unchanged, for a level of 2 texels or less on a side. The box
  // reaches at most twice the level's size either side of the centre.
  int setup(const float uv[2], const float d1[2], const float d2[2]);
};

// What the in-memory level sampler reads.
template <class P>
struct EWALookupContext {
  MipMapBuffer<P, 0>* buffer = nullptr;
  const PixelDecoder* decoder = nullptr;
  Array2D<P, 1048576>* levelArray = nullptr;
  const P* rowStart = nullptr;
};

// What the tiled level sampler reads, and its cursor over the tile grid.
// Shared by the two levels of a blend; each sampling sets the scratch
// fields afresh.
template <class P>
struct EWATiledLookupContext {
  MipMapBuffer<P, 1>* buffer = nullptr;
  const PixelDecoder* decoder = nullptr;
  ResidencyManager* resourceManager = nullptr;
  ThreadManager* threadManager = nullptr;
  MipMapTiledArray2D<P>* levelArray = nullptr;
  int32_t thread = -1;
  int32_t levelHeld = 0;
  CTextureTile<P>* tile = nullptr;
  int32_t tileHeld = 0;
  int32_t heldTileColumn = -1, heldTileRow = -1;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tileColumn = 0, inTileColumn = 0;
  int32_t tileRow = 0, inTileRow = 0;
  int32_t rowStartTileColumn = 0, rowStartInTileColumn = 0;
};

}  // namespace ZUtils
