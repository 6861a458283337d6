/*
 * Checks when the post-processing chain enlarges its output with the compute upscaler and when it
 * leaves that to the output pass. Each test builds a chain no larger than its viewport, composes
 * into a viewport-sized target and reads scalerGroups, where zero means that no scaler was
 * dispatched. The intermediate texture and the dispatch follow different conditions, so both are
 * checked.
 */
#include <gtest/gtest.h>

#include "zvdx/options/post_process_settings.h"
#include "zvdx/post/post_process.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

class PostProcessUpscalerTest : public PostProcessTest {
 protected:
  // A chain at w x h in a viewport of vw x vh with the sharpness.
  void makeUpscalingChain(int w, int h, int vw, int vh, float sharpness, bool hdr = false) {
    makeChain(w, h);
    PostProcessSettings s;
    s.vp_upscale_sharpness = sharpness;
    s.hdrOn = hdr;
    chain->setSettings(s);
    chain->viewportWidth = vw;
    chain->viewportHeight = vh;
    // resize comes after the settings and the viewport size because it decides from them whether
    // texFinalUpscaled exists.
    chain->resize(vw, vh);
  }
  Texture viewportTarget(int w, int h) {
    return context->createTexture2D(w, h, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                    D3D12_RESOURCE_STATE_COMMON, "viewport");
  }
};

TEST_F(PostProcessUpscalerTest, UpscalerScalesASmallerOutputIntoTheViewport) {
  makeUpscalingChain(1280, 720, 1920, 1080, 0.25f);
  ASSERT_NE(chain->texFinalUpscaled.resource, nullptr);
  EXPECT_EQ(chain->texFinalUpscaled.width, 1920);
  EXPECT_EQ(chain->texFinalUpscaled.height, 1080);
  EXPECT_EQ(chain->texFinalUpscaled.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(chain->nisCoefScaler.resource, nullptr);
  EXPECT_EQ(chain->nisCoefScaler.width, 64);
  EXPECT_EQ(chain->nisCoefUSM.height, 2);
  Texture target = viewportTarget(1920, 1080);
  chain->composeOutput(nullptr, nullptr, &target, nullptr);
  // One group covers 32 x 24 output pixels: 1920 / 32 = 60 and 1080 / 24 = 45.
  EXPECT_EQ(chain->scalerGroups[0], 60u);
  EXPECT_EQ(chain->scalerGroups[1], 45u);
  EXPECT_EQ(target.state, D3D12_RESOURCE_STATE_COMMON);
  run();
}

TEST_F(PostProcessUpscalerTest, NoScalerRunsWithoutSharpnessInHdrForTinyImagesOrAtEqualSizes) {
  struct Case {
    int w, h, vw, vh;
    float sharpness;
    bool hdr, upscaledExists;
  };
  // Rows one and three keep the texture although no scaler runs: it depends on the viewport being
  // larger and the output not being HDR, while the dispatch also needs sharpness above 0 and a
  // width above 64.
  const Case cases[] = {
      {128, 72, 192, 108, 0.0f, false, true},    // sharpness 0: the output pass stretches
      {128, 72, 192, 108, 0.5f, true, false},    // HDR output
      {64, 36, 192, 108, 0.5f, false, true},     // 64 pixels wide or less
      {128, 72, 128, 72, 0.5f, false, false},    // equal sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " " << c.vw << " " << c.sharpness << " " << c.hdr);
    makeUpscalingChain(c.w, c.h, c.vw, c.vh, c.sharpness, c.hdr);
    EXPECT_EQ(chain->texFinalUpscaled.resource != nullptr, c.upscaledExists);
    Texture target = viewportTarget(c.vw, c.vh);
    chain->composeOutput(nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(chain->scalerGroups[0], 0u);
    run();
    chain.reset();
  }
}

TEST_F(PostProcessUpscalerTest, ASharpnessChangeRecomputesTheConfiguration) {
  makeUpscalingChain(128, 72, 192, 108, 0.25f);
  EXPECT_FLOAT_EQ(chain->lastSharpness, 0.25f);
  PostProcessSettings s;
  s.vp_upscale_sharpness = 0.75f;
  // No resize follows, so the new sharpness has to take effect through setSettings and
  // composeOutput alone.
  chain->setSettings(s);
  Texture target = viewportTarget(192, 108);
  chain->composeOutput(nullptr, nullptr, &target, nullptr);
  EXPECT_FLOAT_EQ(chain->lastSharpness, 0.75f);
  EXPECT_EQ(chain->scalerGroups[0], 6u);
  // 108 / 24 = 4.5 rounds up to 5, so the last row of groups covers the remaining 12 lines.
  EXPECT_EQ(chain->scalerGroups[1], 5u);
  run();
  // A viewport that no longer outgrows the output releases the texture.
  chain->resize(128, 72);
  EXPECT_EQ(chain->texFinalUpscaled.resource, nullptr);
}

}  // namespace
}  // namespace zvdx::testing
