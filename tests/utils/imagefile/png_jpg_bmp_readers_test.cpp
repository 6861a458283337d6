// PNG, JPEG and BMP readers against Pillow, ImageMagick and libjpeg itself,
// on real files and on variants made from them.
#include "utils/imagefile/png_jpg_bmp_readers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"

namespace png_jpg_bmp_test {

using testsupport::RecordingImgBuffer;

// Expected header fields of one file. The BMP cases expect bytesPerPixel 0, and paletteBmp selects
// the alpha rule in expectLikePillow.
struct RealFileCase {
  std::string path;
  int width, height, bitsPerPixel, channels, bytesPerPixel;
  bool paletteBmp;
};

// Compares the sink with Pillow's RGBA pixels; palette BMPs in red, green and blue, with alpha 0.
void expectLikePillow(const RecordingImgBuffer& sink, const std::string& path, bool paletteBmp) {
  const std::string pillow = testsupport::pillowPixels(path);
  // The size must match before the loops index into the string. A failure here leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(pillow.size(), size_t(sink.width) * sink.height * 4) << path;
  int mismatches = 0;
  for (int y = 0; y < sink.height; ++y) {
    for (int x = 0; x < sink.width; ++x) {
      const ZUtils::AColor c = sink.at(x, y);
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(pillow.data()) + 4 * (size_t(y) * sink.width + x);
      for (int k = 0; k < 4; ++k) {
        // Adding 0.5 rounds to the nearest byte: 128 stored as 128 / 255 comes back as 128.5 and
        // truncates to 128, where a value slightly below 128 would otherwise become 127.
        const int got = int(c[k] * 255.0f + 0.5f);
        const int want = k == 3 && paletteBmp ? 0 : p[k];
        // The counter moves only on a mismatch. The first five are printed and the rest just
        // counted, so a wholly wrong image does not flood the log.
        if (got != want && mismatches++ < 5)
          ADD_FAILURE() << path << " (" << x << ", " << y << ")[" << k << "] " << got << " != " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << path;
}

class PngJpgBmpReaders : public ::testing::Test {
 protected:
  // The tests build many of their inputs with these two programs, so a missing one is reported by
  // name before the first test.
  static void SetUpTestSuite() {
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/python3"})
      ASSERT_TRUE(testsupport::fileThere(tool)) << tool << " (scripts/install-deps)";
  }
  // googletest makes a new fixture object for each test, so each test has its own directory and
  // file names may repeat between tests.
  testsupport::ScratchDir dir;
};

TEST_F(PngJpgBmpReaders, RealFilesDecodeLikePillowWithTheirHeaderFields) {
  const std::string faerie = testsupport::assimpModel("MD2/faerie2.bmp");
  const std::string im124 = dir.file("faerie124.bmp"), im40 = dir.file("faerie40.bmp");
  const std::string interlaced = dir.file("interlaced.png");
  ASSERT_TRUE(
      testsupport::runOk(std::string(testsupport::kConvert) + " " + faerie + " -compress None BMP:" + im124));
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " +
                                 testsupport::pythonTestImage("python.png") + " -interlace PNG PNG32:" + interlaced));
  ASSERT_TRUE(
      testsupport::runOk(std::string(testsupport::kConvert) + " " + faerie + " -compress None BMP3:" + im40));
  // The two copies differ in their info header's size.
  EXPECT_EQ(testsupport::readBytes(im124)[14], char(124));
  // The info header follows the 14-byte file header and begins with its own size, lowest byte
  // first, so byte 14 tells the two variants apart.
  EXPECT_EQ(testsupport::readBytes(im40)[14], char(40));
  // The fields are width, height, bits per pixel, channels, bytes per pixel and the palette flag.
  // An 8-bit palette BMP counts as one channel, although its pixels come out in colour.
  const RealFileCase cases[] = {
      {testsupport::pythonTestImage("python.png"), 16, 16, 32, 4, 4, false},
      {interlaced, 16, 16, 32, 4, 4, false},
      {testsupport::pythonTestImage("python.jpg"), 16, 16, 24, 3, 3, false},
      {testsupport::pythonTestImage("python-raw.jpg"), 16, 16, 24, 3, 3, false},
      {testsupport::pythonTestImage("python.tiff"), 16, 16, 32, 4, 4, false},
      {testsupport::assimpModel("OBJ/engineflare1.jpg"), 128, 128, 24, 3, 3, false},
      {testsupport::assimpModel("Ogre/TheThing/Reference.JPG"), 703, 510, 24, 3, 3, false},
      {faerie, 220, 193, 8, 1, 0, true},
      {testsupport::assimpModel("LWO/LWO2/white.bmp"), 1, 1, 24, 3, 0, false},
      {im124, 220, 193, 8, 1, 0, true},
      {im40, 220, 193, 8, 1, 0, true},
  };
  for (const RealFileCase& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(testsupport::fileThere(c.path)) << "scripts/install-deps";
    RecordingImgBuffer sink;
    IMGINFO info;
    // A value the loader has to overwrite: the check for 0 below would prove nothing if the field
    // had started at 0.
    info.sampleFormat = 7;
    const ZUtils::ErrorCode e = LoadImageFile(c.path.c_str(), nullptr, nullptr, &sink, &info);
    ASSERT_EQ(e.code(), 0) << e.toString().ptr();
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(info.sampleFormat, 0);
    EXPECT_EQ(sink.outsideWrites, 0);
    // Counts writes rather than pixels, so a reader that set some pixel twice would fail here even
    // with the right final image. For the 703 by 510 JPEG this is 358530.
    EXPECT_EQ(sink.packedWrites + sink.floatWrites, int64_t(c.width) * c.height);
    expectLikePillow(sink, c.path, c.paletteBmp);
  }
  // Both ImageMagick copies decode alike.
  RecordingImgBuffer a, b;
  ASSERT_EQ(LoadBMPFile(im124.c_str(), &a, nullptr).code(), 0);
  ASSERT_EQ(LoadBMPFile(im40.c_str(), &b, nullptr).code(), 0);
  // Compares the packed values themselves, without the rounding that expectLikePillow goes
  // through.
  EXPECT_EQ(a.packed, b.packed);
}

TEST_F(PngJpgBmpReaders, BitfieldsAndRunLengthBmpAreNotSupported) {
  // The run-length file comes from the same picture that loads in the other tests, so only its
  // compression can account for the refusal.
  const std::string rle = dir.file("rle.bmp");
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " +
                                 testsupport::assimpModel("MD2/faerie2.bmp") + " -compress RLE BMP3:" + rle));
  for (const std::string& path : {testsupport::pythonTestImage("python.bmp"), rle}) {
    RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = LoadImageFile_wrap(path.c_str(), &sink, nullptr);
    EXPECT_STREQ(e.toString().ptr(), "5: format is not supported") << path;
  }
  // The header reader takes only 24 and 32 bits; the whole-image reader decodes 8.
  IMGINFO info;
  // The same file gives code 5 here and 0 from LoadBMPFile below, so a failed header read does not
  // mean that the image cannot be loaded.
  EXPECT_EQ(LoadBMPHeader(testsupport::assimpModel("MD2/faerie2.bmp").c_str(), &info).code(), 5);
  RecordingImgBuffer sink;
  EXPECT_EQ(LoadBMPFile(testsupport::assimpModel("MD2/faerie2.bmp").c_str(), &sink, nullptr).code(), 0);
  EXPECT_EQ(LoadBMPHeader(testsupport::assimpModel("LWO/LWO2/white.bmp").c_str(), &info).code(), 0);
  EXPECT_EQ(info.bitsPerPixel, 24);
}

TEST_F(PngJpgBmpReaders, CmykJpegDeliversTheFourthComponentAsAlpha) {
  const std::string cmyk = dir.file("cmyk.jpg");
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " +
                                 testsupport::pythonTestImage("python.jpg") + " -colorspace CMYK " + cmyk));
  // What libjpeg returns for the file with its defaults.
  std::vector<unsigned char> components;
  int width = 0, height = 0;
  {
    FILE* f = std::fopen(cmyk.c_str(), "rb");
    ASSERT_TRUE(f);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_decompress, which may already report
    // through it. The standard handler ends the process on a fatal error, so the input must be a
    // readable JPEG.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The output size and component count are settled by this call, so they are read only
    // afterwards.
    jpeg_start_decompress(&cinfo);
    ASSERT_EQ(cinfo.output_components, 4);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    components.resize(size_t(width) * height * 4);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and moves the
    // row pointer. All lines must be read before jpeg_finish_decompress.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = components.data() + size_t(cinfo.output_scanline) * width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Closed last, because the decompressor reads from this FILE until it has finished.
    std::fclose(f);
  }
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadJPGFile(cmyk.c_str(), &sink, &info).code(), 0);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.bitsPerPixel, 32);
  ASSERT_EQ(sink.width, width);
  for (int i = 0; i < width * height; ++i) {
    const unsigned char* c = &components[size_t(i) * 4];
    // The fourth component goes to the top byte and the first three follow in order, without
    // conversion to RGB: components 10, 20, 30, 40 in hex pack to 0x40102030.
    ASSERT_EQ(sink.packed[size_t(i)],
              uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2])
        << i;
  }
}

// libjpeg's own plain RGB or grey decode of a file with its defaults: the
// samples and their count per pixel.
std::vector<unsigned char> pjbLibjpegSamples(const std::string& path, int& width, int& height,
                                             int& components) {
  // Stays empty if the file cannot be opened, and the three out parameters then keep the caller's
  // values. The caller starts components at 0, so its check for 1 or 3 fails.
  std::vector<unsigned char> samples;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return samples;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  width = int(cinfo.output_width);
  height = int(cinfo.output_height);
  components = cinfo.output_components;
  // Rows are stored without padding, so sample k of pixel (x, y) lies at (y * width + x) *
  // components + k. A 128 by 128 RGB image takes 49152 bytes.
  samples.resize(size_t(width) * height * size_t(components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = samples.data() + size_t(cinfo.output_scanline) * width * size_t(components);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return samples;
}

TEST_F(PngJpgBmpReaders, GreyAndRgbJpegsDeliverLibjpegsPlainSamples) {
  // The progressive variant holds the same grey picture in several scans, which takes another path
  // through the decoder than the baseline file.
  const std::string grey = dir.file("grey.jpg"), greyProgressive = dir.file("grey-progressive.jpg");
  const std::string source = testsupport::pythonTestImage("python.jpg");
  ASSERT_TRUE(
      testsupport::runOk(std::string(testsupport::kConvert) + " " + source + " -colorspace gray " + grey));
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " + source +
                                 " -colorspace gray -interlace JPEG " + greyProgressive));
  // The large one is wider than any row buffer's alignment matters for.
  for (const std::string& path : {grey, greyProgressive, testsupport::assimpModel("IQM/Body.jpg"),
                                  testsupport::assimpModel("OBJ/engineflare1.jpg")}) {
    SCOPED_TRACE(path);
    int width = 0, height = 0, components = 0;
    const std::vector<unsigned char> samples = pjbLibjpegSamples(path, width, height, components);
    // A CMYK file, with 4 components, would need the other packing and is tested separately.
    ASSERT_TRUE(components == 1 || components == 3);
    const std::string bytes = testsupport::readBytes(path);
    RecordingImgBuffer fromFile, memory;
    IMGINFO info;
    ASSERT_EQ(LoadJPGFile(path.c_str(), &fromFile, &info).code(), 0);
    // The in-memory reader gets the bytes of the same file, and its result must equal the file
    // reader's pixel for pixel.
    ASSERT_EQ(LoadJPGArray(bytes.data(), bytes.size(), &memory, nullptr).code(), 0);
    EXPECT_EQ(info.channels, components);
    EXPECT_EQ(info.bitsPerPixel, 8 * components);
    EXPECT_EQ(info.bytesPerPixel, components);
    ASSERT_EQ(fromFile.width, width);
    ASSERT_EQ(fromFile.height, height);
    EXPECT_EQ(fromFile.packedWrites, int64_t(width) * height);
    for (int i = 0; i < width * height; ++i) {
      const unsigned char* c = &samples[size_t(i) * size_t(components)];
      // Multiplying by 0x010101 copies a grey byte into red, green and blue: 0x80 becomes
      // 0xFF808080. RGB bytes 12, 34, 56 in hex become 0xFF123456. Alpha is full in both.
      const uint32_t want = components == 1 ? 0xFF000000u | uint32_t(c[0]) * 0x010101u
                                            : 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
      ASSERT_EQ(fromFile.packed[size_t(i)], want) << i;
    }
    EXPECT_EQ(memory.packed, fromFile.packed);
  }
}

TEST_F(PngJpgBmpReaders, SixteenBitPngDeliversSamplesOver65535) {
  const std::string source = testsupport::pythonTestImage("python.png");
  struct Case {
    const char* format;
    bool alpha;
  };
  // PNG48 stores three 16-bit samples a pixel and PNG64 four, which gives the 48 or 64 bits and 6
  // or 8 bytes checked below.
  for (const Case c : {Case{"PNG48", false}, Case{"PNG64", true}}) {
    SCOPED_TRACE(c.format);
    const std::string file = dir.file(std::string(c.format) + ".png");
    // The source's transparent colour would become an alpha channel.
    ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " + source +
                                   (c.alpha ? "" : " -alpha off") + " " + c.format + ":" + file));
    // ImageMagick writes four samples of two bytes for every pixel here, even for the file without
    // alpha, so the offsets below hold for both cases.
    const std::string raw = testsupport::runTool(std::string(testsupport::kConvert) + " " + file +
                                                 " -depth 16 -endian MSB rgba:-");
    RecordingImgBuffer sink;
    IMGINFO info;
    ASSERT_EQ(LoadPNGFile(file.c_str(), &sink, &info).code(), 0);
    EXPECT_EQ(info.bitsPerPixel, c.alpha ? 64 : 48);
    EXPECT_EQ(info.bytesPerPixel, c.alpha ? 8 : 6);
    ASSERT_EQ(raw.size(), size_t(sink.width) * sink.height * 8);
    bool sawFull = false;
    for (int i = 0; i < sink.width * sink.height; ++i) {
      // These pixels must come through the float setter, since a packed pixel has only 8 bits a
      // channel and would lose the low byte.
      ASSERT_TRUE(sink.isFloat[size_t(i)]);
      const ZUtils::AColor got = sink.floats[size_t(i)];
      for (int k = 0; k < 4; ++k) {
        // Pixel i takes 8 bytes and sample k two of them, high byte first: pixel 2, green starts
        // at byte 18, and the bytes 80 01 in hex give 32769.
        const auto* s = reinterpret_cast<const unsigned char*>(raw.data()) + 8 * size_t(i) + 2 * k;
        const int sample = s[0] << 8 | s[1];
        // With no alpha in the file the reader must supply exactly 1, whatever the tool wrote as
        // the fourth sample.
        if (k == 3 && !c.alpha) {
          ASSERT_EQ(got[k], 1.0f);
          continue;
        }
        ASSERT_FLOAT_EQ(got[k], float(sample) / 65535.0f) << i << " " << k;
        // ASSERT_FLOAT_EQ allows a few units of rounding, but a full sample has to give exactly 1.
        if (sample == 65535) {
          ASSERT_EQ(got[k], 1.0f);
          sawFull = true;
        }
      }
    }
    // Without at least one full sample, the exact check above would have passed untested.
    EXPECT_TRUE(sawFull);
  }
}

TEST_F(PngJpgBmpReaders, TwoBitGreyPngEqualsPillow) {
  const std::string file = dir.file("grey2.png");
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " +
                                 testsupport::pythonTestImage("python.png") +
                                 " -alpha off -colorspace gray -depth 2 " + file));
  // 8 bytes of signature, 4 of chunk length, 4 of type and 4 each of width and height come before
  // the depth, hence byte 24. The check makes sure that the tool really wrote 2 bits.
  ASSERT_EQ(testsupport::readBytes(file)[24], 2);  // IHDR bit depth
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadPNGFile(file.c_str(), &sink, &info).code(), 0);
  EXPECT_EQ(info.channels, 1);
  // The info describes the samples as delivered, 8 bits each, not the 2 bits stored in the file.
  EXPECT_EQ(info.bitsPerPixel, 8);
  expectLikePillow(sink, file, false);
}

TEST_F(PngJpgBmpReaders, OneBitBmpRowsAreWholeWordsMostSignificantBitFirst) {
  // 33 pixels put one pixel into a second 32-bit word, so the reader must cross a word boundary
  // and then skip 31 bits of padding. The exclamation mark makes the tool ignore the aspect ratio.
  const std::string file = dir.file("mono.bmp");
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " " +
                                 testsupport::pythonTestImage("python.png") +
                                 " -resize 33x20! -monochrome BMP3:" + file));
  const std::string bytes = testsupport::readBytes(file);
  uint32_t offset;
  // Bytes 10 to 13 hold where the pixel data starts. It is copied out because that position is not
  // aligned for a uint32_t.
  std::memcpy(&offset, bytes.data() + 10, 4);
  EXPECT_EQ(bytes.size(), offset + 8 * 20);  // 33 bits round up to two 32-bit words
  RecordingImgBuffer sink;
  ASSERT_EQ(LoadBMPFile(file.c_str(), &sink, nullptr).code(), 0);
  expectLikePillow(sink, file, true);
}

// Pillow writes no 16-bit BMP, but reads one: five bits each of red, green
// and blue, the rows padded to whole words (33 pixels take 68 bytes).
TEST_F(PngJpgBmpReaders, SixteenBitBmpDecodesFiveBitsAChannelLikePillow) {
  const std::string file = dir.file("rgb555.bmp"), script = dir.file("write555.py");
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before Python runs it. Each row is 66 bytes of pixels and 2 of padding. The script also sets
  // the top bit, which belongs to no colour, so a reader that mixed it into red would differ from
  // Pillow.
  std::ofstream(script) << "import struct, sys\n"
                           "from PIL import Image\n"
                           "im = Image.open(sys.argv[1]).convert('RGB').resize((33, 20))\n"
                           "w, h = im.size\n"
                           "stride = (16 * w + 31) // 32 * 4\n"
                           "rows = b''\n"
                           "for y in reversed(range(h)):\n"
                           "    row = b''.join(struct.pack('<H', 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)\n"
                           "                   for r, g, b in (im.getpixel((x, y)) for x in range(w)))\n"
                           "    rows += row + b'\\0' * (stride - len(row))\n"
                           "info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, 0, len(rows), 0, 0, 0, 0)\n"
                           "open(sys.argv[2], 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54) + info + rows)\n";
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kPython) + " " + script + " " +
                                 testsupport::pythonTestImage("python.png") + " " + file));
  RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_EQ(LoadBMPFile(file.c_str(), &sink, &info).code(), 0);
  EXPECT_EQ(info.bitsPerPixel, 16);
  EXPECT_EQ(sink.packedWrites, 33 * 20);
  // Here the alpha is compared with Pillow's as well, unlike in a palette BMP, where 0 is
  // expected.
  expectLikePillow(sink, file, false);
}

TEST_F(PngJpgBmpReaders, TopDownBmpGivesTheSamePixels) {
  std::string bytes = testsupport::readBytes(testsupport::assimpModel("MD2/faerie2.bmp"));
  uint32_t offset;
  int32_t width, height;
  // In the file, the data offset is at byte 10, the width at 18 and the height at 22.
  std::memcpy(&offset, bytes.data() + 10, 4);
  std::memcpy(&width, bytes.data() + 18, 4);
  std::memcpy(&height, bytes.data() + 22, 4);
  // Rows are padded to whole 32-bit words. At 220 pixels of 8 bits this gives (1760 + 31) / 32 * 4
  // = 220 bytes, so no padding here.
  const size_t stride = (size_t(width) * 8 + 31) / 32 * 4;
  std::string flipped = bytes;
  for (int r = 0; r < height; ++r)
    std::memcpy(&flipped[offset + size_t(r) * stride], &bytes[offset + size_t(height - 1 - r) * stride],
                stride);
  // A negative height marks rows stored from the top down. With the rows reversed as well, the
  // picture is the same, and the reader must report the height as positive.
  const int32_t negated = -height;
  std::memcpy(&flipped[22], &negated, 4);
  RecordingImgBuffer up, down;
  IMGINFO info;
  ASSERT_EQ(LoadBMPArray(bytes.data(), bytes.size(), &up, nullptr).code(), 0);
  ASSERT_EQ(LoadBMPArray(flipped.data(), flipped.size(), &down, &info).code(), 0);
  EXPECT_EQ(info.height, height);
  EXPECT_EQ(up.packed, down.packed);
}

// A palette of 40-byte-header file, rewritten with another colour count.
std::string pjbWithColorsUsed(const std::string& bmp, uint32_t colorsUsed, const std::string& extraEntries) {
  // The headers take 14 + 40 = 54 bytes and a full palette 1024, so the extra entries go in at
  // byte 1078, just before the pixel data.
  std::string out = bmp.substr(0, 54 + 256 * 4) + extraEntries + bmp.substr(54 + 256 * 4);
  std::memcpy(&out[46], &colorsUsed, 4);
  uint32_t offset;
  std::memcpy(&offset, out.data() + 10, 4);
  // The pixel data moves back by what was inserted, 176 bytes for 44 entries. With none inserted
  // the offset stays, so a smaller count leaves unused palette bytes before the pixels.
  offset += uint32_t(extraEntries.size());
  std::memcpy(&out[10], &offset, 4);
  return out;
}

TEST_F(PngJpgBmpReaders, PalettesBeyond256AreCutAndShortOnesReadZero) {
  const std::string bmp = testsupport::readBytes(testsupport::assimpModel("MD2/faerie2.bmp"));
  // The fixed positions in pjbWithColorsUsed hold only for a 40-byte info header.
  ASSERT_EQ(bmp[14], 40);
  RecordingImgBuffer plain;
  ASSERT_EQ(LoadBMPArray(bmp.data(), bmp.size(), &plain, nullptr).code(), 0);
  // 300 entries: the first 256 are the palette, the seek skips the rest.
  const std::string big = pjbWithColorsUsed(bmp, 300, std::string(44 * 4, '\x7f'));
  RecordingImgBuffer fromBig;
  ASSERT_EQ(LoadBMPArray(big.data(), big.size(), &fromBig, nullptr).code(), 0);
  EXPECT_EQ(fromBig.packed, plain.packed);
  // 16 entries: higher indices read 0.
  const std::string small = pjbWithColorsUsed(bmp, 16, "");
  RecordingImgBuffer fromSmall;
  ASSERT_EQ(LoadBMPArray(small.data(), small.size(), &fromSmall, nullptr).code(), 0);
  uint32_t offset;
  std::memcpy(&offset, bmp.data() + 10, 4);
  // 220 is a multiple of 4, so rows of 8-bit indices have no padding and the width serves as the
  // stride below.
  const int width = 220, height = 193;
  int high = 0;
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      // Read as unsigned char, since with a signed char an index from 128 up would turn negative
      // and pass as a low one.
      const unsigned char index = bmp[offset + size_t(r) * width + x];
      const int y = height - 1 - r;
      if (index >= 16) {
        ++high;
        ASSERT_EQ(fromSmall.packedAt(x, y), 0u);
      } else {
        ASSERT_EQ(fromSmall.packedAt(x, y), plain.packedAt(x, y));
      }
    }
  }
  // Makes sure that the picture uses indices past the short palette, otherwise the zero check
  // would never have run.
  EXPECT_GT(high, 0);
}

// Accepts any size and stores nothing, to reach the reader's own buffers.
class PjbNullSink : public ImgBuffer {
 public:
  // Ignoring the size and reporting success lets absurd dimensions pass the sink, so it is the
  // reader that has to refuse them.
  void setSize(int, int) override {}
  int allocate() override { return 1; }
  void freeMem() override {}
  void setPixel(int, int, uint32_t) override { ++writes; }
  void setPixel(int, int, const ZUtils::AColor&) override { ++writes; }
  int64_t writes = 0;
};

TEST_F(PngJpgBmpReaders, HugeBmpRowsFailWithoutOverrun) {
  // Widths whose row stride does not fit 32 bits.
  for (const uint16_t bits : {uint16_t(32), uint16_t(24), uint16_t(1)}) {
    std::string bmp(54 + 64, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    const uint32_t offset = 54, infoSize = 40;
    // With 32 bits, 4 * 0x40000001 bytes is 0x100000004, which cut to 32 bits would look like a
    // row of 4 bytes. With 1 bit, rounding up by 31 already passes the largest int.
    const int32_t width = bits == 1 ? 0x7FFFFFFF : 0x40000001, height = 2;
    std::memcpy(&bmp[10], &offset, 4);
    std::memcpy(&bmp[14], &infoSize, 4);
    std::memcpy(&bmp[18], &width, 4);
    std::memcpy(&bmp[22], &height, 4);
    std::memcpy(&bmp[28], &bits, 2);
    // A 1-bit image has a palette of two 4-byte entries, so 8 bytes go in after the headers and
    // the pixel data starts at 62, or 0x3e, instead of 54.
    if (bits == 1) bmp = bmp.substr(0, 54) + std::string(8, '\0') + bmp.substr(54);
    std::memcpy(&bmp[10], bits == 1 ? "\x3e\0\0\0" : "\x36\0\0\0", 4);
    PjbNullSink sink;
    const int code = LoadBMPArray(bmp.data(), bmp.size(), &sink, nullptr).code();
    // Either code is accepted, but no pixel may have been written by then.
    EXPECT_TRUE(code == 2 || code == 4) << bits << ": " << code;
    EXPECT_EQ(sink.writes, 0);
  }
  // A negative width describes no image.
  std::string bmp = testsupport::readBytes(testsupport::assimpModel("LWO/LWO2/white.bmp"));
  // Only the width of a valid file is changed, so code 3 can come from nothing else.
  const int32_t negative = -1;
  std::memcpy(&bmp[18], &negative, 4);
  PjbNullSink sink;
  EXPECT_EQ(LoadBMPArray(bmp.data(), bmp.size(), &sink, nullptr).code(), 3);
}

// The process's peak resident memory in KiB since the last reset, or -1.
long pjbPeakRssKb() {
  // Linux reports the peak in the VmHWM line, in KiB. Where the file or the line is absent, the
  // loop ends and -1 is returned.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Writing 5 to this file makes Linux set the peak back to the current use. The text goes out when
// the temporary stream closes, and the result is false if the file could not be opened.
bool pjbResetPeakRss() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

// The CRC-32 that PNG puts after each chunk, worked out bit by bit. It covers the chunk's type and
// data but not its length.
uint32_t pjbCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores numbers with the highest byte first: 13 becomes 00 00 00 0D. The list makes a string
// of four characters, zero bytes included.
std::string pjbBigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// python.png with a chunk put right after IHDR (8 + 25 bytes): its declared
// length, its type and the bytes that follow.
std::string pjbPngWithChunk(uint32_t declared, const char* type, const std::string& rest) {
  const std::string png = testsupport::readBytes(testsupport::pythonTestImage("python.png"));
  // The file ends after rest: neither a checksum nor the remaining chunks of the picture are
  // added.
  return png.substr(0, 33) + pjbBigEndian(declared) + type + rest;
}

TEST_F(PngJpgBmpReaders, AncillaryChunksCostNoMemoryBeyondTheirData) {
  // A chunk declaring 256 MiB in a file of a few hundred bytes: nothing is
  // allocated for it, in memory or from a file, and the short data fails.
  if (!pjbResetPeakRss() || pjbPeakRssKb() < 0) GTEST_SKIP() << "no peak memory figures here";
  for (const char* type : {"tEXt", "zTXt", "iCCP", "eXIf", "sPLT"}) {
    SCOPED_TRACE(type);
    const std::string png = pjbPngWithChunk(256u << 20, type, std::string(16, 'x'));
    const std::string file = dir.file("big.png");
    testsupport::writeBytes(file, png);
    // The files are written before the reset, so the figure compared below covers the two loads
    // and not the preparation.
    ASSERT_TRUE(pjbResetPeakRss());
    const long before = pjbPeakRssKb();
    RecordingImgBuffer memory, fromFile;
    EXPECT_EQ(LoadPNGArray(png.data(), png.size(), &memory, nullptr).code(), ZUtils::kImgErrorInternal);
    EXPECT_EQ(LoadPNGFile(file.c_str(), &fromFile, nullptr).code(), ZUtils::kImgErrorInternal);
    EXPECT_LT(pjbPeakRssKb() - before, 32 * 1024);
    // The failure must come before the reader asks the sink for memory.
    EXPECT_FALSE(memory.allocated || fromFile.allocated);
  }
  // Skipped chunks of the right length leave the pixels as they were.
  RecordingImgBuffer plain;
  ASSERT_EQ(LoadPNGFile(testsupport::pythonTestImage("python.png").c_str(), &plain, nullptr).code(), 0);
  // The length is given because the zero byte after the keyword would end a plain C string: 7 + 1
  // + 5 = 13.
  const std::string text("Comment\0hello", 13);
  const std::string chunk = std::string("tEXt") + text;
  const std::string png = testsupport::readBytes(testsupport::pythonTestImage("python.png"));
  // A complete chunk this time, with length, type, data and a matching checksum, followed by the
  // rest of the original file from byte 33.
  const std::string withText = png.substr(0, 33) + pjbBigEndian(uint32_t(text.size())) + chunk +
                               pjbBigEndian(pjbCrc32(chunk)) + png.substr(33);
  RecordingImgBuffer sink;
  ASSERT_EQ(LoadPNGArray(withText.data(), withText.size(), &sink, nullptr).code(), 0);
  EXPECT_EQ(sink.width, plain.width);
  EXPECT_EQ(sink.packed, plain.packed);
}

}  // namespace png_jpg_bmp_test
