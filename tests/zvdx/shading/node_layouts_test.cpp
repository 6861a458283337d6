// The node record layouts of every node type: one structural check over all
// of them, and spot checks of a few types per id range against the layout
// the callables read.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "zvdx/shading/node_layouts.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Checks the node record layouts that ShadingGraphManager registers, each test with its own
// manager built on an empty device table and no plug-in manager, so no catalogue is involved. The
// first test walks the registered types and proves by bookkeeping that rows, flag words and header
// stay apart. The other two look types up by name and compare them with numbers written out here:
// kLayTypes for parameter rows, a local table for outputs. The structural test finds overlaps but
// not a consistent shift of a whole record; the written-out numbers catch that for the types they
// list.
uint32_t layOutputWidth(uint32_t kind) {
  return kind == kParamTexFloat ? 1 : kind == kParamTexVector ? 3 : kind == kParamTexAColor ? 4 : 0;
}

// Works in two passes over the parameter rows. All flag words must be known before any value word
// is compared with them, since a row could cover the flag word of a row that comes later in the
// list. A failed ASSERT leaves the whole test, so the types after it go unchecked in that run.
TEST(NodeLayouts, EveryRowLiesInItsRecordApartFromTheHeaderAndTheFlagWords) {
  const ShadingGraphManager manager(ZUtils::Table<Device*, 100>(), nullptr);
  ASSERT_EQ(manager.plugins.count, kShadingNodeTypeCount);
  for (const ShadingNodeType* t : manager.plugins) {
    SCOPED_TRACE(t->name);
    const uint32_t first = t->firstParamWord();
    ASSERT_GE(t->nodeWords, first);
    ASSERT_GT(t->paramCount, 0);
    ASSERT_GT(t->outputCount, 0);

    // Bits are collected per word because rows may share a flag word but not a bit in it. In
    // TexBitmap, word 3 carries 0x1 and 0x2 for "nouvw_color" and 0x4 for "uvwgen".
    std::vector<uint32_t> flagBits(t->nodeWords, 0);
    std::vector<bool> isFlagWord(t->nodeWords, false);
    for (int32_t i = 0; i < t->paramCount; ++i) {
      const ShadingNodeParamTemplate& r = t->params[i];
      SCOPED_TRACE(r.name);
      // The OR of the four fields is zero only if each of them is zero, so one comparison covers
      // them all.
      if (!isShadingTextureKind(r.kind)) {
        EXPECT_EQ(r.texFlagOffs | r.texFlagBit | r.isSetFlagOffs | r.isSetFlagBit, 0u);
        EXPECT_EQ(r.onDemand, 0);
      }
      for (const auto [word, bit] :
           {std::pair{r.texFlagOffs, r.texFlagBit}, {r.isSetFlagOffs, r.isSetFlagBit}}) {
        // Zero in both fields means that the row has no such flag. A row with only one of the two
        // filled in goes on to the checks below and fails there.
        if (word == 0 && bit == 0) continue;
        // Fatal, as are the other bounds checks, because the word indexes the vectors just below.
        ASSERT_GE(word, first);
        ASSERT_LT(word, t->nodeWords);
        // Clearing the lowest set bit must leave nothing: 0x4 & 0x3 is 0, while 0x6 & 0x5 leaves
        // 0x4. Zero would pass that test too, so it is excluded first.
        EXPECT_TRUE(bit != 0 && (bit & (bit - 1)) == 0) << "bit " << bit;
        EXPECT_EQ(flagBits[word] & bit, 0u) << "bit " << bit << " of word " << word << " twice";
        flagBits[word] |= bit;
        isFlagWord[word] = true;
      }
    }
    // Names the row that has claimed each word, with an empty string for a free one. Words that
    // stay free are not reported, so padding inside a record is allowed.
    std::vector<std::string> owner(t->nodeWords);
    for (int32_t i = 0; i < t->paramCount; ++i) {
      const ShadingNodeParamTemplate& r = t->params[i];
      SCOPED_TRACE(r.name);
      // The size depends on onDemand as well as on the kind. On-demand textures of TexTriPlanar
      // sit in the adjacent words 8, 9 and 10, which leaves one word each, whereas TexBitmap has
      // four words from "nouvw_color" at 4 to "uvwgen" at 8.
      const uint32_t words = shadingParamRecordWords(r.kind, r.onDemand);
      ASSERT_GT(words, 0u) << "kind " << r.kind;
      ASSERT_GE(r.wordOffset, first);
      // The end is exclusive, so a row may finish exactly at the record's end:
      // "allow_negative_colors" at word 17 fills the last of TexBitmap's 18 words.
      ASSERT_LE(r.wordOffset + words, t->nodeWords);
      for (uint32_t w = r.wordOffset; w < r.wordOffset + words; ++w) {
        EXPECT_FALSE(isFlagWord[w]) << "covers flag word " << w;
        EXPECT_EQ(owner[w], "") << "word " << w << " also holds " << owner[w];
        owner[w] = r.name;
      }
    }
    for (int32_t o = 0; o < t->outputCount; ++o) {
      const ShadingNodeOutputTemplate& out = t->outputs[o];
      // An output's index must equal its position, so that either can be used to address the row.
      EXPECT_EQ(out.index, uint32_t(o));
      EXPECT_EQ(out.width, layOutputWidth(out.kind)) << "output " << o;
      EXPECT_EQ(out.reserved, 0u);
    }
  }
}

// One expected parameter row. For "nouvw_color" the numbers 4, 3, 0x1, 3, 0x2, 0 read: value from
// word 4, texture flag 0x1 in word 3, is-set flag 0x2 in the same word, not on demand.
struct LayRow {
  const char* name;
  uint32_t kind, word, texWord, texBit, isSetWord, isSetBit;
  uint8_t onDemand;
};

// The totals of a type. TexBitmap's {1, 18, 8, 1, 3} means id 1, words 0 to 17, eight parameter
// rows, one output, and a header that ends before word 3.
struct LayShape {
  uint32_t id, nodeWords;
  int32_t params, outputs;
  uint32_t firstParamWord;
};

// The rows are a selection; shape.params counts all rows of the type, so adding or removing an
// unlisted row still fails the test.
struct LayType {
  const char* name;
  LayShape shape;
  std::vector<LayRow> rows;
};

// Literal numbers, not derived from the registered tables, so a layout change has to be repeated
// here on purpose. In the rows listed, every flag word lies at the type's firstParamWord, and the
// types with an on-demand row start at word 6.
const std::vector<LayType> kLayTypes = {
    // Ids 0 to 32.
    {"UVWGenChannel",
     {0, 62, 20, 2, 5},
     {{"uvw_transform", kParamTransform, 6, 0, 0, 0, 0, 0},
      {"invMatrix", kParamMatrix, 51, 0, 0, 0, 0, 0},
      {"uv_set_local_idx", kParamInt, 61, 0, 0, 0, 0, 0}}},
    {"TexBitmap",
     {1, 18, 8, 1, 3},
     {{"nouvw_color", kParamTexAColor, 4, 3, 0x1, 3, 0x2, 0},
      {"uvwgen", kParamTexAColor, 8, 3, 0x4, 0, 0, 0},
      {"allow_negative_colors", kParamBool, 17, 0, 0, 0, 0, 0}}},
    {"TexBezierCurve",
     {3, 17, 10, 1, 3},
     {{"points", kParamArrFloat, 5, 0, 0, 0, 0, 0},
      {"types", kParamArrInt, 7, 0, 0, 0, 0, 0},
      {"precomputed", kParamArrFloat, 15, 0, 0, 0, 0, 0}}},
    {"TexFalloff",
     {4, 31, 13, 2, 5},
     {{"color1", kParamTexAColor, 6, 5, 0x2, 0, 0, 0},
      {"blend_input", kParamTexFloat, 27, 5, 0x8, 5, 0x10, 0}}},
    {"TexTriPlanar",
     {9, 57, 22, 2, 6},
     {{"texture_x", kParamTexAColor, 8, 6, 0x1, 0, 0, 1},
      {"texture_y", kParamTexAColor, 9, 6, 0x2, 0, 0, 1},
      {"texture_z", kParamTexAColor, 10, 6, 0x4, 0, 0, 1}}},
    {"UVWGenObject", {17, 17, 3, 1, 3}, {{"uvw_transform", kParamTransform, 3, 0, 0, 0, 0, 0}}},
    {"CommonTexture",
     {31, 28, 11, 5, 5},
     {{"input__", kParamTexAColor, 6, 5, 0x1, 0, 0, 0},
      {"uvwgen__", kParamTexVector, 10, 5, 0x2, 0, 0, 0},
      {"skip_modifications", kParamBool, 27, 0, 0, 0, 0, 0}}},
    {"MappedTexture",
     {32, 26, 18, 1, 3},
     {{"uvwgen", kParamTexAColor, 4, 3, 0x1, 0, 0, 0},
      {"un_noise_phase", kParamFloat, 23, 0, 0, 0, 0, 0},
      {"jitter_cache", kParamArrFloat, 24, 0, 0, 0, 0, 0}}},
    // Ids 33 to 70.
    {"TexTenvorTile",
     {38, 86, 55, 1, 6},
     {{"noise_map1", kParamTexAColor, 24, 6, 0x4, 0, 0, 1},
      {"noise_map2", kParamTexAColor, 25, 6, 0x8, 0, 0, 1},
      {"noise_map3", kParamTexAColor, 27, 6, 0x10, 0, 0, 1}}},
    {"TexComplexFresnel", {50, 13, 9, 1, 3}, {{"n_red", kParamFloat, 4, 0, 0, 0, 0, 0}}},
    {"TexFloatOp",
     {62, 8, 3, 24, 4},
     {{"float_a", kParamTexFloat, 5, 4, 0x1, 4, 0x2, 0},
      {"float_b", kParamTexFloat, 6, 4, 0x4, 4, 0x8, 0},
      {"mode", kParamInt, 7, 0, 0, 0, 0, 0}}},
    {"TexOstrelColor", {63, 33, 17, 1, 6}, {{"maps_list", kParamArrTexAColor, 7, 0, 0, 0, 0, 1}}},
    {"TexLayered",
     {70, 10, 3, 1, 3},
     {{"textures", kParamArrTexAColor, 4, 0, 0, 0, 0, 0}, {"alpha", kParamTexFloat, 9, 3, 0x2, 3, 0x4, 0}}},
    // Ids 71 to 107.
    {"TexMultiX", {81, 32, 20, 1, 6}, {{"textures_list", kParamArrTexAColor, 6, 0, 0, 0, 0, 1}}},
    {"TexRemap",
     {86, 86, 37, 4, 5},
     {{"input_value", kParamTexFloat, 7, 5, 0x1, 0, 0, 0},
      {"input_color", kParamTexAColor, 8, 5, 0x2, 0, 0, 0}}},
    {"TexSampler", {91, 18, 2, 52, 5}, {{"refraction_ior", kParamFloat, 5, 0, 0, 0, 0, 0}}},
    {"TexZorvFurSampler", {104, 6, 1, 4, 4}, {{"fur_max_distance", kParamTexFloat, 5, 4, 0x1, 0, 0, 0}}},
    {"UVWGenTenvor", {105, 63, 42, 1, 3}, {{"offset_x", kParamFloat, 3, 0, 0, 0, 0, 0}}},
    {"UVWGenSelect", {107, 23, 5, 1, 6}, {{"uvwgen", kParamTexAColor, 19, 6, 0x1, 0, 0, 1}}},
};

TEST(NodeLayouts, SpotChecks_MatchTheRecordsTheCallablesRead) {
  const ShadingGraphManager manager(ZUtils::Table<Device*, 100>(), nullptr);
  for (const LayType& c : kLayTypes) {
    SCOPED_TRACE(c.name);
    const ShadingNodeType* t = manager.findPlugin(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, c.shape.id);
    EXPECT_EQ(t->nodeWords, c.shape.nodeWords);
    EXPECT_EQ(t->paramCount, c.shape.params);
    EXPECT_EQ(t->outputCount, c.shape.outputs);
    EXPECT_EQ(t->firstParamWord(), c.shape.firstParamWord);
    for (const LayRow& want : c.rows) {
      SCOPED_TRACE(want.name);
      const ShadingNodeParamTemplate* got = nullptr;
      // Found by name because the expected rows skip some of the type's rows, which makes their
      // positions differ. A renamed row leaves the pointer null and stops the test before it is
      // read.
      for (int32_t i = 0; i < t->paramCount; ++i)
        if (std::strcmp(t->params[i].name, want.name) == 0) got = &t->params[i];
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->kind, want.kind);
      EXPECT_EQ(got->wordOffset, want.word);
      EXPECT_EQ(got->texFlagOffs, want.texWord);
      EXPECT_EQ(got->texFlagBit, want.texBit);
      EXPECT_EQ(got->isSetFlagOffs, want.isSetWord);
      EXPECT_EQ(got->isSetFlagBit, want.isSetBit);
      EXPECT_EQ(got->onDemand, want.onDemand);
    }
  }
}

TEST(NodeLayouts, Outputs_NamedAndUnnamedRowsInOrder) {
  const ShadingGraphManager manager(ZUtils::Table<Device*, 100>(), nullptr);
  // Several indices are the last valid ones: 23 of TexFloatOp's 24 outputs and 51 of TexSampler's
  // 52.
  const struct {
    const char* type;
    int32_t index;
    const char* name;  // null: unnamed
    uint32_t kind;
  } cases[] = {
      {"UVWGenChannel", 1, "uvw_coords", kParamTexVector},
      {"TexAColorOp", 9, "red", kParamTexFloat},
      {"TexAColorOp", 14, "power", kParamTexAColor},
      {"TexCellular", 1, nullptr, kParamTexVector},
      {"TexHairSampler", 0, "distance_along_strand", kParamTexFloat},
      {"TexFloatOp", 23, "tan", kParamTexFloat},
      {"TexRemap", 1, nullptr, kParamTexFloat},
      {"TexSampler", 51, "barycentric_coords", kParamTexVector},
      {"TexVectorOp", 0, nullptr, kParamTexVector},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.index));
    const ShadingNodeType* t = manager.findPlugin(c.type);
    ASSERT_NE(t, nullptr);
    // Must come before the array access below, which does no bounds check of its own.
    ASSERT_LT(c.index, t->outputCount);
    const ShadingNodeOutputTemplate& out = t->outputs[c.index];
    // An unnamed output must hold a null pointer; an empty string would fail.
    if (c.name)
      EXPECT_STREQ(out.name, c.name);
    else
      EXPECT_EQ(out.name, nullptr);
    EXPECT_EQ(out.kind, c.kind);
  }
}

}  // namespace
}  // namespace zvdx
