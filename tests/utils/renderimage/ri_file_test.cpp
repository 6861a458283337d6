/*
 * Checks the zvimg reader and writer from both ends: files written by RIFile or SaveZVIMGFile are
 * listed by a separate Python script, and files written or altered byte by byte are fed to the
 * readers. The fixture supplies a 5 by 3 region and a helper that writes a broad set of tags but
 * leaves the file open, so a test can either Close it and get an index, or destroy it and force a
 * scan. Readers report into a recorder, whose answers can also stop, skip or refuse data. Most
 * byte patches rest on a 32-byte file header followed by tags with 40-byte headers.
 */
#include "utils/renderimage/ri_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/zvimg_fixture.h"
#include "test_data_dir.h"
#include "utils/core/mbv_table.h"
#include "utils/core/p_file_stream.h"

namespace {

// What the independent dump script sees in a file.
struct RifTag {
  int64_t offset;
  uint32_t id, size;
  // The eight parameters p0 to p7 of the tag header. For channel tags p0 is the type, p1 to p4 are
  // position and size, p5 holds flags and p7 is the channel number.
  std::vector<uint32_t> p;
  std::string hex;
};
struct RifDump {
  std::string magic;
  uint32_t v1 = 0, v2 = 0, flags = 0;
  uint64_t index = 0;
  std::string reserved;
  std::vector<RifTag> tags;
  std::vector<std::string> channels, longNames;
  std::vector<RifTag> entries;  // offset, id, size, p
  std::string end;

  // Keeps file order. The pointers lead into tags, so the dump must outlive them and its tags must
  // not be changed meanwhile.
  std::vector<const RifTag*> withId(uint32_t id) const {
    std::vector<const RifTag*> out;
    for (const RifTag& t : tags)
      if (t.id == id) out.push_back(&t);
    return out;
  }
};

std::vector<uint32_t> rifNumbers(const std::string& csv) {
  std::vector<uint32_t> out;
  std::stringstream s(csv);
  // "3,2,5" becomes {3, 2, 5} and an empty string gives an empty vector. Text that is not a number
  // makes stoul throw, which fails the test.
  for (std::string n; std::getline(s, n, ',');) out.push_back(uint32_t(std::stoul(n)));
  return out;
}

RifDump rifDump(const std::string& path) {
  const std::string text = testsupport::runTool(
      "/usr/bin/python3 -S " SOLVANE_TEST_DATA_DIR "/zvimg/zvimg_dump.py '" + path + "'");
  RifDump d;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "header") {
      w >> d.magic >> d.v1 >> d.v2 >> d.index >> d.flags >> d.reserved;
    } else if (kind == "tag") {
      RifTag t;
      std::string p;
      w >> t.offset >> t.id >> t.size >> p >> t.hex;
      t.p = rifNumbers(p);
      d.tags.push_back(t);
    } else if (kind == "channel") {
      std::string rest;
      // Takes the rest of the line instead of a single word because channel names may contain
      // spaces, as "RGB color" does. The substr below drops the blank left in front of it.
      std::getline(w, rest);
      d.channels.push_back(rest.substr(1));
    } else if (kind == "longname") {
      std::string rest;
      std::getline(w, rest);
      // A long name may be empty, and calling substr(1) on an empty string would throw, so that
      // case is handled apart.
      d.longNames.push_back(rest.empty() ? "" : rest.substr(1));
    } else if (kind == "entry") {
      RifTag t;
      std::string p;
      // Index entries are printed with id and size before the offset, unlike tag lines, where the
      // offset comes first.
      w >> t.id >> t.size >> t.offset >> p;
      t.p = rifNumbers(p);
      d.entries.push_back(t);
    } else if (kind == "end") {
      std::getline(w, d.end);
      d.end = d.end.substr(1);
    }
  }
  return d;
}

std::string rifHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that the shift yields 0 to 15; a negative char would index
  // outside digits. Byte 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string rifRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void rifWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}
// Overwrites four bytes in the machine's own byte order without growing the string, so at + 4 must
// not pass its end. In a tag, the id is at 0, the size at 4 and p0 at 8.
void rifPatch32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

struct RifFixture : ::testing::Test {
  void SetUp() override { testsupport::fillZvimgRegion(region, 3, 2, 5, 3, testsupport::zvimgSixChannels()); }

  // Every tag this program writes, through one RIFile.
  void writeEveryTag(RIFile& file, const std::string& path) {
    ASSERT_FALSE(file.Create(path.c_str()));
    ASSERT_FALSE(file.WriteHeader(32));
    ASSERT_FALSE(file.WTResolution(5, 3, 1.5f));
    ASSERT_FALSE(file.WTTileInfo(1, 2, 3));
    const CropRegion crop = {0, 1, 2, 3, 4};
    ASSERT_FALSE(file.WTRenderRegion(&crop));
    ASSERT_FALSE(file.WTChannelInfoRegion(&region));
    ASSERT_FALSE(file.WTRegion(&region, 0, 0, 0, nullptr));
    RawCameraInfo camera;
    camera.fNumber = 2.8f;
    ASSERT_FALSE(file.WTCameraInfo(&camera));
    SceneInfo scene;
    scene.sceneName = const_cast<char*>("scene");
    ASSERT_FALSE(file.WTSceneInfo(&scene));
    ASSERT_FALSE(file.WTStampText("stamp"));
    ASSERT_FALSE(file.writeTag278(12));
    ASSERT_FALSE(file.WTZorvSettings("settings", 8));
    ZUtils::ZorvInfoTable info;
    info.findOrInsert("host", "h");
    ASSERT_FALSE(file.WTZorvInfo(&info));
    ASSERT_FALSE(file.WTExtraAttributes("a=1"));
    ASSERT_FALSE(file.WTColorCorrectionsZwk2("cc", 2));
  }

  ZUtils::RenderRegionData region;
  testsupport::TempFolder dir;
};

TEST_F(RifFixture, RIFile_EmptyFileIsAHeaderAndAnEmptyIndex) {
  const std::string path = dir / "empty.zvimg";
  RIFile file;
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WriteHeader(16));
  ASSERT_FALSE(file.Close());
  const RifDump d = rifDump(path);
  EXPECT_EQ(d.magic, "PMZV");
  EXPECT_EQ(d.v1, 1u);
  EXPECT_EQ(d.v2, 3u);
  // The index follows the 32-byte file header directly, though WriteHeader was given 16. Being
  // empty it is a bare 40-byte tag header, which makes the file 32 + 40 = 72 bytes long.
  EXPECT_EQ(d.index, 32u);
  EXPECT_EQ(d.flags, 1u);
  EXPECT_EQ(d.reserved, "0000000000000000");
  ASSERT_EQ(d.tags.size(), 1u);
  EXPECT_EQ(d.tags[0].id, 263u);
  EXPECT_EQ(d.tags[0].size, 40u);
  EXPECT_EQ(d.tags[0].p, std::vector<uint32_t>(8, 0));
  EXPECT_EQ(d.end, "clean");
  EXPECT_EQ(std::filesystem::file_size(path), 72u);
}

TEST_F(RifFixture, RIFile_IndexListsEveryTagButTheOnesWithHeadersOfTheirOwn) {
  const std::string path = dir / "all.zvimg";
  {
    RIFile file;
    writeEveryTag(file, path);
    ASSERT_FALSE(file.Close());
  }
  const RifDump d = rifDump(path);
  ASSERT_EQ(d.end, "clean");
  std::vector<const RifTag*> listed;
  // Drops the index itself (263) and the four tags the writer keeps out of the index, leaving what
  // the entries should list, in the same order.
  for (const RifTag& t : d.tags)
    if (t.id != 263 && t.id != 264 && t.id != 265 && t.id != 267 && t.id != 275) listed.push_back(&t);
  for (uint32_t own : {264u, 265u, 267u, 275u}) EXPECT_EQ(d.withId(own).size(), 1u) << own;
  ASSERT_EQ(d.entries.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(d.entries[i].id, listed[i]->id);
    EXPECT_EQ(d.entries[i].size, listed[i]->size);
    EXPECT_EQ(d.entries[i].offset, listed[i]->offset);
    EXPECT_EQ(d.entries[i].p, listed[i]->p);
  }
  // Close writes the index behind everything else, so the offset in the file header must be that
  // of the last tag.
  EXPECT_EQ(int64_t(d.index), d.tags.back().offset);

  // The index is what ReadInfoTags and the look-ups answer from.
  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  ASSERT_FALSE(file.ReadInfoTags());
  ASSERT_EQ(file.getTagCount(), int(listed.size()));
  const int stamp = file.findTag(271, 0);
  ASSERT_GE(stamp, 0);
  std::string payload(size_t(file.getTagDataSize(stamp)), '\0');
  ASSERT_FALSE(file.ReadTag(stamp, payload.data()));
  // The length 6 includes the terminating zero, which is stored with the stamp text.
  EXPECT_EQ(payload, std::string("stamp", 6));
  for (uint32_t own : {264u, 265u, 267u, 275u}) EXPECT_EQ(file.findTag(own, 0), -1);
  const int first = file.nextChannelTag(-1);
  ASSERT_GE(first, 0);
  EXPECT_EQ(file.getTagEntry(first)->header.id, 258u);
  testsupport::ZvimgRecorder recorder;
  // Parses a single tag picked through the index, without running over the rest of the file.
  ASSERT_FALSE(file.ParseOneTag(first, &recorder));
  EXPECT_EQ(recorder.byChannel[0], testsupport::zvimgChannelBytes(region, 0));
}

TEST_F(RifFixture, RIFile_WithoutCloseTheTagsAreFoundByScanning) {
  const std::string path = dir / "open.zvimg";
  {
    RIFile file;
    writeEveryTag(file, path);
  }  // destroyed without Close: no index
  const RifDump d = rifDump(path);
  EXPECT_EQ(d.index, 0u);
  EXPECT_TRUE(d.entries.empty());
  ASSERT_EQ(d.end, "clean");

  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  ASSERT_FALSE(file.ReadInfoTags());
  // A scan meets each tag in the file, so the four that an index would omit are counted here too.
  // That is why the comparison is with d.tags and not with a filtered list.
  ASSERT_EQ(file.getTagCount(), int(d.tags.size()));
  for (int i = 0; i < file.getTagCount(); ++i) {
    EXPECT_EQ(file.getTagEntry(i)->header.id, d.tags[size_t(i)].id);
    EXPECT_EQ(int64_t(file.getTagEntry(i)->offset), d.tags[size_t(i)].offset);
  }
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder));
  std::vector<uint32_t> ids;
  // A tag stored as 280 is expected to reach the client under id 258, so the ids are mapped before
  // the comparison.
  for (const RifTag& t : d.tags) ids.push_back(t.id == 280 ? 258 : t.id);
  EXPECT_EQ(recorder.tagIds, ids);
}

TEST_F(RifFixture, RIFile_DamagedTagSizesStopTheReaders) {
  const std::string good = dir / "good.zvimg";
  {
    RIFile file;
    writeEveryTag(file, good);
  }
  const std::string bytes = rifRead(good);
  const RifDump d = rifDump(good);
  const RifTag& stamp = *d.withId(271).at(0);

  // Size 39 stops ParseFile with the size in the message.
  std::string damaged = bytes;
  // The size field lies 4 bytes into the tag. A size includes the 40-byte header, so 39 is the
  // largest value that cannot be valid.
  rifPatch32(damaged, size_t(stamp.offset) + 4, 39);
  rifWrite(dir / "39.zvimg", damaged);
  {
    RIFile file;
    ASSERT_FALSE(file.Open((dir / "39.zvimg").c_str()));
    testsupport::ZvimgRecorder recorder;
    const ZUtils::ErrorCode e = file.ParseFile(&recorder);
    EXPECT_EQ(e.code(), -4);
    EXPECT_STREQ(e.record()->message, "Error reading raw image file (incorect tag size 39)");
  }
  // Size 0 would never move the scan on; it stops with -99 at once.
  rifPatch32(damaged, size_t(stamp.offset) + 4, 0);
  rifWrite(dir / "0.zvimg", damaged);
  {
    RIFile file;
    ASSERT_FALSE(file.Open((dir / "0.zvimg").c_str()));
    const ZUtils::ErrorCode e = file.ReadInfoTags();  // a scan that never moved on would hang here
    EXPECT_EQ(e.code(), -99);
    EXPECT_STREQ(e.record()->message, "Error reading tag");
    int before = 0;
    // Tags in front of the damaged one stay in the table after the error, so exactly those are
    // counted.
    for (const RifTag& t : d.tags) before += t.offset < stamp.offset ? 1 : 0;
    EXPECT_EQ(file.getTagCount(), before);
  }
}

TEST_F(RifFixture, RIFile_TruncatedLastTagIsReportedOrCutOff) {
  const std::string good = dir / "good.zvimg";
  {
    RIFile file;
    writeEveryTag(file, good);
  }
  const RifDump d = rifDump(good);
  const RifTag& last = d.tags.back();
  // The first cut ends inside the 40-byte tag header, the second leaves the tag a single byte
  // short. Both must lose the last tag and nothing before it.
  for (int64_t cut : {int64_t(10), int64_t(last.size) - 1}) {
    SCOPED_TRACE(cut);
    const std::string path = dir / "cut.zvimg";
    rifWrite(path, rifRead(good).substr(0, size_t(last.offset + cut)));
    {
      RIFile file;
      ASSERT_FALSE(file.Open(path.c_str()));
      const ZUtils::ErrorCode e = file.ReadInfoTags();
      EXPECT_TRUE(e.code() == -99 || e.code() == -100) << e.toString().ptr();
      EXPECT_EQ(file.getTagCount(), int(d.tags.size()) - 1);
      ASSERT_FALSE(file.Close());
    }
    {
      RIFile file;
      ASSERT_FALSE(file.OpenForUpdate(path.c_str()));
      // The damage is still returned as an error although the update has already cut the file back
      // to the start of the broken tag. The RIFile stays usable for appending after it.
      EXPECT_TRUE(file.ReadInfoTags());
      EXPECT_EQ(std::filesystem::file_size(path), uint64_t(last.offset));
      // Appending after the cut gives a clean file with a new index.
      ASSERT_FALSE(file.writeTag278(99));
      ASSERT_FALSE(file.Close());
    }
    const RifDump again = rifDump(path);
    EXPECT_EQ(again.end, "clean");
    // One 278 tag comes from writeEveryTag and the other was appended after the cut. With n tags
    // at first, the cut leaves n - 1 and the append brings the count back to n, which is why the
    // entry count below equals the old tag count.
    ASSERT_EQ(again.withId(278).size(), 2u);
    // The scan listed every tag, own headers included, and the index now does too.
    EXPECT_EQ(again.entries.size(), d.tags.size());
  }
}

// An update cuts the old index off only where the index the check accepted
// lies; any other index leaves every byte of the file in place, its tags
// found by scanning.
TEST_F(RifFixture, RIFile_AnUpdateCutsOnlyAnIndexThatEndsTheFileAtATagBoundary) {
  const std::string good = dir / "good.zvimg";
  {
    RIFile file;
    writeEveryTag(file, good);
    ASSERT_FALSE(file.Close());
  }
  const std::string bytes = rifRead(good);
  const RifDump d = rifDump(good);
  // Inside a channel tag's payload: a forged index header of no entries.
  const RifTag& channel = *d.withId(258).at(0);
  // The forged header needs 12 bytes of payload to overwrite: id, size and entry count.
  ASSERT_GE(channel.size, 40u + 12u);
  const size_t forged = size_t(channel.offset) + 40;
  std::string inPayload = bytes;
  rifPatch32(inPayload, forged, 263);
  rifPatch32(inPayload, forged + 4, 40);
  rifPatch32(inPayload, forged + 8, 0);
  // Bytes 12 to 19 of the file header hold the index offset. Patching the low half is enough, as
  // the high half is zero in so small a file. The forged tag looks like a valid index, but it is
  // neither on a tag boundary nor at the end of the file.
  rifPatch32(inPayload, 12, uint32_t(forged));
  std::string countTooHigh = bytes;
  // The word 8 bytes into the index tag is its entry count; five more than are stored would run
  // past the tag.
  rifPatch32(countTooHigh, size_t(d.index) + 8, uint32_t(d.entries.size() + 5));
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {{"an index header inside a payload", inPayload},
                {"more entries than the index holds", countTooHigh}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "forged.zvimg";
    rifWrite(path, c.bytes);
    RIFile file;
    ASSERT_FALSE(file.OpenForUpdate(path.c_str()));
    (void)file.ReadInfoTags();
    const std::string after = rifRead(path);
    EXPECT_EQ(after.size(), c.bytes.size()) << "an index the check refused is not cut";
    EXPECT_TRUE(after == c.bytes);
    // Finding the stamp shows that the scan took over once the index had been refused.
    EXPECT_GE(file.findTag(271, 0), 0);
    (void)file.Close();
  }
  // The sound index goes, and only it.
  const std::string path = dir / "sound.zvimg";
  rifWrite(path, bytes);
  RIFile file;
  ASSERT_FALSE(file.OpenForUpdate(path.c_str()));
  ASSERT_FALSE(file.ReadInfoTags());
  // ReadInfoTags already cuts the index off, before anything is appended, so the file now ends
  // where the index began. The entries live on in memory, and until Close writes them again the
  // file has no index.
  EXPECT_EQ(std::filesystem::file_size(path), d.index);
  EXPECT_EQ(file.getTagCount(), int(d.entries.size()));
}

TEST_F(RifFixture, RIFile_LookupsOutsideTheTableAnswerMinusOne) {
  const std::string path = dir / "t.zvimg";
  {
    RIFile file;
    writeEveryTag(file, path);
    ASSERT_FALSE(file.Close());
  }
  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  ASSERT_FALSE(file.ReadInfoTags());
  const int count = file.getTagCount();
  char buffer[8];
  // The indexes just below and just above the valid range 0 to count - 1.
  for (int index : {-1, count}) {
    const ZUtils::ErrorCode e = file.ReadTag(index, buffer);
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(std::string(e.record()->message),
              "Tag index " + std::to_string(index) + ", tag count " + std::to_string(count));
  }
  EXPECT_EQ(file.findTag(278, count), -1);
  EXPECT_EQ(file.findTag(278, -1), -1);
  // The search starts behind the given index, so from the last entry nothing is left to find.
  EXPECT_EQ(file.nextChannelTag(count - 1), -1);
  EXPECT_EQ(file.getTagEntry(count), nullptr);
  EXPECT_EQ(file.getTagDataSize(-1), -1);
}

// ---- channel tags ------------------------------------------------------------------------------

TEST_F(RifFixture, SaveZVIMGFile_ChannelTagsHoldTheRegionsElementsAsZlibStreams) {
  ZUtils::RenderRegionData named;
  const std::string longName(300, 'n');
  testsupport::fillZvimgRegion(named, 3, 2, 5, 3, testsupport::zvimgSixChannels(longName));
  testsupport::ZvimgWriter writer(&named);
  const std::string path = dir / "save.zvimg";
  ASSERT_FALSE(SaveZVIMGFile(path.c_str(), &writer.writer, &writer.writer, false));
  const RifDump d = rifDump(path);
  ASSERT_EQ(d.end, "clean");

  // Indexed by channel type, with 0 unused because there is no such type. Types 2 and 5 share tag
  // 258, so the tag id alone does not tell them apart; p0 does.
  const uint32_t tagOfType[] = {0, 260, 258, 259, 261, 258, 270};
  int channelTags = 0;
  for (const RifTag& t : d.tags) {
    if (t.id < 258 || (t.id > 261 && t.id != 270 && t.id != 280)) continue;
    ++channelTags;
    // Channels are matched by the number in p7 and not by their place in the file, so the check
    // does not depend on the order of the tags.
    const uint32_t c = t.p[7];
    ASSERT_LT(c, 6u);
    SCOPED_TRACE(c);
    const int type = named.channels[int(c)].type;
    EXPECT_EQ(t.id, tagOfType[type]);
    EXPECT_EQ(t.p, (std::vector<uint32_t>{uint32_t(type), 3, 2, 5, 3, 0, 0, c}));
    EXPECT_EQ(t.hex, rifHex(testsupport::zvimgChannelBytes(named, int(c))));
  }
  EXPECT_EQ(channelTags, 6);

  // The channel list: 80-byte entries, names zero-filled, long names cut to 255.
  ASSERT_EQ(d.withId(262).size(), 1u);
  // Six entries of 80 bytes after the 40-byte header give 520. The parameters repeat the count and
  // the entry size, which lets a reader reject lists laid out differently.
  EXPECT_EQ(d.withId(262)[0]->size, 40u + 80 * 6);
  EXPECT_EQ(d.withId(262)[0]->p, (std::vector<uint32_t>{6, 80, 1, 0, 0, 0, 0, 0}));
  ASSERT_EQ(d.channels.size(), 6u);
  EXPECT_EQ(d.channels[0], "0 2 126 16384 RGB color 1");
  EXPECT_EQ(d.channels[4], "4 4 130 16384 ObjectID 1");
  // The entry keeps 63 characters of the 300-character name, while the separate long name keeps
  // 255.
  EXPECT_EQ(d.channels[5], "5 6 150 16384 " + std::string(63, 'n') + " 1");
  ASSERT_EQ(d.longNames.size(), 6u);
  EXPECT_EQ(d.longNames[5], std::string(255, 'n'));
  EXPECT_EQ(d.longNames[3], "Velocity");

  // The reader reports the long names.
  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder));
  ASSERT_EQ(recorder.channels.size(), 6u);
  EXPECT_EQ(recorder.channels[5], "5 6 150 16384 " + std::string(255, 'n'));
  for (int c = 0; c < 6; ++c) EXPECT_EQ(recorder.byChannel[c], testsupport::zvimgChannelBytes(named, c)) << c;
}

TEST_F(RifFixture, DefaultImageWriter_ZvimgNamesTakeTheRenderImageRoad) {
  testsupport::ZvimgWriter writer(&region);
  ASSERT_FALSE(
      writer.writer.write((dir / "frame.zvimg").c_str(), -1, &region, ZUtils::kWriteInsertFrame, 12));
  // Frame 12 is inserted before the extension, padded to four digits.
  const RifDump d = rifDump(dir / "frame.0012.zvimg");
  EXPECT_EQ(d.end, "clean");
  EXPECT_EQ(d.withId(262).size(), 1u);
  EXPECT_EQ(d.withId(275).size(), 1u);
  int channelTags = 0;
  for (const RifTag& t : d.tags) channelTags += t.id >= 258 && t.id <= 261 ? 1 : t.id == 270 ? 1 : 0;
  EXPECT_EQ(channelTags, 6);
}

TEST_F(RifFixture, RIFile_UnknownChannelTypeIsRefused) {
  RIFile file;
  const std::string path = dir / "type7.zvimg";
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WriteHeader(32));
  for (int type : {7, 0}) {
    const ZUtils::ErrorCode e =
        file.WTChan(region.channels[0].storage, 0, "x", type, 300, 0, 0, 5, 3, 0, 0, 0, nullptr);
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(std::string(e.record()->message), "Unknown channel type: Id: " + std::to_string(type));
  }
  // The type is checked before the tag header goes out, so a refused channel leaves no entry
  // behind.
  EXPECT_EQ(file.getTagCount(), 0);
}

TEST_F(RifFixture, SaveZVIMGFile_CorrectedColourIsStoredTwiceAndReadersPickTheirCopy) {
  testsupport::ZvimgDoubler doubler;
  ColCor* corrections[] = {&doubler};
  testsupport::ZvimgWriter writer(&region);
  writer.writer.setColourCorrections(1, corrections);
  const std::string path = dir / "cc.zvimg";
  ASSERT_FALSE(SaveZVIMGFile(path.c_str(), &writer.writer, nullptr, true));
  EXPECT_EQ(doubler.begins, doubler.ends);
  EXPECT_GT(doubler.begins, 0);

  const RifDump d = rifDump(path);
  const auto corrected = d.withId(258), uncorrected = d.withId(280);
  ASSERT_EQ(uncorrected.size(), 1u);
  const RifTag* colour = nullptr;
  // Tag 258 can occur for several channels, so the colour channel is picked by its number 0 in p7.
  for (const RifTag* t : corrected)
    if (t->p[7] == 0) colour = t;
  ASSERT_NE(colour, nullptr);
  // Bit 0 of p5 is set on the corrected copy, and the low four bits are clear on the uncorrected
  // one stored as 280.
  EXPECT_EQ(colour->p[5] & 1u, 1u);
  EXPECT_EQ(uncorrected[0]->p[7], 0u);
  EXPECT_EQ(uncorrected[0]->p[5] & 0xFu, 0u);
  const std::string raw = testsupport::zvimgChannelBytes(region, 0);
  EXPECT_EQ(uncorrected[0]->hex, rifHex(raw));
  std::string doubled = raw;
  // Rebuilds the expected corrected pixels by doubling each float. Doubling changes just the
  // exponent of an ordinary float, so comparing the bytes exactly is sound.
  for (size_t i = 0; i < doubled.size(); i += 4) {
    float v;
    std::memcpy(&v, doubled.data() + i, 4);
    v *= 2;
    std::memcpy(doubled.data() + i, &v, 4);
  }
  EXPECT_EQ(colour->hex, rifHex(doubled));
  // Other channels are never corrected.
  for (const RifTag* t : corrected)
    if (t->p[7] == 1) {
      EXPECT_EQ(t->hex, rifHex(testsupport::zvimgChannelBytes(region, 1)));
    }

  for (bool wantsUncorrected : {true, false}) {
    SCOPED_TRACE(wantsUncorrected);
    RIFile file;
    ASSERT_FALSE(file.Open(path.c_str()));
    testsupport::ZvimgRecorder recorder(wantsUncorrected);
    ASSERT_FALSE(file.ParseFile(&recorder));
    EXPECT_EQ(std::count(recorder.tagIds.begin(), recorder.tagIds.end(), 280u), 0);
    int colourCopies = 0;
    // The search is tied to position 0, so it tests whether the key begins with channel number 0;
    // a key such as "10 ..." does not match. Whichever copy the client asks for, it must get one
    // and not both.
    for (const auto& [key, bytes] : recorder.data) colourCopies += key.rfind("0 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(colourCopies, 1);
    EXPECT_EQ(recorder.byChannel[0], wantsUncorrected ? raw : doubled);
  }
}

TEST_F(RifFixture, RIFile_HalfResolutionChannelsAreEnlargedByRepetition) {
  ZUtils::RenderRegionData half;
  testsupport::fillZvimgRegion(half, 0, 0, 5, 3, {{ZUtils::kChannelInt, 130, "ids"}});
  // Both flags are added after the region is filled, so its storage remains 5 pixels wide while
  // its values are read as a half-size image.
  half.channels[0].flags |= ZUtils::kChannelHalfRes | ZUtils::kChannelHalfResRepeat;
  const std::string path = dir / "half.zvimg";
  RIFile file;
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WriteHeader(32));
  ASSERT_FALSE(file.WTRegion(&half, 0, 0, 0, nullptr));
  ASSERT_FALSE(file.Close());
  const RifDump d = rifDump(path);
  ASSERT_EQ(d.withId(261).size(), 1u);
  EXPECT_EQ(d.withId(261)[0]->p[5], 0x50u);
  // Output pixel (x, y) is source pixel (x / 2, y / 2) of the 5-wide storage; the odd last row repeats.
  std::string expected;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      int32_t v;
      // Pixel (4, 2) reads element (2 / 2) * 5 + 4 / 2 = 7, and so does nothing else in that row,
      // since x = 5 lies outside the region.
      std::memcpy(&v, half.pixel(0, (y / 2) * 5 + x / 2), 4);
      expected.append(reinterpret_cast<const char*>(&v), 4);
    }
  EXPECT_EQ(d.withId(261)[0]->hex, rifHex(expected));
}

// A file of hand-made tags after a header with those flags.
std::string rifHandMade(uint32_t flags, const std::vector<std::pair<RITagHeader, std::string>>& tags) {
  RIFileHeader header;
  header.magic = kRIMagic;
  header.version = 1;
  header.minorVersion = 3;
  header.flags = flags;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (auto [h, payload] : tags) {
    // A size of 0 means the true one, header plus payload. Any other value is kept, so a case can
    // declare a size that does not match its bytes. The loop variable is a copy, so the caller's
    // header stays as it was.
    if (h.size == 0) h.size = uint32_t(40 + payload.size());
    bytes.append(reinterpret_cast<const char*>(&h), 40);
    bytes += payload;
  }
  return bytes;
}

std::string rifDeflate(const std::string& raw) {
  std::string out(compressBound(uLong(raw.size())), '\0');
  // On entry n is the capacity, which compressBound makes large enough for the worst case; on
  // return it is the length used, to which the string is then cut.
  uLongf n = uLongf(out.size());
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), Z_DEFAULT_COMPRESSION);
  out.resize(n);
  return out;
}

TEST_F(RifFixture, RIFile_MalformedTagsGiveTheReadersErrors) {
  const std::string entry(80, '\0');
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<std::pair<RITagHeader, std::string>> tags;
    int code;         // RIFile::ParseFile
    // Separates errors raised before the client hears of the channels from those raised after. The
    // overlong name fails with 1 here, because the valid list in front of it has already been
    // reported.
    int numChannels;  // what the client was told, -1 nothing
  };
  // Tag 260 holds 4 bytes a pixel, so 2 by 2 needs 16 raw bytes and 12 is an error. A 1 by 1
  // channel whose stream yields 8 bytes inflates too far (-14), and a 2 by 1 channel that gets 4
  // of its 8 falls short (-15). The 100000 by 100000 case asks for 40 GB from 10 bytes, which
  // deflate, at roughly 1000 to 1, cannot supply. The first two cases return no error: such tags
  // are passed over.
  const Case cases[] = {
      {"entries of another size", 1, {{{262, 0, {1, 64}}, entry}}, 0, -1},
      {"long names without a list", 1, {{{281, 0, {1}}, std::string("\x02" "ab", 3)}}, 0, -1},
      {"long name beyond the tag",
       1,
       {{{262, 0, {1, 80, 1}}, entry}, {{281, 0, {1}}, std::string("\x05" "ab", 3)}},
       -10,
       1},
      {"list shorter than its count", 1, {{{262, 0, {2, 80}}, entry}}, -10, -1},
      {"raw payload of the wrong size", 0, {{{260, 0, {1, 0, 0, 2, 2}}, std::string(12, 'x')}}, -16, -1},
      {"count beyond what deflate can hold",
       1,
       {{{260, 0, {1, 0, 0, 100000, 100000}}, std::string(10, 'x')}},
       -15,
       -1},
      {"stream inflating past its count",
       1,
       {{{260, 0, {1, 0, 0, 1, 1}}, rifDeflate(std::string(8, 'y'))}},
       -14,
       -1},
      {"stream inflating short of its count",
       1,
       {{{260, 0, {1, 0, 0, 2, 1}}, rifDeflate(std::string(4, 'y'))}},
       -15,
       -1},
      {"payload beyond the file",
       1,
       {{{260, 1000040, {1, 0, 0, 1, 1}}, rifDeflate(std::string(4, 'y'))}},
       -13,
       -1},
      {"preview beyond its tag", 1, {{{266, 0, {4, 4}}, std::string(47, 'p')}}, -20, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "made.zvimg";
    rifWrite(path, rifHandMade(c.flags, c.tags));
    RIFile file;
    ASSERT_FALSE(file.Open(path.c_str()));
    testsupport::ZvimgRecorder recorder;
    const ZUtils::ErrorCode e = file.ParseFile(&recorder);
    EXPECT_EQ(e.code(), c.code) << e.toString().ptr();
    EXPECT_EQ(recorder.numChannels, c.numChannels);
  }
}

TEST_F(RifFixture, RIFile_OneByOneFloatChannelAndDefaultAspect) {
  ZUtils::RenderRegionData one;
  testsupport::fillZvimgRegion(one, 0, 0, 1, 1, {{ZUtils::kChannelFloat, 117, "Z"}});
  const std::string path = dir / "one.zvimg";
  RIFile file;
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WriteHeader(32));
  // A resolution tag with no payload: width 7 and height 9 sit in the parameters and no aspect is
  // stored, so the reader has to fall back to 1.0.
  ASSERT_FALSE(file.WriteTagHeader(256, 0, 7, 9));
  ASSERT_FALSE(file.WTRegion(&one, 0, 0, 0, nullptr));
  ASSERT_FALSE(file.Close());
  const RifDump d = rifDump(path);
  ASSERT_EQ(d.withId(260).size(), 1u);
  EXPECT_EQ(d.withId(260)[0]->p, (std::vector<uint32_t>{1, 0, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(d.withId(260)[0]->hex, rifHex(testsupport::zvimgChannelBytes(one, 0)));
  // The same object is opened again after Close, so no state from writing may leak into the
  // reading.
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder));
  EXPECT_EQ(recorder.width, 7);
  EXPECT_EQ(recorder.pixelAspect, 1.0f);
}

// ---- metadata ----------------------------------------------------------------------------------

TEST_F(RifFixture, SaveZVIMGFile_MetadataRoundTripsThroughParseFile) {
  testsupport::ZvimgWriter writer(&region);
  ZUtils::ZorvInfoTable info;
  info.findOrInsert("zorvrevision", "someone else's build");
  info.findOrInsert("host", "tester");
  // A key of 300 characters is too long to store. The entry is left out without failing the save,
  // as the count of 0 below confirms.
  info.findOrInsert(std::string(300, 'k').c_str(), "too long a name");
  writer.writer.setZorvInfo(info);
  const std::string path = dir / "meta.zvimg";
  ASSERT_FALSE(SaveZVIMGFile(path.c_str(), &writer.writer, &writer.writer, false));

  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder));
  EXPECT_TRUE(recorder.hasCamera);
  EXPECT_EQ(std::memcmp(&recorder.camera,
                        static_cast<ZUtils::RawImageSettingsInterface&>(writer.writer).getCamera(),
                        sizeof(RawCameraInfo)),
            0);
  EXPECT_TRUE(recorder.hasRegion);
  EXPECT_EQ(std::memcmp(&recorder.region, writer.writer.getCropRegion(), sizeof(CropRegion)), 0);
  EXPECT_EQ(recorder.width, 5);
  EXPECT_EQ(recorder.height, 3);
  EXPECT_FLOAT_EQ(recorder.pixelAspect, 1.25f);
  EXPECT_EQ(recorder.sceneTime, 1234);
  EXPECT_EQ(recorder.sceneValue, 7);
  EXPECT_EQ(recorder.sceneName, "kitchen");
  EXPECT_EQ(recorder.projectPath, "/projects/house.solvane");
  EXPECT_EQ(recorder.extraAttributes, "owner=test");
  // The writer puts its own revision in place of the one the caller supplied, while other entries
  // such as host pass through unchanged.
  EXPECT_EQ(recorder.zorvInfo["zorvrevision"], ZUtils::zorvRevisionText().ptr());
  EXPECT_EQ(recorder.zorvInfo["host"], "tester");
  EXPECT_EQ(recorder.zorvInfo.count(std::string(300, 'k')), 0u);

  // Camera, region, scene and renderer tags are not in the index.
  ASSERT_FALSE(file.Open(path.c_str()));
  ASSERT_FALSE(file.ReadInfoTags());
  EXPECT_GE(file.findTag(256, 0), 0);
  for (uint32_t own : {264u, 265u, 267u, 275u}) EXPECT_EQ(file.findTag(own, 0), -1) << own;
  const RifDump d = rifDump(path);
  for (uint32_t own : {264u, 265u, 267u, 275u}) EXPECT_EQ(d.withId(own).size(), 1u) << own;
  // After the 40-byte header these sizes leave 104 bytes for the camera record and 20 for the
  // region, which is five 4-byte integers. Fixed numbers here catch a change in the stored layout
  // that a round trip through the same structures would hide.
  EXPECT_EQ(d.withId(264)[0]->size, 144u);
  EXPECT_EQ(d.withId(265)[0]->size, 60u);
}

TEST_F(RifFixture, RIFile_SceneRecordsAndTextTagsReadBackAsWritten) {
  struct Case {
    const char* name;
    const char* path;
    uint32_t size, p1;
    std::string readName, readPath;
  };
  // Without strings the tag takes 46 bytes, and each string adds its length without a terminator:
  // "a;b;c" with "p" gives 46 + 5 + 1 = 52. The reader returns what follows the last semicolon, so
  // "a;b;c" reads back as "c" and "a;" as an empty name. p1 is 2 where a non-empty path is stored
  // and 1 otherwise.
  const Case cases[] = {
      {nullptr, nullptr, 46, 1, "", ""},
      {"a;b;c", "p", 46 + 5 + 1, 2, "c", "p"},
      {"plain", nullptr, 46 + 5, 1, "plain", ""},
      {"a;", "", 46 + 2, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    const std::string path = dir / "scene.zvimg";
    {
      RIFile file;
      ASSERT_FALSE(file.Create(path.c_str()));
      ASSERT_FALSE(file.WriteHeader(32));
      SceneInfo scene;
      scene.sceneName = const_cast<char*>(c.name);
      scene.projectPath = const_cast<char*>(c.path);
      ASSERT_FALSE(file.WTSceneInfo(&scene));
      // Empty or null attributes and an empty info table succeed but write no tag, which the
      // checks on 279 and 275 below confirm.
      ASSERT_FALSE(file.WTExtraAttributes(""));
      ASSERT_FALSE(file.WTExtraAttributes(nullptr));
      ASSERT_FALSE(file.WTStampText("stamped"));
      ASSERT_FALSE(file.writeTag278(41));
      ZUtils::ZorvInfoTable empty;
      ASSERT_FALSE(file.WTZorvInfo(&empty));
      ASSERT_FALSE(file.Close());
    }
    const RifDump d = rifDump(path);
    ASSERT_EQ(d.withId(267).size(), 1u);
    EXPECT_EQ(d.withId(267)[0]->size, c.size);
    EXPECT_EQ(d.withId(267)[0]->p[1], c.p1);
    EXPECT_TRUE(d.withId(279).empty());
    EXPECT_TRUE(d.withId(275).empty());
    RIFile file;
    ASSERT_FALSE(file.Open(path.c_str()));
    testsupport::ZvimgRecorder recorder;
    ASSERT_FALSE(file.ParseFile(&recorder));
    EXPECT_EQ(recorder.sceneName, c.readName);
    EXPECT_EQ(recorder.projectPath, c.readPath);
    EXPECT_EQ(recorder.stampText, "stamped");
    EXPECT_EQ(recorder.frame, 41);
    EXPECT_TRUE(recorder.zorvInfo.empty());
  }
}

TEST_F(RifFixture, RIFile_TextBlockIsRewrittenInPlaceWhenTheClientRefusesIt) {
  // A file with a text block and a frame tag after it, as another program would write it.
  std::string bytes;
  const RIFileHeader header = {kRIMagic, 1, 3, 0, 1, {}};
  bytes.append(reinterpret_cast<const char*>(&header), 32);
  RITagHeader block = {269, 40 + 1024, {}};
  bytes.append(reinterpret_cast<const char*>(&block), 40);
  std::string text(1024, 'o');
  bytes += text;
  RITagHeader frame = {278, 40, {5}};
  bytes.append(reinterpret_cast<const char*>(&frame), 40);
  const std::string path = dir / "269.zvimg";
  rifWrite(path, bytes);

  // Accepting comes first because it must leave the file untouched, so the refusing pass starts
  // from the same bytes.
  for (bool take : {true, false}) {
    SCOPED_TRACE(take);
    PFileStream stream;
    // The test opens the stream itself and hands it to Open, since replacing the block means
    // writing into the file during a parse.
    ASSERT_FALSE(stream.open(path.c_str(), 0xC0000000u, 1, PFileStream::kOpenExisting));
    RIFile file;
    ASSERT_FALSE(file.Open(path.c_str(), &stream));
    testsupport::ZvimgRecorder recorder;
    recorder.take269 = take;
    recorder.replacement269 = "new text";
    ASSERT_FALSE(file.ParseFile(&recorder));
    // The frame tag follows the text block, so reading 5 shows that the parser goes on at the
    // right place even after it has written the replacement.
    EXPECT_EQ(recorder.frame, 5);
    ASSERT_FALSE(file.Close());
    const std::string after = rifRead(path);
    if (take) {
      EXPECT_EQ(recorder.text269, text);
      EXPECT_EQ(after, bytes);
    } else {
      std::string expected = bytes;
      std::string replaced(1024, '\0');
      std::memcpy(replaced.data(), "new text", 8);
      // The payload starts at 32 + 40 = 72 and keeps its 1024 bytes. The shorter text is filled up
      // with zeros, so nothing of the old one remains.
      expected.replace(72, 1024, replaced);
      EXPECT_EQ(after, expected);
    }
  }
}

TEST_F(RifFixture, RIFile_DataTagsHandTheirBytesOver) {
  const std::string path = dir / "data.zvimg";
  {
    RIFile file;
    ASSERT_FALSE(file.Create(path.c_str()));
    ASSERT_FALSE(file.WriteHeader(32));
    // The data holds a zero byte, so the explicit length of 7 has to be used; treating it as a C
    // string would stop after "abc".
    ASSERT_FALSE(file.WTZorvSettings("abc\0def", 7));
    ASSERT_FALSE(file.WTColorCorrectionsZwk2("xy", 2));
    // Null data is refused with -1, and the file can still be closed and parsed afterwards.
    EXPECT_EQ(file.WTZorvSettings(nullptr, 3).code(), -1);
    EXPECT_EQ(file.WTStampText(nullptr).code(), -1);
    ASSERT_FALSE(file.Close());
  }
  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder recorder;
  ASSERT_FALSE(file.ParseFile(&recorder));
  EXPECT_EQ(recorder.zorvSettings, std::string("abc\0def", 7));
  EXPECT_EQ(recorder.zwk2, "xy");
}

TEST_F(RifFixture, RIFile_ReaderStopsWhenTheClientSaysSo) {
  const std::string path = dir / "stop.zvimg";
  {
    RIFile file;
    writeEveryTag(file, path);
    ASSERT_FALSE(file.Close());
  }
  RIFile file;
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder stop;
  // An answer of 0 ends the parse with -9 after the first tag, while -1 below skips the tag's
  // content and carries on without an error. Refusing the image data itself is a third way out,
  // with -17.
  stop.answer = 0;
  EXPECT_EQ(file.ParseFile(&stop).code(), -9);
  EXPECT_EQ(stop.tagIds.size(), 1u);
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder skip;
  skip.answer = -1;
  ASSERT_FALSE(file.ParseFile(&skip));
  EXPECT_TRUE(skip.data.empty());
  // The width stays at its initial 0, so skipping applies to metadata as well as to channel data.
  EXPECT_EQ(skip.width, 0);
  ASSERT_FALSE(file.Open(path.c_str()));
  testsupport::ZvimgRecorder refuse;
  refuse.imageDataAnswer = false;
  EXPECT_EQ(file.ParseFile(&refuse).code(), -17);
}

}  // namespace
