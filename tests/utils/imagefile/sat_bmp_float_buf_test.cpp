// Summed-area-table textures: box lookups against Pillow's crop means and an
// exact integral in double, the table's corner values, the states before and
// after the build, the three instances and what the classification picks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/core/error_code.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/sat_bmp_float_buf.h"
#include "utils/image/texture_pixel_formats.h"

namespace {

using namespace ZUtils;

const char* const kSatLogo = "/usr/share/assimp/models/glTF/BoxTextured-glTF/CesiumLogoFlat.png";
const char* const kSatRGBA = "/usr/share/assimp/models/glTF2/BoxTexcoords-glTF/texture.png";

// Lookups with no image or no table to read mark their result with this bit pattern in alpha;
// comparing bits instead of floats makes the check exact.
bool satMissing(const AColor& c) { return std::bit_cast<uint32_t>(c.alpha) == 0xDD5E0B6Bu; }

// Null tells the caller that the file did not load, hence the ASSERT_TRUE after each call. With
// build false there is no table yet, and filteredLookup gives the missing mark.
template <class P>
std::unique_ptr<SATBmpFloatBuf<P>> satLoaded(const char* file, bool build = true) {
  auto b = std::make_unique<SATBmpFloatBuf<P>>(nullptr, 0);
  ErrorCode error;
  b->loadFile(error, file, nullptr, nullptr, nullptr, 1);
  if (error.code(0) != 0) return nullptr;
  if (build) b->prepareFiltering(1);
  return b;
}

// Box (x0, y0, x1, y1) in pixels, rows from the first stored one.
template <class P>
AColor satBox(SATBmpFloatBuf<P>& b, double x0, double y0, double x1, double y1, int wrap = 0) {
  // v runs upwards while rows count downwards, hence 1 - y / height. In an image of 211 x 211
  // pixels the box (10, 20, 74, 60) has centre (42 / 211, 1 - 40 / 211) and size (64 / 211, 40 /
  // 211).
  const float uv[2] = {float((x0 + x1) / 2 / b.width), float(1.0 - (y0 + y1) / 2 / b.height)};
  const float size[2] = {float((x1 - x0) / b.width), float((y1 - y0) / b.height)};
  AColor out;
  b.filteredLookup(out, uv, size, wrap);
  return out;
}

template <class P>
void satCheckAgainstPillow() {
  SCOPED_TRACE(P::kName);
  auto b = satLoaded<P>(kSatLogo);
  ASSERT_TRUE(b);
  // At least 40 pixels a side: the footprint's centre and size pass as
  // floats, which moves its edges by up to about 1e-5 pixels.
  const int boxes[][4] = {{0, 0, 211, 211}, {10, 20, 74, 60}, {100, 3, 140, 200}, {37, 41, 200, 211}, {0, 0, 40, 40}};
  std::string script = "from PIL import Image, ImageStat\nim = Image.open('" + std::string(kSatLogo) +
                       "').convert('RGBA')\n";
  // Pillow's crop box leaves out its right and bottom edges, as satBox does, so the same four
  // numbers describe the same pixels. Dividing by 255 brings the means into the lookup's range,
  // and one line is printed per box, in the order the loop below reads them.
  for (const auto& box : boxes)
    script += "print(*[m / 255 for m in ImageStat.Stat(im.crop((" + std::to_string(box[0]) + "," +
              std::to_string(box[1]) + "," + std::to_string(box[2]) + "," + std::to_string(box[3]) +
              "))).mean])\n";
  const std::string out = testsupport::runToolOnBytes("/usr/bin/python3 -", script);
  std::istringstream lines(out);
  for (const auto& box : boxes) {
    double want[4] = {};
    ASSERT_TRUE(lines >> want[0] >> want[1] >> want[2] >> want[3]) << "python3-pil: " << out;
    const AColor got = satBox(*b, box[0], box[1], box[2], box[3]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "box " << box[0] << " channel " << k;
  }
}

TEST(SATBmpFloatBuf, PixelAlignedBoxesArePillowsCropMeans) {
  satCheckAgainstPillow<RGB32Bmp>();
  satCheckAgainstPillow<AColorBmp>();
}

// The integral of the piecewise-constant image over [x0, x1) x [y0, y1),
// divided by the footprint's area; clamped edges add 0, tiled ones wrap.
double satExactMean(SATBmpFloatBuf<AColorBmp>& b, double x0, double y0, double x1, double y1, bool tileU,
                    bool tileV, int k) {
  double sum = 0;
  // Each pixel the footprint touches is weighted by its overlap: from x0 = 2.25 to x1 = 4.5,
  // pixels 2, 3 and 4 weigh 0.75, 1 and 0.5.
  for (int j = int(std::floor(y0)); j < int(std::ceil(y1)); ++j)
    for (int i = int(std::floor(x0)); i < int(std::ceil(x1)); ++i) {
      const double ox = std::min(x1, i + 1.0) - std::max(x0, double(i));
      const double oy = std::min(y1, j + 1.0) - std::max(y0, double(j));
      if (ox <= 0 || oy <= 0) continue;
      int ii = i, jj = j;
      // A pixel beyond a clamped edge adds nothing, yet the division at the end uses the whole
      // footprint, so a box hanging over the edge fades towards 0.
      if (ii < 0 || ii >= b.width) {
        if (!tileU) continue;
        // The second remainder is needed because % keeps the sign of the dividend: with width 211,
        // -3 stays -3 and then becomes 208.
        ii = ((ii % b.width) + b.width) % b.width;
      }
      if (jj < 0 || jj >= b.height) {
        if (!tileV) continue;
        jj = ((jj % b.height) + b.height) % b.height;
      }
      sum += ox * oy * double(b.source.getPixelPtr(ii, jj)->decode()[k]);
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(SATBmpFloatBuf, FractionalFootprintsAreTheExactIntegralInEveryWrapMode) {
  auto b = satLoaded<AColorBmp>(kSatLogo);
  ASSERT_TRUE(b);
  std::mt19937 rng(110);
  const double W = b->width, H = b->height;
  std::uniform_real_distribution<double> pos(-20.0, W + 20.0), len(0.3, 120.0);
  for (int wrap = 0; wrap < 4; ++wrap) {
    // Wrap 1 tiles both directions, 2 only u, 3 only v, and 0 neither.
    const bool tileU = wrap == 1 || wrap == 2, tileV = wrap == 1 || wrap == 3;
    for (int i = 0; i < 60; ++i) {
      // Centres inside the image, footprints that may hang over an edge.
      double cx = pos(rng), cy = pos(rng);
      // Centres are drawn up to 20 pixels outside and then pulled in, which gathers some of them
      // at the half pixel beside an edge, where footprints overhang.
      cx = std::min(std::max(cx, 0.5), W - 0.5);
      cy = std::min(std::max(cy, 0.5), H - 0.5);
      // Lengths start at 0.3, below one pixel, so the widening to a full pixel is exercised too:
      // 0.3 counts as 1.
      const double w = len(rng), h = len(rng);
      const float uv[2] = {float(cx / W), float(1.0 - cy / H)}, size[2] = {float(w / W), float(h / H)};
      AColor got;
      b->filteredLookup(got, uv, size, wrap);
      // The lookup's own centre and size as floats, mapped back.
      const double x = double(uv[0]) * W, y = (1.0 - double(uv[1])) * H;
      // At least one pixel.
      const double fw = std::max(double(size[0]) * W, 1.0), fh = std::max(double(size[1]) * H, 1.0);
      for (int k = 0; k < 4; ++k)
        ASSERT_NEAR(got[k], satExactMean(*b, x - fw / 2, y - fh / 2, x + fw / 2, y + fh / 2, tileU, tileV, k),
                    1e-6)
            << "wrap " << wrap << " case " << i << " channel " << k;
    }
  }
}

template <class P>
std::unique_ptr<SATBmpFloatBuf<P>> satFromWords(const std::vector<uint32_t>& words, int w, int h) {
  auto b = std::make_unique<SATBmpFloatBuf<P>>(nullptr, 0);
  ErrorCode error;
  b->initFromImage(error, words.data(), w, h, 0);
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value.
  EXPECT_EQ(error.code(0), 0);
  b->prepareFiltering(1);
  return b;
}

TEST(SATBmpFloatBuf, SmallImagesAndTheTablesCorners) {
  auto white = satFromWords<RGB32Bmp>(std::vector<uint32_t>(16, 0xFFFFFFFFu), 4, 4);
  // Centre u = 0 and size 0.5 span x from -1 to 1 in an image 4 pixels wide, so half of the
  // footprint lies outside and adds 0: white becomes 0.5 in all four channels, alpha included.
  const float uv[2] = {0.0f, 0.5f}, size[2] = {0.5f, 1.0f};
  AColor out;
  white->filteredLookup(out, uv, size, 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 0.5f, 1e-7f);

  auto one = satFromWords<RGB32Bmp>({0x80402010u}, 1, 1);
  AColor pixel;
  const float centre[2] = {0.5f, 0.5f};
  one->pointLookup(pixel, centre, 0);
  // Sizes below 1 are widened to the one pixel there is. At 7 the lookup must still return the
  // pixel itself, not a value thinned by the empty area around it.
  for (float s : {0.0f, 0.01f, 0.5f, 1.0f, 7.0f}) {
    const float fs[2] = {s, s};
    one->filteredLookup(out, centre, fs, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], pixel[k], 1e-7f) << s;
  }

  auto logo = satLoaded<AColorBmp>(kSatLogo);
  ASSERT_TRUE(logo);
  const AColor first = logo->source.getPixelPtr(0, 0)->decode();
  double mean[4] = {};
  for (int y = 0; y < logo->height; ++y)
    for (int x = 0; x < logo->width; ++x)
      for (int k = 0; k < 4; ++k) mean[k] += logo->source.getPixelPtr(x, y)->decode()[k];
  // The table holds means, not sums: entry (0, 0) equals the first pixel, and the last entry is
  // the mean of the whole image.
  const auto& last = *logo->table.getPixelPtr(logo->width - 1, logo->height - 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(logo->table.getPixelPtr(0, 0)->data.c[k], double(first[k]));
    EXPECT_NEAR(last.data.c[k], mean[k] / (double(logo->width) * logo->height), 1e-12);
  }
  // Size (0, 0) at a pixel centre gives that pixel.
  const float at[2] = {(17 + 0.5f) / logo->width, 1.0f - (33 + 0.5f) / logo->height}, zero[2] = {0.0f, 0.0f};
  logo->filteredLookup(out, at, zero, 0);
  const AColor p = logo->source.getPixelPtr(17, 33)->decode();
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], p[k], 1e-6f);
}

// The lookups depend on an order of calls: pointLookup needs a loaded image, and filteredLookup
// also needs the table that prepareFiltering(1) builds from it. Until then the result carries the
// missing mark.
TEST(SATBmpFloatBuf, StatesBeforeAndAfterTheBuild) {
  SATBmpFloatBuf<AColorBmp> b(nullptr, 0);
  const float uv[2] = {0.5f, 0.5f}, size[2] = {0.1f, 0.1f};
  AColor out;
  b.pointLookup(out, uv, 0);
  EXPECT_TRUE(satMissing(out));
  b.unfilteredLookup(out, uv, 0);
  EXPECT_TRUE(satMissing(out));
  b.filteredLookup(out, uv, size, 0);
  EXPECT_TRUE(satMissing(out));

  ErrorCode error;
  b.loadFile(error, kSatLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(0), 0);
  b.filteredLookup(out, uv, size, 0);
  EXPECT_TRUE(satMissing(out));
  b.pointLookup(out, uv, 0);
  EXPECT_FALSE(satMissing(out));
  b.prepareFiltering(0);
  EXPECT_TRUE(b.table.isEmpty());
  b.prepareFiltering(1);
  ASSERT_FALSE(b.table.isEmpty());
  // A second build must keep the table it finds, which the unchanged chunks pointer shows.
  auto* chunks = b.table.chunks;
  b.prepareFiltering(1);
  EXPECT_EQ(b.table.chunks, chunks);
  b.filteredLookup(out, uv, size, 0);
  EXPECT_FALSE(satMissing(out));

  // Loading a larger image frees the stale table until the next build.
  b.loadFile(error, "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png", nullptr, nullptr,
             nullptr, 1);
  ASSERT_EQ(error.code(0), 0);
  ASSERT_GT(b.width, 256);
  b.filteredLookup(out, uv, size, 0);
  EXPECT_TRUE(satMissing(out));
  b.prepareFiltering(1);
  // Size 1 centred at 0.5 covers the whole image, whose mean is the table's last entry.
  const float whole[2] = {1.0f, 1.0f};
  b.filteredLookup(out, uv, whole, 0);
  const auto& last = *b.table.getPixelPtr(b.width - 1, b.height - 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], last.data.c[k], 1e-6);

  b.freeMem();
  b.filteredLookup(out, uv, size, 0);
  EXPECT_TRUE(satMissing(out));
}

TEST(SATBmpFloatBuf, InstancesNamesAndClassification) {
  char name[64];
  // A second constructor argument of 1 raises the format class by 4: from 0 to 4 for RGB32Bmp and
  // from 1 to 5 for AColorBmp.
  SATBmpFloatBuf<RGB32Bmp> a(nullptr, 0), a4(nullptr, 1);
  SATBmpFloatBuf<RGBE32Bmp<0>> e(nullptr, 0);
  SATBmpFloatBuf<AColorBmp> f(nullptr, 0), f5(nullptr, 1);
  EXPECT_STREQ(a.getName(name, sizeof name), "SATBmpFloatBuf<RBG32Bmp>");
  EXPECT_STREQ(e.getName(name, sizeof name), "SATBmpFloatBuf<RGBE32Bmp>");
  EXPECT_STREQ(f.getName(name, sizeof name), "SATBmpFloatBuf<AColorBmp>");
  EXPECT_EQ(a.getFormatClass(), 0);
  EXPECT_EQ(a4.getFormatClass(), 4);
  EXPECT_EQ(e.getFormatClass(), 1);
  EXPECT_EQ(f.getFormatClass(), 1);
  EXPECT_EQ(f5.getFormatClass(), 5);

  testsupport::TempFolder folder;
  const std::string hdr = folder.path() + "/sky.hdr", exr = folder.path() + "/sky.exr";
  testsupport::runTool("convert -size 8x4 gradient:red-blue " + hdr + " 2>/dev/null");
  testsupport::runTool("convert -size 8x4 gradient:red-blue " + exr + " 2>/dev/null");
  struct Case {
    std::string file;
    const char* name;
  } cases[] = {{kSatRGBA, "SATBmpFloatBuf<RBG32Bmp>"},
               {hdr, "SATBmpFloatBuf<RGBE32Bmp>"},
               {kSatLogo, "SATBmpFloatBuf<AColorBmp>"},
               {exr, "SATBmpFloatBuf<AColorBmp>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The factory picks the class for the file but loads no pixels, so the width stays 0 until
    // loadFile; the caller owns the result.
    std::unique_ptr<BmpFloatBuf> b(createSATBmpFloatBuf(c.file.c_str(), nullptr));
    ASSERT_TRUE(b);
    EXPECT_STREQ(b->getName(name, sizeof name), c.name);
    EXPECT_EQ(b->getWidth(), 0);
    ErrorCode error;
    b->loadFile(error, c.file.c_str(), nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(error.code(0), 0);
    EXPECT_GT(b->getWidth(), 0);
  }
}

TEST(SATBmpFloatBuf, InitFromImageLayoutsAndAlphaFromLuminance) {
  // RGBE bytes R, G, B, E in layout 0; B, G, R, E in layout 1.
  const uint8_t bytes[8] = {200, 150, 130, 129, 128, 255, 160, 140};
  SATBmpFloatBuf<RGBE32Bmp<0>> e(nullptr, 0);
  ErrorCode error;
  e.initFromImage(error, bytes, 2, 1, 0);
  ASSERT_EQ(error.code(0), 0);
  EXPECT_EQ(std::memcmp(e.source.getPixelPtr(0, 0), bytes, 8), 0);
  const uint8_t swapped[8] = {130, 150, 200, 129, 160, 255, 128, 140};
  // Layout 1 takes a pointer to a pair of planes instead of the pixels themselves; the second
  // plane is null here.
  ColorAlphaPlanes planes{swapped, nullptr};
  e.initFromImage(error, &planes, 2, 1, 1);
  ASSERT_EQ(error.code(0), 0);
  EXPECT_EQ(std::memcmp(e.source.getPixelPtr(0, 0), bytes, 8), 0);
  e.initFromImage(error, nullptr, 2, 1, 0);
  EXPECT_NE(error.code(0), 0);

  // One alpha byte of 254: nothing changes.
  std::vector<uint32_t> words(16, 0xFF336699u);
  // Word 5 is pixel (1, 1) of the 4 x 4 image. A single alpha below 255 is enough for
  // alphaFromLuminance to leave the whole image alone.
  words[5] = 0xFE336699u;
  SATBmpFloatBuf<RGB32Bmp> rgb(nullptr, 0);
  rgb.initFromImage(error, words.data(), 4, 4, 0);
  std::vector<RGB32Bmp> before(rgb.source.getPixelPtr(0, 0), rgb.source.getPixelPtr(0, 0) + 16);
  rgb.alphaFromLuminance();
  EXPECT_EQ(std::memcmp(before.data(), rgb.source.getPixelPtr(0, 0), 16 * sizeof(RGB32Bmp)), 0);
  // All opaque: alpha becomes the luminance, the colour stays.
  words[5] = 0xFF336699u;
  rgb.initFromImage(error, words.data(), 4, 4, 0);
  rgb.alphaFromLuminance();
  const AColor c = rgb.source.getPixelPtr(1, 1)->decode();
  // 0x33, 0x66 and 0x99 are 0.2, 0.4 and 0.6, so the luminance is 0.06 + 0.236 + 0.066 = 0.362.
  // The tolerance is one step of an eight-bit alpha.
  EXPECT_NEAR(c.alpha, 0.3f * 0.2f + 0.59f * 0.4f + 0.11f * 0.6f, 1.0f / 255);
  EXPECT_NEAR(c.color.b, 0.6f, 1e-6f);
}

}  // namespace
