// "Direct light reservoir (re)sampling" on the shipped sample room at a
// small render size: camera hits keep one of several light candidates,
// which changes the image at equal samples and seed but not its brightness;
// with local light importance sampling the presampling pass fills the local
// tiles from the light PDF texture's weights, and with the spatial-importance
// grid the grid pass fills every cell's light slots; the candidates drawn
// from either keep the brightness too. Reservoirs kept from frame to frame
// (temporal and spatial reuse) change the image again, keep its brightness,
// and hold a light sample for the lit pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zvdx/core/sample_room_render_fixture.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/screen_light_reservoir.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_resampling_context.h"

namespace zvdx::testing {
namespace {

class LightResamplingRender : public SampleRoomRenderTest {
 protected:
  void set(Property* p, bool on) { p->setValue(Variant(on)); }

  // A plain render of the room, then one with resampling, at equal samples
  // and seed.
  void expectSameBrightness(int frames) {
    RendererOptionsImpl& o = *core->rendererOptions;
    set(o.lc_enabled, false);
    set(o.use_rtxdi, false);
    core->restartRendering(1, false, true);
    ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(frames));
    const Mean plain = imageMean();
    const std::vector<float> plainImage = beauty();

    set(o.use_rtxdi, true);
    core->restartRendering(1, false, true);
    ASSERT_NO_FATAL_FAILURE(renderComposingTheLast(frames));
    ASSERT_TRUE(core->scene->rtxdiContext) << "the buffers were rebuilt for resampling";
    ASSERT_NO_FATAL_FAILURE(expectAnotherImageOfTheSameBrightness(plainImage, plain, "resampled"));
  }

  // The room's lights went up before the light passes existed: up again, so
  // that the PDF pass fills the weights the tiles and the cells are drawn
  // from; they stand for the tree, which is off.
  void loadRoomWithLightWeights() {
    ASSERT_NO_FATAL_FAILURE(loadRoom());
    initLightPasses();
    Scene& scene = *core->scene;
    scene.updateGPULights(true);
    scene.fillDescriptorHeap(scene.descriptorHeaps.stamps);
    set(core->rendererOptions->enable_light_tree, false);
  }

  std::vector<LightPresamplingEntry> presampled() {
    const std::vector<uint8_t> bytes = readBytes(buffers().presampling.resource.get());
    std::vector<LightPresamplingEntry> out(bytes.size() / sizeof(LightPresamplingEntry));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(LightPresamplingEntry));
    return out;
  }
};

TEST_F(LightResamplingRender, ResamplingChangesTheImageButNotItsBrightness) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  ASSERT_NO_FATAL_FAILURE(expectSameBrightness(kBrightnessFrames));
}

TEST_F(LightResamplingRender, ReusedReservoirsChangeTheImageButNotItsBrightness) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  RendererOptionsImpl& o = *core->rendererOptions;
  set(o.lc_enabled, false);
  set(o.use_rtxdi, true);
  const auto renderWith = [&](int32_t mode, int32_t spatial) {
    o.rtxdi_resampling_mode->setValue(Variant(mode));
    o.rtxdi_num_spatial_samples->setValue(Variant(spatial));
    core->restartRendering(1, false, true);
    renderComposingTheLast(kBrightnessFrames);
  };
  // Candidates of each frame alone, then with the reservoirs of the frames before.
  ASSERT_NO_FATAL_FAILURE(renderWith(0, 1));
  const Mean alone = imageMean();
  const std::vector<float> aloneImage = beauty();
  ASSERT_NO_FATAL_FAILURE(renderWith(2, 0));
  const std::vector<float> temporalImage = beauty();
  ASSERT_NO_FATAL_FAILURE(expectAnotherImageOfTheSameBrightness(aloneImage, alone, "temporal"));
  ASSERT_NO_FATAL_FAILURE(renderWith(2, 1));
  ASSERT_NO_FATAL_FAILURE(expectAnotherImageOfTheSameBrightness(temporalImage, alone, "spatial"));

  // The array this frame wrote holds a sample with a weight for most pixels.
  const LightResamplingContext& context = *core->scene->rtxdiContext;
  const std::vector<uint8_t> bytes = readBytes(buffers().reservoirs.resource.get());
  ASSERT_GE(bytes.size(), 2 * size_t(context.reservoirArrayPitch()) * sizeof(ScreenLightReservoir));
  size_t held[2] = {0, 0};
  for (size_t a = 0; a < 2; ++a)
    for (size_t i = 0; i < context.reservoirArrayPitch(); ++i) {
      ScreenLightReservoir r;
      std::memcpy(&r, bytes.data() + (a * context.reservoirArrayPitch() + i) * sizeof r, sizeof r);
      held[a] += r.entry != 0 && r.count > 0 && r.weight > 0.0f && r.depth > 0.0f;
    }
  EXPECT_GT(std::max(held[0], held[1]), size_t(kWidth) * kHeight / 2);
}

TEST_F(LightResamplingRender, PresampledTilesFollowTheLightWeightsAndKeepTheBrightness) {
  ASSERT_NO_FATAL_FAILURE(loadRoomWithLightWeights());
  RendererOptionsImpl& o = *core->rendererOptions;
  set(o.rtxdi_enable_local_light_importance_sampling, true);
  // Camera hits inside the grid's cells would draw from the cells instead.
  set(o.rtxdi_regir_on, false);
  ASSERT_NO_FATAL_FAILURE(expectSameBrightness(kBrightnessFrames));

  const LightResamplingContext& context = *core->scene->rtxdiContext;
  const size_t local = size_t(context.params().tileSize) * size_t(context.params().tileCount);
  const std::vector<LightPresamplingEntry> entries = presampled();
  ASSERT_GE(entries.size(), local);
  const uint32_t texels = uint32_t(core->scene->perFrameData.lightCount + core->scene->perFrameData.emissiveTriangleCount);
  ASSERT_GT(texels, 0u);
  // Each texel is drawn about as often as the probability it carries says,
  // and carries the same probability wherever it is drawn.
  std::map<uint32_t, std::pair<size_t, float>> drawn;
  for (size_t i = 0; i < local; ++i) {
    const LightPresamplingEntry& e = entries[i];
    ASSERT_GT(e.probability, 0.0f) << "entry " << i;
    ASSERT_LT(e.texel, texels) << "entry " << i;
    auto [it, fresh] = drawn.try_emplace(e.texel, 0, e.probability);
    ++it->second.first;
    EXPECT_FLOAT_EQ(it->second.second, e.probability) << "texel " << e.texel;
  }
  double sum = 0.0;
  for (const auto& [texel, d] : drawn) {
    const double expected = double(d.second) * double(local);
    EXPECT_NEAR(double(d.first), expected, 5.0 * std::sqrt(expected) + 1.0) << "texel " << texel;
    sum += d.second;
  }
  EXPECT_NEAR(sum, 1.0, 1e-3) << "every texel with weight is drawn at this many entries";
}

TEST_F(LightResamplingRender, TheGridsCellsHoldLightsAndKeepTheBrightness) {
  ASSERT_NO_FATAL_FAILURE(loadRoomWithLightWeights());
  ASSERT_TRUE(core->rendererOptions->rtxdi_regir_on->value.boolValue()) << "on by default";
  ASSERT_NO_FATAL_FAILURE(expectSameBrightness(kBrightnessFrames));

  const LightResamplingContext& context = *core->scene->rtxdiContext;
  const LightResamplingStaticParams& p = context.params();
  const size_t first = size_t(p.tileSize) * size_t(p.tileCount) +
                       size_t(p.environmentTileSize) * size_t(p.environmentTileCount);
  const size_t slots = size_t(context.regirLightSlotCount());
  ASSERT_GT(slots, 0u);
  const std::vector<LightPresamplingEntry> entries = presampled();
  ASSERT_GE(entries.size(), first + slots);
  const uint32_t texels = uint32_t(core->scene->perFrameData.lightCount + core->scene->perFrameData.emissiveTriangleCount);
  // Every slot of every cell holds a light, with a chance above zero.
  size_t empty = 0, outside = 0;
  for (size_t i = first; i < first + slots; ++i) {
    empty += !(entries[i].probability > 0.0f);
    outside += entries[i].texel >= texels;
  }
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(outside, 0u);
}

}  // namespace
}  // namespace zvdx::testing
