/*
 * Checks how stored pixels become colours with and without a transfer function. Setting the
 * function for a pixel format configures the decoder for one of three ways: a lookup table, a
 * formula applied after decoding, or nothing at decode time for formats whose pixels are
 * transferred in place beforehand. A decoder is tied to the format it was last configured for, so
 * the tests configure it again before switching formats. Runs and single pixels go through
 * separate calls, which agree once a table or formula is in use but differ in scale on a raw
 * decoder.
 */
#include "utils/image/pixel_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace pixel_decoder_test {

using namespace ZUtils;

// Mode 2 is used here as sRGB and mode 1 as a plain gamma; the gamma argument matters to the tests
// only for mode 1.
std::unique_ptr<TransferFunction> pdMake(int mode, float gamma = 1.0f) {
  return std::unique_ptr<TransferFunction>(TransferFunction::create({mode, gamma}));
}

// Values go into the slots in storage order, not as R, G, B. The list must not be longer than the
// pixel's slot array; slots left out stay zero.
template <class P>
P pdBytes(std::initializer_list<int> values) {
  P p{};
  int i = 0;
  for (int v : values) p.data.c[i++] = std::remove_reference_t<decltype(p.data.c[0])>(v);
  return p;
}

// Per format, in canonical order: with sRGB, is there an inverse, which table
// kind, and is the transfer applied at decode time.
struct PdRow {
  bool inverse;
  int lutKind;
  int apply;
};
const PdRow kPdRows[22] = {
    {false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {true, 0, 1}, {true, 0, 1}, {true, 0, 1},
    {false, 0, 0}, {false, 0, 0}, {true, 0, 1},  {true, 0, 1}, {true, 0, 1}, {true, 0, 1},
    {true, 1, 1},  {true, 1, 1},  {true, 1, 1},  {true, 1, 1}, {true, 0, 1}, {true, 0, 1},
    {true, 1, 1},  {true, 0, 1},  {true, 2, 1},  {true, 0, 1},
};

TEST(PixelDecoder, ConfigurationFollowsTheFormatsTransferKind) {
  const auto srgb = pdMake(2);
  int i = 0;
  std::apply(
      [&](auto... p) {
        auto check = [&](auto pixel) {
          using P = decltype(pixel);
          // The comma fold expands from left to right, so the rows must keep the order of
          // TexturePixelFormats; a format inserted there shifts every row after it.
          const PdRow& row = kPdRows[i++];
          PixelDecoder d;
          d.setTransferFunction<P>(srgb.get());
          EXPECT_EQ(d.transfer, srgb.get()) << P::kName;
          EXPECT_EQ(d.inverseTransfer, row.inverse ? srgb->getInverse() : nullptr) << P::kName;
          EXPECT_EQ(d.lut, row.lutKind ? srgb->getLUT(row.lutKind) : nullptr) << P::kName;
          if (d.lut) EXPECT_EQ(d.lut->kind, row.lutKind);
          EXPECT_EQ(d.applyTransfer, row.apply) << P::kName;
          // A null function has to clear all four fields, or a reused decoder would keep the table
          // of the previous format.
          d.setTransferFunction<P>(nullptr);
          EXPECT_EQ(d.transfer, nullptr);
          EXPECT_EQ(d.inverseTransfer, nullptr);
          EXPECT_EQ(d.lut, nullptr);
          EXPECT_EQ(d.applyTransfer, 0);
        };
        (check(p), ...);
      },
      TexturePixelFormats{});
}

TEST(PixelDecoder, RawRunsKeepTheStoredScaleAndSingleTexelsNormalise) {
  const PixelDecoder raw;
  AColor run[2];
  AColor one;
  const MonoU8Bmp white = pdBytes<MonoU8Bmp>({255});
  raw.decode(&white, run, 1);
  EXPECT_EQ(run[0], AColor(255, 255, 255, 255));
  raw.decodePixel(one, white);
  EXPECT_EQ(one, AColor(1, 1, 1, 1));

  const MonoS8Bmp low = pdBytes<MonoS8Bmp>({-128});
  raw.decode(&low, run, 1);
  // The implied alpha follows the stored scale as well: 127 is the signed counterpart of 1. The
  // single form divides by 127, so -128 gives about -1.00787 and is not clamped.
  EXPECT_EQ(run[0], AColor(-128, -128, -128, 127));
  raw.decodePixel(one, low);
  EXPECT_NEAR(one.color.r, -1.00787f, 1e-5f);
  EXPECT_EQ(one.alpha, 1.0f);

  const RGB24Bmp bgr[2] = {pdBytes<RGB24Bmp>({10, 20, 30}), pdBytes<RGB24Bmp>({1, 2, 3})};
  raw.decode(bgr, run, 2);
  EXPECT_EQ(run[0], AColor(30, 20, 10, 255));
  EXPECT_EQ(run[1], AColor(3, 2, 1, 255));
  // The signed 24-bit format stores red first, unlike the unsigned one above and the signed 32-bit
  // one below, which store blue first.
  const RGB24BmpSigned rgbSigned = pdBytes<RGB24BmpSigned>({10, 20, 30});
  raw.decode(&rgbSigned, run, 1);
  EXPECT_EQ(run[0], AColor(10, 20, 30, 127));
  const RGB32BmpSigned bgraSigned = pdBytes<RGB32BmpSigned>({10, 20, 30, 40});
  raw.decode(&bgraSigned, run, 1);
  EXPECT_EQ(run[0], AColor(30, 20, 10, 40));

  // Marker values show that a run of length zero writes nothing.
  run[0] = AColor(7, 7, 7, 7);
  raw.decode(&white, run, 0);
  EXPECT_EQ(run[0], AColor(7, 7, 7, 7));
}

TEST(PixelDecoder, TableModeLooksUpColourChannelsOnly) {
  const auto srgb = pdMake(2);
  const float* table = srgb->getLUT(1)->values.get();
  PixelDecoder d;
  d.setTransferFunction<RGB32Bmp>(srgb.get());
  const RGB32Bmp px = pdBytes<RGB32Bmp>({10, 20, 200, 128});
  AColor run, one;
  d.decode(&px, &run, 1);
  d.decodePixel(one, px);
  // The bytes are blue 10, green 20, red 200, alpha 128: each colour byte indexes the table, while
  // alpha is only scaled to about 0.502.
  EXPECT_EQ(run, AColor(table[200], table[20], table[10], 128 * 0.003921569f));
  EXPECT_EQ(one, run);

  d.setTransferFunction<RGB24BmpMaya>(srgb.get());
  const RGB24BmpMaya maya = pdBytes<RGB24BmpMaya>({10, 20, 200});
  d.decodePixel(one, maya);
  // Here the luminance is built from the looked-up values, so it lies after the transfer. The sum
  // is written in this order because the comparison is exact and float addition depends on order.
  EXPECT_EQ(one.alpha, (0.59f * table[20] + 0.3f * table[200]) + 0.11f * table[10]);

  // The 16-bit table scales a stored alpha linearly too.
  d.setTransferFunction<RGB64Bmp>(srgb.get());
  const RGB64Bmp wide = pdBytes<RGB64Bmp>({65535, 0, 32768, 32768});
  d.decodePixel(one, wide);
  EXPECT_FLOAT_EQ(one.color.r, 1.0f);
  EXPECT_EQ(one.alpha, 32768 * 1.5259022e-5f);
}

// Formula formats decode, then transfer R, G and B; the Maya alpha is the
// luminance before the transfer.
TEST(PixelDecoder, TransferModeAppliesTheFormulaAfterDecoding) {
  const auto gamma = pdMake(1, 2.2f);
  PixelDecoder d;
  d.setTransferFunction<HalfBmp>(gamma.get());
  HalfBmp h{};
  // These four values are exact in half precision, so storing loses nothing; alpha passes through
  // the gamma unchanged.
  h.store({0.25f, 0.5f, 4.0f, 0.75f});
  AColor one, run;
  d.decodePixel(one, h);
  d.decode(&h, &run, 1);
  AColor want = h.decode();
  gamma->applyGamma(want);
  EXPECT_EQ(one, want);
  EXPECT_EQ(run, want);
  EXPECT_EQ(one.alpha, 0.75f);

  const auto srgb = pdMake(2);
  d.setTransferFunction<RGB24BmpMayaSigned>(srgb.get());
  const RGB24BmpMayaSigned s = pdBytes<RGB24BmpMayaSigned>({100, 50, 20});
  d.decodePixel(one, s);
  EXPECT_EQ(one.alpha, s.decode().alpha);
  EXPECT_NE(one.color.r, s.decode().color.r);
}

// In-place formats hold transferred pixels: decoding ignores the transfer,
// and the run transfer equals decode, sRGB and store for every pixel.
template <class P>
void pdExpectInPlaceRun(const TransferFunction& srgb) {
  std::vector<P> pixels(70);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const float x = float(i) / 69.0f;
    pixels[i].store({x, x * 0.5f, 1.0f - x, 0.5f + x * 0.25f});
  }
  // The expected pixels are built one at a time before the run overwrites the originals, and
  // compared as bytes, so any rounding difference fails.
  std::vector<P> want = pixels;
  for (P& p : want) {
    AColor c = p.decode();
    srgb.applySRGB(c);
    p.store(c);
  }
  // The decoder calls take a non-const pointer, and the run transfer takes the address of that
  // pointer rather than the pointer itself.
  TransferFunction* field = const_cast<TransferFunction*>(&srgb);
  PixelDecoder::transferRunInPlace(&field, pixels.data(), int(pixels.size()));
  EXPECT_EQ(std::memcmp(pixels.data(), want.data(), sizeof(P) * pixels.size()), 0) << P::kName;

  PixelDecoder plain, withTransfer;
  withTransfer.setTransferFunction<P>(field);
  AColor a, b;
  plain.decodePixel(a, pixels[5]);
  withTransfer.decodePixel(b, pixels[5]);
  EXPECT_EQ(a, b) << P::kName;

  // The address is valid but the pointer in it is null, which has to leave the pixels as they are.
  TransferFunction* none = nullptr;
  const std::vector<P> before = pixels;
  PixelDecoder::transferRunInPlace(&none, pixels.data(), int(pixels.size()));
  EXPECT_EQ(std::memcmp(pixels.data(), before.data(), sizeof(P) * pixels.size()), 0) << P::kName;
}

TEST(PixelDecoder, InPlaceRunsEqualDecodeTransferAndStore) {
  const auto srgb = pdMake(2);
  pdExpectInPlaceRun<AColorBmp>(*srgb);
  pdExpectInPlaceRun<MonoFPBmp>(*srgb);
  pdExpectInPlaceRun<MonoFPBmpMaya>(*srgb);
  pdExpectInPlaceRun<RGBE32Bmp<0>>(*srgb);
  pdExpectInPlaceRun<RGBE32Bmp<1>>(*srgb);
}

}  // namespace pixel_decoder_test
