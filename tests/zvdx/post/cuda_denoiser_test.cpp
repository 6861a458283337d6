// The compute-driver side of the AI denoisers on a driver double: device
// choice by LUID, the two input sets and their imports, and the fence-only
// hand-over between D3D12 and the driver's stream.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/post/vendor_doubles.h"

namespace zvdx::testing {
namespace {

using doubles::cudaRecord;

class CudaInteropTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the lines below would use a wrapper or device that may not exist.
    if (HasFatalFailure()) return;
    doubles::resetRecords();
    // The driver double works on the same fence as the D3D12 side, which lets the tests compare
    // both sides' values.
    cudaRecord.fence = wrapper->fence.get();
    // Ordinal 0 belongs to another adapter and ordinal 1 to the test device, so simply taking the
    // first device would be noticed.
    cudaRecord.luids = {doubles::otherLuid(), doubles::luidOf(device.get())};
  }
  // The denoiser goes first because it holds imports of the buffers, and both go before the base
  // class releases its own objects.
  void released() override {
    denoiser.reset();
    buffers.clear();
    RasterTest::released();
  }
  Texture& buffer(const char* name) {
    buffers.push_back(context->createBuffer(4, 4, 8, true, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, name));
    return buffers.back();
  }
  void makeDenoiser(int temporal = 0) {
    denoiser = std::make_unique<doubles::OptixOnDoubles>();
    ASSERT_TRUE(denoiser->init(device.get(), temporal));
  }

  std::unique_ptr<doubles::OptixOnDoubles> denoiser;
  // A deque, because push_back leaves references to its earlier elements valid. The tests hold
  // several results of buffer() at once, and a growing vector would move the textures away from
  // under them.
  std::deque<Texture> buffers;
};

TEST_F(CudaInteropTest, CudaDenoiser_ChoosesTheDeviceOfTheAdaptersLuidNotDeviceZero) {
  makeDenoiser();
  EXPECT_EQ(denoiser->cudaOrdinal, 1);
  EXPECT_EQ(cudaRecord.retainedDevice, 1);
  EXPECT_TRUE(denoiser->isAvailable());
}

TEST_F(CudaInteropTest, CudaDenoiser_NoDeviceOnTheAdapterFailsWithoutAMessage) {
  cudaRecord.luids = {doubles::otherLuid(), doubles::otherLuid()};
  LogCapture log;
  auto d = std::make_unique<doubles::OptixOnDoubles>();
  // The device is set by hand and loadCuda called directly, so the silent failure is checked for
  // this step alone, without the rest of init.
  d->device = device.get();
  EXPECT_FALSE(d->loadCuda());
  EXPECT_EQ(d->cudaOrdinal, -1);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(CudaInteropTest, CudaDenoiser_AFailingStreamCreationIsReportedAsFcuStreamCreate) {
  cudaRecord.streamCreateResult = 201;
  LogCapture log;
  auto d = std::make_unique<doubles::OptixOnDoubles>();
  EXPECT_FALSE(d->init(device.get(), 0));
  EXPECT_FALSE(d->isAvailable());
  const auto errors = log.at(kLogError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Denoiser CUDA Error #201 (fcuStreamCreate)\n");
  // Context pushes and pops must balance on the failing path too, or a context would stay current
  // on the calling thread.
  EXPECT_EQ(cudaRecord.pushes, cudaRecord.pops);
}

TEST_F(CudaInteropTest, CudaDenoiser_InputSetsImportOnceThenAlternate) {
  makeDenoiser();
  Texture& c0 = buffer("c0");
  Texture& c1 = buffer("c1");
  Texture& albedo = buffer("albedo");
  Texture& n0 = buffer("n0");
  Texture& n1 = buffer("n1");
  denoiser->setInputs(&c0, &albedo, &n0, nullptr);
  EXPECT_EQ(denoiser->currentInputSet, 0);
  // One import each for colour, albedo and normal. Binding the same three again adds none and
  // stays in set 0.
  EXPECT_EQ(cudaRecord.imports, 3);
  denoiser->setInputs(&c0, &albedo, &n0, nullptr);
  EXPECT_EQ(denoiser->currentInputSet, 0);
  EXPECT_EQ(cudaRecord.imports, 3);
  // The other slot's colour and normal: the albedo comes from the cache.
  denoiser->setInputs(&c1, &albedo, &n1, nullptr);
  EXPECT_EQ(denoiser->currentInputSet, 1);
  // Only c1 and n1 are new, so the count goes from 3 to 5.
  EXPECT_EQ(cudaRecord.imports, 5);
  // Even steps bind c0 and n0 and must find set 0; odd steps bind c1 and n1 and must find set 1.
  // No step may import again.
  for (int i = 0; i < 4; ++i) {
    denoiser->setInputs(i % 2 ? &c1 : &c0, &albedo, i % 2 ? &n1 : &n0, nullptr);
    EXPECT_EQ(denoiser->currentInputSet, i % 2);
  }
  EXPECT_EQ(cudaRecord.imports, 5);
  EXPECT_EQ(denoiser->importCount(), 5u);
  // A set is ordered colour, albedo, normal, so index 2 of the second set is n1.
  EXPECT_EQ(denoiser->inputSets[1][2].texture.resource.get(), n1.resource.get());
  EXPECT_EQ(cudaRecord.pushes, cudaRecord.pops);
}

TEST_F(CudaInteropTest, CudaDenoiser_AZeroResizeReleasesEveryImportAndTheNextBindingImportsAgain) {
  makeDenoiser();
  ASSERT_TRUE(denoiser->resize(false, false, 4, 4, nullptr, 0));
  Texture& c0 = buffer("c0");
  Texture& albedo = buffer("albedo");
  Texture& n0 = buffer("n0");
  denoiser->setInputs(&c0, &albedo, &n0, nullptr);
  ASSERT_EQ(cudaRecord.imports, 3);
  // A size of zero is a valid request to release and reports success. No set is current
  // afterwards, which the -1 below shows.
  EXPECT_TRUE(denoiser->resize(false, false, 0, 0, nullptr, 0));
  EXPECT_EQ(cudaRecord.destroyedImports, 3);
  EXPECT_EQ(denoiser->importCount(), 0u);
  EXPECT_EQ(denoiser->currentInputSet, -1);
  EXPECT_EQ(denoiser->stateBuffer, 0u);
  denoiser->setInputs(&c0, &albedo, &n0, nullptr);
  // The counter runs on over the release: 3 imports before it and 3 after.
  EXPECT_EQ(cudaRecord.imports, 6);
  EXPECT_EQ(denoiser->currentInputSet, 0);
}

TEST_F(CudaInteropTest, CudaDenoiser_OneDenoiseOrdersTheQueueAndTheStreamOnlyThroughTheSharedFence) {
  makeDenoiser();
  ASSERT_TRUE(denoiser->resize(false, false, 4, 4, nullptr, 0));
  Texture& c0 = buffer("c0");
  Texture& albedo = buffer("albedo");
  Texture& n0 = buffer("n0");
  Texture& out = buffer("OptixOutput[0]");
  denoiser->setInputs(&c0, &albedo, &n0, nullptr);
  // Read before denoise, because the expected values count on from here. If it is 7, the stream
  // waits for 8 and signals 9.
  const uint64_t before = wrapper->lastSignalledValue;
  EXPECT_TRUE(denoiser->denoise(&out, nullptr, 1, 0));
  const uint64_t v = before + 1;
  ASSERT_EQ(cudaRecord.waits.size(), 1u);
  ASSERT_EQ(cudaRecord.signals.size(), 1u);
  EXPECT_EQ(cudaRecord.waits[0], v);
  EXPECT_EQ(cudaRecord.signals[0], v + 1);
  // The wrapper's counter takes in the stream's signal as well, so the next D3D12 signal gets a
  // fresh, higher value. Fence values must keep rising for the order to hold.
  EXPECT_EQ(wrapper->lastSignalledValue, v + 1);
  EXPECT_EQ(out.state, D3D12_RESOURCE_STATE_COMMON);
  // Later D3D12 work runs behind the stream's signal.
  run();
  // v + 2 is the first value after the stream's own signal, so reaching it shows that the queue
  // got past the hand-over.
  EXPECT_GE(wrapper->fence->GetCompletedValue(), v + 2);
}

}  // namespace
}  // namespace zvdx::testing
