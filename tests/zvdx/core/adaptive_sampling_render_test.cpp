// Adaptive sampling on the shipped sample room at a small render size: with
// a noise threshold the frame's adaptive-tiles pass stops the 8 x 8 tiles
// whose error is under it, the path tracer leaves their pixels alone, and
// the image keeps its brightness; with threshold 0 or after a restart every
// pixel is traced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/sample_room.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/frame_work_kernels.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr int kWidth = 96, kHeight = 54;  // 12 x 7 tiles, the last row of tiles cut to 6 rows

class AdaptiveSampling : public PipelineSlotCoreTest {
 protected:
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

  // The room on the GPU with the frame's prepare and adaptive-tiles passes
  // on the device passes the frame runs them on.
  void loadRoom(float threshold) {
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(testsupport::sampleRoomPath().c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    core->refreshShaderTables();
    Device& device = *devices[0];
    const ID3D12RootSignaturePtr& grs = core->scene->deviceData[0].sceneRootSignature;
    const std::span<const std::byte> prepare = kernels::prepareFrameShader(),
                                     tiles = kernels::adaptiveTilesShader();
    device.computePasses[2].init(direct[0].get(), grs, prepare.data(), prepare.size());
    device.computePasses[4].init(direct[0].get(), grs, tiles.data(), tiles.size());
    core->rendererOptions->noise_threshold->setValue(Variant(threshold));
    ASSERT_EQ(core->renderWidth, kWidth);
    ASSERT_EQ(core->renderHeight, kHeight);
  }

  void render(int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  }

  std::vector<uint32_t> words(ID3D12Resource* buffer) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), 4 * out.size());
    return out;
  }
  std::vector<uint32_t> sampleCounts() {
    return words(core->scene->deviceData[0].buffers.counterA.resource.get());
  }
  std::vector<uint32_t> frameState() {
    return words(core->scene->deviceData[0].buffers.frameState.resource.get());
  }

  // The image's mean luminance and its standard error from the pixels'
  // "Noise Level" (the variance of each pixel's mean).
  struct Mean {
    double value = 0.0, standardError = 0.0;
  };
  Mean imageMean() {
    const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot ^ 1, kOutputBeauty));
    const std::vector<uint8_t> noise =
        readBytes(core->outputBuffer(0, core->frameSlot ^ 1, kOutputNoiseLevel));
    const size_t P = size_t(kWidth) * kHeight;
    EXPECT_GE(beauty.size(), 4 * P);
    EXPECT_GE(noise.size(), 4 * P);
    double sum = 0.0, variance = 0.0;
    for (size_t p = 0; p < P && 4 * p + 3 < beauty.size() && 4 * p + 4 <= noise.size(); ++p) {
      sum += 0.2126 * beauty[4 * p] + 0.7152 * beauty[4 * p + 1] + 0.0722 * beauty[4 * p + 2];
      float v;
      std::memcpy(&v, noise.data() + 4 * p, 4);
      variance += v;
    }
    return {sum / double(P), std::sqrt(variance) / double(P)};
  }

  std::unique_ptr<MaterialManager> materials;
};

constexpr uint32_t kTiles = 12 * 7;

TEST_F(AdaptiveSampling, ThresholdZeroTracesEveryPixelEverySample) {
  ASSERT_NO_FATAL_FAILURE(loadRoom(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(24));
  for (uint32_t n : sampleCounts()) ASSERT_EQ(n, 24u);
  // Without a threshold the adaptive-tiles pass does not run: the prepare
  // pass leaves the tiles invalid.
  const std::vector<uint32_t> state = frameState();
  ASSERT_GE(state.size(), kFrameStateHeaderWords + kTiles);
  EXPECT_EQ(state[0], 0u);
  EXPECT_EQ(state[2], 12u);
  EXPECT_EQ(state[3], 7u);
}

TEST_F(AdaptiveSampling, TilesUnderTheThresholdStopAndTheImageKeepsItsBrightness) {
  constexpr int kFrames = 160;
  ASSERT_NO_FATAL_FAILURE(loadRoom(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(kFrames));
  const Mean full = imageMean();

  // A new threshold goes on from the samples there are; this run starts anew.
  core->rendererOptions->noise_threshold->setValue(Variant(0.25f));
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(kFrames));
  const std::vector<uint32_t> counts = sampleCounts();
  const std::vector<uint32_t> state = frameState();
  ASSERT_GE(state.size(), kFrameStateHeaderWords + kTiles);
  EXPECT_EQ(state[0], 1u) << "the tiles of the last frame were written";

  // Every pixel of a tile has the tile's count: at least the minimum, at
  // most every frame's sample; the stopped ones fewer.
  uint64_t traced = 0;
  uint32_t stopped = 0, active = 0;
  for (uint32_t t = 0; t < kTiles; ++t) {
    const uint32_t tx = t % 12, ty = t / 12;
    const uint32_t first = counts[size_t(ty * 8) * kWidth + tx * 8];
    for (uint32_t y = ty * 8; y < std::min<uint32_t>(ty * 8 + 8, kHeight); ++y)
      for (uint32_t x = tx * 8; x < tx * 8 + 8; ++x) ASSERT_EQ(counts[size_t(y) * kWidth + x], first) << t;
    EXPECT_GE(first, kAdaptiveMinSamples);
    EXPECT_LE(first, uint32_t(kFrames));
    const bool isActive = state[kFrameStateHeaderWords + t] == kTileActive;
    if (isActive) {
      ++active;
    } else {
      ++stopped;
      EXPECT_LT(first, uint32_t(kFrames)) << "tile " << t << " stopped before the last frame";
    }
    for (uint32_t y = ty * 8; y < std::min<uint32_t>(ty * 8 + 8, kHeight); ++y) traced += 8 * uint64_t(first);
  }
  EXPECT_EQ(state[1], active);
  EXPECT_GT(stopped, kTiles / 4) << "a good part of the tiles is under the threshold";
  // The stopped tiles saved work.
  EXPECT_LT(double(traced), 0.9 * double(kFrames) * kWidth * kHeight);

  // Brightness: the mean within four standard errors of the full render's.
  const Mean adaptive = imageMean();
  EXPECT_GT(adaptive.standardError, full.standardError);
  EXPECT_NEAR(adaptive.value, full.value, 4.0 * std::hypot(adaptive.standardError, full.standardError));

  // A restart traces every pixel again, the stopped ones too.
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  for (uint32_t n : sampleCounts()) ASSERT_EQ(n, 1u);
}

}  // namespace
}  // namespace zvdx::testing
