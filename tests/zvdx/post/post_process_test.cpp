// The chain's modes, resources, per-frame order and frame end on the
// software device.
#include "zvdx/post/post_process.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d12/com_object.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

using Stage = PostProcessStage;

// Level 0 has the full size and each further level halves both sides, rounding down: 1080 / 16 =
// 67.5 becomes 67. The level after 3 x 2 would be 1 x 1 and is left out, just as 64 x 64 stops at
// 4 x 4. One side above two is enough to keep a level, as 3 x 1 shows, while 2 x 2 gives an empty
// chain that callers must cope with.
TEST(PostProcessBloomChain, HalvesDownToBeforeTwoByTwo) {
  const std::vector<TextureSize> full = bloomChain(1920, 1080);
  ASSERT_EQ(full.size(), 10u);
  EXPECT_EQ(full.front(), (TextureSize{1920, 1080}));
  EXPECT_EQ(full[4], (TextureSize{120, 67}));
  EXPECT_EQ(full[8], (TextureSize{7, 4}));
  EXPECT_EQ(full.back(), (TextureSize{3, 2}));
  EXPECT_EQ(bloomChain(64, 64).size(), 5u);  // 64, 32, 16, 8, 4
  EXPECT_TRUE(bloomChain(2, 2).empty());
  EXPECT_EQ(bloomChain(3, 1).size(), 1u);
}

// The argument is output size over render size. 3.05 still selects preset 3, but 2.5 is too far
// from each preset and gives 5, the value for no match. A ratio of 1, where nothing is upscaled,
// gives 5 as well.
TEST(PostProcessDlssPreset, FirstPresetWithinATenthElseFive) {
  EXPECT_EQ(selectDlssPreset(2.0), 0);
  EXPECT_EQ(selectDlssPreset(1920.0 / 1113.0), 1);  // 1.725
  EXPECT_EQ(selectDlssPreset(1.5), 2);
  EXPECT_EQ(selectDlssPreset(3.05), 3);
  EXPECT_EQ(selectDlssPreset(1.0), 5);
  EXPECT_EQ(selectDlssPreset(2.5), 5);  // no preset
}

TEST(PostProcessSettingsBlock, StartsWithTheDocumentedValues) {
  const PostProcessSettings s;
  const int32_t ints[] = {
      s.temporal_filter_on, s.spatial_filter_on, s.iterations,       s.temporal_aa_on, s.bloom_on,
      s.bloom_iterations,   s.overscan_x,        s.overscan_y,       s.motion_blur_on, s.debug_texture_id,
      s.debug_texture_id_b, s.denoiseFrameCount, s.ai_first_sample,  s.colorCorrected, s.auto_exposure,
      s.filmic_type,        s.hsl_correction_on, s.color_balance_on, s.chromatic_on};
  // The values pair with the fields above by position, and the loop takes its length from the
  // first array. A field added there needs its value at the same place here, or the loop shifts or
  // reads past the end. Entry 12, for example, is ai_first_sample with 10.
  const int32_t expectedInts[] = {1, 1, 5, 1, 1, 5, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(ints[i], expectedInts[i]) << "int field " << i;
  const float floats[] = {s.bloom_intensity,
                          s.bloom_threshold,
                          s.strength,
                          s.motion_blur_exposure_time,
                          s.debug_texture_cmp_line,
                          s.denoiser_duration,
                          s.rawBlendAmount,
                          s.auto_exposure_time,
                          s.auto_exposure_clamp,
                          s.filmic_gamma,
                          s.hable_shoulder_strength,
                          s.hable_linear_strength,
                          s.hable_linear_angle,
                          s.hable_toe_strength,
                          s.hable_white_point,
                          s.contrast,
                          s.hsl_correction_H,
                          s.color_balance_all_b,
                          s.chromatic_value,
                          s.hdr_white_level,
                          s.hdr_luminance_clamp,
                          s.vp_upscale_sharpness};
  // These pair with the floats above in the same way, 22 on each side.
  const float expectedFloats[] = {0.5f,  1.0f, 0.5f, 0.02f, 0.5f, 1.0f, 1.0f, 1.0f, 1000.0f, 1.0f,     0.15f,
                                  0.15f, 0.1f, 0.2f, 11.2f, 0.0f, 0.0f, 0.0f, 0.0f, 120.0f,  10000.0f, 0.25f};
  for (size_t i = 0; i < std::size(floats); ++i)
    EXPECT_FLOAT_EQ(floats[i], expectedFloats[i]) << "float " << i;
  EXPECT_TRUE(s.firefly_filter);
  EXPECT_FALSE(s.firefly_filter_large || s.firefly_filter_weighted || s.skip_denoising || s.hdrOn);
}

// Every mode ends in the own denoiser with the back ends of this machine.
TEST_F(PostProcessTest, PostProcess_EveryModeFallsBackToTheOwnDenoiserHere) {
  makeChain(32, 16);
  EXPECT_FALSE(chain->nvidia);  // the software adapter is no NVIDIA adapter
  EXPECT_FALSE(chain->optixB->initialised);
  EXPECT_TRUE(chain->optixA->initialised);
  // The loop covers the mode values 0 to 6. recreate must succeed for each of them, and the
  // fallback shows only in denoiserMode, which the chain overwrites with the mode it settled on. A
  // caller that needs the real mode has to read it back.
  for (int mode = 0; mode <= 6; ++mode) {
    EXPECT_NO_THROW(EXPECT_TRUE(recreate(32, 16, DenoiserMode(mode))) << mode);
    EXPECT_EQ(chain->denoiserMode, SOLVANE) << mode;
    EXPECT_EQ(chain->optixOutput[0].resource, nullptr) << mode;
    EXPECT_EQ(chain->texDLSSOutput.resource, nullptr) << mode;
  }
  EXPECT_FALSE(chain->optixB->initialised);
  // Without an NVIDIA adapter, turning the legacy mode on is refused by returning false.
  EXPECT_FALSE(chain->setOptixLegacyMode(true));
}

// Lets a test choose the adapter's vendor. The value is read through adapterConfig when the device
// is set up, so changing vendor has no effect on a device that already exists.
class PostProcessFallbackTest : public PostProcessTest {
 protected:
  UINT vendorId() override { return vendor; }
  UINT vendor = d3d12::AdapterConfig::kDefaultVendorId;
};

TEST_F(PostProcessFallbackTest, PostProcess_FallbacksFollowAvailabilityAdapterAndOffline) {
  struct Case {
    DenoiserMode requested;
    DenoiserAvailability available;  // optix, intel, dlss
    bool amd, offline;
    DenoiserMode expected;
  };
  // DLSS falls back to OptiX, then Intel, then the own denoiser. Intel is refused on an AMD
  // adapter in a view but accepted there in an offline job. The combined modes look at both
  // halves: COMBINED_DLSS without OptiX becomes plain DLSS, without DLSS it stays as it is as long
  // as OptiX is there, and COMBINED without OptiX turns into COMBINED_INTEL.
  const Case cases[] = {
      {DLSS, {true, true, false}, false, false, OPTIX},
      {DLSS, {false, true, false}, false, false, INTEL},
      {DLSS, {false, true, false}, true, false, SOLVANE},
      {DLSS, {true, true, true}, false, true, OPTIX},  // offline never uses DLSS
      {DLSS, {false, false, true}, false, false, DLSS},
      {COMBINED_DLSS, {false, true, true}, false, false, DLSS},
      {COMBINED_DLSS, {false, true, false}, false, false, INTEL},
      {COMBINED_DLSS, {true, false, false}, false, false, COMBINED_DLSS},
      {COMBINED, {false, true, false}, false, false, COMBINED_INTEL},
      {INTEL, {false, true, false}, true, true, INTEL},
      {INTEL, {false, true, false}, true, false, SOLVANE},
      {COMBINED_INTEL, {false, false, false}, false, true, SOLVANE},
  };
  for (const Case& c : cases) {
    // The order matters: the vendor is set first, then the old chain and device are let go, then
    // SetUp makes a device that reports the new vendor.
    vendor = c.amd ? PostProcess::kAmdVendorId : d3d12::AdapterConfig::kDefaultVendorId;
    released();
    SetUp();
    // The chain starts in the own denoiser's mode, so the requested mode enters through recreate
    // alone, together with the offline flag that makeChain cannot pass.
    makeChain(16, 8, SOLVANE, c.available);
    EXPECT_EQ(chain->amd, c.amd);
    ASSERT_TRUE(recreate(16, 8, c.requested, c.offline)) << c.requested;
    EXPECT_EQ(chain->denoiserMode, c.expected) << "requested " << c.requested << " amd " << c.amd;
    // Without NVIDIA both output slots are one buffer.
    if (c.expected != SOLVANE) {
      ASSERT_NE(chain->optixOutput[0].resource, nullptr);
      EXPECT_EQ(chain->optixOutput[1].resource.get(), chain->optixOutput[0].resource.get());
    }
    // The DLSS output must exist exactly when the mode that was settled on is a DLSS mode. Having
    // the back end is not enough: the offline case offers DLSS, ends in OPTIX and must not
    // allocate it.
    EXPECT_EQ(chain->texDLSSOutput.resource != nullptr, isDlssMode(c.expected));
  }
}

// The second OptiX instance is initialised only on an NVIDIA adapter, and it is the one with the
// temporal flag. The test above checks the opposite case on the default adapter.
TEST_F(PostProcessFallbackTest, PostProcess_NvidiaAdapterInitialisesTheTemporalOptix) {
  vendor = PostProcess::kNvidiaVendorId;
  released();
  SetUp();
  makeChain(16, 8);
  EXPECT_TRUE(chain->nvidia);
  EXPECT_TRUE(chain->optixB->initialised);
  EXPECT_EQ(chain->optixB->temporal, 1);
}

TEST_F(PostProcessTest, PostProcess_ResourcesOfAFullHdOutput) {
  makeChain(1920, 1080);
  ASSERT_EQ(chain->texBloomUpscale.size(), 10u);
  EXPECT_EQ(chain->texBloomUpscale.front().width, 1920);
  EXPECT_EQ(chain->texBloomUpscale.back().width, 3);
  EXPECT_EQ(chain->texBloomUpscale.back().height, 2);
  int downscale = 0;
  // There are ten levels on the way up but nine textures on the way down, since slot 0 stays
  // empty. Code that walks texBloomDownscale has to start at 1.
  for (const Texture& t : chain->texBloomDownscale) downscale += t.resource != nullptr;
  EXPECT_EQ(downscale, 9);
  EXPECT_EQ(chain->texBloomDownscale[0].resource, nullptr);
  // The motion blur targets are a twenty-fourth of the output on each side: 1920 / 24 = 80 and
  // 1080 / 24 = 45.
  for (const Texture* t : {&chain->texMBTemp[0], &chain->texMBTemp[1]}) {
    EXPECT_EQ(t->width, 80);
    EXPECT_EQ(t->height, 45);
    EXPECT_EQ(t->format, DXGI_FORMAT_R16G16_FLOAT);
  }
  // Only the product is checked, so the texture may have any shape that holds these 64,800 texels.
  EXPECT_EQ(chain->tempAutoExposure.width * chain->tempAutoExposure.height, 240 * 270);
  const Texture* slots[] = {&chain->texMBTemp[0], &chain->texMBTemp[1], &chain->texPostTemp,
                            &chain->texTAAOutput[0], &chain->texTAAOutput[1]};
  // These five textures must take view slots 4 to 8 in just this order, and the final image slot
  // 0. Reordering the list or giving one of them another slot breaks the numbering.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(slots[i]->viewSlot, 4 + i) << i;
  EXPECT_EQ(chain->texFinalResult.viewSlot, 0);
  EXPECT_EQ(chain->texFinalResult.format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(chain->optixOutput[0].resource, nullptr);
  for (const Texture* t : {&chain->texColorDlss, &chain->texDepthDlss, &chain->texDLSSOutput})
    EXPECT_EQ(t->resource, nullptr);

  PostProcessConfig config;
  config.outputWidth = config.renderWidth = 1920;
  config.outputHeight = config.renderHeight = 1080;
  int64_t denoiserBytes = 0, postBytes = 0;
  chain->estimateMemory(config, &denoiserBytes, &postBytes);
  // The accumulation snapshot and the one pending keep a float a pixel each.
  EXPECT_EQ(denoiserBytes, 265420800 - 8 * 1920 * 1080);
  EXPECT_EQ(postBytes, 85994464);
  // A job's: the feature fit's seven float targets, of one tile and its
  // border, no checkerboard instance (56 bytes a pixel), no previous
  // guides (12) and no histories (28).
  config.offline = true;
  chain->estimateMemory(config, &denoiserBytes, &postBytes);
  // Of the 128 bytes a pixel 104 drop out, which leaves 24, or 49,766,400 bytes. The seven targets
  // have 16 bytes a texel and a fixed size of 264 x 264, adding 7,805,952 whatever the output size
  // is.
  EXPECT_EQ(denoiserBytes, 265420800 - (8 + 56 + 12 + 28) * 1920 * 1080 + 7 * 16 * 264 * 264);
  config.offline = false;
  config.noDenoiser = true;
  // noDenoiser must bring the denoiser's share to exactly zero, in a view too.
  chain->estimateMemory(config, &denoiserBytes, &postBytes);
  EXPECT_EQ(denoiserBytes, 0);

  // Going from Full HD to 64 x 64 on the same chain shows that the bloom list is replaced and not
  // added to: five levels, not fifteen.
  ASSERT_TRUE(recreate(64, 64, SOLVANE));
  EXPECT_EQ(chain->texBloomUpscale.size(), 5u);
  // HDR output makes the final image half floats.
  settings.hdrOn = true;
  // recreate reads hdrOn from the settings the chain holds, so they have to be handed over before
  // it.
  chain->setSettings(settings);
  ASSERT_TRUE(recreate(64, 64, SOLVANE));
  EXPECT_EQ(chain->texFinalResult.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  // An output of 2 x 2 has no bloom level and is still complete.
  ASSERT_TRUE(recreate(2, 2, SOLVANE));
  EXPECT_TRUE(chain->texBloomUpscale.empty());
}

// The estimate is what the chain makes: between two sizes the device's
// memory grows by what the estimates of those sizes differ by (up to the
// device's placement of each resource), for the own denoiser in a view and
// in a job, a job without a denoiser, and an AI denoiser's outputs.
TEST_F(PostProcessTest, PostProcess_TheEstimateIsWhatTheChainMakes) {
  // Each case is made with the back end its mode needs, so no fallback changes which resources are
  // created. The estimate is asked with the same config that createResources then gets.
  const struct {
    const char* what;
    DenoiserMode mode;
    bool offline, noDenoiser;
    DenoiserAvailability available;
  } cases[] = {
      {"the own denoiser in a view", SOLVANE, false, false, {}},
      {"the own denoiser in a job", SOLVANE, true, false, {}},
      {"a job without a denoiser", SOLVANE, true, true, {}},
      {"an AI denoiser's outputs", OPTIX, false, false, {.optix = true}},
  };
  // Reads how much local video memory the adapter reports as in use, the device's own figure and
  // not the chain's.
  const auto usage = [&] {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    EXPECT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), S_OK);
    return int64_t(info.CurrentUsage);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeChain(64, 64, c.mode, c.available);
    const auto sized = [&](int w, int h, int64_t& estimate) {
      PostProcessConfig config;
      config.outputWidth = config.renderWidth = w;
      config.outputHeight = config.renderHeight = h;
      config.offline = c.offline;
      config.noDenoiser = c.noDenoiser;
      config.denoiserMode = c.mode;
      int64_t denoiserBytes = 0, postBytes = 0;
      chain->estimateMemory(config, &denoiserBytes, &postBytes);
      estimate = denoiserBytes + postBytes;
      unsigned rtv = 0, rw = 0;
      int rh = 0;
      EXPECT_TRUE(chain->createResources(config, &rtv, &rw, &rh));
      // The usage is read only when the device is idle, so that no outstanding work is still
      // holding on to resources when the figure is taken.
      wrapper->waitForIdle();
      return usage();
    };
    int64_t smallEstimate = 0, largeEstimate = 0;
    const int64_t small = sized(128, 72, smallEstimate);
    const int64_t large = sized(1280, 720, largeEstimate);
    // Taking the difference of two sizes cancels whatever does not depend on the size, such as
    // heaps and pipelines, which the estimate need not know about.
    const int64_t grown = large - small, estimated = largeEstimate - smallEstimate;
    // The allowance is 2 percent of the estimate plus 64 * 65536 bytes, which is 4 MiB or 64
    // placements of 64 KiB.
    EXPECT_NEAR(double(grown), double(estimated), 0.02 * double(estimated) + 64.0 * 65536.0)
        << "the device grew by " << grown << ", the estimate by " << estimated;
    run();
    chain.reset();
    wrapper->waitForIdle();
  }
}

// The defaults are checked first, so that the later values can only have come from setSettings.
// Each new value differs from its default: iterations goes from 5 to 3 and strength from 0.5 to
// 0.8.
TEST_F(PostProcessTest, PostProcess_SetSettingsReachesBothInteractiveDenoisers) {
  makeChain(16, 8);
  for (const InteractiveDenoiser* d : {&chain->rgbDenoiser, &chain->checkerDenoiser}) {
    EXPECT_TRUE(d->temporalEnabled && d->spatialEnabled);
    EXPECT_FLOAT_EQ(d->strength, 0.5f);
  }
  EXPECT_EQ(chain->checkerDenoiser.checker, 1);
  EXPECT_EQ(chain->rgbDenoiser.name, "rgbDenoiser");
  settings.temporal_filter_on = 0;
  settings.spatial_filter_on = 0;
  settings.iterations = 3;
  settings.strength = 0.8f;
  chain->setSettings(settings);  // the own denoiser is in use or not: both hold them
  for (const InteractiveDenoiser* d : {&chain->rgbDenoiser, &chain->checkerDenoiser}) {
    EXPECT_FALSE(d->temporalEnabled);
    EXPECT_FALSE(d->spatialEnabled);
    EXPECT_EQ(d->iterations, 3);
    EXPECT_FLOAT_EQ(d->strength, 0.8f);
  }
}

TEST_F(PostProcessTest, PostProcess_StagesComeInOrder) {
  struct Case {
    const char* name;
    DenoiserMode mode;
    DenoiserAvailability available;
    float rawBlend;
    bool skipDenoising;
    int samples;
    int32_t switchSample;
    std::vector<Stage> denoise;  // between the firefly filter and the resolve
    bool firefly;
    bool stopBeforeDenoiser = false;  // then nothing follows the firefly filter
  };
  // In its own mode the chain denoises only with a raw blend of 0; at 0.5 and 1 the stage is
  // absent. skip_denoising removes the firefly filter and, with OptiX, puts a raw copy in place of
  // the denoiser. The combined modes switch after sample 10, so 10 samples still use the
  // interactive denoiser and 11 the main one. DLSS runs its three stages even with a raw blend of
  // 1.
  const Case cases[] = {
      {"own, no denoising", SOLVANE, {}, 1.0f, false, 3, 0, {}, true},
      {"own", SOLVANE, {}, 0.0f, false, 3, 0, {Stage::InteractiveDenoise}, true},
      {"own, blending", SOLVANE, {}, 0.5f, false, 3, 0, {}, true},
      {"own, skipped", SOLVANE, {}, 0.0f, true, 3, 0, {Stage::InteractiveDenoise}, false},
      {"optix", OPTIX, {true, false, false}, 0.0f, false, 3, 0, {Stage::MainDenoise}, true},
      {"optix raw", OPTIX, {true, false, false}, 0.5f, true, 3, 0, {Stage::RawCopy}, false},
      {"combined early",
       COMBINED,
       {true, false, false},
       0.0f,
       false,
       10,
       0,
       {Stage::InteractiveDenoise},
       true},
      {"combined late", COMBINED, {true, false, false}, 0.0f, false, 11, 0, {Stage::MainDenoise}, true},
      {"dlss",
       DLSS,
       {false, false, true},
       1.0f,
       false,
       3,
       -1,
       {Stage::DlssPrepare, Stage::DlssEvaluate, Stage::DlssCopy},
       true},
      {"combined dlss late",
       COMBINED_DLSS,
       {true, false, true},
       0.0f,
       false,
       11,
       10,
       {Stage::MainDenoise},
       true},
      {"own, stopped before the denoiser", SOLVANE, {}, 0.0f, false, 3, 0, {}, true, true},
      {"optix, stopped before the denoiser", OPTIX, {true, false, false}, 0.0f, false, 3, 0, {}, true, true},
      {"optix raw, stopped before the copy", OPTIX, {true, false, false}, 0.5f, true, 3, 0, {}, false, true},
  };
  for (const Case& c : cases) {
    if (chain) {
      // Whatever is still recorded is run before the chain goes, because those commands may refer
      // to its resources.
      run();
      chain.reset();
    }
    makeChain(16, 8, c.mode, c.available);
    // Guards the table itself: had a missing back end changed the mode, the stages below would
    // belong to another case.
    ASSERT_EQ(chain->denoiserMode, c.mode) << c.name;
    bindInputs();
    std::vector<Stage> seen;
    // The hook keeps a reference to seen, which lives for this pass of the loop only. No further
    // frame may be processed on this chain once the pass is over.
    chain->stageHook = [&](Stage s) { seen.push_back(s); };
    // settings belongs to the fixture and outlives each chain, so it is reset here to keep one
    // case's values out of the next.
    settings = PostProcessSettings();
    settings.rawBlendAmount = c.rawBlend;
    settings.skip_denoising = c.skipDenoising;
    chain->stopBeforeDenoiser = c.stopBeforeDenoiser;
    FrameConstants constants{};
    constants.aiDenoiserStart = c.switchSample;
    frame(c.samples, constants);
    std::vector<Stage> expected;
    if (c.firefly) expected.push_back(Stage::FireflyFilter);
    expected.insert(expected.end(), c.denoise.begin(), c.denoise.end());
    // A stop before the denoiser cuts off the resolve and all that follows, yet the firefly filter
    // still runs if it is on.
    if (!c.stopBeforeDenoiser)
      for (Stage s : {Stage::Resolve, Stage::MotionBlur, Stage::TemporalAA, Stage::AutoExposure, Stage::Bloom,
                      Stage::Composite})
        expected.push_back(s);
    EXPECT_EQ(seen, expected) << c.name;
  }
}

// The buffer gets arbitrary bytes instead of sensible colours, so only a bitwise copy can match; a
// pass that converted or filtered the values would alter some of them. The size is 16 * 8 pixels
// of 8 bytes. The adapter is not NVIDIA, so both output slots share one buffer and slot 0 can be
// read whichever slot the frame used.
TEST_F(PostProcessTest, PostProcess_SkipDenoisingCopiesTheRawBeautyIntoTheSlotOutput) {
  makeChain(16, 8, OPTIX, {true, false, false});
  bindInputs();
  uint8_t* beauty = host(inputBuffers[PostProcess::kBeauty]);
  for (int i = 0; i < 16 * 8 * 8; ++i) beauty[i] = uint8_t(i * 7 + 1);
  settings.rawBlendAmount = 0.0f;
  settings.skip_denoising = true;
  frame(2);
  EXPECT_EQ(std::memcmp(host(chain->optixOutput[0]), beauty, 16 * 8 * 8), 0);
}

TEST_F(PostProcessTest, PostProcess_ViewFlagsSwitchOffTheLookForOneFrame) {
  makeChain(16, 8);
  bindInputs();
  // Every value is the opposite of what an override would leave, so a flag that does nothing
  // cannot pass unnoticed.
  const auto lookSettings = [] {
    PostProcessSettings s;
    s.temporal_filter_on = s.temporal_aa_on = s.bloom_on = s.motion_blur_on = 1;
    s.hsl_correction_on = s.color_balance_on = s.chromatic_on = 1;
    s.filmic_type = 2;
    s.skip_denoising = true;
    s.hdrOn = true;
    s.auto_exposure = 1;
    s.colorCorrected = 0;
    return s;
  };
  for (uint32_t flags : {0x4u, 0x800u, 0x1u}) {
    settings = lookSettings();
    FrameConstants constants{};
    constants.viewFlags = flags;
    frame(3, constants);
    // This refers to the chain's own copy. process changes that copy and leaves the fixture's
    // settings alone, which is why they can be handed over again below.
    const PostProcessSettings& s = chain->settings;
    // The fields are joined with a bitwise or, so a single one left on makes the result non-zero.
    EXPECT_EQ(s.temporal_filter_on | s.temporal_aa_on | s.bloom_on | s.motion_blur_on | s.hsl_correction_on |
                  s.color_balance_on | s.chromatic_on | s.filmic_type,
              0)
        << flags;
    EXPECT_FALSE(s.skip_denoising || s.hdrOn) << flags;
    // Of the three flags 0x800 and 0x1 share a bit with the mask and 0x4 does not. With the first
    // two the image counts as colour corrected and auto exposure goes off; with 0x4 both keep
    // their values.
    const bool corrected = (flags & 0x3803) != 0;
    EXPECT_EQ(s.colorCorrected, corrected ? 1 : 0) << flags;
    EXPECT_EQ(s.auto_exposure, corrected ? 0 : 1) << flags;
    chain->setSettings(settings);  // the next hand-over undoes the frame's override
    EXPECT_EQ(chain->settings.bloom_on, 1);
    EXPECT_EQ(chain->settings.auto_exposure, 1);
    EXPECT_TRUE(chain->settings.hdrOn);
  }
  settings = lookSettings();
  frame(3);  // no flags: nothing changes
  EXPECT_EQ(chain->settings.bloom_on, 1);
  EXPECT_EQ(chain->settings.filmic_type, 2);
}

// Three pieces of state move with the frames: skipFrames counts down from 2 and stays at 0,
// frameSlot alternates between 0 and 1, and the descriptor cursor returns to 0 at the end of each
// frame.
TEST_F(PostProcessTest, PostProcess_SkipCounterTimingSlotAndCursor) {
  makeChain(16, 8);
  bindInputs();
  EXPECT_EQ(chain->skipFrames, 2);
  EXPECT_EQ(chain->frameSlot, 0);
  EXPECT_EQ(frame(1), 0);  // nothing resolved yet: zeros give 0
  EXPECT_EQ(chain->skipFrames, 1);
  EXPECT_EQ(chain->frameSlot, 1);
  EXPECT_EQ(context->descriptorCursor, 0u);
  const int64_t second = frame(2);
  EXPECT_GE(second, 0);
  EXPECT_EQ(chain->skipFrames, 0);
  EXPECT_EQ(chain->frameSlot, 0);
  frame(3);
  EXPECT_EQ(chain->skipFrames, 0);
  // process writes views; readBackTiming sets the cursor back.
  chain->process(4, false, FrameConstants{}, PostProcessFrameInfo{}, 30.0f);
  EXPECT_GT(context->descriptorCursor, 0u);
  chain->composeOutput(nullptr, nullptr, nullptr, nullptr);
  // The slot was 1 after the third frame, and readBackTiming alone turns it back to 0, before
  // finishFrame is called. It must therefore be called exactly once a frame, or the two slots get
  // out of step.
  chain->readBackTiming(4);
  EXPECT_EQ(context->descriptorCursor, 0u);
  EXPECT_EQ(chain->frameSlot, 0);
  chain->finishFrame();
  run();
  EXPECT_TRUE(recreate(16, 8, SOLVANE));
  // New resources start the countdown again at 2.
  EXPECT_EQ(chain->skipFrames, 2);
}

TEST_F(PostProcessTest, PostProcess_FinishFrameReturnsTheBoundRecordsToUnorderedAccess) {
  makeChain(16, 8);
  bindInputs();
  // What the frame left behind: the beauty read as a shader resource, the
  // overlay texture already in unordered access, two buffers copied from.
  chain->inputs[PostProcess::kBeauty].state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  chain->inputs[PostProcess::kNormalDepth].state = D3D12_RESOURCE_STATE_COPY_SOURCE;
  chain->inputs[PostProcess::kSvgfId].state = D3D12_RESOURCE_STATE_COPY_SOURCE;
  chain->finishFrame();  // submits
  // The list mixes the three changed records with others that were never touched, so a frame end
  // that moved a record out of unordered access would fail too.
  for (PostProcess::Input k : {PostProcess::kAlbedo, PostProcess::kBeauty, PostProcess::kNormalDepth,
                               PostProcess::kSvgfId, PostProcess::kSinglePass, PostProcess::kMaterialParams})
    EXPECT_EQ(chain->inputs[k].state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS) << k;
  EXPECT_EQ(chain->overlay.state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // Records already there cost no barrier: a second frame end records none.
  const size_t idle = recorded();
  chain->finishFrame();
  EXPECT_EQ(recorded(), idle);
  run();
  EXPECT_EQ(validationMessages(), 0u);
}

// Counts live device objects around a chain's life. Equality is demanded in both directions, so a
// single object left behind or released once too often fails the test.
TEST_F(PostProcessTest, PostProcess_DestructionReleasesEveryDeviceObject) {
  // The device's memory managers keep the heaps the first mesh upload made;
  // they are the device's, so they are counted before.
  const auto lifetime = [&] {
    makeChain(64, 32);
    bindInputs();
    frame(1);
    frame(2);
    run();
    chain.reset();
    inputBuffers.clear();
    wrapper->waitForIdle();
  };
  // A full life comes first, so that the heaps which stay with the device already exist when the
  // count is taken. Without it they would look like objects the chain had left behind.
  lifetime();
  const int64_t before = d3d12::liveObjectCount();
  makeChain(64, 32);
  // Proves that the counter sees the chain's objects at all; otherwise the equal counts below
  // would mean nothing.
  EXPECT_GT(d3d12::liveObjectCount(), before + 20);  // passes, heaps, textures, timing
  run();
  chain.reset();
  wrapper->waitForIdle();
  EXPECT_EQ(d3d12::liveObjectCount(), before);
  // The second full life also binds inputs and runs two frames, so objects made during a frame are
  // covered and not just those made by init.
  lifetime();
  EXPECT_EQ(d3d12::liveObjectCount(), before);
}

}  // namespace
}  // namespace zvdx::testing
