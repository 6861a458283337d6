// The texture-chain walk into texture-parameter blocks, its transfer and
// fold rules, the node patterns of material inputs, and the fold checked
// against the input graph the patterns build, run by the node callables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/shading_graph_building.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/materials/material_services_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_param_reader.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// A function, as the path is needed while the scene text below is being put together.
std::string walkImage() { return testsupport::assimpModel("glTF2/textureTransform/UV.png"); }

// One scene for the walk tests: a BRDF for each texture chain, so a test picks a chain by the name
// of its BRDF. It is joined from raw strings around the image path, once as colour space 2 and
// once as colour space 1. loop_a and loop_b refer to each other, and unknown_holder is a BRDF that
// on_unknown uses as a texture.
const std::string kWalkScene = R"(
BitmapBuffer "file_srgb" { file = string ")" +
                               walkImage() + R"("; color_space = int 2; gamma = float 1; }
BitmapBuffer "file_lin" { file = string ")" +
                               walkImage() + R"("; color_space = int 1; gamma = float 1; }
TexBitmap "tex" { bitmap = ref "file_srgb"; }
TexBitmap "tex_lin" { bitmap = ref "file_lin"; }
TexBitmap "cropped" { bitmap = ref "file_lin"; placement_type = int 1; u = float 0.25; v = float 0; w = float 0.5; h = float 0.5; }
UVWGenChannel "scaling" { uvw_transform = transform(2 0 0 0 3 0 0 0 1 ; 0.1 0.2 0); }
UVWGenChannel "singular" { uvw_transform = transform(0 0 0 0 0 0 0 0 0 ; 0.1 0.2 0); }
TexBitmap "placed" { bitmap = ref "file_lin"; uvwgen = ref "scaling"; }
TexBitmap "placed_singular" { bitmap = ref "file_lin"; uvwgen = ref "singular"; }
TexInvert "invert_inner" { texture = ref "tex"; }
TexInvert "invert_outer" { texture = ref "invert_inner"; }
TexMaxGamma "max_gamma" { input = ref "tex"; color_space = int 1; gamma = float 0.5; }
ColorCorrection "power" { texture_map = ref "tex"; lightness_mode = int 1; adv_contrast = float 0.5; }
ColorCorrection "levels" { texture_map = acolor(0.25 0.5 1 1); brightness = float 0.1; contrast = float 2; }
BRDFDiffuse "on_power" { color_tex = ref "power"; }
BRDFDiffuse "on_levels" { color_tex = ref "levels"; }
TexInvert "loop_a" { texture = ref "loop_b"; }
TexInvert "loop_b" { texture = ref "loop_a"; }
BRDFDiffuse "unknown_holder" {}
BRDFDiffuse "on_tex" { color_tex = ref "tex"; }
BRDFDiffuse "on_tex_lin" { color_tex = ref "tex_lin"; }
BRDFDiffuse "on_cropped" { color_tex = ref "cropped"; }
BRDFDiffuse "on_placed" { color_tex = ref "placed"; }
BRDFDiffuse "on_placed_singular" { color_tex = ref "placed_singular"; }
BRDFDiffuse "on_inverts" { color_tex = ref "invert_outer"; }
BRDFDiffuse "on_max_gamma" { color_tex = ref "max_gamma"; }
BRDFDiffuse "on_loop" { color_tex = ref "loop_a"; }
BRDFDiffuse "on_unknown" { color_tex = ref "unknown_holder"; }
BRDFDiffuse "untextured" { color = color(0.2 0.3 0.4); color_tex_mult = float 1; }
BRDFDiffuse "half_mult" { color_tex = ref "tex"; color_tex_mult = float 0.5; }
BRDFDiffuse "unit_mult" { color_tex = ref "tex"; color_tex_mult = float 1; }
BRDFGlass "float_tex" { ior_tex = ref "tex"; ior = float 1.5; }
)";

class TextureWalk : public testing::MaterialServicesTest {
 protected:
  // The walk stores what it finds under a BRDF record, so one is allocated as soon as the base
  // class has made the services.
  void SetUp() override {
    MaterialServicesTest::SetUp();
    materials->allocateBRDFRecord(position, 0, 0);
  }
  // Runs one walk from the named plug-in on a block reset to its defaults, so nothing carries over
  // from an earlier walk in the block. The record at position does carry over, and so do the
  // textures it holds.
  HLSLTextureParam walk(const char* name, const TextureParamNames& names, bool scalar = false) {
    HLSLTextureParam block;
    block.setDefaults(scalar, 0.0f);
    TextureParamOptions options;
    readTextureParam(*materials, {position, &material}, anim, -1, &block, plugin(name), names, &options);
    return block;
  }

  MaterialContext material;
  AnimBindContext anim;
  // Set by the allocation in SetUp; its complement is the index that getMaterial takes.
  int32_t position = kInvalidMaterialIndex;
};

TEST(TextureParamBlock, ComposeTransferFoldsStagesIntoOnePower) {
  // The first two fields are the block's state, the next two the stage added to it, the last two
  // the state wanted afterwards. Exponents multiply, with 1 / gamma for a power stage and 2.4 for
  // sRGB: a power of 2 over sRGB is 2 * 2.4 = 4.8. Power 2 under gamma 2 gives 2 * 0.5 = 1, which
  // is no transfer at all, so the mode returns to 0.
  const struct {
    uint32_t mode;
    float exponent;
    int32_t colorSpace;
    float gamma;
    uint32_t wantMode;
    float wantExponent;
  } cases[] = {
      {0, 1.0f, 2, 1.0f, 2, 1.0f},  // sRGB bitmap on a fresh block
      {0, 1.0f, 1, 1.0f, 0, 1.0f},  // gamma 1: no transfer
      {0, 1.0f, 1, 0.5f, 1, 2.0f},  // power 1 / gamma
      {1, 2.0f, 2, 1.0f, 1, 4.8f},  // a power over sRGB
      {1, 2.0f, 1, 0.5f, 1, 4.0f},  // powers multiply
      {2, 1.0f, 1, 0.5f, 1, 4.8f},  // sRGB counts as 2.4 once another stage follows
      {2, 1.0f, 0, 1.0f, 1, 2.4f},  // a linear stage under sRGB
      {1, 3.0f, 3, 1.0f, 3, 3.0f},  // automatic overrides, exponent kept
      {1, 2.0f, 1, 2.0f, 0, 1.0f},  // back to power 1
  };
  for (const auto& c : cases) {
    HLSLTextureParam b;
    b.setDefaults(false, 0.0f);
    // Mode and exponent are set by hand, to start from states that would otherwise take earlier
    // stages to reach.
    b.setTransferMode(c.mode);
    b.exponent = c.exponent;
    b.composeTransfer(c.colorSpace, c.gamma);
    EXPECT_EQ(b.transferMode(), c.wantMode) << c.mode << " " << c.colorSpace << " " << c.gamma;
    // Compared with a tolerance, as 2.4 and its multiples have no exact float value.
    EXPECT_NEAR(b.exponent, c.wantExponent, 1e-5f) << c.mode << " " << c.colorSpace << " " << c.gamma;
  }
}

TEST(TextureParamBlock, FoldConstantAppliesTheBlockStepsInOrder) {
  const float colour[3] = {0.25f, 0.5f, 1.0f};
  const float previous[3] = {1.0f, 1.0f, 1.0f};
  // Each case turns on one step by itself. Exponent 2 squares 0.25 to 0.0625; invert gives 1 - x;
  // intensity puts the mean, 1.75 / 3, in all three channels; the blend with m 0.25 gives 0.25 *
  // 0.25 + 0.75 * 1 = 0.8125.
  const struct {
    uint32_t flags;
    float exponent;
    bool blend;
    float m;
    float want[3];
  } cases[] = {
      {0, 1.0f, false, 0.0f, {0.25f, 0.5f, 1.0f}},
      {1, 2.0f, false, 0.0f, {0.0625f, 0.25f, 1.0f}},
      {HLSLTextureParam::kInvert, 1.0f, false, 0.0f, {0.75f, 0.5f, 0.0f}},
      {HLSLTextureParam::kIntensity, 1.0f, false, 0.0f, {0.5833333f, 0.5833333f, 0.5833333f}},
      {HLSLTextureParam::kBrightnessContrast,
       1.0f,
       false,
       0.0f,
       {0.1f + 0.5f - 0.5f, 0.6f, 1.1f + 0.1f - 0.1f}},
      {0, 1.0f, true, 0.25f, {0.8125f, 0.875f, 1.0f}},
  };
  for (const auto& c : cases) {
    HLSLTextureParam b;
    b.setDefaults(false, 0.0f);
    // Overwrites the whole field, whose low bits are the transfer mode, so the 1 in the second
    // case selects the power transfer.
    b.flags = c.flags;
    b.exponent = c.exponent;
    // brightness 0.1, contrast 2: (x - 0.5) * 2 + 0.6
    b.foldConstant(colour, previous, c.m, 2.0f, 0.1f, c.blend);
    // Contrast and brightness are passed in each case but count only with their flag. With it,
    // 0.25, 0.5 and 1 become 0.1, 0.6 and 1.6, so the result is not clamped to 1.
    for (int i = 0; i < 3; ++i) {
      const float want =
          c.flags == HLSLTextureParam::kBrightnessContrast ? (colour[i] - 0.5f) * 2.0f + 0.6f : c.want[i];
      EXPECT_NEAR(b.value[i], want, 1e-6f) << "flags " << c.flags << " channel " << i;
    }
  }
  HLSLTextureParam s;
  s.setDefaults(false, 0.0f);
  // Mode 2 uses the sRGB curve itself and not the power 2.4. 0.02 lies on its linear part, so it
  // is divided by 12.92, while 0.5 lies on the power part.
  s.setTransferMode(2);
  const float dark[3] = {0.02f, 0.5f, 1.0f};
  s.foldConstant(dark, previous, 0.0f, 1.0f, 0.0f, false);
  EXPECT_NEAR(s.value[0], 0.02f / 12.92f, 1e-7f);
  EXPECT_NEAR(s.value[1], std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-6f);
}

TEST_F(TextureWalk, BitmapsTransfersAndPlacement) {
  parse(kWalkScene);
  const HLSLTextureParam direct = walk("on_tex", {"color_tex"});
  // A texture that was found leaves the constant at 0 and the multiplier at 1, so the texture
  // alone gives the result.
  EXPECT_GE(direct.textureIndex, 0);
  for (float v : direct.value) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(direct.multiplier, 1.0f);
  EXPECT_EQ(direct.transferMode(), 2u);
  // Checked before the other walks, as they add to the same record and could raise the count.
  EXPECT_EQ(materials->getMaterial(~position)->staticTextures.count, 1) << "the MaterialEx holds the texture";

  EXPECT_EQ(walk("on_tex_lin", {"color_tex"}).transferMode(), 0u) << "colour space 1, gamma 1";
  // Gamma 0.5 is a power of 2, and the sRGB bitmap beneath counts as 2.4, which gives 4.8.
  const HLSLTextureParam gamma = walk("on_max_gamma", {"color_tex"});
  EXPECT_EQ(gamma.transferMode(), 1u);
  EXPECT_NEAR(gamma.exponent, 4.8f, 1e-5f);
  // Each invert toggles the flag, so two in a row cancel out.
  EXPECT_EQ(walk("on_inverts", {"color_tex"}).flags & HLSLTextureParam::kInvert, 0u);
  const HLSLTextureParam power = walk("on_power", {"color_tex"});
  EXPECT_EQ(power.transferMode(), 1u);
  EXPECT_NEAR(power.exponent, 2.0f * 2.4f, 1e-5f) << "1 / adv_contrast over an sRGB bitmap";
  // This chain ends in a colour instead of a bitmap, so the levels are applied to it at once:
  // (0.25 - 0.5) * 2 + 0.6 = 0.1.
  const HLSLTextureParam levels = walk("on_levels", {"color_tex"});
  EXPECT_NE(levels.flags & HLSLTextureParam::kBrightnessContrast, 0u);
  EXPECT_FLOAT_EQ(levels.contrast, 2.0f);
  EXPECT_NEAR(levels.value[0], (0.25f - 0.5f) * 2.0f + 0.6f, 1e-6f) << "the constant folded through the levels";

  // A crop becomes a scale and an offset. The v offset is 1 - v - h, here 1 - 0 - 0.5 = 0.5, as v
  // runs the other way. An uvw transform gives its diagonal and its translation; where the matrix
  // is all zero, the repeat falls back to 1 and the translation is kept.
  const struct {
    const char* name;
    float repeat[2];
    float offset[2];
  } placements[] = {
      {"on_cropped", {0.5f, 0.5f}, {0.25f, 0.5f}},
      {"on_placed", {2.0f, 3.0f}, {0.1f, 0.2f}},
      {"on_placed_singular", {1.0f, 1.0f}, {0.1f, 0.2f}},
  };
  for (const auto& p : placements) {
    const HLSLTextureParam b = walk(p.name, {"color_tex"});
    EXPECT_FLOAT_EQ(b.repeatU, p.repeat[0]) << p.name;
    EXPECT_FLOAT_EQ(b.repeatV, p.repeat[1]) << p.name;
    EXPECT_FLOAT_EQ(b.offsetU, p.offset[0]) << p.name;
    EXPECT_FLOAT_EQ(b.offsetV, p.offset[1]) << p.name;
  }
}

TEST_F(TextureWalk, ConstantsUnknownTypesAndLoops) {
  parse(kWalkScene);
  const HLSLTextureParam untextured = walk("untextured", {"color_tex", "color", "color_tex_mult"});
  // The multiplier is 0 although color_tex_mult is 1: with no texture the constant colour alone
  // must count.
  EXPECT_EQ(untextured.multiplier, 0.0f);
  EXPECT_FLOAT_EQ(untextured.value[0], 0.2f);
  EXPECT_FLOAT_EQ(untextured.value[2], 0.4f);
  EXPECT_EQ(untextured.textureIndex, -1);

  // A BRDF in the place of a texture ends the walk without a texture and logs one warning that
  // names both its type and the plug-in.
  const HLSLTextureParam unknown = walk("on_unknown", {"color_tex"});
  EXPECT_EQ(unknown.textureIndex, -1);
  // Counts the lines that start with the message, so a repeated warning would fail the test.
  int warnings = 0;
  for (const testing::LogLine& l : log.lines)
    warnings += l.text.rfind(
                    "Unsupported or unexpected plug-in type BRDFDiffuse (plug-in unknown_holder), while "
                    "loading textures.",
                    0) == 0;
  EXPECT_EQ(warnings, 1);

  // Without a stop at plug-ins already passed, the walk would go round between loop_a and loop_b
  // and this call would not return.
  const HLSLTextureParam loop = walk("on_loop", {"color_tex"});
  EXPECT_EQ(loop.textureIndex, -1) << "the walk ends at the plug-in it passed";
}

TEST_F(TextureWalk, NodePatternsOfMaterialInputs) {
  parse(kWalkScene);
  ShadingGraph* g = graphs->createGraph();
  ShadingGraphBuildContext context;
  // A null wantType expects the texture's own node, as a multiplier of 1 needs no node to apply
  // it; "none" expects a null result, as there is no texture. The other rows name the node that
  // does the multiplication.
  const struct {
    const char* plugin;
    const char* tex;
    const char* mult;
    uint32_t valueType;
    const char* wantType;  // null: no node
  } cases[] = {
      {"unit_mult", "color_tex", "color_tex_mult", 0, nullptr},
      {"half_mult", "color_tex", "color_tex_mult", 0, "TexAColorOp"},
      {"float_tex", "ior_tex", "ior", 0, "TexFloatOp"},
      {"untextured", "color_tex", "color_tex_mult", 0, "none"},
  };
  for (const auto& c : cases) {
    ShadingNodeInstance* n =
        addTextureTimesMultiplier(*g, plugin(c.plugin), c.tex, c.mult, &context, c.valueType, 0, 1);
    if (c.wantType && std::strcmp(c.wantType, "none") == 0) {
      EXPECT_EQ(n, nullptr) << c.plugin;
      continue;
    }
    ASSERT_NE(n, nullptr) << c.plugin;
    EXPECT_TRUE(n->isOutput) << c.plugin;
    if (!c.wantType) {
      EXPECT_NE(std::strcmp(n->desc->name, "TexAColorOp"), 0) << "the texture's own node";
      continue;
    }
    EXPECT_STREQ(n->desc->name, c.wantType) << c.plugin;
    // The float operation and the colour operation have several outputs, so the selected one is
    // checked as well as the node type.
    const char* output = std::strcmp(c.wantType, "TexFloatOp") == 0 ? "product" : "result_a";
    const char* selected = nullptr;
    // outputIndex is compared with the index stored in each output's description, not with its
    // place in the list.
    for (int32_t o = 0; o < n->desc->outputCount; ++o)
      if (int32_t(n->desc->outputs[o].index) == n->outputIndex) selected = n->desc->outputs[o].name;
    EXPECT_STREQ(selected, output) << c.plugin;
  }
  graphs->deleteGraph(g);
}

TEST_F(TextureWalk, BlockGraphsReproduceTexturedBlocks) {
  parse(kWalkScene);
  ShadingGraph* g = graphs->createGraph();
  HLSLTextureParam block;
  block.setDefaults(false, 0.0f);
  // The default block has texture index -1, which is enough to build nothing.
  EXPECT_EQ(addTextureParamGraph(*g, block, false), nullptr) << "no texture, no graph";
  block.textureIndex = 3;
  // The 2 in the low bits is the sRGB transfer mode; it turns up again as the bitmap node's colour
  // space below.
  block.flags |= HLSLTextureParam::kInvert | HLSLTextureParam::kCropU | 2u;
  // The fields get values unlike their defaults and unlike each other, so a value sent to the
  // wrong parameter is noticed. The negative one shows that the colour is not clamped.
  block.value[0] = -0.5f;
  block.value[1] = 0.25f;
  block.multiplier = 0.75f;
  block.resultMultiplier = 2.0f;
  block.repeatU = 4.0f;
  block.offsetV = 0.5f;
  block.uvChannel = 2;
  ShadingNodeInstance* combine = addTextureParamGraph(*g, block, true);
  ASSERT_NE(combine, nullptr);
  EXPECT_STREQ(combine->desc->name, "TexCombineColor");
  EXPECT_TRUE(combine->isOutput);
  EXPECT_EQ(combine->param("result_invert")->value.b, 1);
  EXPECT_FLOAT_EQ(combine->param("result_multiplier")->value.f, 2.0f);
  // The colour can be stored in two ways. A negative input other than the not-connected mark
  // refers to the graph's constants, with -1 for entry 0 and -2 for entry 1; otherwise the value
  // is in the parameter itself.
  const int32_t colour = combine->param("color")->value.tex.input;
  if (colour < 0 && colour != kShadingInputNotConnected) {
    EXPECT_FLOAT_EQ(g->constants[-1 - colour][0], -0.5f);
    EXPECT_FLOAT_EQ(g->constants[-1 - colour][1], 0.25f);
  } else {
    EXPECT_FLOAT_EQ(combine->param("color")->value.v[0], -0.5f);
  }
  // An input of 0 or more is an index into the graph's nodes, so the chain is followed from the
  // output back to the bitmap and then to its UVW generator.
  ShadingNodeInstance* bitmap = g->nodes[combine->param("texture")->value.tex.input];
  EXPECT_STREQ(bitmap->desc->name, "TexBitmap");
  EXPECT_EQ(bitmap->param("bitmap_tex_id")->value.i, 3);
  EXPECT_EQ(bitmap->param("bitmap_color_space")->value.i, 2);
  ShadingNodeInstance* uvw = g->nodes[bitmap->param("uvwgen")->value.tex.input];
  EXPECT_STREQ(uvw->desc->name, "UVWGenChannel");
  // Repeat U is the first element of the matrix, and offset V is element 10, in the translation
  // after the nine matrix elements.
  EXPECT_FLOAT_EQ(uvw->param("uvw_transform")->value.matrix[0], 4.0f);
  EXPECT_FLOAT_EQ(uvw->param("uvw_transform")->value.matrix[10], 0.5f);
  // Only the U crop flag was set, so V has to stay 0.
  EXPECT_EQ(uvw->param("crop_u")->value.i, 1);
  EXPECT_EQ(uvw->param("crop_v")->value.i, 0);
  EXPECT_EQ(uvw->param("uv_set_local_idx")->value.i, 2);
  EXPECT_EQ(uvw->param("bump_flags__")->value.i, 4);

  // Alpha goes through two more nodes: the colour operation reads the texture's node, and its
  // float result is turned back into a colour.
  ShadingNodeInstance* alpha = addTextureAlpha(*g, plugin("tex"), nullptr, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_STREQ(alpha->desc->name, "TexFloatToColor");
  ShadingNodeInstance* op = g->nodes[alpha->param("input")->value.tex.input];
  EXPECT_STREQ(op->desc->name, "TexAColorOp");
  EXPECT_GE(op->param("color_a")->value.tex.input, 0) << "the texture's node";
  graphs->deleteGraph(g);
}

// A TexCombineColor over a constant, with and without a TexInvert between:
// the block's folded value times its result multiplier is what the input
// graph evaluates to.
TEST_F(TextureWalk, FoldedBlockEqualsTheInputGraph) {
  // The cases take the texture multiplier to both ends, 0 and 1, and the result multiplier below
  // and above 1, with and without the invert.
  const struct {
    float colour[3];
    float texture[3];
    float textureMultiplier;
    float resultMultiplier;
    bool invert;
  } cases[] = {
      {{0.2f, 0.4f, 0.6f}, {1.0f, 0.5f, 0.0f}, 0.25f, 2.0f, false},
      {{0.2f, 0.4f, 0.6f}, {1.0f, 0.5f, 0.0f}, 0.25f, 2.0f, true},
      {{0.9f, 0.1f, 0.3f}, {0.3f, 0.7f, 0.2f}, 1.0f, 0.5f, false},
      {{0.9f, 0.1f, 0.3f}, {0.3f, 0.7f, 0.2f}, 0.0f, 1.0f, true},
      {{0.0f, 0.0f, 0.0f}, {0.8f, 0.6f, 0.4f}, 0.75f, 1.5f, true},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    char text[1024];
    const std::string constant = "acolor(" + std::to_string(c.texture[0]) + " " +
                                 std::to_string(c.texture[1]) + " " + std::to_string(c.texture[2]) + " 1)";
    // The invert node is written in each case, but the combine node refers to it only when invert
    // is set; otherwise it takes the constant directly.
    std::snprintf(
        text, sizeof text,
        "TexInvert \"inv\" { texture = %s; }\n"
        "TexCombineColor \"combine\" { color = color(%g %g %g); texture = %s; texture_multiplier = float %g; "
        "result_multiplier = float %g; }\n"
        "BRDFZorvMtl \"material\" { diffuse = ref \"combine\"; }\n",
        constant.c_str(), c.colour[0], c.colour[1], c.colour[2], c.invert ? "ref \"inv\"" : constant.c_str(),
        c.textureMultiplier, c.resultMultiplier);
    parse(text);
    int32_t brdf = kInvalidMaterialIndex;
    // The context reads the same input twice over, as a folded block and as a graph, which gives
    // the test two results to compare.
    BRDFInputContext input(*materials, material, anim, brdf, plugin("material"));
    input.readInput(0, {"diffuse"});
    // Called before the record is looked at, so both forms of the input are complete.
    input.finish();
    const HLSLTextureParam& block = input.record().blocks[0];
    // A chain of constants leaves no texture to weigh, so the multiplier must be 0 and the value
    // holds the whole result.
    EXPECT_EQ(block.multiplier, 0.0f) << k << " folded";
    // The place in the evaluator's result array where the three channels of this input begin.
    const int32_t slot = input.record().inputs[0].node;
    ShadingGraph* g = input.materialEx().graphs[0];
    ASSERT_NE(g, nullptr) << k;
    ASSERT_GE(slot, 0) << k;
    ZUtils::Table<int32_t, 0> stream;
    // The evaluator runs on a stream of words, not on the node objects, so the graph is serialized
    // first.
    ASSERT_TRUE(g->serialize(stream, false, nullptr, false)) << k;
    // Filled with -7, a value none of the cases produces, so a result that was never written
    // cannot pass for a match.
    std::vector<float> slots(size_t(std::max(g->totalSlots, 4) + 8), -7.0f);
    // The payload only points into stream and slots, so both must stay alive and keep their size
    // until the evaluation is over.
    kernels::PayloadShadingNode p{};
    p.nodes = stream.begin();
    p.nodeWordCount = uint32_t(stream.count);
    p.localResults = slots.data();
    p.localResultCount = uint32_t(slots.size());
    testing::NodeCallableContext callables;
    kernels::evaluateShadingGraph(p, callables, 0);
    // The result multiplier is kept apart from the folded value, while the graph has already
    // applied it, so the block's side is multiplied before the comparison.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(block.value[i] * block.resultMultiplier, slots[size_t(slot + i)], 1e-5f)
          << "case " << k << " channel " << i;
  }
}

}  // namespace
}  // namespace zvdx
