// The Open Image Denoise denoiser on doubles of the library and the compute
// driver: device choice, the filter's settings, upscaling refused, the error
// latch, and the CPU way with its staging copies, alone and in the chain on
// an AMD adapter.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/post/post_process_fixture.h"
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
    // By default the library double offers one CUDA device on the test adapter; tests that need
    // another choice replace the list before init.
    oidnRecord.physical = {{OIDN_DEVICE_TYPE_CUDA, doubles::luidOf(device.get())}};
  }
  // The denoiser is destroyed before the buffers whose addresses it was given, and both before the
  // base class releases its objects.
  void released() override {
    intel.reset();
    buffers.clear();
    RasterTest::released();
  }
  void make() {
    intel = std::make_unique<doubles::IntelOnDoubles>();
    ASSERT_TRUE(intel->init(device.get(), 0));
  }
  // Adds colour, albedo, normal and output in that order, so the newest output is buffers.back().
  // The deque keeps earlier elements in place when a later call adds four more.
  void bind() {
    for (const char* n : {"c", "a", "n", "out"})
      buffers.push_back(context->createBuffer(4, 4, 8, true, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, n));
    intel->setInputs(&buffers[0], &buffers[1], &buffers[2], nullptr);
  }

  std::unique_ptr<doubles::IntelOnDoubles> intel;
  std::deque<Texture> buffers;
};

// The samples straddle the limit: 19 leaves cleanAux at 0 and 20 sets it to 1, for interactive and
// final frames alike. Quality follows the flag given to resize and ignores the sample count, as
// the final case with 1 sample shows.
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
  // One filter run for each of the five cases, none skipped or doubled.
  EXPECT_EQ(oidnRecord.executions, 5);
}

TEST_F(IntelTest, DenoiserIntel_RefusesUpscaling) {
  make();
  EXPECT_FALSE(intel->resize(false, true, 4, 4, nullptr, 0));
  // The refusal must not spoil the object: a plain resize straight after it succeeds.
  EXPECT_TRUE(intel->resize(false, false, 4, 4, nullptr, 0));
  int w = 0, h = 0;
  // Without upscaling the input is as large as the output, so 10 x 6 comes back unchanged.
  intel->inputSizeForOutput(10, 6, &w, &h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 6);
}

TEST_F(IntelTest, DenoiserIntel_ChoosesTheDeviceWhoseLuidMatches) {
  const auto adapter = doubles::luidOf(device.get());
  const auto other = doubles::otherLuid();
  const struct {
    // The number in "id 1" is the index in this list. The last row has neither a match nor a CUDA
    // device and falls back to the first entry, "id 0".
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
    // The list has to be in place before init, which makes the choice.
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
  // The mode must be set before init. SetUp has listed a matching CUDA device, so "cpu" shows that
  // the mode overrides the search and that the driver isn't even loaded.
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
  // Capturing starts after the set-up, so the comparison below sees only what the raised error
  // logs.
  LogCapture log;
  doubles::raiseOidnError(OIDN_ERROR_INVALID_ARGUMENT, "bad image");
  // The failure is returned and also kept in errorLatch, which only the resize further down
  // clears. The [2] in the message is the numeric value of the error code.
  EXPECT_FALSE(intel->denoise(&buffers.back(), nullptr, 1, 0));
  EXPECT_TRUE(intel->errorLatch);
  EXPECT_EQ(log.at(kLogError), std::vector<std::string>{"OIDN ERROR [2]: bad image\n"});
  ASSERT_TRUE(intel->resize(false, false, 4, 4, nullptr, 0));
  EXPECT_FALSE(intel->errorLatch);
  // A message without an error code goes to the debug log and carries no number.
  DenoiserIntel::errorCallback(nullptr, OIDN_ERROR_NONE, "note");
  EXPECT_EQ(log.at(kLogDebug), std::vector<std::string>{"OIDN: note\n"});
}

// The CPU way: staging copies that only a final resize makes.
class IntelCpuTest : public IntelTest {
 protected:
  void SetUp() override {
    IntelTest::SetUp();
    // The failure tests below provoke error reports on purpose. The flag is global, so TearDown
    // puts it back for the tests that follow.
    suppressMessageBoxes = true;
  }
  void TearDown() override {
    // Injected failures are global too. They are cleared before the base class tears down, so that
    // a leftover one can't strike there or in a later test.
    d3d12::clearInjectedFailures();
    suppressMessageBoxes = false;
    IntelTest::TearDown();
  }
  void makeCpu() {
    intel = std::make_unique<doubles::IntelOnDoubles>();
    intel->cpuMode = true;
    ASSERT_TRUE(intel->init(device.get(), 0));
  }
  // Direct access to the memory behind a resource of the D3D12 double, as 16-bit channels, four to
  // a pixel.
  static uint16_t* halves(const Texture& t) {
    return reinterpret_cast<uint16_t*>(d3d12::Resource::from(t.resource.get())->host());
  }
  // Binds 4 x 4 inputs whose channels hold 100 x input + pixel; the output is all ones.
  void bindFilled() {
    bind();
    // 64 halves are 16 pixels of four channels, so i / 4 is the pixel. Pixel 3 holds 3 in the
    // colour, 103 in the albedo and 203 in the normal. These are raw bit patterns, chosen to be
    // recognised after copying and not to be sensible colours.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 64; ++i) halves(buffers[buffers.size() - 4 + size_t(k)])[i] = uint16_t(100 * k + i / 4);
    // The inputs reach at most 215, so 0xFFFF can't come from them and marks channels nobody has
    // written.
    for (int i = 0; i < 64; ++i) halves(output())[i] = 0xFFFF;
  }
  Texture& output() { return buffers.back(); }
  bool outputUntouched() {
    for (int i = 0; i < 64; ++i)
      if (halves(output())[i] != 0xFFFF) return false;
    return true;
  }
};

TEST_F(IntelCpuTest, DenoiserIntel_CpuWayFiltersReadBackCopiesAndUploadsTheResult) {
  makeCpu();
  EXPECT_EQ(oidnRecord.created, "cpu");
  EXPECT_FALSE(intel->cudaLoaded());
  // The final flag is what makes resize create the staging buffers; the interactive case further
  // down gets none.
  ASSERT_TRUE(intel->resize(true, false, 4, 4, nullptr, 0));
  for (const ID3D12ResourcePtr& b : intel->readbackBuffers) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(d3d12::Resource::from(b.get())->heapProperties().Type, D3D12_HEAP_TYPE_READBACK);
    // D3D12 requires a buffer on a readback heap to stay in the copy destination state, and one on
    // an upload heap in the generic read state.
    EXPECT_EQ(d3d12::Resource::from(b.get())->state(), D3D12_RESOURCE_STATE_COPY_DEST);
    // 4 x 4 pixels of 8 bytes make 128 bytes.
    EXPECT_EQ(b->GetDesc().Width, 4u * 4u * 8u);
  }
  ASSERT_NE(intel->uploadBuffer, nullptr);
  EXPECT_EQ(d3d12::Resource::from(intel->uploadBuffer.get())->heapProperties().Type, D3D12_HEAP_TYPE_UPLOAD);
  EXPECT_EQ(d3d12::Resource::from(intel->uploadBuffer.get())->state(), D3D12_RESOURCE_STATE_GENERIC_READ);

  bindFilled();
  // The chain moves the colour on after binding; the denoiser's copy of the record does not see it.
  wrapper->transition(buffers[0].resource.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  // A barrier that names the wrong previous state would add a validation message, so an unchanged
  // count shows that denoise used the colour's real state.
  const size_t validations = validationMessages();
  EXPECT_TRUE(intel->denoise(&output(), nullptr, 20, 0));
  EXPECT_EQ(validationMessages(), validations);
  for (int p = 0; p < 16; ++p) {
    // The filter double takes one channel from each input, so pixel 3 must read 3, 103, 203. This
    // proves that all three copies arrived, in the right order and at the right offsets. The
    // fourth channel was 0xFFFF before, so its 0 shows that the upload replaces whole pixels.
    const uint16_t* o = halves(output()) + 4 * p;
    EXPECT_EQ(o[0], p) << p;
    EXPECT_EQ(o[1], 100 + p) << p;
    EXPECT_EQ(o[2], 200 + p) << p;
    EXPECT_EQ(o[3], 0) << p;
  }
  EXPECT_EQ(output().state, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_EQ(oidnRecord.executions, 1);
  // The CPU way has to wait for the filter, since the result is copied to the upload buffer's
  // consumer right after it.
  EXPECT_EQ(oidnRecord.asyncExecutions, 0);
  EXPECT_EQ(oidnRecord.ints["cleanAux"], 1);
  EXPECT_EQ(oidnRecord.ints["quality"], OIDN_QUALITY_HIGH);
  for (const char* name : {"color", "albedo", "normal", "output"}) {
    const doubles::OidnImage& im = oidnRecord.images[name];
    EXPECT_EQ(im.format, OIDN_FORMAT_HALF3) << name;
    EXPECT_EQ(im.width, 4u) << name;
    EXPECT_EQ(im.height, 4u) << name;
    EXPECT_EQ(im.byteOffset, 0u) << name;
    // Three halves take 6 bytes, and the stride of 8 steps over the fourth channel. A row stride
    // of 0 tells the library that rows follow each other without padding.
    EXPECT_EQ(im.pixelStride, 8u) << name;
    EXPECT_EQ(im.rowStride, 0u) << name;
  }
  // A later resize releases the staging buffers and unsets the images.
  ASSERT_TRUE(intel->resize(true, false, 0, 0, nullptr, 0));
  EXPECT_EQ(intel->uploadBuffer, nullptr);
  EXPECT_EQ(intel->readbackBuffers[0], nullptr);
  // The filter must not keep image pointers into staging memory that has been released.
  EXPECT_TRUE(oidnRecord.images.empty());
}

TEST_F(IntelCpuTest, DenoiserIntel_CpuWayUsesNoMissingOrTooSmallStagingBuffer) {
  makeCpu();
  const struct {
    const char* what;
    bool finalFrame;
    // Edge length of the staging area. Size 2 gives 2 x 2 x 8 = 32 bytes, too few for the 128
    // bytes of a 4 x 4 input.
    int size;
  } cases[] = {{"interactive resize", false, 4}, {"staging smaller than the records", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(intel->resize(c.finalFrame, false, c.size, c.size, nullptr, 0));
    EXPECT_EQ(intel->uploadBuffer != nullptr, c.finalFrame);
    bindFilled();
    EXPECT_FALSE(intel->denoise(&output(), nullptr, 20, 0));
    // Executes whatever denoise may have recorded, so a stray upload would show in the output
    // before it is checked.
    run();
    EXPECT_EQ(oidnRecord.executions, 0);
    EXPECT_TRUE(outputUntouched());
  }
}

TEST_F(IntelCpuTest, DenoiserIntel_CpuWayReportsStagingFailures) {
  makeCpu();
  {
    LogCapture log;
    // The upload buffer, the fourth, cannot be made.
    d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 3);
    EXPECT_FALSE(intel->resize(true, false, 4, 4, nullptr, 0));
    // The three readback buffers had already been made, yet a failed resize keeps none of them:
    // the staging set exists whole or not at all.
    EXPECT_EQ(intel->readbackBuffers[0], nullptr);
    EXPECT_EQ(intel->uploadBuffer, nullptr);
    ASSERT_EQ(log.at(kLogError).size(), 1u);
    // The report names the method that failed, which tells this failure from the mapping failure
    // below.
    EXPECT_NE(log.at(kLogError)[0].find("zvdx::DenoiserIntel::resize"), std::string::npos);
  }
  {
    // The failed resize leaves the denoiser usable, and the same request now succeeds.
    ASSERT_TRUE(intel->resize(true, false, 4, 4, nullptr, 0));
    bindFilled();
    LogCapture log;
    // The second readback buffer cannot be mapped: nothing is filtered or uploaded.
    d3d12::injectFailure(d3d12::Call::Map, E_FAIL, 1, 1);
    EXPECT_FALSE(intel->denoise(&output(), nullptr, 20, 0));
    run();
    EXPECT_EQ(oidnRecord.executions, 0);
    EXPECT_TRUE(outputUntouched());
    ASSERT_EQ(log.at(kLogError).size(), 1u);
    EXPECT_NE(log.at(kLogError)[0].find("zvdx::DenoiserIntel::denoiseOnCpu"), std::string::npos);
    // The next frame maps and filters as usual.
    EXPECT_TRUE(intel->denoise(&output(), nullptr, 20, 0));
    // Pixel 3, channel 1 comes from the albedo: 100 + 3.
    EXPECT_EQ(halves(output())[4 * 3 + 1], 103);
  }
  {
    // A device error is latched and logged once; what the filter wrote still reaches the output.
    bindFilled();
    LogCapture log;
    doubles::raiseOidnError(OIDN_ERROR_INVALID_ARGUMENT, "bad image");
    // The return value reports the error although the copy went ahead; channel 2 of pixel 3 below
    // is the normal's 200 + 3.
    EXPECT_FALSE(intel->denoise(&output(), nullptr, 20, 0));
    EXPECT_TRUE(intel->errorLatch);
    EXPECT_EQ(halves(output())[4 * 3 + 2], 203);
    EXPECT_EQ(log.at(kLogError), std::vector<std::string>{"OIDN ERROR [2]: bad image\n"});
  }
}

// The chain on an AMD adapter: the library filters on the CPU, for final renders only.
class IntelAmdChainTest : public PostProcessTest {
 protected:
  UINT vendorId() override { return PostProcess::kAmdVendorId; }
};

TEST_F(IntelAmdChainTest, DenoiserIntel_OnAnAmdAdapterTheChainFiltersOnTheCpuForFinalRendersOnly) {
  // This fixture doesn't derive from IntelTest, so the shared records have to be reset here.
  doubles::resetRecords();
  chain = std::make_unique<PostProcess>(true);
  // The double must be in place before init, which sets its CPU mode on this adapter and creates
  // the device.
  chain->intel = std::make_unique<doubles::IntelOnDoubles>();
  unsigned width = 16, rtv = 0;
  int height = 8;
  chain->init(device.get(), context.get(), &width, &height, &rtv);
  ASSERT_TRUE(chain->amd);
  DenoiserIntel& intel = *chain->intel;
  EXPECT_TRUE(intel.cpuMode);
  EXPECT_EQ(oidnRecord.created, "cpu");
  EXPECT_FALSE(intel.cudaLoaded());
  ASSERT_TRUE(intel.isAvailable());

  ASSERT_TRUE(recreate(16, 8, INTEL, true));
  EXPECT_EQ(chain->denoiserMode, INTEL);
  EXPECT_NE(intel.uploadBuffer, nullptr);
  // 16 x 8 pixels of 8 bytes, 1024 in all.
  EXPECT_EQ(intel.stagingBytes, 16u * 8u * 8u);

  ASSERT_TRUE(recreate(16, 8, INTEL, false));
  // An interactive request for INTEL succeeds but the chain falls back to SOLVANE, and the staging
  // buffer of the final render is released.
  EXPECT_EQ(chain->denoiserMode, SOLVANE);
  EXPECT_EQ(intel.uploadBuffer, nullptr);
}

}  // namespace
}  // namespace zvdx::testing
