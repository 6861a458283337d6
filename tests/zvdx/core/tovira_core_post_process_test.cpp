// The frame loop through the post-processing chain: the default scene's
// beauty reaches the final image, a target of another size is filled from it
// and the GPU time comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/post/post_process.h"

namespace zvdx::testing {
namespace {

class CorePostProcess : public PipelineSlotCoreTest {
 protected:
  static const uint8_t* texelRow(const Texture& t, int y) {
    const d3d12::Resource* r = d3d12::Resource::from(t.resource.get());
    const d3d12::SubresourceLayout& s = r->layout().subresources[0];
    return r->host() + s.offset + uint64_t(s.rowPitch) * uint64_t(y);
  }
  static uint8_t srgbByte(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return uint8_t(d3d12::engine::floatToUnorm(d3d12::engine::linearToSrgb(c), 8));
  }
};

TEST_F(CorePostProcess, FramesRunThroughTheChainIntoTheFinalImageAndATarget) {
  placeSceneOnGpu();
  ASSERT_EQ(core->denoiserMode(), SOLVANE);
  PostProcess& chain = *core->postProcess;
  Texture target =
      core->rasterContext->createTexture2D(40, 20, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                           D3D12_RESOURCE_STATE_COMMON, "target");
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(core->renderFrame(0, &target, nullptr), 0) << frame;
  core->waitForAllDevices();
  EXPECT_GE(core->lastPostProcessTime, 0);
  EXPECT_EQ(target.state, D3D12_RESOURCE_STATE_COMMON);

  // The plain conversion: the beauty the chain read, sRGB-encoded, at the output size.
  const Texture& beauty = chain.inputs[PostProcess::kBeauty];
  ASSERT_NE(beauty.resource, nullptr);
  ASSERT_EQ(chain.texFinalResult.width, core->outputWidth);
  const auto* halves =
      reinterpret_cast<const uint16_t*>(d3d12::Resource::from(beauty.resource.get())->host());
  int lit = 0;
  for (int y = 0; y < core->outputHeight; ++y)
    for (int x = 0; x < core->outputWidth; ++x) {
      const uint16_t* b = halves + 4 * (size_t(y) * core->outputWidth + x);
      const uint8_t* f = texelRow(chain.texFinalResult, y) + 4 * x;
      for (int c = 0; c < 3; ++c) {
        const float v = d3d12::engine::halfToFloat(b[c]);
        lit += v > 0.0f;
        ASSERT_NEAR(f[c], srgbByte(v), 1) << x << "," << y << " channel " << c;
      }
    }
  EXPECT_GT(lit, 0);  // the default scene is not black

  // The target, half the size, is the final image resampled.
  double difference = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t* t = texelRow(target, y) + 4 * x;
      const uint8_t* f =
          texelRow(chain.texFinalResult, y * core->outputHeight / 20) + 4 * (x * core->outputWidth / 40);
      for (int c = 0; c < 3; ++c) difference += std::abs(int(t[c]) - int(f[c]));
    }
  EXPECT_LT(difference / (40 * 20 * 3), 24.0);
  int filled = 0;
  for (int y = 0; y < 20; ++y)
    filled += texelRow(target, y)[4 * 20] != 0 || texelRow(target, y)[4 * 20 + 1] != 0;
  EXPECT_GT(filled, 0);
}

TEST_F(CorePostProcess, TheFramesGuidesReachTheTargetAtTheirLineWidth) {
  placeSceneOnGpu();
  const int w = core->outputWidth, h = core->outputHeight;
  Texture target = core->rasterContext->createTexture2D(w, h, 4, 1, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                                        D3D12_RESOURCE_STATE_COMMON, "target");
  GridOverlay& grid = *core->gridOverlay;
  grid.resize(w, h);
  grid.enabled = 1;
  grid.type = 1;  // the central cross
  grid.colour[1] = 1.0f;
  core->gridColor[1] = 1.0f;
  core->gridLineWidth = 3;
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(core->renderFrame(0, &target, nullptr), 0) << frame;
  core->waitForAllDevices();
  EXPECT_EQ(core->displayOptions.gridLineWidth, 3u);
  // The vertical line: 3 columns of pure green around the centre, on a row away from the horizontal one.
  const int y = h / 4;
  int green = 0, first = w;
  for (int x = 0; x < w; ++x) {
    const uint8_t* p = texelRow(target, y) + 4 * x;
    if (p[0] == 0 && p[1] == 255 && p[2] == 0) {
      ++green;
      first = std::min(first, x);
    }
  }
  EXPECT_EQ(green, 3);
  EXPECT_NEAR(first, w / 2 - 1, 1);
}

}  // namespace
}  // namespace zvdx::testing
