#pragma once
// The shipped sample room rendered by a core at a small size, with the
// frame's compute work (light-cache reset and update, prepare, adaptive
// tiles, light presampling) on the device passes the frame runs it on, and readers of what
// the frames leave in the device's buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/sample_room.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/light_resampling_kernels.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

class SampleRoomRenderTest : public PipelineSlotCoreTest {
 protected:
  static constexpr int kWidth = 96, kHeight = 54;  // 12 x 7 tiles, the last row of tiles cut to 6 rows
  // Frames of a brightness comparison: the room's mean then has a standard
  // error of about 0.2 % (0.08 % at 192 frames), far below the 2 % allowed.
  static constexpr int kBrightnessFrames = 48;

  int coreWidth() override { return kWidth; }
  int coreHeight() override { return kHeight; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
  }
  void TearDown() override {
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    PipelineSlotCoreTest::TearDown();
  }

  void loadRoom(const std::string& path = testsupport::sampleRoomPath()) {
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    core->refreshShaderTables();
    Device& device = *devices[0];
    const ID3D12RootSignaturePtr& grs = core->scene->deviceData[0].sceneRootSignature;
    const std::span<const std::byte> shaders[] = {
        kernels::resetLightCacheShader(), kernels::prepareFrameShader(), kernels::presampleLightsShader(),
        kernels::adaptiveTilesShader(), kernels::updateLightCacheShader(), kernels::regirShader()};
    const int passes[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
      device.computePasses[passes[i]].init(direct[0].get(), grs, shaders[i].data(), shaders[i].size());
    ASSERT_EQ(core->renderWidth, kWidth);
    ASSERT_EQ(core->renderHeight, kHeight);
  }

  void render(int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  }
  // The same samples where only the accumulation is read: the chain
  // composes the last frame only.
  void renderComposingTheLast(int frames) {
    core->composeIntervalMs = std::numeric_limits<int32_t>::max();
    for (int i = 1; i <= frames; ++i) {
      if (i == frames) core->composeNextFrame();
      const int status = core->renderFrame(0, nullptr, nullptr);
      if (status != (i == frames ? 0 : 5)) {
        core->composeIntervalMs = 0;
        FAIL() << "frame " << i << " answered " << status;
      }
    }
    core->composeIntervalMs = 0;
  }

  std::vector<uint32_t> words(ID3D12Resource* buffer) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), 4 * out.size());
    return out;
  }
  const SceneDeviceBuffers& buffers() { return core->scene->deviceData[0].buffers; }

  // The last frame's beauty as linear RGBA.
  std::vector<float> beauty() { return readHalf4(core->outputBuffer(0, core->frameSlot ^ 1, kOutputBeauty)); }

  // The image's mean luminance and its standard error from the pixels'
  // "Noise Level" (the variance of each pixel's mean).
  struct Mean {
    double value = 0.0, standardError = 0.0;
  };
  Mean imageMean() {
    const std::vector<float> image = beauty();
    const std::vector<uint8_t> noise =
        readBytes(core->outputBuffer(0, core->frameSlot ^ 1, kOutputNoiseLevel));
    const size_t P = size_t(kWidth) * kHeight;
    EXPECT_GE(image.size(), 4 * P);
    EXPECT_GE(noise.size(), 4 * P);
    double sum = 0.0, variance = 0.0;
    for (size_t p = 0; p < P && 4 * p + 3 < image.size() && 4 * p + 4 <= noise.size(); ++p) {
      sum += 0.2126 * image[4 * p] + 0.7152 * image[4 * p + 1] + 0.0722 * image[4 * p + 2];
      float v;
      std::memcpy(&v, noise.data() + 4 * p, 4);
      variance += v;
    }
    return {sum / double(P), std::sqrt(variance) / double(P)};
  }

  // After a render of the same samples and seed with a setting off (its
  // image and mean given): the last frame is another image, of the same
  // brightness within 2 % (the standard errors are far below that).
  void expectAnotherImageOfTheSameBrightness(const std::vector<float>& plainImage, const Mean& plain,
                                             const char* what) {
    const std::vector<float> image = beauty();
    ASSERT_EQ(image.size(), plainImage.size());
    size_t differing = 0;
    for (size_t i = 0; i < image.size(); ++i) differing += image[i] != plainImage[i];
    EXPECT_GT(differing, image.size() / 4);
    const Mean other = imageMean();
    EXPECT_LT(plain.standardError, 0.005 * plain.value);
    EXPECT_NEAR(other.value, plain.value, 0.02 * plain.value);
    ::testing::Test::RecordProperty(
        "means", std::to_string(plain.value) + " plain, " + std::to_string(other.value) + " " + what);
  }

  std::unique_ptr<MaterialManager> materials;
};

}  // namespace zvdx::testing
