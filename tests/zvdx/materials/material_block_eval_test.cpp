// A bitmap texture block evaluated as the path tracer's material evaluation
// reads it, against the graph `addTextureParamGraph` builds of the same
// block run through the node-stream evaluator and the coordinate and bitmap
// nodes: equal on a grid of coordinates, both sampling UV.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/rgba8_fetch_texture.h"
#include "support/shading_graph_building.h"
#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

TEST(MaterialBlockEval, BitmapBlockEqualsItsGraphOnAGrid) {
  const std::string png = testsupport::assimpModel("glTF2/textureTransform/UV.png");
  if (!testsupport::fileThere(png)) GTEST_SKIP() << "assimp-testmodels missing";
  uint32_t w = 0, h = 0;
  testsupport::pillowSize(png, w, h);
  const std::string rgba = testsupport::pillowPixels(png);
  ASSERT_GT(w, 0u);
  ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
  testing::Rgba8FetchTexture texture(w, h, rgba);
  kernels::TextureFetcher fetcher(texture.bindings);
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};

  const struct {
    const char* what;
    float repeat[2], offset[2];
    uint32_t crop;
    int32_t channel;
    float multiplier, resultMultiplier;
  } cases[] = {
      {"placed", {2.0f, 3.0f}, {0.1f, 0.2f}, 0, 0, 1.0f, 1.0f},
      {"crop in u and v",
       {0.8f, 1.25f},
       {0.1f, -0.2f},
       HLSLTextureParam::kCropU | HLSLTextureParam::kCropV,
       0,
       0.7f,
       0.9f},
      {"crop in u, second channel", {1.5f, 0.5f}, {-0.25f, 0.3f}, HLSLTextureParam::kCropU, 1, 1.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HLSLTextureParam block;
    block.setDefaults(false, 0.0f);
    block.value[0] = 0.2f;
    block.value[1] = 0.4f;
    block.value[2] = 0.6f;
    block.setTransferMode(2);
    block.textureIndex = 0;
    block.multiplier = c.multiplier;
    block.resultMultiplier = c.resultMultiplier;
    block.repeatU = c.repeat[0];
    block.repeatV = c.repeat[1];
    block.offsetU = c.offset[0];
    block.offsetV = c.offset[1];
    block.flags |= c.crop;
    block.uvChannel = c.channel;

    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* out = addTextureParamGraph(*g, block, false);
    ASSERT_NE(out, nullptr);
    g->finalize("block test", false);
    ZUtils::Table<int32_t, 0> words;
    ASSERT_TRUE(g->serialize(words, false, nullptr, false));
    const std::vector<int32_t> stream(words.begin(), words.end());

    int cropped = 0, textured = 0;
    for (int i = 0; i <= 12; ++i) {
      for (int j = 0; j <= 12; ++j) {
        const float u = -0.6f + 1.9f * float(i) / 12.0f, v = -0.45f + 1.85f * float(j) / 12.0f;
        kernels::PayloadShadingNode p{};
        for (uint32_t k = 0; k < kernels::kShadingUVChannels; ++k) {
          // Channel 1 elsewhere, so that the channel is seen to matter.
          p.uvw[k][0] = k == 1 ? 1.0f - u : u;
          p.uvw[k][1] = k == 1 ? v * 0.5f : v;
        }
        p.normal[2] = p.viewDir[2] = 1.0f;
        p.textures = &fetcher;
        std::vector<float> slots(64, 0.0f);
        p.nodes = stream.data();
        p.nodeWordCount = uint32_t(stream.size());
        p.localResults = slots.data();
        p.localResultCount = uint32_t(slots.size());
        testing::NodeCallableContext context;
        kernels::evaluateShadingGraph(p, context, g->streamStart);
        const float* graph = slots.data() + out->slot;

        kernels::MaterialInputContext mc;
        mc.textures = &fetcher;
        for (int k = 0; k < 2; ++k) {
          mc.uv[k][0] = p.uvw[k][0];
          mc.uv[k][1] = p.uvw[k][1];
        }
        const kernels::PtVec3 b = kernels::evaluateTextureBlock(block, mc);
        const float pu = mc.uv[c.channel][0] * c.repeat[0] + c.offset[0];
        const float pv = mc.uv[c.channel][1] * c.repeat[1] + c.offset[1];
        cropped += ((c.crop & HLSLTextureParam::kCropU) && (pu < 0 || pu > 1)) ||
                   ((c.crop & HLSLTextureParam::kCropV) && (pv < 0 || pv > 1));
        // The texture shows: the result moves off the block's own value.
        textured += std::fabs(b.x - block.value[0] * block.resultMultiplier) +
                        std::fabs(b.y - block.value[1] * block.resultMultiplier) >
                    0.05f;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], graph[k], 2e-3f) << u << ", " << v << " channel " << k;
      }
    }
    if (c.crop) EXPECT_GT(cropped, 10);
    EXPECT_GT(textured, 40);
  }
}

// The record an imported glTF material gets for its base colour texture
// (CesiumLogoFlat.png, sRGB): input 0 read through its graph node and through
// its block (the node taken away) is the same colour at every coordinate.
TEST(MaterialBlockEval, ImportedBaseColourReadsAlikeByGraphAndBlock) {
  const std::string png = testsupport::assimpModel("glTF2/BoxTextured-glTF/CesiumLogoFlat.png");
  if (!testsupport::fileThere(png)) GTEST_SKIP() << "assimp-testmodels missing";
  uint32_t w = 0, h = 0;
  testsupport::pillowSize(png, w, h);
  const std::string rgba = testsupport::pillowPixels(png);
  ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
  testing::Rgba8FetchTexture texture(w, h, rgba);
  kernels::TextureFetcher fetcher(texture.bindings);
  ShadingGraphManager graphs{ZUtils::Table<Device*, 100>(), nullptr};
  MaterialManager materials(ZUtils::Table<Device*, 100>(), nullptr, nullptr, &graphs);
  MaterialContext context;
  context.sceneId = 0;
  context.assetIndex = 0;
  HLSLBRDFData* record = nullptr;
  const int32_t index = materials.createImportedMaterial("Texture", context, record);
  ASSERT_NE(record, nullptr);
  // As the model import fills a base colour texture.
  HLSLTextureParam& block = record->blocks[0];
  block.value[0] = block.value[1] = block.value[2] = 1.0f;
  block.setTransferMode(2);
  block.textureIndex = 0;
  block.multiplier = 1.0f;
  materials.finishImportedMaterial(index, {});
  ShadingGraph* g = materials.getMaterial(index)->graphs[0];
  ASSERT_NE(g, nullptr);
  ASSERT_GE(record->inputs[0].node, 0);
  ZUtils::Table<int32_t, 0> words;
  ASSERT_TRUE(g->serialize(words, false, nullptr, false));
  const std::vector<int32_t> stream(words.begin(), words.end());
  HLSLBRDFData blockOnly = *record;
  blockOnly.inputs[0].node = -1;

  float spread = 0.0f;
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j <= 16; ++j) {
      const float u = float(i) / 16.0f, v = float(j) / 16.0f;
      kernels::PayloadShadingNode p{};
      for (uint32_t k = 0; k < kernels::kShadingUVChannels; ++k) {
        p.uvw[k][0] = u;
        p.uvw[k][1] = v;
      }
      p.normal[2] = p.viewDir[2] = 1.0f;
      p.textures = &fetcher;
      std::vector<float> slots(size_t(g->totalSlots) + 64, 0.0f);
      p.nodes = stream.data();
      p.nodeWordCount = uint32_t(stream.size());
      p.localResults = slots.data();
      p.localResultCount = uint32_t(slots.size());
      testing::NodeCallableContext callables;
      kernels::evaluateShadingGraph(p, callables, g->streamStart);

      kernels::MaterialInputContext mc;
      mc.textures = &fetcher;
      mc.uv[0][0] = u;
      mc.uv[0][1] = v;
      mc.graphResults = slots.data();
      mc.graphResultCount = uint32_t(slots.size());
      const kernels::PtVec3 byGraph = kernels::evaluateMaterialInput(*record, 0, mc);
      const kernels::PtVec3 byBlock = kernels::evaluateMaterialInput(blockOnly, 0, mc);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(byGraph[k], byBlock[k], 2e-3f) << u << ", " << v << " channel " << k;
      spread = std::max(spread, std::fabs(byBlock.z - byBlock.y));
    }
  }
  EXPECT_GT(spread, 0.2f);  // the logo's blue and green, not one colour
}

// A block whose texture slot holds no image (its file could not be loaded,
// here a slot past the one bound) reads as a block without a texture: its
// own value, through the block and through the graph an imported material
// builds of it; an opacity block so is opaque. The bound slot still shows.
TEST(MaterialBlockEval, ATextureWithoutImageLeavesTheBlocksOwnValue) {
  const std::string rgba(4 * 4 * 4, char(10));  // a dark 4 x 4 texture
  testing::Rgba8FetchTexture texture(4, 4, rgba);
  kernels::TextureFetcher fetcher(texture.bindings);
  kernels::MaterialInputContext c;
  c.textures = &fetcher;
  c.uv[0][0] = c.uv[0][1] = 0.5f;
  const float graph[3] = {0.0f, 0.0f, 0.0f};  // the graph's result: the empty slot's black
  c.graphResults = graph;
  c.graphResultCount = 3;

  HLSLBRDFData record;
  record.setDefaults();
  const float own[3] = {0.2f, 0.5f, 0.8f};
  for (int k = 0; k < 3; ++k) record.inputs[0].value[k] = record.blocks[0].value[k] = own[k];
  record.blocks[0].multiplier = 1.0f;
  record.inputs[0].node = 0;
  HLSLTextureParam& opacity = record.blocks[HLSLBRDFData::kOpacityBlock];
  opacity.multiplier = 1.0f;

  for (const int32_t slot : {1, 7}) {
    SCOPED_TRACE(slot);
    record.blocks[0].textureIndex = opacity.textureIndex = slot;
    const kernels::PtVec3 block = kernels::evaluateTextureBlock(record.blocks[0], c);
    const kernels::PtVec3 input = kernels::evaluateMaterialInput(record, 0, c);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(block[k], own[k]);
      EXPECT_FLOAT_EQ(input[k], own[k]);
    }
    EXPECT_FLOAT_EQ(kernels::evaluateOpacity(record, c), 1.0f);
  }
  record.blocks[0].textureIndex = 0;
  EXPECT_LT(kernels::evaluateTextureBlock(record.blocks[0], c).z, 0.1f) << "the bound texture's dark texels";
  EXPECT_FLOAT_EQ(kernels::evaluateMaterialInput(record, 0, c).z, 0.0f) << "the graph's result";
}

}  // namespace
}  // namespace zvdx
