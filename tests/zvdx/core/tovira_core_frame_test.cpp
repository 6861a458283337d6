// The frame loop on one software device: result codes, the sample limit and
// the settled frames, the option corrections and the broken-scene path.
#include <cmath>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "utils/image/half_float.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

class CoreFrame : public PipelineSlotCoreTest {
 protected:
  // Renders count frames back to back and keeps each result code in call order. It does not stop
  // at a non-zero code, so a test can compare the whole sequence at once.
  std::vector<int> frames(int count, int maxSamples) {
    std::vector<int> results;
    for (int i = 0; i < count; ++i) results.push_back(core->renderFrame(maxSamples, nullptr, nullptr));
    return results;
  }
};

// The codes must come as n zeros for the traced samples, one 2 for each allocator slot, then 1 for
// as long as nothing changes. With n = 3 and two slots that reads 0 0 0 2 2 1 1 1.
TEST_F(CoreFrame, SampleLimit_TracesNThenComposesAgainUntilSettledThenDrawsNothing) {
  placeSceneOnGpu();
  const int allocators = direct[0]->slotCount;
  for (int n : {1, 3}) {
    // Drops what the previous round accumulated; without it the round with n = 3 would start from
    // the settled picture of n = 1.
    core->restartRendering(4, false, false);
    const std::vector<int> results = frames(n + allocators + 3, n);
    std::vector<int> expected(size_t(n), 0);
    expected.insert(expected.end(), size_t(allocators), 2);
    expected.insert(expected.end(), 3, 1);
    EXPECT_EQ(results, expected) << "maxSamples " << n;
    // The limit and settled frames must not have counted as samples.
    EXPECT_EQ(core->samplesDone, n);
  }
}

TEST_F(CoreFrame, SampleLimit_TracedFramesAddSamplesAndLimitFramesOnlyRefreshTheOverlay) {
  placeSceneOnGpu();
  // The counter may already have moved before this point, so the test compares differences and not
  // absolute values.
  const int passesBefore = core->scene->passCounter;
  EXPECT_EQ(core->renderFrame(2, nullptr, nullptr), 0);
  EXPECT_EQ(core->lastTraceRayGen, 1);
  EXPECT_EQ(core->renderFrame(2, nullptr, nullptr), 0);
  EXPECT_EQ(core->samplesDone, 2);
  EXPECT_EQ(core->scene->passCounter, passesBefore + 2);
  EXPECT_EQ(core->renderFrame(2, nullptr, nullptr), 2);
  // A traced frame leaves 1 here and a limit frame leaves 0, which tells the two apart apart from
  // the result code.
  EXPECT_EQ(core->lastTraceRayGen, 0);
  // The limit frame takes back the pass it counted.
  EXPECT_EQ(core->scene->passCounter, passesBefore + 2);
  EXPECT_EQ(core->samplesDone, 2);
}

TEST_F(CoreFrame, NoLimit_EveryFrameTracesAndAChangeRestartsAccumulation) {
  placeSceneOnGpu();
  // A limit of 0 means no limit, so no frame answers 2 or 1.
  EXPECT_EQ(frames(4, 0), std::vector<int>(4, 0));
  EXPECT_EQ(core->samplesDone, 4);
  // Changing an option that affects the picture throws the four samples away: the next frame
  // counts 1, not 5.
  core->rendererOptions->num_total_bounces->setInt(7);
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(core->samplesDone, 1);
  EXPECT_EQ(core->renderConstants.numTotalBounces, 7);
}

TEST_F(CoreFrame, Corrections_BouncesAreCappedAndRectangleSamplingStrategyOneBecomesTwo) {
  placeSceneOnGpu();
  // 20 lies above the cap of 15, so the frame has to lower it before use.
  core->rendererOptions->num_total_bounces->setInt(20);
  core->rendererOptions->light_rect_sampling_strategy->setInt(1);
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(core->renderConstants.numTotalBounces, 15);
  EXPECT_EQ(core->renderConstants.lightRectSamplingStrategy, 2);
  // What the shaders were given is the corrected block.
  EXPECT_EQ(core->uploadedRenderConstants.numTotalBounces, 15);
}

TEST_F(CoreFrame, LightSwitches_ReachTheSceneOnce) {
  placeSceneOnGpu();
  core->renderFrame(0, nullptr, nullptr);
  core->rendererOptions->enable_lights->setValue(Variant(false));
  // Cleared by hand so that the flag checked below reflects only what the second frame does.
  core->scene->lightTexturesDirty = false;
  core->renderFrame(0, nullptr, nullptr);
  EXPECT_FALSE(core->scene->enableLights);
  // The update consumed the flags it set.
  EXPECT_FALSE(core->scene->lightsDirty);
  EXPECT_FALSE(core->scene->lightTexturesDirty);
  // Two frames were rendered, yet the count is 1, because the light switch restarted the
  // accumulation.
  EXPECT_EQ(core->samplesDone, 1);
}

TEST_F(CoreFrame, Render_EnvironmentOnlySceneFillsTheBeautyWithFiniteLight) {
  placeSceneOnGpu();
  // Exactly as many frames as the limit allows, so each one traces and answers 0.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(core->renderFrame(4, nullptr, nullptr), 0);
  // The slot traced last is the one the frame loop now calls current.
  ID3D12Resource* beauty = core->outputBuffer(0, core->frameSlot, kOutputBeauty);
  ASSERT_TRUE(beauty);
  const std::vector<float> pixels = readHalf4(beauty);
  // The buffer may hold more than the rendered area, hence a lower bound and not equality.
  ASSERT_GE(pixels.size(), size_t(4 * core->renderWidth * core->renderHeight));
  int lit = 0;
  for (size_t i = 0; i < size_t(4 * core->renderWidth * core->renderHeight); ++i) {
    ASSERT_TRUE(std::isfinite(pixels[i])) << "value " << i;
    // Every fourth value is alpha and is left out, since it could be positive in a black picture.
    lit += (i % 4 != 3 && pixels[i] > 0.0f) ? 1 : 0;
  }
  EXPECT_GT(lit, 0);
}

TEST_F(CoreFrame, SampleLimit_OneSampleIsComposedAndLimitFramesKeepIt) {
  placeSceneOnGpu();
  core->restartRendering(4, false, false);
  // The HDR beauty as a save reads it: its lit share of R, G, B values.
  const auto litShare = [&] {
    // Sized by the output resolution, not the render resolution, with four half floats per pixel.
    const size_t n = size_t(core->outputWidth) * size_t(core->outputHeight) * 4;
    std::vector<uint16_t> halves(n);
    core->copyBeauty(halves.data(), true, false, true);
    size_t lit = 0;
    for (size_t i = 0; i < n; ++i) {
      const float v = ZUtils::halfToFloatFlushed(halves[i]);
      EXPECT_TRUE(std::isfinite(v)) << i;
      lit += (i % 4 != 3 && v > 0.0f) ? 1 : 0;
    }
    // n / 4 * 3 is the number of colour values: 16 halves are 4 pixels and 12 colour values.
    return double(lit) / double(n / 4 * 3);
  };
  ASSERT_EQ(core->renderFrame(1, nullptr, nullptr), 0);
  ASSERT_EQ(core->samplesDone, 1);
  const double traced = litShare();
  EXPECT_GT(traced, 0.5);
  ASSERT_EQ(core->renderFrame(1, nullptr, nullptr), 2);
  // The limit frame composes again without a new sample, so the saved picture must keep the same
  // lit share.
  EXPECT_DOUBLE_EQ(litShare(), traced);
}

TEST_F(CoreFrame, NothingOnTheGpu_AnswersFourWithoutTracing) {
  // The core loads its empty scene when it is made; take its heap off device 0.
  core->scene->deviceData[0].sceneDescriptorHeap = nullptr;
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 4);
  EXPECT_EQ(core->samplesDone, 0);
  // Still -1, which is neither the 1 of a traced frame nor the 0 of a limit frame.
  EXPECT_EQ(core->lastTraceRayGen, -1);
}

TEST_F(CoreFrame, BrokenScene_IsFreedAndAnswersThreeUntilTheNextLoad) {
  placeSceneOnGpu();
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  // Set by hand to stand for a load that broke; the next frame frees the scene and moves the state
  // on to 2.
  core->scene->loadState = 1;
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 3);
  EXPECT_TRUE(logged(kLogInfo, "Freeing memory of broken scene..."));
  EXPECT_EQ(core->scene->loadState, 2);
  // State 2 answers 3 as well, so the frame loop keeps refusing after the memory is gone.
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 3);
}

}  // namespace
}  // namespace zvdx::testing
