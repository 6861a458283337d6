// The cloud and atmosphere textures through the application's start-up: read
// once from the built-in resources into the scene's cloud manager, decoded
// without a texture error, and shown in the scene heap's cloud slots once
// the frames have put them on the device.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/started_app.h"
#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_object.h"
#include "zvdx/materials/texture_manager.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using StartupCloudTexturesTest = StartedAppTest;

TEST_F(StartupCloudTexturesTest, Startup_LoadsTheBuiltInCloudTexturesOnceAndBindsThemWhenResident) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::Scene* scene = app->core() ? app->core()->scene : nullptr;
  ASSERT_NE(scene, nullptr);
  zvdx::TextureManager* textures = scene->textureManager;
  ASSERT_NE(textures, nullptr);
  textures->waitForTextureLoads(false, nullptr, nullptr);

  for (int32_t k = 0; k < zvdx::CloudManager::kTextureCount; ++k) {
    SCOPED_TRACE(k);
    const zvdx::TextureHandle& handle = scene->cloudManager.texture(zvdx::CloudManager::Texture(k));
    ASSERT_NE(handle.index, -1);
    zvdx::TextureData data;
    ASSERT_TRUE(textures->getTextureData(handle.index, data));
    EXPECT_TRUE(data.hasLevelZero());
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
