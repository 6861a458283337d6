// The firefly filter on small images (in place, half floats) and auto
// exposure: the dispatch shapes, the frame-time ring and the exposure the
// reduction settles at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

// Runs the firefly filter and auto exposure on a chain whose other optional effects are off. Tests
// write the beauty buffer through setImage, then either run the filter alone with filtered() or
// whole frames with exposureAfterFrames().
class ExposureTest : public PostProcessTest {
 protected:
  void released() override {
    history = Texture();
    PostProcessTest::released();
  }
  // The settings are handed over before recreate, and the inputs are bound after it, to the chain
  // that the test will use. A failed ASSERT_TRUE returns from this helper only, so the calling
  // test would go on without inputs or a history buffer.
  void chainOf(int w, int h) {
    makeChain(w, h);
    settings.temporal_aa_on = settings.bloom_on = settings.motion_blur_on = 0;
    settings.rawBlendAmount = 1.0f;
    chain->setSettings(settings);
    ASSERT_TRUE(recreate(w, h, SOLVANE));
    bindInputs();
    // Held in a member because the chain is given only the raw resource pointer, and the buffer
    // has to outlive this function.
    history = context->createBuffer(256, 1, 4, false, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "Auto Exposure");
    chain->setAutoExposureBuffer(history.resource.get());
  }
  void setImage(const std::function<float(int x, int y)>& value) {
    for (int y = 0; y < chain->renderHeight; ++y)
      for (int x = 0; x < chain->renderWidth; ++x) {
        const float v = value(x, y);
        setHalf4(PostProcess::kBeauty, y * chain->renderWidth + x, v, v, v, 1.0f);
      }
  }
  // Returns a copy, since the filter works in place and a test needs the image from before it for
  // comparison.
  std::vector<uint16_t> beautyBits() {
    const auto* h = reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty]));
    return {h, h + size_t(chain->renderWidth) * chain->renderHeight * 4};
  }
  float texelOfBeauty(int x, int y) {
    const auto* h = reinterpret_cast<const uint16_t*>(host(inputBuffers[PostProcess::kBeauty]));
    return d3d12::engine::halfToFloat(h[(size_t(y) * chain->renderWidth + x) * 4]);
  }
  // Runs the filter alone on the current image.
  std::vector<uint16_t> filtered() {
    chain->setSettings(settings);
    chain->fireflyFilter(false);
    run();
    return beautyBits();
  }
  // Frame i is given sample count i + 1, so the first one starts a new accumulation. The value is
  // read back once, after the last frame.
  float exposureAfterFrames(int frames) {
    settings.auto_exposure = 1;
    for (int i = 0; i < frames; ++i) frame(i + 1);
    return chain->readAutoExposure();
  }
  Texture history;
};

TEST_F(ExposureTest, FireflyFilterRemovesALoneOutlierAndLeavesSmoothImages) {
  chainOf(16, 12);
  // A flat image, a ramp and a hard edge from 0.01 to 20: none has a lone outlier, so each must
  // come back bit for bit. The edge shows that brightness alone does not make a firefly.
  const std::function<float(int, int)> images[] = {
      [](int, int) { return 0.5f; },
      [](int x, int y) { return 0.05f * float(x) + 0.02f * float(y); },
      [](int x, int) { return x < 7 ? 0.01f : 20.0f; },
  };
  for (bool large : {false, true}) {
    settings.firefly_filter_large = large;
    for (size_t i = 0; i < std::size(images); ++i) {
      setImage(images[i]);
      const std::vector<uint16_t> before = beautyBits();
      EXPECT_EQ(filtered(), before) << "image " << i << (large ? " large" : " small");
    }
    setImage([](int x, int y) { return x == 5 && y == 6 ? 500.0f : 0.5f; });
    filtered();
    EXPECT_NEAR(texelOfBeauty(5, 6), 0.5f, 1e-3f) << large;
    // The neighbour of the outlier must stay exactly 0.5, so none of the 500 may be spread into
    // it.
    EXPECT_EQ(texelOfBeauty(4, 6), 0.5f);
  }
  // Off, the filter leaves the image.
  setImage([](int x, int y) { return x == 5 && y == 6 ? 500.0f : 0.5f; });
  settings.firefly_filter = false;
  EXPECT_EQ(filtered(), beautyBits());
}

// The weighted filter needs both the request and the variance buffers. Asked for without buffers,
// it falls back to the box filter; with buffers but not asked for, the box filter runs as well.
TEST_F(ExposureTest, FireflyFilterTakesTheBoxFilterWithoutVarianceBuffers) {
  chainOf(8, 8);
  settings.firefly_filter_weighted = true;
  filtered();
  EXPECT_TRUE(chain->fireflyUsedBoxFilter);
  Texture sum = context->createBuffer(8, 8, 16, false, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "varianceSum");
  Texture weights = context->createBuffer(8, 8, 4, false, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "weights");
  Texture* buffers[PostProcess::kInputCount];
  for (int k = 0; k < PostProcess::kInputCount; ++k) buffers[k] = &inputBuffers[size_t(k)];
  chain->setInputs(buffers, &sum, &weights, nullptr);
  filtered();
  EXPECT_FALSE(chain->fireflyUsedBoxFilter);
  settings.firefly_filter_weighted = false;
  filtered();
  EXPECT_TRUE(chain->fireflyUsedBoxFilter);
}

TEST_F(ExposureTest, SkipDenoisingRunsNoFilter) {
  chainOf(8, 8);
  setImage([](int x, int y) { return x == 3 && y == 3 ? 500.0f : 0.5f; });
  const std::vector<uint16_t> before = beautyBits();
  std::vector<PostProcessStage> stages;
  chain->stageHook = [&](PostProcessStage s) { stages.push_back(s); };
  settings.skip_denoising = true;
  frame(1);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), PostProcessStage::FireflyFilter), 0);
  EXPECT_EQ(beautyBits(), before);
  settings.skip_denoising = false;
  frame(2);
  // The list is not cleared between the frames, so a total of 1 means none from the skipped frame
  // and one from this.
  EXPECT_EQ(std::count(stages.begin(), stages.end(), PostProcessStage::FireflyFilter), 1);
  EXPECT_NE(beautyBits(), before);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST(AutoExposureDispatches, ShrinkByEightByFourUntilOneGroup) {
  using Groups = std::vector<std::pair<uint32_t, uint32_t>>;
  // Each pass divides the width by 8 and the height by 4, rounding up: 60 x 135 becomes 8 x 34,
  // then 1 x 9. A single texel has nothing left to reduce and gives an empty list.
  EXPECT_EQ(autoExposureDispatches(3840, 2160), (Groups{{480, 540}, {60, 135}, {8, 34}, {1, 9}, {1, 3}, {1, 1}}));
  EXPECT_EQ(autoExposureDispatches(1, 1), Groups{});
  EXPECT_EQ(autoExposureDispatches(2, 1), (Groups{{1, 1}}));
}

TEST_F(ExposureTest, HistoryLengthFollowsTheFrameTimes) {
  chainOf(4, 4);
  settings.auto_exposure = 1;
  settings.auto_exposure_time = 1.0f;
  chain->setSettings(settings);
  int64_t now = 0;
  chain->autoExposureClock = [&] { return now; };
  std::vector<int> lengths;
  // The clock moves 16 ms after each call, 3.2 s in all, so the one-second window and not the fill
  // count limits the last length: 1000 / 16 = 62.5, rounded up to 63. The 60 fps argument would
  // have given 60.
  for (int i = 0; i < 200; ++i, now += 16) {
    chain->autoExposure(60.0f);
    lengths.push_back(chain->lastHistoryLength);
  }
  EXPECT_EQ(lengths[0], 1);
  EXPECT_EQ(lengths[1], 1);
  EXPECT_EQ(lengths[2], 2);  // the entries before the current one are scanned, fill count - 1 of them
  EXPECT_EQ(lengths.back(), 63);

  // Off and on again: the history starts over.
  settings.auto_exposure = 0;
  chain->setSettings(settings);
  // This call lets the chain see a frame with exposure off. The next one must then report 1,
  // although the ring had taken 200 entries.
  chain->autoExposure(60.0f);
  settings.auto_exposure = 1;
  chain->setSettings(settings);
  chain->autoExposure(60.0f);
  EXPECT_EQ(chain->lastHistoryLength, 1);

  // A 30 fps offline sequence: min(fill count, 30), the ring moving once per frame.
  settings.auto_exposure = 0;
  chain->setSettings(settings);
  chain->autoExposure(30.0f);
  settings.auto_exposure = 1;
  chain->setSettings(settings);
  chain->offline = true;
  for (int i = 1; i <= 40; ++i) {
    chain->newFrame = true;
    chain->autoExposure(30.0f);
    chain->newFrame = false;
    // Must not add an entry: if it did, the first frame would already report 2. With one second at
    // 30 fps the length is 12 at frame 12 and stays at 30 from frame 30 on.
    chain->autoExposure(30.0f);  // more samples of the same frame
    EXPECT_EQ(chain->lastHistoryLength, std::min(i, 30)) << i;
  }
}

TEST_F(ExposureTest, UniformImageSettlesAtTheTargetAndOffReadsNothing) {
  chainOf(24, 16);
  setImage([](int, int) { return 0.075f; });
  // The exposure is log2(target / average) with a target of 0.3: 0.3 / 0.075 = 4, which is 2
  // stops.
  EXPECT_NEAR(exposureAfterFrames(3), 2.0f, 1e-3f);
  settings.auto_exposure = 0;
  chain->setSettings(settings);
  const size_t before = recorded();
  EXPECT_EQ(chain->readAutoExposure(), 0.0f);
  EXPECT_EQ(recorded(), before);
  EXPECT_EQ(validationMessages(), 0u);
}

// At width 1001 the last group of the first pass covers a single column. Counted like a full
// group, it would pull the mean about 0.03 towards the bright half in that pass alone, beyond the
// 0.01 allowed here.
TEST_F(ExposureTest, OddWidthsGiveTheSameExposure) {
  float ev[2];
  for (int i = 0; i < 2; ++i) {
    chainOf(1000 + i, 6);
    const int half = chain->renderWidth / 2;
    setImage([half](int x, int) { return x < half ? 0.01f : 2.0f; });
    ev[i] = exposureAfterFrames(1);
    chain.reset();
  }
  EXPECT_NEAR(ev[0], ev[1], 0.01f);
  // Half the pixels are 0.01 and half 2.0, and the average is taken over logarithms: the mean of
  // -6.64 and 1 is -2.82, so the exposure is -1.74 + 2.82, about 1.08.
  EXPECT_NEAR(ev[0], std::log2(0.3f) - 0.5f * (std::log2(0.01f) + std::log2(2.0f)), 0.02f);
}

// One texel needs no reduction, so a whole frame with exposure on must still run and leave the
// group list empty.
TEST_F(ExposureTest, OneByOneRenderRecordsNoExposureDispatch) {
  chainOf(1, 1);
  settings.auto_exposure = 1;
  frame(1);
  EXPECT_TRUE(chain->autoExposureGroups.empty());
}

}  // namespace
}  // namespace zvdx::testing
