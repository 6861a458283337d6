#pragma once
// The scene's baked light textures: for each texture material of a light, the
// square float texture it bakes to and the importance map over it, once for
// each kind of light that uses it (disc, rectangle, mesh). The key
// kUntexturedDiscKey holds the disc mask every disc without a texture shares.
#include <cstdint>

#include "utils/core/hash_map.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {

struct BakedLightTexture {
  TextureHandle texture;        // RGBA 32-bit float, bakedResolution square; empty: none
  TextureHandle importanceMap;  // over the texture; empty: none (always for the mesh use)
  float average = 0.0f;         // the texture's mean luminance; 0: none
  int32_t bakedResolution = 0;  // 0: not baked
  int32_t requestedResolution = 0;  // largest "tex_resolution" asking for it this pass; 0: none
};

enum BakedLightTextureUse : int32_t { kBakedDiscUse = 0, kBakedRectangleUse = 1, kBakedMeshUse = 2 };

// The three uses of one texture material. Copies share the textures (a copy
// adds references), erasing an entry releases them.
struct BakedLightTextureUses {
  BakedLightTexture uses[3];
};

inline constexpr int32_t kUntexturedDiscKey = 0x7FFFFFFF;

// Texture material id -> its uses.
class LightTextureMap : public ZUtils::HashMap<int32_t, BakedLightTextureUses> {
 public:
  LightTextureMap() : ZUtils::HashMap<int32_t, BakedLightTextureUses>(10, 0.8f, 0.25f) {}

  // The use of `key` when it holds a baked texture, else null.
  const BakedLightTexture* baked(int32_t key, BakedLightTextureUse use) const {
    const auto it = find(key);
    if (it == end()) return nullptr;
    const BakedLightTexture& b = it.value().uses[use];
    return b.texture.empty() || b.bakedResolution <= 0 ? nullptr : &b;
  }
};

}  // namespace zvdx
