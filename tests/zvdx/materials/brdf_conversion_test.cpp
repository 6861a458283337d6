// BRDF conversion over parsed scenes: the record of each plug-in type, the
// bump and normal-map fields, the input readers of the input context, and
// chains that come back to a plug-in they passed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/image_oracles.h"
#include "utils/core/lookup3.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_services_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Parses one scene text of small BRDF plug-ins and converts them by name through convertBRDF, then
// checks the record that each conversion leaves in the material manager. The fixture holds the
// parsed scene and a shared MaterialContext; a test converts a plug-in, keeps the returned
// position and reads the record, the material or its graphs through it. Positions are stored
// inverted, so ~position is the material's index. The scene text gives each case its own plug-in
// name, and the expected numbers follow from the parameters written there or, where none is
// written, from defaults.
std::string brdfImage() { return testsupport::assimpModel("glTF2/textureTransform/UV.png"); }

// Every main-material case sets the flags whose catalogue defaults are on.
const std::string kBrdfScene = R"(
BitmapBuffer "file_sharp" { file = string ")" +
                               brdfImage() + R"("; filter_type = int 1; filter_blur = float 4; }
BitmapBuffer "file_soft" { file = string ")" +
                               brdfImage() + R"("; filter_type = int 1; filter_blur = float 0.5; }
TexBitmap "tex_sharp" { bitmap = ref "file_sharp"; }
TexBitmap "tex_soft" { bitmap = ref "file_soft"; }
BRDFZorvMtl "plain" {}
BRDFBump "bump_around" { base_brdf = ref "plain"; bump_tex = ref "tex_sharp"; map_type = int 0; bump_tex_mult = float 2; }
BRDFBump "bump_alone" { bump_tex = ref "tex_sharp"; map_type = int 0; bump_tex_mult = float 2; }
BRDFBump "bump_soft" { bump_tex = ref "tex_soft"; map_type = int 0; bump_tex_mult = float 2; }
BRDFBump "bump_empty" {}
BRDFBump "bump_self" { base_brdf = ref "bump_self"; bump_tex = ref "tex_sharp"; }
MtlSingleBRDF "single_a" { brdf = ref "single_b"; }
MtlSingleBRDF "single_b" { brdf = ref "single_a"; }
BRDFZorvMtl "black_refract" { refract = acolor(0 0 0 1); }
BRDFZorvMtl "dim_refract" { refract = acolor(0.05 0.05 0.05 1); option_double_sided = bool 1; }
BRDFZorvMtl "white_fog" { refract = acolor(1 1 1 1); fog_color = color(1 1 1); }
BRDFZorvMtl "fog_up" { refract = acolor(1 1 1 1); fog_color = color(0.5 0.2 0.1); fog_bias = float 1; fog_mult = float 3; }
BRDFZorvMtl "fog_down" { refract = acolor(1 1 1 1); fog_color = color(0.5 0.2 0.1); fog_bias = float -1; }
BRDFZorvMtl "locked" { fresnel_ior_lock = bool 1; fresnel_ior = float 2.5; }
BRDFZorvMtl "unlocked" { fresnel_ior_lock = bool 0; fresnel_ior = float 2.5; }
BRDFZorvMtl "glossy_off" { option_glossy_fresnel = bool 0; }
BRDFZorvMtl "glossy_on" { option_glossy_fresnel = bool 1; }
BRDFZorvMtl "clear" { opacity = float 0; }
BRDFDiffuse "diffuse" {}
BRDFHair "hair_0" { specular_power = float 0; }
BRDFHair "hair_127" { specular_power = float 127; }
BRDFHair4 "hair4" { glint_scale = float 0; }
BRDFHair4 "hair4_scaled" { glint_scale = float 4; }
TexChecker "checker" {}
MtlSingleBRDF "odd" { brdf = ref "checker"; }
BRDFLayered "layered" { brdfs = refs ["plain" "diffuse"]; }
BRDFBump "bump_layered" { base_brdf = ref "layered"; }
TexNormalBump "normal_bump" { bump_tex_color = ref "tex_sharp"; map_type = int 1; bump_tex_mult = float 0.5; normal_map_rotation_angle = float 90; }
BRDFBump "bump_normal" { bump_tex = ref "normal_bump"; map_type = int 6; normal_map_mult = float 3; base_brdf = ref "diffuse"; }
BRDFBump "bump_type2" { bump_tex = ref "tex_sharp"; map_type = int 2; }
BRDFBump "bump_type3" { bump_tex = ref "tex_sharp"; map_type = int 3; }
BRDFBump "bump_type4" { bump_tex = ref "tex_sharp"; map_type = int 4; }
TexNormalBump "float_normal" { bump_tex_float = ref "tex_sharp"; map_type = int 1; additional_bump = ref "tex_soft"; additional_bump_type = int 0; bump_tex_mult = float 2; bump_map_mult = float 1; }
BRDFBump "bump_float_normal" { bump_tex = ref "float_normal"; map_type = int 6; }
BRDFZorvMtl "main_normal" { bump_map = ref "tex_sharp"; bump_type = int 1; }
BRDFSkinComplex "skin" { diffuse_color = acolor(1 1 1 1); diffuse_amount = float 1; shallow_color = acolor(0 0 0 1); medium_color = acolor(0 0 0 1); deep_color = acolor(0 0 0 1); shallow_amount = float 1; medium_amount = float 1; deep_amount = float 1; }
BRDFScatterVolume "scatter" { color = acolor(0.5 0.5 0.5 1); overall_color = acolor(1 0 0 1); }
BRDFZorvMtl "metal" { metalness = float 0.5; gtr_gamma = float 2; }
BRDFZorvMtl "textured" { diffuse = ref "tex_sharp"; reflect = acolor(0.2 0.2 0.2 1); }
)";

// GoogleTest builds a new fixture for each test, so a test may change the context, the units scale
// or a used flag without affecting the next one.
class BrdfConversion : public testing::MaterialServicesTest {
 protected:
  // The base set-up has to run first, because the scene is parsed into its rows. A parse error is
  // a fatal failure here, and GoogleTest then skips the test body, so no test looks up plug-ins in
  // a half-read scene.
  void SetUp() override {
    MaterialServicesTest::SetUp();
    scene = std::make_unique<testsupport::TextScene>(*rows, kBrdfScene);
    ASSERT_FALSE(scene->error);
    context.sceneId = 0;
    // MaterialHashOfNameAndAsset builds its expected key from this 3, so the two must change
    // together.
    context.assetIndex = 3;
  }
  // The BRDF position of a fresh conversion, or the invalid index.
  int32_t convert(const char* name, int32_t version = 6) {
    // The version is set on a copy, so converting for version 5 does not leave the shared context
    // at 5 for later calls.
    MaterialContext c = context;
    c.rendererMajorVersion = version;
    // Starting from the invalid index makes each call allocate its own record; a valid index would
    // be kept and its record filled again, as InputReadersWriteConstants shows. If the conversion
    // finds no BRDF, the value stays invalid and is what the caller gets.
    int32_t position = kInvalidMaterialIndex;
    convertBRDF(*materials, position, plugin(name), c, anim);
    return position;
  }
  // The result of brdfRecord is dereferenced without a check, so the position must come from a
  // conversion that gave a record.
  HLSLBRDFData& record(int32_t position) { return *materials->brdfRecord(position); }

  MaterialContext context;
  AnimBindContext anim;
};

// A bump over a base BRDF gives one record with the base's kind, here 1 for BRDFZorvMtl. With no
// base the bump itself becomes the record, with kind 7. A bump with neither a texture nor a base,
// or with map types 2 to 4 and no base, gives none.
TEST_F(BrdfConversion, BumpChainsGiveOneRecordOfTheLastKind) {
  const struct {
    const char* name;
    bool record;
    MaterialKind kind;
    bool bump;
  } cases[] = {
      {"bump_around", true, 1, true},  {"bump_alone", true, 7, true},   {"bump_empty", false, 0, false},
      {"bump_type2", false, 0, false}, {"bump_type3", false, 0, false}, {"bump_type4", false, 0, false},
  };
  for (const auto& c : cases) {
    const int32_t position = convert(c.name);
    ASSERT_EQ(position != kInvalidMaterialIndex, c.record) << c.name;
    if (!c.record) continue;
    EXPECT_EQ(materials->getMaterial(~position)->kind, c.kind) << c.name;
    const HLSLBRDFData& r = record(position);
    EXPECT_GE(r.blocks[HLSLBRDFData::kBumpBlock].textureIndex, 0) << c.name;
    // The multiplier 2 times 0.01 times 0.25 is 0.005, for the sharp file's blur of 4. The soft
    // file's blur of 0.5 gives a factor of 1.25 instead, checked in
    // BumpAmountNormalMapAndSkinColours.
    EXPECT_NEAR(r.bumpAmount, 0.005f, 1e-7f) << c.name;
    EXPECT_EQ(r.bumpFromFloat, 0) << c.name;
    for (int32_t d = 0; d < 3; ++d) EXPECT_GE(r.bumpNodes[d], 0) << c.name << " direction " << d;
    // Slot 1 of the material's graphs holds the bump graph, and slot 0 the graph of the inputs.
    EXPECT_NE(materials->getMaterial(~position)->graphs[1], nullptr) << c.name;
    EXPECT_NE(r.brdfFlags & 0x80000000u, 0u) << c.name;
  }
}

// Two kinds of loop are covered. bump_self names itself as its base, so the repeat is dropped and
// it converts like a bump without one, hence kind 7. single_a and single_b only point at each
// other and never reach a BRDF, so nothing is left to record.
TEST_F(BrdfConversion, ChainsThatComeBackToAPluginEnd) {
  const int32_t self = convert("bump_self");
  ASSERT_NE(self, kInvalidMaterialIndex) << "the bump itself still converts";
  EXPECT_EQ(materials->getMaterial(~self)->kind, 7);
  EXPECT_EQ(convert("single_a"), kInvalidMaterialIndex);
}

TEST_F(BrdfConversion, MainMaterialRefractionFogAndFlags) {
  {
    const HLSLBRDFData& r = record(convert("black_refract"));
    EXPECT_EQ(r.brdfFlags & 0x4u, 0u);
    EXPECT_EQ(r.fogEnabled, 0);
    EXPECT_EQ(r.brdfType, 4);
    EXPECT_EQ(r.brdfFlags & 0x3u, 0x3u);
  }
  {
    const HLSLBRDFData& r = record(convert("dim_refract"));
    // The mask joins 0x4, the refraction bit, with 0x100, the double-sided bit. The scene switches
    // double-sided on for this plug-in, so its absence shows that the low refraction colour of
    // 0.05 clears both.
    EXPECT_EQ(r.brdfFlags & 0x104u, 0u) << "cut by the 0.1 test, double-sided cleared too";
    EXPECT_EQ(r.fogEnabled, 0);
  }
  {
    // Refraction is on here, so the fog is off because of its white colour alone and not for lack
    // of refraction.
    const HLSLBRDFData& r = record(convert("white_fog"));
    EXPECT_NE(r.brdfFlags & 0x4u, 0u);
    EXPECT_EQ(r.fogEnabled, 0);
    EXPECT_EQ(r.fogBiasExponent, 1.0f);
  }
  // Opposite biases give reciprocal exponents: a bias of 1 gives 0.5 and -1 gives 2. fog_down sets
  // no fog_mult, so its expected multiplier of 1 is the default.
  const struct {
    const char* name;
    float exponent;
    float multiplier;
  } fogs[] = {{"fog_up", 0.5f, 3.0f}, {"fog_down", 2.0f, 1.0f}};
  for (const auto& f : fogs) {
    const HLSLBRDFData& r = record(convert(f.name));
    EXPECT_EQ(r.fogEnabled, 1) << f.name;
    EXPECT_FLOAT_EQ(r.fogBiasExponent, f.exponent) << f.name;
    EXPECT_FLOAT_EQ(r.fogMultiplier, f.multiplier) << f.name;
    EXPECT_FLOAT_EQ(r.fogColor[1], 0.2f) << f.name;
  }
  // With the lock on, the fresnel_ior of 2.5 in the scene is ignored and input 7 gets 1.6, a value
  // the scene text does not set. With the lock off, the 2.5 comes through.
  EXPECT_FLOAT_EQ(record(convert("locked")).inputs[7].value[0], 1.6f);
  EXPECT_FLOAT_EQ(record(convert("unlocked")).inputs[7].value[0], 2.5f);
  // At version 5 the 0x400 bit follows option_glossy_fresnel. At version 6 it is set even when the
  // option is off, so only the third row differs from its option.
  const struct {
    const char* name;
    int32_t version;
    bool glossyFresnel;
  } versions[] = {
      {"glossy_off", 5, false}, {"glossy_on", 5, true}, {"glossy_off", 6, true}, {"glossy_on", 6, true}};
  for (const auto& v : versions)
    EXPECT_EQ((record(convert(v.name, v.version)).brdfFlags & 0x400u) != 0, v.glossyFresnel)
        << v.name << " version " << v.version;
}

TEST_F(BrdfConversion, OpacityBlock) {
  // Zero opacity is marked by the index -2, apart from the -1 that stands for a constant without a
  // texture.
  const HLSLTextureParam& clear = record(convert("clear")).blocks[HLSLBRDFData::kOpacityBlock];
  EXPECT_EQ(clear.textureIndex, -2);
  const HLSLTextureParam& opaque = record(convert("plain")).blocks[HLSLBRDFData::kOpacityBlock];
  EXPECT_EQ(opaque.textureIndex, -1);
  EXPECT_FLOAT_EQ(opaque.value[0], 1.0f);
  // The index is -1 as for the main material, but the constant is 0 where that one holds 1, so
  // what the value means depends on the plug-in type.
  const HLSLTextureParam& diffuse = record(convert("diffuse")).blocks[HLSLBRDFData::kOpacityBlock];
  EXPECT_EQ(diffuse.textureIndex, -1);
  EXPECT_EQ(diffuse.value[0], 0.0f);
  EXPECT_NE(diffuse.flags & HLSLTextureParam::kScalar, 0u);
}

TEST_F(BrdfConversion, HairModels) {
  // The scale is set for scene 0, the sceneId of the context, and before the first hair is
  // converted, so all four conversions below run with it.
  materials->setSceneUnitsScale(0, 0.02f);
  const HLSLBRDFData& h0 = record(convert("hair_0"));
  EXPECT_EQ(h0.inputs[6].value[0], 0.0f);
  EXPECT_NE(h0.brdfFlags & 0x200000u, 0u);
  EXPECT_FLOAT_EQ(h0.hairGlintScale, 2.0f);
  EXPECT_EQ(h0.hairTraceDepth, 4);
  // The scene connects no texture to this hair, so nodes at inputs 0 and 9 can only come from the
  // conversion itself.
  EXPECT_GE(h0.inputs[0].node, 0) << "hair sampler";
  EXPECT_GE(h0.inputs[9].node, 0) << "hair sampler";
  const HLSLBRDFData& h127 = record(convert("hair_127"));
  // The glossiness is 1 - (1 / (power + 1))^(2/7). For 127 that is 1 - 128^(-2/7) = 1 - 2^-2 =
  // 0.75, and for 0 it is 1 - 1 = 0, as checked above.
  EXPECT_NEAR(h127.inputs[6].value[0], 1.0f - std::pow(1.0f / 128.0f, 2.0f / 7.0f), 1e-6f);
  EXPECT_NEAR(h127.inputs[6].value[0], 0.75f, 0.01f);
  EXPECT_FLOAT_EQ(record(convert("hair4")).hairGlintScale, 2.0f);
  // A glint_scale of 4 divides the 2 down to 0.5. A glint_scale of 0 leaves the 2 as it is, so
  // zero is not used as a divisor.
  EXPECT_FLOAT_EQ(record(convert("hair4_scaled")).hairGlintScale, 0.5f);
}

TEST_F(BrdfConversion, UnsupportedTypesAndNestingAreLogged) {
  // The brdf of this plug-in is a texture, so the chain ends without a record. The message has to
  // name both the plug-in found and the one that referred to it.
  EXPECT_EQ(convert("odd"), kInvalidMaterialIndex);
  EXPECT_EQ(
      countLines(
          "Unsupported or unexpected plug-in type TexChecker (plug-in checker), while loading BRDF odd."),
      1);
  const int32_t layered = convert("bump_layered");
  EXPECT_EQ(countLines("Unsupported nesting of blend material (BRDFLayered) 'layered' inside bump material "
                       "(BRDFBump). Using the base layer."),
            1);
  ASSERT_NE(layered, kInvalidMaterialIndex);
  // The list is plain, then diffuse. A main material such as black_refract has bit 0x1 set, so its
  // absence tells which of the two filled the record.
  EXPECT_EQ(record(layered).brdfFlags & 0x1u, 0u) << "the last layer, a diffuse BRDF";
  EXPECT_EQ(record(layered).brdfFlags & 0x300u, 0x300u);
}

TEST_F(BrdfConversion, MaterialHashOfNameAndAsset) {
  // The asset index moves up by one byte before 17 is added: 3 * 256 + 17 = 785.
  const int32_t key = 3 * 256 + 17;
  // The 5 is the length of the name without its terminator. The two hashes are combined by
  // exclusive or, and only the low 24 bits are kept.
  const uint32_t expected =
      (ZUtils::hashlittle("plain", 5, 0) ^ ZUtils::hashlittle(&key, sizeof key, 0)) & 0xFFFFFFu;
  EXPECT_EQ(record(convert("plain")).materialHash, expected);
  EXPECT_EQ(record(convert("plain")).materialHash, expected) << "the same name and asset again";
  context.assetIndex = 4;
  EXPECT_NE(record(convert("plain")).materialHash, expected);
}

TEST_F(BrdfConversion, BumpAmountNormalMapAndSkinColours) {
  // With the soft file's blur of 0.5 this is 0.02 * (0.5 * 1.5 + 0.5) = 0.02 * 1.25 = 0.025.
  EXPECT_NEAR(record(convert("bump_soft")).bumpAmount, 2 * 0.01f * ((1 - 0.5f) * 1.5f + 0.5f), 1e-7f);
  // The rotation of 90 degrees and the multiplier come from the TexNormalBump, not from the
  // BRDFBump around it, whose normal_map_mult is 3.
  const HLSLBRDFData& n = record(convert("bump_normal"));
  EXPECT_NEAR(n.normalMapRotationCos, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(n.normalMapRotationSin, 1.0f);
  EXPECT_GE(n.blocks[HLSLBRDFData::kNormalMapBlock].textureIndex, 0);
  EXPECT_GE(n.normalMapNode, 0);
  EXPECT_FLOAT_EQ(n.normalMapMultiplier, 0.5f) << "the normal bump's own amount";
  EXPECT_EQ(n.bumpNodes[0], -1) << "no bump with a normal map";
  const HLSLBRDFData& floatNormal = record(convert("bump_float_normal"));
  EXPECT_EQ(floatNormal.normalMapNode, -1) << "a tangent-space map needs a colour texture";
  EXPECT_EQ(floatNormal.blocks[HLSLBRDFData::kNormalMapBlock].textureIndex, -1);
  EXPECT_GE(floatNormal.bumpNodes[0], 0) << "the additional bump applies";
  EXPECT_NEAR(floatNormal.bumpAmount, 2 * 0.01f * ((1 - 0.5f) * 1.5f + 0.5f), 1e-7f);
  // The main material reaches the normal map through its own bump_map and bump_type, with no bump
  // plug-in around it. Nothing sets a rotation, so the cosine is 1.
  const HLSLBRDFData& mainNormal = record(convert("main_normal"));
  EXPECT_NE(mainNormal.brdfFlags & 0x2000u, 0u);
  EXPECT_FLOAT_EQ(mainNormal.normalMapMultiplier, 1.0f);
  EXPECT_GE(mainNormal.normalMapNode, 0);
  EXPECT_EQ(mainNormal.normalMapRotationCos, 1.0f);
  const HLSLBRDFData& skin = record(convert("skin"));
  // White diffuse and three black layers, each with amount 1, average to (1 + 0 + 0 + 0) / 4 =
  // 0.25 in each channel.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(skin.inputs[0].value[i], 0.25f) << i;
  EXPECT_EQ(skin.inputs[0].node, -1);
  EXPECT_EQ(skin.brdfFlags, 0x319u);
}

TEST_F(BrdfConversion, InputReadersWriteConstants) {
  const HLSLBRDFData& s = record(convert("scatter"));
  // The two colours are multiplied per channel: 0.5 * 1, 0.5 * 0 and 0.5 * 0. Input 0 and block 0
  // must both hold the product.
  const float expected[3] = {0.5f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s.inputs[0].value[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(s.blocks[0].value[i], expected[i]) << i;
  }
  int32_t position = kInvalidMaterialIndex;
  // The constructor takes the position by reference and allocates the record when it is invalid,
  // so position is usable as soon as the context exists.
  BRDFInputContext c(*materials, context, anim, position, plugin("metal"));
  ASSERT_NE(position, kInvalidMaterialIndex);
  const int32_t first = position;
  BRDFInputContext again(*materials, context, anim, position, plugin("metal"));
  EXPECT_EQ(position, first) << "a valid index allocates nothing";
  // Both parameters are plain floats, so the product 0.5 * 2 = 1 goes into the first channel and
  // the other two stay 0.
  EXPECT_EQ(c.readColorTimesMultiplier(8, "metalness", "gtr_gamma"), nullptr);
  const float* v = c.record().inputs[8].value;
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
}

// The decision: an input fed by a graph holds its output node's result slot.
TEST_F(BrdfConversion, RecordsKeepTheFinalisedGraphsSlots) {
  const int32_t position = convert("textured");
  const HLSLBRDFData& r = record(position);
  ShadingGraph* inputs = materials->getMaterial(~position)->graphs[0];
  ASSERT_NE(inputs, nullptr);
  // The slots compared below belong to the finished graph, so finalisation is asserted before any
  // of them is read.
  ASSERT_TRUE(inputs->finalized);
  bool found = false;
  for (const ShadingNodeInstance* n : inputs->nodes)
    if (n->isOutput && n->slot == r.inputs[0].node) found = true;
  EXPECT_TRUE(found) << "slot " << r.inputs[0].node;
  EXPECT_EQ(r.inputs[4].node, -1) << "a constant reflection has no node";
  EXPECT_FLOAT_EQ(r.inputs[4].value[0], 0.2f);

  const int32_t bumped = convert("bump_alone");
  ShadingGraph* bump = materials->getMaterial(~bumped)->graphs[1];
  ASSERT_NE(bump, nullptr);
  // Each of the three bump directions needs an output node of its own slot value in the bump
  // graph.
  for (int32_t d = 0; d < 3; ++d) {
    bool slotFound = false;
    for (const ShadingNodeInstance* n : bump->nodes)
      if (n->isOutput && n->slot == record(bumped).bumpNodes[d]) slotFound = true;
    EXPECT_TRUE(slotFound) << "direction " << d;
  }
}

TEST_F(BrdfConversion, UsedFlagReachesBlockAndGraphTextures) {
  const int32_t position = convert("textured");
  MaterialManager::MaterialEx& ex = *materials->getMaterial(~position);
  const int32_t slot = record(position).blocks[0].textureIndex;
  ASSERT_GE(slot, 0);
  ASSERT_NE(ex.graphs[0], nullptr);
  // Without a texture in the graph, the counts below would pass even if setUsed handled the blocks
  // alone.
  ASSERT_FALSE(ex.graphs[0]->textures.empty()) << "the graph's bitmap node holds the slot too";
  // The count is remembered instead of written as a number, because the material may count one
  // slot more than once.
  const int32_t uses = textures->useCount(slot);
  // The flag must be written before setUsed, which carries its value over to the textures. No
  // other material was converted in this test, so the count has to fall to 0, and setting the flag
  // again must restore exactly the old count.
  ex.used = false;
  ex.setUsed();
  EXPECT_EQ(textures->useCount(slot), 0);
  ex.used = true;
  ex.setUsed();
  EXPECT_EQ(textures->useCount(slot), uses);
}

}  // namespace
}  // namespace zvdx
