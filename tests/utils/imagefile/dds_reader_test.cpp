// The DDS reader against ImageMagick's own decode of the files it writes, and small files for the
// block, mask and format cases no tool here writes.
#include "utils/imagefile/dds_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "support/run_tool.h"
#include "utils/imagefile/image_file.h"

namespace {

using testsupport::RecordingImgBuffer;

// Writes the bytes lowest first whatever the machine's own order. The braces build the string from
// single characters, so zero bytes are kept.
std::string ddsLE32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string ddsLE16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// The members follow the order in which the header stores them. A null fourCC is written as four
// zero bytes, for formats described by bit count and masks.
struct DdsFormat {
  uint32_t flags;
  const char* fourCC;  // or null
  uint32_t bits, r, g, b, a;
};

// Builds just the 128-byte header, to which the caller appends the pixel data. Height comes before
// width. The pixel format starts at byte 76 and both paddings are computed from the current
// length, so the fields before it must not grow past 76 bytes or the unsigned subtraction wraps.
std::string ddsFile(int w, int h, const DdsFormat& f, uint32_t headerFlags = 0x1007) {
  std::string s = "DDS " + ddsLE32(124) + ddsLE32(headerFlags) + ddsLE32(uint32_t(h)) + ddsLE32(uint32_t(w));
  s += std::string(76 - s.size(), '\0');
  s += ddsLE32(32) + ddsLE32(f.flags) + (f.fourCC ? std::string(f.fourCC, 4) : ddsLE32(0)) + ddsLE32(f.bits) +
       ddsLE32(f.r) + ddsLE32(f.g) + ddsLE32(f.b) + ddsLE32(f.a);
  s += std::string(128 - s.size(), '\0');
  return s;
}

// A colour block: endpoints and one 2-bit index for every pixel.
std::string ddsColourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
  // Index 0 is in the lowest two bits and belongs to pixel (0, 0). Indices of 0 paint the whole
  // block with the first endpoint.
  return ddsLE16(c0) + ddsLE16(c1) + ddsLE32(indices);
}

ZUtils::ErrorCode ddsLoad(const std::string& path, RecordingImgBuffer& sink) {
  return LoadDDSFile(path.c_str(), &sink, nullptr);
}

TEST(DdsReader, ImageMagickFilesDecodeLikeImageMagick) {
  testsupport::ScratchDir dir;
  const std::string image = dir.file("img.png");
  // The alpha ramp runs from top to bottom, so the files carry changing alpha as well as colour.
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" +
                                 testsupport::assimpModel("3DS/IMAGE1.jpg") +
                                 "' -resize 64x48! -alpha on -channel A -fx 'j/h' +channel '" + image + "'"))
      << "scripts/install-deps";
  const struct {
    const char* compression;
    // Largest difference allowed in levels of 255. The compressed files have interpolated colours
    // that two decoders may round differently, while the uncompressed one must match exactly.
    int tolerance;
  } cases[] = {{"dxt1", 2}, {"dxt5", 2}, {"none", 0}};
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.compression) + ".dds");
    ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" + image +
                                   "' -define dds:compression=" + c.compression + " -define dds:mipmaps=0 '" +
                                   path + "'"));
    const std::string want =
        testsupport::runTool(std::string(testsupport::kConvert) + " '" + path + "' -depth 8 rgba:-");
    // Stops here if the tool failed or gave short output, because the loop below indexes 64 x 48 x
    // 4 = 12288 bytes without further checks.
    ASSERT_EQ(want.size(), size_t(64 * 48 * 4)) << c.compression;
    RecordingImgBuffer sink;
    IMGINFO info;
    ASSERT_FALSE(LoadDDSFile(path.c_str(), &sink, &info)) << c.compression;
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const ZUtils::AColor p = sink.at(x, y);
        for (int k = 0; k < 4; ++k) {
          // The sink holds floats from 0 to 1, so they are rounded back to bytes. The cast to
          // uint8_t matters where char is signed: byte 200 would otherwise read as -56.
          const int got = int(std::lround(p[k] * 255.0f)),
                    expected = uint8_t(want[size_t(y * 64 + x) * 4 + k]);
          // Keeping the worst difference gives one message per file instead of thousands.
          worst = std::max(worst, std::abs(got - expected));
        }
      }
    EXPECT_LE(worst, c.tolerance) << c.compression;
  }
}

// Each case is a complete file with the expected code and its first two pixels. In the DXT1 case 3
// | 2 << 2 gives pixel 0 index 3 and pixel 1 index 2. In the DXT5 case the alpha endpoints are 10
// and 200, and the byte 0x3e holds index 6 in its low three bits and 7 in the next three. The cut
// file has one block where 8 x 8 pixels need four.
TEST(DdsReader, BlocksMasksAndFormats) {
  const DdsFormat dxt1{0x4, "DXT1", 0, 0, 0, 0, 0}, dxt2{0x4, "DXT2", 0, 0, 0, 0, 0},
      dxt3{0x4, "DXT3", 0, 0, 0, 0, 0}, dxt5{0x4, "DXT5", 0, 0, 0, 0, 0};
  // Explicit alpha of 8 / 15 for every pixel over a red of 16 / 31.
  const std::string explicitBlock = std::string(8, '\x88') + ddsColourBlock(16 << 11, 0, 0);
  // 63488 is 31 << 11, the full red field, so red is 16 / 31.
  const float red = float(16 << 11) / 63488.0f, alpha = 8.0f / 15.0f;
  const struct {
    const char* name;
    std::string bytes;
    int code;
    ZUtils::AColor first;   // pixel (0, 0)
    ZUtils::AColor second;  // pixel (1, 0)
  } cases[] = {
      // colour0 <= colour1: index 3 is transparent black, index 2 the mean.
      {"dxt1_three.dds",
       ddsFile(4, 4, dxt1) + ddsColourBlock(0, 0xffff, 3 | 2 << 2),
       0,
       {0, 0, 0, 0},
       {0.5f, 0.5f, 0.5f, 1}},
      // a0 <= a1: index 6 gives 0, 7 gives 1.
      {"dxt5_six.dds",
       ddsFile(4, 4, dxt5) + std::string("\x0a\xc8\x3e\0\0\0\0\0", 8) + ddsColourBlock(0xffff, 0, 0),
       0,
       {1, 1, 1, 0},
       {1, 1, 1, 1}},
      {"dxt2.dds",
       ddsFile(4, 4, dxt2) + explicitBlock,
       0,
       {red / alpha, 0, 0, alpha},
       {red / alpha, 0, 0, alpha}},
      {"dxt3.dds", ddsFile(4, 4, dxt3) + explicitBlock, 0, {red, 0, 0, alpha}, {red, 0, 0, alpha}},
      // 10:10:10:2 names red and blue the other way round.
      {"a2r10.dds",
       ddsFile(2, 1, {0x41, nullptr, 32, 0x3ff00000, 0x000ffc00, 0x3ff, 0xc0000000}) + ddsLE32(0xc00003ff) +
           ddsLE32(0x3ff00000),
       0,
       {1, 0, 0, 1},
       {0, 0, 1, 0}},
      {"lum8.dds",
       ddsFile(2, 1, {0x20000, nullptr, 8, 0xff, 0, 0, 0}) + "\x80\xff",
       0,
       {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1},
       {1, 1, 1, 1}},
      // Zero masks whose flags are set leave their component at its default.
      {"zero_mask.dds",
       ddsFile(2, 1, {0x41, nullptr, 16, 0xff, 0, 0xff00, 0}) + ddsLE16(0x40ff) + ddsLE16(0),
       0,
       {1, 0, 64 / 255.0f, 1},
       {0, 0, 0, 1}},
      {"dx10.dds", ddsFile(4, 4, {0x4, "DX10", 0, 0, 0, 0, 0}, 4) + std::string(20 + 16, '\0'), 5, {}, {}},
      {"cut.dds", ddsFile(8, 8, dxt1) + ddsColourBlock(0, 0, 0), 3, {}, {}},
      {"header.dds", ddsFile(4, 4, dxt1).substr(0, 100), 3, {}, {}},
      {"magic.dds", "DDs " + ddsFile(4, 4, dxt1).substr(4) + std::string(8, '\0'), 3, {}, {}},
      // A side of 0 under a huge other side: no pixels to read, refused at once.
      {"no_width.dds", ddsFile(0, 452987392, dxt3), 3, {}, {}},
      {"no_height.dds", ddsFile(452987392, 0, dxt1), 3, {}, {}},
  };
  testsupport::ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    testsupport::writeBytes(path, c.bytes);
    RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = ddsLoad(path, sink);
    ASSERT_EQ(e.code(), c.code) << c.name << ": " << e.toString().ptr();
    // A refused file has no pixels to compare, and its expected colours are left empty.
    if (c.code) continue;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(sink.at(0, 0)[k], c.first[k], 1e-6) << c.name << " " << k;
      EXPECT_NEAR(sink.at(1, 0)[k], c.second[k], 1e-6) << c.name << " " << k;
    }
  }
}

// A 6 x 6 image takes 2 x 2 blocks of 16 pixels, 64 in all, of which 36 lie inside. The other 28
// must be dropped and not handed to the sink.
TEST(DdsReader, EdgeBlocksWriteOnlyTheImage) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("six.dds");
  std::string bytes = ddsFile(6, 6, {0x4, "DXT1", 0, 0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) bytes += ddsColourBlock(0xffff, 0, 0);
  testsupport::writeBytes(path, bytes);
  RecordingImgBuffer sink;
  ASSERT_FALSE(ddsLoad(path, sink));
  EXPECT_EQ(sink.floatWrites, 36);
  EXPECT_EQ(sink.outsideWrites, 0);

  IMGINFO info;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &info));
  EXPECT_EQ(info.width, 6);
  // The header alone reports three channels for this DXT1 file, although the loader hands out
  // RGBA.
  EXPECT_EQ(info.channels, 3);

  // Not recognised by content: a DDS file under another name is a format error.
  const std::string bin = dir.file("x.bin");
  testsupport::writeBytes(bin, bytes);
  RecordingImgBuffer other;
  EXPECT_EQ(LoadImageFile(bin.c_str(), nullptr, nullptr, &other, nullptr).code(), 3);
}

}  // namespace
