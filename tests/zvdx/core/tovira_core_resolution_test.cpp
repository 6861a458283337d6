// Denoiser modes, output flags, resolution changes, readiness and the memory
// estimate of the core.
#include <gtest/gtest.h>

#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/scene.h"

#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/variant.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/denoiser_mode.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {
namespace {

using ResolutionTest = CoreTest;

TEST(DenoiserModes, OnlyTheOwnDenoiserIsAvailableWithoutVendorLibraries) {
  const DenoiserAvailability none;
  for (int mode = -1; mode <= 7; ++mode) EXPECT_EQ(isDenoiserModeAvailable(mode, none), mode == 1) << mode;
  // What each mode needs.
  const DenoiserAvailability optix{true, false, false}, intel{false, true, false}, dlss{false, false, true};
  EXPECT_TRUE(isDenoiserModeAvailable(0, optix));
  EXPECT_TRUE(isDenoiserModeAvailable(2, optix));
  EXPECT_FALSE(isDenoiserModeAvailable(6, dlss));  // combined DLSS also needs OptiX
  EXPECT_TRUE(isDenoiserModeAvailable(6, {true, false, true}));
  EXPECT_TRUE(isDenoiserModeAvailable(3, intel));
  EXPECT_TRUE(isDenoiserModeAvailable(4, intel));
  EXPECT_TRUE(isDenoiserModeAvailable(5, dlss));
}

TEST_F(ResolutionTest, ToviraCore_RefusesUnavailableDenoiserModesAndKeepsState) {
  const uint32_t flags = core->outputFlags;
  ID3D12Resource* beauty = core->outputBuffer(0, 0, kOutputBeauty);
  for (int mode : {0, 2, 3, 4, 5, 6}) {
    EXPECT_FALSE(core->setDenoiserMode(mode)) << mode;
    ResolutionRequest r;
    r.outputWidth = r.renderWidth = 64;
    r.outputHeight = r.renderHeight = 32;
    r.denoiserMode = mode;
    EXPECT_FALSE(core->setResolution(r)) << mode;
  }
  // The current mode: accepted, nothing rebuilt or restarted.
  core->samplesDone = 5;
  EXPECT_TRUE(core->setDenoiserMode(1));
  EXPECT_EQ(core->samplesDone, 5);
  EXPECT_EQ(core->outputFlags, flags);
  EXPECT_EQ(core->outputBuffer(0, 0, kOutputBeauty), beauty);
  EXPECT_EQ(core->denoiserMode(), 1);
  EXPECT_TRUE(core->isReady());
}

TEST(OutputFlags, DenoiserBitsFollowTheMode) {
  const struct {
    int mode;
    bool velocity;
    uint32_t bits;
  } cases[] = {
      {1, false, 0x0EE00000}, {2, true, 0x0EE00000},  {4, false, 0x0EE00000}, {0, true, 0x04C00000},
      {3, false, 0x04800000}, {5, false, 0x64800000}, {6, true, 0x64C00000},
  };
  for (const auto& c : cases) EXPECT_EQ(denoiserOutputBits(c.mode, c.velocity), c.bits) << c.mode;
}

TEST_F(ResolutionTest, ToviraCore_OutputFlagsAddInteractiveAndRtxdiBits) {
  // A job's own denoiser reads no velocity: its histories start afresh every compose.
  core->updateOutputFlags(0x0009, true);
  EXPECT_EQ(core->outputFlags, 0x0EA00009u);
  core->updateOutputFlags(0x0009, false);
  EXPECT_EQ(core->outputFlags, 0x0FE00009u);
  core->rendererOptions->use_rtxdi->setValue(Variant(true));
  core->updateOutputFlags(0, false);
  EXPECT_EQ(core->outputFlags, 0x3FE00000u);
}

TEST(OutputKinds, TableAndNeededRules) {
  EXPECT_STREQ(outputBufferName(4), "RGB (beauty)");
  EXPECT_STREQ(outputBufferName(24), "Single pass");
  EXPECT_EQ(outputBufferName(25), nullptr);
  EXPECT_EQ(outputBufferBytesPerPixel(5), 16);
  EXPECT_EQ(outputBufferChannelCount(13), 3);
  EXPECT_EQ(outputBufferBytesPerPixel(25), 0);
  EXPECT_EQ(outputBufferChannelCount(-1), 0);
  EXPECT_FALSE(isOutputKindDisabled(kOutputBeauty, 0));
  EXPECT_TRUE(isOutputKindDisabled(25, 0xFFFFFFFF));
  EXPECT_FALSE(isOutputKindDisabled(kOutputNormalDepth, 0x1));  // bumped normals
  EXPECT_FALSE(isOutputKindDisabled(kOutputNormalDepth, 0x2));  // Z
  EXPECT_FALSE(isOutputKindDisabled(kOutputVelocity, 0x4));
  EXPECT_FALSE(isOutputKindDisabled(kOutputAdditional, 0x100));  // self-illumination
  EXPECT_FALSE(isOutputKindDisabled(kOutputAdditional, 0x400));  // background
  EXPECT_TRUE(isOutputKindDisabled(kOutputLighting, 0x0FE00000));
  EXPECT_FALSE(isOutputKindDisabled(kOutputLighting, 0x8));
  // The own denoiser's interactive word: which kinds exist.
  int enabled = 0;
  for (int k = 0; k < kOutputKindCount; ++k) enabled += !isOutputKindDisabled(k, 0x0FE00000);
  EXPECT_EQ(enabled,
            13);  // 0..12: normal, SVGF id, velocity, albedo, beauty, additional, overlay, checker x5, noise
  // A job's word (no overlay) has no checkerboard kinds.
  for (int k = kOutputCheckerNormalDepth; k <= kOutputCheckerReflectedAlbedo; ++k)
    EXPECT_TRUE(isOutputKindDisabled(k, 0x0EE00000)) << k;
}

// The post-processing answers the size to trace: the output size in the own
// denoiser's mode, whatever render width was asked.
TEST_F(ResolutionTest, ToviraCore_OwnDenoiserRendersAtOutputSize) {
  const struct {
    int outputWidth;
    int renderWidth;
    int expected;
  } cases[] = {{100, 50, 100}, {101, 50, 101}, {101, 51, 101}, {100, 49, 100}, {100, 40, 100}, {100, 100, 100}};
  for (const auto& c : cases) {
    ResolutionRequest r;
    r.outputWidth = c.outputWidth;
    r.outputHeight = 60;
    r.renderWidth = c.renderWidth;
    r.renderHeight = 30;
    ASSERT_TRUE(core->setResolution(r)) << c.renderWidth;
    EXPECT_EQ(core->renderWidth, c.expected) << c.renderWidth;
    EXPECT_EQ(core->outputBuffer(0, 0, kOutputBeauty)->GetDesc().Width,
              uint64_t(core->renderWidth) * uint64_t(core->renderHeight) * 8);
    EXPECT_EQ(core->lastLiveLinkFrame, ToviraCore::kLastLiveLinkFrameUnset);
  }
}

TEST_F(ResolutionTest, ToviraCore_ChangeResolutionKeepsTheElementsAtTheNewSize) {
  ResolutionRequest r;
  r.outputWidth = 90;
  r.outputHeight = 60;
  r.renderWidth = 30;
  r.renderHeight = 20;
  r.elementFlags = 0x8;  // lighting
  ASSERT_TRUE(core->setResolution(r));
  EXPECT_EQ(core->rendererOptions->_render_element_flags->value.intValue(), 0x8);
  EXPECT_EQ(core->renderWidth, 90);  // the own denoiser traces at the output size
  ASSERT_TRUE(core->changeResolution(120, 90));
  EXPECT_EQ(core->outputWidth, 120);
  EXPECT_EQ(core->outputHeight, 90);
  EXPECT_EQ(core->renderWidth, 120);
  EXPECT_EQ(core->renderHeight, 90);
  EXPECT_EQ(core->outputFlags & 0xFFFF, 0x8u);
  EXPECT_NE(core->outputBuffer(0, 0, kOutputLighting), nullptr);
}

TEST_F(ResolutionTest, ToviraCore_EstimateCountsEnabledKindsAtOutputSize) {
  ResolutionRequest r;
  r.outputWidth = 100;
  r.outputHeight = 50;
  r.renderWidth = 100;
  r.renderHeight = 50;
  r.denoiserMode = 1;
  r.offline = 1;  // 0x0EA00000: kinds 0, 1, 3-5 and 12; no overlay, velocity or checkerboard
  // One device: one buffer for both frame slots; a job's denoiser reads no
  // previous normals, a view's keeps two.
  uint64_t perPixel = 0;
  for (int k = 0; k < kOutputKindCount; ++k)
    if (!isOutputKindDisabled(k, 0x0EA00000)) perPixel += uint64_t(outputBufferBytesPerPixel(k));
  EXPECT_EQ(perPixel, 8u + 4u + 8u + 8u + 16u + 4u);
  // The view's checkerboard signal: Normal & Depth, SVGF ID, Velocity, RGB, Reflected Albedo.
  const uint64_t checker = 8 + 4 + 8 + 8 + 8;
  // The scene's own buffers come on top, without their light-cache part,
  // which is reported apart.
  auto sceneNeed = [&](bool offline, uint64_t& lightCache) {
    SceneDeviceBufferRequest sr;
    sr.lightCache = 1;  // offline without reduced extras keeps the light cache
    sr.useRtxdi = core->rendererOptions->use_rtxdi->value.boolValue();
    sr.offline = offline;
    sr.cellSize = core->rendererOptions->lc_cell_size->value.floatValue();
    return core->scene->estimateDeviceBufferMemory(100, 50, sr, &lightCache);
  };
  uint64_t lightCache = 0;
  const uint64_t offlineScene = sceneNeed(true, lightCache);
  const MemoryEstimate e = core->estimateMemoryUsage(r);
  EXPECT_GT(lightCache, 0u);
  EXPECT_EQ(e.lightCache, lightCache);
  EXPECT_EQ(e.total, 100u * 50u * perPixel + offlineScene - lightCache);
  // What a job's last pass discards: scratch A and B, the float buffer and counter B.
  EXPECT_EQ(e.tracingState, 100u * 50u * (16 + 16 + 4 + 4));
  r.offline = 0;
  EXPECT_EQ(core->estimateMemoryUsage(r).tracingState, 0u) << "a view discards nothing";
  const uint64_t interactiveScene = sceneNeed(false, lightCache);
  // The interactive view adds the overlay (the noise level is the own
  // denoiser's already), the velocity and the previous normals.
  EXPECT_EQ(core->estimateMemoryUsage(r).total,
            100u * 50u * (perPixel + 4 + 8 + 8 + checker) + interactiveScene - lightCache);
}

TEST(MemoryEstimate, AJobsPeakHoldsTheLargerOfTheStateItDiscardsAndTheChain) {
  const struct {
    const char* what;
    uint64_t tracing, lightCache, chain;
    bool lightCacheDiscarded;
    uint64_t peak;
  } cases[] = {
      {"a chain larger than the state", 40, 30, 100, false, 1170 - 40},
      {"a chain larger than the state and the cache", 40, 30, 100, true, 1170 - 70},
      {"a state larger than the chain", 400, 30, 100, false, 1530 - 100},
      {"a state and cache larger than the chain", 40, 80, 100, true, 1220 - 100},
      {"nothing discarded", 0, 30, 100, true, 1130 - 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryEstimate e;
    e.total = 1000 + c.tracing;
    e.tracingState = c.tracing;
    e.lightCache = c.lightCache;
    e.postProcess[0] = c.chain / 4;
    e.postProcess[1] = c.chain - c.chain / 4;
    EXPECT_EQ(e.allocated(), 1000 + c.tracing + c.lightCache + c.chain);
    EXPECT_EQ(e.touchedAtPeak(c.lightCacheDiscarded), c.peak);
  }
}

// The estimate is what a job makes: between two sizes the device's memory
// grows by what the estimates of those sizes differ by (up to the device's
// placement of each resource), with and without the denoiser and the light
// cache, and with the render elements.
TEST_F(ResolutionTest, ToviraCore_TheEstimateIsWhatAJobMakes) {
  const auto usage = [&] {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    EXPECT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
    return int64_t(info.CurrentUsage);
  };
  const struct {
    const char* what;
    bool denoiser, lightCache;
    uint32_t elements;
  } cases[] = {{"the defaults", true, true, 0}, {"no denoiser", false, true, 0},
               {"no light cache", true, false, 0}, {"the render elements", true, true, 0x7fff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A job sets the light cache's option before it asks for its outputs.
    core->rendererOptions->lc_enabled->setValue(Variant(c.lightCache));
    const auto sized = [&](int w, int h, int64_t& estimate) {
      ResolutionRequest r;
      r.outputWidth = r.renderWidth = w;
      r.outputHeight = r.renderHeight = h;
      r.offline = 1;
      r.noDenoiseBlend = c.denoiser ? 0 : 1;
      r.reducedExtras = c.lightCache ? 0 : 1;
      r.denoiserMode = 1;
      r.elementFlags = c.elements;
      const MemoryEstimate e = core->estimateMemoryUsage(r);
      estimate = int64_t(e.allocated());
      EXPECT_TRUE(core->setResolution(r));
      core->waitForAllDevices();
      return usage();
    };
    int64_t smallEstimate = 0, largeEstimate = 0;
    const int64_t small = sized(128, 72, smallEstimate);
    const int64_t large = sized(1280, 720, largeEstimate);
    const int64_t grown = large - small, estimated = largeEstimate - smallEstimate;
    EXPECT_NEAR(double(grown), double(estimated), 0.03 * double(estimated) + 128.0 * 65536.0)
        << "the device grew by " << grown << ", the estimate by " << estimated;
  }
}

}  // namespace
}  // namespace zvdx::testing
