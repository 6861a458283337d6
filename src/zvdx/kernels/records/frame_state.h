#pragma once
// The device's frame state (u34): a header of eight 32-bit words, then one
// word per 8 x 8 tile of the render size, row by row. The frame's prepare
// pass clears the header; the adaptive-tiles pass writes the tile words and
// marks them valid; the path tracer skips the pixels of stopped tiles.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct FrameStateHeader {
  uint32_t tilesValid;   // 1 once this frame's tile words are written
  uint32_t activeTiles;  // tiles still traced this frame
  uint32_t tilesX;       // ceil(render width / 8)
  uint32_t tilesY;       // ceil(render height / 8)
  uint32_t reserved[4];
};

static_assert(sizeof(FrameStateHeader) == 32);
static_assert(offsetof(FrameStateHeader, activeTiles) == 4);
static_assert(offsetof(FrameStateHeader, tilesX) == 8);
static_assert(offsetof(FrameStateHeader, tilesY) == 12);

inline constexpr uint32_t kFrameStateHeaderWords = sizeof(FrameStateHeader) / 4;
inline constexpr uint32_t kAdaptiveTileSize = 8;
// A tile is not stopped before each of its pixels has this many samples:
// fewer give no trustworthy estimate of the error.
inline constexpr uint32_t kAdaptiveMinSamples = 16;
// Tile words.
inline constexpr uint32_t kTileStopped = 0, kTileActive = 1;

inline uint32_t adaptiveTileCount(int32_t side) {
  return side > 0 ? (uint32_t(side) + kAdaptiveTileSize - 1) / kAdaptiveTileSize : 0;
}

// The error a tile's pixels are judged by against the noise threshold: the
// half-width of the 99 % confidence interval of the mean luminance (2.576
// standard errors of the mean) relative to that mean; means below 0.05
// count as 0.05, so near-black pixels need not be refined to a fraction of
// their own faint value.
inline float adaptivePixelError(float meanLuminance, float varianceOfMean) {
  return 2.576f * std::sqrt(std::max(varianceOfMean, 0.0f)) / std::max(std::fabs(meanLuminance), 0.05f);
}

// Words of the frame state for a render size.
inline uint32_t frameStateWords(int32_t width, int32_t height) {
  return kFrameStateHeaderWords + adaptiveTileCount(width) * adaptiveTileCount(height);
}

}  // namespace zvdx
