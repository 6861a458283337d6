// MtlUVWSelect materials and the cache of their generators' sub-graphs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/material_live_link_double.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_services_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

std::string uvRandomizerChain(int n) {
  // n randomizers, each feeding the next, over one channel generator.
  std::string text;
  std::string previous = "uv_base";
  for (int i = 0; i < n; ++i) {
    const std::string name = "uv_rand" + std::to_string(n) + "_" + std::to_string(i);
    text += "UVWGenRandomizer \"" + name + "\" { input = ref \"" + previous + "\"; }\n";
    previous = name;
  }
  return text;
}

// Fixture for tests that read a scene from text, translate its materials through the manager and
// then look at the UVW-select cache directly. Each test calls parse first, since index looks up
// plug-ins by the names that the parsed text defines.
class UVWSelect : public testing::MaterialServicesTest {
 protected:
  // The base fixture makes the services first; the context then gets scene 0 and asset 0, which
  // the tests' lookups and acquires share.
  void SetUp() override {
    MaterialServicesTest::SetUp();
    context.sceneId = 0;
    context.assetIndex = 0;
  }
  // The scene is made before the text is complete because its path function supplies the image's
  // location. The fatal assertions here leave just this helper, so a failed parse does not by
  // itself end the calling test.
  void parse(const std::string& text) {
    scene = std::make_unique<testsupport::TextScene>(*rows, "");
    const std::string image = scene->path("uv_cover.png");
    // Writes a 4x4 grey image with ImageMagick, so the bitmap in the scene has a real file to
    // load. The test needs the convert tool on the path.
    ASSERT_EQ(std::system(("convert -size 4x4 xc:gray " + image).c_str()), 0);
    std::string full = text;
    // Each pass replaces one placeholder, whose length is the 7 given to replace. The loop ends
    // because the path put in does not contain the placeholder again.
    size_t at;
    while ((at = full.find("@IMAGE@")) != std::string::npos) full.replace(at, 7, image);
    scene->parse(full);
    ASSERT_FALSE(scene->error) << scene->error.toString().ptr();
  }
  // The lookup translates the material when needed: the tests find its messages in the log and its
  // select list filled once this has returned.
  int32_t index(const char* name) { return materials->getMaterialIndex(plugin(name), context, anim); }
  MtlUVWSelectCache& cache() { return materials->uvwSelectCache; }

  MaterialContext context;
  AnimBindContext anim;
};

// A placement whose first k texture inputs are fed by checkers.
std::string placementWithTextures(int k) {
  // The order fixes which inputs a given k feeds: k = 3 takes both coverage inputs and
  // translate_frame_u_tex. k must not exceed these 12 names.
  static const char* kInputs[] = {"coverage_u_tex", "coverage_v_tex", "translate_frame_u_tex", "translate_frame_v_tex",
                                  "rotate_frame_tex", "repeat_u_tex", "repeat_v_tex", "offset_u_tex",
                                  "offset_v_tex", "rotate_uv_tex", "noise_u_tex", "noise_v_tex"};
  std::string text = "UVWGenMayaPlace2dTexture \"uv_place" + std::to_string(k) + "\" {";
  // Input i refers to uv_checker i, so the scene has to define as many checkers as the largest k
  // in use.
  for (int i = 0; i < k; ++i) text += std::string(" ") + kInputs[i] + " = ref \"uv_checker" + std::to_string(i) + "\";";
  return text + " }\n";
}

// One scene serves every test of this fixture. uv_first and uv_second both list uv_channel, but
// under different ids, while uv_mismatch and uv_dup hold the two malformed lists.
std::string uvScene() {
  std::string text = R"(
BRDFDiffuse "uv_brdf" {}
UVWGenChannel "uv_channel" { uvw_channel = int 2; }
BitmapBuffer "uv_bitmap" { file = string "@IMAGE@"; }
TexBitmap "uv_tex" { bitmap = ref "uv_bitmap"; }
UVWGenMayaPlace2dTexture "uv_textured" { coverage_u_tex = ref "uv_tex"; }
MtlUVWSelect "uv_first" { base_mtl = ref "uv_brdf"; uvwgen_ids = strings ["a" "b"]; uvwgens = refs ["uv_channel" "uv_place3"]; }
MtlUVWSelect "uv_second" { base_mtl = ref "uv_brdf"; uvwgen_ids = strings ["b" "c"]; uvwgens = refs ["uv_channel" "uv_textured"]; }
MtlUVWSelect "uv_mismatch" { base_mtl = ref "uv_brdf"; uvwgen_ids = strings ["a" "b" "c"]; uvwgens = refs ["uv_channel"]; }
MtlUVWSelect "uv_dup" { base_mtl = ref "uv_brdf"; uvwgen_ids = strings ["a" "a"]; uvwgens = refs ["uv_channel" "uv_place1"]; }
)";
  // Four checkers are enough for the largest placement below, which refers to numbers 0 to 3.
  for (int i = 0; i < 4; ++i) text += "TexChecker \"uv_checker" + std::to_string(i) + "\" { contrast = float 0.5; }\n";
  // Gives uv_place0 to uv_place4, one on each side of the slot limit among them: uv_place3 is
  // accepted and uv_place4 refused.
  for (int k = 0; k <= 4; ++k) text += placementWithTextures(k);
  return text;
}

// The value of `key` in the keyed table at `offset`, or `missing`.
int32_t keyedValue(const ZUtils::Table<int32_t>& words, int32_t offset, int32_t key, int32_t missing) {
  // The sign of the first word chooses the layout. A positive count is dense: count, smallest key,
  // then one value per consecutive key, so {1, 5, 40} maps 5 to 40.
  const int32_t head = words[offset];
  if (head > 0) {
    const int32_t smallest = words[offset + 1];
    return key >= smallest && key < smallest + head ? words[offset + 2 + key - smallest] : missing;
  }
  // Zero or a negative head is the sparse layout: n keys, then n values. With {-2, 3, 9, 40, 70},
  // key 9 matches at i = 1 and its value is word 1 + 2 + 1 = 4, which is 70. A head of 0 gives n =
  // 0 and so `missing`.
  const int32_t n = -head;
  for (int32_t i = 0; i < n; ++i)
    if (words[offset + 1 + i] == key) return words[offset + 1 + n + i];
  return missing;
}

// The cache is keyed by the generator and not by the id a material gives it, so one entry with two
// references serves both materials.
TEST_F(UVWSelect, MaterialsListingOneGeneratorShareItsEntry) {
  parse(uvScene());
  const int32_t first = index("uv_first");
  const int32_t second = index("uv_second");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(materials->materialRecord(first)->kind(), 4u);
  // The select's primary index is that of the base material, which is the same one a direct lookup
  // of uv_brdf returns.
  EXPECT_EQ(materials->materialRecord(first)->primary, index("uv_brdf"));
  const auto& a = materials->getMaterial(first)->uvwSelectList;
  const auto& b = materials->getMaterial(second)->uvwSelectList;
  ASSERT_EQ(a.count, 2);
  ASSERT_EQ(b.count, 2);
  const int32_t shared = a[0].handle.index();  // "a" is interned before "b"
  EXPECT_EQ(b[0].handle.index(), shared);      // "b" of the second material is the same channel generator
  // One reference comes from each material's list; the tables of ids belong to the materials, not
  // to the entry.
  EXPECT_EQ(cache().entry(shared)->references, 2);
  // Kept as a raw pointer to compare after the removal: the same address shows that the graph was
  // neither dropped nor built anew.
  ShadingGraph* variant0 = cache().graph(shared, 0);
  ASSERT_NE(variant0, nullptr);
  EXPECT_NE(cache().graph(shared, 1), nullptr);

  // Removing one user gives back one reference. The entry must outlive it, as uv_first still
  // points at the same index.
  materials->removeMaterial(second, false);
  EXPECT_EQ(cache().entry(shared)->references, 1);
  EXPECT_EQ(cache().graph(shared, 0), variant0);
}

// Covers an accepted generator, one with a texture too many and a plug-in that is no generator. A
// refusal leaves a valid entry whose two graphs are null, so readers of the cache must test the
// graph and not just the index.
TEST_F(UVWSelect, GeneratorGraphsMeetTheSubGraphLimits) {
  parse(uvScene());
  const struct {
    const char* generator;
    bool accepted;
    const char* message;
  } cases[] = {
      {"uv_place3", true, nullptr},  // three textured inputs: 12 slots
      {"uv_place4", false, "Found UVWGen* inside MtlUVWSelect that requires an unexpectedly large number of slots !"},
      {"uv_brdf", false, "Found MtlUVWSelect with unsupported UVWGen plug-in inside it !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generator);
    // Lines of the previous case would otherwise count towards this one's total.
    log.lines.clear();
    MtlUVWSelectHandle h = cache().acquire(plugin(c.generator), context, anim);
    // The index is valid even for the refused plug-ins, which is why the graphs are checked
    // separately.
    ASSERT_GE(h.index(), 0);
    for (int v = 0; v < 2; ++v) EXPECT_EQ(cache().graph(h.index(), v) != nullptr, c.accepted) << v;
    if (c.accepted) EXPECT_EQ(cache().graph(h.index(), 0)->totalSlots, 12);
    if (c.message) EXPECT_EQ(countLines(c.message), 2);  // once per variant
  }
}

// A rebuild must take over the texture slot that the old graph used, and a released index must
// become available to the next acquire.
TEST_F(UVWSelect, RebuildKeepsTexturesAndReleasedIndicesAreReused) {
  parse(uvScene());
  MtlUVWSelectHandle h = cache().acquire(plugin("uv_textured"), context, anim);
  ShadingGraph* graph = cache().graph(h.index(), 0);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->textures.size(), 1u);
  const int32_t slot = graph->textures[0].slot;
  // The load has to be complete before the pixel address is taken, or there would be nothing to
  // compare with after the rebuild.
  textures->waitForTextureLoads(false, nullptr, nullptr);
  TextureData before;
  ASSERT_TRUE(textures->getTextureData(slot, before));
  // Taken while the first graph holds its texture; an equal count later means that the rebuild
  // left neither an extra reference nor one too few.
  const int32_t references = textures->referenceCount(slot);

  // Rebuilds in place: the handle and its index stay valid, but the graph pointer read earlier
  // must not be used again and is fetched anew.
  cache().rebuild(h.index(), plugin("uv_textured"), context, anim, 0);
  ShadingGraph* rebuilt = cache().graph(h.index(), 0);
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->textures.size(), 1u);
  EXPECT_EQ(rebuilt->textures[0].slot, slot);
  // An empty queue shows that the slot was reused without asking for another load.
  EXPECT_EQ(textures->queuedRequests(), 0);
  TextureData after;
  ASSERT_TRUE(textures->getTextureData(slot, after));
  EXPECT_EQ(after.pixels8.data(), before.pixels8.data());  // not decoded again
  EXPECT_EQ(textures->referenceCount(slot), references);

  // Copied out first, because the handle no longer gives the index once it is reset.
  const int32_t freed = h.index();
  const int32_t live = cache().liveCount();
  h.reset();
  EXPECT_EQ(cache().liveCount(), live - 1);
  // Asking for a graph of a released index gives null, not the old graph.
  EXPECT_EQ(cache().graph(freed, 0), nullptr);
  MtlUVWSelectHandle next = cache().acquire(plugin("uv_place1"), context, anim);
  EXPECT_EQ(next.index(), freed);
  // A null generator takes no entry and gives a handle of index -1.
  MtlUVWSelectHandle none = cache().acquire(nullptr, context, anim);
  EXPECT_EQ(none.index(), -1);
}

// Under live link each entry's generator is tracked as a kind-7 node until
// the entry goes.
TEST_F(UVWSelect, LiveLinkTracksEachEntrysGenerator) {
  parse(uvScene());
  testsupport::MaterialLiveLinkDouble link;
  // The link goes into a copy, so the fixture's own context stays without one.
  MaterialContext live = context;
  live.liveLink = &link;
  MtlUVWSelectHandle h = cache().acquire(plugin("uv_channel"), live, anim);
  ASSERT_EQ(link.count(7), 1);
  EXPECT_EQ(link.records[0].plugin, plugin("uv_channel"));
  EXPECT_EQ(link.records[0].index, h.index());
  // The second acquire finds the existing entry, so the generator is not registered a second time.
  MtlUVWSelectHandle again = cache().acquire(plugin("uv_channel"), live, anim);
  EXPECT_EQ(link.count(7), 1);
  // The entry has two handles, and both must be released before its node goes from the link.
  again.reset();
  h.reset();
  EXPECT_EQ(link.count(7), 0);
}

// Malformed lists are cut down and reported, not refused: the material is still made with the
// entries that can be used.
TEST_F(UVWSelect, MismatchedAndDuplicateIdsAreReported) {
  parse(uvScene());
  // Three ids stand against one generator, so the list stops at the shorter length, 1.
  const int32_t mismatch = index("uv_mismatch");
  EXPECT_EQ(countLines("Mismatching number of UVW generators[1] to the number of string IDs[3] in material : "
                       "uv_mismatch. Only 1 will be used."),
            1);
  EXPECT_EQ(materials->getMaterial(mismatch)->uvwSelectList.count, 1);
  // Both ids are "a", though their generators differ. The list keeps one entry for the id, as a
  // table can hold just one value per key.
  const int32_t dup = index("uv_dup");
  EXPECT_EQ(countLines("Duplicate string IDs in uvwgen_ids parameter in material: uv_dup"), 1);
  EXPECT_EQ(materials->getMaterial(dup)->uvwSelectList.count, 1);
}

// Follows the values a kernel needs from the cache to the uploaded words: each id must lead to the
// stream start of the generator's graph, in one table per variant.
TEST_F(UVWSelect, ExtraDataGivesEveryIdTheStreamStartsOfItsVariants) {
  parse(uvScene());
  const int32_t first = index("uv_first");
  const int32_t second = index("uv_second");
  // The nodes go first: this upload settles each graph's streamStart, which the material upload
  // then copies into the tables.
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  ASSERT_TRUE(materials->uploadMaterials());
  const ZUtils::Table<int32_t>& words = materials->extraData();
  for (int32_t m : {first, second}) {
    const HLSLMaterialData& r = *materials->materialRecord(m);
    ASSERT_GE(r.extraOffsetA, 0);
    ASSERT_GE(r.extraOffsetB, 0);
    for (const MaterialManager::UVWSelectEntry& e : materials->getMaterial(m)->uvwSelectList) {
      for (int v = 0; v < 2; ++v) {
        const ShadingGraph* g = cache().graph(e.handle.index(), v);
        ASSERT_NE(g, nullptr);
        EXPECT_GE(g->streamStart, 0);
        // Variant 0 is looked up in table A and variant 1 in table B. An absent key gives -2,
        // which can't equal a start, as that was just checked to be at least 0.
        EXPECT_EQ(keyedValue(words, v ? r.extraOffsetB : r.extraOffsetA, e.id, -2), g->streamStart)
            << e.idName.name().ptr() << " variant " << v;
      }
    }
  }
}

}  // namespace
}  // namespace zvdx
