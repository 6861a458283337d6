// The sample room on two separate adapters: each device traces its band,
// the copy thread gathers the bands on device 0 through the heap the
// adapters share, and the gathered image is the one-device image within the
// difference that another seed makes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/core/hub_pipelines_setup.h"
#include "zvdx/core/output_copy_thread.h"
#include "zvdx/core/sample_room_render_fixture.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx::testing {
namespace {

class TwoAdapterRoom : public SampleRoomRenderTest {
 protected:
  static constexpr int kFrames = 48;

  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig second;
    second.description = u"Second CPU Device";
    return {d3d12::AdapterConfig{}, second};
  }
  bool createCoreInSetUp() override { return false; }

  void SetUp() override {
    // Every device's pipeline comes before the core, which traces as soon
    // as its resolution is set.
    PipelineSlotCoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(hub.devices.count, 2);
    buildHubPipelines(hub, pipelines);
    useDevices(2);
  }

  // A new core (and material manager) over the first `count` devices.
  void useDevices(int count) {
    if (core) core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    hub.devices.setCount(count);
    makeCore();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
  }

  void loadRoomOnTheDevices() {
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(testsupport::sampleRoomPath().c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    core->refreshShaderTables();
    ASSERT_EQ(core->renderWidth, kWidth);
    ASSERT_EQ(core->renderHeight, kHeight);
    // Several devices run without the light cache; so does the reference.
    core->rendererOptions->lc_enabled->setValue(Variant(false));
  }

  // `kFrames` samples at `seed`; the image of the last traced slot on
  // device 0, gathered from every device.
  std::vector<float> renderRoom(float seed) {
    core->restartRendering(1, false, true);
    core->noiseSeed = seed;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
      if (::testing::Test::HasFailure()) return {};
    }
    // A frame at the sample limit gathers the last traced slot and shows it.
    EXPECT_EQ(core->renderFrame(kFrames, nullptr, nullptr), 2);
    const std::vector<float> shown = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
    // Saving an image gathers it again: the same pixels.
    core->reapplyPostProcessing();
    EXPECT_EQ(readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty)), shown);
    return shown;
  }

  static std::vector<double> luminances(const std::vector<float>& rgba) {
    std::vector<double> out(rgba.size() / 4);
    for (size_t p = 0; p < out.size(); ++p)
      out[p] = 0.2126 * rgba[4 * p] + 0.7152 * rgba[4 * p + 1] + 0.0722 * rgba[4 * p + 2];
    return out;
  }
  static double rmsDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (size_t p = 0; p < a.size(); ++p) sum += (a[p] - b[p]) * (a[p] - b[p]);
    return std::sqrt(sum / double(a.size()));
  }
  // Each band of rows against the reference: a band the copy missed or
  // left a frame behind stands out from the noise of the rest.
  static double worstBandRms(const std::vector<double>& a, const std::vector<double>& b, int bandRows) {
    double worst = 0.0;
    for (int y0 = 0; y0 < kHeight; y0 += bandRows) {
      double sum = 0.0;
      size_t n = 0;
      for (int y = y0; y < std::min(kHeight, y0 + bandRows); ++y)
        for (int x = 0; x < kWidth; ++x, ++n) {
          const size_t p = size_t(y) * kWidth + size_t(x);
          sum += (a[p] - b[p]) * (a[p] - b[p]);
        }
      worst = std::max(worst, std::sqrt(sum / double(n)));
    }
    return worst;
  }
};

TEST_F(TwoAdapterRoom, TheGatheredImageMatchesOneDeviceWithinTheNoiseOfAnotherSeed) {
  ASSERT_NO_FATAL_FAILURE(loadRoomOnTheDevices());
  ASSERT_EQ(core->deviceCount(), 2);
  ASSERT_TRUE(core->isReady());
  ASSERT_EQ(core->sharedOutputBuffers.count, 2 * kOutputKindCount);
  ASSERT_TRUE(core->sharedOutputBuffers[kOutputBeauty * 2 + 1]) << "the second adapter's view of the heap";
  const std::vector<double> two = luminances(renderRoom(0.0f));
  ASSERT_FALSE(HasFailure());
  // Both devices traced rows of this image, and each said how long it took.
  ASSERT_EQ(core->scene->deviceFrameTimes.count, 2);
  for (int d = 0; d < 2; ++d) EXPECT_GT(core->scene->deviceFrameTimes[d], 0) << d;
  EXPECT_GT(CopyOutputsThread::instance().lastCopyTimeUs.load(), 0);
  // What a debug layer would print on the second adapter: nothing (the
  // fixture checks the first).
  for (const auto& m : d3d12::Device::from(devices[1]->device.get())->validationMessages())
    ADD_FAILURE() << m;

  ASSERT_NO_FATAL_FAILURE(useDevices(1));
  ASSERT_NO_FATAL_FAILURE(loadRoomOnTheDevices());
  const std::vector<double> one = luminances(renderRoom(0.0f));
  const std::vector<double> otherSeed = luminances(renderRoom(0.5f));
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(two.size(), one.size());
  ASSERT_EQ(otherSeed.size(), one.size());

  const double seeds = rmsDifference(otherSeed, one);
  ASSERT_GT(seeds, 0.0) << "another seed is another image";
  // Each device draws its own random numbers for its rows, so the two
  // images differ as two independent renders do: within the estimate's
  // spread of the other seed's difference.
  const double devices = rmsDifference(two, one);
  EXPECT_LE(devices, 1.2 * seeds);
  // Rows of one band of the 2-way split, half of the image.
  EXPECT_LE(worstBandRms(two, one, kHeight / 6), 1.5 * worstBandRms(otherSeed, one, kHeight / 6));
  double meanOne = 0.0, meanTwo = 0.0;
  for (size_t p = 0; p < one.size(); ++p) meanOne += one[p], meanTwo += two[p];
  EXPECT_NEAR(meanTwo, meanOne, 0.01 * meanOne);
  RecordProperty("rms", std::to_string(devices) + " two devices, " + std::to_string(seeds) + " other seed");
}

}  // namespace
}  // namespace zvdx::testing
