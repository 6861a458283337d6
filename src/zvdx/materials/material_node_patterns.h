#pragma once
// The fixed node patterns material conversion puts on top of a texture
// network: a texture times a multiplier, a colour times the overall colour,
// the subsurface sums and blends, the hair sampler and the combine node of a
// colour/texture/multiplier triple. Each returns the node computing the
// input, marked as an output of the graph, or null.
#include <cstdint>

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class ShadingGraph;
struct ShadingGraphBuildContext;
struct ShadingNodeInstance;
struct HLSLTextureParam;
struct TextureParamNames;

// valueType 0 takes the kind from the texture parameter's definition.
ShadingNodeInstance* addTextureTimesMultiplier(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                               const char* texName, const char* multName,
                                               ShadingGraphBuildContext* context, uint32_t valueType,
                                               int32_t element, float constantMultiplier);
ShadingNodeInstance* addColorTimesOverallColor(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                               ShadingGraphBuildContext* context);
ShadingNodeInstance* addSubsurfaceColorSum(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                           ShadingGraphBuildContext* context);
ShadingNodeInstance* addSubsurfaceBlend(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                        ShadingGraphBuildContext* context);
ShadingNodeInstance* addHairSampler(ShadingGraph& graph);
ShadingNodeInstance* addTextureCombine(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin,
                                       const TextureParamNames& names, bool scalar,
                                       ShadingGraphBuildContext* context);
// The texture's alpha as a colour (white without a texture).
ShadingNodeInstance* addTextureAlpha(ShadingGraph& graph, ZUtils::ZorvPlugin* plugin, const char* outputName,
                                     ShadingGraphBuildContext* context);
// A UVWGenChannel, TexBitmap and TexCombineColor reproducing the block's
// texture, placement, value, multipliers and invert; null without a texture.
// Brightness, contrast, exponent, intensity and alpha are not carried over.
ShadingNodeInstance* addTextureParamGraph(ShadingGraph& graph, const HLSLTextureParam& block, bool bump);

}  // namespace zvdx
