// Reading the final image back (copyBeauty, grabFinalImage), the band plan of
// the multi-GPU copies, and the copy procedure between two nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "support/resident_bytes.h"
#include "platform/d3d12/failure_injection.h"
#include "utils/image/half_float.h"
#include "zvdx/core/output_copy_thread.h"
#include "zvdx/core/output_pixels.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx::testing {
namespace {

// Host access to device buffers through device 0's direct list.
class BufferAccessTest : public CoreTest {
 protected:
  void fillBuffer(ID3D12Resource* buffer, uint8_t value) {
    fillBuffer(buffer, std::vector<uint8_t>(buffer->GetDesc().Width, value));
  }
  void fillBuffer(ID3D12Resource* buffer, const std::vector<uint8_t>& bytesIn) {
    const uint64_t bytes = buffer->GetDesc().Width;
    ID3D12ResourcePtr upload = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(bytes),
                                         D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(mapped, bytesIn.data(), std::min<size_t>(bytes, bytesIn.size()));
    upload->Unmap(0, nullptr);
    direct[0]->commandList->CopyBufferRegion(buffer, 0, upload.get(), 0, bytes);
    direct[0]->execute();
    direct[0]->waitForIdle();
  }
  std::vector<uint8_t> readBuffer(ID3D12Resource* buffer) {
    const uint64_t bytes = buffer->GetDesc().Width;
    ID3D12ResourcePtr rb = committed(d3dDevice.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(bytes),
                                     D3D12_RESOURCE_STATE_COPY_DEST);
    direct[0]->commandList->CopyBufferRegion(rb.get(), 0, buffer, 0, bytes);
    direct[0]->execute();
    direct[0]->waitForIdle();
    std::vector<uint8_t> out(bytes);
    void* mapped = nullptr;
    EXPECT_EQ(rb->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(out.data(), mapped, bytes);
    rb->Unmap(0, nullptr);
    return out;
  }
};

class CopyBeautyTest : public BufferAccessTest {
 protected:
  int coreWidth() override { return 100; }  // 100 x 8 bytes = 800, pitch 1024
  int coreHeight() override { return 3; }

  std::vector<uint16_t> halfImage(float r, float g, float b, float a) {
    std::vector<uint16_t> texels(size_t(coreWidth()) * coreHeight() * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
      texels[i] = ZUtils::floatToHalf(r);
      texels[i + 1] = ZUtils::floatToHalf(g);
      texels[i + 2] = ZUtils::floatToHalf(b);
      texels[i + 3] = ZUtils::floatToHalf(a);
    }
    return texels;
  }
  // The final image as an HDR (half-float) image.
  void useHdrDisplay() {
    core->postProcessSettings.hdrOn = true;
    core->postProcess->setSettings(core->postProcessSettings);
    PostProcessConfig config;
    config.outputWidth = config.renderWidth = coreWidth();
    config.outputHeight = config.renderHeight = coreHeight();
    unsigned rtv = 0, w = 0;
    int h = 0;
    ASSERT_TRUE(core->postProcess->createResources(config, &rtv, &w, &h));
    ASSERT_EQ(core->postProcess->texFinalResult.format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  }
  // Texels into one of the chain's textures, whatever state its record says.
  void upload(Texture& t, const void* texels, int bytesPerPixel) {
    core->rasterContext->transition(t, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    uploadTexture(t.resource.get(), texels, bytesPerPixel);
  }
  Texture& finalImage() { return core->postProcess->texFinalResult; }
  size_t pixels() { return size_t(coreWidth()) * coreHeight(); }
};

TEST_F(CopyBeautyTest, ToviraCore_CopyBeautyOfHdrImageTable) {
  useHdrDisplay();
  const struct {
    float r, g, b, a;
    bool swap, keepAlpha;
    uint8_t expected[4];
  } cases[] = {
      {1.0f, 0.999f, 0.0f, 0.5f, false, false, {255, 255, 0, 255}},
      {1.0f, 0.999f, 0.0f, 0.5f, false, true, {255, 255, 0, 128}},
      {1.0f, 0.5f, 0.0f, 1.0f, true, false, {0, 188, 255, 255}},  // sRGB(0.5) = 0.7354 -> 188
      {2.0f, -1.0f, 0.0031308f, 0.0f, false, true, {255, 0, 10, 0}},
  };
  for (const auto& c : cases) {
    upload(finalImage(), halfImage(c.r, c.g, c.b, c.a).data(), 8);
    std::vector<uint8_t> out(pixels() * 4, 0xAB);
    core->copyBeauty(out.data(), false, c.swap, c.keepAlpha);
    for (size_t p : {size_t(0), pixels() / 2, pixels() - 1})
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(out[p * 4 + ch], c.expected[ch]) << "case r=" << c.r << " swap=" << c.swap << " ch=" << ch;
  }
}

TEST_F(CopyBeautyTest, ToviraCore_CopyBeautyOf8BitImageSwapsAndForcesAlpha) {
  std::vector<uint8_t> texels(pixels() * 4);
  for (size_t i = 0; i < pixels(); ++i) {
    texels[i * 4] = uint8_t(i);
    texels[i * 4 + 1] = 7;
    texels[i * 4 + 2] = uint8_t(200 - i % 100);
    texels[i * 4 + 3] = 9;
  }
  upload(finalImage(), texels.data(), 4);
  std::vector<uint8_t> out(pixels() * 4);
  core->copyBeauty(out.data(), false, false, true);
  EXPECT_EQ(out, texels);  // rows packed again without the 512-byte pitch
  core->copyBeauty(out.data(), false, true, false);
  for (size_t i = 0; i < pixels(); ++i) {
    ASSERT_EQ(out[i * 4], texels[i * 4 + 2]);
    ASSERT_EQ(out[i * 4 + 1], 7);
    ASSERT_EQ(out[i * 4 + 2], texels[i * 4]);
    ASSERT_EQ(out[i * 4 + 3], 255);
  }
}

// An image of several read-back bands: it reaches the caller whole, and
// reading it back holds about one band beside the caller's image, not a
// second copy of it.
class LargeCopyBeautyTest : public CopyBeautyTest {
 protected:
  int coreWidth() override { return 2048; }  // 8 MiB of 8-bit texels
  int coreHeight() override { return 1024; }
};

TEST_F(LargeCopyBeautyTest, ToviraCore_CopyBeautyReadsTheImageBackBandByBand) {
  std::vector<uint8_t> texels(pixels() * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 2654435761u >> 24);
  upload(finalImage(), texels.data(), 4);
  std::vector<uint8_t> out(texels.size(), 0xAB);
  if (!testsupport::resetPeakResident() || testsupport::peakResidentBytes() < 0)
    GTEST_SKIP() << "no peak resident size to read";
  const long long before = testsupport::peakResidentBytes();
  core->copyBeauty(out.data(), false, false, true);
  const long long grown = testsupport::peakResidentBytes() - before;
  EXPECT_EQ(out, texels);
  EXPECT_LT(grown, (long long)(texels.size() / 4)) << "bytes the read-back held at its peak";
}

TEST_F(CopyBeautyTest, ToviraCore_CopyBeautyHalfFloatReadsTheOtherSlotsTaaOutputWithOneDevice) {
  core->postProcess->frameSlot = 0;
  const std::vector<uint16_t> other = halfImage(0.25f, 0.5f, 0.75f, 1.0f);
  upload(core->postProcess->texTAAOutput[1], other.data(), 8);
  upload(core->postProcess->texTAAOutput[0], halfImage(9, 9, 9, 9).data(), 8);
  std::vector<uint16_t> out(pixels() * 4);
  core->copyBeauty(out.data(), true, false, true);
  EXPECT_EQ(out, other);
}

TEST_F(CopyBeautyTest, ToviraCore_CopyBeautyFailedMapReportsAndWritesZeros) {
  upload(finalImage(), std::vector<uint8_t>(pixels() * 4, 77).data(), 4);
  d3d12::injectFailure(d3d12::Call::Map, E_OUTOFMEMORY);
  std::vector<uint8_t> out(pixels() * 4, 0xAB);
  core->copyBeauty(out.data(), false, false, false);
  EXPECT_TRUE(logged(kLogError, "zvdx::ToviraCore::copyBeauty")) << log->lines.size();
  EXPECT_EQ(out, std::vector<uint8_t>(pixels() * 4, 0));
}

TEST_F(CopyBeautyTest, ToviraCore_CopyBeautyWithoutReadbackGivesZerosOfTheCallersSize) {
  // An HDR display (8 bytes per pixel read back) into an 8-bit destination:
  // the zeros fill exactly the caller's 4 bytes per pixel.
  useHdrDisplay();
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  std::vector<uint8_t> out(pixels() * 4 + 16, 0xAB);
  core->copyBeauty(out.data(), false, false, false);
  for (size_t i = 0; i < pixels() * 4; ++i) ASSERT_EQ(out[i], 0) << i;
  for (size_t i = pixels() * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << i;
}

TEST_F(CopyBeautyTest, ToviraCore_GrabFinalImageOnlyWhenReady) {
  std::vector<uint8_t> texels(pixels() * 4, 31);
  upload(finalImage(), texels.data(), 4);
  std::vector<uint8_t> out(pixels() * 4, 0xAB);
  ASSERT_TRUE(core->grabFinalImage(out.data(), false, true));
  EXPECT_EQ(out, texels);
  core->outputBuffers[kOutputBeauty] = nullptr;  // not ready any more
  std::vector<uint8_t> untouched(pixels() * 4, 0xAB);
  EXPECT_FALSE(core->grabFinalImage(untouched.data(), false, true));
  EXPECT_EQ(untouched, std::vector<uint8_t>(pixels() * 4, 0xAB));
}

TEST_F(CopyBeautyTest, ToviraCore_IntelModesTakeAlphaFromTheBeautyBuffer) {
  // The Intel denoiser is not on this machine; its read-back path still
  // takes the alpha from the beauty buffer.
  core->postProcess->denoiserMode = INTEL;
  upload(finalImage(), std::vector<uint8_t>(pixels() * 4, 9).data(), 4);
  std::vector<uint8_t> beauty(pixels() * 8, 0);
  for (size_t i = 0; i < pixels(); ++i) {
    const uint16_t a = ZUtils::floatToHalf(i % 2 ? 0.5f : 1.0f);
    std::memcpy(&beauty[i * 8 + 6], &a, 2);
  }
  fillBuffer(core->outputBuffer(0, core->frameSlot, kOutputBeauty), beauty);
  std::vector<uint8_t> out(pixels() * 4);
  core->copyBeauty(out.data(), false, false, true);
  for (size_t i = 0; i < pixels(); ++i) {
    ASSERT_EQ(out[i * 4], 9);
    ASSERT_EQ(out[i * 4 + 3], i % 2 ? 127 : 255) << i;
  }
}

TEST(OutputPixels, HalfConversionFlushesDenormalsAndKeepsSpecials) {
  EXPECT_EQ(halfToFloatFlushed(0x3C00), 1.0f);
  EXPECT_EQ(halfToFloatFlushed(0xC000), -2.0f);
  EXPECT_EQ(halfToFloatFlushed(0x0001), 0.0f);  // smallest denormal
  EXPECT_EQ(halfToFloatFlushed(0x03FF), 0.0f);
  EXPECT_TRUE(std::isinf(halfToFloatFlushed(0x7C00)));
  EXPECT_TRUE(std::isnan(halfToFloatFlushed(0x7E00)));
  EXPECT_FLOAT_EQ(linearToSrgb(0.0031308f), 0.0031308f * 12.92f);
  EXPECT_NEAR(linearToSrgb(0.5f), 0.735357f, 1e-5f);
}

TEST(OutputPixels, HdrTo8BitEqualsTheDirectFormulaForEveryHalf) {
  // One pixel per half value in every channel: 65536 pixels in rows of 256.
  const int width = 256, height = 256;
  std::vector<uint8_t> rows(size_t(width) * height * 8);
  for (uint32_t h = 0; h < 65536; ++h)
    for (int c = 0; c < 4; ++c) {
      const uint16_t v = uint16_t(h);
      std::memcpy(&rows[size_t(h) * 8 + size_t(c) * 2], &v, 2);
    }
  std::vector<uint8_t> out(size_t(width) * height * 4);
  hdrRowsTo8Bit(rows.data(), width * 8, out.data(), width, height, false, true);
  const auto expected = [](float f, bool srgb) {
    if (srgb) f = f <= 0.0031308f ? 12.92f * f : 1.055f * std::pow(f, 1.0f / 2.4f) - 0.055f;
    const float s = f * 256.0f;
    return s > 0.0f ? (s >= 255.0f ? 255 : int(s)) : 0;  // NaN gives 0
  };
  for (uint32_t h = 0; h < 65536; ++h) {
    const float f = halfToFloatFlushed(uint16_t(h));
    ASSERT_EQ(out[h * 4], expected(f, true)) << std::hex << h;
    ASSERT_EQ(out[h * 4 + 3], expected(f, false)) << std::hex << h;
  }
}

TEST(OutputBands, BandsCoverEveryRowOnce) {
  const struct {
    std::vector<int32_t> rows;
    int height;
    std::vector<OutputBand> expected;
  } cases[] = {
      {{4, 4}, 8, {{0, 0, 4}, {1, 4, 8}}},
      {{3, 2}, 12, {{0, 0, 3}, {1, 3, 5}, {0, 5, 8}, {1, 8, 10}, {0, 10, 12}}},  // repeats, last band cut
      {{0, 5}, 7, {{1, 0, 5}, {1, 5, 7}}},
      {{10, 10, 10}, 4, {{0, 0, 4}}},
      {{0, 0}, 100, {}},  // no measured band: nothing, and no endless loop
      {{-3, 0}, 100, {}},
      {{2, 2}, 0, {}},
  };
  for (const auto& c : cases) {
    const std::vector<OutputBand> bands = planOutputBands(c.rows.data(), int(c.rows.size()), c.height);
    ASSERT_EQ(bands.size(), c.expected.size()) << c.height;
    for (size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].device, c.expected[i].device);
      EXPECT_EQ(bands[i].start, c.expected[i].start);
      EXPECT_EQ(bands[i].end, c.expected[i].end);
    }
  }
  // Main-side ranges: after device 0's band and the linked rows, S rows at a time.
  const std::vector<RowRange> ranges = planMainSideCopies(3, 4, 1, 22);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].start, 4);
  EXPECT_EQ(ranges[0].end, 8);
  EXPECT_EQ(ranges[1].start, 12);
  EXPECT_EQ(ranges[1].end, 16);
  EXPECT_EQ(ranges[2].start, 20);
  EXPECT_EQ(ranges[2].end, 22);
  EXPECT_TRUE(planMainSideCopies(3, 2, 2, 20).empty());  // every secondary row written directly
}

// Two nodes of one adapter: the second is a linked node and copies its band
// straight into device 0's buffers on its copy queue.
class LinkedNodesTest : public OnTwoNodes<BufferAccessTest> {
 protected:
  int coreWidth() override { return 16; }
  int coreHeight() override { return 10; }
};

TEST_F(LinkedNodesTest, ToviraCore_LinkedNodesHaveOwnSlotsAndCopyTheirBand) {
  ASSERT_EQ(core->deviceCount(), 2);
  EXPECT_TRUE(core->isReady());
  EXPECT_EQ(core->rtxdiSupport(), 1);
  EXPECT_EQ(core->sharedHeaps.count, 2);
  EXPECT_EQ(core->sharedHeaps[0], nullptr);  // nodes of one adapter share no cross-adapter heap
  for (int d = 0; d < 2; ++d) {
    EXPECT_NE(core->outputBuffer(d, 0, kOutputBeauty), core->outputBuffer(d, 1, kOutputBeauty));
    ASSERT_NE(core->autoExposureBuffers[d], nullptr) << d;
  }
  EXPECT_NE(core->outputBuffer(0, 0, kOutputBeauty), core->outputBuffer(1, 0, kOutputBeauty));

  ID3D12Resource* mainBeauty = core->outputBuffer(0, 0, kOutputBeauty);
  ID3D12Resource* nodeBeauty = core->outputBuffer(1, 0, kOutputBeauty);
  fillBuffer(mainBeauty, 0x11);
  fillBuffer(nodeBeauty, 0x22);

  CopyOutputsJob job;
  core->fillCopyOutputsJob(job);
  ASSERT_EQ(job.deviceRecords.count, 2);
  EXPECT_EQ(job.mainOutputs[kOutputBeauty], mainBeauty);
  EXPECT_EQ(job.deviceRecords[1].sources[kOutputBeauty], nodeBeauty);
  EXPECT_EQ(job.deviceRecords[1].destinations[kOutputBeauty], nullptr);
  job.deviceRecords[0].bandRows = 3;
  job.deviceRecords[1].bandRows = 2;
  // What the frame loop does before a copy: the overlay textures leave the
  // unordered-access state.
  for (int d = 0; d < 2; ++d) {
    direct[d]->transition(core->outputBuffer(d, 0, kOutputOverlay), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                          D3D12_RESOURCE_STATE_COMMON);
    direct[d]->execute();
    direct[d]->waitForIdle();
  }
  CopyOutputsThread thread;
  thread.init(job);
  ASSERT_EQ(thread.fences.count, 4);
  const uint64_t before = thread.fenceValue;
  thread.run(uint64_t(reinterpret_cast<uintptr_t>(&job)));
  EXPECT_EQ(thread.fenceValue, before + 2);
  EXPECT_EQ(win32::WaitForSingleObject(thread.doneEvent, 0), win32::WAIT_OBJECT_0);

  // Rows 3-4 and 8-9 came from the node (bands 0-2, 3-4, 5-7, 8-9).
  const std::vector<uint8_t> result = readBuffer(mainBeauty);
  const size_t row = 16 * 8;
  for (int y = 0; y < 10; ++y) {
    const uint8_t expected = (y == 3 || y == 4 || y == 8 || y == 9) ? 0x22 : 0x11;
    for (size_t x = 0; x < row; ++x) ASSERT_EQ(result[y * row + x], expected) << "row " << y;
  }
}

TEST_F(LinkedNodesTest, ToviraCore_CopyWithoutBandHeightsEnds) {
  CopyOutputsJob job;
  core->fillCopyOutputsJob(job);
  // The rows of each device in a turn of the trace: its slices of the load
  // balance's initial split.
  EXPECT_EQ(job.deviceRecords[0].bandRows, LoadBalancer::kSlicesPerDevice);
  EXPECT_EQ(job.deviceRecords[1].bandRows, LoadBalancer::kSlicesPerDevice);
  job.deviceRecords[0].bandRows = 0;
  job.deviceRecords[1].bandRows = 0;
  CopyOutputsThread thread;
  thread.init(job);
  thread.run(uint64_t(reinterpret_cast<uintptr_t>(&job)));  // returns: nothing to copy
  EXPECT_EQ(win32::WaitForSingleObject(thread.doneEvent, 0), win32::WAIT_OBJECT_0);
}

// Two separate adapters: the outputs need a cross-adapter heap. A device
// that cannot share one has the failure reported and the core says it is
// not ready instead of rendering with missing views; one that can gives
// each adapter a view of the same bytes.
class SeparateAdaptersTest : public CoreTest {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    return {d3d12::AdapterConfig{}, d3d12::AdapterConfig{}};
  }
  int coreWidth() override { return 8; }
  int coreHeight() override { return 4; }
};

TEST_F(SeparateAdaptersTest, ToviraCore_UnsharableCrossAdapterHeapIsReportedAndNotReady) {
  ASSERT_EQ(core->deviceCount(), 2);
  EXPECT_EQ(core->crossAdapterFences.count, 4);
  EXPECT_EQ(core->sharedOutputBuffers.count, 2 * kOutputKindCount);
  EXPECT_EQ(core->inverseSharedHeaps.count, 4);
  for (int d = 0; d < 2; ++d) EXPECT_NE(core->outputBuffer(d, 1, kOutputBeauty), nullptr);
  if (core->inverseSharedHeaps[1] == nullptr) {
    EXPECT_TRUE(logged(kLogError, "zvdx::ToviraCore::createOutputResources"));
    EXPECT_FALSE(core->isReady());
  } else {
    EXPECT_TRUE(core->isReady());  // a device that can share heaps
    ID3D12Resource* mainView = core->sharedOutputBuffers[kOutputBeauty * 2].get();
    ID3D12Resource* otherView = core->sharedOutputBuffers[kOutputBeauty * 2 + 1].get();
    ASSERT_TRUE(mainView && otherView);
    EXPECT_NE(mainView, otherView);
    EXPECT_EQ(d3d12::Resource::from(mainView)->host(), d3d12::Resource::from(otherView)->host());
  }
}

}  // namespace
}  // namespace zvdx::testing
