// The wrapper conversion: which plug-ins pass through, and what the records
// of the others hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_manager_fixture.h"

namespace zvdx {
namespace {

using testing::MaterialManagerTest;

// Converts wrapper plug-ins by name and compares the index and the record that come out. A
// negative index is the complement of a BRDF position, a non-negative one names a material record,
// and a wrapper that changes nothing simply hands on the index of its base. The tests go from name
// to index with idx and from index to record with rec, and read side data such as id lists from
// getMaterial. Counts of live records show whether a conversion allocated more than it should.
constexpr const char* kWrScene = R"(
BRDFZorvMtl "wr_brdf" { diffuse = acolor(0.5 0.5 0.5 1); }
BRDFDiffuse "wr_a" {}
BRDFDiffuse "wr_b" {}
BRDFDiffuse "wr_c" {}
MtlRoundEdges "wr_round" { base_mtl = ref "wr_brdf"; }
MtlWrapper "wr_chain" { base_material = ref "wr_round"; }
MtlMaterialID "wr_id0" { base_mtl = ref "wr_brdf"; material_id_number = int 0; }
MtlMaterialID "wr_id3" { base_mtl = ref "wr_brdf"; material_id_number = int 3; }
MtlRenderStats "wr_visible" { base_mtl = ref "wr_brdf"; }
MtlRenderStats "wr_no_shadow" { base_mtl = ref "wr_brdf"; shadows_visibility = bool 0; }
MtlRenderStats "wr_anim_visible" { base_mtl = ref "wr_brdf"; visibility = anim [0: float 0 10: float 1]; }
MtlMulti "wr_dup" { mtls_list = refs ["wr_a" "wr_b"]; ids_list = ints [3 3]; }
MtlMulti "wr_one" { mtls_list = refs ["wr_a"]; ids_list = ints [12]; }
MtlMulti "wr_short" { mtls_list = refs ["wr_a" "wr_b" "wr_c"]; ids_list = ints [5]; }
TexExtMaterialID "wr_ext" { ids_list = ints [1]; packing_mode = int 2; }
TexExtMaterialID "wr_ext_bits" { ids_list = ints [1 0 1]; packing_mode = int 0; }
MtlMulti "wr_ext_multi" { mtls_list = refs ["wr_a"]; ids_list = ints [0]; mtlid_gen = ref "wr_ext"; }
MtlMulti "wr_ext_bits_multi" { mtls_list = refs ["wr_a"]; ids_list = ints [0]; mtlid_gen = ref "wr_ext_bits"; }
Mtl2Sided "wr_two" { front = ref "wr_a"; back = ref "wr_b"; translucency = color(0.25 0.5 0.75); }
MtlOverride "wr_over" { base_mtl = ref "wr_a"; reflect_mtl = ref "wr_b"; shadow_mtl = ref "wr_c"; enable_shadow_mtl = bool 0; }
MtlWrapper "wr_self" { base_material = ref "wr_self"; }
MtlWrapper "wr_ping" { base_material = ref "wr_pong"; }
MtlWrapper "wr_pong" { base_material = ref "wr_ping"; }
)";

// Produces twelve BRDFs and a layered material over them in additive mode, two layers more than a
// record can hold.
std::string layeredScene() {
  std::string text;
  std::string refs;
  for (int i = 0; i < 12; ++i) {
    text += "BRDFDiffuse \"wr_layer" + std::to_string(i) + "\" {}\n";
    refs += " \"wr_layer" + std::to_string(i) + "\"";
  }
  return text + "BRDFLayered \"wr_layered\" { brdfs = refs [" + refs + " ]; additive_mode = int 1; }\n";
}

class MaterialWrappers : public MaterialManagerTest {
 protected:
  void SetUp() override {
    MaterialManagerTest::SetUp();
    parse(std::string(kWrScene) + layeredScene());
  }
  // Valid for the non-negative indices of material records; a plain BRDF has its contents in
  // brdfRecord instead.
  const HLSLMaterialData& rec(int32_t index) { return *manager->materialRecord(index); }
  int32_t idx(const char* name) { return indexOf(name, context(0)); }
};

// "wr_chain" goes through two wrappers, "wr_round" and then the BRDF, so the walk has to continue
// past the first base.
TEST_F(MaterialWrappers, PassThroughChainsEndAtTheBRDF) {
  const int32_t brdf = idx("wr_brdf");
  ASSERT_LT(brdf, 0);
  // Pass-through wrappers, and the wrappers that resolve to nothing.
  for (const char* name : {"wr_chain", "wr_round", "wr_id0", "wr_visible", "wr_anim_visible"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(idx(name), brdf);
  }
  // Sharing the BRDF's index means that none of the five wrappers may have allocated a record.
  EXPECT_EQ(manager->liveMaterialCount(), 0);
  EXPECT_EQ(manager->liveBRDFCount(), 1);
}

TEST_F(MaterialWrappers, RecordsOfMaterialIdAndRenderStats) {
  const int32_t brdf = idx("wr_brdf");
  const int32_t id3 = idx("wr_id3");
  ASSERT_GE(id3, 0);
  EXPECT_EQ(rec(id3).kind(), 7u);
  // The id number is kept in `count`, which for this kind is not a number of entries.
  EXPECT_EQ(rec(id3).count, 3);
  EXPECT_EQ(rec(id3).primary, brdf);

  const int32_t stats = idx("wr_no_shadow");
  ASSERT_GE(stats, 0);
  EXPECT_EQ(rec(stats).flags & 0xFFFF, 0x0013u);  // kind 3, receives shadows
  EXPECT_EQ(rec(stats).words[0], 0xF);
  EXPECT_EQ(rec(stats).primary, brdf);
  // The mask from word 0 is also mirrored into the UV set's second flags; the two have to agree.
  EXPECT_EQ(manager->getMaterial(stats)->uvSet.secondFlags, 0xFu);
}

TEST_F(MaterialWrappers, MultiMaterialIdTables) {
  // Converted first, so that the wrappers below must find these same indices in the cache.
  const int32_t a = idx("wr_a"), b = idx("wr_b"), c = idx("wr_c");

  const int32_t dup = idx("wr_dup");
  ASSERT_GE(dup, 0);
  EXPECT_EQ(countLines("Duplicate materials IDs in ids_list parameter in material: wr_dup"), 1);
  const auto& ids = manager->getMaterial(dup)->multiIds;
  // Both materials claim id 3, so the list shrinks to one entry.
  ASSERT_EQ(ids.count, 1);
  EXPECT_EQ(ids[0].id, 3);
  EXPECT_EQ(ids[0].material, b);  // the later-listed material wins
  // Every slot without a listed id takes the lowest id's material, and with a single id left that
  // fills all ten words.
  for (int w = 0; w < 10; ++w) EXPECT_EQ(rec(dup).words[w], b) << w;
  EXPECT_EQ(rec(dup).primary, b);

  const int32_t one = idx("wr_one");
  // `count` holds the highest id, not the number of materials. Id 12 lies beyond the ten words,
  // yet they are all filled with its material, as it is also the lowest id.
  EXPECT_EQ(rec(one).count, 12);
  EXPECT_EQ(rec(one).primary, a);
  for (int w = 0; w < 10; ++w) EXPECT_EQ(rec(one).words[w], a) << w;

  // Three materials share one listed ID: "wr_a" gets 5, while "wr_b" and "wr_c", which have none,
  // get 1 and 2. The list is kept sorted by id, so the material listed first ends up last.
  const int32_t shorter = idx("wr_short");
  EXPECT_EQ(countLines("MtlMulti \"wr_short\" has more materials (3) than IDs (1)."), 1);
  const auto& ids3 = manager->getMaterial(shorter)->multiIds;
  ASSERT_EQ(ids3.count, 3);
  EXPECT_EQ(ids3[0].id, 1);
  EXPECT_EQ(ids3[0].material, b);
  EXPECT_EQ(ids3[1].id, 2);
  EXPECT_EQ(ids3[1].material, c);
  EXPECT_EQ(ids3[2].id, 5);
  EXPECT_EQ(ids3[2].material, a);
  EXPECT_EQ(rec(shorter).words[1], b);
  EXPECT_EQ(rec(shorter).words[5], a);
  EXPECT_EQ(rec(shorter).words[0], b);  // an unlisted id takes the lowest id's material
  EXPECT_EQ(rec(shorter).count, 5);
}

TEST_F(MaterialWrappers, ExtendedMaterialIdLists) {
  const int32_t reversed = idx("wr_ext_multi");
  // The mask includes 0x10, so this also checks that bit 0x10 is clear; the second case below
  // masks it out.
  EXPECT_EQ(rec(reversed).flags & 0x70, 0x60u);
  const MaterialManager::MaterialEx& ex = *manager->getMaterial(reversed);
  EXPECT_EQ(ex.extIdCount, 32);
  ASSERT_EQ(ex.extIdBits.count, 1);
  // Packing mode 2 treats the entry as 32 flags with the order turned round: bit 0 of the value 1
  // lands in bit 31, giving 0x80000000.
  EXPECT_EQ(ex.extIdBits[0], 0x80000000u);
  EXPECT_NE(ex.kind, 22);

  const int32_t bits = idx("wr_ext_bits_multi");
  const MaterialManager::MaterialEx& bx = *manager->getMaterial(bits);
  EXPECT_EQ(rec(bits).flags & 0x60, 0x60u);
  // Packing mode 0 takes each list entry as one flag, so [1 0 1] gives three ids and the bits 1 +
  // 4 = 5.
  EXPECT_EQ(bx.extIdCount, 3);
  ASSERT_EQ(bx.extIdBits.count, 1);
  EXPECT_EQ(bx.extIdBits[0], 0x5u);  // ids 0 and 2 are set
  EXPECT_EQ(bx.kind, 22);
}

// Twelve layers meet ten words, so 12 - 10 = 2 are dropped, and they come off the front of the
// list.
TEST_F(MaterialWrappers, LayeredKeepsTheLastTenLayers) {
  const int32_t layered = idx("wr_layered");
  ASSERT_GE(layered, 0);
  EXPECT_EQ(countLines("Layered material 'wr_layered' has 12 layers, but the maximum is 10. The first 2 layers "
                       "were skipped."),
            1);
  const HLSLMaterialData& r = rec(layered);
  EXPECT_EQ(r.kind(), 6u);
  EXPECT_TRUE(r.flags & 0x10);  // additive
  EXPECT_EQ(r.count, 10);
  for (int j = 0; j < 10; ++j) {
    // Word j holds layer j + 2: word 0 has "wr_layer2" and word 9 has "wr_layer11".
    const std::string name = "wr_layer" + std::to_string(j + 2);
    EXPECT_EQ(r.words[j], idx(name.c_str())) << j;
  }
  // The layer weights live in an auxiliary BRDF record. Its index is kept as a plain position in
  // both textureMaterial and `primary`, so brdfRecord takes it without a complement.
  const int32_t aux = manager->getMaterial(layered)->textureMaterial;
  ASSERT_NE(aux, kInvalidMaterialIndex);
  EXPECT_EQ(r.primary, aux);
  // Constant weights: each layer's input carries the white weight, no node.
  const HLSLBRDFData& weights = *manager->brdfRecord(aux);
  EXPECT_EQ(weights.inputs[0].value[0], 1.0f);
  EXPECT_EQ(weights.inputs[9].node, -1);
  EXPECT_EQ(weights.blocks[9].resultMultiplier, 1.0f);
}

TEST_F(MaterialWrappers, TwoSidedConstantTranslucencyOwnsNoAuxiliaryRecord) {
  const int32_t a = idx("wr_a"), b = idx("wr_b");
  // Taken after both sides are converted, so any later rise could come only from the two-sided
  // material itself.
  const int32_t brdfs = manager->liveBRDFCount();
  const int32_t two = idx("wr_two");
  ASSERT_GE(two, 0);
  const HLSLMaterialData& r = rec(two);
  EXPECT_EQ(r.kind(), 2u);
  EXPECT_FALSE(r.flags & 0x10);
  EXPECT_EQ(r.words[0], a);
  EXPECT_EQ(r.words[1], b);
  float t[3];
  // The colour's floats are stored bit for bit in the integer words 2 to 4; memcpy reads them back
  // without a numeric conversion.
  std::memcpy(t, &r.words[2], sizeof t);
  EXPECT_FLOAT_EQ(t[0], 0.25f);
  EXPECT_FLOAT_EQ(t[1], 0.5f);
  EXPECT_FLOAT_EQ(t[2], 0.75f);
  EXPECT_EQ(manager->getMaterial(two)->textureMaterial, kInvalidMaterialIndex);
  EXPECT_EQ(manager->liveBRDFCount(), brdfs);
}

TEST_F(MaterialWrappers, OverrideTakesEnabledConnectedMaterials) {
  const int32_t a = idx("wr_a"), b = idx("wr_b");
  const int32_t over = idx("wr_over");
  const HLSLMaterialData& r = rec(over);
  EXPECT_EQ(r.kind(), 5u);
  // Slots without a material of their own fall back to the base, "wr_a". Reflection takes "wr_b",
  // and the last slot returns to the base although "wr_c" is connected, because its switch is off.
  const int32_t expected[5] = {a, a, b, a, a};  // base, GI, reflection, refraction, shadow (switched off)
  for (int w = 0; w < 5; ++w) EXPECT_EQ(r.words[w], expected[w]) << w;
}

// A pass-through chain coming back to a plug-in it passed ends with nothing.
TEST_F(MaterialWrappers, PassThroughCyclesEndWithTheInvalidIndex) {
  // Covers a wrapper that refers to itself and a loop of two, entered from either end.
  for (const char* name : {"wr_self", "wr_ping", "wr_pong"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(idx(name), kInvalidMaterialIndex);
  }
  EXPECT_EQ(manager->liveMaterialCount(), 0);
}

// A wrapper inside a cycle leads the walk back to a record plug-in whose
// conversion is under way: whichever plug-in is asked first, the cycle is cut
// there, no plug-in gets a second record and a repeated lookup answers the
// first index.
class MaterialWrapperCycles : public MaterialManagerTest {};

// The loop runs from "cy_multi" to "cy_stats" to "cy_wrap" and back to "cy_multi", while "cy_a"
// gives the multi-material one entry outside it.
TEST_F(MaterialWrapperCycles, AWrapperBackToARecordUnderWayIsCut) {
  parse(R"(
BRDFDiffuse "cy_a" {}
MtlWrapper "cy_wrap" { base_material = ref "cy_multi"; }
MtlRenderStats "cy_stats" { base_mtl = ref "cy_wrap"; shadows_visibility = bool 0; }
MtlMulti "cy_multi" { mtls_list = refs ["cy_a" "cy_stats"]; ids_list = ints [1 2]; }
)");
  // Each plug-in of the loop comes first in one order, so the cut is tried at every entry point.
  const std::vector<std::vector<const char*>> orders = {
      {"cy_multi", "cy_wrap", "cy_stats"}, {"cy_wrap", "cy_multi", "cy_stats"}, {"cy_stats", "cy_multi", "cy_wrap"}};
  for (const std::vector<const char*>& order : orders) {
    SCOPED_TRACE(order.front());
    // A new manager empties the cache and the record counts, so the orders don't affect each
    // other; the parsed scene is kept.
    manager = std::make_unique<MaterialManager>(ZUtils::Table<Device*, 100>(), nullptr, nullptr, nullptr);
    for (const char* name : order) {
      SCOPED_TRACE(name);
      const int32_t first = indexOf(name, context(0));
      // The second lookup must give the answer of the first, even when that one was reached by
      // cutting the loop.
      EXPECT_EQ(indexOf(name, context(0)), first);
    }
    // "cy_wrap" passes through and has no record, and "cy_a" is a BRDF and is counted separately.
    EXPECT_EQ(manager->liveMaterialCount(), 2);  // the multi-material and the render stats, once each
  }
}

}  // namespace
}  // namespace zvdx
