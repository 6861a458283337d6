// The Open Image Denoise denoiser on doubles of the library and the compute
// driver: device choice, the filter's settings, upscaling refused and the
// error latch.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/post/vendor_doubles.h"

namespace zvdx::testing {
namespace {

using doubles::oidnRecord;

class IntelTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    if (HasFatalFailure()) return;
    doubles::resetRecords();
    doubles::cudaRecord.fence = wrapper->fence.get();
    doubles::cudaRecord.luids = {doubles::luidOf(device.get())};
    oidnRecord.physical = {{OIDN_DEVICE_TYPE_CUDA, doubles::luidOf(device.get())}};
  }
  void released() override {
    intel.reset();
    buffers.clear();
    RasterTest::released();
  }
  void make() {
    intel = std::make_unique<doubles::IntelOnDoubles>();
    ASSERT_TRUE(intel->init(device.get(), 0));
  }
  void bind() {
    for (const char* n : {"c", "a", "n", "out"})
      buffers.push_back(context->createBuffer(4, 4, 8, true, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, n));
    intel->setInputs(&buffers[0], &buffers[1], &buffers[2], nullptr);
  }

  std::unique_ptr<doubles::IntelOnDoubles> intel;
  std::deque<Texture> buffers;
};

TEST_F(IntelTest, DenoiserIntel_CleanAuxFrom20SamplesAndQualityByFinalFlag) {
  make();
  EXPECT_EQ(oidnRecord.ints["hdr"], 1);
  const struct {
    bool finalFrame;
    int samples;
    int cleanAux, quality;
  } cases[] = {{false, 19, 0, 5}, {false, 20, 1, 5}, {true, 19, 0, 6}, {true, 20, 1, 6}, {true, 1, 0, 6}};
  for (const auto& c : cases) {
    ASSERT_TRUE(intel->resize(c.finalFrame, false, 4, 4, nullptr, 0));
    bind();
    EXPECT_TRUE(intel->denoise(&buffers.back(), nullptr, c.samples, 0));
    EXPECT_EQ(oidnRecord.ints["cleanAux"], c.cleanAux) << c.samples;
    EXPECT_EQ(oidnRecord.ints["quality"], c.quality) << c.finalFrame;
  }
  EXPECT_EQ(oidnRecord.executions, 5);
}

TEST_F(IntelTest, DenoiserIntel_RefusesUpscaling) {
  make();
  EXPECT_FALSE(intel->resize(false, true, 4, 4, nullptr, 0));
  EXPECT_TRUE(intel->resize(false, false, 4, 4, nullptr, 0));
  int w = 0, h = 0;
  intel->inputSizeForOutput(10, 6, &w, &h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 6);
}

TEST_F(IntelTest, DenoiserIntel_ChoosesTheDeviceWhoseLuidMatches) {
  const auto adapter = doubles::luidOf(device.get());
  const auto other = doubles::otherLuid();
  const struct {
    std::vector<doubles::OidnPhysical> physical;
    const char* created;
    DenoiserIntel::Way way;
  } cases[] = {
      // A matching CUDA device beats a SYCL one listed first.
      {{{OIDN_DEVICE_TYPE_SYCL, other}, {OIDN_DEVICE_TYPE_CUDA, adapter}}, "cuda", DenoiserIntel::Way::Cuda},
      // Rendering on the Intel GPU: its SYCL device, not the CUDA device.
      {{{OIDN_DEVICE_TYPE_CUDA, other}, {OIDN_DEVICE_TYPE_SYCL, adapter}}, "id 1", DenoiserIntel::Way::DirectGpu},
      // No match: the first CUDA device.
      {{{OIDN_DEVICE_TYPE_SYCL, other}, {OIDN_DEVICE_TYPE_CUDA, other}}, "cuda", DenoiserIntel::Way::Cuda},
      {{{OIDN_DEVICE_TYPE_SYCL, other}}, "id 0", DenoiserIntel::Way::DirectGpu},
  };
  for (const auto& c : cases) {
    oidnRecord.physical = c.physical;
    auto d = std::make_unique<doubles::IntelOnDoubles>();
    EXPECT_TRUE(d->init(device.get(), 0));
    EXPECT_EQ(oidnRecord.created, c.created);
    EXPECT_EQ(d->way, c.way);
    EXPECT_TRUE(d->isAvailable());
  }
}

TEST_F(IntelTest, DenoiserIntel_CpuModeMakesACpuDeviceWithoutTheDriver) {
  auto d = std::make_unique<doubles::IntelOnDoubles>();
  d->cpuMode = true;
  EXPECT_TRUE(d->init(device.get(), 0));
  EXPECT_EQ(oidnRecord.created, "cpu");
  EXPECT_FALSE(d->cudaLoaded());
}

TEST_F(IntelTest, DenoiserIntel_NoDeviceCreatedIsAFailedInit) {
  oidnRecord.failCreation = true;
  auto d = std::make_unique<doubles::IntelOnDoubles>();
  EXPECT_FALSE(d->init(device.get(), 0));
  EXPECT_FALSE(d->isAvailable());
}

TEST_F(IntelTest, DenoiserIntel_ADeviceErrorIsLoggedAndLatchedUntilTheNextResize) {
  make();
  ASSERT_TRUE(intel->resize(false, false, 4, 4, nullptr, 0));
  bind();
  LogCapture log;
  doubles::raiseOidnError(OIDN_ERROR_INVALID_ARGUMENT, "bad image");
  EXPECT_FALSE(intel->denoise(&buffers.back(), nullptr, 1, 0));
  EXPECT_TRUE(intel->errorLatch);
  EXPECT_EQ(log.at(kLogError), std::vector<std::string>{"OIDN ERROR [2]: bad image\n"});
  ASSERT_TRUE(intel->resize(false, false, 4, 4, nullptr, 0));
  EXPECT_FALSE(intel->errorLatch);
  DenoiserIntel::errorCallback(nullptr, OIDN_ERROR_NONE, "note");
  EXPECT_EQ(log.at(kLogDebug), std::vector<std::string>{"OIDN: note\n"});
}

}  // namespace
}  // namespace zvdx::testing
