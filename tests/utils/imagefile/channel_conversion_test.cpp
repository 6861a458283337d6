/*
 * Checks how getChannelPixels turns the stored values of one channel into a requested pixel
 * format: scaling, component order, alpha, dither, colour corrections, half-resolution enlargement
 * and error codes. convFill builds a small region with known values, convFirst converts its first
 * pixel and convAs reads typed components out of the bytes. Tests that need more than one pixel or
 * unusual arguments call getChannelPixels directly with a rectangle from convRect. A region needs
 * its rectangle, then its channels, then storage, before pixels can be written or read.
 */
#include "utils/imagefile/channel_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/vector2.h"

namespace {

using ZUtils::RenderRegionData;

// A w x h region whose channel 0 has the given type, every pixel set to `value`'s bytes.
template <class T>
void convFill(RenderRegionData& r, int type, const T& value, int w = 4, int h = 2, int flags = 0) {
  RegionRect rect;
  rect.x1 = w;
  rect.y1 = h;
  r.setRegion(rect);
  // Channel 0 is the one under test. Channels 1 and 2 share id 125 and differ in the no-storage
  // flag, so a test can ask for an alpha channel that has pixels or one that has none.
  r.setNumChannels(3);
  r.setChannel(0, type, 1, "c", flags);
  r.setChannel(1, ZUtils::kChannelColor, 125, "Alpha", 0);
  r.setChannel(2, ZUtils::kChannelColor, 125, "Alpha (no storage)", ZUtils::kChannelNoStorage);
  // pixel() needs storage behind it, so allocation has to come after the channels are set and
  // before the copy below.
  r.allocateAll();
  // T must match the storage that type stands for: the copy writes sizeof value bytes at each
  // pixel, so a larger T would spill into the next one.
  for (int k = 0; k < w * h; ++k) std::memcpy(r.pixel(0, k), &value, sizeof value);
}

// The right and bottom edges are exclusive: (0, 0, 4, 2) covers all of a 4 x 2 image. Width and
// height are derived without clamping, so (-1, 0, 2, 2) gives a width of 3, which the error cases
// rely on.
RegionRect convRect(int x0, int y0, int x1, int y1) {
  RegionRect r;
  r.x0 = x0;
  r.y0 = y0;
  r.x1 = x1;
  r.y1 = y1;
  r.width = x1 - x0;
  r.height = y1 - y0;
  return r;
}

// The first pixel of channel 0 in format, blue first or not, with an alpha channel or not.
std::vector<uint8_t> convFirst(RenderRegionData& r, int format, int blueFirst = 0, int alpha = -1,
                               int mode = 1) {
  const RegionRect rect = convRect(0, 0, 1, 1);
  // Sixteen bytes hold the widest pixel asked for here. The 0xCD filler makes a byte that the
  // conversion left alone stand out in a comparison.
  std::vector<uint8_t> out(16, 0xCD);
  EXPECT_FALSE(r.getChannelPixels(0, alpha, &rect, format, 16, out.data(), blueFirst, 0, nullptr, mode,
                                  nullptr, 0, 1, nullptr));
  // Cut to the size of one pixel in this format, so that whole-vector comparisons do not see the
  // filler behind it.
  out.resize(size_t(ZUtils::getPixelFormatSize(format)));
  return out;
}

// The index counts elements of T, not bytes: convAs<uint16_t>(bytes, 3) reads bytes 6 and 7.
// Copying avoids reading a byte buffer through a pointer of another type.
template <class T>
T convAs(const std::vector<uint8_t>& bytes, int i = 0) {
  T v;
  std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof v);
  return v;
}

using Bytes = std::vector<uint8_t>;

TEST(ChannelConversion, FloatChannelQuantisation) {
  struct Case {
    float v;
    int format;
    unsigned expected;
  };
  const Case cases[] = {{0.5f, 100, 128},   {1.0f, 100, 255},   {-0.2f, 100, 0},
                        {0.5f, 101, 32768}, {1.0f, 101, 65535}, {0.999f, 100, 255}};
  for (const Case& c : cases) {
    RenderRegionData r;
    convFill(r, ZUtils::kChannelFloat, c.v);
    const Bytes out = convFirst(r, c.format);
    // Format 100 yields one byte and 101 one 16-bit value, so the result is read at a different
    // width for each.
    const unsigned got = c.format == 100 ? out[0] : convAs<uint16_t>(out);
    EXPECT_EQ(got, c.expected) << c.v << " as " << c.format;
  }
}

TEST(ChannelConversion, FloatAsFourComponentsAndBlueFirst) {
  RenderRegionData r;
  convFill(r, ZUtils::kChannelFloat, 0.25f);
  // A single float is repeated over the three colour components, 0.25 x 256 = 64, and with no
  // alpha channel named the fourth byte is opaque.
  EXPECT_EQ(convFirst(r, 300), (Bytes{64, 64, 64, 255}));
  ZUtils::Color alpha(0.5f, 0.5f, 0.5f);
  // Only pixel 0 of the alpha channel is written, which is enough because convFirst reads just
  // that pixel. Its colour is a grey of 0.5, hence the alpha of 128.
  std::memcpy(r.pixel(1, 0), &alpha, sizeof alpha);
  EXPECT_EQ(convFirst(r, 300, 0, 1), (Bytes{64, 64, 64, 128}));
  // An alpha channel without storage is no alpha.
  EXPECT_EQ(convFirst(r, 300, 0, 2), (Bytes{64, 64, 64, 255}));

  RenderRegionData c;
  // Three different components make a swap visible. Blue first exchanges the first and third and
  // leaves alpha in last place, for three and four components alike.
  convFill(c, ZUtils::kChannelColor, ZUtils::Color(1.0f, 0.5f, 0.0f));
  EXPECT_EQ(convFirst(c, 300), (Bytes{255, 128, 0, 255}));
  EXPECT_EQ(convFirst(c, 300, 1), (Bytes{0, 128, 255, 255}));
  EXPECT_EQ(convFirst(c, 200, 1), (Bytes{0, 128, 255}));
  // The same swap in 16-bit components: blue 0, green 0.5 x 65536 = 32768, red clamped to 65535,
  // then the opaque alpha.
  EXPECT_EQ(convAs<uint16_t>(convFirst(c, 301, 1), 0), 0);
  EXPECT_EQ(convAs<uint16_t>(convFirst(c, 301, 1), 1), 32768);
  EXPECT_EQ(convAs<uint16_t>(convFirst(c, 301, 1), 2), 65535);
  EXPECT_EQ(convAs<uint16_t>(convFirst(c, 301, 1), 3), 65535);
  // Float formats are never swapped.
  EXPECT_EQ(convAs<float>(convFirst(c, 203, 1), 0), 1.0f);
  // A colour asked for as one float becomes the mean of its components: (1 + 0.5 + 0) / 3 = 0.5.
  EXPECT_FLOAT_EQ(convAs<float>(convFirst(c, 104)), 1.5f * 0.33333334f);
}

// The bits of an id are dealt out to red, green and blue in turn, the lowest bits getting the
// highest weight: bit n goes to component n % 3 with weight 128 >> (n / 3). Bit 3 therefore gives
// red 64. In 7 | (7 << 21) bits 0 to 2 add 128 to each component and bits 21 to 23 add 1, which
// makes 129. Bit 24 has no weight left and gives black.
TEST(ChannelConversion, IntegerIdsAsColours) {
  struct Case {
    int32_t id;
    Bytes rgb;
  };
  const Case cases[] = {{1, {128, 0, 0}}, {2, {0, 128, 0}},       {4, {0, 0, 128}},
                        {8, {64, 0, 0}},  {0x1000000, {0, 0, 0}}, {7 | (7 << 21), {129, 129, 129}}};
  for (const Case& c : cases) {
    RenderRegionData r;
    convFill(r, ZUtils::kChannelInt, c.id);
    EXPECT_EQ(convFirst(r, 200), c.rgb) << c.id;
  }
  RenderRegionData r;
  convFill(r, ZUtils::kChannelInt, int32_t(0x12345));
  // One-component integer formats keep the low bits instead of clamping: 0x12345 becomes 0x45 in 8
  // bits and 0x2345 in 16. The 32-bit and float formats keep the whole value.
  EXPECT_EQ(convFirst(r, 100), Bytes{0x45});
  EXPECT_EQ(convAs<uint16_t>(convFirst(r, 101)), 0x2345);
  EXPECT_EQ(convAs<int32_t>(convFirst(r, 102)), 0x12345);
  EXPECT_EQ(convAs<float>(convFirst(r, 104)), float(0x12345));
  convFill(r, ZUtils::kChannelInt, int32_t(1));
  // The 16-bit colour is the 8-bit one times 256, so id 1 gives a red of 32768 and not 65535 / 2.
  EXPECT_EQ(convAs<uint16_t>(convFirst(r, 201)), 128 * 256);
}

// For display a vector component v is mapped to v x 0.5 + 0.5, so -1, 0 and 1 become 0, 0.5 and 1.
// Mode 2 skips this mapping.
TEST(ChannelConversion, VectorsForDisplayAndRaw) {
  RenderRegionData r;
  convFill(r, ZUtils::kChannelVector2, ZUtils::Vector2(0.0f, 0.0f));
  EXPECT_EQ(convAs<float>(convFirst(r, 104)), 0.5f);
  // The third component that a Vector2 lacks is 0 in the byte format but 0.5 in the float format
  // below, so the two formats differ there.
  EXPECT_EQ(convFirst(r, 200), (Bytes{128, 128, 0}));
  const Bytes f = convFirst(r, 203);
  EXPECT_EQ(convAs<float>(f, 0), 0.5f);
  EXPECT_EQ(convAs<float>(f, 1), 0.5f);
  EXPECT_EQ(convAs<float>(f, 2), 0.5f);
  // Raw (mode 2): the values as they are.
  convFill(r, ZUtils::kChannelVector2, ZUtils::Vector2(3.0f, -1.0f));
  // The mean of a Vector2 is taken over its two components: (3 - 1) / 2 = 1.
  EXPECT_EQ(convAs<float>(convFirst(r, 104, 0, -1, 2)), 1.0f);
  EXPECT_EQ(convAs<float>(convFirst(r, 203, 0, -1, 2), 0), 3.0f);

  RenderRegionData n;
  convFill(n, ZUtils::kChannelVector, ZUtils::Color(1.0f, -1.0f, 0.0f));
  EXPECT_EQ(convFirst(n, 200), (Bytes{255, 0, 128}));
  // The mean is that of the mapped components: (1 + 0 + 0.5) / 3 = 0.5.
  EXPECT_EQ(convAs<float>(convFirst(n, 104)), 0.5f);
  EXPECT_EQ(convAs<float>(convFirst(n, 203, 0, -1, 2), 1), -1.0f);
}

// Format 202 is accepted without an error and yet leaves the buffer as it was, so a successful
// return does not prove that pixels were written. The 48 bytes are 8 pixels of 6 bytes.
TEST(ChannelConversion, HalfFormatsWriteNothing) {
  RenderRegionData r;
  convFill(r, ZUtils::kChannelColor, ZUtils::Color(1, 1, 1));
  const RegionRect rect = convRect(0, 0, 4, 2);
  std::vector<uint8_t> out(48, 0xCD);
  EXPECT_FALSE(
      r.getChannelPixels(0, -1, &rect, 202, 48, out.data(), 0, 0, nullptr, 1, nullptr, 0, 1, nullptr));
  EXPECT_EQ(out, std::vector<uint8_t>(48, 0xCD));
}

TEST(ChannelConversion, RequestErrors) {
  RenderRegionData r;
  convFill(r, ZUtils::kChannelFloat, 1.0f);
  // Replaces the channels that convFill made with a set in which only 0 and 2 get storage. Channel
  // 1 then fails for lack of storage, while channel 2 gets past that check and fails on its type.
  r.setNumChannels(4);
  r.setChannel(0, ZUtils::kChannelFloat, 1, "c", 0);
  r.setChannel(1, ZUtils::kChannelFloat, 2, "no storage", 0);
  r.setChannel(2, 9, 3, "odd type", 0);
  r.setChannel(3, ZUtils::kChannelColor, 4, "c", 0);
  r.allocateChannel(0, 0);
  r.allocateChannel(2, 0);
  // Large enough for the biggest rectangle below, 4 x 3 floats or 48 bytes, so the region cases
  // cannot fail on buffer size instead.
  std::vector<uint8_t> out(64);
  struct Case {
    int channel;
    RegionRect rect;
    int bytes;
    int code;
    const char* message;
  };
  // The full 4 x 2 rectangle as floats needs exactly 32 bytes: 32 passes and 31 fails. Index 7
  // lies past the four channels and gives the same code as a channel without storage.
  const Case cases[] = {
      {0, convRect(0, 0, 4, 2), 32, 0, ""},
      {0, convRect(0, 0, 5, 2), 64, -1, "Region is outside of the image size"},
      {0, convRect(-1, 0, 2, 2), 64, -1, "Region is outside of the image size"},
      {0, convRect(0, 0, 4, 3), 64, -1, "Region is outside of the image size"},
      {0, convRect(0, 0, 4, 2), 31, -2, "Buffer size is not large enough to hold the result"},
      {1, convRect(0, 0, 4, 2), 64, -3,
       "The specified color channel with index 1 does not exist or has no storage"},
      {7, convRect(0, 0, 4, 2), 64, -3,
       "The specified color channel with index 7 does not exist or has no storage"},
      {2, convRect(0, 0, 4, 2), 64, -4, "Input channel type 9 is not supported"},
  };
  for (const Case& c : cases) {
    const ZUtils::ErrorCode e = r.getChannelPixels(c.channel, -1, &c.rect, 104, c.bytes, out.data(), 0, 0,
                                                   nullptr, 1, nullptr, 0, 1, nullptr);
    EXPECT_EQ(e.code(), c.code) << c.message;
    EXPECT_EQ(testsupport::message(e), c.message);
    if (c.code) {
      EXPECT_EQ(testsupport::where(e), "ZUtils::RenderRegionData::getChannelPixels");
    }
  }
  // The simple variant reports only success as 1 and failure as 0, without the code or message.
  EXPECT_EQ(r.getChannelPixelsSimple(0, -1, &cases[0].rect, 104, 32, out.data(), 0, 0, nullptr, 1), 1);
  EXPECT_EQ(r.getChannelPixelsSimple(0, -1, &cases[1].rect, 104, 64, out.data(), 0, 0, nullptr, 1), 0);
}

TEST(ChannelConversion, HalfResolutionChannels) {
  // An 8 x 4 image whose 4 x 2 half-resolution quadrant holds v = 10 x row + column.
  RenderRegionData r;
  convFill(r, ZUtils::kChannelFloat, 0.0f, 8, 4, ZUtils::kChannelHalfRes);
  // The half-size picture occupies the top left quadrant of full-size storage, so a row still
  // advances by 8 pixels although just 4 of them are used.
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 4; ++col) *static_cast<float*>(r.pixel(0, row * 8 + col)) = float(10 * row + col);
  r.channels[0].flags |= ZUtils::kChannelHalfRes;
  const RegionRect rect = convRect(0, 1, 8, 2);  // row 1
  float out[8];
  // Output pixel centres map into the quadrant by (x + 0.5) / 2 - 0.5, so x = 3 reads column 1.25
  // and y = 1 reads row 0.25. Neighbours outside the quadrant are replaced by its edge. The three
  // values checked come to 2.5, 3.75 and 5.5.
  ASSERT_FALSE(
      r.getChannelPixels(0, -1, &rect, 104, sizeof out, out, 0, 0, nullptr, 1, nullptr, 1, 0, nullptr));
  // sy = 0.25: rows 0 and 1, fy = 0.25. Pixel 0: sx = -0.25, columns 0 and 0, fx = 0.75.
  EXPECT_FLOAT_EQ(out[0], 0.0f * 0.75f + 10.0f * 0.25f);
  // Pixel 3: sx = 1.25, columns 1 and 2, fx = 0.25 -> 1.25 on row 0, 11.25 on row 1.
  EXPECT_FLOAT_EQ(out[3], 1.25f * 0.75f + 11.25f * 0.25f);
  // Pixel 7: sx = 3.25, both columns 3 (the last), so 3 and 13.
  EXPECT_FLOAT_EQ(out[7], 3.0f * 0.75f + 13.0f * 0.25f);

  // This flag, added to the half-resolution one, swaps the blend for repetition: the row reads 0,
  // 0, 1, 1, 2, 2, 3, 3.
  r.channels[0].flags |= ZUtils::kChannelHalfResRepeat;
  ASSERT_FALSE(
      r.getChannelPixels(0, -1, &rect, 104, sizeof out, out, 0, 0, nullptr, 1, nullptr, 1, 0, nullptr));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], float(x / 2)) << x;  // row 1 / 2 = half row 0
  // Without the enlarge flag the storage is read as it is.
  ASSERT_FALSE(
      r.getChannelPixels(0, -1, &rect, 104, sizeof out, out, 0, 0, nullptr, 1, nullptr, 0, 0, nullptr));
  // Read unscaled, row 1 starts with the quadrant's second row, 10, and column 4 lies outside the
  // quadrant where convFill left 0.
  EXPECT_EQ(out[0], 10.0f);
  EXPECT_EQ(out[4], 0.0f);
}

// Records the calls it gets and halves the colours it is applied to.
class ConvRecordingColCor : public ColCor {
 public:
  // One list for the three kinds of call, so that comparing it also checks their order.
  std::vector<std::string> calls;
  void apply(ZUtils::Color* colors, ZUtils::Color* alphas, int n, int x, int y, int mode) override {
    calls.push_back("apply " + std::to_string(n) + " " + std::to_string(x) + "," + std::to_string(y) + " m" +
                    std::to_string(mode) + (alphas ? " a" : ""));
    // Halving turns white into 0.5, or 128 as a byte, which shows in the output that the
    // correction reached the pixels.
    for (int i = 0; i < n; ++i) colors[i] = colors[i] * 0.5f;
  }
  void begin(int mode, int mt, int arg) override {
    calls.push_back("begin m" + std::to_string(mode) + " mt" + std::to_string(mt) + " arg" +
                    std::to_string(arg));
  }
  void end(int mode) override { calls.push_back("end m" + std::to_string(mode)); }
};

TEST(ChannelConversion, ColourCorrectionsAreBracketedAndApplied) {
  struct Case {
    int type, mode;
    std::vector<std::string> calls;
  };
  // Modes 0 and 1 reach the correction unchanged, while 4 arrives as 2 and 5 as 3. Colours go
  // through apply one row of 4 pixels at a time, and alphas are passed only for the type that
  // stores them.
  const Case cases[] = {
      {ZUtils::kChannelAColor, 0, {"begin m0 mt0 arg5", "apply 4 0,0 m0 a", "apply 4 0,1 m0 a", "end m0"}},
      {ZUtils::kChannelColor, 4, {"begin m2 mt0 arg5", "apply 4 0,0 m2", "apply 4 0,1 m2", "end m2"}},
      {ZUtils::kChannelColor, 5, {"begin m3 mt0 arg5", "apply 4 0,0 m3", "apply 4 0,1 m3", "end m3"}},
      {ZUtils::kChannelAColor, 1, {"begin m1 mt0 arg5", "apply 4 0,0 m1 a", "apply 4 0,1 m1 a", "end m1"}},
  };
  for (const Case& c : cases) {
    RenderRegionData r;
    if (c.type == ZUtils::kChannelAColor) {
      convFill(r, c.type, ZUtils::AColor(1, 1, 1, 1));
    } else {
      convFill(r, c.type, ZUtils::Color(1, 1, 1));
    }
    r.colorCorrectionArgument = 5;
    ConvRecordingColCor cc;
    // A null entry in the list is skipped, and the correction behind it still runs.
    ColCor* list[] = {nullptr, &cc};
    const RegionRect rect = convRect(0, 0, 4, 2);
    uint8_t out[32];
    ASSERT_FALSE(
        r.getChannelPixels(0, -1, &rect, 300, sizeof out, out, 0, 2, list, c.mode, nullptr, 0, 1, nullptr));
    EXPECT_EQ(cc.calls, c.calls);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[3], 255);
  }
  // Never on the alpha channel (id 125) or a channel flagged 0x10.
  RenderRegionData r;
  convFill(r, ZUtils::kChannelColor, ZUtils::Color(1, 1, 1));
  r.channels[0].flags |= ZUtils::kChannelNoColorCorrection;
  ConvRecordingColCor cc;
  ColCor* list[] = {&cc};
  const RegionRect rect = convRect(0, 0, 4, 2);
  uint8_t out[32];
  ASSERT_FALSE(r.getChannelPixels(0, -1, &rect, 300, sizeof out, out, 0, 1, list, 1, nullptr, 0, 1, nullptr));
  ASSERT_FALSE(r.getChannelPixels(1, -1, &rect, 300, sizeof out, out, 0, 1, list, 1, nullptr, 0, 1, nullptr));
  // No call at all is expected, so begin and end are left out as well as apply.
  EXPECT_TRUE(cc.calls.empty());
}

TEST(ChannelConversion, DitherAddsTheTableEntry) {
  RenderRegionData r;
  convFill(r, ZUtils::kChannelColor, ZUtils::Color(0.5f, 0.5f, 0.999f));
  auto dither = std::make_unique<ZUtils::DitherTable>();
  // The table is indexed by row, column and component, so these entries belong to the pixel at x =
  // 2, y = 1, the one in the rectangle below. They are added after scaling: 128 + 0.75 for red,
  // and 255.744 + 3 for blue, which passes 255.
  dither->entries[1][2][0] = 0.75f;
  dither->entries[1][2][2] = 3.0f;
  const RegionRect rect = convRect(2, 1, 3, 2);
  uint8_t out[4];
  ASSERT_FALSE(r.getChannelPixels(0, -1, &rect, 300, 4, out, 0, 0, nullptr, 1, nullptr, 0, 1, dither.get()));
  EXPECT_EQ(out[0], 128);  // trunc(128.75)
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 255);  // clamped
}

}  // namespace
