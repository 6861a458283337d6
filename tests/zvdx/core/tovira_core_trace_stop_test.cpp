// A window's path-tracing pass stops when input asks and the next frame
// traces the rest of its sample: every pixel ends with the samples the
// count says, and the image is the one a run without stops traces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/default_scene_core_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"

namespace zvdx::testing {
namespace {

// Large enough that a pass takes a while after its first pixels.
constexpr int kStopW = 320, kStopH = 240;
constexpr int kSamples = 10;

class CoreTraceStop : public DefaultSceneCoreTest {
 protected:
  void SetUp() override { SetUpRepeatable(kStopW, kStopH); }

  uint32_t* sampleCounts() const {
    const d3d12::Resource* r = d3d12::Resource::from(core->scene->deviceData[0].buffers.counterA.resource.get());
    return r ? reinterpret_cast<uint32_t*>(r->host()) : nullptr;
  }
  // Pixels whose sample count is n.
  int pixelsWith(uint32_t n) const {
    const uint32_t* counts = sampleCounts();
    int k = 0;
    for (int p = 0; p < kStopW * kStopH; ++p) k += counts[p] == n;
    return k;
  }
  std::vector<uint8_t> runWithoutStops() {
    core->stopTraceOnRequest = false;
    core->restartRendering(1, false, false);
    while (core->samplesDone < kSamples) {
      EXPECT_EQ(core->renderFrame(kSamples, nullptr, nullptr), 0);
      idle();
    }
    return tracedImage();
  }
  // Renders one frame; with `stopAt`, a watcher asks the pass to stop once
  // its first pixel holds that many samples (the pass has begun).
  void frame(uint32_t stopAt) {
    std::atomic<bool> done{false};
    std::thread watcher;
    if (stopAt > 0)
      watcher = std::thread([&] {
        std::atomic_ref<uint32_t> first(sampleCounts()[0]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
          if (first.load(std::memory_order_relaxed) == stopAt) {
            ToviraCore::requestTraceStop();
            return;
          }
          std::this_thread::yield();
        }
      });
    EXPECT_EQ(core->renderFrame(kSamples, nullptr, nullptr), 0);
    idle();
    done = true;
    if (watcher.joinable()) watcher.join();
  }
};

TEST_F(CoreTraceStop, StoppedPassesAreFinishedByTheNextFrameAndTheImageIsARunWithoutStops) {
  const std::vector<uint8_t> reference = runWithoutStops();
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(pixelsWith(kSamples), kStopW * kStopH);

  core->stopTraceOnRequest = true;
  core->restartRendering(1, false, false);
  const int stoppedBefore = core->stoppedPasses;
  int partial = 0;
  // Until the count is reached and no pass is left to finish (a stopped
  // pass counts its sample until the next frame takes it back).
  const auto finished = [&] { return core->samplesDone >= kSamples && pixelsWith(kSamples) == kStopW * kStopH; };
  for (int f = 0; !finished() && f < 4 * kSamples; ++f) {
    // A pass that follows a whole sample is asked to stop, from the third
    // sample on (the first two are traced again when they stop).
    const bool whole = pixelsWith(uint32_t(core->samplesDone)) == kStopW * kStopH;
    const bool ask = whole && core->samplesDone >= 2;
    const int32_t before = core->samplesDone;
    frame(ask ? uint32_t(before + 1) : 0u);
    const int traced = pixelsWith(uint32_t(before + 1));
    if (ask && traced > 0 && traced < kStopW * kStopH) ++partial;
    // The sample a stopped pass left is finished before any later one starts.
    EXPECT_EQ(pixelsWith(uint32_t(before)) + traced, kStopW * kStopH) << "frame " << f;
  }
  ASSERT_EQ(core->samplesDone, kSamples);
  EXPECT_GT(partial, 0) << "no pass stopped partway";
  EXPECT_GE(core->stoppedPasses - stoppedBefore, partial);
  EXPECT_EQ(pixelsWith(kSamples), kStopW * kStopH) << "every pixel has every sample";
  // The last frame may have finished a stopped sample.
  EXPECT_TRUE(tracedImage() == reference) << "the same samples give the same means";
}

// An edit the frame's update applies (here a light marked changed) comes after
// the stopped pass was taken back: the restart must trace every pixel, not
// only those the stopped pass left, or the rows it did trace keep the old image.
TEST_F(CoreTraceStop, AnEditAfterAStoppedPassRestartsEveryPixel) {
  core->stopTraceOnRequest = true;
  core->restartRendering(1, false, false);
  bool stoppedPartway = false;
  for (int attempt = 0; attempt < 8 && !stoppedPartway; ++attempt) {
    while (core->samplesDone < 3 || pixelsWith(uint32_t(core->samplesDone)) != kStopW * kStopH) {
      ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
      idle();
    }
    const int32_t before = core->samplesDone;
    frame(uint32_t(before + 1));
    const int traced = pixelsWith(uint32_t(before + 1));
    stoppedPartway = traced > 0 && traced < kStopW * kStopH;
  }
  ASSERT_TRUE(stoppedPartway) << "no pass stopped partway";
  core->scene->lightsDirty = true;
  frame(0);
  EXPECT_EQ(core->samplesDone, 1);
  EXPECT_EQ(pixelsWith(1), kStopW * kStopH) << "the restart's sample reaches every pixel";
}

// (The window's first and second samples stop too and start the
// accumulation again: tovira_core_navigation_test.cpp.)
TEST_F(CoreTraceStop, AJobsPassesRunThroughARequest) {
  struct Case {
    const char* name;
    bool window;
    bool offline;
    int samplesBefore;  // samples traced before the asked pass
  };
  const Case cases[] = {
      {"a headless job", false, false, 4},
      {"an offline job in the window", true, true, 4},
      {"a headless job's restart", false, false, 0},
      {"a headless job's second sample", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core->stopTraceOnRequest = c.window;
    core->offline = c.offline ? 1 : 0;
    core->restartRendering(1, false, false);
    while (core->samplesDone < c.samplesBefore) {
      ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
      idle();
    }
    const int stopped = core->stoppedPasses;
    ToviraCore::requestTraceStop();  // raised before the pass is recorded: that clears it
    frame(uint32_t(c.samplesBefore + 1));
    EXPECT_EQ(pixelsWith(uint32_t(c.samplesBefore + 1)), kStopW * kStopH);
    EXPECT_EQ(core->samplesDone, c.samplesBefore + 1);
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    idle();
    EXPECT_EQ(core->stoppedPasses, stopped);
    EXPECT_EQ(core->samplesDone, c.samplesBefore + 2);
  }
  core->offline = 0;
}

}  // namespace
}  // namespace zvdx::testing
