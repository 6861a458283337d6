// Level lookups: bilinear and bicubic against Pillow's resampling, the
// weights of the three modes at texel centres and edges, wrapping, the
// per-format clamp, the finest tiled level, and the environment override.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_lookup_support.h"
#include "utils/imagefile/mip_map_test_support.h"

namespace {

using namespace ZUtils;

// Pillow's resize of each channel of the logo as a mode "F" image, to width
// * factor, divided by 255; R, G, B, A planes one after the other.
std::vector<float> levelLookupPillowResize(const std::string& file, int factor, const char* filter) {
  const std::string command =
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; ") +
      "im = Image.open(sys.argv[1]).convert('RGBA'); f = int(sys.argv[3]); " +
      "out = open(sys.argv[2], 'wb'); " + "[out.write(c.resize((im.width * f, im.height * f), " +
      "getattr(Image, sys.argv[4])).tobytes()) for c in [b.convert('F') for b in im.split()]]" + "\" " +
      mipmaplookup::kLogo + " " + file + " " + std::to_string(factor) + " " + filter;
  testsupport::runTool(command);
  std::ifstream in(file, std::ios::binary);
  std::vector<float> values;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(float(double(v) / 255.0));
  return values;
}

TEST(MipMapLevelLookup, BilinearAndBicubicMatchPillowAwayFromTheBorder) {
  auto b = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
  ErrorCode error;
  b->loadFile(error, mipmaplookup::kLogo, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(error.code(), 0);
  const int w = b->width, h = b->height, f = 4, ow = w * f, oh = h * f;
  testsupport::TempFolder dir;
  struct Case {
    const char* filter;
    int mode;
  } cases[] = {{"BILINEAR", 0}, {"BICUBIC", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::vector<float> pillow = levelLookupPillowResize(dir / "resized.f32", f, c.filter);
    ASSERT_EQ(pillow.size(), size_t(ow) * oh * 4);
    b->setInterpolation(c.mode);
    double worst = 0.0;
    int compared = 0;
    for (int y = 2 * f; y < oh - 2 * f; ++y) {
      for (int x = 2 * f; x < ow - 2 * f; ++x) {
        const float uv[2] = {float((x + 0.5) / ow), float(1.0 - (y + 0.5) / oh)};
        AColor out;
        b->levelLookup(out, uv, 0, 0);
        for (int k = 0; k < 4; ++k)
          worst =
              std::max(worst, std::fabs(double(out[k]) - pillow[size_t(k) * ow * oh + size_t(y) * ow + x]));
        ++compared;
      }
    }
    EXPECT_LT(worst, 1e-5) << compared << " pixels";
  }
}

// A w x h buffer of format P whose texel (x, y) is value(x, y) in every
// colour channel, alpha 1.
template <class P, class F>
std::unique_ptr<MipMapBmpBuf<P>> levelLookupGrid(int w, int h, F value) {
  std::vector<P> pixels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = value(x, y);
      pixels[size_t(y) * w + x].store(AColor(v, v, v, 1.0f));
    }
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, nullptr, 0);
  ErrorCode error;
  b->initFromImage(error, pixels.data(), w, h, 0);
  return b;
}

float levelLookupAt(MipMapBuffer<AColorBmp, 0>& b, int mode, float u, float v, int wrap) {
  b.setInterpolation(mode);
  const float uv[2] = {u, v};
  AColor out;
  b.levelLookup(out, uv, 0, wrap);
  return out.color.r;
}

TEST(MipMapLevelLookup, WeightsAtTexelCentresAndEdges) {
  // Distinct values, so that every weight shows.
  auto value = [](int x, int y) { return float((x * 7 + y * 13) % 11) + 0.25f * float(x); };
  auto b = levelLookupGrid<AColorBmp>(8, 8, value);
  const int cx = 4, cy = 3;
  const float u = (cx + 0.5f) / 8.0f, v = 1.0f - (cy + 0.5f) / 8.0f;
  EXPECT_FLOAT_EQ(levelLookupAt(*b, 0, u, v, 0), value(cx, cy));
  EXPECT_FLOAT_EQ(levelLookupAt(*b, 1, u, v, 0), value(cx, cy));
  float quadratic = 0.0f;
  const float w[3] = {0.125f, 0.75f, 0.125f};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) quadratic += w[i] * w[j] * value(cx + i - 1, cy + j - 1);
  EXPECT_NEAR(levelLookupAt(*b, 2, u, v, 0), quadratic, 1e-5f);

  // Columns only, so that the horizontal weights show alone.
  auto columns = levelLookupGrid<AColorBmp>(6, 4, [](int x, int) { return float(x * x + 1); });
  const float row = 1.0f - 1.5f / 4.0f;
  EXPECT_FLOAT_EQ(levelLookupAt(*columns, 0, 0.0f, row, 0), 1.0f);
  EXPECT_FLOAT_EQ(levelLookupAt(*columns, 1, 0.0f, row, 0), 1.0f);
  EXPECT_FLOAT_EQ(levelLookupAt(*columns, 2, 0.0f, row, 0), 0.875f * 1.0f + 0.125f * 2.0f);
  EXPECT_FLOAT_EQ(levelLookupAt(*columns, 0, 0.0f, row, 1), 0.5f * (26.0f + 1.0f));
}

TEST(MipMapLevelLookup, ClosedIntervalInsideAndRepeatsWhenWrapped) {
  auto b = levelLookupGrid<AColorBmp>(4, 4, [](int x, int y) { return float(1 + x + 4 * y); });
  const float uv1[2] = {1.0f, 0.0f}, outside[2] = {1.0001f, 0.5f};
  AColor out;
  b->levelLookup(out, uv1, 0, 0);
  EXPECT_FLOAT_EQ(out.color.r, 16.0f);  // the last texel, bottom right
  b->levelLookup(out, outside, 0, 0);
  EXPECT_TRUE(mipmaplookup::sameBits(out, AColor(0.0f, 0.0f, 0.0f, 0.0f)));
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(levelLookupAt(*b, mode, 0.3f, 1.25f, 2), levelLookupAt(*b, mode, 0.3f, 0.25f, 2));
  }
}

TEST(MipMapLevelLookup, IntegerFormatsCutBicubicOvershoot) {
  auto step = [](int x, int) { return x < 4 ? 0.0f : 1.0f; };
  auto signedStep = [](int x, int) { return x < 4 ? -1.0f : 1.0f; };
  auto u8 = levelLookupGrid<RGB32Bmp>(8, 2, step);
  auto s8 = levelLookupGrid<RGB32BmpSigned>(8, 2, signedStep);
  auto f32 = levelLookupGrid<AColorBmp>(8, 2, step);
  u8->setInterpolation(1);
  s8->setInterpolation(1);
  f32->setInterpolation(1);
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (int i = 0; i < 64; ++i) {
    const float uv[2] = {(i + 0.5f) / 64.0f, 0.5f};
    AColor a, b, c;
    u8->levelLookup(a, uv, 0, 0);
    s8->levelLookup(b, uv, 0, 0);
    f32->levelLookup(c, uv, 0, 0);
    const float got[3] = {a.color.r, b.color.r, c.color.r};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], got[k]), hi[k] = std::max(hi[k], got[k]);
  }
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(hi[0], 1.0f);
  EXPECT_EQ(lo[1], -1.0f);
  EXPECT_EQ(hi[1], 1.0f);
  EXPECT_LT(lo[2], -0.01f);
  EXPECT_GT(hi[2], 1.01f);
}

TEST(MipMapLevelLookup, TiledRequestsStartAtTheFirstLevel) {
  auto source = levelLookupGrid<AColorBmp>(32, 32, [](int x, int y) { return float(x + 32 * y); });
  source->prepareFiltering(1);
  mipmaptest::RecordingResidencyManager manager;
  auto tiled = mipmaplookup::tiledFromMemory(*source, 8, &manager, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tiled);
  tiled->firstLevel = 2;
  for (int i = 0; i < 20; ++i) {
    const float uv[2] = {(i + 0.3f) / 20.0f, 1.0f - (i * 0.7f) / 20.0f};
    AColor a, b;
    tiled->levelLookup(a, uv, 0, 1);
    source->levelLookup(b, uv, 2, 1);
    EXPECT_TRUE(mipmaplookup::sameBits(a, b)) << i;
  }
}

// One level 4 x 1 of columns (0, 1, 0, 0), read at x = 1.25: 0.75 bilinear,
// 0.8671875 bicubic, 0.6875 quadratic. Runs in the child only.
float levelLookupOverrideProbe(int ownMode) {
  const AColorBmp zero = [] {
    AColorBmp p;
    p.store(AColor(0.0f, 0.0f, 0.0f, 1.0f));
    return p;
  }();
  AColorBmp pixels[4] = {zero, zero, zero, zero};
  pixels[1].store(AColor(1.0f, 1.0f, 1.0f, 1.0f));
  MipMapBmpBuf<AColorBmp> b(nullptr, nullptr, 0);
  ErrorCode error;
  b.initFromImage(error, pixels, 4, 1, 0);
  b.setInterpolation(ownMode);
  const float uv[2] = {1.75f / 4.0f, 0.5f};
  AColor out;
  b.levelLookup(out, uv, 0, 0);
  return out.color.r;
}

// Exits 0 when the lookups of buffers with each own mode give `expected`
// (-1: the own mode's value), also after the variable changes.
[[noreturn]] void levelLookupOverrideChild(const char* value, const float expected) {
  if (value)
    setenv("ZORV_TEX_FILTERING", value, 1);
  else
    unsetenv("ZORV_TEX_FILTERING");
  const float own[3] = {0.75f, 0.8671875f, 0.6875f};
  bool ok = true;
  for (int pass = 0; pass < 2; ++pass) {
    for (int mode = 0; mode < 3; ++mode)
      ok = ok && levelLookupOverrideProbe(mode) == (expected < 0 ? own[mode] : expected);
    setenv("ZORV_TEX_FILTERING", "1", 1);
  }
  std::exit(ok ? 0 : 1);
}

TEST(MipMapLevelLookup, EnvironmentOverridesEveryBufferOnceAndForAll) {
  // A fresh process per case: the variable is read once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(levelLookupOverrideChild("2", 0.6875f), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(levelLookupOverrideChild("x", 0.75f), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(levelLookupOverrideChild(nullptr, -1.0f), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(levelLookupOverrideChild("0", 0.75f), testing::ExitedWithCode(0), "");
  // "1" is bicubic for every buffer (the change to "1" afterwards shows nothing either way).
  EXPECT_EXIT(levelLookupOverrideChild("1", 0.8671875f), testing::ExitedWithCode(0), "");
}

}  // namespace
