// The capture encoder's contract against a double of the muxer, and the
// colours of a written file as FFmpeg's own decoder reads them back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/presentation/video_muxer.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_resource.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

struct EncoderTestPackets : VideoPacketSink {
  bool writeVideoPacket(const uint8_t*, int size, bool key) override {
    std::lock_guard<std::mutex> guard(lock);
    sizes.push_back(size);
    keys.push_back(key);
    return true;
  }
  int count() {
    std::lock_guard<std::mutex> guard(lock);
    return int(sizes.size());
  }
  std::mutex lock;
  std::vector<int> sizes;
  std::vector<bool> keys;
};

double encoderTestMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d12::resetAdapters();
    IDXGIFactory4Ptr factory;
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    IDXGIAdapter1Ptr adapter;
    ASSERT_EQ(factory->EnumAdapters1(0, adapter.put()), S_OK);
    ASSERT_EQ(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
  }
  void TearDown() override {
    NVENCEncoder::defaults() = NVENCEncoder::Options();
    if (thread.joinable()) thread.join();
  }

  // An R8G8B8A8 texture of one colour, written straight into its memory.
  ID3D12ResourcePtr texture(int w, int h, const uint8_t rgba[4]) {
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                   0,
                                   UINT64(w),
                                   UINT(h),
                                   1,
                                   1,
                                   DXGI_FORMAT_R8G8B8A8_UNORM,
                                   {1, 0},
                                   D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                   D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
    ID3D12ResourcePtr r;
    EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                                              nullptr, IID_PPV_ARGS(r.put())),
              S_OK);
    const d3d12::Resource* res = d3d12::Resource::from(r.get());
    const d3d12::SubresourceLayout& level = res->layout().subresources[0];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(res->host() + level.offset + size_t(y) * level.rowPitch + x * 4, rgba, 4);
    return r;
  }

  // An encoder on two 64 x 64 textures (SVT-AV1's least) at 30 fps.
  void open(NVENCEncoder& encoder, bool av1 = false) {
    const uint8_t grey[4] = {128, 128, 128, 255};
    inputs[0] = texture(64, 64, grey);
    inputs[1] = texture(64, 64, grey);
    ID3D12Resource* raw[2] = {inputs[0].get(), inputs[1].get()};
    ASSERT_TRUE(encoder.initialize(raw, 2, 30000, 1000, av1));
    ASSERT_TRUE(encoder.isActive());
  }
  // Ends the stream and joins the writer if a check returns early, before
  // the encoder and the sink it writes into go out of scope.
  struct ThreadEnd {
    VideoEncoderTest* test;
    NVENCEncoder* encoder;
    ~ThreadEnd() {
      if (!test->thread.joinable()) return;
      try {
        encoder->endEncode();
      } catch (...) {  // the check that returned early already says what failed
      }
      test->thread.join();
    }
  };
  [[nodiscard]] ThreadEnd startThread(NVENCEncoder& encoder, VideoPacketSink* sink) {
    thread = std::thread(encodingThreadLoop, &encoder, sink, encoder.bitstreamBufferCount());
    return {this, &encoder};
  }

  ID3D12DevicePtr device;
  ID3D12ResourcePtr inputs[2];
  std::thread thread;
  testsupport::TempFolder folder;
};

TEST_F(VideoEncoderTest, Encoder_CountOfThreeGivesThreePacketsFromOneInput) {
  NVENCEncoder encoder;
  ASSERT_TRUE(encoder.hasFunctions());
  ASSERT_NO_FATAL_FAILURE(open(encoder));
  EncoderTestPackets packets;
  const ThreadEnd ending = startThread(encoder, &packets);
  int slot = -1;
  ASSERT_TRUE(encoder.encodeFrame(0, slot, 3));
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(encoder.submittedCount(), 3);
  ASSERT_TRUE(encoder.encodeFrame(1, slot, 1));
  EXPECT_EQ(slot, 3);
  EXPECT_TRUE(encoder.endEncode());
  thread.join();
  ASSERT_EQ(packets.count(), 4);
  EXPECT_TRUE(packets.keys[0]) << "the stream starts with a key frame";
  for (int size : packets.sizes) EXPECT_GT(size, 0);
  EXPECT_FALSE(encoder.isActive());
}

TEST_F(VideoEncoderTest, Encoder_FifthSubmissionWaitsForAFreeSlot) {
  NVENCEncoder encoder;
  encoder.options.waitMs = 400;
  ASSERT_NO_FATAL_FAILURE(open(encoder));
  int slot = 0;
  ASSERT_TRUE(encoder.encodeFrame(0, slot, 4));
  // Nobody takes packets out: the fifth submission waits out its limit.
  auto t0 = std::chrono::steady_clock::now();
  try {
    encoder.encodeFrame(0, slot, 1);
    ADD_FAILURE() << "a fifth picture went into a full ring";
  } catch (const ToviraNVENCException& e) {
    EXPECT_EQ(e.code, 20);
    EXPECT_STREQ(e.what(), "Error getting encoded result");
  }
  EXPECT_GE(encoderTestMs(t0), 390.0);

  // With the thread starting late, the waiting submission goes on once a slot is free.
  EncoderTestPackets packets;
  NVENCEncoder second;
  second.options.waitMs = 5000;
  ASSERT_NO_FATAL_FAILURE(open(second));
  ASSERT_TRUE(second.encodeFrame(0, slot, 4));
  const pid_t submitter = testsupport::currentThreadId();
  std::atomic<bool> lateStarted{false};
  std::thread late([&] {
    testsupport::waitUntilThreadSleeps(submitter);  // the submission waits for a slot
    lateStarted = true;
    encodingThreadLoop(&second, &packets, 4);
  });
  EXPECT_TRUE(second.encodeFrame(1, slot, 1));
  EXPECT_TRUE(lateStarted.load());  // it went on only once the thread freed a slot
  EXPECT_EQ(slot, 0);
  second.endEncode();
  late.join();
  EXPECT_EQ(packets.count(), 5);
}

TEST_F(VideoEncoderTest, Encoder_AnEncoderThatHoldsMorePicturesThanSlotsDoesNotStall) {
  // libx265 (not tuned here) looks ahead some twenty pictures before its
  // first packet, as SVT-AV1 comes to hold pictures back on a busy machine:
  // a ring that counted them would wait for a packet that only the next
  // picture brings out.
  NVENCEncoder::defaults().h264 = "libx265";
  NVENCEncoder encoder;
  if (!encoder.hasFunctions()) GTEST_SKIP() << "no libx265 in this FFmpeg";
  ASSERT_NO_FATAL_FAILURE(open(encoder));
  EncoderTestPackets packets;
  const ThreadEnd ending = startThread(encoder, &packets);
  int slot = 0;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(encoder.encodeFrame(i % 2, slot, 1)) << "picture " << i;
    EXPECT_EQ(slot, i % encoder.bitstreamBufferCount());
  }
  EXPECT_LT(packets.count(), 12 - encoder.bitstreamBufferCount())
      << "the encoder gave its packets at once: this case shows nothing";
  // The end of the stream brings more packets at once than there are slots.
  EXPECT_TRUE(encoder.endEncode());
  thread.join();
  EXPECT_EQ(packets.count(), 12);
  EXPECT_FALSE(encoder.hasFailed());
  EXPECT_TRUE(packets.keys[0]) << "the stream starts with a key frame";
}

TEST_F(VideoEncoderTest, Encoder_StalledThreadMarksTheEncoderFailed) {
  NVENCEncoder encoder;
  encoder.options.waitMs = 200;
  ASSERT_NO_FATAL_FAILURE(open(encoder));
  int slot = 0;
  ASSERT_TRUE(encoder.encodeFrame(0, slot, 1));
  // The thread waits on a slot whose packet never comes while picture 0 is pending.
  EncoderTestPackets packets;
  EXPECT_FALSE(encoder.writeEncodedFrame(1, &packets));
  EXPECT_TRUE(encoder.hasFailed());
  try {
    encoder.encodeFrame(0, slot, 1);
    ADD_FAILURE() << "a failed encoder took a picture";
  } catch (const ToviraNVENCException& e) {
    EXPECT_EQ(e.code, 20);
    EXPECT_STREQ(e.what(), "Error getting encoded result");
  }
  // An idle thread with nothing pending is no stall.
  NVENCEncoder idle;
  idle.options.waitMs = 100;
  ASSERT_NO_FATAL_FAILURE(open(idle));
  std::thread waiter([&] { idle.writeEncodedFrame(0, &packets); });
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_FALSE(idle.hasFailed());
  idle.endEncode();
  waiter.join();
}

TEST_F(VideoEncoderTest, Encoder_EndWithNothingSubmittedReturnsAtOnce) {
  for (bool av1 : {false, true}) {
    SCOPED_TRACE(av1 ? "AV1" : "H.264");
    NVENCEncoder encoder;
    ASSERT_NO_FATAL_FAILURE(open(encoder, av1));
    EncoderTestPackets packets;
    const ThreadEnd ending = startThread(encoder, &packets);
    EXPECT_TRUE(encoder.endEncode());  // a wait for a picture that never comes would hang here
    thread.join();
    EXPECT_EQ(packets.count(), 0);
    EXPECT_TRUE(encoder.endEncode()) << "safe without a session";
  }
}

TEST_F(VideoEncoderTest, Encoder_RefusesInputsItCannotRead) {
  NVENCEncoder encoder;
  const uint8_t black[4] = {0, 0, 0, 255};
  ID3D12ResourcePtr a = texture(64, 48, black), b = texture(32, 48, black);
  ID3D12Resource* raw[2] = {a.get(), b.get()};
  EXPECT_FALSE(encoder.initialize(raw, 2, 30000, 1000, false)) << "differently sized inputs";
  EXPECT_FALSE(encoder.initialize(raw, 0, 30000, 1000, false)) << "no inputs";
  EXPECT_FALSE(encoder.isActive());

  NVENCEncoder::defaults().h264 = "no-such-encoder";
  EXPECT_FALSE(NVENCEncoder().hasFunctions());
}

TEST_F(VideoEncoderTest, Encoder_AnAv1EncoderGivesItsSequenceHeader) {
  NVENCEncoder encoder;
  // A generous deadline, reached only when a picture never comes.
  encoder.options.waitMs = 120000;
  ASSERT_NO_FATAL_FAILURE(open(encoder, true));
  EXPECT_TRUE(encoder.isAv1());
  const std::vector<uint8_t> header = encoder.sequenceHeader();
  ASSERT_FALSE(header.empty());
  // Either a configuration record (marker bit) or a sequence-header OBU (type 1).
  EXPECT_TRUE((header[0] & 0x80) == 0x80 || ((header[0] >> 3) & 0x0F) == 1) << int(header[0]);
  // Every picture comes out, the last ones when the stream ends.
  EncoderTestPackets packets;
  const ThreadEnd ending = startThread(encoder, &packets);
  int slot = 0;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(encoder.encodeFrame(i % 2, slot, 1));
  encoder.endEncode();
  thread.join();
  EXPECT_EQ(packets.count(), 10);

  encoder.options.av1 = {};
  const uint8_t grey[4] = {128, 128, 128, 255};
  ID3D12ResourcePtr t = texture(64, 64, grey);
  ID3D12Resource* raw[1] = {t.get()};
  EXPECT_THROW(encoder.initialize(raw, 1, 30000, 1000, true), ToviraNVENCException);
  EXPECT_FALSE(encoder.isActive());
}

TEST_F(VideoEncoderTest, Muxer_ColoursComeBackThroughFfmpeg) {
  struct Case {
    const char* name;
    uint8_t rgba[4];
  };
  // Red and blue catch a swapped channel order, grey a wrong range or matrix.
  const Case cases[] = {{"red", {255, 0, 0, 255}},
                        {"green", {0, 255, 0, 255}},
                        {"blue", {0, 0, 255, 255}},
                        {"grey", {64, 128, 192, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder / (std::string(c.name) + ".mkv");
    ID3D12ResourcePtr t = texture(64, 64, c.rgba);
    ID3D12Resource* raw[1] = {t.get()};
    NVENCEncoder encoder;
    ASSERT_TRUE(encoder.initialize(raw, 1, 30000, 1000, false));
    MuxerParams params;
    params.width = 64;
    params.height = 64;
    params.videoHeader = encoder.sequenceHeader();
    {
      VideoMuxer muxer(file.c_str(), params);
      EXPECT_TRUE(muxer.isMatroska());
      const ThreadEnd ending = startThread(encoder, &muxer);
      int slot = 0;
      ASSERT_TRUE(encoder.encodeFrame(0, slot, 2));
      encoder.endEncode();
      thread.join();
      EXPECT_EQ(muxer.videoFramesWritten(), 2u);
    }
    const std::string rgb = testsupport::runTool("ffmpeg -v error -i " + file +
                                                 " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    ASSERT_EQ(rgb.size(), size_t(64 * 64 * 3));
    for (int ch = 0; ch < 3; ++ch) {
      const int got = uint8_t(rgb[size_t(32 * 64 + 32) * 3 + size_t(ch)]);
      EXPECT_NEAR(got, c.rgba[ch], 4) << "channel " << ch;
    }
  }
}

TEST_F(VideoEncoderTest, Muxer_OpusHeaderHasTheStandardLayout) {
  const std::vector<uint8_t> h = opusIdentificationHeader();
  const uint8_t expected[19] = {'O', 'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                0,   0,   0x80, 0xBB, 0,   0,   0,   0,   0};
  ASSERT_EQ(h.size(), 19u);
  EXPECT_EQ(std::memcmp(h.data(), expected, 19), 0);
}

TEST_F(VideoEncoderTest, Muxer_FailuresCarryTheirTexts) {
  // A plain file where the folder should be stops root as well.
  const std::string blocker = folder / "blocker";
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  MuxerParams params;
  params.width = 64;
  params.height = 64;
  params.videoHeader = {0, 0, 0, 1};
  try {
    VideoMuxer muxer((blocker + "/v.mp4").c_str(), params);
    ADD_FAILURE() << "a file was made below a plain file";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "avformat: failed to create output file: Not a directory");
  }
}

}  // namespace
