#pragma once
// Texture baking: ray generation 5 ("sp_raygen_bakeTexture") evaluates one
// texture node of a shading graph over a rectangle of texture space into an
// RGBA 32-bit float target; ray generation 6 ("sp_raygen_bakeClearCounters")
// clears the bake counters before it. The noises read the shared Perlin
// table at t40 (`kNoiseTableRegister`). Bindings and words: docs/kernels.md,
// "Texture bake".
#include <cstdint>

namespace d3d12::engine {
class KernelRegistry;
}

namespace d3d12::rt {
class ShaderContext;
}

namespace zvdx::kernels {

inline constexpr char kBakeTextureRayGenName[] = "sp_raygen_bakeTexture";
inline constexpr char kBakeClearCountersRayGenName[] = "sp_raygen_bakeClearCounters";

// The bake counters (u65, one 20-byte record).
inline constexpr uint32_t kBakeCounterWords = 5;
inline constexpr uint32_t kBakeNextTileCounter = 0;       // the next tile a thread claims
inline constexpr uint32_t kBakeTexelsWrittenCounter = 1;  // texels stored by the bake

// Control words 40 to 51 of a bake.
struct BakeParams {
  uint32_t tileLimit;      // 40: at most this many tiles are claimed
  uint32_t tileSize;       // 41: side of a square tile in texels (8 or 16)
  uint32_t width, height;  // 42, 43
  float region[4];         // 44-47: u0, v0, u1, v1 of the baked rectangle
  int32_t graphStart;      // 48: the graph's first word in the node stream; -1 bakes black
  uint32_t resultSlot;     // 49: the baked node's result slot
  uint32_t resultWidth;    // 50: its width, 1, 3 or 4
  uint32_t slots;          // 51: local result slots the graph needs (its totalSlots)

  static BakeParams fromControlWords(const uint32_t* words);  // the 52 words
  // Tiles covering the target, capped by the tile limit.
  uint32_t tileCount() const;
  // Texture coordinates of the centre of texel (x, y) inside the region.
  void texelUV(uint32_t x, uint32_t y, float& u, float& v) const;
};

struct BakeColor {
  float r, g, b, a;
};

// The bake's node evaluated at (u, v) through the node-stream evaluator,
// with `localResults` (at least `slots` long) as the thread's slots and
// `noiseTable` (the shared Perlin table, or null) for the noises: a width 1
// result as grey with alpha 1, width 3 with alpha 1. (0, 0, 0, 0) without
// node data, for a graph of -1 and for a slot past the local results.
BakeColor evaluateBakeNode(const int32_t* words, uint64_t wordCount, const BakeParams& params, float u, float v,
                           float* localResults, const int32_t* noiseTable, d3d12::rt::ShaderContext& context);

void registerBakeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
