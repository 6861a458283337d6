// Adaptive sampling on the shipped sample room at a small render size: with
// a noise threshold the frame's adaptive-tiles pass stops the pixels whose
// error as the display shows it is under it, the path tracer leaves them
// alone, and the image keeps its brightness; with threshold 0 or after a
// restart every pixel is traced; once no pixel is left the core says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "zvdx/core/sample_room_render_fixture.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx::testing {
namespace {

class AdaptiveSampling : public SampleRoomRenderTest {
 protected:
  // Without the light cache, whose shared cells would tie the pixels'
  // errors together and make "Noise Level" understate the image's.
  void loadRoom(float threshold) {
    ASSERT_NO_FATAL_FAILURE(SampleRoomRenderTest::loadRoom());
    core->rendererOptions->noise_threshold->setValue(Variant(threshold));
    core->rendererOptions->lc_enabled->setValue(Variant(false));
  }
  std::vector<uint32_t> sampleCounts() { return words(buffers().counterA.resource.get()); }
  std::vector<uint32_t> frameState() { return words(buffers().frameState.resource.get()); }
};

constexpr uint32_t kTiles = 12 * 7;

// Whether pixel (x, y) is traced by the frame whose state this is.
bool traced(const std::vector<uint32_t>& state, uint32_t x, uint32_t y) {
  return (state[kFrameStateHeaderWords + adaptivePixelWord(12, x, y)] & adaptivePixelBit(x, y)) != 0;
}

TEST_F(AdaptiveSampling, ThresholdZeroTracesEveryPixelEverySample) {
  ASSERT_NO_FATAL_FAILURE(loadRoom(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(24));
  for (uint32_t n : sampleCounts()) ASSERT_EQ(n, 24u);
  // Without a threshold the adaptive-tiles pass does not run: the prepare
  // pass leaves the tiles invalid.
  const std::vector<uint32_t> state = frameState();
  ASSERT_GE(state.size(), kFrameStateHeaderWords + kFrameStateWordsPerTile * kTiles);
  EXPECT_EQ(state[0], 0u);
  EXPECT_EQ(state[2], 12u);
  EXPECT_EQ(state[3], 7u);
  EXPECT_FALSE(core->everyPixelConverged());
}

TEST_F(AdaptiveSampling, PixelsUnderTheThresholdStopAndTheImageKeepsItsBrightness) {
  constexpr int kFrames = 160;
  constexpr float kThreshold = 0.03f;
  ASSERT_NO_FATAL_FAILURE(loadRoom(0.0f));
  // The counts and mean are read after the last frame only.
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kFrames));
  const Mean full = imageMean();

  // A new threshold goes on from the samples there are; this run starts anew.
  core->rendererOptions->noise_threshold->setValue(Variant(kThreshold));
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kFrames));
  const std::vector<uint32_t> counts = sampleCounts();
  const std::vector<uint32_t> state = frameState();
  ASSERT_GE(state.size(), kFrameStateHeaderWords + kFrameStateWordsPerTile * kTiles);
  EXPECT_EQ(state[0], 1u) << "the pixels of the last frame were judged";

  // Each pixel has at least the threshold's minimum of samples and at most
  // every frame's; those the last frame stopped fewer.
  uint64_t samples = 0;
  uint32_t stopped = 0, active = 0, activeTiles = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t n = counts[size_t(y) * kWidth + x];
      samples += n;
      ASSERT_GE(n, adaptiveMinSamples(kThreshold)) << x << ", " << y;
      ASSERT_LE(n, uint32_t(kFrames));
      if (traced(state, x, y)) {
        ++active;
      } else {
        ++stopped;
        EXPECT_LT(n, uint32_t(kFrames)) << "pixel " << x << ", " << y << " stopped before the last frame";
        EXPECT_TRUE(adaptiveStopCount(n)) << "pixel " << x << ", " << y << " stopped at " << n << " samples";
      }
    }
  for (uint32_t t = 0; t < kTiles; ++t)
    activeTiles +=
        state[kFrameStateHeaderWords + 2 * t] != 0 || state[kFrameStateHeaderWords + 2 * t + 1] != 0;
  EXPECT_EQ(state[1], activeTiles);
  EXPECT_EQ(state[4], active);
  EXPECT_GT(stopped, uint32_t(kWidth * kHeight / 4)) << "a good part of the pixels is under the threshold";
  // The stopped pixels saved work, and they are not whole tiles only.
  EXPECT_LT(double(samples), 0.9 * double(kFrames) * kWidth * kHeight);
  uint32_t mixedTiles = 0;
  for (uint32_t t = 0; t < kTiles; ++t) {
    const uint32_t bits = uint32_t(std::popcount(state[kFrameStateHeaderWords + 2 * t]) +
                                   std::popcount(state[kFrameStateHeaderWords + 2 * t + 1]));
    mixedTiles += bits > 0 && bits < (t / 12 == 6 ? 48u : 64u);
  }
  EXPECT_GT(mixedTiles, 0u);

  // Brightness: the mean within four standard errors of the full render's.
  const Mean adaptive = imageMean();
  EXPECT_GT(adaptive.standardError, full.standardError);
  EXPECT_NEAR(adaptive.value, full.value, 4.0 * std::hypot(adaptive.standardError, full.standardError));

  // Frame by frame, a pixel the frame traced gains exactly one sample and a
  // stopped one none.
  std::vector<uint32_t> before = counts;
  for (int f = 0; f < 6; ++f) {
    ASSERT_NO_FATAL_FAILURE(render(1));
    const std::vector<uint32_t> now = sampleCounts(), words = frameState();
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const size_t p = size_t(y) * kWidth + x;
        ASSERT_EQ(now[p], before[p] + (traced(words, x, y) ? 1u : 0u)) << x << ", " << y << ", frame " << f;
      }
    before = now;
  }

  // A restart traces every pixel again, the stopped ones too.
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  for (uint32_t n : sampleCounts()) ASSERT_EQ(n, 1u);
}

// Once every pixel is under the threshold a frame traces none, and the core
// says the accumulation is done; a restart's frame, judged on the samples
// before it, does not count.
TEST_F(AdaptiveSampling, AFrameThatTracesNoPixelEndsTheAccumulation) {
  ASSERT_NO_FATAL_FAILURE(loadRoom(1.0f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_FALSE(core->everyPixelConverged()) << "the restart's frame";
  bool converged = false;
  for (int f = 0; f < 64 && !converged; ++f) {
    ASSERT_NO_FATAL_FAILURE(render(1));
    converged = core->everyPixelConverged();
  }
  ASSERT_TRUE(converged);
  const std::vector<uint32_t> counts = sampleCounts();
  ASSERT_NO_FATAL_FAILURE(render(3));
  EXPECT_EQ(sampleCounts(), counts) << "nothing more is traced";
  EXPECT_TRUE(core->everyPixelConverged());

  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_FALSE(core->everyPixelConverged());
  core->rendererOptions->noise_threshold->setValue(Variant(0.0f));
  ASSERT_NO_FATAL_FAILURE(render(2));
  EXPECT_FALSE(core->everyPixelConverged()) << "without a threshold";
}

// Stopped pixels stay stopped while the threshold stays (the prepare pass
// marks the kept words), and a lower threshold judges them afresh.
TEST_F(AdaptiveSampling, StoppedPixelsStayStoppedUntilTheThresholdIsLowered) {
  ASSERT_NO_FATAL_FAILURE(loadRoom(1.0f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  bool converged = false;
  for (int f = 0; f < 64 && !converged; ++f) {
    ASSERT_NO_FATAL_FAILURE(render(1));
    converged = core->everyPixelConverged();
  }
  ASSERT_TRUE(converged);
  EXPECT_EQ(frameState()[6], 1u) << "the last frame's words were kept";
  const std::vector<uint32_t> counts = sampleCounts();

  core->rendererOptions->noise_threshold->setValue(Variant(0.001f));
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_EQ(frameState()[6], 0u) << "another threshold judges every pixel again";
  ASSERT_NO_FATAL_FAILURE(render(2));
  const std::vector<uint32_t> after = sampleCounts();
  ASSERT_EQ(after.size(), counts.size());
  size_t woken = 0;
  for (size_t p = 0; p < after.size(); ++p) woken += after[p] > counts[p] ? 1 : 0;
  EXPECT_GT(woken, after.size() / 2) << "pixels over the lower threshold go on";
}

}  // namespace
}  // namespace zvdx::testing
