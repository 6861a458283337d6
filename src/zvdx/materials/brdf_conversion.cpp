// convertBRDF: every supported BRDF plug-in type onto the record's inputs,
// flags, lobe model and its special fields; and the bump and normal maps.
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Unlike the helper of the same name in the bump conversion, this one needs a non-null plug-in;
// the chain walk guarantees that.
bool isType(ZUtils::ZorvPlugin* p, const char* type) { return std::strcmp(p->getTypeName(), type) == 0; }
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }
int intOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
float floatOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
ZUtils::Color colorOf(ZUtils::ZorvPlugin* p, const char* name) {
  return getParamColor(p, getParamIndex(p, name));
}
ZUtils::ZorvPlugin* linked(ZUtils::ZorvPlugin* p, const char* name) { return getParamPluginByName(p, name); }
bool usable(ZUtils::ZorvPlugin* p, const char* name) {
  return isParamValueUsable(p, getParamIndex(p, name), false, 0, 0);
}

// Writes the constant to the input and to its texture block alike, so that both hold the same
// value.
void setInputConstant(HLSLBRDFData& r, int32_t input, float v) {
  for (int i = 0; i < 3; ++i) r.inputs[input].value[i] = r.blocks[input].value[i] = v;
}

// Three names per input select the blending form of readInput, where the texture is mixed over the
// plain value by its multiplier. Input 4 takes the reflection colour and input 6 the glossiness.
void convertSimple(BRDFInputContext& c, bool glossiness) {
  c.readInput(4, {"color_tex", "color", "color_tex_mult"});
  if (glossiness)
    c.readInput(6, {"reflectionGlossiness_tex", "reflectionGlossiness", "reflectionGlossiness_tex_mult"});
}

// Both variants share the base layer and differ in the coat. The second one also reads a
// glossiness tail into gtrGamma and a coat IOR, and uses lobe type 4 instead of 2.
void convertCarPaint(BRDFInputContext& c, bool second) {
  HLSLBRDFData& r = c.record();
  r.brdfFlags |= 0x100301u;
  r.brdfFlags |= 0x2u;
  r.brdfType = second ? 4 : 2;
  c.readInput(0, {"base_color"});
  // No parameter of this type feeds input 4, so it is set to black explicitly.
  for (int i = 0; i < 3; ++i) c.record().inputs[4].value[i] = c.record().blocks[4].value[i] = 0.0f;
  c.readInput(8, {"base_reflection"});
  c.readInput(6, {"base_glossiness"});
  if (second) {
    c.record().gtrGamma = floatOf(c.plugin, "base_glossiness_tail");
    c.record().coatModel = 2;
    c.readInput(9, {"coat_color"});
    c.readInput(10, {"coat_amount"});
    c.readInput(12, {"coat_ior"});
    c.readInput(11, {"coat_glossiness"});
  } else {
    c.record().coatModel = 1;
    c.readInput(9, {"coat_color"});
    c.readInput(10, {"coat_strength"});
    c.readInput(11, {"coat_glossiness"});
  }
}

void convertGlass(BRDFInputContext& c, bool glossy) {
  HLSLBRDFData& r = c.record();
  r.brdfFlags |= 0x4u;
  if (intOf(c.plugin, "affect_shadows") != 0) r.brdfFlags |= 0x80u;
  r.brdfFlags |= 0x300u;
  // True when both 0x4 and 0x80 are set. The first was set just above, so affect_shadows alone
  // decides whether the refraction inputs are read without mip maps.
  const bool n = (r.brdfFlags & 0x84u) == 0x84u;
  c.readInput(13, {"color_tex", "color", "color_tex_mult"}, nullptr, n);
  // A linked IOR texture replaces the plain value; the two are not blended.
  c.readInput(15, {linked(c.plugin, "ior_tex") ? "ior_tex" : "ior"}, nullptr, n);
  if (glossy) c.readInput(14, {"glossiness_tex", "glossiness", "glossiness_tex_mult"});
}

// The order matters. The option bits come first because later steps test them, then refraction,
// because it decides whether the reflection and IOR inputs are read without mip maps. Bump comes
// last and works on the same record through brdfIndex.
void convertMainMaterial(BRDFInputContext& c) {
  ZUtils::ZorvPlugin* p = c.plugin;
  HLSLBRDFData& r = c.record();
  r.selfIlluminationGI = intOf(p, "self_illumination_gi") != 0;
  r.brdfFlags |= 0x1u;
  static constexpr struct {
    const char* name;
    uint32_t bit;
  } kBits[] = {{"fresnel", 0x8},
               {"fresnel_ior_lock", 0x10},
               {"reflect_affect_alpha", 0x20},
               {"refract_affect_alpha", 0x40},
               {"refract_affect_shadows", 0x80},
               {"option_double_sided", 0x100},
               {"option_reflect_on_back", 0x200},
               {"option_glossy_fresnel", 0x400},
               {"option_use_roughness", 0x800},
               {"coat_bump_lock", 0x1000}};
  for (const auto& b : kBits)
    if (intOf(p, b.name) != 0) r.brdfFlags |= b.bit;
  // From major version 6 on, this bit is set whatever option_glossy_fresnel says.
  if (c.materialContext.rendererMajorVersion >= 6) r.brdfFlags |= 0x400u;
  r.brdfType = intOf(p, "brdf_type");
  r.gtrGamma = floatOf(p, "gtr_gamma");
  r.brdfFlags |= 0x2u;
  r.coatModel = 2;

  bool n = false;
  const ZUtils::Color refract = colorOf(p, "refract");
  // Refraction is off when nothing is linked and the average of the colour is at most 1e-6. The
  // negated comparison also sends a NaN average this way.
  if (!linked(p, "refract") && !((refract.r + refract.g + refract.b) / 3.0f > 1e-6f)) {
    c.record().brdfFlags &= ~0x4u;
  } else {
    c.record().brdfFlags |= 0x4u;
    n = (c.record().brdfFlags & 0x80u) != 0;
    c.readInput(13, {"refract"}, nullptr, n);
    c.readInput(14, {"refract_glossiness"});
    // A second test on the values actually read. An untextured grey of 0.05 passes the first test
    // but stays under 0.1, so refraction and the double-sided bit (0x4 and 0x100) are cleared
    // together and n is reset for the reads below.
    const HLSLTextureParam& b = c.record().blocks[13];
    float largest = -INFINITY;
    for (int i = 0; i < 3; ++i) largest = std::fmax(largest, b.value[i] * b.resultMultiplier);
    if (b.textureIndex == -1 && largest < 0.1f) {
      c.record().brdfFlags &= ~0x104u;
      n = false;
    }
  }
  if (c.record().brdfFlags & 0x4u) {
    ZUtils::Color fog = colorOf(p, "fog_color");
    // A usable fog texture replaces the fog colour. It is read into a local block, so the fog
    // takes no texture block of the record.
    if (usable(p, "fog_color_tex")) {
      HLSLTextureParam block;
      block.setDefaults(false, 0.0f);
      readTextureParam(c.manager, c.brdfRef(), c.animContext, -1, &block, p, {"fog_color_tex"}, nullptr);
      fog = ZUtils::Color(block.value[0], block.value[1], block.value[2]);
    }
    // White fog absorbs nothing, so the fog fields are written only if some channel is below 1
    // after clamping. A colour of (2, 1, 1) clamps to white and counts as no fog.
    bool white = true;
    for (int i = 0; i < 3; ++i) {
      fog[i] = std::fmin(std::fmax(fog[i], 0.0f), 1.0f);
      if (!(fog[i] == 1.0f)) white = false;
    }
    if (!white) {
      HLSLBRDFData& rr = c.record();
      rr.fogEnabled = 1;
      for (int i = 0; i < 3; ++i) rr.fogColor[i] = fog[i];
      rr.fogMultiplier = floatOf(p, "fog_mult");
      // A scene scale of 0.01 gives a factor of 1 and leaves the multiplier unchanged.
      if (intOf(p, "fog_unit_scale_on") != 0)
        rr.fogMultiplier *= c.manager.getSceneUnitsScale(c.materialContext.sceneId) * 100.0f;
      const float bias = floatOf(p, "fog_bias");
      // Turns the signed bias into a positive exponent: 0 gives 1, a bias of 1 gives 0.5 and a
      // bias of -1 gives 2.
      rr.fogBiasExponent = bias > 0.0f ? 1.0f / (1.0f + bias) : 1.0f - bias;
    }
  }
  c.readInput(0, {"diffuse"});
  c.readInput(2, {"self_illumination"});
  c.readInput(4, {"reflect"}, nullptr, n);
  c.readInput(6, {"reflect_glossiness"});
  // With the lock bit 0x10 set, fresnel_ior is not read.
  if (!(c.record().brdfFlags & 0x10u)) c.readInput(7, {"fresnel_ior"}, nullptr, n);
  c.readInput(8, {"metalness"});
  c.readInput(9, {"coat_color"});
  c.readInput(10, {"coat_amount"});
  c.readInput(11, {"coat_glossiness"});
  c.readInput(12, {"coat_ior"});
  c.readInput(15, {"refract_ior"}, nullptr, n);

  const bool colourOpacity = intOf(p, "opacity_source") == 1;
  const char* opacity = colourOpacity ? "opacity_color" : "opacity";
  // The block is marked as scalar or colour before the read, to match the opacity parameter chosen
  // above.
  HLSLTextureParam& ob = c.record().blocks[HLSLBRDFData::kOpacityBlock];
  if (colourOpacity)
    ob.flags &= ~HLSLTextureParam::kScalar;
  else
    ob.flags |= HLSLTextureParam::kScalar;
  TextureParamOptions options;
  options.noMipMaps = true;
  readTextureParam(c.manager, c.brdfRef(), c.animContext, HLSLBRDFData::kOpacityBlock, nullptr, p, {opacity},
                   &options);
  HLSLTextureParam& o = c.record().blocks[HLSLBRDFData::kOpacityBlock];
  // Marks a constant, fully transparent opacity with texture index -2. A constant opacity above
  // the threshold stays at -1, and convertBRDF treats whatever differs from -1 as a material that
  // needs opacity handling.
  if (o.textureIndex == -1 && !linked(p, opacity)) {
    float amount;
    if (colourOpacity) {
      const ZUtils::Color oc = colorOf(p, opacity);
      amount = oc.r + oc.g + oc.b;
    } else {
      amount = floatOf(p, opacity);
    }
    if (amount < 1e-6f) o.textureIndex = -2;
  }
  convertBump(c.manager, c.brdfIndex, p, BumpMode::MainMaterial, c.materialContext, c.animContext);
}

void convertOrnSurface(BRDFInputContext& c) {
  HLSLBRDFData& r = c.record();
  // The mask includes 0x800, the bit the main material sets for option_use_roughness, because
  // input 6 receives a roughness here.
  r.brdfFlags |= 0xB09u;
  r.brdfType = intOf(c.plugin, "reflect1_distribution") != 0 ? 4 : 3;
  r.gtrGamma = 2.0f;
  c.readInput(0, {"diffuse"}, "diffuse_strength");
  c.readInput(4, {"reflect1"}, "reflect1_strength");
  c.readInput(6, {"reflect1_roughness"});
  setInputConstant(c.record(), 15, 1.6f);
  c.readInput(7, {"reflect1_ior"});
}

// This type supplies only a specular power. The remaining hair fields are constants, written
// before the graph nodes are attached to inputs 0 and 9.
void convertHair(BRDFInputContext& c) {
  const float p = floatOf(c.plugin, "specular_power");
  HLSLBRDFData& r = c.record();
  r.brdfFlags |= 0x200000u;
  for (float& t : r.hairPrimaryTint) t = 1.0f;
  r.hairPrimaryGlossinessBoost = 0.4f;
  r.hairGlintStrength = 0.2f;
  r.hairGlintVariation = 0.3f;
  r.hairGlitterStrength = 0.3f;
  r.hairGlitterSize = 1.0f;
  r.hairTraceDepth = 4;
  r.hairGlintScale = c.manager.getSceneUnitsScale(c.materialContext.sceneId) * 100.0f;
  r.hairReserved = 0;
  static constexpr struct {
    int32_t input;
    float value;
  } kConstants[] = {{0, 1.0f},  {9, 1.0f},  {15, 0.5f}, {7, 1.55f}, {10, 0.0f}, {11, 0.0f},
                    {13, 0.0f}, {14, 0.0f}, {2, 1.0f},  {4, 1.0f},  {8, 0.5f},  {12, 2.0f}};
  for (const auto& k : kConstants) setInputConstant(r, k.input, k.value);
  // Maps the specular power to a glossiness between 0 and 1: a power of 0 gives 0, and 127 gives 1
  // - (1/128)^(2/7) = 0.75.
  setInputConstant(r, 6, 1.0f - std::pow(1.0f / (p + 1.0f), 0.2857143f));
  // The sampler nodes supply inputs 0 and 9. Without a graph manager there is no graph, and the
  // constant 1 set above remains.
  if (ShadingGraph* graph = c.inputGraph()) {
    c.reader(0).node = addHairSampler(*graph);
    c.reader(9).node = addHairSampler(*graph);
  }
}

void convertHair4(BRDFInputContext& c) {
  ZUtils::ZorvPlugin* p = c.plugin;
  HLSLBRDFData& r = c.record();
  r.brdfFlags |= 0x200000u;
  r.hairReserved = 0;
  const ZUtils::Color tint = colorOf(p, "primary_tint");
  for (int i = 0; i < 3; ++i) r.hairPrimaryTint[i] = tint[i];
  r.hairPrimaryGlossinessBoost = floatOf(p, "primary_glossiness_boost");
  static constexpr const char* kRandom[9] = {
      "random_melanin",         "random_dye_hue",    "random_dye_saturation",
      "random_dye_value",       "random_glossiness", "random_softness",
      "random_highlight_shift", "random_ior",        "random_tangent"};
  // The position in kRandom is the index in hairRandom, so reordering the names would move the
  // values to other fields.
  for (int i = 0; i < 9; ++i) r.hairRandom[i] = floatOf(p, kRandom[i]);
  r.hairGlintStrength = floatOf(p, "glint_strength");
  r.hairGlintVariation = floatOf(p, "glint_variation");
  r.hairGlitterStrength = floatOf(p, "glitter_strength");
  r.hairGlitterSize = floatOf(p, "glitter_size");
  r.hairGlintScale = c.manager.getSceneUnitsScale(c.materialContext.sceneId) * 100.0f;
  const float glintScale = floatOf(p, "glint_scale");
  // Divides only above 1e-4, which keeps a zero scale from producing infinity. With a scene scale
  // of 0.01, a glint scale of 2 gives 0.5.
  if (glintScale > 1e-4f) r.hairGlintScale /= glintScale;
  r.hairTraceDepth = intOf(p, "trace_depth");
  r.hairCompensateEnergy = intOf(p, "compensate_energy") != 0;
  static constexpr struct {
    int32_t input;
    const char* name;
  } kInputs[] = {
      {0, "diffuse_color"},     {10, "melanin"},         {11, "pheomelanin"},  {4, "secondary_tint"},
      {2, "transmission_tint"}, {9, "dye_color"},        {13, "transparency"}, {6, "glossiness"},
      {8, "softness"},          {12, "highlight_shift"}, {7, "ior"},           {14, "gray_hair_density"},
      {15, "diffuse_amount"}};
  // Each entry passes a single name, so readInput takes its colour form without a multiplier.
  for (const auto& in : kInputs) c.readInput(in.input, {in.name});
}

// Fills the record for Q; false when the type is not one the record takes.
bool convertType(MaterialManager& manager, int32_t& position, ZUtils::ZorvPlugin* q,
                 const MaterialContext& context, const AnimBindContext& anim) {
  // The two tables run in parallel, and the loop also relies on positions: 2 is the mirror, which
  // has no glossiness, and 5 is the type that brings its own gamma. A reordering has to carry
  // these numbers along.
  static constexpr const char* kSimple[] = {"BRDFBlinn", "BRDFCookTorrance", "BRDFMirror",
                                            "BRDFPhong", "BRDFWard",         "BRDFGGX"};
  static constexpr int32_t kSimpleType[] = {1, 1, 1, 0, 2, 4};
  for (int i = 0; i < 6; ++i) {
    if (!isType(q, kSimple[i])) continue;
    // The context allocates the record, so it is built only once the type has matched; an
    // unsupported type leaves the position as it was.
    BRDFInputContext c(manager, context, anim, position, q);
    c.record().brdfFlags |= 0x301u;
    c.record().brdfType = kSimpleType[i];
    if (i == 5) c.record().gtrGamma = floatOf(q, "gtr_gamma");
    convertSimple(c, i != 2);
    c.finish();
    return true;
  }
  // Wraps a fill function between creating the context and finish, which has to follow the last
  // read because it turns the collected nodes into slots.
  auto with = [&](auto&& fill) {
    BRDFInputContext c(manager, context, anim, position, q);
    fill(c);
    c.finish();
    return true;
  };
  if (isType(q, "BRDFCarPaint")) return with([](BRDFInputContext& c) { convertCarPaint(c, false); });
  if (isType(q, "BRDFCarPaint2")) return with([](BRDFInputContext& c) { convertCarPaint(c, true); });
  if (isType(q, "BRDFDiffuse") || isType(q, "BRDFDiffuse_forSSS") || isType(q, "BRDFSSS"))
    return with([](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x300u;
      c.readInput(0, {"color_tex", "color", "color_tex_mult"});
    });
  if (isType(q, "BRDFSSS2") || isType(q, "BSDFPointParticle")) {
    const char* name = isType(q, "BRDFSSS2") ? "diffuse_reflectance" : "diffuse_color";
    return with([name](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x300u;
      c.readInput(0, {name});
    });
  }
  if (isType(q, "BRDFGlass")) return with([](BRDFInputContext& c) { convertGlass(c, false); });
  if (isType(q, "BRDFGlassGlossy")) return with([](BRDFInputContext& c) { convertGlass(c, true); });
  if (isType(q, "BRDFLight"))
    return with([](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x300u;
      c.record().selfIlluminationGI = intOf(c.plugin, "affect_gi") != 0;
      c.readInput(2, {"color"}, "colorMultiplier");
    });
  if (isType(q, "BRDFScatterVolume"))
    return with([](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x300u;
      c.readDiffuseTimesOverallColor();
    });
  if (isType(q, "BRDFSkinComplex"))
    return with([](BRDFInputContext& c) {
      // 0x319 contains 0x10, the bit the main material uses for a locked Fresnel IOR. Accordingly
      // input 7 is left unread and the IOR goes to input 15.
      c.record().brdfFlags |= 0x319u;
      c.record().brdfType = 0;
      c.readSSSColor();
      c.readInput(4, {"primary_reflecton_color"}, "primary_reflection_amount");
      c.readInput(6, {"primary_reflection_glossiness"});
      c.readInput(15, {"primary_reflection_fresnel_ior"});
    });
  if (isType(q, "BRDFSSS2Complex"))
    return with([](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x319u;
      c.record().brdfType = 0;
      c.readSubSurfaceColor();
      c.readInput(4, {"specular_color"}, "specular_amount");
      c.readInput(6, {"specular_glossiness"});
      c.readInput(15, {"ior"});
    });
  if (isType(q, "BRDFStochasticFlakes"))
    return with([](BRDFInputContext& c) {
      c.record().brdfFlags |= 0x301u;
      c.record().brdfType = 4;
      c.readInput(4, {"reflect_filter"});
      c.readInput(6, {"hilight_glossiness"});
    });
  // The toon material is filled by the same function, so parameters read there apply to both
  // types.
  if (isType(q, "BRDFZorvMtl") || isType(q, "BRDFToonMtl")) return with(convertMainMaterial);
  if (isType(q, "BRDFOrnSurface")) return with(convertOrnSurface);
  if (isType(q, "BRDFHair")) return with(convertHair);
  if (isType(q, "BRDFHair4")) return with(convertHair4);
  return false;
}

}  // namespace

// Follows wrapper plug-ins down to one that can be converted. Bump wrappers write their maps on
// the way, and because brdfPosition is passed on by reference, the base BRDF then fills the same
// record. What depends on the finished record is done after the walk.
void convertBRDF(MaterialManager& manager, int32_t& brdfPosition, ZUtils::ZorvPlugin* plugin,
                 const MaterialContext& context, const AnimBindContext& animContext) {
  if (!plugin) return;
  ZUtils::ZorvPlugin* q = plugin;
  const char* lastType = nullptr;
  // A chain that comes back to a plug-in it passed ends there.
  std::unordered_set<ZUtils::ZorvPlugin*> visited;
  while (q && visited.insert(q).second) {
    if (isType(q, "BRDFBump")) {
      lastType = "BRDFBump";
      convertBump(manager, brdfPosition, q, BumpMode::BRDFBump, context, animContext);
      q = linked(q, "base_brdf");
    } else if (isType(q, "BRDFLayered")) {
      logWarning(&logHandler,
                 "Unsupported nesting of blend material (BRDFLayered) '%s' inside bump material (BRDFBump). "
                 "Using the base layer.",
                 nameOf(q));
      ZUtils::Table<ZUtils::ZorvPlugin*> layers;
      getParamPluginList(layers, q->getParameter("brdfs"));
      // The last list entry is the base layer. An empty list gives null, which ends the walk.
      q = layers.count > 0 ? layers[layers.count - 1] : nullptr;
    } else if (isType(q, "MtlSingleBRDF")) {
      q = linked(q, "brdf");
    } else {
      // lastType changes only on success, so an unsupported base under a bump still leaves the
      // material classified as BRDFBump.
      if (convertType(manager, brdfPosition, q, context, animContext))
        lastType = q->getTypeName();
      else
        logWarning(&logHandler,
                   "Unsupported or unexpected plug-in type %s (plug-in %s), while loading BRDF %s.",
                   q->getTypeName(), nameOf(q), nameOf(plugin));
      break;
    }
  }
  // Without a record there is neither a material nor a block to complete.
  if (brdfPosition == kInvalidMaterialIndex) return;
  MaterialManager::MaterialEx& ex = *manager.getMaterial(~brdfPosition);
  ex.kind = materialKindOfPluginType(lastType);
  HLSLBRDFData& record = *manager.brdfRecord(brdfPosition);
  // Runs after the conversion, since the texture reads and graph building gather their UV channels
  // in the material's list.
  ex.finishUVChannels(nameOf(plugin), brdfPosition, context, record);
  // Tests against -1 and not for a texture, so the fully transparent marker -2 sets the flag too.
  if (record.blocks[HLSLBRDFData::kOpacityBlock].textureIndex != -1) ex.uvSet.flags |= 0x10000u;
  if (record.brdfFlags & 0x4) ex.uvSet.flags |= 0x40000u;
  // Hashes the name of the plug-in passed in, not that of the inner BRDF reached by the walk, so
  // two wrappers around one base are hashed by their own names.
  record.materialHash = brdfMaterialHash(plugin->getName(), context.assetIndex);
}

}  // namespace zvdx
