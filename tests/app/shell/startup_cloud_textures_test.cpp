// The cloud and atmosphere textures through the application's start-up: none
// read while the environment is not the sun and sky; then read once from the
// built-in resources into the scene's cloud manager, decoded without a
// texture error, and shown in the scene heap's cloud slots once the frames
// have put them on the device.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/started_app.h"
#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_object.h"
#include "test_data_dir.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/renderer_options_impl.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using StartupCloudTexturesTest = StartedAppTest;

TEST_F(StartupCloudTexturesTest, Startup_LoadsTheBuiltInCloudTexturesOnceTheSunAndSkyNeedsThemAndBindsThemWhenResident) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::Scene* scene = app->core() ? app->core()->scene : nullptr;
  ASSERT_NE(scene, nullptr);
  zvdx::TextureManager* textures = scene->textureManager;
  ASSERT_NE(textures, nullptr);
  zvdx::Property* mode = app->core()->rendererOptions->env_use_texture;
  ASSERT_NE(mode, nullptr);
  // The start-up itself reads none; nor do frames of another environment.
  EXPECT_FALSE(scene->cloudManager.loaded());
  mode->setValue(zvdx::Variant(int32_t(0)));
  ASSERT_TRUE(tickFrames(2));
  textures->waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_FALSE(scene->cloudManager.loaded());
  for (int32_t k = 0; k < zvdx::CloudManager::kTextureCount; ++k)
    EXPECT_EQ(scene->cloudManager.texture(zvdx::CloudManager::Texture(k)).index, -1) << k;

  // The first frame with the sun and sky reads them.
  mode->setValue(zvdx::Variant(int32_t(2)));
  ASSERT_TRUE(tickFrames(1));
  EXPECT_TRUE(scene->cloudManager.loaded());
  textures->waitForTextureLoads(false, nullptr, nullptr);

  for (int32_t k = 0; k < zvdx::CloudManager::kTextureCount; ++k) {
    SCOPED_TRACE(k);
    const zvdx::TextureHandle& handle = scene->cloudManager.texture(zvdx::CloudManager::Texture(k));
    ASSERT_NE(handle.index, -1);
    zvdx::TextureData data;
    ASSERT_TRUE(textures->getTextureData(handle.index, data));
    EXPECT_TRUE(data.hasLevelZero());
  }
  // The tables hold the shipped files' bytes; the noise volume its rows,
  // each padded to the upload pitch.
  const auto shipped = [](const char* name) {
    std::ifstream in(std::string(SOLVANE_TEST_DATA_DIR) + "/../../res/cloud_textures/" + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    zvdx::CloudManager::Texture texture;
    const char* file;
  } tables[] = {{zvdx::CloudManager::kTransmittance, "transmittance.raw"},
                {zvdx::CloudManager::kScattering, "inscatter.raw"},
                {zvdx::CloudManager::kIrradiance, "irradiance.raw"}};
  for (const auto& table : tables) {
    SCOPED_TRACE(table.file);
    const std::vector<char> bytes = shipped(table.file);
    zvdx::TextureData data;
    ASSERT_TRUE(textures->getTextureData(scene->cloudManager.texture(table.texture).index, data));
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(data.pixelsFloat.count() * sizeof(float), bytes.size());
    EXPECT_EQ(std::memcmp(data.pixelsFloat.data(), bytes.data(), bytes.size()), 0);
  }
  {
    const std::vector<char> noise = shipped("cloudShape.raw");
    zvdx::TextureData data;
    ASSERT_TRUE(textures->getTextureData(scene->cloudManager.texture(zvdx::CloudManager::kNoise).index, data));
    ASSERT_EQ(noise.size(), size_t(128 * 128 * 128));
    ASSERT_EQ(data.pixels8.count(), size_t(128 * 128 * 256));
    for (size_t row = 0; row < 128 * 128; ++row)
      ASSERT_EQ(std::memcmp(data.pixels8.data() + row * 256, noise.data() + row * 128, 128), 0) << row;
  }
  // Loaded once: one 128^3 noise volume among the manager's slots.
  int volumes = 0;
  for (int32_t s = 0; s < textures->slotCount(); ++s) {
    zvdx::TextureData data;
    if (textures->referenceCount(s) > 0 && textures->getTextureData(s, data))
      volumes += data.depth == 128 && data.mipWidth[0] == 128 && data.mipHeight[0] == 128;
  }
  EXPECT_EQ(volumes, 1);

  ASSERT_TRUE(tickFrames(2));
  const std::string log = debugLog();
  EXPECT_EQ(log.find("zvdx::CloudManager"), std::string::npos) << log;
  EXPECT_EQ(log.find("Loading '"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to allocate"), std::string::npos) << log;

  ASSERT_FALSE(scene->deviceData.count == 0);
  const d3d12::DescriptorHeap* heap = d3d12::DescriptorHeap::from(scene->deviceData[0].sceneDescriptorHeap.get());
  ASSERT_NE(heap, nullptr);
  const char16_t* names[] = {u"[Clouds] High Res Noise", u"[Clouds] Curl",          u"[Clouds] Weather",
                             u"[Clouds] Cirrus",         u"[Clouds] Transmittance", u"[Clouds] Scattering",
                             u"[Clouds] Irradiance"};
  for (int32_t k = 0; k < zvdx::CloudManager::kTextureCount; ++k) {
    SCOPED_TRACE(k);
    const d3d12::Descriptor& view = *heap->at(UINT(110 + k));
    ASSERT_NE(view.resource, nullptr);
    const ID3D12ResourcePtr resident = textures->getResidentTexture(
        scene->cloudManager.texture(zvdx::CloudManager::Texture(k)).index, 0, nullptr);
    EXPECT_EQ(view.resource, resident.get());
    EXPECT_EQ(d3d12::objectName(view.resource), names[k]);
  }
}

}  // namespace
}  // namespace apptest
