#pragma once
// Texture baking: ray generation 5 ("sp_raygen_bakeTexture") evaluates one
// texture node of a shading graph over a rectangle of texture space into an
// RGBA 32-bit float target, or, with a light-texture request in the control
// data, a light's texture-only record over the unit square; ray generation 6
// ("sp_raygen_bakeClearCounters") clears the bake counters before it. The noises read the shared Perlin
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

// The light-texture bake request (`bakeTex`), control words 29 to 39. Flags
// bit 1 asks for it (a texture bake leaves word 30 at 0), bit 2 masks the
// texels outside the disc inscribed in the square, bit 4 marks the mesh use.
struct LightTextureBakeRequest {
  int32_t brdfID;                // 29: the texture-only record (BRDF table); 0x7FFFFFFF none, white
  uint32_t flags;                // 30
  int32_t outResX, outResY;      // 31, 32
  float uMin, uMax, vMin, vMax;  // 33-36
  int32_t firstNodeOffs;         // 37: -1 runs the record's own input graph
  int32_t outSlot;               // 38
  int32_t textureCount;          // 39: texture slots of the material manager

  static constexpr uint32_t kFirstWord = 29;
  static constexpr uint32_t kFlagBake = 1, kFlagDisc = 2, kFlagMesh = 4;
  static constexpr int32_t kNoTexture = 0x7FFFFFFF;

  static LightTextureBakeRequest fromControlWords(const uint32_t* words);  // the 52 words
  bool requested() const { return (flags & kFlagBake) != 0; }
  // The tiling a light bake runs with: 16 x 16 tiles over outResX x outResY.
  BakeParams params() const;
};
static_assert(sizeof(LightTextureBakeRequest) == 44);

// Whether texel (x, y) of a size x size disc bake lies inside the inscribed
// disc (its centre within radius size / 2 of the square's centre).
bool insideBakeDisc(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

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
