// The textured box of the glTF samples imported and rendered through the
// core: its faces show CesiumLogoFlat.png (the sky blue and the hill green
// of the logo) under the environment light. The image is written as a PNG
// file to look at (the test's "png" property).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

const char kBoxTexturedPath[] = "/usr/share/assimp/models/glTF2/BoxTextured-glTF/BoxTextured.gltf";

class GltfBoxRender : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 96; }
  int coreHeight() override { return 96; }
  bool createCoreInSetUp() override { return false; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    if (!std::filesystem::exists(kBoxTexturedPath)) GTEST_SKIP() << "assimp-testmodels missing";
    // As the hub: its managers exist before the core and its scene.
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    hub.materials = materials.get();
    hub.textureManager = textures.get();
    makeCore();
  }
  void TearDown() override {
    // The imported materials hold handles of the texture manager: they go
    // first; the scene gives its instances' uses back before the managers go.
    if (core && materials)
      for (int32_t p = 0; p < materials->brdfCount(); ++p) materials->releaseMaterialSlot(~p);
    core.reset();
    hub.materials = nullptr;
    hub.textureManager = nullptr;
    materials.reset();
    textures.reset();
    PipelineSlotCoreTest::TearDown();
  }
  std::unique_ptr<MaterialManager> materials;
  std::unique_ptr<TextureManager> textures;
};

TEST_F(GltfBoxRender, FacesShowTheLogoTexture) {
  Scene::LoadParams params;
  Scene::LoadResult result;
  ASSERT_TRUE(core->loadScene(kBoxTexturedPath, -1, params, result));
  Scene& scene = *core->scene;
  CameraParams& camera = *scene.currentCameraParams();
  camera.upAxis = 0;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = ZUtils::Vector(1.1f, 0.9f, 1.6f);
  camera.lookAt(ZUtils::Vector(0.0f, 0.0f, 0.0f));
  camera.changed = 1;
  // The box's one material, counted by its instance: used, so its texture uploads.
  ASSERT_EQ(materials->brdfCount(), 1);
  ASSERT_EQ(materials->getMaterial(~0)->staticTextures.count, 1);
  EXPECT_EQ(materials->getMaterial(~0)->useCount, 1);
  ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
  ASSERT_NO_FATAL_FAILURE(createScenePipeline());
  core->refreshShaderTables();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  const int W = core->renderWidth, H = core->renderHeight;
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));

  // The logo's sky is blue over red, its hills green over both; an untextured
  // box would show one grey.
  int sky = 0, hills = 0;
  for (size_t p = 0; p < size_t(W) * size_t(H); ++p) {
    const float r = beauty[4 * p], g = beauty[4 * p + 1], b = beauty[4 * p + 2];
    sky += b > 1.3f * r && b > g;
    hills += g > 1.3f * r && g > 1.3f * b;
  }
  RecordProperty("sky_pixels", sky);
  RecordProperty("hill_pixels", hills);
  EXPECT_GT(sky, W * H / 50);
  EXPECT_GT(hills, W * H / 50);

  std::vector<uint8_t> png(4 * size_t(W) * size_t(H));
  for (size_t p = 0; p < size_t(W) * size_t(H); ++p) {
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(beauty[4 * p + c], 0.0f, 1.0f);
      const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
      png[4 * p + c] = uint8_t(std::lround(255.0f * e));
    }
    png[4 * p + 3] = 255;
  }
  const std::string image = ::testing::TempDir() + "solvane_gltf_box.png";
  ImageDescriptor descriptor;
  descriptor.width = uint32_t(W);
  descriptor.height = uint32_t(H);
  EXPECT_FALSE(::SavePNGFile(image.c_str(), toImageDescription(descriptor), png.data())) << image;
  RecordProperty("png", image);
}

}  // namespace
}  // namespace zvdx::testing
