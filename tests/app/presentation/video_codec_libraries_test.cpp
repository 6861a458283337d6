// FFmpeg is opened by the first encoder, not with the program: a process
// that never captures maps none of its libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/presentation/nvenc_encoder.h"
#include "support/run_tool.h"

namespace {

bool mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

// Run by the test below in a process of its own, so no earlier test has
// loaded anything.
TEST(VideoCodecLibraries, ChildReportsWhatTheStartAndAnEncoderMap) {
  if (!std::getenv("SOLVANE_CODEC_CHILD")) GTEST_SKIP() << "run by VideoCodecLibraries.TheStart...";
  std::printf("at start: avcodec %d avformat %d swscale %d\n", mapped("libavcodec.so"), mapped("libavformat.so"),
              mapped("libswscale.so"));
  NVENCEncoder encoder;
  std::printf("with an encoder: functions %d avcodec %d\n", encoder.hasFunctions(), mapped("libavcodec.so"));
}

TEST(VideoCodecLibraries, TheStartMapsNoneAndTheFirstEncoderOpensThem) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = testsupport::runTool(
      "SOLVANE_CODEC_CHILD=1 '" + self + "' --gtest_filter=VideoCodecLibraries.ChildReportsWhatTheStartAndAnEncoderMap 2>&1");
  EXPECT_NE(out.find("at start: avcodec 0 avformat 0 swscale 0"), std::string::npos) << out;
  EXPECT_NE(out.find("with an encoder: functions 1 avcodec 1"), std::string::npos) << out;
}

}  // namespace
