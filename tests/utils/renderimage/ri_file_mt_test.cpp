/*
 * Writes one six-channel region with RIFileMT, using one worker or eight, and checks that the
 * worker count changes neither the stored tags nor what a reader receives. Files go to a temporary
 * folder and are judged from two sides: rimtTags parses the output of a Python dump script, while
 * the fixture's read runs RIFile or RIFileMT into a recorder and compares summaries. Later tests
 * damage a compressed payload, let the client refuse image data, and make a stream refuse a write,
 * to see how errors surface and what state the file is left in.
 */
#include "utils/renderimage/ri_file_mt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/zvimg_fixture.h"
#include "test_data_dir.h"
#include "utils/core/p_mem_stream.h"

namespace {

// The tags of a file as the dump script lists them: {id, p0..p7, payload hex} per line, channel
// tags apart from the others.
struct RimtTags {
  std::vector<std::string> others;
  // A multiset because workers may finish channels in differing order; it compares contents and
  // duplicates while ignoring position. The tags in others stay in a vector, so their order is
  // still compared.
  std::multiset<std::string> channels;
  std::string end;
  uint64_t index = 0;
};

RimtTags rimtTags(const std::string& path) {
  const std::string text = testsupport::runTool(
      "/usr/bin/python3 -S " SOLVANE_TEST_DATA_DIR "/zvimg/zvimg_dump.py '" + path + "'");
  RimtTags out;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "header") {
      std::string magic;
      // Both version numbers are read just to step over them to the index offset, the fourth value
      // on the header line.
      uint32_t v1, v2;
      w >> magic >> v1 >> v2 >> out.index;
    } else if (kind == "tag") {
      std::string offset, id, size, p, hex;
      w >> offset >> id >> size >> p >> hex;
      const int n = std::stoi(id);
      if (n == 263) continue;  // the index holds offsets, which depend on the order
      // Size is left out of a channel entry, since a raw and a compressed copy of the same pixels
      // differ in stored size although their listed payload is the same. The other tags below do
      // include it.
      const std::string entry = id + " " + p + " " + hex;
      if ((n >= 258 && n <= 261) || n == 270 || n == 280)
        out.channels.insert(entry);
      else
        out.others.push_back(id + " " + size + " " + p + " " + hex);
    } else if (kind == "end") {
      w >> out.end;
    }
  }
  return out;
}

std::string rimtRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void rimtWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Refuses one write: the payload copy of the third channel tag whose header went through.
class RimtRefusingStream : public PMemStream {
 public:
  RimtRefusingStream() : PMemStream(65536) {}
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override {
    if (m_refuseNext) {
      m_refuseNext = false;
      *written = 0;
      return ErrorCode("RimtRefusingStream", -7, "refused");
    }
    // Tag headers are recognised by their length of 40 bytes, with the id in the first four. The
    // third channel header itself still goes through; setting the flag makes the next write fail,
    // whatever it carries.
    if (size == 40) {
      uint32_t id;
      std::memcpy(&id, data, 4);
      if (((id >= 258 && id <= 261) || id == 270 || id == 280) && ++m_channelHeaders == 3)
        m_refuseNext = true;
    }
    return PMemStream::Write(data, size, written);
  }
  // Called once the writer has closed the stream, hence the Open before the size is taken and the
  // content read back.
  std::string bytes() {
    (void)Open();
    std::string out(size_t(GetSize()), '\0');
    int32_t got = 0;
    (void)Read(out.data(), int32_t(out.size()), &got);
    return out;
  }

 private:
  int m_channelHeaders = 0;
  bool m_refuseNext = false;
};

struct RimtFixture : ::testing::Test {
  void SetUp() override {
    testsupport::fillZvimgRegion(region, 4, 6, 37, 23, testsupport::zvimgSixChannels());
  }

  // The region's image tags through a RIFileMT with that many workers; compressed unless told.
  void write(const std::string& path, int workers, bool compressed = true) {
    RIFileMT file(nullptr, workers);
    ASSERT_FALSE(file.Create(path.c_str()));
    ASSERT_FALSE(file.WriteHeader(32));
    // WriteHeader has already run, so clearing the flags here affects the tags that follow but not
    // the header already written. Hence the patch after Close: the flags start at byte 20, behind
    // three 4-byte fields and the 8-byte index offset (12 + 8).
    if (!compressed) file.header().flags = 0;
    ASSERT_FALSE(file.WTResolution(37, 23, 1.0f));
    ASSERT_FALSE(file.WTChannelInfoRegion(&region));
    ASSERT_FALSE(file.WTRegionMT(&region, 0, 0, 0, nullptr));
    ASSERT_FALSE(file.WTStampText("after the channels"));
    ASSERT_FALSE(file.Close());
    if (!compressed) {
      // The header on disk says what the writer did.
      std::string bytes = rimtRead(path);
      bytes[20] = 0;
      rimtWrite(path, bytes);
    }
  }

  // What a reader receives, through RIFile (workers 0) or RIFileMT.
  std::string read(const std::string& path, int workers, ZUtils::ErrorCode* error = nullptr,
                   testsupport::ZvimgRecorder* recorder = nullptr) {
    testsupport::ZvimgRecorder own;
    if (!recorder) recorder = &own;
    std::unique_ptr<RIFile> file =
        workers ? std::make_unique<RIFileMT>(nullptr, workers) : std::make_unique<RIFile>();
    EXPECT_FALSE(file->Open(path.c_str()));
    ZUtils::ErrorCode e = file->ParseFile(recorder);
    if (error)
      *error = e;
    else
      EXPECT_FALSE(e) << e.toString().ptr();
    return recorder->summary();
  }

  ZUtils::RenderRegionData region;
  testsupport::TempFolder dir;
};

TEST_F(RimtFixture, RIFileMT_EightWorkersAndOneWriteTheSameTags) {
  write(dir / "eight.zvimg", 8);
  write(dir / "one.zvimg", 1);
  const RimtTags eight = rimtTags(dir / "eight.zvimg"), one = rimtTags(dir / "one.zvimg");
  EXPECT_EQ(eight.end, "clean");
  EXPECT_EQ(one.end, "clean");
  // A nonzero offset shows that Close wrote an index and entered it in the header.
  EXPECT_NE(eight.index, 0u);
  EXPECT_EQ(eight.others, one.others);
  EXPECT_EQ(eight.channels, one.channels);
  EXPECT_EQ(eight.channels.size(), 6u);

  // All four reader and writer pairs agree, and hold the region's elements.
  const std::string reference = read(dir / "one.zvimg", 0);
  for (const char* name : {"eight.zvimg", "one.zvimg"})
    for (int workers : {0, 8}) EXPECT_EQ(read(dir / name, workers), reference) << name << " " << workers;
  testsupport::ZvimgRecorder recorder;
  read(dir / "eight.zvimg", 8, nullptr, &recorder);
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(recorder.byChannel[c], testsupport::zvimgChannelBytes(region, c)) << c;
  EXPECT_EQ(recorder.stampText, "after the channels");
  // Metadata after channel data arrives after all of it.
  const auto stamp = std::find(recorder.tagIds.begin(), recorder.tagIds.end(), 271u);
  ASSERT_NE(stamp, recorder.tagIds.end());
  EXPECT_EQ(std::count(stamp, recorder.tagIds.end(), 258u) + std::count(stamp, recorder.tagIds.end(), 270u),
            0);
}

TEST_F(RimtFixture, RIFileMT_RawPayloadsAreCopiedNotInflated) {
  // The third argument turns compression off, so this file exercises the readers' path for
  // payloads stored as they are.
  write(dir / "raw.zvimg", 8, false);
  const RimtTags raw = rimtTags(dir / "raw.zvimg");
  EXPECT_EQ(raw.end, "clean");
  write(dir / "packed.zvimg", 8);
  // The script shows raw payloads as they are and compressed ones inflated: the same bytes.
  EXPECT_EQ(raw.channels, rimtTags(dir / "packed.zvimg").channels);
  const std::string viaFile = read(dir / "raw.zvimg", 0);
  EXPECT_EQ(read(dir / "raw.zvimg", 8), viaFile);
  EXPECT_EQ(read(dir / "packed.zvimg", 8), viaFile);
}

TEST_F(RimtFixture, RIFileMT_DamagedPayloadsAndRefusedDataFailTheRead) {
  write(dir / "good.zvimg", 8);
  std::string bytes = rimtRead(dir / "good.zvimg");
  // The colour-with-alpha channel's payload is the largest; damage the middle of the stream.
  RIFile index;
  ASSERT_FALSE(index.Open((dir / "good.zvimg").c_str()));
  ASSERT_FALSE(index.ReadInfoTags());
  const RITagEntry* entry = index.getTagEntry(index.findTag(270, 0));
  ASSERT_NE(entry, nullptr);
  // The loop below still reads through entry after this Close, so the test depends on the tag
  // table outliving it.
  ASSERT_FALSE(index.Close());
  // Adding 40 skips the tag header, so the flipped bytes lie in the compressed stream and the tag
  // chain itself stays readable.
  for (size_t i = 0; i < 16; ++i) bytes[size_t(entry->offset) + 40 + entry->header.size / 3 + i] ^= 0x5A;
  rimtWrite(dir / "bad.zvimg", bytes);
  for (int workers : {0, 8}) {
    SCOPED_TRACE(workers);
    ZUtils::ErrorCode e;
    read(dir / "bad.zvimg", workers, &e);
    EXPECT_TRUE(e);
  }
  ZUtils::ErrorCode e;
  testsupport::ZvimgRecorder refusing;
  refusing.imageDataAnswer = false;
  read(dir / "good.zvimg", 8, &e, &refusing);
  EXPECT_EQ(e.code(), -17);
}

TEST_F(RimtFixture, RIFileMT_RefusedWriteClosesTheFileWithItsIndex) {
  RimtRefusingStream stream;
  ASSERT_FALSE(stream.Open());
  RIFileMT file(nullptr, 8);
  ASSERT_FALSE(file.Create("", &stream));
  ASSERT_FALSE(file.WriteHeader(32));
  const ZUtils::ErrorCode e = file.WTRegionMT(&region, 0, 0, 0, nullptr);
  ASSERT_EQ(e.code(), -1);
  // The outer message names the failed step, while the stream's own text must still be found in
  // the full error string.
  EXPECT_STREQ(e.record()->message, "Error writing channel buffer.");
  EXPECT_NE(std::string(e.toString().ptr()).find("refused"), std::string::npos) << e.toString().ptr();
  EXPECT_FALSE(stream.IsOpen());

  const std::string path = dir / "refused.zvimg";
  rimtWrite(path, stream.bytes());
  RIFile reader;
  ASSERT_FALSE(reader.Open(path.c_str()));
  RIFileHeader header;
  std::memcpy(&header, rimtRead(path).data(), sizeof header);
  EXPECT_NE(header.indexOffset, 0u);
  ASSERT_FALSE(reader.ReadInfoTags());
  // Every channel header that reached the stream is listed, the refused one included.
  int listed = 0;
  for (int i = reader.nextChannelTag(-1); i >= 0; i = reader.nextChannelTag(i)) ++listed;
  // Three headers are certain, because the refusal needs the third. Other workers may have written
  // up to three more before the failure stopped them, so the exact count varies between runs.
  EXPECT_GE(listed, 3);
  EXPECT_LE(listed, 6);

  // A fresh stream is needed, as the first has already counted its headers and used up its one
  // refusal.
  RimtRefusingStream saved;
  ASSERT_FALSE(saved.Open());
  testsupport::ZvimgWriter writer(&region);
  const ZUtils::ErrorCode s = SaveZVIMGFile("", &writer.writer, nullptr, false, &saved);
  EXPECT_EQ(s.code(), -4);
  EXPECT_STREQ(s.record()->message, "Error writing render region to raw image file.");
  EXPECT_EQ(s.record()->cause, nullptr);
}

}  // namespace
