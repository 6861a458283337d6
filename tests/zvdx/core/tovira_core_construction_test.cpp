// Construction of the core on the software device: log lines, output
// buffers, the memory check, the option observer, the restart and the
// NVIDIA driver check.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/overlay/grid_overlay.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {
namespace {

using ConstructionTest = CoreTest;

// True as soon as one line logged at this level matches. regex_match needs the whole line to fit
// the pattern, so the patterns must also spell out the closing newline.
bool loggedMatching(const LogCapture& log, int level, const char* pattern) {
  const std::regex re(pattern);
  for (const std::string& line : log.at(level))
    if (std::regex_match(line, re)) return true;
  return false;
}

TEST_F(ConstructionTest, ToviraCore_ConstructionLogsItsTimings) {
  EXPECT_TRUE(loggedMatching(*log, kLogInfo, R"(Initializing denoiser and post-processing took \d+ ms\.\n)"));
  EXPECT_TRUE(loggedMatching(*log, kLogDebug, R"(Creating output resources took \d+ ms\.\n)"));
  EXPECT_TRUE(loggedMatching(*log, kLogInfo, R"(Tovira core initialized in \d+\.\d\d seconds\n)"));
  EXPECT_TRUE(loggedMatching(*log, kLogDebug, R"(new Scene time : \d+\.\d\d seconds\n)"));
  // The message may index [0] although the list should be empty, because gtest evaluates the
  // streamed part only when the expectation fails.
  EXPECT_TRUE(log->at(kLogError).empty()) << log->at(kLogError)[0];
  EXPECT_TRUE(core->isReady());
  EXPECT_EQ(core->rtxdiSupport(), 2);
}

// The debug names tell which slot a buffer was created for, which the pointers alone don't show.
std::u16string debugName(ID3D12Resource* resource) { return d3d12::objectName(resource); }

TEST_F(ConstructionTest, ToviraCore_OneDeviceSharesSlotBuffersExceptNormalDepth) {
  // Interactive, own denoiser: flags 0x0FE00000.
  EXPECT_EQ(core->outputFlags, 0x0FE00000u);
  // Walks every output kind and compares the two frame slots of device 0. The expectation depends
  // on whether the kind is disabled, is normal and depth, or is any other kind.
  for (int kind = 0; kind < kOutputKindCount; ++kind) {
    SCOPED_TRACE(kind);
    ID3D12Resource* slot0 = core->outputBuffer(0, 0, kind);
    ID3D12Resource* slot1 = core->outputBuffer(0, 1, kind);
    // A disabled kind has no buffer in either slot, so it must be skipped before the non-null
    // assertion below.
    if (isOutputKindDisabled(kind, core->outputFlags)) {
      EXPECT_EQ(slot0, nullptr);
      EXPECT_EQ(slot1, nullptr);
      continue;
    }
    ASSERT_NE(slot0, nullptr);
    if (kind == kOutputNormalDepth) {
      EXPECT_NE(slot1, slot0);
      EXPECT_EQ(debugName(slot1), u"Normal & Depth [1]");
    } else {
      // Both slots hold the same pointer, so a write through slot 1 also changes what slot 0
      // shows. That one buffer carries the name ending in [0].
      EXPECT_EQ(slot1, slot0);
    }
    // The iterator pair widens the name char by char to UTF-16, which gives the same text only
    // while the names are plain ASCII.
    const std::string name = std::string(outputBufferName(kind)) + " [0]";
    EXPECT_EQ(debugName(slot0), std::u16string(name.begin(), name.end()));
  }
  EXPECT_EQ(debugName(core->outputBuffer(0, 0, kOutputBeauty)), u"RGB (beauty) [0]");
  // No cross-adapter resources with one device; one auto-exposure buffer handed to post-processing.
  EXPECT_EQ(core->sharedHeaps.count, 0);
  EXPECT_EQ(core->sharedOutputBuffers.count, 0);
  ASSERT_EQ(core->autoExposureBuffers.count, 1);
  // The core and post-processing must refer to the same resource, not to two buffers of equal
  // size.
  EXPECT_EQ(core->autoExposureBuffers[0].get(), core->postProcess->autoExposureHistory.resource.get());
  EXPECT_EQ(core->autoExposureBuffers[0]->GetDesc().Width, 1024u);
  EXPECT_EQ(core->multimatteBuffers.count, 0);
}

TEST_F(ConstructionTest, ToviraCore_UseRtxdiKeepsOwnWorldPositionAndMaterialParams) {
  core->rendererOptions->use_rtxdi->setValue(Variant(true));
  // Setting the option only marks the outputs as stale. The buffers change once the flags are
  // recomputed and the resources created, in that order, because creation works from outputFlags.
  EXPECT_EQ(core->outputsNeedRebuild, 1);
  core->updateOutputFlags(0, false);
  ASSERT_TRUE(core->createOutputResources());
  for (int kind : {kOutputWorldPosition, kOutputMaterialParams, kOutputNormalDepth}) {
    ASSERT_NE(core->outputBuffer(0, 0, kind), nullptr);
    EXPECT_NE(core->outputBuffer(0, 1, kind), core->outputBuffer(0, 0, kind));
  }
  // Beauty stays shared between the slots, so the option separates only certain kinds and doesn't
  // turn sharing off as a whole.
  EXPECT_EQ(core->outputBuffer(0, 1, kOutputBeauty), core->outputBuffer(0, 0, kOutputBeauty));
}

TEST_F(ConstructionTest, ToviraCore_OverlayUsesOutputSizeOtherKindsRenderSize) {
  ResolutionRequest r;
  r.outputWidth = 96;
  r.outputHeight = 48;
  r.renderWidth = 32;
  r.renderHeight = 16;
  r.denoiserMode = 1;
  ASSERT_TRUE(core->setResolution(r));
  // The own denoiser traces at the output size, whatever was asked.
  EXPECT_EQ(core->renderWidth, 96);
  EXPECT_EQ(core->renderHeight, 48);
  EXPECT_EQ(core->outputWidth, 96);
  const D3D12_RESOURCE_DESC overlay = core->outputBuffer(0, 0, kOutputOverlay)->GetDesc();
  EXPECT_EQ(overlay.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(overlay.Width, 96u);
  EXPECT_EQ(overlay.Height, 48u);
  EXPECT_EQ(overlay.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  for (int kind = 0; kind < kOutputKindCount; ++kind) {
    if (kind == kOutputOverlay || core->isOutputDisabled(kind)) continue;
    const D3D12_RESOURCE_DESC d = core->outputBuffer(0, 0, kind)->GetDesc();
    EXPECT_EQ(d.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER) << kind;
    // These kinds are linear buffers, so the width is a size in bytes. At 8 bytes per pixel, 96 x
    // 48 gives 36864.
    EXPECT_EQ(d.Width, uint64_t(96 * 48 * outputBufferBytesPerPixel(kind))) << kind;
    EXPECT_EQ(d.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) << kind;
  }
  // The mip bias still comes from the requested render width of 32, not from the 96 actually
  // traced: log2(32 / 96) is about -1.58.
  EXPECT_FLOAT_EQ(core->renderConstants.mipBias, std::log2(32.0f / 96.0f));
}

class LowBudgetTest : public CoreTest {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig c;
    c.localBudget = 1 << 20;  // outputs of 64 x 32 need more than 1 MiB
    return {c};
  }
};

TEST_F(LowBudgetTest, ToviraCore_NotEnoughMemoryForOutputsIsNotReady) {
  // The body has done nothing yet, so this error was logged while the fixture built the core. A
  // failed memory check leaves a core object that exists but is not ready.
  EXPECT_TRUE(loggedMatching(
      *log, kLogError, R"(ERROR: Not enough memory for output buffers \(\d+ available, \d+ required\)\n)"));
  EXPECT_FALSE(core->isReady());
  // With the budget check off the same outputs are created.
  core->setSafeAllocations(false);
  EXPECT_TRUE(core->createOutputResources());
  EXPECT_TRUE(core->isReady());
}

TEST_F(ConstructionTest, ToviraCore_OutputSizesBeyond32BitsAreRefused) {
  // 20000 x 10000 pixels of 16 bytes exceed 2^31 bytes; nothing is allocated.
  core->setSafeAllocations(false);
  // The size is written straight into the fields, so no resources are rebuilt until the explicit
  // call below.
  core->renderWidth = 20000;
  core->renderHeight = 10000;
  core->outputFlags |= 0x00200000;  // "Additional", 16 bytes per pixel
  // Drops the lines from construction, so that the count of one error belongs to this call alone.
  log->lines.clear();
  EXPECT_FALSE(core->createOutputResources());
  ASSERT_EQ(log->at(kLogError).size(), 1u);
  const std::string line = log->at(kLogError)[0];
  EXPECT_TRUE(line.rfind("ERROR: Not enough memory for output buffers (", 0) == 0) << line;
  // The required size is the true 64-bit figure, above 2^31.
  const long long required = std::stoll(line.substr(line.find(", ") + 2));
  // The bound is 6,400,000,000, which is beyond even an unsigned 32-bit number, so a total that
  // had wrapped could not pass.
  EXPECT_GT(required, 2LL * 20000 * 10000 * 16);
  EXPECT_FALSE(core->isReady());
}

// Every property change reaches the core's observer, which sorts it by property: firefly filters
// are copied into the post-processing settings, while the others raise rendererOptionsChanged and,
// where needed, a flag for the work they cause.
TEST_F(ConstructionTest, ToviraCore_FireflyOptionsGoToPostSettingsOthersFlagOptions) {
  core->postSettingsChanged = 0;
  core->rendererOptionsChanged = 0;
  core->rendererOptions->firefly_filter_large->setValue(Variant(true));
  EXPECT_TRUE(core->postProcessSettings.firefly_filter_large);
  EXPECT_EQ(core->postSettingsChanged, 1);
  EXPECT_EQ(core->rendererOptionsChanged, 0);

  // Pairs a property with the core flag it must raise, held as a pointer to member so that one
  // loop can clear and check a different field each time.
  struct Case {
    Property* property;
    Variant value;
    uint8_t ToviraCore::*flag;
  } cases[] = {
      {core->rendererOptions->lc_cell_size, Variant(0.1f), &ToviraCore::lightCacheChanged},
      {core->rendererOptions->env_image_path, Variant("sky.hdr"), &ToviraCore::environmentChanged},
      {core->rendererOptions->env_tex_flip_hor, Variant(true), &ToviraCore::pendingEnvImportanceMap},
      {core->rendererOptions->use_rtxdi, Variant(true), &ToviraCore::outputsNeedRebuild},
  };
  for (Case& c : cases) {
    // Both flags are cleared for each case, since a value left from the case before would hide a
    // missing notification.
    core->rendererOptionsChanged = 0;
    (*core).*c.flag = 0;
    c.property->setValue(c.value);
    EXPECT_EQ((*core).*c.flag, 1) << c.property->desc->name.ptr();
    EXPECT_EQ(core->rendererOptionsChanged, 1);
  }
  // The error text of the environment image is a renderer option too, but changing it must not
  // count as a change of the options.
  core->rendererOptionsChanged = 0;
  core->rendererOptions->env_image_path_error->setValue(Variant("missing"));
  EXPECT_EQ(core->rendererOptionsChanged, 0);

  core->postSettingsChanged = 0;
  core->postProcessOptions->bloom_intensity->setValue(Variant(0.75f));
  EXPECT_EQ(core->postSettingsChanged, 1);
  EXPECT_FLOAT_EQ(core->postProcessSettings.bloom_intensity, 0.75f);
}

TEST_F(ConstructionTest, ToviraCore_DestructionLeavesNoObserverBehind) {
  RendererOptionsImpl* options = core->rendererOptions.get();
  EXPECT_EQ(options->observers.count, 1);
  core.reset();  // the fixture checks that every GPU object went away
}

// The seed is v / 2^30, for example 1062145 / 1073741824, or about 0.00099, for pass 0. The table
// includes -1 and both ends of the int32 range, where signed arithmetic could overflow.
TEST(ToviraCoreNoiseSeed, NoiseSeedMatchesTheFormulaInUnsignedArithmetic) {
  // v from the formula evaluated with exact integers wrapped to 64 bits
  // (Python, math.sin); seed = v / 2^30.
  const struct {
    int32_t passCounter;
    uint32_t v;
  } cases[] = {{0, 1062145},           {1, 931527043},          {2, 804544248},
               {12345, 414286121},     {2147483647, 506499771}, {-1, 180759607},
               {INT32_MIN, 1073673944}};
  // Compared exactly, not within a tolerance: the scaling by a power of two is exact in double, so
  // the only rounding is the final one to float.
  for (const auto& c : cases)
    EXPECT_EQ(ToviraCore::noiseSeedFor(c.passCounter), float(double(c.v) * 0x1p-30)) << c.passCounter;
  for (int32_t n = -1000; n < 1000; ++n) {
    const float s = ToviraCore::noiseSeedFor(n);
    ASSERT_GE(s, 0.0f);
    // The upper bound is strict, and the conversion to float puts it at risk: a v of 2^30 - 32 or
    // more would round up to 1.0f.
    ASSERT_LT(s, 1.0f);
  }
}

TEST_F(ConstructionTest, ToviraCore_RestartClearsSamplesAndSeedFollowsAnimatedNoise) {
  core->rendererOptions->animated_noise_pattern->setValue(Variant(false));
  core->samplesDone = 17;
  core->pendingChanges = 0;
  // The first argument is added to pendingChanges, which a restart doesn't clear: 4 here and 8 in
  // the second restart leave 12.
  core->restartRendering(4, false, true);
  EXPECT_EQ(core->samplesDone, 0);
  EXPECT_EQ(core->pendingChanges, 4u);
  EXPECT_EQ(core->lightCacheResetPending, 1);
  EXPECT_EQ(core->noiseSeed, 0.0f);
  core->rendererOptions->animated_noise_pattern->setValue(Variant(true));
  core->restartRendering(8, false, false);
  EXPECT_EQ(core->pendingChanges, 12u);
  // The seed for pass 0 is small but not zero, so this differs from the fixed 0 used while the
  // pattern is not animated.
  EXPECT_EQ(core->noiseSeed, ToviraCore::noiseSeedFor(0));  // no scene: pass counter 0

  RenderStats stats;
  core->getRenderStats(stats);
  // The statistics read 1 right after a restart, although samplesDone itself was just cleared to
  // 0.
  EXPECT_EQ(stats.samples, 1);
  EXPECT_EQ(stats.deviceCount, 1);
  EXPECT_STREQ(stats.deviceNames[0], "Solvane CPU Device");
}

TEST_F(ConstructionTest, ToviraCore_LoadProgressForwardsToTheApplication) {
  EXPECT_EQ(core->onLoadProgress("Loading", 1, 2), 0);  // no sink yet
  struct Seen {
    std::string text;
    int64_t done = 0, total = 0;
  } seen;
  core->progressUserData = &seen;
  // The lambda captures nothing and reaches its results through the user pointer, so
  // progressUserData has to be set before the first report.
  core->progressCallback = [](void* user, const char* text, int64_t done, int64_t total) {
    auto* s = static_cast<Seen*>(user);
    s->text = text;
    s->done = done;
    s->total = total;
    return 7;
  };
  // The callback's own return value comes back to whoever reports the progress. Without a callback
  // the result is 0.
  EXPECT_EQ(core->onLoadProgress("Scene ready.", 3, 4), 7);
  EXPECT_EQ(seen.text, "Scene ready.");
  EXPECT_EQ(seen.done, 3);
  EXPECT_EQ(seen.total, 4);
  core->updateMemoryStats(0);
  // The cast comes before the shift because 7 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(core->gpuMemoryBudget, uint64_t(7) << 30);  // the adapter's local budget
  EXPECT_GT(core->gpuMemoryUsage, 0u);                  // the outputs count
}

TEST_F(ConstructionTest, ToviraCore_ViewportSizeReachesOverlays) {
  // One call has to reach post-processing and both overlay renderers, each of which keeps its own
  // copy of the size.
  core->setViewportSize(320, 200);
  EXPECT_EQ(core->postProcess->viewportWidth, 320);
  EXPECT_EQ(core->gizmoRenderer->width, 320);
  EXPECT_EQ(core->gridOverlay->height, 200);
}

// Nine nodes of one adapter with a long name: the statistics show the first
// eight devices, names cut to 63 characters.
class ManyNodesTest : public CoreTest {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig c;
    c.nodeCount = 9;
    return {c};
  }
  int deviceNodes() override { return 9; }
  int coreWidth() override { return 8; }
  int coreHeight() override { return 8; }
  const char* deviceName() override {
    // At 74 characters this is long enough to be cut. The 63 that remain end right after
    // "sixty-three".
    return "A very long adapter description that runs well past sixty-three characters";
  }
};

TEST_F(ManyNodesTest, ToviraCore_StatsShowEightDevicesWithCutNames) {
  EXPECT_TRUE(core->isReady());
  RenderStats stats;
  core->getRenderStats(stats);
  // The count is the true number of devices, not the number of entries filled in, so a loop over
  // the names or loads must stop at eight.
  EXPECT_EQ(stats.deviceCount, 9);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(stats.deviceNames[i]), std::string(deviceName()).substr(0, 63)) << i;
    // Each load is a share of all nine devices, so the eight shown add up to 8/9, not to 1.
    EXPECT_FLOAT_EQ(stats.deviceLoad[i], 1.0f / 9.0f) << i;
  }
}

// An NVIDIA adapter: the driver version comes through the vendor's query
// library, which is missing here, so it reads 0 and the driver is not recent.
class NvidiaAdapterCoreTest : public CoreTest {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig c;
    c.vendorId = PostProcess::kNvidiaVendorId;
    return {c};
  }
};

TEST_F(NvidiaAdapterCoreTest, ToviraCore_NvidiaDriverVersionReadsZeroThroughTheQueryLibrary) {
  EXPECT_EQ(nvidiaDriverVersion(), 0u);
  EXPECT_EQ(core->recentNvidiaDriver, 0);
  ASSERT_NE(core->postProcess, nullptr);
  // This follows the adapter's vendor id and stays true when the driver version reads 0. The OptiX
  // denoiser is still unavailable, so the vendor alone doesn't imply it.
  EXPECT_TRUE(core->postProcess->nvidia);
  EXPECT_FALSE(core->postProcess->optixB->isAvailable());
}

}  // namespace
}  // namespace zvdx::testing
