// Texture-only records of lights and displaced meshes, and the records of
// imported materials.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/zorv_text_scene.h"
#include "utils/core/lookup3.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Exercises two ways of making BRDF records that bypass the usual conversion of a material
// plug-in. addTextureMaterial turns a texture parameter of a light or mesh into a record, shared
// by texture and asset. createImportedMaterial hands out a record for the caller to fill, and
// finishImportedMaterial then derives inputs and graphs from its blocks, so the two must be called
// in that order. In this scene "to_checker" feeds both a light and a mesh, to show the sharing,
// while "to_other" stays separate.
constexpr const char* kToScene = R"(
TexChecker "to_checker" { contrast = float 0.5; }
TexChecker "to_other" {}
LightRectangle "to_light" { use_rect_tex = bool 1; rect_tex = ref "to_checker"; }
GeomDisplacedMesh "to_displaced" { displacement_tex_color = ref "to_checker"; }
GeomDisplacedMesh "to_other_displaced" { displacement_tex_color = ref "to_other"; }
LightRectangle "to_plain" {}
BRDFDiffuse "to_brdf" {}
)";

// Runs without devices and without a texture manager; the graph manager is real, since textured
// inputs need nodes. The context stands for scene 0 and asset 0, and tests change the asset to get
// separate records.
class TextureOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    rows = std::make_unique<testsupport::RowsManager>(zorv::catalogue::types());
    graphs = std::make_unique<ShadingGraphManager>(ZUtils::Table<Device*, 100>(), rows->manager);
    materials =
        std::make_unique<MaterialManager>(ZUtils::Table<Device*, 100>(), nullptr, nullptr, graphs.get());
    scene = std::make_unique<testsupport::TextScene>(*rows, kToScene);
    ASSERT_FALSE(scene->error) << scene->error.toString().ptr();
    context.sceneId = 0;
    context.assetIndex = 0;
  }
  // The material manager goes before the graph manager it points to, and the rows go last because
  // the scene and the graphs rest on them.
  void TearDown() override {
    materials.reset();
    graphs.reset();
    scene.reset();
    rows.reset();
  }
  // Kind 0 is a light texture and kind 1 a displacement. The result is a BRDF position, not the
  // complemented index that getMaterialIndex gives, so getMaterial needs ~result while brdfRecord
  // takes it directly.
  int32_t add(int32_t kind, const char* plugin, const char* param) {
    return materials->addTextureMaterial(kind, scene->find(plugin), param, context, anim);
  }

  testing::LogCapture log;
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<testsupport::TextScene> scene;
  std::unique_ptr<ShadingGraphManager> graphs;
  std::unique_ptr<MaterialManager> materials;
  MaterialContext context;
  AnimBindContext anim;
};

TEST_F(TextureOnly, OneRecordPerTexturePluginAndAssetTheFirstKindWins) {
  const int32_t light = add(0, "to_light", "rect_tex");
  ASSERT_NE(light, kInvalidMaterialIndex);
  ASSERT_GE(light, 0);  // a BRDF position
  // The mesh uses the same texture plug-in in the same asset, so it gets the light's record. The
  // flags checked next show that the record keeps the kind it was made with.
  EXPECT_EQ(add(1, "to_displaced", "displacement_tex_color"), light);
  const MaterialManager::MaterialEx& ex = *materials->getMaterial(~light);
  EXPECT_TRUE(ex.lightTexture);
  EXPECT_FALSE(ex.displacementTexture);
  ASSERT_NE(ex.graphs[0], nullptr);
  // The graph stores the plain BRDF position, not its complement.
  EXPECT_EQ(ex.graphs[0]->materialIndex, light);
  EXPECT_TRUE(ex.graphs[0]->noMipMaps);
  const HLSLBRDFData& r = *materials->brdfRecord(light);
  // A node of 0 or more means a graph drives the input, while -1 leaves it to the constant value.
  EXPECT_GE(r.inputs[0].node, 0);  // the texture
  EXPECT_GE(r.inputs[2].node, 0);  // its alpha

  const int32_t displacement = add(1, "to_other_displaced", "displacement_tex_color");
  ASSERT_NE(displacement, kInvalidMaterialIndex);
  EXPECT_NE(displacement, light);
  const MaterialManager::MaterialEx& dx = *materials->getMaterial(~displacement);
  EXPECT_TRUE(dx.displacementTexture);
  EXPECT_EQ(dx.graphs[0]->geometryKey, displacement);
  EXPECT_EQ(materials->brdfRecord(displacement)->inputs[2].node, -1);  // no alpha

  // The asset is part of the key, so the same texture gives a second record here.
  context.assetIndex = 1;
  EXPECT_NE(add(0, "to_light", "rect_tex"), light);
}

TEST_F(TextureOnly, WithoutATextureOrAKindThereIsNoRecord) {
  // Kind 2 is neither a light nor a displacement, and nothing is cached yet, so it is refused.
  EXPECT_EQ(add(2, "to_displaced", "displacement_tex_color"), kInvalidMaterialIndex);
  EXPECT_EQ(add(0, "to_plain", "rect_tex"), kInvalidMaterialIndex);  // no texture connected
  EXPECT_EQ(add(0, "to_light", ""), kInvalidMaterialIndex);
  EXPECT_EQ(add(0, "to_light", nullptr), kInvalidMaterialIndex);
  // The refused calls must not leave a half-made record behind.
  EXPECT_EQ(materials->liveBRDFCount(), 0);
  // Once cached, any kind finds the record.
  const int32_t light = add(0, "to_light", "rect_tex");
  // The cache is consulted before the kind is judged, so the call refused above now succeeds.
  EXPECT_EQ(add(2, "to_displaced", "displacement_tex_color"), light);
}

TEST_F(TextureOnly, ClayModeLeavesTextureOnlyRecords) {
  const int32_t light = add(0, "to_light", "rect_tex");
  const int32_t displacement = add(1, "to_other_displaced", "displacement_tex_color");
  // getMaterialIndex answers a plain BRDF with ~position; complementing it again gives the
  // position, comparable with the two above.
  const int32_t ordinary = ~materials->getMaterialIndex(scene->find("to_brdf"), context, anim);
  PropertyDescriptionsManager descriptions;
  RendererOptionsImpl::createRendererOptionsPropertyDescs(descriptions);
  RendererOptionsImpl options(descriptions);
  materials->setSceneRendererOptions(0, &options);
  options.enable_material_override->setValue(Variant(true));
  options.mtl_override_color->setValue(Variant(ZUtils::Color(0.2f, 0.3f, 0.4f)));
  // applyMaterialOverride edits the array it is given, so it works on a copy and the stored
  // records remain as the reference for the comparison.
  std::vector<HLSLBRDFData> copy(size_t(materials->brdfCount()));
  std::memcpy(static_cast<void*>(copy.data()), materials->brdfRecord(0), copy.size() * sizeof(HLSLBRDFData));
  materials->applyMaterialOverride(copy.data(), int32_t(copy.size()));
  for (int32_t p : {light, displacement})
    EXPECT_EQ(std::memcmp(&copy[size_t(p)], materials->brdfRecord(p), sizeof(HLSLBRDFData)), 0) << p;
  EXPECT_EQ(copy[size_t(ordinary)].inputs[0].value[0], 0.2f);
  // The options live on this function's stack but the manager lives until TearDown, so the pointer
  // is taken back before they are destroyed.
  materials->setSceneRendererOptions(0, nullptr);
}

TEST_F(TextureOnly, ImportedMaterialsHashTheirNameWithTheirAsset) {
  const auto lookup = [](const void* data, size_t n) { return ZUtils::hashlittle(data, n, 0); };
  // `integer` is the value hashed for the asset: 17 for asset 0 and 17 + 256 = 273 for asset 1.
  const struct {
    int32_t asset;
    int32_t integer;
  } cases[] = {{0, 17}, {1, 273}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    MaterialContext imported = context;
    imported.assetIndex = c.asset;
    HLSLBRDFData* record = nullptr;
    const int32_t index = materials->createImportedMaterial("abc", imported, record);
    ASSERT_LT(index, 0);
    ASSERT_EQ(record, materials->brdfRecord(~index));
    // The hash of the three characters, without the terminating zero, is XORed with the hash of
    // the 4-byte integer, and the low 24 bits are kept. The same name in another asset therefore
    // hashes different input.
    EXPECT_EQ(record->materialHash, (lookup("abc", 3) ^ lookup(&c.integer, 4)) & 0xFFFFFFu);
    const MaterialManager::MaterialEx& ex = *materials->getMaterial(index);
    EXPECT_EQ(ex.kind, 1);
    EXPECT_STREQ(ex.sceneName.ptr(), "abc");
    EXPECT_EQ(ex.assetIndex, c.asset);
  }
  // Imported materials are not entered in the plug-in cache, so each is reachable just through its
  // returned index.
  EXPECT_EQ(materials->cachedMaterialCount(), 0);
}

// `record` is pointed at the newest record by each create call, so one material's checks are
// finished before the next is created.
TEST_F(TextureOnly, ImportedBlocksBecomeInputsAndTexturedOnesNodes) {
  HLSLBRDFData* record = nullptr;
  const int32_t plain = materials->createImportedMaterial("plain", context, record);
  record->blocks[0].value[0] = 0.7f;
  // Called after the block is filled in, because it copies block values into the inputs. With no
  // textured block it builds no graph, and every input keeps node -1.
  materials->finishImportedMaterial(plain, {});
  const MaterialManager::MaterialEx& ex = *materials->getMaterial(plain);
  EXPECT_EQ(ex.graphs[0], nullptr);
  EXPECT_EQ(ex.graphs[2], nullptr);
  for (int k = 0; k < HLSLBRDFData::kInputCount; ++k) EXPECT_EQ(record->inputs[k].node, -1) << k;
  EXPECT_EQ(record->inputs[0].value[0], 0.7f);

  const int32_t textured = materials->createImportedMaterial("textured", context, record);
  // One ordinary block and the opacity block get textures. Input 4 must receive a node while input
  // 0 stays constant, so nodes go to textured blocks and not to the whole record.
  record->blocks[4].textureIndex = 3;
  record->blocks[HLSLBRDFData::kOpacityBlock].textureIndex = 2;
  materials->finishImportedMaterial(textured, {});
  const MaterialManager::MaterialEx& tx = *materials->getMaterial(textured);
  ASSERT_NE(tx.graphs[0], nullptr);
  EXPECT_GE(record->inputs[4].node, 0);
  EXPECT_EQ(record->inputs[0].node, -1);
  EXPECT_TRUE(tx.uvSet.flags & 0x10000);  // textured opacity

  const int32_t normal = materials->createImportedMaterial("normal", context, record);
  record->blocks[HLSLBRDFData::kNormalMapBlock].textureIndex = 1;
  materials->finishImportedMaterial(normal, {});
  const MaterialManager::MaterialEx& nx = *materials->getMaterial(normal);
  // The normal map has its own graph at index 2, apart from the inputs' graph at index 0, and its
  // node is recorded in normalMapNode.
  ASSERT_NE(nx.graphs[2], nullptr);
  EXPECT_GE(record->normalMapNode, 0);
  EXPECT_TRUE(record->brdfFlags & 0x80000000u);
  EXPECT_TRUE(nx.uvSet.perObjectMerge);

  materials->finishImportedMaterial(0, {});  // not a BRDF record: ignored
  // The complement of the BRDF count names the position one past the last record, the smallest
  // position out of range.
  materials->finishImportedMaterial(~materials->brdfCount(), {});
}

}  // namespace
}  // namespace zvdx
