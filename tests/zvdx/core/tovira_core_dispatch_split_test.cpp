// The interactive dispatch split (the path-tracing pass cut into parts that
// each trace a range of pixels, as many as the sample rate asks for) only
// changes how the work is cut: the accumulated image is the same, byte for
// byte, with the split on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/core/default_scene_core_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {
namespace {

// A view large enough that a part (whole multiples of the device's threads)
// is less than the image.
constexpr int kSplitW = 320, kSplitH = 240;

class CoreDispatchSplit : public DefaultSceneCoreTest {
 protected:
  void SetUp() override { SetUpRepeatable(kSplitW, kSplitH); }

  // The beauty and the noise level after `samples` frames from a restart;
  // each frame the sample rate reads `rate`, which sets the adaptive split's
  // part count. `parts` gets the largest count a frame used.
  std::vector<uint8_t> run(bool split, double rate, int samples, int& parts) {
    core->scene->setDispatchSplitting(split, 0);
    core->restartRendering(1, false, false);
    parts = 0;
    for (int f = 0; f < samples; ++f) {
      core->samplesPerSecond = rate;
      core->samplesPerSecondTimer.restart(ZUtils::Timer::kMicroseconds);
      EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
      idle();
      int32_t count = 1, perSplit = 0;
      if (split) core->scene->computeDispatchSplits(0, kSplitW, kSplitH, count, perSplit);
      parts = std::max(parts, int(count));
    }
    EXPECT_EQ(core->samplesDone, samples);
    return tracedImage();
  }
};

TEST_F(CoreDispatchSplit, TheSplitOnAndOffGiveTheSameImageByteForByte) {
  int parts = 0;
  const std::vector<uint8_t> whole = run(false, 2.0, 6, parts);
  ASSERT_FALSE(whole.empty());
  // Sample rates that cut the pass into several parts, and into one.
  for (const double rate : {2.0, 20.0, 100.0}) {
    SCOPED_TRACE(rate);
    const std::vector<uint8_t> split = run(true, rate, 6, parts);
    if (rate < 65.0) EXPECT_GT(parts, 1) << "the pass was cut";
    EXPECT_TRUE(split == whole);
  }
}

}  // namespace
}  // namespace zvdx::testing
