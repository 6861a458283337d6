// A capture's video replaces an old file only when it ends complete: a full
// disk or a killed process leaves the old video as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/presentation/video_muxer.h"
#include "support/killed_saves.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace {

constexpr int kPackets = 300;
constexpr int kPacketBytes = 32 * 1024;

// A capture of `packets` packets of noise (the muxer does not decode them).
bool capture(const std::string& path, int packets) {
  MuxerParams params;
  params.width = 64;
  params.height = 64;
  // An "avcC" record without parameter sets, which the container stores as it is.
  params.videoHeader = {1, 0x42, 0, 0x1e, 0xff, 0xe0, 0};
  std::mt19937 random(3);
  std::vector<uint8_t> packet(kPacketBytes);
  try {
    VideoMuxer muxer(path.c_str(), params);
    bool written = true;
    for (int i = 0; i < packets && written; ++i) {
      for (uint8_t& b : packet) b = uint8_t(random());
      written = muxer.writeVideoPacket(packet.data(), int(packet.size()), i % 30 == 0);
    }
    return written;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

// The number of video packets FFmpeg reads from the file.
int packetsIn(const std::string& path) {
  const std::string out = testsupport::runTool("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                               "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>/dev/null");
  return out.empty() ? -1 : std::atoi(out.c_str());
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VideoMuxerReplace, AFullDiskKeepsTheOldVideoAndLogsTheReason) {
  testsupport::SmallDisk disk(2 << 20);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string path = disk / "capture.mkv";
  ASSERT_TRUE(capture(path, 10));
  const std::string old = readBytes(path);
  ASSERT_EQ(packetsIn(path), 10);
  for (const size_t free : {size_t(0), size_t(65536), size_t(1 << 20)}) {
    SCOPED_TRACE(free);
    ASSERT_TRUE(disk.leaveFree(free));
    testsupport::LogCapture log;
    EXPECT_FALSE(capture(path, kPackets));
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"capture.mkv"});
    if (free > 0) {
      EXPECT_TRUE(log.has("Failed to save the video " + path + ": No space left on device")) << free;
    }
  }
}

// 20 captures killed at different points: the target is the old video or a
// complete new one; the new one keeps the old one's mode, owner and group.
TEST(VideoMuxerReplace, AKilledCaptureLeavesTheOldVideoOrTheNewOne) {
  testsupport::TempFolder folder;
  const std::string target = folder / "capture.mkv";
  ASSERT_TRUE(capture(target, 5));
  const auto complete = [](const std::string& path) { return packetsIn(path) == kPackets; };
  testsupport::checkKilledSaves(folder.path(), "capture.mkv", (long long)kPackets * kPacketBytes, complete,
                                [&] { return capture(target, kPackets); });
}

}  // namespace
