// The light cache on the shipped sample room at a small render size: paths
// feed it and read it, which changes the image at equal samples and seed
// but not its brightness; a reset empties it, and a cache that was off while
// the scene changed starts empty when it is switched on again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zvdx/core/sample_room_render_fixture.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/records/light_cache_entry.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx::testing {
namespace {

class LightCacheRender : public SampleRoomRenderTest {
 protected:
  void useLightCache(bool on) { core->rendererOptions->lc_enabled->setValue(Variant(on)); }

  std::vector<LightCacheEntry> cache() {
    const std::vector<uint8_t> bytes = readBytes(buffers().lightCacheA.resource.get());
    std::vector<LightCacheEntry> out(bytes.size() / sizeof(LightCacheEntry));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(LightCacheEntry));
    return out;
  }
  // Samples the cache's cells stand for, over all of them.
  uint64_t cachedSamples() {
    uint64_t n = 0;
    for (const LightCacheEntry& e : cache()) n += e.count;
    return n;
  }
};

TEST_F(LightCacheRender, TheCacheChangesTheImageButNotItsBrightness) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  useLightCache(false);
  core->restartRendering(1, false, true);
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kBrightnessFrames));
  EXPECT_EQ(cachedSamples(), 0u) << "a cache that is off is not fed";
  const Mean plain = imageMean();
  const std::vector<float> plainImage = beauty();

  useLightCache(true);
  core->restartRendering(1, false, true);
  ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(kBrightnessFrames));
  const std::vector<LightCacheEntry> entries = cache();
  size_t readable = 0;
  for (const LightCacheEntry& e : entries)
    readable += e.key != 0 && e.count >= kernels::kLightCacheMinSamples;
  EXPECT_GT(readable, 100u) << "the frames filled cells that paths read";
  const std::vector<uint8_t> counter = readBytes(buffers().lightCacheCounter.resource.get());
  ASSERT_GE(counter.size(), sizeof(LightCacheCounter));
  LightCacheCounter c;
  std::memcpy(&c, counter.data(), sizeof c);
  EXPECT_GE(c.cells, readable);
  // The table is sized by the render size; at this small one the room's
  // walls fill it, and the few samples without an entry are dropped.
  EXPECT_LT(double(c.dropped), 0.02 * double(kBrightnessFrames) * kWidth * kHeight);

  ASSERT_NO_FATAL_FAILURE(expectAnotherImageOfTheSameBrightness(plainImage, plain, "cached"));
}

TEST_F(LightCacheRender, AResetEmptiesTheCacheAndOneThatWasOffStartsEmpty) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  // Each frame records about as many samples as the first: an emptied
  // cache holds one frame's, a kept one more.
  core->restartRendering(1, false, true);
  ASSERT_NO_FATAL_FAILURE(render(1));
  const double firstFrame = double(cachedSamples());
  ASSERT_GT(firstFrame, 1000.0);
  ASSERT_NO_FATAL_FAILURE(render(3));
  EXPECT_GT(double(cachedSamples()), 3.0 * firstFrame);

  core->restartRendering(1, false, true);
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_LT(double(cachedSamples()), 1.1 * firstFrame) << "the reset emptied the cache before the frame";
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_GT(double(cachedSamples()), 1.5 * firstFrame) << "a restart without a reset keeps the cache";

  // The scene changes while the cache is off; switched on, it starts empty.
  useLightCache(false);
  core->restartRendering(1, false, true);
  ASSERT_NO_FATAL_FAILURE(render(2));
  useLightCache(true);
  core->restartRendering(1, false, false);
  ASSERT_NO_FATAL_FAILURE(render(1));
  EXPECT_LT(double(cachedSamples()), 1.1 * firstFrame);
}

// Every worker adds to the cells: a second run of the same frames from a
// reset must hold the same cache and image, bit for bit, whatever order the
// workers happened to add their samples in.
TEST_F(LightCacheRender, TheSameFramesFromAResetGiveTheSameCacheAndImageBitForBit) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  // A fixed noise pattern: each restart would otherwise take a new seed.
  core->rendererOptions->animated_noise_pattern->setValue(Variant(false));
  const auto run = [&](std::vector<LightCacheEntry>& entries, std::vector<float>& image) {
    core->restartRendering(1, false, true);
    ASSERT_NO_FATAL_FAILURE(render(6));
    // Cells that meet in the same frame claim their entries in the order the
    // workers reach them; what each cell holds is what must not change.
    entries = cache();
    std::sort(entries.begin(), entries.end(),
              [](const LightCacheEntry& a, const LightCacheEntry& b) { return a.key < b.key; });
    image = beauty();
  };
  std::vector<LightCacheEntry> firstEntries, entries;
  std::vector<float> firstImage, image;
  ASSERT_NO_FATAL_FAILURE(run(firstEntries, firstImage));
  ASSERT_GT(cachedSamples(), 1000u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(run(entries, image));
    ASSERT_EQ(entries.size(), firstEntries.size());
    ASSERT_EQ(image.size(), firstImage.size());
    EXPECT_EQ(std::memcmp(entries.data(), firstEntries.data(), entries.size() * sizeof(LightCacheEntry)), 0)
        << "run " << attempt + 2;
    EXPECT_EQ(std::memcmp(image.data(), firstImage.data(), image.size() * sizeof(float)), 0) << "run " << attempt + 2;
  }
}

}  // namespace
}  // namespace zvdx::testing
