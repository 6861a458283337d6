// Adaptive sampling on the shipped sample room at a small render size: with
// a noise threshold the frame's adaptive-tiles pass stops the 8 x 8 tiles
// whose error is under it, the path tracer leaves their pixels alone, and
// the image keeps its brightness; with threshold 0 or after a restart every
// pixel is traced.
#include <gtest/gtest.h>

#include <algorithm>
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
  // The tiles, counts and mean are read after the last frame only.
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kFrames));
  const Mean full = imageMean();

  // A new threshold goes on from the samples there are; this run starts anew.
  core->rendererOptions->noise_threshold->setValue(Variant(0.25f));
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kFrames));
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

  // Frame by frame, a tile the frame traced gains exactly one sample per
  // pixel and a stopped one none; a stopped tile stays stopped.
  std::vector<uint32_t> before = counts;
  std::vector<uint32_t> wasStopped(kTiles);
  for (uint32_t t = 0; t < kTiles; ++t) wasStopped[t] = state[kFrameStateHeaderWords + t] == kTileStopped;
  for (int f = 0; f < 6; ++f) {
    ASSERT_NO_FATAL_FAILURE(render(1));
    const std::vector<uint32_t> now = sampleCounts(), tiles = frameState();
    for (uint32_t t = 0; t < kTiles; ++t) {
      const bool traced = tiles[kFrameStateHeaderWords + t] == kTileActive;
      if (wasStopped[t]) ASSERT_FALSE(traced) << "tile " << t << " woke without a new threshold";
      wasStopped[t] = !traced;
      const uint32_t tx = t % 12, ty = t / 12;
      for (uint32_t y = ty * 8; y < std::min<uint32_t>(ty * 8 + 8, kHeight); ++y)
        for (uint32_t x = tx * 8; x < tx * 8 + 8; ++x) {
          const size_t p = size_t(y) * kWidth + x;
          ASSERT_EQ(now[p], before[p] + (traced ? 1u : 0u)) << "tile " << t << ", frame " << f;
        }
    }
    before = now;
  }

  // A restart traces every pixel again, the stopped ones too.
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  for (uint32_t n : sampleCounts()) ASSERT_EQ(n, 1u);
}

}  // namespace
}  // namespace zvdx::testing
