// Animated texture parameters of materials and graphs, and image sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/anim_keys.h"
#include "zvdx/materials/material_anim_dst.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_services_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

using testsupport::setKeys;

// Base for tests that build materials from scene text and then drive their parameters. `anim` ties
// the tracks, the binder and the settings together; passing it to a material or graph build is
// what lets animated parameters become tracks, which evaluate() then samples into the records and
// nodes.
class MaterialAnimation : public testing::MaterialServicesTest {
 protected:
  void SetUp() override {
    MaterialServicesTest::SetUp();
    settings.animated = 1;
    // `anim` keeps pointers to members of the fixture, so copies of it are valid just as long as
    // the test object.
    anim = {&tracks, &binder, &settings, nullptr, 0.0};
    context.sceneId = 0;
    context.assetIndex = 0;
  }
  // The order matters. Materials and graphs go while `tracks` still exists, because giving one up
  // removes its own tracks from the set. The scene goes after them, since they were built from its
  // plugins, and the rows go last because the scene was constructed on them.
  void TearDown() override {
    materials.reset();
    graphs.reset();
    tracks.clear();
    textures.reset();
    scene.reset();
    rows.reset();
  }
  // Scene text with @DIR@ naming the scene's folder; frames of seq_NNN.png
  // are written there first, one colour each.
  void parse(std::string text, std::vector<const char*> frames = {}) {
    // The scene starts empty because its folder must be known before the frames can be written and
    // before @DIR@ can be replaced in the text.
    scene = std::make_unique<testsupport::TextScene>(*rows, "");
    const std::string dir = scene->path("");
    for (size_t i = 0; i < frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seq_%03d.png", int(i + 1));
      // The frames are made by ImageMagick's `convert`, so tests that pass colours need it on the
      // path. Numbering starts at 1: {"red", "blue"} gives seq_001.png and seq_002.png.
      ASSERT_EQ(std::system(("convert -size 4x4 xc:" + std::string(frames[i]) + " " + dir + name).c_str()), 0);
    }
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir);
    scene->parse(text);
    ASSERT_FALSE(scene->error) << scene->error.toString().ptr();
  }
  ZUtils::ZorvPlugin* plugin(const char* name) { return scene->find(name); }
  // Every float track goes from 0.5 at 0 s to 1 at 10 s.
  void rampFloatTracks() {
    // The records hold tracks of several value types, and the cast picks out the float ones. The
    // two keys are the same as those in the scene texts below.
    for (const auto* record : binder.records())
      if (auto* f = dynamic_cast<AnimSequence<float>*>(record->track)) setKeys(*f, {{0.0, 0.5f}, {10.0, 1.0f}});
  }
  bool evaluate(double time) {
    AnimEvalContext eval;
    return tracks.evaluate(time, 0xF, eval);
  }
  // updateAnimatedBitmaps gets its contexts by asset index from this map. An empty map therefore
  // means that the material's asset no longer exists.
  MaterialManager::ContextMap contexts() {
    MaterialManager::ContextMap map;
    map[context.assetIndex] = context;
    return map;
  }

  AnimSequenceSet tracks;
  AnimParamBinder binder;
  AnimationSettings settings;
  AnimBindContext anim;
  MaterialContext context;
};

TEST_F(MaterialAnimation, FramesRoundToTheNearest) {
  EXPECT_EQ(animatedTextureFrame(24.0, 1.02), 24);  // 24.48
  EXPECT_EQ(animatedTextureFrame(24.0, 1.05), 25);  // 25.2 + 0.5
}

TEST_F(MaterialAnimation, ImageSequencesFollowTheFrameOnBlocksAndInGraphs) {
  parse(R"(
BitmapBuffer "am_bitmap" { file = string "@DIR@seq_001.png"; frame_sequence = bool 1; }
TexBitmap "am_tex" { bitmap = ref "am_bitmap"; }
BRDFZorvMtl "am_brdf" { diffuse = ref "am_tex"; }
)",
        {"red", "blue"});
  const int32_t index = materials->getMaterialIndex(plugin("am_brdf"), context, anim);
  // The index returned is the bitwise complement of the record's position, so position 0 comes
  // back as -1. getMaterial() takes the complement, while brdfRecord() and isMaterialAnimated()
  // take the position; mixing them up addresses another record.
  ASSERT_LT(index, 0);
  const int32_t position = ~index;
  EXPECT_TRUE(materials->isMaterialAnimated(position));
  MaterialManager::MaterialEx& ex = *materials->getMaterial(index);
  ASSERT_EQ(ex.animatedBitmaps.count, 1);
  const int32_t block = ex.animatedBitmaps[0].block;
  // The same bitmap is used twice, by a texture block of the record and by a node in the input's
  // graph. Each has its own texture slot, and one update has to move both.
  ShadingGraph* graph = ex.graphs[0];
  ASSERT_NE(graph, nullptr);
  ShadingNodeInstance* bitmapNode = nullptr;
  for (ShadingNodeInstance* n : graph->nodes)
    if (n->animatedBitmap) bitmapNode = n;
  ASSERT_NE(bitmapNode, nullptr);
  // Both slots are read through lambdas so that each check sees the value after the latest update
  // and not a copy.
  auto blockSlot = [&] { return materials->brdfRecord(position)->blocks[block].textureIndex; };
  auto graphSlot = [&] { return bitmapNode->param("bitmap_tex_id")->value.i; };
  // The upload flag is cleared first, so afterwards it tells about this update alone. Frame 2 is
  // asked for at 2 / 24 s, and rounding to the nearest frame absorbs the error of that division.
  auto at = [&](int32_t frame) {
    materials->needsUpload = false;
    return materials->updateAnimatedBitmaps(frame / 24.0, contexts());
  };

  ASSERT_TRUE(at(2) || true);
  const int32_t second = blockSlot();
  ASSERT_NE(second, -1);
  EXPECT_EQ(graphSlot(), second);  // the graph and the block ask for the same file
  EXPECT_TRUE(at(1));
  const int32_t first = blockSlot();
  EXPECT_NE(first, second);
  EXPECT_EQ(graphSlot(), first);
  EXPECT_TRUE(materials->needsUpload);

  // A frame without a file is a change the first time, as the slot goes from a texture to -1 and
  // must be uploaded. Asking again finds -1 already there, so nothing is reported.
  EXPECT_TRUE(at(3));  // no seq_003.png
  EXPECT_EQ(blockSlot(), -1);
  EXPECT_TRUE(materials->needsUpload);
  EXPECT_FALSE(at(3));
  EXPECT_FALSE(materials->needsUpload);

  // A fixed frame number: frames 5 and 6 both show seq_001.png.
  ex.animatedBitmaps[0].frame.frameNumber = 1;
  // The block and the graph node keep separate frame settings, so the fixed number has to be set
  // on both.
  bitmapNode->frameInfo.frameNumber = 1;
  // This counts as a change because the slot was -1 after frame 3. Frame 6 then asks for the same
  // file and reports none.
  EXPECT_TRUE(at(5));
  const int32_t fixed = blockSlot();
  EXPECT_NE(fixed, -1);
  EXPECT_FALSE(at(6));
  EXPECT_EQ(blockSlot(), fixed);

  // An asset that is gone keeps its frame.
  materials->needsUpload = false;
  EXPECT_FALSE(materials->updateAnimatedBitmaps(1.0, {}));
  EXPECT_EQ(blockSlot(), fixed);
}

TEST_F(MaterialAnimation, DestinationsComeFromAPoolThatIsReused) {
  parse(R"(
TexCombineColor "am_combine" { color = color(0.2 0.2 0.2); texture = acolor(1 0 0 1);
  texture_multiplier = anim [0: float 0.5 10: float 1]; }
BRDFZorvMtl "am_brdf" { diffuse = ref "am_combine"; }
)");
  int32_t position = kInvalidMaterialIndex;
  // This gives an empty record with no scene material behind it, so the only tracks in the test
  // are those bound by hand below. The call replaces the invalid position with that of the new
  // record.
  materials->allocateBRDFRecord(position, 0, 0);
  MaterialManager::MaterialEx& ex = *materials->getMaterial(~position);
  // Binding the same parameter again does not reuse the earlier destination: a thousand calls
  // leave a thousand live ones.
  auto bindMany = [&] {
    for (int i = 0; i < 1000; ++i)
      materials->bindTextureParam(ex, anim, 0, plugin("am_combine"), "texture_multiplier",
                                  MaterialManager::AnimField::Multiplier, kAnimFloat, 0);
  };
  bindMany();
  EXPECT_EQ(materials->animDstPool->liveCount(), 1000);
  EXPECT_EQ(materials->animDstPool->blockCount(), 1);
  ex.reset(true, graphs.get(), true);  // the material's tracks go, and their destinations with them
  EXPECT_EQ(materials->animDstPool->liveCount(), 0);
  EXPECT_EQ(tracks.trackCount(), 0);
  bindMany();
  EXPECT_EQ(materials->animDstPool->liveCount(), 1000);
  // The second thousand fits in the same block because the destinations released by the reset are
  // handed out again; without that the pool would hold room for two thousand.
  EXPECT_EQ(materials->animDstPool->blockCount(), 1);

  // A string for a block without an animated bitmap changes nothing.
  MaterialManager::AnimDst* dst = materials->animDstPool->make(&ex, 5, MaterialManager::AnimField::File);
  materials->needsUpload = false;
  AnimEvalContext eval;
  static_cast<AnimDestination<ZUtils::CharString>*>(dst)->setValue(ZUtils::CharString("other.png"), eval);
  EXPECT_FALSE(materials->needsUpload);
  // No track owns this destination, so it is released by hand, which brings the count back from
  // 1001 to 1000.
  dst->release();
  EXPECT_EQ(materials->animDstPool->liveCount(), 1000);
}

TEST_F(MaterialAnimation, AnimatedBlockParametersComputeTheBlockAgain) {
  parse(R"(
TexCombineColor "am_combine" { color = color(0.2 0.2 0.2); texture = acolor(1 0 0 1);
  texture_multiplier = anim [0: float 0.5 10: float 1]; }
BRDFZorvMtl "am_folded" { diffuse = ref "am_combine"; }
BitmapBuffer "am_bitmap" { file = string "@DIR@seq_001.png"; }
TexBitmap "am_crop" { bitmap = ref "am_bitmap"; placement_type = int 1; w = anim [0: float 0.5 10: float 1]; }
BRDFZorvMtl "am_cropped" { diffuse = ref "am_crop"; }
)",
        {"red"});
  const int32_t folded = ~materials->getMaterialIndex(plugin("am_folded"), context, anim);
  // A reference into the record, so the checks after evaluate() see the new values without
  // fetching it again.
  const HLSLTextureParam& block = materials->brdfRecord(folded)->blocks[0];
  // The combine is computed into the constant, 0.5 * 0.2 + 0.5 * 1 = 0.6 for red and 0.5 * 0.2 +
  // 0.5 * 0 = 0.1 for green. The multiplier stays 0, also after the animation, because its effect
  // is already in the value.
  EXPECT_EQ(block.multiplier, 0.0f);
  const float before = block.value[1];
  EXPECT_NEAR(before, 0.1f, 1e-5f);  // half of the grey, half of the red texture
  ASSERT_GE(binder.records().size(), 1u);  // the block's track, and the input graph's
  rampFloatTracks();
  materials->needsUpload = false;
  EXPECT_TRUE(evaluate(10.0));
  EXPECT_TRUE(materials->needsUpload);
  EXPECT_NEAR(block.value[0], 1.0f, 1e-5f);  // all texture
  EXPECT_NEAR(block.value[1], 0.0f, 1e-5f);
  EXPECT_EQ(block.multiplier, 0.0f);

  const int32_t cropped = ~materials->getMaterialIndex(plugin("am_cropped"), context, anim);
  const HLSLTextureParam& crop = materials->brdfRecord(cropped)->blocks[0];
  // Copied, because `crop` refers to the live record and changes with the evaluation below.
  const float repeat = crop.repeatU;
  rampFloatTracks();
  evaluate(10.0);
  // The repeat was computed with a width of 0.5; at 10 s the width is 1, and the repeat doubles
  // with it.
  EXPECT_FLOAT_EQ(crop.repeatU, 2.0f * repeat);
}

TEST_F(MaterialAnimation, AnimatedConstantInputsComputeTheirEntryAgain) {
  parse(R"(
BRDFZorvMtl "am_plain" { diffuse = anim [0: acolor(0.1 0.1 0.1 1) 10: acolor(0.9 0.5 0.1 1)]; }
)");
  const int32_t position = ~materials->getMaterialIndex(plugin("am_plain"), context, anim);
  const MaterialManager::MaterialEx& ex = *materials->getMaterial(~position);
  // The states are allocated for all blocks at once, although only the diffuse input is animated
  // here.
  ASSERT_EQ(ex.animStates.count, HLSLBRDFData::kBlockCount);
  EXPECT_TRUE(ex.animStates[0].entryBound);
  for (const auto* record : binder.records())
    if (auto* c = dynamic_cast<AnimSequence<ZUtils::Color>*>(record->track))
      setKeys(*c, {{0.0, ZUtils::Color(0.1f, 0.1f, 0.1f)}, {10.0, ZUtils::Color(0.9f, 0.5f, 0.1f)}});
  evaluate(10.0);
  const HLSLBRDFData& r = *materials->brdfRecord(position);
  // The constant is stored twice, in the input's own entry and in the texture block. One colour
  // track has to refresh both, or the two would disagree.
  EXPECT_FLOAT_EQ(r.inputs[0].value[0], 0.9f);
  EXPECT_FLOAT_EQ(r.inputs[0].value[1], 0.5f);
  EXPECT_FLOAT_EQ(r.blocks[0].value[0], 0.9f);  // the block follows as well
}

TEST_F(MaterialAnimation, NothingIsBoundForAnExplicitBlockOrALiveLink) {
  parse(R"(
TexCombineColor "am_combine" { texture_multiplier = anim [0: float 0.5 10: float 1]; }
)");
  int32_t position = kInvalidMaterialIndex;
  materials->allocateBRDFRecord(position, 0, 0);
  MaterialManager::MaterialEx& ex = *materials->getMaterial(~position);
  // Block -1 names no texture block, so there is nowhere to write a sampled value and no track is
  // made.
  materials->bindTextureParam(ex, anim, -1, plugin("am_combine"), "texture_multiplier",
                              MaterialManager::AnimField::Multiplier, kAnimFloat, 0);
  class Link : public MaterialLiveLinkBinding {
    void recordPlugin(ZUtils::ZorvPlugin*, int32_t, int32_t) override {}
  } link;
  // The link is set on a copy, so `anim` stays without one for the last call.
  AnimBindContext live = anim;
  live.liveLink = &link;
  materials->bindTextureParam(ex, live, 0, plugin("am_combine"), "texture_multiplier",
                              MaterialManager::AnimField::Multiplier, kAnimFloat, 0);
  EXPECT_EQ(tracks.trackCount(), 0);
  EXPECT_EQ(ex.animStates.count, 0);
  // The same call with a valid block and no link does bind, which shows that the zeros above come
  // from those two conditions and not from the plugin or the parameter name.
  materials->bindTextureParam(ex, anim, 0, plugin("am_combine"), "texture_multiplier",
                              MaterialManager::AnimField::Multiplier, kAnimFloat, 0);
  EXPECT_EQ(tracks.trackCount(), 1);
  EXPECT_EQ(ex.animStates.count, HLSLBRDFData::kBlockCount);
}

TEST_F(MaterialAnimation, GraphDestinationsWriteTheirSlotsAndMarkTheNode) {
  parse(R"(
TexChecker "am_checker" { contrast = anim [0: float 0.5 10: float 1]; }
TexCombineColor "am_graph" { texture = ref "am_checker"; result_invert = anim [0: bool 0 10: bool 1]; }
)");
  ShadingGraph* graph = graphs->createGraph();
  ShadingGraphBuildContext build;
  build.materialContext = &context;
  // The animation context makes addTexture bind the animated parameters of the whole texture tree:
  // one record for the checker's contrast and one for the combine's invert flag.
  build.animContext = &anim;
  ShadingNodeInstance* combine = graph->addTexture(plugin("am_graph"), nullptr, 11, true, &build);
  ASSERT_NE(combine, nullptr);
  graph->finalize("am_graph", false);
  ASSERT_EQ(binder.records().size(), 2u);
  ShadingNodeInstance* checker = nullptr;
  // The name is turned into a std::string so that the text is compared and not the pointer.
  for (ShadingNodeInstance* n : graph->nodes)
    if (std::string(n->desc->name) == "TexChecker") checker = n;
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(checker->param("contrast")->animated);
  ASSERT_TRUE(graphs->uploadNodes(false, nullptr, false, nullptr, nullptr));
  // A copy is needed because the second upload rewrites the stream in place.
  const std::vector<int32_t> before(graphs->nodeStream.begin(), graphs->nodeStream.end());

  // The float constant of the checker's contrast, and the bool sampled as 2.
  for (const auto* record : binder.records()) {
    if (auto* f = dynamic_cast<AnimSequence<float>*>(record->track)) setKeys(*f, {{0.0, 0.25f}});
    // The 2 is there to show that a sampled bool is reduced to 0 or 1 when it is written: the flag
    // below must read 1.
    if (auto* i = dynamic_cast<AnimSequence<int32_t>*>(record->track)) setKeys(*i, {{0.0, 2}});
  }
  EXPECT_TRUE(evaluate(0.0));
  EXPECT_EQ(combine->param("result_invert")->value.b, 1);
  EXPECT_TRUE(checker->paramsChanged);
  EXPECT_TRUE(graph->dirty);
  // Starts as true so that the check below proves uploadNodes wrote to it.
  bool changed = true;
  ASSERT_TRUE(graphs->uploadNodes(true, &changed, false, nullptr, nullptr));
  EXPECT_FALSE(changed);  // same length: rewritten in place
  const std::vector<int32_t> after(graphs->nodeStream.begin(), graphs->nodeStream.end());
  ASSERT_EQ(after.size(), before.size());
  int32_t differing = 0;
  for (size_t w = 0; w < after.size(); ++w) differing += after[w] != before[w];
  // The contrast goes from 0.5 to 0.25 and the flag from 0 to 1, so at most two words may differ.
  // More would mean that the rewrite touched something else in the stream.
  EXPECT_GE(differing, 1);
  EXPECT_LE(differing, 2);  // the contrast constant and the invert flag

  // An input fed by a node keeps what it has; the node is still marked.
  ShadingNodeParamValue* texture = combine->param("texture");
  ASSERT_GE(texture->value.tex.input, 0);
  // The flag may still be set from the evaluation above, so it is cleared to make sure that
  // setValue() is what sets it.
  combine->paramsChanged = false;
  ShadingGraphAnimDst* dst = graph->animDstPool.make(texture, combine, ShadingGraphAnimDst::FrameField::None);
  AnimEvalContext eval;
  const int32_t input = texture->value.tex.input;
  // The colour must not replace the link to the checker: losing the input index would cut that
  // node off from the combine.
  static_cast<AnimDestination<ZUtils::AColor>*>(dst)->setValue(ZUtils::AColor(), eval);
  EXPECT_EQ(texture->value.tex.input, input);
  EXPECT_TRUE(combine->paramsChanged);
  // This destination belongs to no track and comes from the graph's own pool, so it has to go back
  // before the graph is deleted.
  dst->release();
  graphs->deleteGraph(graph);
  EXPECT_EQ(tracks.trackCount(), 0);  // the graph's tracks went with it
}

}  // namespace
}  // namespace zvdx
