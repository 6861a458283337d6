/*
 * Checks the pixel formats a texture can hold: their table of properties, and how each turns a
 * colour into stored components and back. Most tests store a colour or fill the components
 * directly, decode the pixel, and compare either the components or the colour. Storing clamps and
 * rounds for integer formats, so the round trip tests pin down which stored values come back
 * unchanged. Formats with a Maya variant share the stored bytes with their twin and differ in the
 * alpha they decode.
 */
#include "utils/image/texture_pixel_formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace texture_pixel_formats_test {

using namespace ZUtils;

// Lists the components in storage order, widened to int so that signed and unsigned formats
// compare against the same kind of list.
template <class P>
std::vector<int> pfStoredBytes(const P& p) {
  std::vector<int> out;
  using C = std::remove_extent_t<decltype(p.data.c)>;
  for (const C& c : p.data.c) out.push_back(int(c));
  return out;
}

template <class P>
P pfStore(const AColor& c) {
  // Starts from a zeroed pixel, so a result depends on the colour alone.
  P p{};
  p.store(c);
  return p;
}

void pfExpectColor(const AColor& got, const AColor& want) {
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << "channel " << i;
}

struct PfRow {
  const char* name;
  size_t bytes;
  TransferKind transfer;
  float scale;
};

// The canonical order with each format's name, size, transfer kind and raw scale.
const PfRow kPfRows[22] = {
    {"RGBE32BmpMaya", 4, TransferKind::kInPlace, 1.0f},
    {"RGBE32Bmp", 4, TransferKind::kInPlace, 1.0f},
    {"AColorBmp", 16, TransferKind::kInPlace, 1.0f},
    {"ColorBmp", 12, TransferKind::kFormula, 1.0f},
    {"Float2Bmp", 8, TransferKind::kFormula, 1.0f},
    {"HalfBmp", 8, TransferKind::kFormula, 1.0f},
    {"MonoFPBmp", 4, TransferKind::kInPlace, 1.0f},
    {"MonoFPBmpMaya", 4, TransferKind::kInPlace, 1.0f},
    {"MonoHalfBmp", 2, TransferKind::kFormula, 1.0f},
    {"MonoHalfBmpMaya", 2, TransferKind::kFormula, 1.0f},
    {"MonoS8Bmp", 1, TransferKind::kFormula, 1.0f / 127},
    {"MonoS8BmpMaya", 1, TransferKind::kFormula, 1.0f / 127},
    {"MonoU8Bmp", 1, TransferKind::kTable8, 1.0f / 255},
    {"MonoU8BmpMaya", 1, TransferKind::kTable8, 1.0f / 255},
    {"RGB24Bmp", 3, TransferKind::kTable8, 1.0f / 255},
    {"RGB24BmpMaya", 3, TransferKind::kTable8, 1.0f / 255},
    {"RGB24BmpMayaSigned", 3, TransferKind::kFormula, 1.0f / 127},
    {"RGB24BmpSigned", 3, TransferKind::kFormula, 1.0f / 127},
    {"RBG32Bmp", 4, TransferKind::kTable8, 1.0f / 255},
    {"RBG32BmpSigned", 4, TransferKind::kFormula, 1.0f / 127},
    {"RGB64Bmp", 8, TransferKind::kTable16, 1.0f / 65535},
    {"RGB64BmpSigned", 8, TransferKind::kFormula, 1.0f / 32767},
};

TEST(TexturePixelFormats, CanonicalTableOfNamesSizesTransfersAndScales) {
  int i = 0;
  std::apply(
      [&](auto... p) {
        auto check = [&](auto pixel) {
          using P = decltype(pixel);
          // Rows are matched by position, so the table has to follow the order of
          // TexturePixelFormats exactly.
          const PfRow& row = kPfRows[i++];
          EXPECT_STREQ(P::kName, row.name);
          EXPECT_EQ(sizeof(P), row.bytes) << row.name;
          EXPECT_EQ(P::kTransfer, row.transfer) << row.name;
          EXPECT_FLOAT_EQ(P::kScale, row.scale) << row.name;
          // A zeroed pixel is black; alpha 0 where stored or luminance, else 1.
          const AColor zero = P{}.decode();
          EXPECT_EQ(zero.color, Color(0, 0, 0)) << row.name;
        };
        (check(p), ...);
      },
      TexturePixelFormats{});
  // Without this count, a format list shorter than the table would pass unnoticed.
  EXPECT_EQ(i, 22);
  EXPECT_EQ(RGBE32Bmp<0>{}.decode().alpha, 1.0f);
  EXPECT_EQ(RGBE32Bmp<1>{}.decode().alpha, 0.0f);
  EXPECT_EQ(RGB24Bmp{}.decode().alpha, 1.0f);
  EXPECT_EQ(RGB32Bmp{}.decode().alpha, 0.0f);
}

TEST(TexturePixelFormats, StoreAndDecodeExamples) {
  // 0.5 * 255 = 127.5 rounds up to 128.
  const RGB32Bmp rgb32 = pfStore<RGB32Bmp>({1, 0.5f, 0, 1});
  EXPECT_EQ(pfStoredBytes(rgb32), (std::vector<int>{0, 128, 255, 255}));  // blue first
  pfExpectColor(rgb32.decode(), {1, 128.0f / 255, 0, 1});
  // Red comes first in this format, and 0.5 * 127 = 63.5 rounds to 64. Full negative is -127, so
  // the range is symmetric.
  EXPECT_EQ(pfStoredBytes(pfStore<RGB24BmpSigned>({1, -1, 0.5f, 0})), (std::vector<int>{127, -127, 64}));
  EXPECT_EQ(pfStoredBytes(pfStore<RGB24Bmp>({0.5f, 0, 1, 0})), (std::vector<int>{255, 0, 128}));
  // Out-of-range input is clamped before conversion: 1.5 becomes 255 and -0.2 becomes 0 instead of
  // wrapping.
  EXPECT_EQ(pfStoredBytes(pfStore<RGB24Bmp>({1.5f, -0.2f, 0, 0})), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(pfStoredBytes(pfStore<RGB24BmpSigned>({1.5f, 0, 0, 0}))[0], 127);
  EXPECT_EQ(pfStoredBytes(pfStore<MonoU8Bmp>({1, 1, 1, 0.2f})), (std::vector<int>{255}));
  EXPECT_EQ(pfStoredBytes(pfStore<MonoS8Bmp>({-1, -1, -1, 0})), (std::vector<int>{-127}));
  pfExpectColor(pfStore<ColorBmp>({0.25f, 2, -3, 0.5f}).decode(), {0.25f, 2, -3, 1});
  pfExpectColor(pfStore<Float2Bmp>({0.25f, 2, -3, 0.5f}).decode(), {0.25f, 2, 0, 1});
  // The grey is 0.6 and not the weighted luminance, which would be about 0.543; the stored alpha
  // is lost and reads as 1.
  pfExpectColor(pfStore<MonoFPBmp>({0.3f, 0.6f, 0.9f, 0.5f}).decode(), {0.6f, 0.6f, 0.6f, 1});
  // Half precision flushes 1e-6 to zero, and 65520 is the first value that rounds to infinity.
  pfExpectColor(pfStore<HalfBmp>({0.5f, -2, 1e-6f, 65520}).decode(),
                {0.5f, -2, 0, std::numeric_limits<float>::infinity()});

  RGB24BmpMaya maya;
  maya.data.c[0] = 0;  // B
  maya.data.c[1] = 0;  // G
  maya.data.c[2] = 255;
  // Only red is set, so alpha is its luminance weight alone.
  pfExpectColor(maya.decode(), {1, 0, 0, 0.3f});
}

TEST(TexturePixelFormats, RgbeStoresASharedExponent) {
  // 1 is 0.5 * 2^1: the mantissa is 0.5 * 256 = 128 and the exponent 1 + 128 = 129. Decoding gives
  // 128 * 2^(129 - 136) = 1.
  const RGBE32Bmp<0> one = pfStore<RGBE32Bmp<0>>({1, 1, 1, 0});
  EXPECT_EQ((std::vector<int>{one.data.m[0], one.data.m[1], one.data.m[2], one.data.e}),
            (std::vector<int>{128, 128, 128, 129}));
  EXPECT_EQ(one.decode(), AColor(1, 1, 1, 1));  // exactly
  const RGBE32Bmp<0> black = pfStore<RGBE32Bmp<0>>({0, 0, 0, 1});
  // Black clears the exponent too, and the alpha of 1 leaves no trace.
  EXPECT_EQ(std::memcmp(&black, "\0\0\0\0", 4), 0);

  RGBE32Bmp<1> maya{};
  // Exponent 136 makes the scale 1, so the mantissas are the colour: 0.3 * 128 + 0.59 * 64 + 0.11
  // * 32 = 79.68. One exponent step more doubles each channel.
  maya.data = {{128, 64, 32}, 136};
  const AColor c = maya.decode();
  EXPECT_EQ(c.color, Color(128, 64, 32));
  EXPECT_NEAR(c.alpha, 79.68f, 1e-4f);
  maya.data.e = 137;
  EXPECT_EQ(maya.decode().color, Color(256, 128, 64));

  // A colour with one dominant channel keeps it to 8 bits of the exponent's scale.
  const RGBE32Bmp<0> mixed = pfStore<RGBE32Bmp<0>>({3.0f, 0.75f, 0.001f, 0});
  EXPECT_NEAR(mixed.decode().color.r, 3.0f, 3.0f / 128);
  EXPECT_NEAR(mixed.decode().color.g, 0.75f, 3.0f / 128);
  EXPECT_EQ(mixed.data.m[2], 0);
}

// Every stored 8-bit value decodes and stores back to itself, in the component
// and the mono rules; -128 (direct writes only) stores as -127.
template <class P>
void pfExpectEightBitRoundTrip(int lo, int hi) {
  constexpr int kSlots = sizeof(P::data.c) / sizeof(P::data.c[0]);
  for (int v = lo; v <= hi; ++v) {
    P p{};
    for (int s = 0; s < kSlots; ++s) p.data.c[s] = std::remove_reference_t<decltype(p.data.c[0])>(v);
    const P back = pfStore<P>(p.decode());
    // -128 / 127 is below -1, and storing clamps it to -1, which is -127.
    const int want = v == -128 ? -127 : v;
    for (int s = 0; s < kSlots; ++s) ASSERT_EQ(int(back.data.c[s]), want) << P::kName << " value " << v;
  }
}

TEST(TexturePixelFormats, EightBitValuesSurviveDecodeAndStore) {
  pfExpectEightBitRoundTrip<MonoU8Bmp>(0, 255);
  pfExpectEightBitRoundTrip<MonoU8BmpMaya>(0, 255);
  pfExpectEightBitRoundTrip<RGB24Bmp>(0, 255);
  pfExpectEightBitRoundTrip<RGB24BmpMaya>(0, 255);
  pfExpectEightBitRoundTrip<RGB32Bmp>(0, 255);
  pfExpectEightBitRoundTrip<MonoS8Bmp>(-128, 127);
  pfExpectEightBitRoundTrip<MonoS8BmpMaya>(-128, 127);
  pfExpectEightBitRoundTrip<RGB24BmpSigned>(-128, 127);
  pfExpectEightBitRoundTrip<RGB24BmpMayaSigned>(-128, 127);
  pfExpectEightBitRoundTrip<RGB32BmpSigned>(-128, 127);
}

// The ends of the 16-bit ranges move one step per pass from the rounding of
// the decode constants; everything else survives.
TEST(TexturePixelFormats, SixteenBitValuesSurviveExceptAtTheTop) {
  for (int v = -32767; v <= 32767; ++v) {
    RGB64BmpSigned p{};
    for (auto& c : p.data.c) c = int16_t(v);
    const int got = pfStore<RGB64BmpSigned>(p.decode()).data.c[0];
    int want = v;
    // 32735 comes back unchanged, 32736 as 32737; 32767 is the ceiling and stays. The negative
    // side mirrors this.
    if (v >= 32736 && v <= 32766) want = v + 1;
    if (v <= -32736 && v >= -32766) want = v - 1;
    ASSERT_EQ(got, want) << "signed " << v;
  }
  for (int v = 0; v <= 65535; ++v) {
    RGB64Bmp p{};
    for (auto& c : p.data.c) c = uint16_t(v);
    const int got = pfStore<RGB64Bmp>(p.decode()).data.c[3];
    // 65407 survives and 65408 becomes 65409, up to 65534, which reaches the maximum. Slot 3 is
    // read here, so this covers the alpha component.
    ASSERT_EQ(got, v >= 65408 && v <= 65534 ? v + 1 : v) << "unsigned " << v;
  }
}

TEST(TexturePixelFormats, PackedStoresDivideEachByteBy255) {
  const uint32_t packed = 0x80FF4001u;  // alpha 128, red 255, green 64, blue 1
  // Kept as a float on purpose: the expected products must round like the decoder's for the exact
  // comparisons to hold.
  const float k = 0.003921569f;
  AColorBmp f{};
  f.storePacked(packed);
  EXPECT_EQ(f.decode(), AColor(255 * k, 64 * k, 1 * k, 128 * k));
  RGB32Bmp b{};
  // The packed word has alpha in the top byte and blue in the lowest, so its bytes land as blue,
  // green, red, alpha.
  b.storePacked(0x80FF0000u);
  EXPECT_EQ(pfStoredBytes(b), (std::vector<int>{0, 0, 255, 128}));
  IColorT<double> d{};
  d.storePacked(packed);
  EXPECT_EQ(d.data.c[1], 64.0 * double(k));  // kept as a double quotient
  EXPECT_EQ(d.data.c[3], 128.0 * double(k));
}

// The Maya variants store like their twins and read the same bytes with the
// luminance (a grey value's own value) as alpha.
template <class Plain, class Maya>
void pfExpectMayaTwin(const AColor& c) {
  const Plain plain = pfStore<Plain>(c);
  const Maya maya = pfStore<Maya>(c);
  ASSERT_EQ(std::memcmp(&plain, &maya, sizeof plain), 0) << Maya::kName;
  const AColor a = plain.decode(), m = maya.decode();
  EXPECT_EQ(a.color, m.color) << Maya::kName;
  EXPECT_EQ(a.alpha, 1.0f) << Plain::kName;
  // A grey must give its own value exactly, since a weighted sum of three equal floats could be
  // off by a rounding step; other colours get a small tolerance.
  const bool mono = a.color.r == a.color.g && a.color.g == a.color.b;
  if (mono)
    EXPECT_EQ(m.alpha, m.color.r) << Maya::kName;
  else
    EXPECT_NEAR(m.alpha, 0.3f * m.color.r + 0.59f * m.color.g + 0.11f * m.color.b, 1e-6f) << Maya::kName;
}

TEST(TexturePixelFormats, MayaTwinsReadTheSameBytesWithLuminanceAlpha) {
  // Three different channels make the colour formats take the weighted branch, and the alpha of
  // 0.5 would show if a format kept it.
  const AColor c(0.8f, 0.4f, 0.2f, 0.5f);
  pfExpectMayaTwin<RGBE32Bmp<0>, RGBE32Bmp<1>>(c);
  pfExpectMayaTwin<MonoFPBmp, MonoFPBmpMaya>(c);
  pfExpectMayaTwin<MonoHalfBmp, MonoHalfBmpMaya>(c);
  pfExpectMayaTwin<MonoS8Bmp, MonoS8BmpMaya>(c);
  pfExpectMayaTwin<MonoU8Bmp, MonoU8BmpMaya>(c);
  pfExpectMayaTwin<RGB24Bmp, RGB24BmpMaya>(c);
  pfExpectMayaTwin<RGB24BmpSigned, RGB24BmpMayaSigned>(c);
}

}  // namespace texture_pixel_formats_test
