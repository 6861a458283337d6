// The Radiance codec and reader: header forms, the resolution line, flat and run-length
// scanlines, their failures, and a run-length file made by ImageMagick against its own decode.
#include "utils/imagefile/rgbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "support/run_tool.h"
#include "utils/core/p_buffered_stream.h"
#include "utils/core/p_file_stream.h"
#include "utils/core/test_comma_locale.h"

// The largest single request to operator new while a test watches, so that a test can tell what a
// reader allocated. This executable's only replacement of the plain operator new; it allocates as
// the default does.
namespace {
std::atomic<bool> hdrReaderWatching{false};
std::atomic<size_t> hdrReaderLargestRequest{0};
}  // namespace

// A replacement must stand at global scope, so the two counters it reads sit in an anonymous
// namespace of their own above it. The default operator new[] calls this function, so array
// requests are measured too.
void* operator new(size_t size) {
  if (hdrReaderWatching.load(std::memory_order_relaxed)) {
    size_t seen = hdrReaderLargestRequest.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak loads the current maximum into seen, so the loop ends once
    // this size is stored or another thread has stored one at least as large: with seen 100 and
    // size 300, a concurrent 500 stops it.
    while (size > seen && !hdrReaderLargestRequest.compare_exchange_weak(seen, size)) {
    }
  }
  // operator new must not return null for size 0, while malloc(0) may, so one byte is requested
  // instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

namespace {

using testsupport::writeBytes;

// Header, resolution line and the pixel bytes.
std::string rgbeFile(const std::string& header, const std::string& resolution, const std::string& pixels) {
  // The header brings its own last line feed, so the one added here makes the empty line that ends
  // the header; the resolution line follows it.
  return header + "\n" + resolution + "\n" + pixels;
}

std::string rgbeRepeat(const std::string& px, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += px;
  return s;
}

TEST(RgbeCodec, PixelsEncodeAndDecode) {
  // A channel is its byte times 2^(E - 136). With E = 129 that is a factor of 1/128, so 128, 64
  // and 32 give 1, 0.5 and 0.25 exactly, and encoding them must restore the same four bytes.
  const uint8_t in[4] = {128, 64, 32, 129};
  float rgb[3];
  ZUtils::decodeRGBE(in, rgb);
  EXPECT_EQ(rgb[0], 1.0f);
  EXPECT_EQ(rgb[1], 0.5f);
  EXPECT_EQ(rgb[2], 0.25f);
  uint8_t out[4];
  ZUtils::encodeRGBE(rgb, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string(reinterpret_cast<const char*>(in), 4));
  // An exponent byte of 0 means black, whatever the other three bytes hold.
  const uint8_t black[4] = {200, 100, 50, 0};
  ZUtils::decodeRGBE(black, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
  const float tiny[3] = {1e-33f, 0, 1e-34f}, negative[3] = {-2.0f, 0.5f, -1.0f}, nan[3] = {NAN, NAN, NAN};
  ZUtils::encodeRGBE(tiny, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
  // The largest channel, 0.5, sets the exponent: 0.5 x 256 = 128 with E = 128, so green is stored
  // as 128 while the negative red and blue are clamped to 0.
  ZUtils::encodeRGBE(negative, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 0);
  ZUtils::encodeRGBE(nan, out);
  EXPECT_EQ(out[3], 0);
}

// Each case is written to a scratch file and loaded into a recording sink. The expected code tells
// how far the reader got: 0 for a full read, 2 for bad or missing pixel data, 3 for a header or
// declared size it refuses.
TEST(RgbeReader, HeaderAndScanlineCases) {
  testsupport::ScratchDir dir;
  const std::string px = std::string("\x80\x40\x20\x81", 4);
  // Run-length scanline of width 8: every plane one run of 8.
  const std::string rle8 = std::string("\x02\x02\x00\x08", 4) + "\x88\x80\x88\x40\x88\x20\x88\x81";
  // In a run-length plane of width 8, the count byte 0x88 = 128 + 8 repeats one value eight times;
  // 0x89 would repeat nine and 0x09 would copy nine literals, so both overrun the plane. In the
  // case of four old markers, the three zero counts add nothing and the fourth would stand for 1
  // << 24 pixels in a row of 300.
  const struct {
    const char* name;
    std::string bytes;
    int code;
    int width, height;
    bool uniform = true;  // every pixel (1, 0.5, 0.25)
  } cases[] = {
      {"no FORMAT line", rgbeFile("#?RGBE\nGAMMA=1\n", "-Y 2 +X 3", rgbeRepeat(px, 6)), 0, 3, 2},
      {"no program line", rgbeFile("FORMAT=32-bit_rle_rgbe\n", "-Y 1 +X 2", rgbeRepeat(px, 2)), 0, 2, 1},
      {"first number is the height", rgbeFile("#?RGBE\n", "+X 4 -Y 2", rgbeRepeat(px, 8)), 0, 2, 4},
      {"CR LF line ends", "#?RGBE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 1 +X 2\r\n" + rgbeRepeat(px, 2), 0, 2,
       1},
      {"7 wide is flat even with a run-length mark",
       rgbeFile("#?RGBE\n", "-Y 1 +X 7", std::string("\x02\x02\x00\x07", 4) + rgbeRepeat(px, 6)), 0, 7, 1,
       false},
      {"run-length", rgbeFile("#?RGBE\n", "-Y 2 +X 8", rle8 + rle8), 0, 8, 2},
      {"flat from the second scanline on", rgbeFile("#?RGBE\n", "-Y 2 +X 8", rle8 + rgbeRepeat(px, 8)), 0, 8,
       2},
      {"count 0", rgbeFile("#?RGBE\n", "-Y 1 +X 8", std::string("\x02\x02\x00\x08\x00\x01", 6)), 2, 8, 1},
      {"run past the plane", rgbeFile("#?RGBE\n", "-Y 1 +X 8", std::string("\x02\x02\x00\x08\x89\x01", 6)), 2,
       8, 1},
      {"literals past the plane",
       rgbeFile("#?RGBE\n", "-Y 1 +X 8", std::string("\x02\x02\x00\x08\x09\x01", 6) + rgbeRepeat("\x01", 9)),
       2, 8, 1},
      {"wrong scanline width", rgbeFile("#?RGBE\n", "-Y 1 +X 8", std::string("\x02\x02\x00\x09", 4)), 2, 8,
       1},
      {"truncated pixels", rgbeFile("#?RGBE\n", "-Y 2 +X 3", rgbeRepeat(px, 4)), 2, 3, 2},
      {"no size", rgbeFile("#?RGBE\n", "640 480", ""), 3, 0, 0},
      {"NUL line", std::string("#?RGBE\n\0\n\n-Y 1 +X 1\n", 20) + px, 3, 0, 0},
      {"larger than the file", rgbeFile("#?RGBE\n", "-Y 30000 +X 30000", rle8), 3, 0, 0},
      {"old run-length marker before any pixel of a row",
       rgbeFile("#?RGBE\n", "-Y 2 +X 2", px + std::string("\x01\x01\x01\x01", 4) + std::string("\x01\x01\x01\x02", 4)), 2,
       2, 2},
      {"old run-length past the row", rgbeFile("#?RGBE\n", "-Y 2 +X 3", px + std::string("\x01\x01\x01\x03", 4) + rgbeRepeat(px, 3)),
       2, 3, 2},
      {"four old run-length markers in a row",
       rgbeFile("#?RGBE\n", "-Y 1 +X 300", px + rgbeRepeat(std::string("\x01\x01\x01\x00", 4), 3) +
                                              std::string("\x01\x01\x01\x01", 4) + rgbeRepeat(px, 299)),
       2, 300, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("case.hdr");
    writeBytes(path, c.bytes);
    testsupport::RecordingImgBuffer sink;
    IMGINFO info;
    const ZUtils::ErrorCode e = LoadHDRFile(path.c_str(), &sink, &info);
    EXPECT_EQ(e.code(), c.code) << e.toString().ptr();
    if (c.code == 0 || c.code == 2) {
      EXPECT_EQ(sink.width, c.width);
      EXPECT_EQ(sink.height, c.height);
    }
    // The case of width 7: below width 8 the bytes 2, 2, 0, 7 are a flat pixel, and the six pixels
    // after them complete the row, so the second pixel must be the ordinary one.
    if (!c.uniform) {
      // The mark was read as pixel (0, 0): 2 x 2^(7 - 136).
      EXPECT_EQ(sink.at(0, 0)[0], std::ldexp(2.0f, 7 - 136));
      EXPECT_EQ(sink.at(1, 0)[0], 1.0f);
    } else if (c.code == 0) {
      EXPECT_EQ(info.width, c.width);
      EXPECT_EQ(info.bytesPerPixel, 16);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const ZUtils::AColor p = sink.at(x, y);
          ASSERT_EQ(p[0], 1.0f);
          ASSERT_EQ(p[1], 0.5f);
          ASSERT_EQ(p[2], 0.25f);
          ASSERT_EQ(p[3], 1.0f);
        }
    }
  }
}

// The two loaders number the same fault differently: a header that ends before its resolution line
// is 2 from LoadHDRHeader and 3 from LoadHDRFile. A header read also accepts a file that has no
// pixel bytes after the size.
TEST(RgbeReader, HeaderOnlyReadsAndItsFailures) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("h.hdr");
  writeBytes(path, "#?RGBE\nFORMAT=32-bit_rle_rgbe\nGAMMA=2.2\n");
  IMGINFO info;
  EXPECT_EQ(LoadHDRHeader(path.c_str(), &info).code(), 2);
  testsupport::RecordingImgBuffer sink;
  EXPECT_EQ(LoadHDRFile(path.c_str(), &sink, nullptr).code(), 3);
  writeBytes(path, "#?RGBE\n\n-Y 480 +X 640\n");
  ASSERT_FALSE(LoadHDRHeader(path.c_str(), &info));
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.channels, 4);
  const ZUtils::ErrorCode missing = LoadHDRHeader(dir.file("none.hdr").c_str(), &info);
  ASSERT_EQ(missing.code(), 1);
  EXPECT_STREQ(missing.record()->where, "LoadHDRHeader");
  EXPECT_NE(missing.code(1), 0);
}

// The header record survives a write and a read, in a locale whose decimal point is ",".
TEST(RgbeReader, HeaderRecordRoundTripsWhateverTheLocale) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("rec.hdr");
  // Writing and reading both run with the comma locale in force for this thread. Formatting that
  // followed it would write 2,2 for the gamma, and parsing that followed it would stop at the
  // point of 2.2. Where commaLocale gives none, the test runs in the current locale.
  locale_t comma = solvane_test::commaLocale();
  locale_t previous = comma ? uselocale(comma) : nullptr;
  ZUtils::RGBEHeaderInfo written, read;
  written.flags = 7;
  std::memcpy(written.programType, "RADIANCE", 9);
  written.gamma = 2.2f;
  written.exposure = 0.5f;
  {
    PFileStream file;
    ASSERT_FALSE(file.Create(path.c_str(), 32));
    PBufferedStream out(PBufferedStream::kWrite, &file, 65536);
    ASSERT_EQ(ZUtils::writeRGBEHeader(&out, 3, 2, &written), 0);
    ASSERT_FALSE(out.Close());
  }
  PFileStream file;
  ASSERT_FALSE(file.open(path.c_str(), 0x80000000u, 1, 0));
  PBufferedStream in(PBufferedStream::kRead, &file, 65536);
  int w = 0, h = 0;
  ASSERT_EQ(ZUtils::readRGBEHeader(&in, &w, &h, &read), 0);
  if (previous) uselocale(previous);
  EXPECT_EQ(testsupport::readBytes(path),
            "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n");
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(read.flags, 7);
  EXPECT_STREQ(read.programType, "RADIANCE");
  EXPECT_EQ(read.gamma, 2.2f);
  EXPECT_EQ(read.exposure, 0.5f);
  // writeFormatted refuses texts of 1024 characters or more.
  PFileStream other;
  ASSERT_FALSE(other.Create(dir.file("long.txt").c_str(), 32));
  EXPECT_EQ(ZUtils::writeFormatted(&other, "%s", std::string(1023, 'x').c_str()), 1023);
  EXPECT_EQ(ZUtils::writeFormatted(&other, "%s", std::string(1024, 'x').c_str()), -1);
}

TEST(RgbeReader, ImageMagickRunLengthFileMatchesItsOwnDecode) {
  const std::string exr = testsupport::pythonTestImage("python.exr");
  ASSERT_TRUE(testsupport::fileThere(exr));
  testsupport::ScratchDir dir;
  const std::string hdr = dir.file("python.hdr");
  // Run-length output has to be asked for, or the comparison might run on flat scanlines. The byte
  // check that follows looks for the line feed ending the resolution line, then 2, 2 and the width
  // 0x0010 = 16.
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" + exr +
                                 "' -define hdr:compression=rle '" + hdr + "'"));
  // ImageMagick wrote run-length scanlines.
  EXPECT_EQ(testsupport::readBytes(hdr).find(std::string("\n\x02\x02\x00\x10", 5)) != std::string::npos,
            true);
  testsupport::RecordingImgBuffer sink;
  ASSERT_FALSE(LoadHDRFile(hdr.c_str(), &sink, nullptr));
  // -set relabels the image as sRGB without converting it, so the linear values come out
  // unchanged, as 16-bit big-endian red, green and blue.
  const std::string im = testsupport::runTool(std::string(testsupport::kConvert) + " '" + hdr +
                                              "' -set colorspace sRGB -endian MSB -depth 16 rgb:-");
  // Six bytes a pixel, three channels of two; this keeps the indexing into im within bounds. The
  // next check rules out an empty image, for which the loop would compare nothing and pass.
  ASSERT_EQ(im.size(), size_t(sink.width) * sink.height * 6);
  ASSERT_GT(sink.width, 0);
  int outside = 0;
  for (int i = 0; i < sink.width * sink.height; ++i)
    for (int k = 0; k < 3; ++k) {
      // The high byte comes first: 0x80, 0x00 is 32768 / 65535, about 0.5. The uint8_t casts keep
      // bytes above 127 from turning negative where char is signed.
      const float want = float(uint8_t(im[6 * i + 2 * k]) << 8 | uint8_t(im[6 * i + 2 * k + 1])) / 65535.0f;
      const float got = std::min(sink.at(i % sink.width, i / sink.width)[k], 1.0f);
      outside += std::fabs(got - want) > 0.01f * want + 1.0f / 65535.0f;
    }
  EXPECT_EQ(outside, 0);
}

// Flat scanlines may carry the old run-length marker (1, 1, 1, n), which repeats the row's previous
// pixel n << 8k times for the k-th marker in a row; so a row of 32768 pixels takes 16 bytes.
TEST(HdrImageReader, DenseOldRunLengthImagesAreRead) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("old.hdr");
  auto marker = [](int n) { return std::string{char(1), char(1), char(1), char(n)}; };
  const std::string pixel = "\x0a\x14\x1e\x80";
  // A row's first pixel counts once and the markers add to it: 1 + 255 + (127 << 8) = 32768, 1 +
  // 255 = 256 and 1 + 7 = 8. Each row of the 256 x 3 case starts with a pixel of its own, since a
  // marker cannot reach back into the row above.
  const struct {
    const char* what;
    int w, h;
    std::string file;
  } cases[] = {
      // Sent in by a user: 1 + 255 + (3 << 8) pixels in one row, after a header that ends in two
      // line feeds, the second being the first pixel's red byte.
      {"1024 x 1", 1024, 1,
       std::string("#?RADIANCE\n\n-Y 1 +X 1024\n\n\x14\x1e\x80\x01\x01\x01\xff\x01\x01\x01\x03", 37)},
      {"32768 x 1", 32768, 1, "#?RADIANCE\n\n-Y 1 +X 32768\n" + pixel + marker(255) + marker(127)},
      {"256 x 3", 256, 3,
       "#?RADIANCE\n\n+Y 3 -X 256\n" + pixel + marker(255) + pixel + marker(255) + pixel + marker(255)},
      {"1 x 2", 1, 2, "#?RADIANCE\n\n-Y 2 +X 1\n" + pixel + pixel},
      {"run-length rows, then old run-length ones", 8, 2,
       "#?RADIANCE\n\n-Y 2 +X 8\n" + std::string("\x02\x02\x00\x08\x88\x0a\x88\x14\x88\x1e\x88\x80", 12) +
           pixel + marker(7)},
  };
  // 10, 20 and 30 with exponent byte 128 are scaled by 2^(128 - 136) = 1/256. The first case gets
  // the same red because a line feed is byte 10.
  const float expected[3] = {10.0f / 256, 20.0f / 256, 30.0f / 256};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path, c.file);
    testsupport::RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = LoadHDRFile(path.c_str(), &sink, nullptr);
    ASSERT_FALSE(e) << e.toString().ptr();
    ASSERT_EQ(sink.width, c.w);
    ASSERT_EQ(sink.height, c.h);
    ASSERT_EQ(sink.floatWrites, int64_t(c.w) * c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const ZUtils::AColor p = sink.at(x, y);
        ASSERT_TRUE(p[0] == expected[0] && p[1] == expected[1] && p[2] == expected[2] && p[3] == 1.0f)
            << x << "," << y;
      }
  }

  // Runs of several pixels read like the same image written flat.
  const std::string a = "\x80\x40\x20\x81", b = "\x10\x20\x30\x84", cc = "\x05\x06\x07\x88";
  // Marker 9 makes ten of a, marker 50 makes 51 of cc, and marker 0, the second in its run, adds 0
  // << 8 = 0 pixels: 10 + 1 + 51 + 2 = 64.
  const std::string old = a + marker(9) + b + cc + marker(50) + marker(0) + a + a;
  const std::string flat = rgbeRepeat(a, 10) + b + rgbeRepeat(cc, 51) + a + a;
  testsupport::RecordingImgBuffer fromOld, fromFlat;
  writeBytes(path, rgbeFile("#?RADIANCE\n", "-Y 1 +X 64", old));
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &fromOld, nullptr));
  writeBytes(path, rgbeFile("#?RADIANCE\n", "-Y 1 +X 64", flat));
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &fromFlat, nullptr));
  ASSERT_EQ(fromOld.width, 64);
  EXPECT_EQ(fromOld.floats, fromFlat.floats);

  // Four bytes short of the densest form is refused before any pixel is read.
  writeBytes(path, "#?RADIANCE\n\n-Y 2 +X 32768\n" + pixel + marker(255) + marker(127) + pixel + marker(255));
  testsupport::RecordingImgBuffer refused;
  // A row of 32768 needs a pixel and two markers, 12 bytes, because a single marker reaches 256
  // pixels at most. Two rows need 24 bytes and the file has 20, so the size is refused with 3
  // rather than the data found truncated with 2.
  EXPECT_EQ(LoadHDRFile(path.c_str(), &refused, nullptr).code(), 3);
  EXPECT_FALSE(refused.allocated);
}

// A file that declares far more pixels than it holds costs memory for the scanlines it holds, not
// for the size it declares, and is refused as truncated.
TEST(HdrImageReader, MemoryFollowsTheDataNotTheDeclaredSize) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("big.hdr");
  const struct {
    const char* what;
    std::string resolution;
    // Data for a small part of the rows: 2048 x 16384 / 16 is 2097152 bytes, or 524288 flat pixels
    // of four bytes, which fill 256 of the 16384 rows.
    size_t dataBytes;
  } cases[] = {
      {"2048 x 16384 in 2.1 MB", "-Y 16384 +X 2048", size_t(2048) * 16384 / 16},
      {"bottom-up rows", "+Y 16384 +X 2048", size_t(2048) * 16384 / 16},
      {"rows too wide for run-length ones", "-Y 4096 +X 32768", size_t(4096) * 32768 / 64},
      {"narrow rows", "-Y 32768 +X 4097", size_t(4097) * 32768 / 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Flat black pixels, four bytes each: far fewer than declared.
    const std::string file = "#?RADIANCE\n\n" + c.resolution + "\n" + std::string(c.dataBytes, '\0');
    writeBytes(path, file);
    testsupport::RecordingImgBuffer sink;
    // The watch covers the load alone, so the test's own file string and gtest's messages do not
    // count.
    hdrReaderLargestRequest = 0;
    hdrReaderWatching = true;
    const ZUtils::ErrorCode e = LoadHDRFile(path.c_str(), &sink, nullptr);
    hdrReaderWatching = false;
    EXPECT_EQ(e.code(), 2);
    EXPECT_FALSE(sink.allocated);
    // Decoding turns four bytes into sixteen, so four times the file's size has room for all
    // pixels it holds; the full 2048 x 16384 image would need 512 MiB.
    EXPECT_LE(hdrReaderLargestRequest.load(), 4 * file.size());
  }
}

// Format faults say what is wrong with the file, not what the system's last error happened to be.
TEST(HdrImageReader, FormatFaultsAreReportedInWords) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("bad.hdr");
  const std::string px = std::string("\x80\x40\x20\x81", 4);
  const struct {
    const char* what;
    std::string file;
    const char* message;
  } cases[] = {
      {"truncated pixels", rgbeFile("#?RGBE\n", "-Y 2 +X 3", rgbeRepeat(px, 4)),
       "RGBE bad file format: the file ends early\n"},
      {"truncated header", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n", "RGBE bad file format: the file ends early\n"},
      {"marker first", rgbeFile("#?RGBE\n", "-Y 1 +X 2", std::string("\x01\x01\x01\x02", 4) + px),
       "RGBE bad file format: bad scanline data\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path, c.file);
    testsupport::RecordingImgBuffer sink;
    ::testing::internal::CaptureStderr();
    EXPECT_NE(LoadHDRFile(path.c_str(), &sink, nullptr).code(), 0);
    // The text is compared whole, line feed included, so nothing else may reach stderr during the
    // load.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
