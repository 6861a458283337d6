/*
 * Checks how a texture coordinate becomes a pixel position or a 0 to 1 crop position, and what the
 * texture interfaces do when a subclass supplies little more than their pure methods. Two windows,
 * one filling its frame and one smaller, go through both mapping functions under several wrap
 * modes. v runs upwards while rows run downwards, so results contain 1 - v. The interface tests
 * call a stub buffer through its base class to reach inherited bodies, then pin constants and
 * interface ids.
 */
#include "utils/image/texture_window.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "utils/image/bmp_float_buf.h"
#include "utils/image/bmp_float_buf_interfaces.h"
#include "utils/image/mip_map_bmp_float_buf.h"

namespace texture_window_test {

using ZUtils::AColor;
using ZUtils::mapUVToCrop;
using ZUtils::mapUVToPixel;
using ZUtils::TextureWindow;

// The data window equals the frame, so a position is simply u * w and (1 - v) * h.
TextureWindow twPlain(int w, int h) { return {0, 0, w, h, 0, 0, w, h, 0}; }
// A 2 x 2 data window at (1, 1) of a 4 x 4 frame.
const TextureWindow kTwWindowed{0, 0, 4, 4, 1, 1, 2, 2, 1};

TEST(TextureWindow, PixelMappingExamples) {
  const TextureWindow w = twPlain(4, 2);
  double x, y;
  const float top[2] = {0, 1};
  EXPECT_TRUE(mapUVToPixel(w, top, x, y, 0));
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  const float corner[2] = {0.999f, 0.001f};
  EXPECT_TRUE(mapUVToPixel(w, corner, x, y, 0));
  EXPECT_NEAR(x, 3.996, 1e-6);
  EXPECT_NEAR(y, 1.998, 1e-6);
  // The range is half open: u = 1 gives x = 4, one past the last pixel, and is refused. With wrap
  // 1 it comes back as u = 0.
  const float right[2] = {1, 0.5f};
  EXPECT_FALSE(mapUVToPixel(w, right, x, y, 0));
  EXPECT_TRUE(mapUVToPixel(w, right, x, y, 1));
  EXPECT_EQ(x, 0.0);
  // -0.25 repeats as 0.75, and 0.75 * 4 = 3; mirroring would give 1.
  const float left[2] = {-0.25f, 0.5f};
  EXPECT_TRUE(mapUVToPixel(w, left, x, y, 2));
  EXPECT_EQ(x, 3.0);

  // The window's origin is subtracted after scaling by the frame: 0.5 * 4 - 1 = 1 on both axes.
  const float centre[2] = {0.5f, 0.5f};
  EXPECT_TRUE(mapUVToPixel(kTwWindowed, centre, x, y, 0));
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 1.0);
  // The position is written even when it is refused: 0.1 * 4 - 1 = -0.6.
  const float outside[2] = {0.1f, 0.9f};
  EXPECT_FALSE(mapUVToPixel(kTwWindowed, outside, x, y, 0));
  EXPECT_NEAR(x, -0.6, 1e-6);
  EXPECT_FALSE(mapUVToPixel(kTwWindowed, outside, x, y, 1));  // windows reject even when wrapping
}

TEST(TextureWindow, CropMappingIncludesTheUpperEndOnlyWithoutWrap) {
  double s, t;
  const float one[2] = {1, 0};
  EXPECT_TRUE(mapUVToCrop(twPlain(4, 2), one, s, t, 0));
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(t, 1.0);
  EXPECT_TRUE(mapUVToCrop(twPlain(4, 2), one, s, t, 1));
  EXPECT_EQ(s, 0.0);
  const float rightEdge[2] = {0.75f, 0.5f};  // s = (-1 + 3) / 2 = 1
  EXPECT_TRUE(mapUVToCrop(kTwWindowed, rightEdge, s, t, 0));
  EXPECT_EQ(s, 1.0);
  EXPECT_FALSE(mapUVToCrop(kTwWindowed, rightEdge, s, t, 1));
  // Each axis repeats on its own: 1.25 becomes 0.25, and -0.25 becomes 0.75, which the flip turns
  // into t = 1 - 0.75 = 0.25.
  const float wrapped[2] = {1.25f, -0.25f};
  EXPECT_TRUE(mapUVToCrop(twPlain(4, 2), wrapped, s, t, 3));
  EXPECT_EQ(s, 0.25);
  EXPECT_EQ(t, 0.25);
}

// Texture coordinates come from scene data: a coordinate that is not finite
// maps to no pixel, whatever the wrap mode; huge finite ones still wrap.
TEST(TextureWindow, NonFiniteCoordinatesAreOutsideInEveryMode) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float bad[] = {nan, inf, -inf};
  for (const TextureWindow& w : {twPlain(4, 2), kTwWindowed}) {
    for (int wrap = 0; wrap <= 3; ++wrap) {
      for (float b : bad) {
        for (int axis = 0; axis < 2; ++axis) {
          // The other axis stays at 0.5, inside both windows, so a refusal can only come from the
          // bad value.
          float uv[2] = {0.5f, 0.5f};
          uv[axis] = b;
          double x, y;
          EXPECT_FALSE(mapUVToPixel(w, uv, x, y, wrap)) << "axis " << axis << " wrap " << wrap << " " << b;
          EXPECT_FALSE(mapUVToCrop(w, uv, x, y, wrap)) << "axis " << axis << " wrap " << wrap << " " << b;
        }
      }
    }
  }
  double x, y;
  // A float this large has no fractional part and does not fit an int, so only the range of the
  // result is checked.
  const float huge[2] = {1e30f, 0.5f};
  EXPECT_TRUE(mapUVToPixel(twPlain(4, 2), huge, x, y, 1));
  EXPECT_TRUE(x >= 0 && x < 4) << x;
  EXPECT_TRUE(mapUVToCrop(twPlain(4, 2), huge, x, y, 1));
  EXPECT_TRUE(x >= 0 && x < 1) << x;
}

// The least buffer there can be: only the pure operations, so that the base
// bodies show.
class TwMinimalBuffer : public ZUtils::MipMapBmpFloatBuf {
 public:
  int lastWrap = -1;
  void freeMem() override {}
  void initFromImage(ZUtils::ErrorCode&, const void*, int, int, int) override {}
  void loadFile(ZUtils::ErrorCode&, const char*, const char*, const char*, ZUtils::ProgressCallback*,
                int) override {}
  void alphaFromLuminance() override {}
  void prepareFiltering(int) override {}
  void pointLookup(AColor& out, const float*, int) override { out = ZUtils::kMissingTextureColor; }
  // Echoes uv as a colour and records wrap, so a base method that forwards here shows which
  // arguments it passed on.
  void unfilteredLookup(AColor& out, const float uv[2], int wrap) override {
    lastWrap = wrap;
    out = AColor(uv[0], uv[1], 0, 1);
  }
  void filteredLookup(AColor&, const float*, const float*, int) override {}
  void resize(int, int, int) override {}
  int getWidth() override { return 7; }
  int getHeight() override { return 3; }
  int reservedQuery() override { return 0; }
  float getValueScale() override { return 1.0f; }
  void getValueRange(AColor&, AColor&) override {}
  int getFormatClass() override { return 0; }
  void setTransferFunction(ZUtils::TransferFunction*) override {}
  int getNumLevels() override { return 0; }
  const int* getLevelPixelCounts() override { return nullptr; }
  const int* getLevelWidths() override { return nullptr; }
  const int* getLevelHeights() override { return nullptr; }
  void derivativeLookup(AColor&, const float*, const float*, const float*, int) override {}
};

TEST(TextureWindow, TextureInterfaceBaseBodies) {
  TwMinimalBuffer buffer;
  // The stub's own getWidth() and getHeight() hide the inherited overloads that take an int, so
  // those calls go through a base reference.
  ZUtils::BmpFloatBuf& b = buffer;
  char name[4] = "xyz";
  // The qualified call skips virtual dispatch and runs the body in BmpFloatBuf itself; the plain
  // call below reaches the override.
  EXPECT_STREQ(b.BmpFloatBuf::getName(name, 4), "BmpFloatBuf");
  EXPECT_STREQ(name, "xyz");  // the base ignores the buffer
  EXPECT_STREQ(b.getName(name, 4), "MipMapBmpFloatBuf");
  EXPECT_EQ(b.getWidth(5), 7);
  EXPECT_EQ(b.getHeight(5), 3);
  AColor c;
  const float uv[2] = {0.25f, 0.75f};
  b.unfilteredLookupWrapped(c, uv);
  EXPECT_EQ(buffer.lastWrap, 1);
  EXPECT_EQ(c, AColor(0.25f, 0.75f, 0, 1));
  EXPECT_EQ(b.getPixel(0, 0), AColor(0, 0, 0, 0));
  EXPECT_EQ(b.makeCompactCopy(1), nullptr);
  EXPECT_EQ(b.getMemUsage(), 0);
  EXPECT_FALSE(b.isTiled());
  EXPECT_EQ(b.newInterface(EXT_BMPFLOATBUF_CHECK_PIXELS), nullptr);
  // Starts from white so that the zeros afterwards prove the base body wrote the colour.
  c = AColor(1, 1, 1, 1);
  buffer.getLevelTexel(c, 0, 0, 0);
  EXPECT_EQ(c, AColor(0, 0, 0, 0));
  c = AColor(1, 1, 1, 1);
  buffer.levelLookup(c, uv, 0, 0);
  EXPECT_EQ(c, AColor(0, 0, 0, 0));
  const ZUtils::FilterParams defaults;
  EXPECT_EQ(defaults.blur, 1.0f);
  EXPECT_EQ(defaults.gaussAlpha, 2.0f);
  EXPECT_EQ(defaults.maxAnisotropy, 16.0f);
  EXPECT_EQ(defaults.singleLevel, 0);
}

TEST(TextureWindow, MissingTextureColourAndSideInterfaceIds) {
  // Compares bits rather than float values, so even a rounding difference fails.
  EXPECT_EQ(std::bit_cast<uint32_t>(ZUtils::kMissingTextureColor.alpha), 0xDD5E0B6Bu);
  EXPECT_EQ(ZUtils::kMissingTextureColor.color, ZUtils::Color(0, 0, 0));
  struct Check : ZUtils::BmpFloatBufCheckPixels {
    PluginBase* getOwner() override { return nullptr; }
    int checkOpacity() override { return 0; }
    int checkIfMonochrome() override { return 0; }
  } check;
  EXPECT_EQ(check.getInterfaceID(), 2018010862u);
  EXPECT_STREQ(check.getInterfaceName(), "EXT_BMPFLOATBUF_CHECK_PIXELS");
  struct Tracker : ZUtils::TimeTrackerAccessInterface {
    PluginBase* getOwner() override { return nullptr; }
    void setTimeTracker(ZUtils::TimeTracker*) override {}
    ZUtils::TimeTracker* getTimeTracker() override { return nullptr; }
  } tracker;
  EXPECT_EQ(tracker.getInterfaceID(), 2023031557u);
  EXPECT_STREQ(tracker.getInterfaceName(), "EXT_TIME_TRACKER_ACCESS_PLUGIN");
}

}  // namespace texture_window_test
