/*
 * Pins the texel codecs and the scalar conversions to exact results. The table test encodes a
 * value, compares the bytes with a hex string, then decodes those bytes and compares float bit
 * patterns, so one case covers rounding, clamping, channel order and the defaults of channels that
 * are not stored. The other tests take half, sRGB, normalized and small packed floats on their
 * own, over whole code ranges or at ties and limits.
 */
#include "platform/d3d12/engine/format.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace d3d12::engine;

// Reads two hex digits at a time and skips spaces between pairs, so "00 80" and "0080" give the
// same two bytes. A lone last digit is dropped, because the loop needs two characters.
std::vector<uint8_t> bytesOf(const char* hex) {
  std::vector<uint8_t> out;
  for (const char* p = hex; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Integer formats carry a channel as raw bits inside a float, so such values are built by bit
// cast: bitsf(7u) holds the integer 7, not 7.0f.
float bitsf(uint32_t u) { return std::bit_cast<float>(u); }

struct TexelCase {
  const char* name;
  Format format;
  Float4 value;
  const char* bytes;  // the encoded texel, little-endian byte order
  // What the encoded bytes decode to, which need not be the input value: 0.5 in eight bits is
  // stored as 128 and reads back as 128/255.
  Float4 decoded;
};

TEST(Format, Format_EncodesAndDecodesTexels) {
  // The integer 1 as raw bits, which integer formats give for a missing alpha. Float and
  // normalized formats give 1.0f there.
  const float one = bitsf(1u);
  const TexelCase cases[] = {
      {"rgba8 unorm",
       Format::R8G8B8A8Unorm,
       {0, 0.5f, 1, 0.2f},
       "00 80 ff 33",
       {0, 128 / 255.f, 1, 51 / 255.f}},
      {"rgba8 saturates", Format::R8G8B8A8Unorm, {-1, 2, NAN, 0}, "00 ff 00 00", {0, 1, 0, 0}},
      {"bgra8", Format::B8G8R8A8Unorm, {1, 0, 0.5f, 1}, "80 00 ff ff", {1, 0, 128 / 255.f, 1}},
      {"bgrx8 pads alpha", Format::B8G8R8X8Unorm, {1, 0, 0, 0}, "00 00 ff ff", {1, 0, 0, 1}},
      {"rgba8 srgb",
       Format::R8G8B8A8UnormSrgb,
       {0.5f, 0, 1, 0.5f},
       "bc 00 ff 80",
       {srgb8ToLinear(188), 0, 1, 128 / 255.f}},
      {"rgba16 float",
       Format::R16G16B16A16Float,
       {1, -2, 0.5f, 65504},
       "00 3c 00 c0 00 38 ff 7b",
       {1, -2, 0.5f, 65504}},
      {"rgba16 unorm",
       Format::R16G16B16A16Unorm,
       {1, 0, 0.5f, 1},
       "ff ff 00 00 00 80 ff ff",
       {1, 0, 32768 / 65535.f, 1}},
      {"rgba32 float",
       Format::R32G32B32A32Float,
       {1, 2, 3, 4},
       "0000803f 00000040 00004040 00008040",
       {1, 2, 3, 4}},
      {"rgb32 float", Format::R32G32B32Float, {1, 2, 3, 4}, "0000803f 00000040 00004040", {1, 2, 3, 1}},
      {"r32 float", Format::R32Float, {1.5f, 9, 9, 9}, "0000c03f", {1.5f, 0, 0, 1}},
      {"r32 uint",
       Format::R32Uint,
       {bitsf(0x12345678u), 0, 0, 0},
       "78563412",
       {bitsf(0x12345678u), 0, 0, one}},
      {"r8 uint clamps", Format::R8Uint, {bitsf(300u), 0, 0, 0}, "ff", {bitsf(255u), 0, 0, one}},
      {"r16 sint clamps",
       Format::R16Sint,
       {bitsf(uint32_t(-40000)), 0, 0, 0},
       "0080",
       {bitsf(uint32_t(-32768)), 0, 0, one}},
      {"rg16 snorm", Format::R16G16Snorm, {-1, 0.5f, 0, 0}, "0180 0040", {-1, 16384 / 32767.f, 0, 1}},
      {"r8 snorm clamps", Format::R8Snorm, {-1.5f, 0, 0, 0}, "81", {-1, 0, 0, 1}},
      {"rg8 unorm", Format::R8G8Unorm, {1, 0, 1, 0}, "ff 00", {1, 0, 0, 1}},
      {"a8", Format::A8Unorm, {0, 0, 0, 1}, "ff", {0, 0, 0, 1}},
      {"r11g11b10", Format::R11G11B10Float, {1, 2, 0.5f, 0}, "c0 03 20 70", {1, 2, 0.5f, 1}},
      {"r10g10b10a2", Format::R10G10B10A2Unorm, {1, 0, 0.5f, 1}, "ff 03 00 e0", {1, 0, 512 / 1023.f, 1}},
      {"d24s8", Format::D24UnormS8Uint, {1, bitsf(7u), 0, 0}, "ff ff ff 07", {1, bitsf(7u), 0, 1}},
      {"d16", Format::D16Unorm, {0.5f, 0, 0, 0}, "00 80", {32768 / 65535.f, 0, 0, 1}},
      {"d32", Format::D32Float, {0.25f, 0, 0, 0}, "0000803e", {0.25f, 0, 0, 1}},
  };
  for (const TexelCase& c : cases) {
    const std::vector<uint8_t> expected = bytesOf(c.bytes);
    // Fatal, because this size also bounds the byte comparison below.
    ASSERT_EQ(formatInfo(c.format).bytes, expected.size()) << c.name;
    // Sixteen bytes hold the widest texel of the table, four 32-bit floats.
    uint8_t texel[16] = {};
    encodeTexel(c.format, c.value, texel);
    EXPECT_EQ(std::vector<uint8_t>(texel, texel + expected.size()), expected) << c.name;
    const Float4 got = decodeTexel(c.format, texel);
    // Bits are compared instead of values, so that 0 and -0 differ and integer bits that happen to
    // form a NaN can still match.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(c.decoded[i]))
          << c.name << " channel " << i;
  }
}

TEST(Format, Format_DescribesFormats) {
  EXPECT_EQ(formatInfo(Format::R16G16B16A16Float).bytes, 8);
  EXPECT_EQ(formatInfo(Format::R16G16B16A16Float).channels, 4);
  EXPECT_TRUE(formatInfo(Format::R32Uint).integer());
  EXPECT_TRUE(formatInfo(Format::R8G8B8A8UnormSrgb).normalized());
  EXPECT_FALSE(formatInfo(Format::R16G16B16A16Float).normalized());
  EXPECT_TRUE(formatInfo(Format::D24UnormS8Uint).depth);
  EXPECT_TRUE(formatInfo(Format::D24UnormS8Uint).stencil);
  // This is the format for reading the depth bits in a shader, not one for a depth target, so the
  // flag stays off although the bits are the same.
  EXPECT_FALSE(formatInfo(Format::R24UnormX8Typeless).depth);
  EXPECT_FALSE(formatInfo(Format::Unknown).supported());
  // A number that belongs to no format must still get an answer.
  EXPECT_FALSE(formatInfo(Format(0xffffu)).supported());
  EXPECT_EQ(texelEncoder(Format::R32Typeless), nullptr);
  // No codec: zeros, and nothing written.
  uint8_t texel[4] = {1, 2, 3, 4};
  encodeTexel(Format::Unknown, {1, 1, 1, 1}, texel);
  EXPECT_EQ(texel[0], 1);
  EXPECT_EQ(decodeTexel(Format::Unknown, texel), Float4{});
}

TEST(Format, Format_ChannelBitsFollowTheStoredOrder) {
  struct Case {
    Format format;
    // 0 to 3 mean red, green, blue and alpha, whatever order the format stores them in.
    int channel;
    bool stored;
    // Counted from the lowest bit of the little-endian texel. Red of B8G8R8A8 lies in the third
    // byte, so it starts at bit 16. Not compared when the channel is not stored.
    uint32_t first, count;
  };
  const Case cases[] = {
      {Format::R8G8B8A8Unorm, 1, true, 8, 8},     {Format::B8G8R8A8Unorm, 0, true, 16, 8},
      {Format::B8G8R8A8Unorm, 3, true, 24, 8},    {Format::B8G8R8X8Unorm, 3, false, 0, 0},
      {Format::A8Unorm, 3, true, 0, 8},           {Format::A8Unorm, 0, false, 0, 0},
      {Format::R32Float, 1, false, 0, 0},         {Format::R11G11B10Float, 2, true, 22, 10},
      {Format::R10G10B10A2Unorm, 3, true, 30, 2}, {Format::R16G16B16A16Float, 2, true, 32, 16},
  };
  for (const Case& c : cases) {
    uint32_t first = 0, count = 0;
    EXPECT_EQ(channelBits(c.format, c.channel, first, count), c.stored)
        << uint32_t(c.format) << " " << c.channel;
    if (c.stored) {
      EXPECT_EQ(first, c.first) << uint32_t(c.format);
      EXPECT_EQ(count, c.count) << uint32_t(c.format);
    }
  }
}

TEST(Format, Format_HalfDecodeMatchesImathForEveryBitPattern) {
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    Imath::half h;
    h.setBits(uint16_t(bits));
    const float expected = float(h), got = halfToFloat(uint16_t(bits));
    // NaNs may differ in their payload, so for them only the class counts. The remaining codes,
    // subnormals and both zeros included, must match bit for bit.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(got)) << bits;
    else
      ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << bits;
  }
}

TEST(Format, Format_HalfEncodeRoundTripsNormalValuesAndFlushesSubnormals) {
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    // The exponent field: 31 means infinity or NaN, 0 means zero or a subnormal. Infinity has no
    // mantissa bits, so it is not skipped below and must come back unchanged. Decoding keeps
    // subnormals and encoding drops them: 0x8001 comes back as 0x8000.
    const uint32_t exponent = (bits >> 10) & 31;
    const uint16_t back = floatToHalf(halfToFloat(uint16_t(bits)));
    if (exponent == 31 && (bits & 0x3ff)) continue;  // NaN payloads are not kept
    if (exponent == 0)
      EXPECT_EQ(back, bits & 0x8000u) << bits;  // subnormals flush to a signed zero
    else
      ASSERT_EQ(back, bits) << bits;
  }
}

TEST(Format, Format_Srgb8EncodeRoundsTheExactCurve) {
  for (int code = 0; code < 256; ++code) ASSERT_EQ(linearToSrgb8(srgb8ToLinear(uint8_t(code))), code);
  int mismatches = 0;
  for (int i = 0; i <= 20000; ++i) {
    const double v = i / 20000.0;
    // The standard sRGB curve in double precision, linear near black and a power function above.
    const double exact = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    // Rounds to the nearest code: 0.5 maps to about 0.73536, times 255 is 187.52, so the code is
    // 188.
    const int expected = int(std::floor(exact * 255 + 0.5));
    if (linearToSrgb8(float(v)) != expected) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(linearToSrgb8(0.5f), 188);
  EXPECT_EQ(linearToSrgb8(-1.0f), 0);
  EXPECT_EQ(linearToSrgb8(2.0f), 255);
  EXPECT_EQ(linearToSrgb8(NAN), 0);
  EXPECT_NEAR(srgbToLinear(linearToSrgb(0.25f)), 0.25f, 1e-6);
}

TEST(Format, Format_UnormAndSnormRounding) {
  EXPECT_EQ(floatToUnorm(0.5f, 8), 128u);
  EXPECT_EQ(floatToUnorm(1.0f / 510, 8), 1u);  // exactly half a step rounds up
  EXPECT_EQ(floatToUnorm(0.4999f / 255, 8), 0u);
  // A 24-bit code uses the full precision of a float. Adding one half to 16777215 in float
  // arithmetic would round to 16777216, one past the largest code.
  EXPECT_EQ(floatToUnorm(1.0f, 24), 0xffffffu);
  EXPECT_EQ(floatToUnorm(0.5f, 24), 0x800000u);
  EXPECT_EQ(floatToUnorm(NAN, 16), 0u);
  EXPECT_EQ(floatToSnorm(-1.0f, 8), -127);
  EXPECT_EQ(floatToSnorm(NAN, 8), 0);
  // -0.5 * 32767 is -16383.5, and the half step goes away from zero.
  EXPECT_EQ(floatToSnorm(-0.5f, 16), -16384);
  EXPECT_EQ(snormToFloat(-128, 8), -1.0f);  // the extra negative code reads as -1
}

struct SmallFloatCase {
  float value;
  // Codes without a sign bit: five exponent bits above six mantissa bits for float11, or above
  // five for float10. The value 1 has exponent 15, so it is 15 << 6 = 0x3c0 and 15 << 5 = 0x1e0.
  uint32_t float11, float10;
};

TEST(Format, Format_SmallFloatsRoundToNearestEvenAndClamp) {
  const float inf = std::numeric_limits<float>::infinity();
  // Negative input becomes zero for want of a sign bit. Finite input that is too large stops at
  // the largest finite code, while infinity keeps its own.
  const SmallFloatCase cases[] = {
      {0.0f, 0, 0},
      {-1.0f, 0, 0},
      {-inf, 0, 0},
      {inf, 0x7c0, 0x3e0},
      {1e10f, 0x7bf, 0x3df},
      {65024.0f, 0x7bf, 0x3df},  // above the largest float10 (64512): the largest
      {1.0f, 0x3c0, 0x1e0},
      {std::ldexp(1.0f, -20), 1, 0},        // the smallest float11, half of the smallest float10
      {std::ldexp(1.0f, -21), 0, 0},        // a tie rounds to even: zero
      {3 * std::ldexp(1.0f, -21), 2, 1},    // float11: a tie between 1 and 2 ulps rounds to 2
      {1.0f + 1.0f / 128, 0x3c0, 0x1e0},    // half a float11 ulp above 1: tie, even
      {1.0f + 3.0f / 128, 0x3c2, 0x1e1},    // 1.5 ulps: tie, even (2)
      {std::ldexp(1.0f, -14), 0x40, 0x20},  // the smallest normal
  };
  for (const SmallFloatCase& c : cases) {
    EXPECT_EQ(floatToFloat11(c.value), c.float11) << c.value;
    EXPECT_EQ(floatToFloat10(c.value), c.float10) << c.value;
  }
  EXPECT_TRUE(std::isnan(float11ToFloat(floatToFloat11(NAN))));
  EXPECT_TRUE(std::isnan(float10ToFloat(floatToFloat10(NAN))));
  // Every finite code decodes to a float that encodes back to it.
  for (uint32_t code = 0; code < 0x7c0; ++code) ASSERT_EQ(floatToFloat11(float11ToFloat(code)), code) << code;
  // 0x3e0 is infinity, as 0x7c0 is in the wider format, so both loops stop just below it.
  for (uint32_t code = 0; code < 0x3e0; ++code) ASSERT_EQ(floatToFloat10(float10ToFloat(code)), code) << code;
  // The largest finite values: (1 + 63/64) * 32768 = 65024 and (1 + 31/32) * 32768 = 64512.
  EXPECT_EQ(float11ToFloat(0x7bf), 65024.0f);
  EXPECT_EQ(float10ToFloat(0x3df), 64512.0f);
  EXPECT_EQ(float11ToFloat(1), std::ldexp(1.0f, -20));
}

}  // namespace
