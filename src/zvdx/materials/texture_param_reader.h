#pragma once
// Reduces one texture input of a material plug-in to a texture-parameter
// block: the chain of texture plug-ins connected to the input is walked,
// every wrapper the block can express is absorbed, and the walk stops at a
// bitmap (a texture slot), at a constant (folded into the block's value) or
// at a plug-in it does not know.
#include <cstdint>

#include "utils/core/transform.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class MaterialManager;
struct AnimBindContext;
struct MaterialContext;

// {texture, value, multiplier}; value and multiplier may both be null.
struct TextureParamNames {
  const char* textureParam = nullptr;
  const char* valueParam = nullptr;
  const char* multiplierParam = nullptr;
};

// What the caller asks of the bitmaps of a walk, and the bitmap's filter the
// walk reports back.
struct TextureParamOptions {
  int32_t filterType = -1;  // out
  float filterBlur = 1.0f;  // out
  bool uvFlag = false;
  bool linearNormalMap = false;  // in/out: cleared by a transfer or a TexAColorOp
  int32_t blue2ZMode = 0;
  bool signedValues = false;
  bool noMipMaps = false;
};

// The BRDF record whose MaterialEx keeps the walk's textures and UV channels.
struct BRDFRef {
  int32_t index = 2147483647;
  const MaterialContext* context = nullptr;
};

// Fills block `blockIndex` of the record, or `explicitBlock` for a negative
// index. Nothing happens without a plug-in or texture parameter.
void readTextureParam(MaterialManager& manager, const BRDFRef& brdf, const AnimBindContext& animContext,
                      int32_t blockIndex, HLSLTextureParam* explicitBlock, ZUtils::ZorvPlugin* plugin,
                      const TextureParamNames& names, TextureParamOptions* options, int32_t listIndex = 0);

// The placement a UVW transform gives a block: the lengths of its first two
// columns once orthogonalised as repeats (1, 1 for a singular transform),
// its translation as offset; rotation and shear are dropped.
void setUVWTransform(HLSLTextureParam& block, const ZUtils::Transform& transform);

}  // namespace zvdx
