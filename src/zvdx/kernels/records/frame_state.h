#pragma once
// The device's frame state (u34): a header of eight 32-bit words, then two
// words per 8 x 8 tile of the render size, row by row: the tile's 64 pixels
// as bits, set where the pixel is traced this frame (bit (y % 8) x 8 +
// x % 8, word 0 holding rows 0 to 3). The frame's prepare pass clears the
// header; the adaptive-tiles pass writes the tile words and marks them
// valid; the path tracer skips the pixels whose bit is clear.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct FrameStateHeader {
  uint32_t tilesValid;    // 1 once this frame's tile words are written
  uint32_t activeTiles;   // tiles with a pixel traced this frame
  uint32_t tilesX;        // ceil(render width / 8)
  uint32_t tilesY;        // ceil(render height / 8)
  uint32_t activePixels;  // pixels traced this frame
  float wordsThreshold;   // the noise threshold of the last judgement
  // 1 when the tile words kept from the last frame were judged at this
  // frame's threshold and size: a pixel they stopped stays stopped.
  uint32_t keepStopped;
  uint32_t reserved;
};

static_assert(sizeof(FrameStateHeader) == 32);
static_assert(offsetof(FrameStateHeader, activeTiles) == 4);
static_assert(offsetof(FrameStateHeader, tilesX) == 8);
static_assert(offsetof(FrameStateHeader, tilesY) == 12);
static_assert(offsetof(FrameStateHeader, activePixels) == 16);
static_assert(offsetof(FrameStateHeader, keepStopped) == 24);

inline constexpr uint32_t kFrameStateHeaderWords = sizeof(FrameStateHeader) / 4;
inline constexpr uint32_t kAdaptiveTileSize = 8;
inline constexpr uint32_t kFrameStateWordsPerTile = 2;

inline uint32_t adaptiveTileCount(int32_t side) {
  return side > 0 ? (uint32_t(side) + kAdaptiveTileSize - 1) / kAdaptiveTileSize : 0;
}

// Where pixel (x, y) is in the tile words: the word's index after the
// header, and its bit.
inline uint32_t adaptivePixelWord(uint32_t tilesX, uint32_t x, uint32_t y) {
  return ((y / kAdaptiveTileSize) * tilesX + x / kAdaptiveTileSize) * kFrameStateWordsPerTile + (y % 8) / 4;
}
inline uint32_t adaptivePixelBit(uint32_t x, uint32_t y) { return 1u << ((y % 4) * 8 + x % 8); }

// The samples a pixel has before its error is trusted, at a noise threshold
// above 0: the lower the threshold, the less of the light of rare bright
// paths an estimate may miss, 0.16 / threshold; and never fewer than 16,
// whatever the threshold: pixels stopped on 4 to 8 samples kept one and a
// half to four times the squared error of their counts (their few samples
// agreed by chance, and the sampler's strata were not yet filled), so the
// image paid more error than the samples saved, while a pixel of an even
// surface still stops long before the sample limit.
inline constexpr uint32_t kAdaptiveMinSamplesFloor = 16;
inline uint32_t adaptiveMinSamples(float threshold) {
  if (!(threshold > 0.0f)) return 0;
  return uint32_t(std::clamp(std::ceil(0.16f / threshold), float(kAdaptiveMinSamplesFloor), 65536.0f));
}

// Whether a pixel of n samples may stop: only once n is a power of two.
// The sampler's pairs over each pixel's first 2^k samples are stratified
// nets, so its error falls fastest as such a run fills (a full render's
// squared error fell as n^-1.2 between powers of two, and at 50 samples it
// was 8 % above that law): a pixel stopped in between gave away part of a
// run's worth, and one under the threshold goes on to the end of its run.
inline bool adaptiveStopCount(uint32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Words of the frame state for a render size.
inline uint32_t frameStateWords(int32_t width, int32_t height) {
  return kFrameStateHeaderWords +
         kFrameStateWordsPerTile * adaptiveTileCount(width) * adaptiveTileCount(height);
}

}  // namespace zvdx
