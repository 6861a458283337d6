// The TGA, SGI and PIC readers against Pillow and ImageMagick on real files and conversions of a
// real image, the PIC writer's files read back, and small files for the cases no tool writes.
#include "utils/imagefile/tga_sgi_pic_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "support/run_tool.h"
#include "support/writer_test_region.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_writers.h"
#include "utils/renderimage/render_region_data.h"

namespace {

using testsupport::RecordingImgBuffer;

// The sink's packed pixels as RGBA bytes, row by row.
std::string tspRGBA(const RecordingImgBuffer& sink) {
  std::string out;
  out.reserve(sink.packed.size() * 4);
  for (uint32_t v : sink.packed) {
    // The sink packs a pixel as alpha, red, green, blue from the top byte down, so alpha is
    // shifted out last: 0x07c8c8c8 becomes the bytes C8 C8 C8 07.
    out += char(v >> 16 & 255);
    out += char(v >> 8 & 255);
    out += char(v & 255);
    out += char(v >> 24);
  }
  return out;
}

// The brace list makes a string of exactly two characters, so a zero byte survives: 300 gives 2C
// 01 and 0 gives two NULs.
std::string tspLE16(int v) { return std::string{char(v & 255), char(v >> 8 & 255)}; }

// An 18-byte TGA header.
std::string tspTGAHeader(int mapType, int type, int mapLength, int entryBits, int w, int h, int depth,
                         int descriptor) {
  // The first byte, an image id length of 0, means the colour map or the pixels follow the 18
  // bytes directly. Every sum starts from a std::string, so callers can append stored bytes with +
  // and literals.
  return std::string{0, char(mapType), char(type)} + tspLE16(0) + tspLE16(mapLength) + char(entryBits) +
         tspLE16(0) + tspLE16(0) + tspLE16(w) + tspLE16(h) + char(depth) + char(descriptor);
}

// Goes through the general LoadImageFile; tests that call LoadTGAFile, LoadSGIFile or LoadPICFile
// reach one format's loader directly. The result converts to true on an error, hence the
// ASSERT_FALSE around it.
ZUtils::ErrorCode tspLoad(const std::string& path, RecordingImgBuffer& sink, IMGINFO* info = nullptr) {
  return LoadImageFile(path.c_str(), nullptr, nullptr, &sink, info);
}

class TgaSgiPicReaders : public testing::Test {
 protected:
  // The "!" in the size makes ImageMagick ignore the aspect ratio, so the image is exactly 64 x
  // 48, which the 16-bit SGI test relies on for its byte count. A failed assertion here keeps the
  // test body from running.
  void SetUp() override {
    image = dir.file("img.png");
    ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" +
                                   testsupport::assimpModel("3DS/IMAGE1.jpg") + "' -resize 64x48! '" + image +
                                   "'"))
        << "scripts/install-deps";
  }
  // The options come after the input, so they act on the image already read, and the extension of
  // the name picks the output format. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value.
  std::string convert(const char* options, const char* name) {
    const std::string out = dir.file(name);
    EXPECT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" + image + "' " + options + " '" +
                                   out + "'"));
    return out;
  }

  testsupport::ScratchDir dir;
  std::string image;
};

TEST_F(TgaSgiPicReaders, RealFilesAndConversionsEqualPillow) {
  // The last file gets an alpha ramp, column over width, running from 0 to 63/64. Alpha that is
  // dropped, constant or taken from the wrong column therefore shows up in the comparison.
  const std::string files[] = {
      testsupport::assimpModel("Collada/duckCM.tga"),
      testsupport::assimpModel("SMD/holygrail.tga"),
      testsupport::pythonTestImage("python.sgi"),
      convert("-compress RLE", "rle.tga"),
      convert("-type Palette", "palette.tga"),
      convert("-alpha on -channel A -fx 'i/w' +channel -compress RLE", "alpha_rle.sgi"),
  };
  for (const std::string& path : files) {
    ASSERT_TRUE(testsupport::fileThere(path)) << path;
    RecordingImgBuffer sink;
    IMGINFO info;
    const ZUtils::ErrorCode e = tspLoad(path, sink, &info);
    ASSERT_FALSE(e) << path << ": " << e.toString().ptr();
    EXPECT_EQ(info.width, sink.width);
    EXPECT_EQ(info.height, sink.height);
    // Pillow is asked for RGBA whatever the file holds, so a file without alpha must reach the
    // sink as opaque.
    const std::string want = testsupport::pillowPixels(path, "RGBA");
    ASSERT_EQ(want.size(), size_t(sink.width) * sink.height * 4) << path;
    EXPECT_TRUE(tspRGBA(sink) == want) << path;
  }
}

TEST_F(TgaSgiPicReaders, SixteenBitSgiKeepsTheHighByte) {
  const std::string path = convert("-depth 16", "deep.sgi");
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_FALSE(tspLoad(path, sink, &info));
  // Three channels of 16 bits: the info describes the file, although the sink's pixels are
  // compared at 8 bits per channel.
  EXPECT_EQ(info.bitsPerPixel, 48);
  const std::string deep = testsupport::runTool(std::string(testsupport::kConvert) + " '" + path +
                                                "' -endian MSB -depth 16 rgb:-");
  ASSERT_EQ(deep.size(), size_t(64 * 48 * 6));
  std::string want;
  // Each pixel is six bytes, high byte first, so offsets 0, 2 and 4 are the high bytes. A sample
  // of 12FF must give 12; rounding to the nearest 8-bit value would give 13 and fail.
  for (size_t i = 0; i < deep.size(); i += 6) want += std::string{deep[i], deep[i + 2], deep[i + 4], '\xff'};
  EXPECT_TRUE(tspRGBA(sink) == want);
}

TEST(TgaSgiPicWriterFiles, PicFilesReadBackAsWritten) {
  class Options : public ImageWriterOptionsInterface {
   public:
    PluginBase* getOwner() override { return nullptr; }
  };
  // The loop runs the same region without and with its extra channel; the channel index is 1 with
  // alpha and -1 without.
  for (const bool alpha : {false, true}) {
    ZUtils::RenderRegionData region;
    Options options;
    testsupport::fillWriterTestRegion(region, 131, 37, {{ZUtils::kChannelIdAlpha, "Alpha"}});
    region.addInterface(&options, 0);
    testsupport::ScratchDir dir;
    const std::string path = dir.file("w.pic");
    ASSERT_FALSE(SavePICFile_pb(path.c_str(), &region, 0, alpha ? 1 : -1, 0));
    const std::vector<float> floats = testsupport::writerTestFloats(region, 0, alpha ? 1 : -1);
    // The region was given a pointer to options, which is declared later and so destroyed first.
    // Removing the interface here keeps the region from holding a dangling pointer when the scope
    // ends.
    region.removeInterface(&options);
    std::string want = testsupport::writerQ8Bytes(floats);
    // Without alpha the expected bytes are RGB triples, so an FF is put after each one to match
    // the four bytes per pixel of tspRGBA.
    if (!alpha) {
      std::string withAlpha;
      for (size_t i = 0; i < want.size(); i += 3) withAlpha += want.substr(i, 3) + "\xff";
      want = withAlpha;
    }
    RecordingImgBuffer sink;
    IMGINFO info;
    ASSERT_FALSE(LoadPICFile(path.c_str(), &sink, &info));
    // Four channels are expected in both passes: the writer's file reads back with an alpha
    // channel even when none was passed to it.
    EXPECT_EQ(info.channels, 4);
    EXPECT_TRUE(tspRGBA(sink) == want) << alpha;
  }
}

TEST(TgaSgiPicSmallFiles, PicRunsAndMissingAlpha) {
  testsupport::ScratchDir dir;
  // 300 pixels in one mixed run-length packet of red, green and blue: 128 with a 16-bit count of
  // 256, then a short repeat of 44 (n - 127 = 44).
  std::string pic(104, '\0');
  std::memcpy(&pic[0], "\x53\x80\xf6\x34", 4);
  std::memcpy(&pic[88], "PICT", 4);
  pic[92] = 0x01, pic[93] = 0x2c, pic[95] = 1;  // 300 x 1
  // The explicit length is needed because the literal starts with a NUL, at which a plain C string
  // would end.
  pic += std::string("\x00\x08\x02\xe0", 4);
  // The count bytes 01 00 are 256, high byte first, and AB is 171, so 171 - 127 = 44. Together
  // they fill the row of 300 exactly.
  const std::string good = pic + std::string("\x80\x01\x00\x11\x22\x33", 6) + "\xab\x44\x55\x66";
  const std::string path = dir.file("runs.pic");
  testsupport::writeBytes(path, good);
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_FALSE(tspLoad(path, sink, &info));
  EXPECT_EQ(info.channels, 3);
  // The top byte is 0, not FF: with no alpha channel in the file this reader leaves the packed
  // alpha at zero and reports three channels.
  for (int x = 0; x < 300; ++x) ASSERT_EQ(sink.packedAt(x, 0), x < 256 ? 0x00112233u : 0x00445566u) << x;

  // A run reaching past the row, and a row cut short, are read errors that free the sink.
  for (const std::string& bad : {pic + std::string("\x80\x01\x2d\x11\x22\x33", 6), pic + "\x05\x01\x02"}) {
    // The first bad row asks for 0x012D = 301 pixels where 300 fit; the second ends after two
    // bytes of pixel data. A new sink for each makes the allocated flag speak for that load alone.
    testsupport::writeBytes(path, bad);
    RecordingImgBuffer s;
    EXPECT_EQ(tspLoad(path, s).code(), 2);
    EXPECT_FALSE(s.allocated);
  }
}

TEST(TgaSgiPicSmallFiles, TgaAndSgiDecisions) {
  testsupport::ScratchDir dir;
  const struct {
    const char* name;
    std::string bytes;
    // In this table 3 marks a file refused for what it declares or indexes, and 2 one whose data
    // ends early: short.tga needs 2 x 2 x 3 = 12 bytes and has 3.
    int code;
    // Five-bit values widen to eight bits, so 16 becomes 0x84 and 31 becomes 0xFF. Both 16-bit
    // pixels have their top bit clear and still come out opaque.
    std::vector<uint32_t> pixels;
  } cases[] = {
      // 16-bit 5-5-5 pixels, bottom-up, right to left: the first stored pixel lands at the right.
      {"p16.tga",
       tspTGAHeader(0, 2, 0, 0, 2, 1, 16, 0x10) + tspLE16(31 << 10 | 16) + tspLE16(0x7fff),
       0,
       {0xffffffffu, 0xffff0084u}},
      // A colour map of 15-bit entries indexed by bytes; the 2 rows top-down.
      {"map15.tga",
       tspTGAHeader(1, 1, 2, 15, 1, 2, 8, 0x20) + tspLE16(31 << 5) + tspLE16(31) + std::string("\x01\x00", 2),
       0,
       {0xff0000ffu, 0xff00ff00u}},
      {"index.tga", tspTGAHeader(1, 1, 1, 24, 1, 1, 8, 0) + "\x01\x02\x03" + "\x01", 3, {}},
      {"type4.tga", tspTGAHeader(0, 4, 0, 0, 1, 1, 8, 0) + "\x01", 3, {}},
      {"short.tga", tspTGAHeader(0, 2, 0, 0, 2, 2, 24, 0) + "\x01\x02\x03", 2, {}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    testsupport::writeBytes(path, c.bytes);
    RecordingImgBuffer sink;
    EXPECT_EQ(LoadTGAFile(path.c_str(), &sink, nullptr).code(), c.code) << c.name;
    if (c.code == 0) EXPECT_EQ(sink.packed, c.pixels) << c.name;
  }

  // SGI with two channels, verbatim: grey and alpha.
  std::string sgi(512, '\0');
  sgi[0] = 0x01, sgi[1] = char(0xda), sgi[3] = 1, sgi[5] = 2, sgi[7] = 2, sgi[9] = 1, sgi[11] = 2;
  // SGI stores whole planes, not pixels: 0A C8 is the grey of both pixels and FF 07 their alpha,
  // hence 0xff0a0a0a and 0x07c8c8c8.
  sgi += std::string("\x0a\xc8\xff\x07", 4);
  const std::string path = dir.file("grey_alpha.sgi");
  testsupport::writeBytes(path, sgi);
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_FALSE(tspLoad(path, sink, &info));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(sink.packed, (std::vector<uint32_t>{0xff0a0a0au, 0x07c8c8c8u}));
  // Run-length tables that the file cannot hold are refused before they are read.
  std::string rle = sgi.substr(0, 512);
  // The height becomes 65535. With two channels and two 4-byte table entries per row, the tables
  // would need 65535 x 2 x 8 = 1048560 bytes, while the file has 512.
  rle[2] = 1, rle[8] = char(0xff), rle[9] = char(0xff);
  testsupport::writeBytes(path, rle);
  EXPECT_EQ(LoadSGIFile(path.c_str(), &sink, nullptr).code(), 3);
}

TEST(TgaSgiPicSmallFiles, HeadersOnly) {
  testsupport::ScratchDir dir;
  const std::string tga = dir.file("h.tga"), sgi = dir.file("h.sgi");
  // The file is the bare 18-byte header with no pixel behind it, so success shows that reading the
  // header does not touch the pixel data.
  testsupport::writeBytes(tga, tspTGAHeader(0, 2, 0, 0, 7, 5, 32, 0));
  IMGINFO info;
  ASSERT_FALSE(LoadImageHeader(tga.c_str(), &info));
  EXPECT_EQ(info.width, 7);
  EXPECT_EQ(info.height, 5);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.channels, 4);
  ASSERT_FALSE(LoadImageHeader(testsupport::pythonTestImage("python.sgi").c_str(), &info));
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bitsPerPixel, 32);
  testsupport::writeBytes(sgi, "");
  // An empty file gives 3 from the header reader, not the 2 that cut-off pixel data gives
  // elsewhere in these tests.
  EXPECT_EQ(LoadSGIHeader(sgi.c_str(), &info).code(), 3);
}

}  // namespace
