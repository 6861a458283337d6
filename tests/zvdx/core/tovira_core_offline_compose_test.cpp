// An offline job's composition: with a compose interval the core traces
// frames without post-processing them, composes the one it is asked for,
// and that image follows from the samples alone: the same as composing
// every frame where the chain keeps no history (no denoiser), and the same
// whichever earlier frames were shown as previews where it does.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/default_scene_core_fixture.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {
namespace {

constexpr int kSamples = 4;

// The counter every ZUtils::Timer reads while a test drives time, in nanoseconds.
int64_t g_counterNs = 0;
int64_t drivenCounter() { return g_counterNs; }

class CoreOfflineCompose : public DefaultSceneCoreTest {
 protected:
  void SetUp() override {
    // One noise pattern for every restart, so that the runs trace the same samples.
    DefaultSceneCoreTest::SetUp(false);
    if (HasFatalFailure()) return;
    // A first frame builds what the scene needs on the device; the runs restart after it.
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  }

  static std::vector<uint8_t> bytes(ID3D12Resource* r) {
    const d3d12::Resource* resource = d3d12::Resource::from(r);
    return {resource->host(), resource->host() + resource->allocationSize()};
  }

  struct Run {
    std::vector<int> results;
    std::vector<uint8_t> finalImage, beauty;
  };
  // Pages of the buffer that hold memory now.
  static size_t residentPages(const CommittedBuffer& b) {
    const d3d12::Resource* r = d3d12::Resource::from(b.resource.get());
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = size_t(r->layout().dataSize);
    std::vector<unsigned char> v((bytes + page - 1) / page);
    EXPECT_EQ(mincore(r->host(), bytes, v.data()), 0);
    return size_t(std::count_if(v.begin(), v.end(), [](unsigned char c) { return (c & 1) != 0; }));
  }

  struct Discard {
    bool keepSampleCounts, lightCache;
  };
  // kSamples frames from a restart; `composed` lists the frames (from 0)
  // asked to be composed when the core composes on request only; the last
  // frame discards the tracing state as `discard` asks.
  Run run(int32_t interval, std::vector<int> composed, const Discard* discard = nullptr) {
    core->composeIntervalMs = interval;
    core->restartRendering(1, false, false);
    Run r;
    for (int f = 0; f < kSamples; ++f) {
      for (int c : composed)
        if (c == f) core->composeNextFrame();
      if (discard && f == kSamples - 1) core->discardTracingAfterNextSample(discard->keepSampleCounts, discard->lightCache);
      r.results.push_back(core->renderFrame(0, nullptr, nullptr));
      idle();
    }
    EXPECT_EQ(core->samplesDone, kSamples);
    r.finalImage = bytes(core->postProcess->texFinalResult.resource.get());
    r.beauty = bytes(core->outputBuffer(0, core->frameSlot ^ 1, kOutputBeauty));
    return r;
  }
};

TEST_F(CoreOfflineCompose, WithoutTheDenoiserOnlyTheAskedFrameIsComposedAndItIsTheEveryFrameImage) {
  core->postProcessOptions->denoiser_duration->setValue(Variant(0.0f));
  const Run every = run(0, {});
  EXPECT_EQ(every.results, std::vector<int>(kSamples, 0));
  EXPECT_FALSE(core->composedImageBehind());

  const Run asked = run(INT_MAX, {kSamples - 1});
  EXPECT_EQ(asked.results, (std::vector<int>{5, 5, 5, 0}));
  EXPECT_FALSE(core->composedImageBehind());
  EXPECT_EQ(asked.beauty, every.beauty);
  EXPECT_EQ(asked.finalImage, every.finalImage);
}

TEST_F(CoreOfflineCompose, WithTheDenoiserThePreviewsShownBeforeDoNotChangeTheImage) {
  ASSERT_EQ(core->postProcess->denoiserMode, SOLVANE);
  const Run last = run(INT_MAX, {kSamples - 1});
  EXPECT_EQ(last.results, (std::vector<int>{5, 5, 5, 0}));
  const Run previews = run(INT_MAX, {0, 1, kSamples - 1});
  EXPECT_EQ(previews.results, (std::vector<int>{0, 0, 5, 0}));
  EXPECT_EQ(previews.beauty, last.beauty);
  EXPECT_EQ(previews.finalImage, last.finalImage);

  // Traced and not composed: the image is behind until it is.
  core->composeIntervalMs = INT_MAX;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 5);
  EXPECT_TRUE(core->composedImageBehind());
  // At the sample limit nothing is traced and the frame is composed again.
  ASSERT_EQ(core->renderFrame(core->samplesDone, nullptr, nullptr), 2);
  EXPECT_FALSE(core->composedImageBehind());
}

TEST_F(CoreOfflineCompose, AnIntervalOfOneMillisecondComposesAgainOnceItHasPassed) {
  core->composeIntervalMs = 1;
  core->restartRendering(1, false, false);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);  // the first since the interval was set
  int composed = 0;
  for (int f = 0; f < 6; ++f) {
    ZUtils::Timer wait;
    while (wait.elapsed(ZUtils::Timer::kMilliseconds) < 2) {
    }
    composed += core->renderFrame(0, nullptr, nullptr) == 0;
  }
  EXPECT_EQ(composed, 6);
}

TEST_F(CoreOfflineCompose, APreviewWaitsFourTimesWhatComposingCostsOnceTheIntervalHasPassed) {
  core->composeIntervalMs = 1;
  core->restartRendering(1, false, false);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  // A chain that costs far more than tracing a sample, as the denoiser on few cores does.
  core->tracedFrameMs = 1.0;
  core->composedFrameMs = 1.0e9;
  ZUtils::Timer wait;
  while (wait.elapsed(ZUtils::Timer::kMilliseconds) < 2) {
  }
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 5) << "a preview again although it would take most of the job";
  // The pass whose image is written is composed all the same.
  core->composeNextFrame();
  EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
}

TEST_F(CoreOfflineCompose, AConvergingViewComposesAtMostItsShareOfItsTime) {
  core->composeIntervalMs = 0;
  core->restartRendering(1, false, false);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  ASSERT_EQ(core->samplesDone, 3) << "past the first sample and no power of four";
  core->composeTimeShare = 1.0f / 50.0f;
  struct Case {
    const char* name;
    double costMs;
    double tracedSeconds;  // traced since the last compose
    double restSeconds;    // and rested besides
    bool later;
  };
  const Case cases[] = {
      {"a cheap chain waits a fiftieth of the time", 10.0, 0.3, 0.0, true},
      {"a cheap chain after its share", 10.0, 0.6, 0.0, false},
      {"a chain of two seconds ten seconds on", 2000.0, 12.0, 0.0, true},
      {"a chain of two seconds after a twentieth of the time", 2000.0, 39.0, 0.0, true},
      {"a chain of two seconds after a fiftieth of the time", 2000.0, 99.0, 0.0, false},
      {"a rest is no share of the work", 2000.0, 12.0, 60.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core->tracedFrameMs = 100.0;
    core->composedFrameMs = 100.0 + c.costMs;
    core->tracedSinceComposeMs = c.tracedSeconds * 1000.0;
    core->composeIntervalTimer.restart(ZUtils::Timer::kMilliseconds);
    const double since = c.tracedSeconds + c.restSeconds;
    core->composeIntervalTimer.start -= int64_t(since * double(core->composeIntervalTimer.frequency));
    EXPECT_EQ(core->composeLaterForShare(), c.later);
  }
}

TEST_F(CoreOfflineCompose, AFrameTakesTheTimeUntilItIsDoneNotUntilTheNextOneAfterARest) {
  core->composeIntervalMs = INT_MAX;
  core->restartRendering(1, false, false);
  ZUtils::Timer::setCounterForTesting(&drivenCounter);
  g_counterNs = 1'000'000'000;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 5);
  g_counterNs += 100'000'000;
  idle();
  ASSERT_FALSE(core->devicesBusy());
  // The view rests (a job runs, the sample limit is reached) before the next frame.
  g_counterNs += 30'000'000'000;
  core->tracedFrameMs = 0.0;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 5);
  ZUtils::Timer::setCounterForTesting(nullptr);
  EXPECT_NEAR(core->tracedFrameMs, 100.0, 1.0) << "the rest was taken for the frame's cost";
}

TEST_F(CoreOfflineCompose, AJobsLastPassDiscardsWhatOnlyTracingReadsAndComposesTheSameImage) {
  ASSERT_EQ(core->postProcess->denoiserMode, SOLVANE);
  // Without the light cache, whose cells carry light from one run into the next, runs repeat.
  core->rendererOptions->lc_enabled->setValue(Variant(false));
  SceneDeviceBuffers& b = core->scene->deviceData[0].buffers;
  const CommittedBuffer* always[] = {&b.scratchA, &b.scratchB, &b.floatBuffer, &b.counterB};
  const Discard cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Discard& c : cases) {
    SCOPED_TRACE(::testing::Message() << "counts kept " << c.keepSampleCounts << ", light cache " << c.lightCache);
    const Run kept = run(INT_MAX, {kSamples - 1});
    for (const CommittedBuffer* buffer : always) ASSERT_GT(residentPages(*buffer), 1u);
    ASSERT_GT(residentPages(b.counterA), 1u);
    const Run discarded = run(INT_MAX, {kSamples - 1}, &c);
    EXPECT_EQ(discarded.results, kept.results);
    EXPECT_EQ(discarded.beauty, kept.beauty);
    EXPECT_EQ(discarded.finalImage, kept.finalImage);
    // A partial last page keeps its bytes.
    for (const CommittedBuffer* buffer : always) EXPECT_LE(residentPages(*buffer), 1u);
    EXPECT_EQ(residentPages(b.counterA) > 1, c.keepSampleCounts);
  }
}

TEST_F(CoreOfflineCompose, ADiscardedLightCacheIsNotMergedIntoAndTheNextTraceStartsAfresh) {
  ASSERT_TRUE(core->rendererOptions->lc_enabled->value.boolValue());
  SceneDeviceBuffers& b = core->scene->deviceData[0].buffers;
  for (const bool lightCache : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "light cache " << lightCache);
    run(INT_MAX, {kSamples - 1});
    ASSERT_GT(residentPages(b.lightCacheA), 1u);
    ASSERT_GT(residentPages(b.lightCacheB), 1u);
    const Discard discard{false, lightCache};
    run(INT_MAX, {kSamples - 1}, &discard);
    // The cache's update after the frame would touch both tables again.
    EXPECT_EQ(residentPages(b.lightCacheA) <= 1, lightCache);
    EXPECT_EQ(residentPages(b.lightCacheB) <= 1, lightCache);
    EXPECT_EQ(core->lightCacheResetPending != 0, lightCache);
  }

  // The discarded sums take no further sample: what traces next starts afresh.
  ASSERT_EQ(core->samplesDone, kSamples);
  core->composeNextFrame();
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  EXPECT_EQ(core->samplesDone, 1);
  idle();
  EXPECT_GT(residentPages(b.lightCacheA), 1u) << "reset and traced again";
}

}  // namespace
}  // namespace zvdx::testing
