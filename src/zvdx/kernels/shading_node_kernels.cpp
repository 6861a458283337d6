/*
 * Binds the shading-node functions declared in the included node headers to callable names, and
 * offers that binding in two forms. One constant table is the only data: `shadingNodeCallables`
 * lends it out as a view to be indexed by type id, and `registerShadingNodeKernels` walks the same
 * rows to hand them to a kernel registry. Because both read one table, the names a registry
 * receives and the positions an indexing caller relies on can't drift apart. Nothing here
 * evaluates a node; the work happens in the functions the rows point to.
 */
#include "zvdx/kernels/shading_node_kernels.h"

#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_arith.h"
#include "zvdx/kernels/shading_node_compositing.h"
#include "zvdx/kernels/shading_node_coords.h"
#include "zvdx/kernels/shading_node_procedural.h"
#include "zvdx/kernels/shading_node_samplers.h"

namespace zvdx::kernels {

namespace {

// A row's zero-based position is its type id, and no field stores that id, so the order is part of
// the contract. For example, `texNoiseMax` sits at index 18, `texGranite` at 65 and `texStucco` at
// 95, matching the ids noted above their definitions. Inserting, removing or sorting rows shifts
// every later id and pairs nodes with the wrong function without a compile error, since the
// functions share one signature. The rows aren't alphabetical throughout, and near-identical names
// such as `ColorCorrection` (8) and `ColorCorrect` (33) are separate types. Two rows, 31 and 32,
// take the `call_internal_` prefix instead of `call_zorv_`.
const d3d12::rt::CallableKernel kNodeCallables[] = {
    {"call_zorv_UVWGenChannel", 0, nullptr, &uvwGenChannel},
    {"call_zorv_TexBitmap", 0, nullptr, &texBitmap},
    {"call_zorv_TexCombineColor", 0, nullptr, &texCombineColor},
    {"call_zorv_TexBezierCurve", 0, nullptr, &texBezierCurve},
    {"call_zorv_TexFalloff", 0, nullptr, &texFalloff},
    {"call_zorv_TexCombineFloat", 0, nullptr, &texCombineFloat},
    {"call_zorv_TexFloatToColor", 0, nullptr, &texFloatToColor},
    {"call_zorv_TexOutput", 0, nullptr, &texOutput},
    {"call_zorv_ColorCorrection", 0, nullptr, &colorCorrection},
    {"call_zorv_TexTriPlanar", 0, nullptr, &texTriPlanar},
    {"call_zorv_UVWGenRandomizer", 0, nullptr, &uvwGenRandomizer},
    {"call_zorv_TexAColorOp", 0, nullptr, &texAColorOp},
    {"call_zorv_Float3ToAColor", 0, nullptr, &float3ToAColor},
    {"call_zorv_TexAColor", 0, nullptr, &texAColor},
    {"call_zorv_TexDirt", 0, nullptr, &texDirt},
    {"call_zorv_TexMix", 0, nullptr, &texMix},
    {"call_zorv_TexLayeredMax", 0, nullptr, &texLayeredMax},
    {"call_zorv_UVWGenObject", 0, nullptr, &uvwGenObject},
    {"call_zorv_TexNoiseMax", 0, nullptr, &texNoiseMax},
    {"call_zorv_TexGradient", 0, nullptr, &texGradient},
    {"call_zorv_TexCombineColorLightMtl", 0, nullptr, &texCombineColorLightMtl},
    {"call_zorv_TexGradRamp", 0, nullptr, &texGradRamp},
    {"call_zorv_TexCellular", 0, nullptr, &texCellular},
    {"call_zorv_TexInvert", 0, nullptr, &texInvert},
    {"call_zorv_TexChecker", 0, nullptr, &texChecker},
    {"call_zorv_TexSpeckle", 0, nullptr, &texSpeckle},
    {"call_zorv_TexMaxGamma", 0, nullptr, &texMaxGamma},
    {"call_zorv_TexCompMax", 0, nullptr, &texCompMax},
    {"call_zorv_TexSplat", 0, nullptr, &texSplat},
    {"call_zorv_TexTiles", 0, nullptr, &texTiles},
    {"call_zorv_TexSmoke", 0, nullptr, &texSmoke},
    {"call_internal_CommonTexture", 0, nullptr, &commonTexture},
    {"call_internal_MappedTexture", 0, nullptr, &mappedTexture},
    {"call_zorv_ColorCorrect", 0, nullptr, &colorCorrect},
    {"call_zorv_ColorTextureToMono", 0, nullptr, &colorTextureToMono},
    {"call_zorv_FloatToTex", 0, nullptr, &floatToTex},
    {"call_zorv_MayaGamma", 0, nullptr, &mayaGamma},
    {"call_zorv_MayaMultiplyDivide", 0, nullptr, &mayaMultiplyDivide},
    {"call_zorv_TexTenvorTile", 0, nullptr, &texTenvorTile},
    {"call_zorv_TexBlend", 0, nullptr, &texBlend},
    {"call_zorv_TexBulge", 0, nullptr, &texBulge},
    {"call_zorv_TexClamp", 0, nullptr, &texClamp},
    {"call_zorv_TexCloth", 0, nullptr, &texCloth},
    {"call_zorv_TexColorAndAlpha", 0, nullptr, &texColorAndAlpha},
    {"call_zorv_TexColorCondition", 0, nullptr, &texColorCondition},
    {"call_zorv_TexColorConstant", 0, nullptr, &texColorConstant},
    {"call_zorv_TexColorCorrect", 0, nullptr, &texColorCorrect},
    {"call_zorv_TexColorLogic", 0, nullptr, &texColorLogic},
    {"call_zorv_TexColorMask", 0, nullptr, &texColorMask},
    {"call_zorv_TexColorToFloat", 0, nullptr, &texColorToFloat},
    {"call_zorv_TexComplexFresnel", 0, nullptr, &texComplexFresnel},
    {"call_zorv_TexComposite", 0, nullptr, &texComposite},
    {"call_zorv_TexCondition", 0, nullptr, &texCondition},
    {"call_zorv_TexCondition2", 0, nullptr, &texCondition2},
    {"call_zorv_TexEdges", 0, nullptr, &texEdges},
    {"call_zorv_TexFloat", 0, nullptr, &texFloat},
    {"call_zorv_TexFloatComposite", 0, nullptr, &texFloatComposite},
    {"call_zorv_TexFloatCondition", 0, nullptr, &texFloatCondition},
    {"call_zorv_TexFloatConstant", 0, nullptr, &texFloatConstant},
    {"call_zorv_TexFloatCorrect", 0, nullptr, &texFloatCorrect},
    {"call_zorv_TexFloatLogic", 0, nullptr, &texFloatLogic},
    {"call_zorv_TexFloatMask", 0, nullptr, &texFloatMask},
    {"call_zorv_TexFloatOp", 0, nullptr, &texFloatOp},
    {"call_zorv_TexOstrelColor", 0, nullptr, &texOstrelColor},
    {"call_zorv_TexFresnel", 0, nullptr, &texFresnel},
    {"call_zorv_TexGranite", 0, nullptr, &texGranite},
    {"call_zorv_TexGrid", 0, nullptr, &texGrid},
    {"call_zorv_TexHairSampler", 0, nullptr, &texHairSampler},
    {"call_zorv_TexHSVToRGB", 0, nullptr, &texHSVToRGB},
    {"call_zorv_TexInvertFloat", 0, nullptr, &texInvertFloat},
    {"call_zorv_TexLayered", 0, nullptr, &texLayered},
    {"call_zorv_TexLeather", 0, nullptr, &texLeather},
    {"call_zorv_TexLuminance", 0, nullptr, &texLuminance},
    {"call_zorv_TexMarble", 0, nullptr, &texMarble},
    {"call_zorv_TexMarbleMax", 0, nullptr, &texMarbleMax},
    {"call_zorv_TexMaskMax", 0, nullptr, &texMaskMax},
    {"call_zorv_TexMaxHairInfo", 0, nullptr, &texMaxHairInfo},
    {"call_zorv_TexMayaContrast", 0, nullptr, &texMayaContrast},
    {"call_zorv_TexMayaConversion", 0, nullptr, &texMayaConversion},
    {"call_zorv_TexMeshVertexColorChannel", 0, nullptr, &texMeshVertexColorChannel},
    {"call_zorv_TexMulti", 0, nullptr, &texMulti},
    {"call_zorv_TexMultiX", 0, nullptr, &texMultiX},
    {"call_zorv_TexNoise", 0, nullptr, &texNoise},
    {"call_zorv_TexNormalMapFlip", 0, nullptr, &texNormalMapFlip},
    {"call_zorv_TexPlusMinusAverage", 0, nullptr, &texPlusMinusAverage},
    {"call_zorv_TexRamp", 0, nullptr, &texRamp},
    {"call_zorv_TexRemap", 0, nullptr, &texRemap},
    {"call_zorv_TexRGBMultiplyMax", 0, nullptr, &texRGBMultiplyMax},
    {"call_zorv_TexRGBTintMax", 0, nullptr, &texRGBTintMax},
    {"call_zorv_TexRGBToHSV", 0, nullptr, &texRGBToHSV},
    {"call_zorv_TexRock", 0, nullptr, &texRock},
    {"call_zorv_TexSampler", 0, nullptr, &texSampler},
    {"call_zorv_TexSetRange", 0, nullptr, &texSetRange},
    {"call_zorv_TexSimplexNoise", 0, nullptr, &texSimplexNoise},
    {"call_zorv_TexSnow", 0, nullptr, &texSnow},
    {"call_zorv_TexStucco", 0, nullptr, &texStucco},
    {"call_zorv_TexSwirl", 0, nullptr, &texSwirl},
    {"call_zorv_TexThinFilm", 0, nullptr, &texThinFilm},
    {"call_zorv_TexUserColor", 0, nullptr, &texUserColor},
    {"call_zorv_TexUVW", 0, nullptr, &texUVW},
    {"call_zorv_TexUVWGenToTexture", 0, nullptr, &texUVWGenToTexture},
    {"call_zorv_TexVectorOp", 0, nullptr, &texVectorOp},
    {"call_zorv_TexVectorProduct", 0, nullptr, &texVectorProduct},
    {"call_zorv_TexVectorToColor", 0, nullptr, &texVectorToColor},
    {"call_zorv_TexZorvFurSampler", 0, nullptr, &texZorvFurSampler},
    {"call_zorv_UVWGenTenvor", 0, nullptr, &uvwGenTenvor},
    {"call_zorv_UVWGenMayaPlace2dTexture", 0, nullptr, &uvwGenMayaPlace2dTexture},
    {"call_zorv_UVWGenSelect", 0, nullptr, &uvwGenSelect},
};

}  // namespace

// The span points straight at the table, so nothing is copied and the view stays usable after the
// call, as the array has static storage duration. Its size is deduced from the array and follows
// the number of rows without a count to maintain. Element `[id]` is the callable for that type, so
// `[22]` yields the row of `texCellular`. Indexing a span isn't guaranteed to be bounds-checked,
// so a caller holding an id from scene data must compare it with `size()` first. The elements are
// const, which keeps callers from changing the order.
std::span<const d3d12::rt::CallableKernel> shadingNodeCallables() { return kNodeCallables; }

// Hands the rows over one at a time in table order, so a row added to the table is registered with
// no change here. No state is kept between calls: a second call with the same registry submits
// every row again. The loop doesn't look at any result, and if an exception leaves it midway, the
// rows before that point have already been handed over and aren't withdrawn. The registry is
// borrowed for the length of the call and isn't stored here.
void registerShadingNodeKernels(d3d12::engine::KernelRegistry& registry) {
  for (const auto& k : kNodeCallables) d3d12::rt::registerRayTracingKernel(registry, k);
}

}  // namespace zvdx::kernels
