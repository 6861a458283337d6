// Video capture of the started application, with FFmpeg's own tools reading
// the files back: containers, tags, time stamps and the pictures themselves,
// the AV1 fallback, unwritable names, resizes, and microphone sound through
// ALSA's file plugin.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/presentation/audio_capture.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/shell/started_app.h"
#include "support/fake_counter.h"
#include "support/run_tool.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"

namespace apptest {
namespace {

// Error output is joined to the result, so a complaint of ffprobe turns up in the text and makes
// an exact comparison fail. The file name is put in single quotes for the shell and must not
// contain one itself.
std::string captureTestProbe(const std::string& args, const std::string& file) {
  return testsupport::runTool("ffprobe -v error " + args + " '" + file + "' 2>&1");
}

// The pts of the stream's packets in file order.
std::vector<long> captureTestPts(const std::string& file, const char* stream = "v") {
  // The output is one bare number per line, in units of the stream's time base, for example "0",
  // "33", "66". Any other text makes std::stol throw, which fails the test.
  std::istringstream in(captureTestProbe(
      std::string("-select_streams ") + stream + " -show_entries packet=pts -of csv=p=0", file));
  std::vector<long> pts;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pts.push_back(std::stol(line));
  return pts;
}

// The search moves on by one character after a hit, so overlapping matches count too. `what` must
// not be empty, as an empty string matches at every position.
size_t captureTestCount(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A capture is started either through the application, which adds its settings, messages and HDR
// handling, or directly at the renderer. Pictures then come from present(), where the test chooses
// how many frames one image fills, or from tickFrames(), where the clock decides. A file is probed
// only after its capture has ended.
class VideoCaptureTest : public StartedAppTest {
 protected:
  void TearDown() override {
    // defaults() refers to options shared by the whole process, and two tests clear the AV1 entry
    // in them. Without this reset later tests would run without an AV1 encoder.
    NVENCEncoder::defaults() = NVENCEncoder::Options();
    StartedAppTest::TearDown();
  }
  AppRenderer& renderer() { return *app->appRenderer(); }
  // Renders one image of the core standing for `count` video frames.
  void present(int count) { app->presentFrame(nullptr, app->core(), 0, count); }
};

TEST_F(VideoCaptureTest, Capture_ContainersOfTheStartupSceneCarryTagsAndStamps) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->appProps()->setEnableAV1(false);
  struct Case {
    const char* name;
    const char* tag;  // empty: Matroska keeps none
    const char* timeBase;
    std::vector<long> pts;  // images standing for 1, 1 and 3 frames
  };
  // Five frames at 30 fps. Matroska counts milliseconds, so frame n is at n * 1000 / 30 cut to a
  // whole number: 33.3 gives 33 and 66.7 gives 66. MP4 counts 1/15360 s, and 15360 / 30 is exactly
  // 512 a frame.
  const Case cases[] = {{"v.mkv", "", "1/1000", {0, 33, 66, 100, 133}},
                        {"v.mp4", "avc1", "1/15360", {0, 512, 1024, 1536, 2048}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = folder / c.name;
    ASSERT_TRUE(app->startEncoding(false, QString::fromStdString(file), false)) << debugLog();
    ASSERT_TRUE(renderer().isRecording());
    present(1);
    present(1);
    present(3);
    // Read back before the capture ends, while the buffer still holds the image that was presented
    // last.
    QImage shown = readBackBuffer(renderer(), int(renderer().lastBackBufferIndex));
    app->endEncoding();
    EXPECT_FALSE(renderer().hasOpenCapture());

    // Each wanted entry is searched for with a line break on both sides, so a longer key or value
    // that merely contains it does not match.
    const std::string streams = captureTestProbe("-show_streams", file);
    for (const char* line : {"codec_name=h264", "color_range=pc", "color_primaries=bt709",
                             "color_transfer=iec61966-2-1", "color_space=bt709"})
      EXPECT_NE(streams.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << streams;
    if (*c.tag)
      EXPECT_NE(streams.find(std::string("codec_tag_string=") + c.tag), std::string::npos) << streams;
    EXPECT_EQ(captureTestCount(streams, "[STREAM]"), 1u) << "no sound was asked for";
    EXPECT_EQ(captureTestProbe("-select_streams v -show_entries stream=time_base -of csv=p=0", file),
              std::string(c.timeBase) + "\n");
    EXPECT_EQ(captureTestPts(file), c.pts);

    // The last image is what the viewport showed.
    const std::string w = std::to_string(shown.width()), h = std::to_string(shown.height());
    // Frames are numbered from 0, so n = 4 is the fifth, the last repeat of the third image. The
    // backslash keeps the comma from ending the filter.
    const std::string rgb = testsupport::runTool(
        "ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\,4)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    // This has to hold before the pixel loop, which indexes the raw bytes by the viewport's size.
    // It also shows that the video has exactly that size.
    ASSERT_EQ(rgb.size(), size_t(shown.width()) * size_t(shown.height()) * 3);
    double difference = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb p = shown.pixel(x, y);
        const uint8_t* q = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * shown.width() + x) * 3;
        // The absolute differences of all channels are summed and then divided by their number.
        // Lossy coding and the colour conversion rule out an exact match, so a mean of up to 6
        // steps out of 255 is accepted.
        difference += std::abs(qRed(p) - q[0]) + std::abs(qGreen(p) - q[1]) + std::abs(qBlue(p) - q[2]);
      }
    EXPECT_LT(difference / (3.0 * shown.width() * shown.height()), 6.0) << "mean difference per channel";
  }
  const std::string mp4 = folder / "v.mp4";
  EXPECT_EQ(testsupport::runTool("grep -c colr '" + mp4 + "'"), "1\n") << "the colour atom";
}

TEST_F(VideoCaptureTest, Capture_TicksRecordAsManyFramesAsTheClockPassed) {
  ASSERT_NO_FATAL_FAILURE(start());
  app->appProps()->setEnableAV1(false);
  const std::string file = folder / "ticks.mkv";
  // The test moves the capture's clock on by 200 ms itself.
  const testsupport::FakeCounter fake;
  // Started before the capture, so the time it shows cannot be shorter than what the capture has
  // measured.
  ZUtils::Timer clock;
  ASSERT_TRUE(app->startEncoding(false, QString::fromStdString(file), false));
  ASSERT_TRUE(tickFrames(1));
  fake.pass(clock, 200'000);
  ASSERT_TRUE(tickFrames(1));
  // Read before endEncoding(), so that closing the file does not loosen the upper bound.
  const double seconds = double(clock.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6;
  app->endEncoding();
  // Every image stands for the 30 fps intervals that passed before it.
  const std::vector<long> pts = captureTestPts(file);
  // 200 ms at 30 fps are 6 intervals, and the first frame makes 7.
  ASSERT_GE(pts.size(), 7u) << "a first frame and at least 200 ms of them";
  // The spare 2 covers the first frame and rounding: 0.25 s would allow 9.5, so at most 9 frames.
  EXPECT_LE(double(pts.size()), seconds * 30 + 2);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], long(double(i) * 1000.0 / 30.0)) << i;
}

TEST_F(VideoCaptureTest, Capture_Av1AndItsFallbackToH264) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string av1 = folder / "av1.mp4";
  ASSERT_TRUE(renderer().startEncoding(av1.c_str(), 0, 0, 30000, false, true));
  EXPECT_STREQ(renderer().videoErrorText.ptr(), "");
  present(2);
  EXPECT_TRUE(renderer().endEncoding());
  const std::string streams = captureTestProbe("-show_streams", av1);
  EXPECT_NE(streams.find("\ncodec_name=av1\n"), std::string::npos) << streams;
  EXPECT_NE(streams.find("\ncodec_tag_string=av01\n"), std::string::npos) << streams;
  EXPECT_EQ(captureTestPts(av1).size(), 2u);

  // Without an AV1 encoder the capture records H.264 and keeps the reason.
  NVENCEncoder::defaults().av1 = {};
  // The encoder of the first capture is dropped as well; otherwise the next start would still find
  // it and not depend on the cleared defaults.
  renderer().encoder.reset();
  const std::string fallback = folder / "fallback.mkv";
  EXPECT_TRUE(renderer().startEncoding(fallback.c_str(), 0, 0, 30000, false, true));
  // The start succeeds and the text is filled all the same, so a caller must not take a non-empty
  // text for a failed start.
  EXPECT_STREQ(renderer().videoErrorText.ptr(), "No AV1 encoder available");
  present(1);
  EXPECT_TRUE(renderer().endEncoding());
  EXPECT_NE(captureTestProbe("-show_streams", fallback).find("\ncodec_name=h264\n"), std::string::npos);
  const std::string log = debugLog();
  EXPECT_NE(log.find("[Wrn] Failed to start AV1 codec, falling back to H264..."), std::string::npos) << log;
  // The text is compared only up to "l=", which leaves the number after it open.
  EXPECT_NE(log.find("[ERR] NVENC exception: No AV1 encoder available (c=12, l="), std::string::npos) << log;
}

TEST_F(VideoCaptureTest, Capture_Av1FallbackOfTheApplicationCountsAsStarted) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::Property* hdr = app->core()->postProcessOptions->hdr_on;
  ASSERT_NE(hdr, nullptr);
  // HDR is switched on first, so that its being off during the capture and on again afterwards are
  // both visible changes.
  hdr->setValue(zvdx::Variant(true));
  app->appProps()->setEnableAV1(true);
  NVENCEncoder::defaults().av1 = {};
  renderer().encoder.reset();
  const std::string file = folder / "fallback.mp4";
  testing::internal::CaptureStdout();
  const bool started = app->startEncoding(false, QString::fromStdString(file), false);
  // The captured output is fetched right after the call, before any check, so that a failure
  // message is not swallowed with it.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(started);
  EXPECT_TRUE(renderer().isRecording());
  EXPECT_NE(out.find("No AV1 encoder available"), std::string::npos) << "the reason is still shown\n" << out;
  EXPECT_FALSE(hdr->value.boolValue()) << "HDR output stays off while the capture runs";
  present(2);
  app->endEncoding();
  EXPECT_TRUE(hdr->value.boolValue());
  EXPECT_NE(captureTestProbe("-show_streams", file).find("\ncodec_name=h264\n"), std::string::npos);
  EXPECT_EQ(captureTestPts(file).size(), 2u);
}

TEST_F(VideoCaptureTest, Capture_UnwritableNamesAndEndingTwice) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A plain file where the folder should be stops root as well.
  const std::string blocker = folder / "blocker";
  // The temporary stream is closed at the end of the statement, so the blocking file exists before
  // the path beneath it is tried.
  std::ofstream(blocker) << "x";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app->startEncoding(false, QString::fromStdString(blocker + "/v.mp4"), false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Can't write to file location"), std::string::npos) << out;
  EXPECT_FALSE(renderer().hasOpenCapture());

  // The muxer's own refusal, when the renderer is asked directly.
  EXPECT_FALSE(renderer().startEncoding((blocker + "/v.mp4").c_str(), 0, 0, 30000, false, false));
  EXPECT_STREQ(renderer().videoErrorText.ptr(), "avformat: failed to create output file: Not a directory");
  EXPECT_FALSE(renderer().hasOpenCapture());
  // A refused start must leave nothing half built: the first encode copy is still empty.
  EXPECT_FALSE(renderer().encodeCopies[0]);

  const std::string file = folder / "twice.mkv";
  ASSERT_TRUE(renderer().startEncoding(file.c_str(), 0, 0, 30000, false, false));
  present(1);
  EXPECT_TRUE(renderer().endEncoding());
  // The second call reports false and leaves the finished file alone, which still has its single
  // packet below.
  EXPECT_FALSE(renderer().endEncoding()) << "nothing left to close";
  EXPECT_EQ(captureTestPts(file).size(), 1u);
}

TEST_F(VideoCaptureTest, Capture_EncoderFailureLeavesTheFileOpenUntilTheCaptureEnds) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string file = folder / "failed.mkv";
  ASSERT_TRUE(renderer().startEncoding(file.c_str(), 0, 0, 30000, false, false));
  present(2);
  // The encoder goes while its thread waits on it.
  renderer().reportEncoderException(ToviraNVENCException(20, 7, "Error getting encoded result"));
  // After the failure two states differ: recording has stopped, yet the capture is still open.
  // Whoever ends captures must therefore go by hasOpenCapture(), since going by isRecording()
  // would leave the file unclosed.
  EXPECT_FALSE(renderer().encoder);
  EXPECT_FALSE(renderer().isRecording());
  EXPECT_TRUE(renderer().hasOpenCapture());
  EXPECT_STREQ(renderer().videoErrorText.ptr(), "Error getting encoded result");
  present(1);  // no encoder: nothing is recorded, the frame is still shown
  app->endEncoding();
  EXPECT_FALSE(renderer().hasOpenCapture());
  EXPECT_NE(debugLog().find("[ERR] NVENC exception: Error getting encoded result (c=20, l=7)"),
            std::string::npos);
  // Two frames were recorded before the failure, at 0 and 33 ms; the one presented afterwards adds
  // no packet.
  EXPECT_EQ(captureTestPts(file), (std::vector<long>{0, 33}))
      << "the packets before the failure, file closed";
}

TEST_F(VideoCaptureTest, Capture_ViewportResizeEndsOnlyAViewportSizedCapture) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string file = folder / "resized.mp4";
  // A size of 0 x 0 makes the capture follow the viewport, so it cannot go on once the viewport
  // changes.
  ASSERT_TRUE(renderer().startEncoding(file.c_str(), 0, 0, 30000, false, false));
  present(2);
  renderer().width += 16;
  renderer().updateSwapChain();
  // The second update has no capture left to stop, so the message must still be in the log only
  // once.
  renderer().updateSwapChain();
  EXPECT_FALSE(renderer().hasOpenCapture());
  const std::string stopped = "Stopping video capture due to viewport resolution change";
  EXPECT_EQ(captureTestCount(debugLog(), stopped), 1u) << debugLog();
  const std::string duration = captureTestProbe("-show_entries format=duration -of csv=p=0", file);
  // Two frames at 30 fps last 0.067 s. An MP4 file gets its index when it is closed, so a readable
  // duration proves the closing.
  EXPECT_NEAR(std::atof(duration.c_str()), 2.0 / 30.0, 0.01) << duration << " (the file was closed)";

  const std::string fixed = folder / "fixed.mkv";
  // With a size of its own the capture does not depend on the viewport, so the resize between the
  // two frames neither ends it nor changes the size of the video.
  ASSERT_TRUE(renderer().startEncoding(fixed.c_str(), 96, 64, 30000, false, false));
  present(1);
  renderer().width -= 16;
  renderer().updateSwapChain();
  present(1);
  EXPECT_TRUE(renderer().isRecording());
  EXPECT_TRUE(renderer().endEncoding());
  EXPECT_EQ(captureTestCount(debugLog(), stopped), 1u);
  EXPECT_EQ(captureTestPts(fixed).size(), 2u);
  EXPECT_NE(captureTestProbe("-show_streams", fixed).find("\nwidth=96\nheight=64\n"), std::string::npos);
}

// The strongest frequency between 100 and 2000 Hz of mono 48 kHz samples.
double captureTestMainFrequency(const std::vector<int16_t>& s) {
  double best = 0, bestPower = -1;
  // One second of samples at most, which bounds the work for the 381 frequencies tried. The 440 Hz
  // that the sound test expects lies on the grid, 68 steps of 5 Hz above 100.
  const size_t n = std::min<size_t>(s.size(), 48000);
  for (double f = 100; f <= 2000; f += 5) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * f / 48000.0;
    for (size_t i = 0; i < n; ++i) {
      // The samples are correlated with a cosine and a sine of the same frequency. The sum of both
      // squares does not depend on where in the wave the recording starts.
      re += s[i] * std::cos(w * double(i));
      im += s[i] * std::sin(w * double(i));
    }
    // As bestPower starts below zero, the first frequency is taken in any case; silence or an
    // empty vector therefore gives 100.
    if (re * re + im * im > bestPower) {
      bestPower = re * re + im * im;
      best = f;
    }
  }
  return best;
}

TEST_F(VideoCaptureTest, Capture_MicrophoneSoundThroughAlsa) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Two seconds of a 440 Hz stereo tone as the microphone gives it.
  const std::string tone = folder / "tone.raw";
  {
    std::ofstream out(tone, std::ios::binary);
    // 96000 frames at 48000 a second are the two seconds. Both channels carry the same value, so
    // mixing them down to mono later keeps the tone.
    for (int i = 0; i < 96000; ++i) {
      const int16_t v = int16_t(12000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
      const int16_t frame[2] = {v, v};
      out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
  }
  const std::string home = folder / "home";
  ASSERT_EQ(system(("mkdir -p '" + home + "'").c_str()), 0);
  // The default device becomes ALSA's file plugin over the null device: what is captured comes
  // from the tone file, and what is played goes to /dev/null.
  std::ofstream(home + "/.asoundrc")
      << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
         "  infile \""
      << tone << "\"\n  format \"raw\"\n}\n";
  const char* oldHome = getenv("HOME");
  // Copied at once, because the pointer from getenv() may no longer be valid after the setenv()
  // below.
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  // ALSA keeps its configuration once it is loaded. Dropping it makes the next open read the new
  // .asoundrc.
  snd_config_update_free_global();

  const std::string file = folder / "sound.mkv";
  app->appProps()->setEnableAV1(false);
  app->appProps()->setCaptureAudio(true);
  ASSERT_TRUE(app->startEncoding(false, QString::fromStdString(file), false)) << debugLog();
  // The sound runs on its own clock; two pictures frame most of a second of it.
  present(1);
  // Has to hold before the wait, which reads the counter through this pointer.
  ASSERT_TRUE(renderer().audioCapture);
  // 38400 frames of 48000 a second are 0.8 s. The second picture is presented only after that, so
  // the video spans the sound.
  EXPECT_TRUE(QTest::qWaitFor([&] { return renderer().audioCapture->framesHandedOn.load() >= 38400; }, 30000))
      << "0.8 s of sound";
  present(1);
  app->endEncoding();
  setenv("HOME", savedHome.c_str(), 1);
  // Dropped a second time, or later tests would go on recording the tone.
  snd_config_update_free_global();

  const std::string streams = captureTestProbe("-show_streams", file);
  ASSERT_EQ(captureTestCount(streams, "[STREAM]"), 2u) << streams;
  EXPECT_NE(streams.find("\ncodec_name=opus\n"), std::string::npos) << streams;
  EXPECT_NE(streams.find("\nsample_rate=48000\n"), std::string::npos) << streams;
  EXPECT_NE(streams.find("\nchannels=2\n"), std::string::npos) << streams;
  const std::string pcm = testsupport::runTool("ffmpeg -v error -i '" + file +
                                               "' -map 0:a -f s16le -ac 1 -ar 48000 - 2>/dev/null");
  // 48000 bytes are 24000 samples of two bytes, half a second at 48 kHz.
  ASSERT_GE(pcm.size(), size_t(48000)) << "at least half a second of sound";
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  EXPECT_NEAR(captureTestMainFrequency(samples), 440.0, 5.0);
  const std::string log = debugLog();
  EXPECT_NE(log.find("Starting audio capture"), std::string::npos);
  EXPECT_NE(log.find("Ending audio capture"), std::string::npos);
}

TEST_F(VideoCaptureTest, Capture_WithoutACaptureDeviceHasNoSoundAndNoError) {
  ASSERT_NO_FATAL_FAILURE(start());
  // An ALSA configuration that knows no device at all: "Unknown PCM default".
  const std::string config = folder / "empty.conf";
  std::ofstream(config) << "\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  snd_config_update_free_global();
  // Confirms that the emptied configuration has taken effect before a capture is tried with it.
  EXPECT_FALSE(isAudioCaptureAvailable());

  const std::string file = folder / "silent.mp4";
  app->appProps()->setCaptureAudio(true);
  // The result is only stored here and checked once the environment is restored. An ASSERT before
  // that would return with ALSA_CONFIG_PATH still set.
  const bool started = app->startEncoding(false, QString::fromStdString(file), false);
  present(1);
  app->endEncoding();
  unsetenv("ALSA_CONFIG_PATH");
  snd_config_update_free_global();
  EXPECT_TRUE(started);
  EXPECT_STREQ(renderer().videoErrorText.ptr(), "");
  EXPECT_EQ(captureTestCount(captureTestProbe("-show_streams", file), "[STREAM]"), 1u);
}

}  // namespace
}  // namespace apptest
