// EXR render images: the scanline, multi-part and tiled writers checked with the OpenEXR tools and
// library, the reader on files of both this writer and the library, and SaveEXRFile's failures.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/zvimg_fixture.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/exr_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/core/mbv_table.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/renderimage/ri_attribute.h"

namespace {

using testsupport::ZvimgChannel;

// The default channel set of the fixture. Alpha is a colour channel of three floats here, although
// the file holds a single A; the writer stores the mean of the triple. In a scanline file the four
// channels become eight: A, B, G, R, Z and the three components of diffuse.
std::vector<ZvimgChannel> exrfFourChannels() {
  return {{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
          {ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha"},
          {ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "Z"},
          {ZUtils::kChannelColor, 200, "diffuse"}};
}

// The channel lines of exrheader ("name, type") in its order, one per line.
std::string exrfChannelLines(const std::string& dump) {
  std::string out;
  size_t at = 0;
  while ((at = dump.find("\n    ", at)) != std::string::npos) {
    // Steps over the line break and the four spaces. The line's own closing break is left in
    // place, so the next search can find the line that follows directly.
    at += 5;
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end - at);
    // Other header lines can be indented in the same way; the sampling text is what marks a
    // channel line, and the cut there leaves "name, type".
    const size_t comma = line.find(", sampling");
    if (comma != std::string::npos) out += line.substr(0, comma) + "\n";
  }
  return out;
}

// Records what the EXR reader hands over beyond the render-image basics.
class ExrfRecorder : public testsupport::ZvimgRecorder {
 public:
  // Keeps the text of string attributes. An attribute of another type is entered with an empty
  // value, so its presence can still be checked.
  bool setRIExtraAttributes(const ZUtils::RIAttributeList& list) override {
    for (int i = 0; i < list.attributes.count; ++i) {
      const ZUtils::RIAttribute* a = list.attributes[i];
      std::string value;
      if (a->getType() == ZUtils::kRIString) value = static_cast<const ZUtils::RIStringAttribute*>(a)->value.ptr();
      attributes[a->name.ptr()] = value;
    }
    return true;
  }
  // Counts calls and drops the text: a stamp is expected to come back as the attribute stampText,
  // with this count still 0.
  bool setStampText(const char* text) override {
    stampCalls++;
    return true;
  }
  bool setEXRCompression(int32_t c, int32_t b) override {
    compression = c;
    bits = b;
    return true;
  }
  bool setEXRFileKind(int32_t k) override {
    kind = k;
    return true;
  }
  bool setEXRTileSize(int32_t w, int32_t h) override {
    tile = std::to_string(w) + "x" + std::to_string(h);
    return true;
  }
  std::map<std::string, std::string> attributes;
  // -1 marks a value the reader has not reported, which keeps it apart from a reported 0.
  int stampCalls = 0, compression = -1, bits = -1, kind = -1;
  std::string tile;
};

// Takes a region through a file and back: fill() makes the channels, write() sends them through
// ExrFile, and the result is checked with exrheader, the OpenEXR library or read(), which parses
// the file into an ExrfRecorder. Tests set channel flags after fill() and before write(), because
// fill() makes the channels anew and write() takes the flags into the header. Files go into a
// temporary folder that belongs to the fixture.
class ExrFileFixture : public ::testing::Test {
 protected:
  void SetUp() override { fill(exrfFourChannels()); }

  void fill(const std::vector<ZvimgChannel>& channels, int w = 7, int h = 5) {
    // The old channels go first, so a test can fill the region again with another size or channel
    // list.
    region.releaseAll();
    testsupport::fillZvimgRegion(region, 0, 0, w, h, channels);
  }

  // A scanline or multi-part file of the whole region, written through ExrFile.
  ZUtils::ErrorCode write(const std::string& path, int kind = 0, int bits = 16, int code = 0,
                          const RawCameraInfo* camera = nullptr, const char* stamp = nullptr) {
    // The calls follow the order in which the file is built: size, crop and compression are set
    // before WTChannelInfoRegion, camera and stamp come after it, and the pixels come last.
    ExrFile file(kind);
    EXPECT_FALSE(file.Create(path.c_str()));
    EXPECT_FALSE(file.WriteHeader(bits));
    // Code 0 leaves ExrFile's default in place, so this helper cannot ask for an explicit 0; the
    // compression test makes its own ExrFile for that.
    if (code) file.setCompression(code);
    EXPECT_FALSE(file.WTResolution(written->width, written->height, 1.0f));
    const CropRegion crop = {-1, 0, 0, written->width, written->height};
    EXPECT_FALSE(file.WTRenderRegion(&crop));
    file.setDataWindowMode(2);
    EXPECT_FALSE(file.WTChannelInfoRegion(written));
    if (camera) {
      EXPECT_FALSE(file.WTCameraInfo(camera));
    }
    if (stamp) {
      EXPECT_FALSE(file.WTStampText(stamp));
    }
    // The error is returned rather than checked here, since some tests expect the pixels to fail.
    // Close must succeed in both cases.
    ZUtils::ErrorCode e = file.WTRegion(written, -1, 0, 0, nullptr);
    EXPECT_FALSE(file.Close());
    // Copied out because file is local to this function. It is the batch size, not the size of a
    // shorter last batch: 1760 for an image of 2000 rows.
    lastBatch = static_cast<ExrFileData*>(file.data())->lastBatchRows;
    return e;
  }

  std::string header(const std::string& path) { return testsupport::runTool("exrheader " + path + " 2>&1"); }

  std::string attribute(const std::string& path, const char* name) {
    Imf::InputFile in(path.c_str());
    const auto* a = in.header().findTypedAttribute<Imf::StringAttribute>(name);
    return a ? a->value() : "<none>";
  }

  // Parses the file into a recorder and hands the recorder to the caller. The file is closed
  // before the return, so tests look only at what the recorder kept.
  std::unique_ptr<ExrfRecorder> read(const std::string& path) {
    auto r = std::make_unique<ExrfRecorder>();
    ExrFile file;
    EXPECT_FALSE(file.Open(path.c_str()));
    const ZUtils::ErrorCode e = file.ParseFile(r.get());
    EXPECT_FALSE(e) << e.toString().ptr();
    (void)file.Close();
    return r;
  }

  ZUtils::RenderRegionData region;
  ZUtils::RenderRegionData* written = &region;  // the region write() writes
  testsupport::TempFolder dir;
  int lastBatch = 0;
};

// Makes chosen channels of a region from the stored channels of a twin, and
// counts the rows asked for.
class TwinRows : public ZUtils::RegionRowSource {
 public:
  // Holds the twin by reference, so the twin must outlive the source. The made channels are given
  // by index.
  TwinRows(ZUtils::RenderRegionData& twin, std::vector<int> made) : twin(twin), made(std::move(made)) {}
  bool makesChannel(int channel) const override {
    return std::find(made.begin(), made.end(), channel) != made.end();
  }
  bool readRows(int channel, int y, int rows, float* out) override {
    // A read fails when its first row is at or past failAt. A batch that starts before failAt
    // succeeds even if it reaches beyond it.
    if (failAt >= 0 && y >= failAt) return false;
    // Floats per pixel: 3 for a colour, 1 for a float channel. The output is packed, so pixel k of
    // the request starts at out + k * floats, whatever row y the batch begins with.
    const int floats = ZUtils::channelTypeSize(twin.channels[channel].type) / 4;
    for (int64_t k = 0; k < int64_t(rows) * twin.width; ++k)
      std::memcpy(out + k * floats, twin.pixel(channel, int64_t(y) * twin.width + k), size_t(floats) * 4);
    // Counted per channel: two channels of 8 rows add up to 16. Comparing this with height times
    // channels shows whether rows were read twice or left out.
    rowsRead += rows;
    return true;
  }
  ZUtils::RenderRegionData& twin;
  std::vector<int> made;
  int failAt = -1;
  int64_t rowsRead = 0;
};

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, so callers comparing two files should also check the length.
std::string exrfBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ExrFileFixture, Scanline_ChannelsAndTypesAsExrheaderListsThem) {
  struct Case {
    int bits;
    const char* type;
  };
  for (const Case& c : {Case{16, "16-bit floating-point"}, Case{32, "32-bit floating-point"}}) {
    const std::string path = dir / ("b" + std::to_string(c.bits) + ".exr");
    ASSERT_FALSE(write(path, 0, c.bits));
    std::string expected;
    // OpenEXR keeps its channel list sorted by name with capitals before small letters, so the
    // expected order is not the order of the region's channels.
    for (const char* n : {"A", "B", "G", "R", "Z", "diffuse.B", "diffuse.G", "diffuse.R"})
      expected += std::string(n) + ", " + c.type + "\n";
    EXPECT_EQ(exrfChannelLines(header(path)), expected) << c.bits;
  }
  // Flag 0x40 keeps a channel in full float; integers are unsigned 32-bit in both depths.
  fill({{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
        {ZUtils::kChannelFloat, 300, "precise"},
        {ZUtils::kChannelInt, 130, "ids"}});
  // Set after fill() and before the write. The file asks for 16 bits, so only this flag can
  // explain the 32-bit float of "precise" below.
  region.channels[1].flags |= 0x40;
  const std::string path = dir / "mixed.exr";
  ASSERT_FALSE(write(path, 0, 16));
  EXPECT_EQ(exrfChannelLines(header(path)),
            "B, 16-bit floating-point\nG, 16-bit floating-point\nR, 16-bit floating-point\n"
            "ids, 32-bit unsigned integer\nprecise, 32-bit floating-point\n");
}

TEST_F(ExrFileFixture, Scanline_CompressionCodes) {
  struct Case {
    int code;
    const char* shown;
  };
  // A file with no code set must look like code 3, one zip block per line, while an explicit 0
  // must look like code 11, zip blocks of several lines.
  for (const Case& c : {Case{0, "zip, individual scanlines"}, Case{3, "zip, individual scanlines"},
                        Case{-1, "zip, multi-scanline blocks"}, Case{11, "zip, multi-scanline blocks"},
                        Case{9, "dwa, small scanline blocks"}, Case{10, "dwa, medium scanline blocks"}}) {
    // Adding 1 turns -1 into c0.exr and 0 into c1.exr, which keeps the minus sign out of the name
    // and still gives each case its own file.
    const std::string path = dir / ("c" + std::to_string(c.code + 1) + ".exr");
    // 0 leaves the default code 3; -1 stands for an explicit 0.
    ExrFile file;
    ASSERT_FALSE(file.Create(path.c_str()));
    ASSERT_FALSE(file.WriteHeader(16));
    if (c.code) file.setCompression(c.code < 0 ? 0 : c.code);
    ASSERT_FALSE(file.WTResolution(region.width, region.height, 1.0f));
    file.setDataWindowMode(2);
    ASSERT_FALSE(file.WTChannelInfoRegion(&region));
    ASSERT_FALSE(file.WTRegion(&region, -1, 0, 0, nullptr));
    ASSERT_FALSE(file.Close());
    EXPECT_NE(header(path).find(std::string("compression (type compression): ") + c.shown), std::string::npos)
        << c.code << "\n" << header(path);
  }
}

TEST_F(ExrFileFixture, Scanline_ChannelInfoParsesAsJson) {
  const std::string path = dir / "info.exr";
  ASSERT_FALSE(write(path));
  const std::string json = attribute(path, "zorvChannelInfo");
  // A real JSON parser reads the attribute, so broken quoting or a stray comma fails the test.
  // Sorting by index restores the region's order, since the keys come without a guaranteed one.
  const std::string printed = testsupport::runToolOnBytes(
      "python3 -c \"import json,sys; d=json.load(sys.stdin); "
      "[print(k, v['alias'], v['index'], v['flags'], v['type']) for k, v in sorted(d.items(), key=lambda e: "
      "e[1]['index'])]\"",
      json);
  // Each line holds name, alias, index, flags and type. Colour and Alpha have type 2 and Z type 1,
  // and the flags value 16384 is 0x4000.
  EXPECT_EQ(printed, "RGB color 126 0 16384 2\nAlpha 125 1 16384 2\nZ 117 2 16384 1\ndiffuse 200 3 16384 2\n");
}

TEST_F(ExrFileFixture, Scanline_PixelsAreTheRegionsInHalfAndAlphaIsTheMeanOfItsTriple) {
  const std::string path = dir / "px.exr";
  ASSERT_FALSE(write(path, 0, 16));
  Imf::InputFile in(path.c_str());
  const int w = region.width, h = region.height;
  std::map<std::string, std::vector<float>> got;
  Imf::FrameBuffer fb;
  for (const char* n : {"R", "G", "B", "A", "Z", "diffuse.R", "diffuse.G", "diffuse.B"}) {
    // The fill value differs from 0, so a channel the library did not write into cannot pass for
    // black pixels.
    got[n].assign(size_t(w) * h, -99.0f);
    fb.insert(n, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(got[n].data()), 4, size_t(w) * 4));
  }
  in.setFrameBuffer(fb);
  in.readPixels(0, h - 1);
  // Gives float j of pixel k in a channel. Pixels are numbered row by row, so k also indexes the
  // planes read from the file.
  auto component = [&](int channel, int k, int j) {
    return static_cast<const float*>(region.pixel(channel, k))[j];
  };
  for (int k = 0; k < w * h; ++k) {
    for (int j = 0; j < 3; ++j) {
      // The file holds halves that the library widens to float. Rounding the source through half
      // the same way allows an exact comparison without a tolerance.
      EXPECT_EQ(got[std::string(1, "RGB"[j])][size_t(k)], float(half(component(0, k, j)))) << k;
      EXPECT_EQ(got[std::string("diffuse.") + "RGB"[j]][size_t(k)], float(half(component(3, k, j)))) << k;
    }
    // The product with 0.33333334f is spelled out because dividing by 3 may differ in the last
    // bit, and the results are compared exactly.
    const float mean = (component(1, k, 0) + component(1, k, 1) + component(1, k, 2)) * 0.33333334f;
    EXPECT_EQ(got["A"][size_t(k)], float(half(mean))) << k;
    EXPECT_EQ(got["Z"][size_t(k)], float(half(component(2, k, 0)))) << k;
  }
}

TEST_F(ExrFileFixture, Scanline_ChannelNamingAndListing) {
  // Two depth channels keep their names.
  fill({{ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "zA"}, {ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "zB"}});
  ASSERT_FALSE(write(dir / "z2.exr"));
  EXPECT_EQ(exrfChannelLines(header(dir / "z2.exr")), "zA, 16-bit floating-point\nzB, 16-bit floating-point\n");

  // 0x200 drops a channel; with 0x20000 it is only listed.
  fill({{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
        {ZUtils::kChannelFloat, 301, "dropped"},
        {ZUtils::kChannelFloat, 302, "listed"}});
  // Bit 0x200 alone keeps a channel out of both the pixels and the JSON; the next line adds
  // 0x20000, which keeps the JSON entry.
  region.channels[1].flags |= 0x200;
  region.channels[2].flags |= 0x200 | 0x20000;
  ASSERT_FALSE(write(dir / "listed.exr"));
  EXPECT_EQ(exrfChannelLines(header(dir / "listed.exr")),
            "B, 16-bit floating-point\nG, 16-bit floating-point\nR, 16-bit floating-point\n");
  const std::string json = attribute(dir / "listed.exr", "zorvChannelInfo");
  EXPECT_EQ(json.find("dropped"), std::string::npos);
  // The index is 1, not 2: the dropped channel before it takes no number. The flags are the two
  // set above plus 0x4000, that is 0x24200.
  EXPECT_NE(json.find("\"listed\":{\"alias\":302,\"index\":1,\"flags\":" + std::to_string(0x20200 | 0x4000)),
            std::string::npos)
      << json;

  // DWA codes give non-colour data long component names.
  fill({{ZUtils::kChannelColor, 210, "normals"}});
  region.channels[0].flags |= 0x1000;
  // Both DWA codes must spell the components red, green and blue. With code 0 the channel
  // "diffuse" of the other tests gets R, G and B.
  for (int code : {9, 10}) {
    const std::string path = dir / ("n" + std::to_string(code) + ".exr");
    ASSERT_FALSE(write(path, 0, 16, code));
    EXPECT_EQ(exrfChannelLines(header(path)),
              "normals.blue, 16-bit floating-point\nnormals.green, 16-bit floating-point\n"
              "normals.red, 16-bit floating-point\n");
  }
}

TEST_F(ExrFileFixture, Scanline_RowBatchesHoldAboutTwoMebibytesOfWholeChunks) {
  // The results fit 2097152 / (100 x 12 bytes) = 1747 rows. Code 3 has one line per chunk and
  // keeps 1747, code 0 rounds up to chunks of 16 lines, 110 x 16 = 1760, and 500 rows are fewer
  // than one batch. In the last case the budget holds 1 row, which becomes a whole chunk of 256.
  EXPECT_EQ(ExrFileData::batchRows(100, 5000, 0), 1760);
  EXPECT_EQ(ExrFileData::batchRows(100, 500, 0), 500);
  EXPECT_EQ(ExrFileData::batchRows(100, 5000, 3), 1747);
  EXPECT_EQ(ExrFileData::batchRows(100000, 5000, 10), 256);
  // Code 4 has chunks of 32 lines, and 1747 rounds up to 55 x 32 = 1760. The 2000 rows are
  // therefore written as 1760 and then 240.
  fill({{ZUtils::kChannelFloat, 300, "mono"}}, 100, 2000);
  ASSERT_FALSE(write(dir / "tall.exr", 0, 32, 4));
  EXPECT_EQ(lastBatch, 1760);
  // Rows of a batch after the first land where they belong.
  Imf::InputFile in((dir / "tall.exr").c_str());
  std::vector<float> got(100 * 2000);
  Imf::FrameBuffer fb;
  fb.insert("mono", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(got.data()), 4, 400));
  in.setFrameBuffer(fb);
  in.readPixels(0, 1999);
  // The probes are the first pixel, one in row 1759 and one in row 1760, on both sides of the
  // batch border, and the last pixel of the image.
  for (int k : {0, 1759 * 100 + 3, 1760 * 100 + 5, 1999 * 100 + 99})
    EXPECT_EQ(got[size_t(k)], *static_cast<const float*>(region.pixel(0, k))) << k;
}

// Many channels share one batch budget, so a wide region of many elements
// holds a few rows of each rather than 2 MiB of every channel.
TEST_F(ExrFileFixture, Scanline_ABatchOfManyChannelsHoldsAboutEightMebibytesOfWholeChunks) {
  struct Case {
    int rows, width, floats, code, want;
  } cases[] = {
      {96, 1920, 43, 3, 25},       // one line a chunk
      {96, 1920, 43, 4, 32},       // rounded up to whole chunks of 32 lines
      {96, 1920, 43, 10, 96},      // a chunk larger than the budget: no cut
      {1760, 100, 4, 0, 1760},     // few channels: the rows as they were
      {96, 1000000, 43, 3, 1},     // at least one row
      {96, 1920, 0, 3, 96},        // no channel in the part
  };
  // The budget is 8388608 bytes over all floats of a row. For the first case that is 8388608 /
  // (1920 x 43 x 4) = 25.4, so 25 rows. The very wide case gives less than one row and is raised
  // to 1, and with no floats there is nothing to divide by.
  for (const Case& c : cases)
    EXPECT_EQ(ExrFileData::partBatchRows(c.rows, c.width, c.floats, c.code), c.want)
        << c.width << " x " << c.floats << ", code " << c.code;

  std::vector<ZvimgChannel> channels;
  // Fifteen colours and one float make 15 x 3 + 1 = 46 floats a pixel. A row of 3000 takes 552000
  // bytes, 15 rows fit, and the 40 rows go out as 15, 15 and 10.
  for (int i = 0; i < 15; ++i) channels.push_back({ZUtils::kChannelColor, 200 + i, "e" + std::to_string(i)});
  channels.push_back({ZUtils::kChannelFloat, 300, "mono"});
  fill(channels, 3000, 40);
  ASSERT_FALSE(write(dir / "many.exr", 0, 32, 3));
  EXPECT_EQ(lastBatch, 15);  // 8 MiB / (3000 x 46 floats)
  // Rows of every batch land where they belong.
  Imf::InputFile in((dir / "many.exr").c_str());
  std::vector<float> got(3000 * 40);
  Imf::FrameBuffer fb;
  fb.insert("mono", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(got.data()), 4, 4 * 3000));
  in.setFrameBuffer(fb);
  in.readPixels(0, 39);
  // Each pixel is checked, so a row shifted at either batch border would show. ASSERT stops at the
  // first difference instead of printing up to 120000.
  for (int64_t k = 0; k < 3000 * 40; ++k)
    ASSERT_EQ(got[size_t(k)], *static_cast<const float*>(region.pixel(15, k))) << k;
}

// A region whose channels a row source makes writes the same file as the
// region holding them, batch after batch; a failed read fails the write.
TEST_F(ExrFileFixture, Scanline_ChannelsMadeByRowsWriteTheFileOfTheWholeRegion) {
  const std::vector<ZvimgChannel> six = {{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
                                         {ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha"},
                                         {ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "Z"},
                                         {ZUtils::kChannelColor, 200, "diffuse"},
                                         {ZUtils::kChannelAColor, 301, "coverage"},
                                         {ZUtils::kChannelVector2, 202, "motion"}};
  struct Case {
    const char* name;
    std::vector<ZvimgChannel> channels;
    int w, h, kind, bits, code;
    std::vector<int> made;
    int failAt;
  } cases[] = {
      {"scanline, every channel but the beauty", six, 7, 5, 0, 16, 0, {1, 2, 3, 4, 5}, -1},
      {"multi-part, some channels", six, 9, 6, 2, 16, 3, {2, 4, 5}, -1},
      {"batches after the first", {{ZUtils::kChannelFloat, 300, "mono"}, {ZUtils::kChannelColor, 200, "diffuse"}},
       100, 2000, 0, 32, 4, {0, 1}, -1},
      {"a read that fails", {{ZUtils::kChannelFloat, 300, "mono"}}, 100, 2000, 0, 32, 4, {0}, 1760},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.channels, c.w, c.h);
    ZUtils::RenderRegionData rows;
    testsupport::fillZvimgRegion(rows, 0, 0, c.w, c.h, c.channels);
    for (const int i : c.made) {
      // Without storage the channel's pixels can come only from the source. The pointer is cleared
      // so that the region is not left with one to freed memory.
      delete rows.channels[i].storage;
      rows.channels[i].storage = nullptr;
    }
    // The full region serves twice: it is written as the reference file, and it is the twin whose
    // pixels the source hands out.
    TwinRows source(region, c.made);
    source.failAt = c.failAt;
    rows.rowSource = &source;
    const std::string whole = dir / "whole.exr", byRows = dir / "rows.exr";
    written = &region;
    ASSERT_FALSE(write(whole, c.kind, c.bits, c.code));
    written = &rows;
    const ZUtils::ErrorCode e = write(byRows, c.kind, c.bits, c.code);
    // Set back before the failure case leaves the loop body, because rows is destroyed at the end
    // of each pass and written would point to it.
    written = &region;
    if (c.failAt >= 0) {
      EXPECT_TRUE(e);
      continue;
    }
    ASSERT_FALSE(e) << e.toString().ptr();
    // Each row of each made channel is read exactly once. For the first case that is 5 rows x 5
    // channels = 25.
    EXPECT_EQ(source.rowsRead, int64_t(c.h) * int64_t(c.made.size()));
    const std::string a = exrfBytes(whole), b = exrfBytes(byRows);
    // Two files that could not be read would compare as equal empty strings; this check rules that
    // out.
    ASSERT_GT(a.size(), 0u);
    // Comparing inside EXPECT_TRUE prints only the two sizes on failure, where EXPECT_EQ would
    // print the binary contents.
    EXPECT_TRUE(a == b) << a.size() << " against " << b.size() << " bytes";
  }
}

TEST_F(ExrFileFixture, MultiPart_PartsPerElementAndTheirReadBack) {
  // These channels cover the grouping cases: colour and alpha share "rgba", depth and a plain
  // colour get parts of their own, a single float goes to "other", and a dotted name is split into
  // part "lights" and channels key.R, key.G and key.B.
  fill({{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
        {ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha"},
        {ZUtils::kChannelFloat, ZUtils::kChannelIdDepth, "Z"},
        {ZUtils::kChannelColor, 200, "diffuse"},
        {ZUtils::kChannelFloat, 301, "coverage"},
        {ZUtils::kChannelColor, 202, "lights.key"}});
  const std::string path = dir / "multi.exr";
  ASSERT_FALSE(write(path, 2));
  const std::string dump = header(path);
  // Part by part: its name and its channels.
  std::vector<std::string> parts;
  for (size_t at = dump.find("name (type string): \""); at != std::string::npos;
       at = dump.find("name (type string): \"", at + 1)) {
    // The searched text is 21 characters long including its opening quote, so at + 21 is the first
    // character of the name and q its closing quote.
    const size_t q = dump.find('"', at + 21);
    parts.push_back(dump.substr(at + 21, q - at - 21));
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"rgba", "depth", "diffuse", "other", "lights"}));
  EXPECT_NE(exrfChannelLines(dump).find("A, 16-bit floating-point\nB, 16-bit floating-point\nG, 16-bit "
                                        "floating-point\nR, 16-bit floating-point\nZ, 16-bit floating-point\n"
                                        "B, 16-bit floating-point\n"),
            std::string::npos)
      << dump;
  for (const char* n : {"coverage, 16-bit", "key.R, 16-bit", "key.G, 16-bit", "key.B, 16-bit"})
    EXPECT_NE(dump.find(std::string("\n    ") + n), std::string::npos) << n;

  // The tool splits it into single-part files it can read.
  const std::string split = dir / "split.exr";
  // The tool runs inside the temporary folder, so its pieces land there and can be counted by the
  // prefix of their names.
  testsupport::runTool("cd " + dir.path() + " && exrmultipart -separate -i " + path + " -o split 2>&1");
  int pieces = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("split", 0) == 0) {
      ++pieces;
      EXPECT_NE(header(e.path().string()).find("channels (type chlist)"), std::string::npos) << e.path();
    }
  EXPECT_EQ(pieces, 5);

  const auto r = read(path);
  EXPECT_EQ(r->kind, 2);
  // Each entry reads index, type, alias, flags and name. Single floats come back with the part in
  // front, as in depth.Z, while colour groups such as "diffuse" and "lights.key" keep their
  // written names.
  EXPECT_EQ(r->channels, (std::vector<std::string>{"0 2 126 16384 RGB color", "1 2 125 16384 Alpha",
                                                 "2 1 117 16384 depth.Z", "3 2 200 16384 diffuse",
                                                 "4 1 301 16384 other.coverage", "5 2 202 16384 lights.key"}));
}

TEST_F(ExrFileFixture, MultiPart_LibraryFileGroupsByPart) {
  const std::string path = dir / "lib_multi.exr";
  {
    // The inner scope ends the life of the output file, which completes it on disk before read()
    // opens it.
    const int w = 4, h = 3;
    std::vector<Imf::Header> headers;
    for (const char* name : {"beauty", "diffuse"}) {
      Imf::Header hd(w, h);
      // Parts of a multi-part file need a type and a name of their own; the reader takes its
      // channel names from the latter.
      hd.setName(name);
      hd.setType(Imf::SCANLINEIMAGE);
      for (const char* c : {"R", "G", "B"}) hd.channels().insert(c, Imf::Channel(Imf::FLOAT));
      headers.push_back(hd);
    }
    Imf::MultiPartOutputFile out(path.c_str(), headers.data(), 2);
    std::vector<float> px(size_t(w) * h * 3);
    // Pixels are interleaved triples with ascending values: px[0], px[1] and px[2] are R, G and B
    // of the first pixel. Both parts are written from the same buffer.
    for (size_t i = 0; i < px.size(); ++i) px[i] = float(i);
    for (int p = 0; p < 2; ++p) {
      Imf::OutputPart part(out, p);
      Imf::FrameBuffer fb;
      for (int c = 0; c < 3; ++c)
        fb.insert(std::string(1, "RGB"[c]), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c), 12, 12 * w));
      part.setFrameBuffer(fb);
      part.writePixels(h);
    }
  }
  const auto r = read(path);
  // The file has no channel information, so ids are assigned on reading. The first part's RGB
  // becomes the colour channel 126 whatever the part is called, the other gets 1000, and the flags
  // stay 0.
  EXPECT_EQ(r->channels, (std::vector<std::string>{"0 2 126 0 RGB color", "1 2 1000 0 diffuse"}));
  ASSERT_EQ(r->byChannel.count(1), 1u);
  EXPECT_EQ(r->byChannel.at(1).size(), 4u * 3 * 12);
  // Bytes 4 to 7 are the second float of the first pixel, its G, which was written as 1. This
  // shows that the components come back in the order R, G, B.
  float second;
  std::memcpy(&second, r->byChannel.at(1).data() + 4, 4);
  EXPECT_EQ(second, 1.0f);
}

TEST_F(ExrFileFixture, Tiled_TilesAndTheirRefusals) {
  // With tiles of 64 the 200 x 100 image has 4 x 2 tiles. The last column is 8 pixels wide and the
  // last row 36 high.
  fill(exrfFourChannels(), 200, 100);
  const std::string path = dir / "tiled.exr";
  ExrFile file(1);
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WriteHeader(32));
  ASSERT_FALSE(file.WTResolution(200, 100, 1.0f));
  ASSERT_FALSE(file.WTTileInfo(64, 64, 0));
  ASSERT_FALSE(file.WTChannelInfoRegion(&region));
  // Tiles come as regions of their own.
  auto tileRegion = [&](ZUtils::RenderRegionData& t, int x0, int y0, int x1, int y1) {
    t.releaseAll();
    testsupport::fillZvimgRegion(t, x0, y0, x1 - x0, y1 - y0, exrfFourChannels());
    for (int c = 0; c < 4; ++c)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          std::memcpy(t.pixel(c, int64_t(y - y0) * (x1 - x0) + (x - x0)), region.pixel(c, int64_t(y) * 200 + x),
                      size_t(ZUtils::channelTypeSize(region.channels[c].type)));
  };
  ZUtils::RenderRegionData t;
  // The size is that of a tile, but the region starts at x 10. A tile region must begin on the
  // tile grid, and the message names both rectangles.
  tileRegion(t, 10, 0, 74, 64);
  ZUtils::ErrorCode e = file.WTRegion(&t, -1, 0, 0, nullptr);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e.record()->message, "Region data ((10, 0)-(74, 64)) and tile size ((0, 0)-(64, 64)) do not match");
  // A tile of the lower row is cut at the image's edge, 100 - 64 = 36 rows. It is also written
  // before the upper ones, so tiles need not come in order.
  tileRegion(t, 128, 64, 192, 100);
  EXPECT_FALSE(file.WTRegion(&t, -1, 0, 0, nullptr));
  tileRegion(t, 192, 0, 200, 64);
  EXPECT_FALSE(file.WTRegion(&t, -1, 0, 0, nullptr));
  // The full 64 pixels from x 192 reach to 256, past the image's width of 200. Only the cut tile
  // above, ending at 200, is accepted.
  tileRegion(t, 192, 0, 256, 64);
  EXPECT_TRUE(file.WTRegion(&t, -1, 0, 0, nullptr));
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 4; ++tx) {
      // These two tiles were written above. With the other six the file has all eight, and the
      // refused regions must have left no trace in it.
      if ((tx == 2 && ty == 1) || (tx == 3 && ty == 0)) continue;
      tileRegion(t, tx * 64, ty * 64, std::min(200, tx * 64 + 64), std::min(100, ty * 64 + 64));
      ASSERT_FALSE(file.WTRegion(&t, -1, 0, 0, nullptr)) << tx << " " << ty;
    }
  ASSERT_FALSE(file.Close());
  const std::string dump = header(path);
  EXPECT_NE(dump.find("single level"), std::string::npos) << dump;
  EXPECT_NE(dump.find("tile size 64 by 64 pixels"), std::string::npos) << dump;

  Imf::TiledInputFile in(path.c_str());
  std::vector<float> rgb(200 * 100 * 3), a(200 * 100);
  Imf::FrameBuffer fb;
  for (int c = 0; c < 3; ++c)
    fb.insert(std::string(1, "RGB"[c]), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgb.data() + c), 12, 2400));
  fb.insert("A", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(a.data()), 4, 800));
  in.setFrameBuffer(fb);
  in.readTiles(0, in.numXTiles() - 1, 0, in.numYTiles() - 1);
  // The probes are the first pixel, (150, 70) and (130, 65) in the early lower tile, and (199, 99)
  // in the corner tile that is cut on both sides.
  for (int k : {0, 150 * 1 + 70 * 200, 199 + 99 * 200, 130 + 65 * 200}) {
    const auto* src = static_cast<const float*>(region.pixel(0, k));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[size_t(k) * 3 + c], src[c]) << k;
    const auto* al = static_cast<const float*>(region.pixel(1, k));
    EXPECT_EQ(a[size_t(k)], (al[0] + al[1] + al[2]) * 0.33333334f) << k;
  }
}

// A tile is copied whole, so a tile region's channels made by rows are
// filled from its source first; the file is the one of the filled region.
TEST_F(ExrFileFixture, Tiled_ChannelsMadeByRowsAreFilledBeforeTheTile) {
  // The image is a single 8 x 8 tile. The result of WTRegion is returned so that the failing
  // source can be checked as well.
  const auto writeTile = [&](ZUtils::RenderRegionData& r, const std::string& path) {
    ExrFile file(1);
    EXPECT_FALSE(file.Create(path.c_str()));
    EXPECT_FALSE(file.WriteHeader(32));
    EXPECT_FALSE(file.WTResolution(8, 8, 1.0f));
    EXPECT_FALSE(file.WTTileInfo(8, 8, 0));
    EXPECT_FALSE(file.WTChannelInfoRegion(&r));
    const ZUtils::ErrorCode e = file.WTRegion(&r, -1, 0, 0, nullptr);
    EXPECT_FALSE(file.Close());
    return e;
  };
  fill(exrfFourChannels(), 8, 8);
  ASSERT_FALSE(writeTile(region, dir / "whole.exr"));
  // -1 lets the reads succeed and 0 makes the first one fail. Only channels 2 and 3, Z and
  // diffuse, lose their storage.
  for (const int failAt : {-1, 0}) {
    SCOPED_TRACE(failAt);
    ZUtils::RenderRegionData rows;
    testsupport::fillZvimgRegion(rows, 0, 0, 8, 8, exrfFourChannels());
    for (const int i : {2, 3}) {
      delete rows.channels[i].storage;
      rows.channels[i].storage = nullptr;
    }
    TwinRows source(region, {2, 3});
    source.failAt = failAt;
    rows.rowSource = &source;
    const ZUtils::ErrorCode e = writeTile(rows, dir / "rows.exr");
    // The source is detached whether the fill succeeds or fails, unlike the scanline way, where
    // the rows are read batch by batch.
    EXPECT_EQ(rows.rowSource, nullptr);
    if (failAt >= 0) {
      EXPECT_TRUE(e);
      continue;
    }
    ASSERT_FALSE(e) << e.toString().ptr();
    EXPECT_EQ(source.rowsRead, 2 * 8);
    EXPECT_TRUE(exrfBytes(dir / "whole.exr") == exrfBytes(dir / "rows.exr"));
  }
}

TEST_F(ExrFileFixture, Tiled_VariableBucketsAndEmptyColourNames) {
  fill({{ZUtils::kChannelColor, 200, ""}}, 8, 8);
  const std::string path = dir / "var.exr";
  ExrFile file(1);
  ASSERT_FALSE(file.Create(path.c_str()));
  ASSERT_FALSE(file.WTResolution(8, 8, 1.0f));
  // The last argument asks for variable buckets. It is accepted here and refused only when pixels
  // arrive, so the header can still be looked at.
  ASSERT_FALSE(file.WTTileInfo(8, 8, 1));
  ASSERT_FALSE(file.WTChannelInfoRegion(&region));
  // The header exists as soon as WTChannelInfoRegion has run, before a pixel is written. Its
  // channels are listed in sorted order, hence B, G, R.
  Imf::Header* h = file.data()->firstHeader();
  ASSERT_TRUE(h);
  std::string names;
  for (auto it = h->channels().begin(); it != h->channels().end(); ++it) names += std::string(it.name()) + " ";
  EXPECT_EQ(names, ".B .G .R ");
  // The second call must report the same error again, with the reason still attached as its cause,
  // rather than act on a half-opened file.
  for (int i = 0; i < 2; ++i) {
    const ZUtils::ErrorCode e = file.WTRegion(&region, -1, 0, 0, nullptr);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e.record()->message, "Error creating OpenExr file") << i;
    ASSERT_TRUE(e.record()->cause);
    EXPECT_STREQ(e.record()->cause->message, "Tiled OpenExr does not support variable bucket size") << i;
  }
  (void)file.Close();
  // The refusal comes before the output is left on disk, so no empty file stays behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ExrFileFixture, Reader_GroupsOfAWrittenFileInWrittenOrder) {
  const std::string path = dir / "r.exr";
  RawCameraInfo camera;
  // Each of the 16 values is different and exact in binary, so a swapped row or column of the
  // matrix shows in the comparison below.
  for (int i = 0; i < 16; ++i) camera.transform[i] = float(i) + 0.5f;
  camera.projection = 2;
  camera.fieldOfView = 0.8f;
  camera.fNumber = 5.6f;
  ASSERT_FALSE(write(path, 0, 32, 0, &camera, "stamp line"));
  const auto r = read(path);
  EXPECT_EQ(r->channels, (std::vector<std::string>{"0 2 126 16384 RGB color", "1 2 125 16384 Alpha",
                                                 "2 1 117 16384 Z", "3 2 200 16384 diffuse"}));
  EXPECT_EQ(r->width, 7);
  // write() got code 0 and set nothing, so the reader reports the default code 3.
  EXPECT_EQ(r->compression, 3);
  EXPECT_EQ(r->bits, 32);
  // At 32 bits nothing is rounded, so colour channels come back byte for byte. Alpha is checked
  // apart because its triple was reduced to a mean.
  EXPECT_EQ(r->byChannel.at(0), testsupport::zvimgChannelBytes(region, 0));
  EXPECT_EQ(r->byChannel.at(3), testsupport::zvimgChannelBytes(region, 3));
  // Alpha comes back as three equal floats, the mean of the written triple.
  const std::string& alpha = r->byChannel.at(1);
  ASSERT_EQ(alpha.size(), 7u * 5 * 12);
  for (int k = 0; k < 35; ++k) {
    float v[3];
    std::memcpy(v, alpha.data() + k * 12, 12);
    const auto* src = static_cast<const float*>(region.pixel(1, k));
    EXPECT_EQ(v[0], (src[0] + src[1] + src[2]) * 0.33333334f);
    EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(v[2], v[0]);
  }
  EXPECT_EQ(r->region.wholeImage, -1);
  ASSERT_TRUE(r->hasCamera);
  // The whole record is compared, so fields left at their defaults must also survive the trip.
  EXPECT_EQ(std::memcmp(&r->camera, &camera, sizeof camera), 0);
  EXPECT_EQ(r->stampCalls, 0);
  ASSERT_EQ(r->attributes.count("stampText"), 1u);
  EXPECT_EQ(r->attributes.at("stampText"), "stamp line");
  EXPECT_EQ(r->zorvInfo.at("zorvrevision"), ZUtils::zorvRevisionText().ptr());

  // Without a camera the zero record is not reported.
  ASSERT_FALSE(write(dir / "nocam.exr"));
  EXPECT_FALSE(read(dir / "nocam.exr")->hasCamera);
}

TEST_F(ExrFileFixture, Reader_LibraryFileWithoutChannelInfo) {
  const std::string path = dir / "plain.exr";
  const int w = 3, h = 2;
  {
    // The image is 10 x 10, but pixels exist only in a 3 x 2 window at (2, 4). The reader must
    // take the image size from the first box and the region from the second.
    Imf::Header hd(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(9, 9)),
                   Imath::Box2i(Imath::V2i(2, 4), Imath::V2i(2 + w - 1, 4 + h - 1)));
    for (const char* c : {"R", "G", "B", "A", "Z", "diffuse.R", "diffuse.G", "diffuse.B"})
      hd.channels().insert(c, Imf::Channel(Imf::FLOAT));
    // The reader puts its own revision text in place of this one, as the check below shows, while
    // other entries such as host pass through.
    hd.insert("zorvInfo/zorvrevision", Imf::StringAttribute("someone else's build"));
    hd.insert("zorvInfo/host", Imf::StringAttribute("farm"));
    Imf::OutputFile out(path.c_str(), hd);
    std::vector<float> px(size_t(w) * h, 0.5f);
    Imf::FrameBuffer fb;
    // All eight channels read the same plane of 0.5. The base is moved back by (2 + 4 * 3) * 4 =
    // 56 bytes, so that pixel (2, 4) falls on px[0].
    for (auto it = hd.channels().begin(); it != hd.channels().end(); ++it)
      fb.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data()) - (2 + 4 * w) * 4, 4, 4 * w));
    out.setFrameBuffer(fb);
    out.writePixels(h);
  }
  const auto r = read(path);
  EXPECT_EQ(r->channels, (std::vector<std::string>{"0 2 126 0 RGB color", "1 2 125 0 Alpha", "2 1 117 0 Z",
                                                 "3 2 1000 0 diffuse"}));
  EXPECT_EQ(r->zorvInfo.at("zorvrevision"), ZUtils::zorvRevisionText().ptr());
  EXPECT_EQ(r->zorvInfo.at("host"), "farm");
  EXPECT_EQ(r->region.wholeImage, 0);
  EXPECT_EQ(r->region.x, 2);
  EXPECT_EQ(r->region.y, 4);
  EXPECT_EQ(r->region.width, w);
  EXPECT_EQ(r->region.height, h);
  EXPECT_EQ(r->width, 10);
  EXPECT_EQ(r->data.begin()->first.substr(0, 0), "");
  // The key has a one-digit channel index first and then x, y, width and height, so the searched
  // text must begin at position 1.
  for (const auto& [key, bytes] : r->data) EXPECT_EQ(key.find(" 2 4 3 2 "), 1u) << key;
}

TEST_F(ExrFileFixture, Reader_ListedOnlyChannelHasNoPixels) {
  fill({{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"}, {ZUtils::kChannelFloat, 302, "listed"}});
  // With both bits the channel appears in the header's JSON but has no pixels in the file. The
  // reader must announce it and deliver no data for it.
  region.channels[1].flags |= 0x200 | 0x20000;
  ASSERT_FALSE(write(dir / "lo.exr"));
  const auto r = read(dir / "lo.exr");
  EXPECT_EQ(r->channels,
            (std::vector<std::string>{"0 2 126 16384 RGB color", "1 1 302 " + std::to_string(0x24200) + " listed"}));
  EXPECT_EQ(r->byChannel.count(0), 1u);
  EXPECT_EQ(r->byChannel.count(1), 0u);
}

TEST_F(ExrFileFixture, Scanline_RegionOfAnotherSizeIsRefused) {
  ExrFile file;
  ASSERT_FALSE(file.Create((dir / "size.exr").c_str()));
  // The header is told a width of 8 while the region is 7 wide. The mismatch is reported when the
  // pixels are handed over, and the file must be gone after Close.
  ASSERT_FALSE(file.WTResolution(8, 5, 1.0f));
  ASSERT_FALSE(file.WTChannelInfoRegion(&region));
  const ZUtils::ErrorCode e = file.WTRegion(&region, -1, 0, 0, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.code(), -1);
  (void)file.Close();
  EXPECT_FALSE(std::filesystem::exists(dir / "size.exr"));
}

// --- SaveEXRFile ---

TEST_F(ExrFileFixture, SaveEXRFile_TheRenderImageRoadOfTheWriter) {
  testsupport::ZvimgWriter writer(&region);
  writer.writer.setCropRegion({-1, 0, 0, region.width, region.height});
  // The qualified name calls the setter of RawImageSettingsPart itself, whatever the writer class
  // declares under the same name.
  writer.writer.RawImageSettingsPart::setBitsPerChannel(16);
  ASSERT_FALSE(writer.writer.write((dir / "road.exr").c_str(), -1, &region, ZUtils::kWriteRenderImageExr, 0));
  const auto r = read(dir / "road.exr");
  EXPECT_EQ(r->channels.size(), 4u);
  // Host and owner are not set in this test; they come from ZvimgWriter, and finding them here
  // shows that the writer passes its settings on to the file.
  EXPECT_EQ(r->zorvInfo.at("host"), "tester");
  EXPECT_EQ(r->attributes.at("owner"), "test");
  EXPECT_TRUE(r->hasCamera);
}

TEST_F(ExrFileFixture, SaveEXRFile_Failures) {
  struct Case {
    const char* name;
    int code;
    const char* message;
  };
  // Renderer information that clashes with an attribute of another type fails in a tiled header.
  {
    testsupport::ZvimgWriter writer(&region);
    writer.writer.setLayout(1);
    writer.writer.setVariableTileSize(0);
    // The value 5 creates zorvInfo/host as a number. The renderer information then wants to store
    // a string under that name, which the header refuses.
    writer.writer.setExtraAttributes("zorvInfo/host=5");
    const ZUtils::ErrorCode e = SaveEXRFile((dir / "info.exr").c_str(), &writer.writer, &writer.writer, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.code(), -6);
    EXPECT_STREQ(e.record()->message, "Error writing Zorv information.");
  }
  for (const Case& c : {Case{"size.exr", -4, "Error writing render region to raw image file."},
                        Case{"missing/folder/x.exr", -4, "Error writing render region to raw image file."}}) {
    testsupport::ZvimgWriter writer(&region);
    // One case fails because the region is narrower than the declared width, the other because its
    // folder does not exist. Both must give the same outer code and message.
    if (std::string(c.name) == "size.exr") writer.writer.setWidth(region.width + 1);
    const ZUtils::ErrorCode e = SaveEXRFile((dir / c.name).c_str(), &writer.writer, &writer.writer, 0);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.code(), c.code) << c.name;
    EXPECT_STREQ(e.record()->message, c.message) << c.name;
    // The library's reason stays below for whoever reports the failure.
    ASSERT_NE(e.record()->cause, nullptr) << c.name;
    EXPECT_NE(e.record()->cause->message[0], '\0') << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / c.name));
  }
}

}  // namespace

namespace {

TEST_F(ExrFileFixture, Scanline_ColourCorrectionsAndHalfResolutionContent) {
  fill({{ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color"},
        {ZUtils::kChannelFloat, 300, "half"}},
       6, 4);
  // The channel's real content is its upper left quarter, 3 x 2 pixels in rows that are still 6
  // long. The writer repeats each of them over a 2 x 2 block.
  region.channels[1].flags |= ZUtils::kChannelHalfRes | ZUtils::kChannelHalfResRepeat;
  testsupport::ZvimgDoubler doubler;
  // The list holds plain pointers, so doubler has to live until the file is closed. The inner
  // scope below sees to that and also completes the file before it is read.
  ColCor* list[] = {&doubler};
  const std::string path = dir / "cc.exr";
  {
    ExrFile file;
    ASSERT_FALSE(file.Create(path.c_str()));
    ASSERT_FALSE(file.WriteHeader(32));
    ASSERT_FALSE(file.WTResolution(6, 4, 1.0f));
    file.setDataWindowMode(2);
    ASSERT_FALSE(file.setColorCorrections(1, 1, list));
    ASSERT_FALSE(file.WTChannelInfoRegion(&region));
    ASSERT_FALSE(file.WTRegion(&region, -1, 1, 0, nullptr));
    ASSERT_FALSE(file.Close());
  }
  // The correction is begun and ended once for the whole write, not once per row or channel.
  EXPECT_EQ(doubler.begins, 1);
  EXPECT_EQ(doubler.ends, 1);
  Imf::InputFile in(path.c_str());
  std::vector<float> r(24), h(24);
  Imf::FrameBuffer fb;
  fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), 4, 24));
  fb.insert("half", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(h.data()), 4, 24));
  in.setFrameBuffer(fb);
  in.readPixels(0, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const int k = y * 6 + x;
      // Only the colour channel is doubled; the float channel must come through without the
      // correction.
      EXPECT_EQ(r[size_t(k)], 2 * static_cast<const float*>(region.pixel(0, k))[0]) << k;
      // For pixel (5, 3) the source is (3 / 2) * 6 + 5 / 2 = 6 + 2 = 8, the third pixel of the
      // second stored row.
      EXPECT_EQ(h[size_t(k)], *static_cast<const float*>(region.pixel(1, (y / 2) * 6 + x / 2))) << k;
    }
}

}  // namespace
