/*
 * Maps texture plug-in type names to the parameter whose value can replace the texture's result,
 * and separately tallies how often plug-in types, and some special settings of them, occur in a
 * parsed scene. The first half copies a constant row list into one process-wide hash map; the fill
 * has to run before lookups, which until then find nothing and give empty records. The second half
 * doesn't touch that map: it walks a plug-in map, adds per-type totals, then reads the parameters
 * of four types to add further keys. Its results go into a counter map owned by the caller, and it
 * adds to what is already there, so several scenes can be summed.
 */
#include "zvdx/shading/texture_pass_through_table.h"

#include <cstring>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/string_hash_map.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

namespace {

// Pairs the lookup key with its record. Both hold plain pointers to string literals, which is what
// lets the list be constexpr and lets records be copied freely: the strings live as long as the
// program.
struct Row {
  const char* type;
  TexturePassThrough record;
};

// The rows come in four groups: one input, two inputs to average, a list input with listIndex 0,
// and types without a usable input. For example, TexChecker averages white_color and black_color,
// while TexMulti takes element 0 of textures_list. TexOstrelColor is the one row with a fallback,
// default_color, for when its list has no element 0. Keep listIndex at -1 for a single value,
// since 0 already means the first list element. Give a type one row: the fill assigns by name, so
// a later duplicate would replace the earlier record.
constexpr Row kRows[] = {
    {"TexColor8Mix", {"base_color", nullptr, -1, nullptr}},
    {"TexModoStencil", {"base_tex", nullptr, -1, nullptr}},
    {"TexSoftbox", {"base_tex", nullptr, -1, nullptr}},
    {"MayaProjectionTex", {"base_texture", nullptr, -1, nullptr}},
    {"TexModoProcess", {"base_texture", nullptr, -1, nullptr}},
    {"TexModoProcessFloat", {"base_texture", nullptr, -1, nullptr}},
    {"TexICC", {"basemap", nullptr, -1, nullptr}},
    {"TexLut", {"basemap", nullptr, -1, nullptr}},
    {"TexOCIO", {"basemap", nullptr, -1, nullptr}},
    {"TexNormalBump", {"bump_tex_color", nullptr, -1, nullptr}},
    {"TexBlendBumpNormal", {"bumpMap1", nullptr, -1, nullptr}},
    {"TexCellular", {"center_color", nullptr, -1, nullptr}},
    {"TexBillboardParticle", {"clr_txt", nullptr, -1, nullptr}},
    {"TexParticleShape", {"clr_txt", nullptr, -1, nullptr}},
    {"texXSIColor2Alpha", {"clr_txt", nullptr, -1, nullptr}},
    {"texXSIColor2Vector", {"clr_txt", nullptr, -1, nullptr}},
    {"TexXSIScalar2Color", {"clr_txt", nullptr, -1, nullptr}},
    {"TexColorConstant", {"color", nullptr, -1, nullptr}},
    {"TexTemperature", {"color", nullptr, -1, nullptr}},
    {"MayaMultiplyDivide", {"color1", nullptr, -1, nullptr}},
    {"TexFalloff", {"color1", nullptr, -1, nullptr}},
    {"TexFalloffDRAMEL", {"color1", nullptr, -1, nullptr}},
    {"TexGradient", {"color1", nullptr, -1, nullptr}},
    {"TexMix", {"color1", nullptr, -1, nullptr}},
    {"TexXSIGradient", {"color1", nullptr, -1, nullptr}},
    {"TexAColorOp", {"color_a", nullptr, -1, nullptr}},
    {"TexBlend", {"color_a", nullptr, -1, nullptr}},
    {"TexColorCondition", {"color_a", nullptr, -1, nullptr}},
    {"TexComposite", {"color_a", nullptr, -1, nullptr}},
    {"TexRGBMultiplyMax", {"color_a", nullptr, -1, nullptr}},
    {"TexCondition2", {"color_if_true", nullptr, -1, nullptr}},
    {"TexColorAndAlpha", {"color_input", nullptr, -1, nullptr}},
    {"ColorTextureToMono", {"color_texture", nullptr, -1, nullptr}},
    {"TexParticleSampler", {"def_color_tex", nullptr, -1, nullptr}},
    {"TexColorSwitch", {"default_color", nullptr, -1, nullptr}},
    {"TexMeshVertexColorChannel", {"default_color", nullptr, -1, nullptr}},
    {"TexMeshVertexColorWithDefault", {"default_color", nullptr, -1, nullptr}},
    {"TexUserColor", {"default_color", nullptr, -1, nullptr}},
    {"TexVertexColorDirect", {"default_color", nullptr, -1, nullptr}},
    {"TexRaySwitch", {"default_texture", nullptr, -1, nullptr}},
    {"TexUserInteger", {"default_value", nullptr, -1, nullptr}},
    {"TexUserScalar", {"default_value", nullptr, -1, nullptr}},
    {"TexEdges", {"edges_tex", nullptr, -1, nullptr}},
    {"TexDistance", {"far_tex", nullptr, -1, nullptr}},
    {"TexGrid", {"fill_color", nullptr, -1, nullptr}},
    {"TexWood", {"filler_color_tex", nullptr, -1, nullptr}},
    {"TexXSIWood", {"filler_color_tex", nullptr, -1, nullptr}},
    {"Float3ToAColor", {"float1", nullptr, -1, nullptr}},
    {"TexFloatComposite", {"float_a", nullptr, -1, nullptr}},
    {"TexFloatCondition", {"float_a", nullptr, -1, nullptr}},
    {"TexFloatOp", {"float_a", nullptr, -1, nullptr}},
    {"TexModoBlendLayersColor", {"foreground", nullptr, -1, nullptr}},
    {"TexModoBlendLayersScalar", {"foreground", nullptr, -1, nullptr}},
    {"TexStencil", {"image", nullptr, -1, nullptr}},
    {"TexColorCorrect", {"in_color", nullptr, -1, nullptr}},
    {"TexColorMask", {"in_color", nullptr, -1, nullptr}},
    {"TexFloatConstant", {"in_float", nullptr, -1, nullptr}},
    {"TexFloatCorrect", {"in_float", nullptr, -1, nullptr}},
    {"TexFloatMask", {"in_float", nullptr, -1, nullptr}},
    {"TexHSVToRGB", {"inHsv", nullptr, -1, nullptr}},
    {"FloatToTex", {"input", nullptr, -1, nullptr}},
    {"MayaGamma", {"input", nullptr, -1, nullptr}},
    {"TexAnimationCurve", {"input", nullptr, -1, nullptr}},
    {"TexColorAverage", {"input", nullptr, -1, nullptr}},
    {"TexColorCurve", {"input", nullptr, -1, nullptr}},
    {"TexColorExponential", {"input", nullptr, -1, nullptr}},
    {"TexColorToFloat", {"input", nullptr, -1, nullptr}},
    {"TexFloat", {"input", nullptr, -1, nullptr}},
    {"TexFloatToColor", {"input", nullptr, -1, nullptr}},
    {"TexInterpLinear", {"input", nullptr, -1, nullptr}},
    {"TexLuminance", {"input", nullptr, -1, nullptr}},
    {"TexMaxGamma", {"input", nullptr, -1, nullptr}},
    {"TexMayaConversion", {"input", nullptr, -1, nullptr}},
    {"TexRgbaSplit", {"input", nullptr, -1, nullptr}},
    {"TexScalarCurve", {"input", nullptr, -1, nullptr}},
    {"TexScalarExponential", {"input", nullptr, -1, nullptr}},
    {"TexTemperatureToColor", {"input", nullptr, -1, nullptr}},
    {"TexVectorToColor", {"input", nullptr, -1, nullptr}},
    {"TexXSIScalarInvert", {"input", nullptr, -1, nullptr}},
    {"TransformToTex", {"input", nullptr, -1, nullptr}},
    {"UVWGenRandomizer", {"input", nullptr, -1, nullptr}},
    {"TexColorMathBasic", {"input1", nullptr, -1, nullptr}},
    {"TexScalarMathBasic", {"input1", nullptr, -1, nullptr}},
    {"TexVectorProduct", {"input1", nullptr, -1, nullptr}},
    {"TexBezierCurveColor", {"input_color", nullptr, -1, nullptr}},
    {"TexModoChanModColorCorrect", {"input_color", nullptr, -1, nullptr}},
    {"TexBezierCurve", {"input_float", nullptr, -1, nullptr}},
    {"TexDisplacacementRestrict", {"input_tex", nullptr, -1, nullptr}},
    {"TexRGBToHSV", {"inRgb", nullptr, -1, nullptr}},
    {"ParticleTex", {"map", nullptr, -1, nullptr}},
    {"TexTenvorDistortion", {"map_source", nullptr, -1, nullptr}},
    {"TexModoDiffuseRoughness", {"modo_diffuse_roughness", nullptr, -1, nullptr}},
    {"TexModoReflectionRoughness", {"modo_reflection_roughness", nullptr, -1, nullptr}},
    {"TexModoRefractionRoughness", {"modo_refraction_roughness", nullptr, -1, nullptr}},
    {"TexModoSpecularRoughness", {"modo_specular_roughness", nullptr, -1, nullptr}},
    {"TexTenvorTile", {"noise_color1", nullptr, -1, nullptr}},
    {"TexTenvorWood", {"noise_color1", nullptr, -1, nullptr}},
    {"TexCondition", {"result_true", nullptr, -1, nullptr}},
    {"TexModoEnvironmentColor", {"sky_color", nullptr, -1, nullptr}},
    {"TexCompMax", {"sourceA", nullptr, -1, nullptr}},
    {"TexNormalMapFlip", {"texmap", nullptr, -1, nullptr}},
    {"TexOutput", {"texmap", nullptr, -1, nullptr}},
    {"TexAColor", {"texture", nullptr, -1, nullptr}},
    {"TexClamp", {"texture", nullptr, -1, nullptr}},
    {"TexCombineColor", {"texture", nullptr, -1, nullptr}},
    {"TexCombineColorLightMtl", {"texture", nullptr, -1, nullptr}},
    {"TexCombineFloat", {"texture", nullptr, -1, nullptr}},
    {"TexInvert", {"texture", nullptr, -1, nullptr}},
    {"TexInvertFloat", {"texture", nullptr, -1, nullptr}},
    {"TexMaskMax", {"texture", nullptr, -1, nullptr}},
    {"TexModoExtractColor", {"texture", nullptr, -1, nullptr}},
    {"TexModoInvert", {"texture", nullptr, -1, nullptr}},
    {"TexModoInvertChannels", {"texture", nullptr, -1, nullptr}},
    {"TexModoInvertFloat", {"texture", nullptr, -1, nullptr}},
    {"TexModoLowHigh", {"texture", nullptr, -1, nullptr}},
    {"TexModoSwizzle", {"texture", nullptr, -1, nullptr}},
    {"TexModoUVResetAndFalloff", {"texture", nullptr, -1, nullptr}},
    {"TexRGBTintMax", {"texture", nullptr, -1, nullptr}},
    {"ColorCorrect", {"texture_map", nullptr, -1, nullptr}},
    {"ColorCorrection", {"texture_map", nullptr, -1, nullptr}},
    {"TexTriPlanar", {"texture_x", nullptr, -1, nullptr}},
    {"TexMayaContrast", {"value", nullptr, -1, nullptr}},
    {"TexRemapFloat", {"value", nullptr, -1, nullptr}},
    {"TexSetRange", {"value", nullptr, -1, nullptr}},
    {"TexModoChanModLogic", {"value_true", nullptr, -1, nullptr}},
    {"TexVectorOp", {"vector_a", nullptr, -1, nullptr}},
    {"TexDirt", {"white_color", nullptr, -1, nullptr}},
    {"TexXSIColorBalance", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSIColorCorrection", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSIColorMix", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSIHLSAdjust", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSIIntensity", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSINormalMap", {"xsi_color", nullptr, -1, nullptr}},
    {"TexXSIRGBAKeyer", {"xsi_color", nullptr, -1, nullptr}},
    {"texRenderHair", {"a_color_tex", "b_color_tex", -1, nullptr}},
    {"TexLeather", {"cell_color_tex", "crease_color_tex", -1, nullptr}},
    {"TexMayaLeather", {"cell_color_tex", "crease_color_tex", -1, nullptr}},
    {"TexXSICell", {"cells_color_tex", "background_color_tex", -1, nullptr}},
    {"TexMayaStucco", {"channel1_tex", "channel2_tex", -1, nullptr}},
    {"TexDent", {"color1", "color2", -1, nullptr}},
    {"TexMarbleMax", {"color1", "color2", -1, nullptr}},
    {"TexModoMaxColorComponent", {"color1", "color2", -1, nullptr}},
    {"TexNoise", {"color1", "color2", -1, nullptr}},
    {"TexNoiseDRAMEL", {"color1", "color2", -1, nullptr}},
    {"TexNoiseMax", {"color1", "color2", -1, nullptr}},
    {"TexNoiseMaya", {"color1", "color2", -1, nullptr}},
    {"TexSmoke", {"color1", "color2", -1, nullptr}},
    {"TexSpeckle", {"color1", "color2", -1, nullptr}},
    {"TexSplat", {"color1", "color2", -1, nullptr}},
    {"TexStucco", {"color1", "color2", -1, nullptr}},
    {"TexSwirl", {"color1", "color2", -1, nullptr}},
    {"TexWaves", {"color1", "color2", -1, nullptr}},
    {"TexXSIRipple", {"color1", "color2", -1, nullptr}},
    {"TexXSIVein", {"color1", "color2", -1, nullptr}},
    {"TexGranite", {"color1_tex", "filler_color_tex", -1, nullptr}},
    {"TexRock", {"color1_tex", "color2_tex", -1, nullptr}},
    {"TexXSIRock", {"color1_tex", "color2_tex", -1, nullptr}},
    {"TexXSIFlagstone", {"color2", "color1", -1, nullptr}},
    {"TexMaxHairInfo", {"color_a", "color_b", -1, nullptr}},
    {"TexTiles", {"color_mortar", "color_tiles", -1, nullptr}},
    {"TexMarble", {"filler_color_tex", "vein_color_tex", -1, nullptr}},
    {"TexTenvorNoise", {"noise_color1", "noise_color2", -1, nullptr}},
    {"TexCurvature", {"out_color_min", "out_color_max", -1, nullptr}},
    {"TexMayaMountain", {"rock_color_tex", "snow_color_tex", -1, nullptr}},
    {"TexXSISnow", {"snow_col", "surface_col", -1, nullptr}},
    {"TexSnow", {"snow_tex", "surface_tex", -1, nullptr}},
    {"TexCloth", {"u_color", "v_color", -1, nullptr}},
    {"TexMayaCloth", {"u_color", "v_color", -1, nullptr}},
    {"TexXSIFabric", {"uthread_color", "vthread_color", -1, nullptr}},
    {"TexChecker", {"white_color", "black_color", -1, nullptr}},
    {"TexFresnel", {"white_color", "black_color", -1, nullptr}},
    {"TexFresnelDRAMEL", {"white_color", "black_color", -1, nullptr}},
    {"TexXSIFalloff", {"white_color", "black_color", -1, nullptr}},
    {"TexRemap", {"color_colors", nullptr, 0, nullptr}},
    {"TexMultiProjection", {"color_textures", nullptr, 0, nullptr}},
    {"TexGradRamp", {"colors", nullptr, 0, nullptr}},
    {"TexRamp", {"colors", nullptr, 0, nullptr}},
    {"TexTenvorGrad", {"colors", nullptr, 0, nullptr}},
    {"TexPlusMinusAverage", {"input3D", nullptr, 0, nullptr}},
    {"TexOstrelColor", {"maps_list", nullptr, 0, "default_color"}},
    {"TexLayered", {"textures", nullptr, 0, nullptr}},
    {"TexLayeredMax", {"textures", nullptr, 0, nullptr}},
    {"TexLayeredNuke", {"textures", nullptr, 0, nullptr}},
    {"TexSwitch", {"textures", nullptr, 0, nullptr}},
    {"TexSwitchFloat", {"textures", nullptr, 0, nullptr}},
    {"TexSwitchMatrix", {"textures", nullptr, 0, nullptr}},
    {"TexSwitchTransform", {"textures", nullptr, 0, nullptr}},
    {"TexXSILayered", {"textures", nullptr, 0, nullptr}},
    {"TexXSIMulti", {"textures", nullptr, 0, nullptr}},
    {"TexMulti", {"textures_list", nullptr, 0, nullptr}},
    {"TexMultiFloat", {"textures_list", nullptr, 0, nullptr}},
    {"TexMultiX", {"textures_list", nullptr, 0, nullptr}},
    {"TexSwitchInt", {"values", nullptr, 0, nullptr}},
    {"QyxShaderOceanTex", {nullptr, nullptr, -1, nullptr}},
    {"QyxShaderParticleTex", {nullptr, nullptr, -1, nullptr}},
    {"QyxShaderTex", {nullptr, nullptr, -1, nullptr}},
    {"QyxShaderTexAlpha", {nullptr, nullptr, -1, nullptr}},
    {"TexAColorChannel", {nullptr, nullptr, -1, nullptr}},
    {"TexBifrostVVMix", {nullptr, nullptr, -1, nullptr}},
    {"TexBitmap", {nullptr, nullptr, -1, nullptr}},
    {"TexBulge", {nullptr, nullptr, -1, nullptr}},
    {"TexColor2Scalar", {nullptr, nullptr, -1, nullptr}},
    {"TexColorLogic", {nullptr, nullptr, -1, nullptr}},
    {"TexComplexFresnel", {nullptr, nullptr, -1, nullptr}},
    {"TexCustomBitmap", {nullptr, nullptr, -1, nullptr}},
    {"TexDistanceBetween", {nullptr, nullptr, -1, nullptr}},
    {"TexDistanceToObject", {nullptr, nullptr, -1, nullptr}},
    {"TexExtMaterialID", {nullptr, nullptr, -1, nullptr}},
    {"TexFloatLogic", {nullptr, nullptr, -1, nullptr}},
    {"TexFloatPerVertexHairSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexHairRootSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexHairSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexIDIntegerMap", {nullptr, nullptr, -1, nullptr}},
    {"TexInt", {nullptr, nullptr, -1, nullptr}},
    {"TexIntToFloat", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaFluid", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaFluidTransformed", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaHairColor", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaHairIncandescence", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaHairTransparency", {nullptr, nullptr, -1, nullptr}},
    {"TexMayaSolidFractal", {nullptr, nullptr, -1, nullptr}},
    {"TexMeshVertexColor", {nullptr, nullptr, -1, nullptr}},
    {"TexModoExtractAlpha", {nullptr, nullptr, -1, nullptr}},
    {"TexModoFresnelSchlick", {nullptr, nullptr, -1, nullptr}},
    {"TexModoOpacityToZorvWeight", {nullptr, nullptr, -1, nullptr}},
    {"TexModoRayType", {nullptr, nullptr, -1, nullptr}},
    {"TexModoSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexMotionOcclusion", {nullptr, nullptr, -1, nullptr}},
    {"TexOpenVDB", {nullptr, nullptr, -1, nullptr}},
    {"TexOSL", {nullptr, nullptr, -1, nullptr}},
    {"TexOSLOutputSelector", {nullptr, nullptr, -1, nullptr}},
    {"TexParticleDiffuse", {nullptr, nullptr, -1, nullptr}},
    {"TexParticleId", {nullptr, nullptr, -1, nullptr}},
    {"TexPerVertexHairSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexPtex", {nullptr, nullptr, -1, nullptr}},
    {"TexRgbaCombine", {nullptr, nullptr, -1, nullptr}},
    {"TexSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexScalarHairRootSampler", {nullptr, nullptr, -1, nullptr}},
    {"TexSimplexNoise", {nullptr, nullptr, -1, nullptr}},
    {"TexSky", {nullptr, nullptr, -1, nullptr}},
    {"TexSurfaceLuminance", {nullptr, nullptr, -1, nullptr}},
    {"TexSurfIncidence", {nullptr, nullptr, -1, nullptr}},
    {"TexThickness", {nullptr, nullptr, -1, nullptr}},
    {"TexThinFilm", {nullptr, nullptr, -1, nullptr}},
    {"TexUVW", {nullptr, nullptr, -1, nullptr}},
    {"TexUVWGenToTexture", {nullptr, nullptr, -1, nullptr}},
    {"TexVoxelData", {nullptr, nullptr, -1, nullptr}},
    {"TexWater", {nullptr, nullptr, -1, nullptr}},
    {"TexXSIBitmap", {nullptr, nullptr, -1, nullptr}},
    {"TexXSIVertexColorLookup", {nullptr, nullptr, -1, nullptr}},
    {"TexXSIWeightmapColorLookup", {nullptr, nullptr, -1, nullptr}},
    {"TexXSIWeightmapLookup", {nullptr, nullptr, -1, nullptr}},
    {"TexZorvFurSampler", {nullptr, nullptr, -1, nullptr}},
};

// Guards the one-time fill. It is a plain bool without synchronisation, so it relies on the
// single-thread rule stated in the header.
bool filled = false;

// Holds the map as a function-local static, so it is built on first use and doesn't depend on the
// order in which globals of different source files are initialised. The fill and the lookup both
// go through here and so see the same instance.
ZUtils::StringHashMap<TexturePassThrough>& table() {
  static ZUtils::StringHashMap<TexturePassThrough> instance;
  return instance;
}

}  // namespace

void initTexturePassThroughTable() {
  if (filled) return;
  // Set before the loop, so the rows are copied at most once in the life of the process. Nothing
  // resets the flag or empties the map.
  filled = true;
  ZUtils::StringHashMap<TexturePassThrough>& t = table();
  for (const Row& row : kRows) t[row.type] = row.record;
}

// Returns a copy, so the caller holds no reference into the map. A type listed without an input,
// such as TexSky, gives the same field values as an unknown type: null input, null input2,
// listIndex -1, null fallback. Callers therefore can't tell the two apart and should test input
// for null.
TexturePassThrough lookupTexturePassThrough(const char* typeName) {
  // A null name is answered here, before it could reach the hash map as a key.
  if (!typeName) return {};
  // The const reference and find keep a lookup from inserting: asking for an unknown type leaves
  // the table as it was.
  const ZUtils::StringHashMap<TexturePassThrough>& t = table();
  auto it = t.find(typeName);
  return it == t.end() ? TexturePassThrough{} : it.value();
}

namespace {

// Creates the key at 0 when it is missing and then adds n, so a first call with n = 3 leaves 3 and
// a second leaves 6. An n of 0 still creates the key, which then shows up with a zero count.
void add(ZUtils::StringHashMap<int>& counts, const char* key, int n) {
  counts.findOrInsert(key, 0).value() += n;
}

// Compares against a default-constructed Transform, so the callers' identity keys depend on that
// constructor giving the identity.
bool isIdentity(const ZUtils::Transform& t) { return t == ZUtils::Transform(); }

// The three values' key: "<prefix>0" to "<prefix>2" when they agree,
// "<prefix>unknown" for another common value, "<prefix>different" else.
const char* sameValueKey(const int (&v)[3], const char* const (&keys)[5]) {
  // Comparing neighbours is enough to prove all three equal. For example, {1, 1, 0} fails the
  // second test and gives keys[4], the "different" entry.
  if (v[0] != v[1] || v[1] != v[2]) return keys[4];
  // The range test comes before the indexing, so a value read from the scene can't index outside
  // the key array. {2, 2, 2} gives keys[2], while {7, 7, 7} or {-1, -1, -1} gives keys[3].
  return v[0] >= 0 && v[0] <= 2 ? keys[v[0]] : keys[3];
}

// Adds one to exactly one key in each of five groups: wrap, crop, mode, fast or slow, and fast or
// slow uvw transform. The keys of a group therefore sum to the number of plug-ins visited. The
// identity key at the end is an extra that overlaps the last group.
void countUVWGenChannel(ZUtils::ZorvPlugin* p, ZUtils::StringHashMap<int>& counts) {
  // The order is fixed by sameValueKey, which indexes this array directly: entries 0 to 2 by
  // value, 3 for another common value, 4 for values that differ. The crop keys follow the same
  // layout.
  static const char* const kWrapKeys[5] = {"UVWGenChannel_wrap_0", "UVWGenChannel_wrap_1",
                                           "UVWGenChannel_wrap_2", "UVWGenChannel_wrap_unknown",
                                           "UVWGenChannel_wrap_different"};
  static const char* const kCropKeys[5] = {"UVWGenChannel_crop_0", "UVWGenChannel_crop_1",
                                           "UVWGenChannel_crop_2", "UVWGenChannel_crop_unknown",
                                           "UVWGenChannel_crop_different"};
  // Resolves the parameter by name on every read, so the names given here must match the plug-in
  // type's parameter names exactly.
  const auto readInt = [p](const char* name) { return getParamInt(p, getParamIndex(p, name)); };
  const int wrap[3] = {readInt("wrap_u"), readInt("wrap_v"), readInt("wrap_w")};
  const int crop[3] = {readInt("crop_u"), readInt("crop_v"), readInt("crop_w")};
  const int mode = readInt("wrap_mode");
  const ZUtils::Vector coverage = getParamVector(p, getParamIndex(p, "coverage"));
  const ZUtils::Transform texTransform = getParamTransform(p, getParamIndex(p, "tex_transform"));
  const ZUtils::Transform uvwTransform = getParamTransform(p, getParamIndex(p, "uvw_transform"));

  add(counts, sameValueKey(wrap, kWrapKeys), 1);
  add(counts, sameValueKey(crop, kCropKeys), 1);
  add(counts,
      mode == 0   ? "UVWGenChannel_mode_0"
      : mode == 1 ? "UVWGenChannel_mode_1"
                  : "UVWGenChannel_mode_unknown",
      1);
  // Every condition must hold: wrap (1, 1, 0), no crop, mode 1, full coverage and an untouched
  // tex_transform. Because w wraps differently from u and v, a plug-in counted as fast is also
  // counted under UVWGenChannel_wrap_different, together with crop_0 and mode_1. The uvw_transform
  // is deliberately no part of this test; it has its own keys below.
  const bool fast = wrap[0] == 1 && wrap[1] == 1 && wrap[2] == 0 && crop[0] == 0 && crop[1] == 0 &&
                    crop[2] == 0 && mode == 1 && coverage == ZUtils::Vector(1, 1, 1) &&
                    isIdentity(texTransform);
  add(counts, fast ? "UVWGenChannel_fast" : "UVWGenChannel_slow", 1);
  // Acting in the UV plane only: no mixing with w and w kept.
  const ZUtils::Matrix& m = uvwTransform.m;
  // The zero tests on m[0].y and m[1].x also rule out rotation or shear within the plane, which
  // leaves free scales on u and v and a free offset in u and v. With m[0] = (2, 0, 0), m[1] = (0,
  // 3, 0), m[2] = (0, 0, 1) and offset (0.5, 0.25, 0) the result is true; a quarter turn about w
  // has a nonzero m[0].y and counts as slow.
  const bool planar = m[0].y == 0 && m[0].z == 0 && m[1].x == 0 && m[1].z == 0 &&
                      m[2] == ZUtils::Vector(0, 0, 1) && uvwTransform.offset.z == 0;
  add(counts, planar ? "UVWGenChannel_fast_uvw_tm" : "UVWGenChannel_slow_uvw_tm", 1);
  // Counted in addition to the fast or slow key above, not instead of it, so these keys must not
  // be summed together.
  if (isIdentity(uvwTransform)) add(counts, "UVWGenChannel_uvw_tm_is_id", 1);
}

// True when the multipliers are one, the offset is zero and the three switches are off. For
// color_mult and color_offset just the colour part is compared; alpha is checked for output_mult
// alone. The && chain stops at the first mismatch, so the integer parameters are read only when
// the colours already match.
bool isTexOutputIdentity(ZUtils::ZorvPlugin* p) {
  const ZUtils::AColor mult = getParamAColor(p, getParamIndex(p, "color_mult"));
  const ZUtils::AColor offset = getParamAColor(p, getParamIndex(p, "color_offset"));
  const ZUtils::AColor output = getParamAColor(p, getParamIndex(p, "output_mult"));
  return mult.color == ZUtils::Color(1, 1, 1) && offset.color == ZUtils::Color(0, 0, 0) &&
         output.color == ZUtils::Color(1, 1, 1) && output.alpha == 1 &&
         getParamInt(p, getParamIndex(p, "invert")) == 0 &&
         getParamInt(p, getParamIndex(p, "output_clamp")) == 0 &&
         getParamInt(p, getParamIndex(p, "alpha_from_intensity")) == 0;
}

// The whole list: the parameter's list view when it gives one, else its
// elements one by one (a single value is one element).
template <class T, class View, class Element>
std::vector<T> readList(ZUtils::ZorvPlugin* plugin, const char* name, View view, Element element) {
  // The index is resolved once and serves both paths, the list view and the element-by-element
  // reads.
  const int index = getParamIndex(plugin, name);
  ZUtils::ZorvParameterList* list = plugin->getParameterList();
  // A plug-in without a parameter list, or without this parameter, ends in the empty result below,
  // so callers must check the size before they index.
  ZUtils::ZorvPluginParameter* p = list ? list->getParam(index) : nullptr;
  std::vector<T> out;
  if (!p) return out;
  ZUtils::PtrArray<T> whole;
  view(p, whole);
  // Copies the elements, because the array is local and the returned vector has to outlive it. An
  // empty view isn't taken as an empty list: it falls through to the element reads.
  if (whole.count() > 0) return std::vector<T>(whole.begin(), whole.end());
  int count = p->getCount(0.0);
  // A count of -1 marks a parameter that isn't a list, which is read as one element at index 0. A
  // count of 0 skips the loop and returns an empty vector.
  if (count == -1) count = 1;
  for (int i = 0; i < count; ++i) out.push_back(element(plugin, index, i));
  return out;
}

// Recognises a curve of two control points at (0, 0) and (1, 1), with both types 0, end tangents
// in use and out_of_range_type 0.
bool isBezierIdentity(ZUtils::ZorvPlugin* p) {
  // The two lambdas supply what differs by element type: how to fetch the whole list and how to
  // read one element. Values are taken at time 0.0, so an animated curve is judged by that moment.
  const std::vector<float> points = readList<float>(
      p, "points",
      [](ZUtils::ZorvPluginParameter* q, ZUtils::PtrArray<float>& a) { q->getFloatList(a, 0.0); },
      [](ZUtils::ZorvPlugin* z, int index, int i) { return getParamFloat(z, index, i); });
  const std::vector<int> types = readList<int>(
      p, "types", [](ZUtils::ZorvPluginParameter* q, ZUtils::PtrArray<int>& a) { q->getIntList(a, 0.0); },
      [](ZUtils::ZorvPlugin* z, int index, int i) { return getParamInt(z, index, i); });
  // Each point takes six floats, its position being the first two, so the second point starts at
  // points[6]. The division drops a remainder: 12 to 17 floats count as two points, 18 as three.
  // This size test must stay first, since it is what makes the reads up to points[7] valid;
  // likewise types.size() >= 2 must precede types[0] and types[1]. The other four floats of a
  // point aren't compared.
  return points.size() / 6 == 2 && getParamInt(p, getParamIndex(p, "use_end_tangents")) != 0 &&
         getParamInt(p, getParamIndex(p, "out_of_range_type")) == 0 && points[0] == 0 && points[1] == 0 &&
         points[6] == 1 && points[7] == 1 && types.size() >= 2 && types[0] == 0 && types[1] == 0;
}

}  // namespace

// Runs in two passes: totals for the types in the map first, then the special cases of four types,
// read plug-in by plug-in. Since add accumulates, calling it twice with the same counts doubles
// the numbers.
void countPluginVariants(const ZorvPluginMap& pluginMap, ZUtils::StringHashMap<int>& counts) {
  const ZUtils::StringHashMap<ZorvPluginMap::PluginTable*>& types = pluginMap.types();
  for (auto it = types.begin(); it != types.end(); ++it) {
    const char* typeName = it.key();
    // Compares just the first 8 characters, the length of "Settings", so any type name starting
    // that way is left out. The null test protects the read of the table's count below.
    if (std::strncmp(typeName, "Settings", 8) == 0 || !it.value()) continue;
    add(counts, typeName, it.value()->count);
  }
  // Calls count for the plug-ins of one type and does nothing when the scene has none. Objects
  // that fromObject turns into null are skipped here but are still in the table's count, so the
  // special keys of a type can add up to less than its total.
  const auto each = [&](const char* typeName, auto&& count) {
    if (const ZorvPluginMap::PluginTable* list = pluginMap.findType(typeName))
      for (Plugin* plugin : *list)
        if (ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin)) count(z);
  };
  each("UVWGenChannel", [&](ZUtils::ZorvPlugin* p) { countUVWGenChannel(p, counts); });
  // Has a key for the identity case alone, as do the two types below. The remaining plug-ins get
  // no key of their own and show only in the type's total.
  each("UVWGenObject", [&](ZUtils::ZorvPlugin* p) {
    if (isIdentity(getParamTransform(p, getParamIndex(p, "uvw_transform"))))
      add(counts, "UVWGenObject_uvw_tm_is_id", 1);
  });
  each("TexOutput", [&](ZUtils::ZorvPlugin* p) {
    if (isTexOutputIdentity(p)) add(counts, "TexOutput_Identity", 1);
  });
  each("TexBezierCurve", [&](ZUtils::ZorvPlugin* p) {
    if (isBezierIdentity(p)) add(counts, "TexBezierCurve_Identity", 1);
  });
}

}  // namespace zvdx
