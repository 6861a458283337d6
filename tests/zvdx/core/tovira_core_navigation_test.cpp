// Progressive navigation in the window's core: after a change the first
// sample comes in preview levels that fill their blocks, the whole first
// sample waits for the camera to rest and leaves the image of a run without
// previews; stop requests retrace or restart what they cut; a compose that
// input cuts short keeps the last image; a settled view redraws its overlay
// over the image composed last.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/default_scene_core_fixture.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/kernels/records/light_cache_entry.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"

namespace zvdx::testing {
namespace {

constexpr int kNavW = 160, kNavH = 120;
constexpr int kNavSamples = 4;

// The core's queue waits on a fence of the test's: the frame recorded
// meanwhile runs once the test lets it.
class NavigationQueueHold {
 public:
  explicit NavigationQueueHold(ToviraCore& core) : m_queue(core.device(0)->directWrapper->queue) {
    EXPECT_EQ(core.device(0)->device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(m_fence.put())),
              S_OK);
    m_queue->Wait(m_fence.get(), 1);
  }
  ~NavigationQueueHold() { release(); }
  void release() { m_fence->Signal(1); }

 private:
  ID3D12CommandQueuePtr m_queue;
  ID3D12FencePtr m_fence;
};

class CoreNavigation : public DefaultSceneCoreTest {
 protected:
  void SetUp() override {
    SetUpRepeatable(kNavW, kNavH);
    if (HasFatalFailure()) return;
    core->stopTraceOnRequest = true;
    core->navigationRestMs = 0;
  }
  const uint32_t* counter(bool stamps) const {
    const SceneDeviceBuffers& b = core->scene->deviceData[0].buffers;
    const d3d12::Resource* r = d3d12::Resource::from((stamps ? b.counterB : b.counterA).resource.get());
    return r ? reinterpret_cast<const uint32_t*>(r->host()) : nullptr;
  }
  int pixelsWith(uint32_t n) const {
    const uint32_t* counts = counter(false);
    int k = 0;
    for (int p = 0; p < kNavW * kNavH; ++p) k += counts[p] == n;
    return k;
  }
  int frame(int maxSamples = 0) {
    const int status = core->renderFrame(maxSamples, nullptr, nullptr);
    idle();
    return status;
  }
  std::vector<uint8_t> runWithoutPreviews() {
    core->progressiveNavigation = false;
    core->restartRendering(1, false, false);
    while (core->samplesDone < kNavSamples) EXPECT_EQ(frame(), 0);
    return tracedImage();
  }
  // One frame whose stop request comes after it was recorded and before
  // the device begins it (input while the frame waits on the device).
  void frameStoppedOnTheDevice() {
    NavigationQueueHold hold(*core);
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    ToviraCore::requestTraceStop();
    hold.release();
    idle();
  }
  // One frame; with `stop`, a watcher asks its pass to stop once pixel 0 took
  // the pass's stamp (the pass has begun).
  void frameStoppedPartway() {
    std::atomic<bool> done{false};
    const uint32_t before = counter(true)[0];
    std::thread watcher([&] {
      std::atomic_ref<const uint32_t> stamp(counter(true)[0]);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        if (stamp.load(std::memory_order_relaxed) != before) {
          ToviraCore::requestTraceStop();
          return;
        }
        std::this_thread::yield();
      }
    });
    frame();
    done = true;
    watcher.join();
  }
};

TEST_F(CoreNavigation, TheFirstSampleComesInLevelsThatFillTheirBlocksAndLeavesTheImageOfARunWithoutThem) {
  const std::vector<uint8_t> reference = runWithoutPreviews();
  ASSERT_FALSE(reference.empty());

  core->progressiveNavigation = true;
  // The first level follows the measured cost of a path, which a loaded
  // machine's run without previews makes anything: a cost of its own.
  core->pathCostUs = 1000.0;
  core->restartRendering(1, false, false);
  const int32_t passes = core->previewPasses;
  ASSERT_EQ(frame(), 0);
  const int32_t first = core->lastPreviewBlock;
  ASSERT_GE(first, 2) << "a change's first image is a preview";
  EXPECT_EQ(core->samplesDone, 0);
  EXPECT_EQ(pixelsWith(1), kNavW * kNavH) << "the blocks are filled with their corner's first sample";
  // Each level halves the block, down to the whole first sample.
  for (int32_t block = first / 2; block >= 2; block /= 2) {
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(core->lastPreviewBlock, block);
    EXPECT_EQ(core->samplesDone, 0);
  }
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->lastPreviewBlock, 0);
  EXPECT_EQ(core->samplesDone, 1);
  EXPECT_GT(core->previewPasses, passes);
  while (core->samplesDone < kNavSamples) ASSERT_EQ(frame(), 0);
  EXPECT_EQ(pixelsWith(kNavSamples), kNavW * kNavH);
  EXPECT_TRUE(tracedImage() == reference) << "the previews leave nothing in the accumulation";

  // Without a change the restarts after the first sample (a dynamic-texture
  // upload) trace their sample whole.
  core->restartRendering(0x40, false, false);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->lastPreviewBlock, 0);
  EXPECT_EQ(core->samplesDone, 1);
}

TEST_F(CoreNavigation, TheWholeFirstSampleWaitsForTheRestAndAChangeStartsTheLevelsAgain) {
  core->progressiveNavigation = true;
  core->navigationRestMs = 3600 * 1000;
  core->restartRendering(1, false, false);
  ASSERT_EQ(frame(), 0);
  const int32_t first = core->lastPreviewBlock;
  ASSERT_GE(first, 2);
  while (core->previewBlock > 1) ASSERT_EQ(frame(), 0);
  // The camera has not rested: nothing is traced or drawn.
  const int32_t passCounter = core->scene->passCounter;
  EXPECT_GT(core->navigationRestLeftMs(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), 1);
  EXPECT_EQ(core->samplesDone, 0);
  EXPECT_EQ(core->scene->passCounter, passCounter);

  // A change meanwhile starts the levels again.
  core->restartRendering(2, false, false);
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->lastPreviewBlock, core->previewFirstBlock);
  EXPECT_EQ(core->samplesDone, 0);

  core->navigationRestMs = 0;
  while (core->samplesDone == 0 && core->scene->passCounter < passCounter + 20) frame();
  EXPECT_EQ(core->samplesDone, 1);
  EXPECT_EQ(core->navigationRestLeftMs(), 0);
  EXPECT_EQ(pixelsWith(1), kNavW * kNavH);
}

// The first level is the finest whose whole frame, as the last frame at that
// level took (or that plus the paths a finer level adds), fits a paint
// interval; until a level was timed at this size the cost of a path alone
// chooses. Each level that runs through times itself.
TEST_F(CoreNavigation, TheFirstLevelIsTheFinestWhoseTimedFrameFitsAPaintInterval) {
  core->progressiveNavigation = true;
  core->navigationRestMs = 3600 * 1000;
  struct Case {
    const char* what;
    double ms2, ms4, ms8, ms16, ms32;  // 0: not timed
    bool thisSize;
    int32_t first;
  };
  // 160 x 120 pixels at a microsecond a path: the paths alone of blocks of
  // 2 fit the path budget, and a block of 2 adds 4.78 ms to one of 32.
  const Case cases[] = {
      {"nothing timed: the paths alone", 0, 0, 0, 0, 0, true, 2},
      {"timed at another size", 40, 20, 10, 5, 3, false, 2},
      {"each level timed", 40, 20, 10, 5, 3, true, 8},
      {"the budget exactly", 40, 20, 16, 5, 3, true, 8},
      {"only a coarse level timed, too slow", 0, 0, 0, 30, 0, true, 32},
      {"only the coarsest timed: finer ones add their paths", 0, 0, 0, 0, 5, true, 2},
      {"the finer ones' paths overrun it", 0, 0, 0, 0, 12, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The levels before run out to the wait for the rest, which times the
    // last of them and nothing more.
    for (int i = 0; i < 8 && frame() != 1; ++i) {
    }
    core->pathCostUs = 1.0;
    core->lastPassPaths = 0;  // nothing for the next frame to time paths by
    const double ms[ToviraCore::kPreviewLevels] = {0, c.ms2, c.ms4, c.ms8, c.ms16, c.ms32};
    std::copy(std::begin(ms), std::end(ms), std::begin(core->previewFrameMs));
    core->previewTimedWidth = c.thisSize ? kNavW : kNavW + 1;
    core->previewTimedHeight = kNavH;
    core->restartRendering(2, false, false);
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(core->lastPreviewBlock, c.first);
    EXPECT_EQ(core->previewFirstBlock, c.first);
    // The next frame's start times this one (after a block of 2 it waits
    // for the rest and draws nothing).
    const int status = frame();
    EXPECT_TRUE(status == 0 || status == 1) << status;
    EXPECT_EQ(core->previewTimedWidth, kNavW);
    EXPECT_GT(core->previewFrameMs[std::countr_zero(uint32_t(c.first))], 0.0);
  }
}

// The path cost the first level is chosen by is timed on passes that trace
// every pixel they count: a later whole sample skips the pixels adaptive
// sampling stopped, and counted as all of them it read a path as nearly
// free, so a drag's frames became whole samples that every move stopped
// before they showed anything.
TEST_F(CoreNavigation, OnlyPassesThatTraceEveryPixelTimeThePathCost) {
  core->rendererOptions->noise_threshold->setValue(Variant(0.5f));
  core->progressiveNavigation = false;
  core->restartRendering(1, false, false);
  ASSERT_EQ(frame(), 0);
  ASSERT_EQ(frame(), 0);
  ASSERT_GT(core->pathCostUs, 0.0) << "the first whole sample is timed";
  // A cost no pass of this scene comes near: a pass that times it moves it.
  core->pathCostUs = 1000.0;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->pathCostUs, 1000.0);
  // After a change the first whole sample times it again.
  core->restartRendering(2, false, false);
  ASSERT_EQ(frame(), 0);
  ASSERT_EQ(frame(), 0);
  EXPECT_LT(core->pathCostUs, 1000.0);
}

// A preview level neither judges the adaptive tiles nor merges the light
// cache (nothing accumulates); the whole first sample does both, and its
// merge takes in what the previews' paths left in the fresh sums.
TEST_F(CoreNavigation, PreviewLevelsSkipTheAdaptiveTilesAndTheLightCacheMerge) {
  core->rendererOptions->lc_enabled->setValue(Variant(true));
  core->rendererOptions->noise_threshold->setValue(Variant(0.02f));
  core->progressiveNavigation = true;
  core->pathCostUs = 1000.0;
  core->restartRendering(1, false, false);
  const SceneDeviceBuffers& b = core->scene->deviceData[0].buffers;
  const auto host = [](const ID3D12ResourcePtr& r) {
    const d3d12::Resource* resource = d3d12::Resource::from(r.get());
    return resource ? resource->host() : nullptr;
  };
  const auto tilesJudged = [&] {
    FrameStateHeader header{};
    std::memcpy(&header, host(b.frameState.resource), sizeof header);
    return header.tilesValid == 1;
  };
  // Samples the cache's cells stand for, and those waiting in the fresh sums.
  const auto samples = [&]<class Record>(const ID3D12ResourcePtr& r, Record) {
    const d3d12::Resource* resource = d3d12::Resource::from(r.get());
    uint64_t n = 0;
    for (size_t i = 0; resource && i + sizeof(Record) <= resource->allocationSize(); i += sizeof(Record)) {
      Record e;
      std::memcpy(&e, resource->host() + i, sizeof e);
      n += e.count;
    }
    return n;
  };
  const auto cached = [&] { return samples(b.lightCacheA.resource, LightCacheEntry{}); };
  const auto fresh = [&] { return samples(b.lightCacheB.resource, LightCacheSums{}); };
  int levels = 0;
  do {
    ASSERT_EQ(frame(), 0);
    ASSERT_NE(host(b.frameState.resource), nullptr);
    ASSERT_NE(host(b.lightCacheA.resource), nullptr);
    EXPECT_GE(core->lastPreviewBlock, 2);
    EXPECT_FALSE(tilesJudged()) << "level " << core->lastPreviewBlock;
    EXPECT_EQ(cached(), 0u) << "level " << core->lastPreviewBlock;
    ++levels;
  } while (core->previewBlock > 1);
  EXPECT_GE(levels, 2);
  const uint64_t waiting = fresh();
  EXPECT_GT(waiting, 0u) << "the previews' paths feed the fresh sums";

  ASSERT_EQ(frame(), 0);
  ASSERT_EQ(core->samplesDone, 1);
  EXPECT_TRUE(tilesJudged());
  EXPECT_GT(cached(), waiting) << "the whole sample merges the previews' paths too";
  EXPECT_EQ(fresh(), 0u);
}

// A change's first level runs through a request; a later level that stops
// is traced again; a stopped first or second whole sample leaves every
// pixel with the count the accumulation says once the next frames are done.
TEST_F(CoreNavigation, StopsRetraceALevelOrStartTheAccumulationAgain) {
  core->progressiveNavigation = true;
  // As on a slow machine, the first level is coarse and several follow.
  core->pathCostUs = 1000.0;
  core->restartRendering(1, false, false);
  ToviraCore::requestTraceStop();  // raised before the pass is recorded: that clears it
  const int32_t stopped = core->stoppedPasses;
  std::thread late([] {
    // Raised while the first level may run: it runs through.
    ToviraCore::requestTraceStop();
  });
  ASSERT_EQ(frame(), 0);
  late.join();
  EXPECT_EQ(pixelsWith(1), kNavW * kNavH) << "the first level traced all its blocks";
  ASSERT_GE(core->lastPreviewBlock, 2);

  // A later level is stopped by a request that comes while it waits on the
  // device: its pass stops at its first claim, and the next frame traces
  // that level again.
  core->pathCostUs = 1000.0;
  core->restartRendering(1, false, false);
  ASSERT_EQ(frame(), 0);
  const int32_t level = core->previewBlock;
  ASSERT_GE(level, 2) << "a second level follows the first";
  ASSERT_NO_FATAL_FAILURE(frameStoppedOnTheDevice());
  ASSERT_EQ(frame(), 0);
  EXPECT_GT(core->stoppedPasses, stopped);
  EXPECT_EQ(core->lastPreviewBlock, level) << "a stopped level is traced again";

  struct Case {
    const char* what;
    int32_t samplesBefore;
  };
  for (const Case c : {Case{"the first sample", 0}, Case{"the second sample", 1}}) {
    SCOPED_TRACE(c.what);
    core->progressiveNavigation = false;
    bool partway = false;
    for (int attempt = 0; attempt < 20 && !partway; ++attempt) {
      core->restartRendering(1, false, false);
      while (core->samplesDone < c.samplesBefore) ASSERT_EQ(frame(), 0);
      const int32_t before = core->stoppedPasses;
      const std::vector<uint32_t> stamps(counter(true), counter(true) + kNavW * kNavH);
      frameStoppedPartway();
      int traced = 0;
      for (int p = 0; p < kNavW * kNavH; ++p) traced += counter(true)[p] != stamps[size_t(p)];
      partway = traced > 0 && traced < kNavW * kNavH;
      // The next frame takes the stop: the accumulation is at its first
      // sample again, traced whole by one pass.
      ASSERT_EQ(frame(), 0);
      if (partway) {
        EXPECT_GT(core->stoppedPasses, before);
        EXPECT_EQ(core->samplesDone, 1);
        EXPECT_EQ(pixelsWith(1), kNavW * kNavH);
        int onePass = 0;
        for (int p = 0; p < kNavW * kNavH; ++p) onePass += counter(true)[p] == counter(true)[0];
        EXPECT_EQ(onePass, kNavW * kNavH);
      }
    }
    EXPECT_TRUE(partway) << "no pass stopped partway";
  }
}

std::vector<uint8_t> composedImage(ToviraCore& core) {
  const d3d12::Resource* r = d3d12::Resource::from(core.postProcess->texFinalResult.resource.get());
  return r ? std::vector<uint8_t>(r->host(), r->host() + r->allocationSize()) : std::vector<uint8_t>();
}

TEST_F(CoreNavigation, AComposeThatInputCutsShortKeepsTheImageComposedLast) {
  while (core->samplesDone < 3) ASSERT_EQ(frame(), 0);
  const std::vector<uint8_t> last = composedImage(*core);
  ASSERT_FALSE(last.empty());
  const int32_t stopped = core->stoppedPasses, cut = core->interruptedComposes;
  // Input comes while the frame waits on the device.
  ASSERT_NO_FATAL_FAILURE(frameStoppedOnTheDevice());
  EXPECT_TRUE(composedImage(*core) == last) << "no pass of the compose ran";
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->interruptedComposes, cut + 1);
  EXPECT_EQ(core->stoppedPasses, stopped + 1);
  // The next frames trace the rest of the stopped sample and compose again.
  EXPECT_FALSE(composedImage(*core) == last);
  EXPECT_FALSE(core->staleChainHistories) << "the compose after the cut started the histories afresh";

  // A job's composes and a preview's run through.
  core->offline = 1;
  ASSERT_NO_FATAL_FAILURE(frameStoppedOnTheDevice());
  ASSERT_EQ(frame(), 0);
  EXPECT_EQ(core->interruptedComposes, cut + 1);
  core->offline = 0;
}

// At the sample limit a change of what is drawn over the image (the
// gizmos, the overlay) runs no pass of the chain; a setting the chain reads does.
TEST_F(CoreNavigation, ASettledViewDrawsItsOverlayOverTheImageComposedLast) {
  while (core->samplesDone < 2) ASSERT_EQ(frame(2), 0);
  int stages = 0;
  core->postProcess->stageHook = [&](PostProcessStage) { ++stages; };
  struct Case {
    const char* what;
    uint8_t ToviraCore::*flag;
    bool chain;
  };
  const Case cases[] = {{"an overlay redraw", &ToviraCore::overlayRedrawForced, false},
                        {"a post-processing setting", &ToviraCore::postSettingsChanged, true},
                        {"a camera's exposure", &ToviraCore::cameraParamsChanged, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settled first: the last compose is current.
    for (int i = 0; i < 20 && frame(2) != 1; ++i) {
    }
    stages = 0;
    (*core).*c.flag = 1;
    EXPECT_EQ(frame(2), 2);
    EXPECT_EQ(stages > 0, c.chain);
  }
  core->postProcess->stageHook = nullptr;
}

}  // namespace
}  // namespace zvdx::testing
