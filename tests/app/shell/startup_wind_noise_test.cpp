// The wind noise through the application's start-up: the built-in image
// tiles, and it becomes the core's wind-noise texture, decoded and on the
// device, where the wind pass takes its view from.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include "app/shell/started_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/materials/texture_manager.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using StartupWindNoiseTest = StartedAppTest;

int channelOf(QRgb pixel, int channel) { return channel == 0 ? qRed(pixel) : qGreen(pixel); }

TEST_F(StartupWindNoiseTest, BuiltInNoise_TilesAcrossBothEdgesInBothChannels) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QImage noise(QStringLiteral(":/res/windPerlinNoise.png"));
  ASSERT_FALSE(noise.isNull());
  EXPECT_EQ(noise.width(), 256);
  EXPECT_EQ(noise.height(), 256);
  const int n = noise.width();

  struct Case {
    int channel;  // 0 red (gust), 1 green (turbulence)
    bool across;  // true: right edge into left, false: bottom into top
  };
  for (const Case c : {Case{0, true}, Case{0, false}, Case{1, true}, Case{1, false}}) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << (c.across ? " across" : " down"));
    const auto at = [&](int along, int step) {
      return channelOf(c.across ? noise.pixel(step, along) : noise.pixel(along, step), c.channel);
    };
    // Steps between neighbours inside the image, and the one step from the
    // last row or column into the first, along every line.
    double inner = 0.0, wrap = 0.0;
    int innerMax = 0, wrapMax = 0, lo = 255, hi = 0;
    for (int along = 0; along < n; ++along) {
      for (int step = 0; step + 1 < n; ++step) {
        const int d = std::abs(at(along, step + 1) - at(along, step));
        inner += d;
        innerMax = std::max(innerMax, d);
        lo = std::min(lo, at(along, step));
        hi = std::max(hi, at(along, step));
      }
      const int d = std::abs(at(along, 0) - at(along, n - 1));
      wrap += d;
      wrapMax = std::max(wrapMax, d);
    }
    inner /= double(n) * (n - 1);
    wrap /= double(n);
    // Noise, not a flat image: the full range and visible steps.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    EXPECT_GT(inner, 1.0);
    // A seam would make the wrapping step far larger than an inner one.
    EXPECT_LE(wrap, 1.5 * inner);
    EXPECT_LE(wrapMax, innerMax);
  }
}

TEST_F(StartupWindNoiseTest, Startup_GivesTheCoreTheNoiseTextureAndTheFramesPutItOnTheDevice) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::ToviraCore* core = app->core();
  ASSERT_TRUE(core && core->scene && core->scene->textureManager);
  zvdx::TextureManager& textures = *core->scene->textureManager;
  const int32_t slot = core->windNoiseTexture.index;
  ASSERT_NE(slot, -1) << debugLog();
  EXPECT_EQ(core->windNoiseTexture.manager, &textures);
  zvdx::TextureLoadOptions options;
  ASSERT_TRUE(textures.getLoadOptions(slot, options));
  EXPECT_TRUE(options.noMipMaps);
  EXPECT_EQ(options.colorSpace, 0);

  // The frames finish the queued loads and upload them.
  QElapsedTimer t;
  t.start();
  while (!textures.getResidentTexture(slot, 0, nullptr) && t.elapsed() < 60000) ASSERT_TRUE(tickFrames(1));
  const ID3D12ResourcePtr resident = textures.getResidentTexture(slot, 0, nullptr);
  ASSERT_TRUE(resident);
  EXPECT_EQ(resident->GetDesc().Width, 256u);
  EXPECT_EQ(resident->GetDesc().Height, 256u);
}

}  // namespace
}  // namespace apptest
