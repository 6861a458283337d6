// The instances of a translated scene count their materials' uses in the
// hub's material manager: a material is used while a node shows it, its
// bitmaps are used (and so uploaded) with it, and its UV-set flags decide
// whether its instances need the any-hit shaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/temp_folder.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Both tests put this text in front of their own nodes: a unit square of two triangles with UV
// channel 1 running from 0 to 1, and a bitmap chain that ends in "tex". The file name is relative,
// so it relies on SetUp writing texel.png into the folder that load() writes the scene to.
const char kPlanes[] =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 3];\n"
    "  map_channels = list [ list [ int 1 vectors [0 0 0 1 0 0 1 1 0 0 1 0] ints [0 1 2 0 2 3] ] ];\n}\n"
    "BitmapBuffer \"buf\" { file = string \"texel.png\"; }\n"
    "TexBitmap \"tex\" { bitmap = ref \"buf\"; }\n";

class SceneMaterialUses : public CoreTest {
 protected:
  // Keeps the base SetUp from making the core, because SetUp below calls makeCore() itself once
  // both managers are set in the hub.
  bool createCoreInSetUp() override { return false; }
  void SetUp() override {
    CoreTest::SetUp();
    // As the hub: its managers exist before the core and its scene.
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, textures.get(), nullptr);
    hub.textureManager = textures.get();
    hub.materials = materials.get();
    makeCore();
    const uint8_t texel[4] = {200, 100, 50, 255};
    ImageDescriptor image;
    image.width = image.height = 1;
    // The error value is true on failure, so ASSERT_FALSE here means the 1x1 PNG was written.
    ASSERT_FALSE(::SavePNGFile((T / "texel.png").c_str(), toImageDescription(image), texel));
  }
  void TearDown() override {
    // The order matters: the core goes while the managers its instances count in still exist, then
    // the hub's raw pointers are cleared, and the material manager goes before the texture manager
    // whose pointer it was given.
    core.reset();  // the scene's instances give their uses back first
    hub.materials = nullptr;
    hub.textureManager = nullptr;
    materials.reset();
    textures.reset();
    CoreTest::TearDown();
  }

  ::testing::AssertionResult load(const std::string& text) {
    const std::string path = T / "scene.zvscene";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // load() opens the same path.
    std::ofstream(path, std::ios::binary) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    core->scene->load(error, path.c_str(), -1, nullptr, nullptr, params, result);
    if (!error) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << testsupport::message(error) << " at " << testsupport::where(error);
  }
  // Walks the records by id, skipping dead objects and null names, and takes the first match. A
  // negative result means there is no such instance, which instanceOf() turns into a null pointer.
  int32_t instanceIdOf(const char* node) const {
    const TransformTree& objects = core->scene->objects;
    for (MovableUID id = 0; id < objects.recordCount(); ++id)
      if (objects.isLiveObject(id) && objects.getName(id).ptr() && std::string(objects.getName(id).ptr()) == node)
        return objects.getInstanceId(id);
    return -1;
  }
  const TLASWrapper::InstanceRecord* instanceOf(const char* node) const {
    const int32_t id = instanceIdOf(node);
    return id < 0 ? nullptr : core->scene->tlas->getInstance(id);
  }
  // Goes from node name to instance record to material: the record holds a packed word, which has
  // to be decoded before it can serve as a material id.
  MaterialManager::MaterialEx* materialOf(const char* node) const {
    const TLASWrapper::InstanceRecord* r = instanceOf(node);
    return r ? materials->getMaterial(decodeMaterialWord(r->materialWord)) : nullptr;
  }

  testsupport::TempFolder T;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<MaterialManager> materials;
};

TEST_F(SceneMaterialUses, NodesCountTheirMaterialAndItsBitmapIsUsedWhileTheyShowIt) {
  ASSERT_TRUE(load(std::string(kPlanes) +
                   "BRDFDiffuse \"brdf\" { color_tex = ref \"tex\"; }\nMtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
                   "Node \"a\" { geometry = ref \"quad\"; material = ref \"mtl\"; }\n"
                   "Node \"b\" { geometry = ref \"quad\"; material = ref \"mtl\"; }\n"));
  MaterialManager::MaterialEx* material = materialOf("a");
  ASSERT_TRUE(material);
  EXPECT_EQ(materialOf("b"), material);
  // Two nodes share one material, and each instance adds one use.
  EXPECT_EQ(material->useCount, 2);
  ASSERT_EQ(material->staticTextures.count, 1);
  // Kept in a local so that the same texture slot can still be asked about after the material has
  // lost its last use.
  const int32_t slot = material->staticTextures[0].index;
  ASSERT_GE(slot, 0);

  // The frame's used flags reach the bitmap, which the upload then takes.
  EXPECT_TRUE(materials->usedDirty);
  // The material's useCount changes as instances come and go, but its used flag and the texture's
  // count are checked only after this call. The texture then counts 1 and not 2: the material uses
  // it once, however many nodes show the material.
  materials->updateUsedFlags();
  EXPECT_TRUE(material->used);
  EXPECT_EQ(textures->useCount(slot), 1);

  // One node gone: still used. Both gone: neither is.
  core->scene->removeInstance(instanceIdOf("a"));
  EXPECT_EQ(material->useCount, 1);
  materials->updateUsedFlags();
  EXPECT_TRUE(material->used);
  // Drops the one instance left, that of "b", so the count goes from 1 to 0, and the next
  // updateUsedFlags() lets go of the bitmap too.
  core->scene->tlas->clear();
  EXPECT_EQ(material->useCount, 0);
  EXPECT_TRUE(materials->usedDirty);
  materials->updateUsedFlags();
  EXPECT_FALSE(material->used);
  EXPECT_EQ(textures->useCount(slot), 0);
}

TEST_F(SceneMaterialUses, ATexturedOpacityMakesItsInstancesNonOpaque) {
  ASSERT_TRUE(load(std::string(kPlanes) +
                   "BRDFZorvMtl \"cut\" { opacity = ref \"tex\"; }\nMtlSingleBRDF \"mtlCut\" { brdf = ref \"cut\"; }\n"
                   "BRDFZorvMtl \"solid\" { }\nMtlSingleBRDF \"mtlSolid\" { brdf = ref \"solid\"; }\n"
                   "Node \"cutNode\" { geometry = ref \"quad\"; material = ref \"mtlCut\"; }\n"
                   "Node \"solidNode\" { geometry = ref \"quad\"; material = ref \"mtlSolid\"; }\n"));
  // The two materials differ only in the opacity texture, so a difference in the flags can come
  // only from there.
  const struct {
    const char* node;
    uint32_t opacity;
  } cases[] = {{"cutNode", InstanceMaterial::kForceNonOpaque}, {"solidNode", InstanceMaterial::kForceOpaque}};
  for (const auto& c : cases) {
    const TLASWrapper::InstanceRecord* r = instanceOf(c.node);
    ASSERT_TRUE(r) << c.node;
    // Masking with both bits makes the equality check two things: the expected bit is set and the
    // opposite one is not.
    EXPECT_EQ(r->instanceFlags & (InstanceMaterial::kForceOpaque | InstanceMaterial::kForceNonOpaque), c.opacity)
        << c.node;
  }
}

}  // namespace
}  // namespace zvdx::testing
