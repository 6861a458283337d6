// The per-format writers against readers no one here wrote: Pillow, ImageMagick, libtiff's
// tiffinfo and OpenImageIO's oiiotool, from one 257 x 131 region whose colour runs below 0 and
// above 1, with an alpha ramp; then the files' own layouts and what happens when writing fails.
#include "utils/imagefile/image_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "support/run_tool.h"
#include "support/writer_test_region.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_save.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/imagefile/rgbe.h"
#include "utils/imagefile/tif_reader.h"

namespace {

using testsupport::pillowPixels;
using testsupport::readBytes;
using testsupport::runTool;

// A 24-bit BMP row of 257 pixels is 771 bytes and needs one pad byte, and a row exceeds the 128
// pixels of a TGA packet, so it has to be split.
constexpr int kWritersW = 257, kWritersH = 131;

// The options as a write puts them on the image's owner.
class WritersTestOptions : public ImageWriterOptionsInterface {
 public:
  PluginBase* getOwner() override { return nullptr; }
};

using WritersSaveFn = ZUtils::ErrorCode (*)(const char*, ZUtils::PixelBufferInterface*, int, int, int);

// The region with its alpha channel (index 1) and the writer options on its owner, as a write puts
// them there.
class ImageWriters : public testing::Test {
 protected:
  // The region is filled first, since the reference floats are read from it: rgba pairs colour
  // channel 0 with alpha channel 1, and for rgb -1 stands for no alpha. The region is handed the
  // address of optionsPart, so an option set in a test reaches the next save.
  void SetUp() override {
    testsupport::fillWriterTestRegion(region, kWritersW, kWritersH, {{ZUtils::kChannelIdAlpha, "Alpha"}});
    region.addInterface(&optionsPart, 0);
    rgba = testsupport::writerTestFloats(region, 0, 1);
    rgb = testsupport::writerTestFloats(region, 0, -1);
  }
  // optionsPart is declared after region and so is destroyed before it; it has to be detached
  // while both exist.
  void TearDown() override { region.removeInterface(&optionsPart); }

  // Alpha is passed as channel index 1, or -1 for none. A failed save is recorded without ending
  // the test, so the path comes back anyway.
  std::string save(WritersSaveFn fn, const char* name, bool alpha) {
    const std::string path = dir.file(name);
    const ZUtils::ErrorCode e = fn(path.c_str(), &region, 0, alpha ? 1 : -1, 0);
    EXPECT_FALSE(e) << name << ": " << e.toString().ptr();
    return path;
  }
  // ImageMagick's samples at 16 bits, most significant byte first.
  // Radiance files are linear to ImageMagick: "-set colorspace sRGB" keeps their values as read.
  static std::string magick16(const std::string& path, const char* layout, const char* options = "") {
    // The output is raw samples with no header, so an rgb read of the test image is 257 x 131 x 3
    // x 2 = 202002 bytes.
    return runTool(std::string(testsupport::kConvert) + " '" + path + "' " + options +
                   " -endian MSB -depth 16 " + layout + ":- 2>/dev/null");
  }
  // "W H alpha" or "W H opaque" as ImageMagick's identify sees the file.
  static std::string identify(const std::string& path) {
    const std::string s = runTool("/usr/bin/identify -format '%w %h %[channels]' '" + path + "' 2>/dev/null");
    // The channel names follow the last space, so the letter a is searched for just there: "257
    // 131 srgba" becomes "257 131 alpha".
    const size_t space = s.rfind(' ');
    if (space == std::string::npos) return s;
    return s.substr(0, space) + (s.find('a', space) != std::string::npos ? " alpha" : " opaque");
  }
  static std::string size(bool alpha) {
    return std::to_string(kWritersW) + " " + std::to_string(kWritersH) + (alpha ? " alpha" : " opaque");
  }

  ZUtils::RenderRegionData region;
  WritersTestOptions optionsPart;
  // A reference into optionsPart, so it has to be declared after it.
  ImageWriterOptions& options = optionsPart.options;
  std::vector<float> rgba, rgb;
  testsupport::ScratchDir dir;
};

// Each case goes through one writer, and an outside reader's samples must equal the reference
// bytes exactly. Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole image.
TEST_F(ImageWriters, EightAndSixteenBitFormatsHoldTheQuantisedFloatsForOutsideReaders) {
  const std::string q8rgba = testsupport::writerQ8Bytes(rgba), q8rgb = testsupport::writerQ8Bytes(rgb);
  const std::string q16rgba = testsupport::writerQ16BytesMSB(rgba);
  struct Case {
    WritersSaveFn fn;
    const char* name;
    bool alpha;
    int bits;  // PNG and SGI sample bits; TGA image type for TGA
  };
  const Case cases[] = {
      {SavePNGFile_pb, "a.png", true, 8},    {SavePNGFile_pb, "a16.png", true, 16},
      {SavePNGFile_pb, "c.png", false, 8},   {SaveBMPFile_pb, "a.bmp", false, 8},
      {SaveTGAFile_pb, "a.tga", true, 2},    {SaveTGAFile_pb, "r.tga", true, 10},
      {SaveTGAFile_pb, "c.tga", false, 10},  {SaveSGIFile_pb, "a.sgi", true, 8},
      {SaveSGIFile_pb, "a16.sgi", true, 16}, {SaveSGIFile_pb, "c.sgi", false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For TGA rows bits selects the image type, 2 for plain or 10 for run-length; other rows put
    // the TGA type back to 2.
    options.pngBitsPerChannel = options.sgiBitsPerChannel = c.bits;
    options.tgaImageType = c.fn == SaveTGAFile_pb ? c.bits : 2;
    const std::string path = save(c.fn, c.name, c.alpha);
    if (c.bits == 16)
      EXPECT_TRUE(magick16(path, "rgba") == q16rgba);
    else
      EXPECT_TRUE(pillowPixels(path, c.alpha ? "RGBA" : "RGB") == (c.alpha ? q8rgba : q8rgb));
    EXPECT_EQ(identify(path), size(c.alpha));
  }
  // PNG and SGI keep 16-bit samples most significant byte first: a sample 0x1234 is 0x12, 0x34.
  const float v = (0x1234 + 0.5f) / 65536.0f;
  *static_cast<ZUtils::Color*>(region.pixel(0, 0)) = ZUtils::Color(v, v, v);
  // The half step keeps the sample off a rounding edge: 4660.5 / 65536 scaled by 65535 is about
  // 4660.4, by 65536 it is 4660.5, and both truncate to 4660, which is 0x1234.
  options.pngBitsPerChannel = options.sgiBitsPerChannel = 16;
  EXPECT_EQ(magick16(save(SavePNGFile_pb, "one.png", true), "rgb").substr(0, 2), "\x12\x34");
  const std::string sgi = readBytes(save(SaveSGIFile_pb, "one.sgi", true));
  // 512 bytes of header, then 269336 bytes of samples, so nothing is compressed.
  ASSERT_EQ(sgi.size(), 512u + size_t(kWritersW) * kWritersH * 4 * 2);
  // As big-endian fields: signature, storage 0, 2 bytes a sample, 3 dimensions, 0x0101 = 257 wide,
  // 0x0083 = 131 high, 4 channels, minimum 0 and maximum 0xffff.
  EXPECT_EQ(sgi.substr(0, 20),
            std::string("\x01\xda\x00\x02\x00\x03\x01\x01\x00\x83\x00\x04\0\0\0\0\0\0\xff\xff", 20));
  // Planes store rows bottom first: pixel (0, 0) is the last row's first sample of plane 0.
  EXPECT_EQ(sgi.substr(512 + size_t(kWritersH - 1) * kWritersW * 2, 2), "\x12\x34");
}

// Runs three bit depths in both plane layouts. tiffinfo checks the tags, then the samples are
// compared: floats through this program's own reader, integers through an outside one.
TEST_F(ImageWriters, TiffHoldsItsOwnConversionInEveryLayout) {
  for (int bits : {8, 16, 32}) {
    for (int interleaved : {0, 1}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, interleaved " << interleaved);
      options.tiffBitsPerChannel = bits;
      options.tiffInterleaved = interleaved;
      const std::string path = save(
          SaveTIFFile_pb, ("t" + std::to_string(bits) + std::to_string(interleaved) + ".tif").c_str(), true);
      const std::string info = runTool("/usr/bin/tiffinfo '" + path + "' 2>&1");
      EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
      EXPECT_NE(info.find(interleaved ? "Planar Configuration: single image plane"
                                      : "Planar Configuration: separate image planes"),
                std::string::npos)
          << info;
      // Alpha is written as a fourth sample without this tag, and identify still has to report it.
      EXPECT_EQ(info.find("Extra Samples"), std::string::npos) << info;
      EXPECT_EQ(info.find("Sample Format: IEEE floating point") != std::string::npos, bits == 32) << info;
      EXPECT_NE(info.find("Bits/Sample: " + std::to_string(bits)), std::string::npos) << info;
      EXPECT_EQ(identify(path), size(true));
      if (bits == 32) {
        // Floats have to come back exactly, including the values outside 0 to 1 that an integer
        // read would clamp: the first pixel keeps -0.25 and 1.5.
        testsupport::RecordingImgBuffer back;
        ASSERT_FALSE(LoadTIFFile(path.c_str(), &back, nullptr));
        ASSERT_EQ(back.width, kWritersW);
        int mismatches = 0;
        for (int i = 0; i < kWritersW * kWritersH; ++i)
          for (int k = 0; k < 4; ++k)
            mismatches += back.at(i % kWritersW, i / kWritersW)[k] != rgba[size_t(4 * i + k)];
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(back.at(0, 0)[0], -0.25f);
        EXPECT_EQ(back.at(0, 0)[1], 1.5f);
        continue;
      }
      // TIFF clamps, scales by 255 and truncates, so 0.75 becomes 191, where the TGA layout test
      // expects 0xc0 = 192 for the same value. At 16 bits 0.5 becomes 32767, appended as 0x7f,
      // 0xff to match magick16's byte order.
      std::string expected;
      for (float v : rgba) {
        const float c = std::clamp(v, 0.0f, 1.0f);
        if (bits == 8) {
          expected += char(uint8_t(c * 255.0f));
        } else {
          const uint16_t q = uint16_t(c * 65535.0f);
          expected += char(q >> 8);
          expected += char(q & 255);
        }
      }
      const std::string got = bits == 8 ? pillowPixels(path, "RGBA") : magick16(path, "rgba");
      EXPECT_TRUE(got == expected);
    }
  }
  // Any bit count but 8, 16 and 32 writes 8-bit samples.
  options.tiffBitsPerChannel = 24;
  const std::string info = runTool("/usr/bin/tiffinfo '" + save(SaveTIFFile_pb, "t24.tif", false) + "' 2>&1");
  EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
}

// OpenImageIO 2.4's PIC reader spoils the colour of the pixels under a literal packet of the alpha
// channel (it decodes the alpha itself right): the colour is compared on a file with opaque alpha,
// whose alpha packets are all runs, and the alpha on the file with the ramp.
TEST_F(ImageWriters, PicReadsBackThroughOpenImageIO) {
  const auto decode = [&](const std::string& path) {
    const std::string png = path + ".png";
    EXPECT_TRUE(testsupport::runOk("/usr/bin/oiiotool '" + path + "' -d uint8 -o '" + png + "'"));
    return pillowPixels(png, "RGBA");
  };
  const std::string opaque = save(SavePICFile_pb, "c.pic", false);
  std::string want = testsupport::writerQ8Bytes(rgb), withAlpha;
  // The file was saved without alpha, so an opaque 0xff is expected behind each three colour
  // bytes.
  for (size_t i = 0; i < want.size(); i += 3) withAlpha += want.substr(i, 3) + "\xff";
  EXPECT_TRUE(decode(opaque) == withAlpha);

  const std::string path = save(SavePICFile_pb, "a.pic", true);
  const std::string bytes = readBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "\x53\x80\xf6\x34");
  // The text field starts at byte 8, is zero-terminated and 80 bytes long, which puts the next
  // mark at 88.
  EXPECT_EQ(std::string(bytes.c_str() + 8), "File written by pimglib/Zorv 1.5");
  EXPECT_EQ(bytes.substr(88, 4), "PICT");
  const std::string got = decode(path), q = testsupport::writerQ8Bytes(rgba);
  ASSERT_EQ(got.size(), q.size());
  int alphaMismatches = 0;
  for (size_t i = 3; i < q.size(); i += 4) alphaMismatches += got[i] != q[i];
  EXPECT_EQ(alphaMismatches, 0);
}

TEST_F(ImageWriters, HdrReadsBackWithinRgbePrecision) {
  const std::string path = save(SaveHDRFile_pb, "a.hdr", false);
  const std::string bytes = readBytes(path);
  const std::string head = "#?RGBE\nGAMMA=1\nEXPOSURE=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 131 +X 257\n";
  ASSERT_EQ(bytes.substr(0, head.size()), head);
  // Four bytes for each of the 33667 pixels and nothing more: the pixels are stored flat, although
  // the FORMAT value has rle in it.
  EXPECT_EQ(bytes.size(), head.size() + size_t(kWritersW) * kWritersH * 4);
  // Our reader gives back exactly the encoded values.
  testsupport::RecordingImgBuffer back;
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &back, nullptr));
  ASSERT_EQ(back.width, kWritersW);
  ASSERT_EQ(back.height, kWritersH);
  int inexact = 0;
  // RGBE loses precision, so the expected value is the region's colour encoded and decoded again,
  // and the match has to be exact.
  for (int i = 0; i < kWritersW * kWritersH; ++i) {
    uint8_t e[4];
    ZUtils::encodeRGBE(&rgb[size_t(3 * i)], e);
    float d[3];
    ZUtils::decodeRGBE(e, d);
    for (int k = 0; k < 3; ++k) inexact += back.at(i % kWritersW, i / kWritersW)[k] != d[k];
  }
  EXPECT_EQ(inexact, 0);
  // ImageMagick (16-bit, clamped at 1) agrees within the shared exponent's precision.
  const std::string im = magick16(path, "rgb", "-set colorspace sRGB");
  ASSERT_EQ(im.size(), rgb.size() * 2);
  int outside = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    // The three channels share the exponent of the largest, m, whose mantissa lies in 128 to 255,
    // so one step is at most m / 128. For m = 1.5 that allows about 0.0117, plus two 16-bit steps.
    const float m = std::max({rgb[i], rgb[i + 1], rgb[i + 2]});
    for (size_t k = 0; k < 3; ++k) {
      const float got = float(uint8_t(im[2 * (i + k)]) << 8 | uint8_t(im[2 * (i + k) + 1])) / 65535.0f;
      const float want = std::clamp(rgb[i + k], 0.0f, 1.0f);
      outside += std::fabs(got - want) > m / 128.0f + 2.0f / 65535.0f;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(identify(path), size(false));
}

// JPEG holds no alpha: the file is saved with it and still reads as opaque.
TEST_F(ImageWriters, JpegIsCloseToTheQuantisedImage) {
  const std::string path = save(SaveJPGFile_pb, "a.jpg", true);
  const std::string got = pillowPixels(path, "RGB"), want = testsupport::writerQ8Bytes(rgb);
  ASSERT_EQ(got.size(), want.size());
  double se = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const double d = double(uint8_t(got[i])) - double(uint8_t(want[i]));
    se += d * d;
  }
  // 35 dB stands for a mean squared error of about 20.6, a typical error of 4.5 levels out of 255.
  // A perfect match divides by zero, which gives infinity and passes.
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / (se / double(got.size())));
  EXPECT_GT(psnr, 35.0);
  RecordProperty("jpeg_psnr_db", std::to_string(psnr));
  EXPECT_EQ(identify(path), size(false));
}

// Small regions whose files show the layouts byte by byte.
TEST(ImageWriterLayouts, PaddingAndRunLengthPackets) {
  testsupport::ScratchDir dir;
  WritersTestOptions optionsPart;
  const auto constant = [](ZUtils::RenderRegionData& r, int w, int h) {
    testsupport::fillWriterTestRegion(r, w, h);
    for (int64_t k = 0; k < int64_t(w) * h; ++k)
      *static_cast<ZUtils::Color*>(r.pixel(0, k)) = ZUtils::Color(0.5f, 0.25f, 0.75f);
  };
  {
    // One pixel wide: 4-byte rows, the pad byte zero.
    ZUtils::RenderRegionData r;
    testsupport::fillWriterTestRegion(r, 1, 5);
    const std::string path = dir.file("narrow.bmp");
    ASSERT_FALSE(SaveBMPFile_pb(path.c_str(), &r, 0, -1, 0));
    const std::string bytes = readBytes(path);
    // 54 bytes of headers and five rows of 3 colour bytes plus 1 pad: 74 in total.
    ASSERT_EQ(bytes.size(), 54u + 4 * 5);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(bytes[54 + 4 * y + 3], 0);
    EXPECT_TRUE(pillowPixels(path, "RGB") ==
                testsupport::writerQ8Bytes(testsupport::writerTestFloats(r, 0, -1)));
  }
  {
    // 130 equal pixels: a run of 128, then a raw packet of the other 2.
    ZUtils::RenderRegionData r;
    constant(r, 130, 1);
    r.addInterface(&optionsPart, 0);
    optionsPart.options.tgaImageType = 10;
    const std::string path = dir.file("run.tga");
    ASSERT_FALSE(SaveTGAFile_pb(path.c_str(), &r, 0, -1, 0));
    r.removeInterface(&optionsPart);
    // Packet byte 0xff is 0x80 plus 128 - 1, one stored pixel for a run of 128; 0x01 announces 2
    // raw pixels. Pixel data starts after the 18-byte header.
    const std::string px = "\xc0\x40\x80";  // blue, green, red of (0.5, 0.25, 0.75)
    EXPECT_EQ(readBytes(path).substr(18), "\xff" + px + "\x01" + px + px);
  }
  {
    // A constant row wider than 128: 128, the width as 16 bits, the value; once per packet.
    ZUtils::RenderRegionData r;
    constant(r, 300, 2);
    const std::string path = dir.file("run.pic");
    ASSERT_FALSE(SavePICFile_pb(path.c_str(), &r, 0, -1, 0));
    // 0x012c is 300. The colour packet holds red, green, blue; the alpha packet follows with 0xff
    // although no alpha channel was given. Both rows repeat the pair, so a run does not cross a
    // row end.
    const std::string row = std::string("\x80\x01\x2c\x80\x40\xc0", 6) + std::string("\x80\x01\x2c\xff", 4);
    EXPECT_EQ(readBytes(path).substr(112), row + row);
  }
}

TEST(ImageWriterLayouts, RowEncodersSplitLiteralsAndRuns) {
  // Pixels of one byte: a b b c c c c d, then 130 literals.
  std::vector<uint8_t> px = {1, 2, 2, 3, 3, 3, 3, 4};
  std::vector<uint8_t> pic;
  std::vector<uint8_t> words;
  // The row encoder steps 4 bytes a pixel, so each test byte is padded with three zeros that must
  // not show up in the output.
  for (uint8_t v : px) words.insert(words.end(), {v, 0, 0, 0});
  encodePICRow(pic, words.data(), int(px.size()), 0, 1);
  // A literal packet starts with its count less one, a short run with its count plus 127. So 2
  // announces 1, 2, 2; 131 announces four 3s; 0 announces the single 4. The pair of 2s stays
  // literal.
  EXPECT_EQ(pic, (std::vector<uint8_t>{2, 1, 2, 2, 131, 3, 0, 4}));
  std::vector<uint8_t> literals;
  for (int i = 0; i < 130; ++i) literals.insert(literals.end(), {uint8_t(i), 0, 0, 0});
  pic.clear();
  encodePICRow(pic, literals.data(), 130, 0, 1);
  // Literals split at 128: 1 + 128 bytes, then at index 129 a count byte of 1 and the last 2
  // pixels, 132 in all.
  ASSERT_EQ(pic.size(), 132u);
  EXPECT_EQ(pic[0], 127);
  EXPECT_EQ(pic[129], 1);

  testsupport::ScratchDir dir;
  const std::string path = dir.file("rows.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(encodeTGARow(f, px.data(), int(px.size()), 1), 0);
  std::fclose(f);
  EXPECT_EQ(readBytes(path), std::string("\x02\x01\x02\x02\x83\x03\x00\x04", 8));
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without buffering the write fails inside encodeTGARow, which can then return 7; with a buffer
  // the failure could wait until fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(encodeTGARow(full, px.data(), int(px.size()), 1), 7);
  std::fclose(full);
}

// Linux's full device: every write fails with ENOSPC.
TEST(ImageWriterFailures, AFullDiskIsAnErrorOfEveryFormat) {
  ZUtils::RenderRegionData small, noise, one;
  testsupport::fillWriterTestRegion(small, 64, 64);
  testsupport::fillWriterTestRegion(one, 1, 1);
  testsupport::fillWriterTestRegion(noise, 512, 512);
  uint32_t seed = 12345;
  // Unsigned overflow wraps, and the top 24 bits of the state give a value from 0 up to below 1.
  // The fixed seed repeats the same noise in each run.
  for (int64_t k = 0; k < 512 * 512; ++k) {
    float c[3];
    for (float& v : c) v = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24);
    *static_cast<ZUtils::Color*>(noise.pixel(0, k)) = ZUtils::Color(c[0], c[1], c[2]);
  }
  struct Case {
    WritersSaveFn fn;
    const char* what;
    ZUtils::RenderRegionData* region;
    int code;
  };
  // The code depends on where the failure surfaces. Noise barely compresses, so PNG output reaches
  // the device during encoding and gives 6; the 1 x 1 image fits in a buffer and fails at the last
  // write with 7. libtiff writes its header on opening, so TIFF reports a failed open.
  const Case cases[] = {
      {SaveBMPFile_pb, "BMP", &small, 7},   {SaveTGAFile_pb, "TGA", &small, 7},
      {SaveSGIFile_pb, "SGI", &small, 7},   {SavePICFile_pb, "PIC", &small, 7},
      {SaveJPGFile_pb, "JPEG", &small, 7},  {SaveHDRFile_pb, "HDR", &small, 7},
      {SaveTIFFile_pb, "TIFF", &small, 1},  {SavePNGFile_pb, "PNG noise", &noise, 6},
      {SavePNGFile_pb, "PNG 1x1", &one, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZUtils::ErrorCode e = c.fn("/dev/full", c.region, 0, -1, 0);
    EXPECT_EQ(e.code(), c.code) << e.toString().ptr();
    if (c.fn == SaveTIFFile_pb) {
      EXPECT_STREQ(e.record()->where, "SaveTIFFile_pb");
      // 28 is ENOSPC, 112 the system's code for a full disk.
      EXPECT_STREQ(e.record()->message, "Failed to open file: 28 (112)");
    }
  }
}

TEST(ImageWriterFailures, AMissingFolderIsAnOpenError) {
  ZUtils::RenderRegionData r;
  testsupport::fillWriterTestRegion(r, 4, 4);
  const struct {
    WritersSaveFn fn;
    const char* where;
  } cases[] = {{SavePNGFile_pb, "SavePNGFile_pb"}, {SaveBMPFile_pb, "SaveBMPFile_pb"},
               {SaveTGAFile_pb, "SaveTGAFile_pb"}, {SaveSGIFile_pb, "SaveSGIFile_pb"},
               {SavePICFile_pb, "SavePICFile_pb"}, {SaveJPGFile_pb, "SaveJPGFile_pb"},
               {SaveTIFFile_pb, "SaveTIFFile_pb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const ZUtils::ErrorCode e = c.fn("/tmp/solvane-no-such-folder/x.img", &r, 0, -1, 0);
    ASSERT_EQ(e.code(), 1);
    EXPECT_STREQ(e.record()->where, c.where);
    EXPECT_STREQ(e.record()->message, "Failed to open file: 2 (3)");
  }
  // HDR is checked apart: its message names the path, and the cause is kept one level down, where
  // code(1) reads it.
  const ZUtils::ErrorCode e = SaveHDRFile_pb("/tmp/solvane-no-such-folder/x.hdr", &r, 0, -1, 0);
  ASSERT_EQ(e.code(), 1);
  EXPECT_STREQ(e.record()->where, "SaveHDRFile_pb");
  EXPECT_STREQ(e.record()->message, "Failed to save file /tmp/solvane-no-such-folder/x.hdr");
  EXPECT_NE(e.code(1), 0) << "the stream's error stays below";
}

TEST(ImageWriterFailures, TgaTypesOtherThanTwoAndTenCreateNoFile) {
  testsupport::ScratchDir dir;
  ZUtils::RenderRegionData r;
  testsupport::fillWriterTestRegion(r, 4, 4);
  WritersTestOptions optionsPart;
  optionsPart.options.tgaImageType = 3;
  r.addInterface(&optionsPart, 0);
  const std::string path = dir.file("x.tga");
  // A type the writer does not accept gives code 5 and must leave nothing behind at the path.
  EXPECT_EQ(SaveTGAFile_pb(path.c_str(), &r, 0, -1, 0).code(), 5);
  EXPECT_FALSE(testsupport::fileThere(path));
  r.removeInterface(&optionsPart);
}

TEST(ImageWriterFailures, PngOfMemoryImage) {
  testsupport::ScratchDir dir;
  const uint8_t bgra[2 * 4] = {10, 20, 30, 40, 50, 60, 70, 80};
  ImageDescription d;
  d.width = 2;
  d.height = 1;
  d.blueFirst = 1;
  const std::string path = dir.file("m.png");
  ASSERT_FALSE(SavePNGFile(path.c_str(), d, bgra));
  // blueFirst swaps blue and red: 10 20 30 40 comes out as 30 20 10 40, which is 1e 14 0a 28.
  EXPECT_EQ(pillowPixels(path, "RGBA"), std::string("\x1e\x14\x0a\x28\x46\x3c\x32\x50", 8));
  EXPECT_EQ(SavePNGFile("/dev/full", d, bgra).code(), 7);
  const ZUtils::ErrorCode e = SavePNGFile("/tmp/solvane-no-such-folder/m.png", d, bgra);
  EXPECT_STREQ(e.record()->where, "SavePNGFile");
  EXPECT_EQ(e.code(), 1);
}

}  // namespace
