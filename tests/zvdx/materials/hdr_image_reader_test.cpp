// Radiance RGBE images: the three scanline forms, orientation, and malformed
// files that must be refused without reading past the data.
#include "zvdx/materials/hdr_image_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "zvdx/materials/hdr_file_writer.h"

// The largest single request to operator new while a test watches, so that
// a test can tell what a reader allocated. This executable's only
// replacement of the global operator new; it allocates as the default does.
namespace {
std::atomic<bool> hdrReaderWatching{false};
std::atomic<size_t> hdrReaderLargestRequest{0};
}  // namespace

void* operator new(size_t size) {
  if (hdrReaderWatching.load(std::memory_order_relaxed)) {
    size_t seen = hdrReaderLargestRequest.load(std::memory_order_relaxed);
    while (size > seen && !hdrReaderLargestRequest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace zvdx::testing {
namespace {

using Rgbe = std::array<uint8_t, 4>;

// Pixel (x, y) of a w x h test image: mantissas that identify it, exponents
// that make the floats exact.
Rgbe pixelAt(int x, int y) {
  return {uint8_t(8 * x), uint8_t(16 * y + 1), uint8_t(x == y ? 200 : 7), uint8_t(128 + (x % 3))};
}

// `blocky`: pixels repeat in threes along a row, so the run forms get runs.
std::vector<Rgbe> image(int w, int h, bool blocky = false) {
  std::vector<Rgbe> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.push_back(pixelAt(blocky ? x / 3 : x, y));
  return p;
}

bool decode(const std::string& file, HdrImage& out, std::string* why = nullptr) {
  ZUtils::CharString error;
  const bool ok = decodeRadianceHdr(reinterpret_cast<const uint8_t*>(file.data()), file.size(), out, &error);
  if (why) *why = error.ptr() ? error.ptr() : "";
  return ok;
}

TEST(HdrImageReader, ScanlineFormsAndOrientationsDecodeToTheSameExactTexels) {
  const struct {
    const char* what;
    int w, h;
    HdrScanlines form;
    const char* resolution;
    bool blocky;
  } cases[] = {
      {"flat", 5, 3, HdrScanlines::Flat, "-Y 3 +X 5", false},
      {"run-length literals", 40, 4, HdrScanlines::RunLength, "-Y 4 +X 40", false},
      {"run-length runs", 300, 2, HdrScanlines::RunLength, "-Y 2 +X 300", true},
      {"run-length bottom-up", 40, 4, HdrScanlines::RunLength, "+Y 4 +X 40", true},
      {"flat right-to-left", 6, 2, HdrScanlines::Flat, "-Y 2 -X 6", true},
      {"old run-length", 9, 2, HdrScanlines::OldRunLength, "-Y 2 +X 9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Rgbe> pixels = image(c.w, c.h, c.blocky);
    HdrImage out;
    std::string why;
    ASSERT_TRUE(decode(encodeHdr(c.w, c.h, pixels, c.form, c.resolution), out, &why)) << why;
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    ASSERT_EQ(out.rgba.size(), size_t(c.w) * c.h * 4);
    const bool bottomUp = c.resolution[0] == '+';
    const bool rightToLeft = std::string(c.resolution).find("-X") != std::string::npos;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // The file's x-th pixel of its y-th scanline lands at its place in the image.
        const Rgbe& e = pixels[size_t(y) * c.w + x];
        const int row = bottomUp ? c.h - 1 - y : y;
        const int col = rightToLeft ? c.w - 1 - x : x;
        const float* t = &out.rgba[(size_t(row) * c.w + col) * 4];
        const float scale = std::ldexp(1.0f, int(e[3]) - 136);
        ASSERT_EQ(t[0], float(e[0]) * scale) << x << "," << y;
        ASSERT_EQ(t[1], float(e[1]) * scale) << x << "," << y;
        ASSERT_EQ(t[2], float(e[2]) * scale) << x << "," << y;
        ASSERT_EQ(t[3], 1.0f);
      }
  }
}

TEST(HdrImageReader, ZeroExponentIsBlackAndKnownValuesAreExact) {
  const std::vector<Rgbe> pixels = {{128, 64, 32, 129}, {255, 0, 1, 136}, {200, 200, 200, 0}};
  HdrImage out;
  ASSERT_TRUE(decode(encodeHdr(3, 1, pixels, HdrScanlines::Flat, "-Y 1 +X 3"), out));
  const float expected[] = {1.0f, 0.5f, 0.25f, 1, 255, 0, 1, 1, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out.rgba[size_t(i)], expected[i]) << i;
}

TEST(HdrImageReader, MalformedFilesAreRefusedWithAnEmptyImage) {
  const std::vector<Rgbe> pixels = image(16, 2);
  const std::string good = encodeHdr(16, 2, pixels, HdrScanlines::RunLength, "-Y 2 +X 16");
  const size_t dataStart = good.find("+X 16\n") + 6;
  std::string runPastWidth = good;
  runPastWidth[dataStart + 4] = char(128 + 17);  // first run of the red channel longer than the row
  std::string wrongWidth = good;
  wrongWidth[dataStart + 3] = 15;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"no magic", "RADIANCE\n\n-Y 1 +X 1\n\x80\x80\x80\x80"},
      {"header without end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"},
      {"xyze pixels", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n\x80\x80\x80\x81"},
      {"resolution with x first", "#?RADIANCE\n\n+X 1 -Y 1\n\x80\x80\x80\x81"},
      {"zero height", "#?RADIANCE\n\n-Y 0 +X 4\n"},
      {"side too large", "#?RADIANCE\n\n-Y 1 +X 40000\n"},
      {"size the data cannot fill", "#?RADIANCE\n\n-Y 30000 +X 30000\n\x02\x02\x75\x30"},
      {"truncated", good.substr(0, good.size() - 3)},
      {"run past the row", runPastWidth},
      {"scanline width mismatch", wrongWidth},
      {"old run-length before any pixel", std::string("#?RADIANCE\n\n-Y 1 +X 2\n") + "\x01\x01\x01\x02"},
  };
  for (const auto& c : cases) {
    HdrImage out;
    out.width = 7;
    std::string why;
    EXPECT_FALSE(decode(c.file, out, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(out.width, 0) << c.what;
    EXPECT_TRUE(out.rgba.empty()) << c.what;
  }
  HdrImage out;
  EXPECT_TRUE(decode(good, out));
}

// The old run-length form repeats the previous pixel up to 255 << 8k times
// per marker, so a valid scanline of 32768 pixels takes 12 bytes.
TEST(HdrImageReader, DenseOldRunLengthImagesAreRead) {
  auto marker = [](int n) { return std::string{char(1), char(1), char(1), char(n)}; };
  const std::string pixel = "\x0a\x14\x1e\x80";
  const struct {
    const char* what;
    int w, h;
    std::string file;
  } cases[] = {
      // Sent in by a user: 1 + 255 + (3 << 8) pixels in one row.
      {"1024 x 1", 1024, 1, std::string("#?RADIANCE\n\n-Y 1 +X 1024\n") + pixel + marker(255) + marker(3)},
      {"32768 x 1", 32768, 1, "#?RADIANCE\n\n-Y 1 +X 32768\n" + pixel + marker(255) + marker(127)},
      {"256 x 3", 256, 3,
       "#?RADIANCE\n\n+Y 3 -X 256\n" + pixel + marker(255) + pixel + marker(255) + pixel + marker(255)},
      {"1 x 2", 1, 2, "#?RADIANCE\n\n-Y 2 +X 1\n" + pixel + pixel},
  };
  const float expected[4] = {10.0f / 256, 20.0f / 256, 30.0f / 256, 1.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HdrImage out;
    std::string why;
    ASSERT_TRUE(decode(c.file, out, &why)) << why;
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    ASSERT_EQ(out.rgba.size(), size_t(c.w) * c.h * 4);
    for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_EQ(out.rgba[i], expected[i % 4]) << "float " << i;
  }
  // One byte short of the densest form is still refused before any pixel is read.
  HdrImage out;
  std::string why;
  const std::string file =
      "#?RADIANCE\n\n-Y 2 +X 32768\n" + pixel + marker(255) + marker(127) + pixel + marker(255);
  EXPECT_FALSE(decode(file + std::string(3, '\x01'), out, &why));
  EXPECT_EQ(why, "image data too short");
}

// A file that declares far more pixels than it holds costs memory for the
// scanlines it holds, not for the size it declares, and a truncated file
// says so.
TEST(HdrImageReader, MemoryFollowsTheDataNotTheDeclaredSize) {
  const struct {
    const char* what;
    std::string resolution;
    size_t dataBytes;
  } cases[] = {
      {"4097 x 32768 in 2.1 MB", "-Y 4097 +X 32768", size_t(4097) * 32768 / 64},
      {"bottom-up rows", "+Y 4097 +X 32768", size_t(4097) * 32768 / 64},
      {"narrow rows", "-Y 32768 +X 4097", size_t(4097) * 32768 / 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Flat black pixels, four bytes each: far fewer than declared.
    const std::string file = "#?RADIANCE\n\n" + c.resolution + "\n" + std::string(c.dataBytes, '\0');
    HdrImage out;
    std::string why;
    hdrReaderLargestRequest = 0;
    hdrReaderWatching = true;
    const bool ok = decode(file, out, &why);
    hdrReaderWatching = false;
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "truncated or corrupt scanline");
    EXPECT_TRUE(out.rgba.empty());
    EXPECT_LE(hdrReaderLargestRequest.load(), 16 * file.size());
  }
}

TEST(HdrImageReader, MissingFileAndFolderAreRefused) {
  HdrImage out;
  EXPECT_FALSE(readRadianceHdr("/nonexistent/sky.hdr", out));
  EXPECT_FALSE(readRadianceHdr("/tmp", out));
  EXPECT_FALSE(readRadianceHdr(nullptr, out));
}

}  // namespace
}  // namespace zvdx::testing
