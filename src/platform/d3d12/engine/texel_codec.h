/*
 * Converts single texels between their stored bytes and a Float4. describe turns a format into a
 * Desc at compile time, and decode and encode branch on it with if constexpr, so each instance
 * keeps just the code its format needs. Plain formats go channel by channel through readChannel
 * and decodeChannel, or encodeChannel and writeChannel, with an SSE2 shortcut for four 8-bit UNORM
 * channels; packed formats have their own branches. Integer channels and stencil travel as raw
 * bits inside the floats, never as numeric values. The only run-time state is the sRGB tables,
 * built on first use and constant afterwards.
 */
#pragma once
// The texel codecs as inline templates, one instance per format: format.cpp
// builds its codec tables from them, and hot loops (texture sampling) use
// them directly so that a texel decodes in registers rather than through a
// call. Most code wants format.h.
#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/d3d12/engine/format.h"
#include "utils/image/half_float.h"

namespace d3d12::engine::texel {

// Plain means equal-width channels stored one after another; each other layout has its own branch
// in decode and encode. None marks a format without a codec here.
enum class Packing : uint8_t { None, Plain, R10G10B10A2, R11G11B10, D24S8, R24X8, D32S8X24, R32X8X24 };

// Compile-time description of a texel's layout. Its fields are used as template arguments and if
// constexpr conditions, so it must stay usable in constant expressions.
struct Desc {
  Packing packing = Packing::None;
  uint8_t bytes = 0;
  uint8_t channels = 0;
  uint8_t bits = 0;  // per channel, plain formats
  Numeric numeric = Numeric::None;
  bool bgra = false;       // stored B, G, R, A
  bool noAlpha = false;    // the fourth stored channel is padding and reads as 1
  bool alphaOnly = false;  // the one stored channel is alpha
};

// The size follows from the channels: 3 channels of 32 bits give 12 bytes.
constexpr Desc plain(int channels, int bits, Numeric numeric) {
  Desc d;
  d.packing = Packing::Plain;
  d.bytes = uint8_t(channels * bits / 8);
  d.channels = uint8_t(channels);
  d.bits = uint8_t(bits);
  d.numeric = numeric;
  return d;
}

// Leaves bits at 0, because the channel widths of packed layouts are written out in the codec
// branches.
constexpr Desc packed(Packing packing, int bytes, int channels, Numeric numeric) {
  Desc d;
  d.packing = packing;
  d.bytes = uint8_t(bytes);
  d.channels = uint8_t(channels);
  d.numeric = numeric;
  return d;
}

// Channel order and padding are only flags here; decode and encode do the swap and the alpha
// override.
constexpr Desc bgra(Numeric numeric, bool noAlpha) {
  Desc d = plain(4, 8, numeric);
  d.bgra = true;
  d.noAlpha = noAlpha;
  return d;
}

// A format added here gets its codec from the generic branches if it is plain; a new packing also
// needs a branch in both decode and encode. Unlisted formats yield an empty Desc, for which decode
// reads nothing and encode writes nothing.
constexpr Desc describe(Format f) {
  using N = Numeric;
  switch (f) {
    case Format::R32G32B32A32Float:
      return plain(4, 32, N::Float);
    case Format::R32G32B32A32Uint:
      return plain(4, 32, N::Uint);
    case Format::R32G32B32A32Sint:
      return plain(4, 32, N::Sint);
    case Format::R32G32B32Float:
      return plain(3, 32, N::Float);
    case Format::R32G32B32Uint:
      return plain(3, 32, N::Uint);
    case Format::R32G32B32Sint:
      return plain(3, 32, N::Sint);
    case Format::R16G16B16A16Float:
      return plain(4, 16, N::Float);
    case Format::R16G16B16A16Unorm:
      return plain(4, 16, N::Unorm);
    case Format::R16G16B16A16Uint:
      return plain(4, 16, N::Uint);
    case Format::R16G16B16A16Snorm:
      return plain(4, 16, N::Snorm);
    case Format::R16G16B16A16Sint:
      return plain(4, 16, N::Sint);
    case Format::R32G32Float:
      return plain(2, 32, N::Float);
    case Format::R32G32Uint:
      return plain(2, 32, N::Uint);
    case Format::R32G32Sint:
      return plain(2, 32, N::Sint);
    // The numeric type of a depth-stencil format describes its depth; the stencil is an integer
    // carried in the second channel.
    case Format::D32FloatS8X24Uint:
      return packed(Packing::D32S8X24, 8, 2, N::Float);
    case Format::R32FloatX8X24Typeless:
      return packed(Packing::R32X8X24, 8, 1, N::Float);
    case Format::R10G10B10A2Unorm:
      return packed(Packing::R10G10B10A2, 4, 4, N::Unorm);
    case Format::R10G10B10A2Uint:
      return packed(Packing::R10G10B10A2, 4, 4, N::Uint);
    case Format::R11G11B10Float:
      return packed(Packing::R11G11B10, 4, 3, N::Float);
    case Format::R8G8B8A8Unorm:
      return plain(4, 8, N::Unorm);
    case Format::R8G8B8A8UnormSrgb:
      return plain(4, 8, N::Srgb);
    case Format::R8G8B8A8Uint:
      return plain(4, 8, N::Uint);
    case Format::R8G8B8A8Snorm:
      return plain(4, 8, N::Snorm);
    case Format::R8G8B8A8Sint:
      return plain(4, 8, N::Sint);
    case Format::R16G16Float:
      return plain(2, 16, N::Float);
    case Format::R16G16Unorm:
      return plain(2, 16, N::Unorm);
    case Format::R16G16Uint:
      return plain(2, 16, N::Uint);
    case Format::R16G16Snorm:
      return plain(2, 16, N::Snorm);
    case Format::R16G16Sint:
      return plain(2, 16, N::Sint);
    case Format::D32Float:
      return plain(1, 32, N::Float);
    case Format::R32Float:
      return plain(1, 32, N::Float);
    case Format::R32Uint:
      return plain(1, 32, N::Uint);
    case Format::R32Sint:
      return plain(1, 32, N::Sint);
    case Format::D24UnormS8Uint:
      return packed(Packing::D24S8, 4, 2, N::Unorm);
    case Format::R24UnormX8Typeless:
      return packed(Packing::R24X8, 4, 1, N::Unorm);
    case Format::R8G8Unorm:
      return plain(2, 8, N::Unorm);
    case Format::R8G8Uint:
      return plain(2, 8, N::Uint);
    case Format::R8G8Snorm:
      return plain(2, 8, N::Snorm);
    case Format::R8G8Sint:
      return plain(2, 8, N::Sint);
    case Format::R16Float:
      return plain(1, 16, N::Float);
    case Format::D16Unorm:
      return plain(1, 16, N::Unorm);
    case Format::R16Unorm:
      return plain(1, 16, N::Unorm);
    case Format::R16Uint:
      return plain(1, 16, N::Uint);
    case Format::R16Snorm:
      return plain(1, 16, N::Snorm);
    case Format::R16Sint:
      return plain(1, 16, N::Sint);
    case Format::R8Unorm:
      return plain(1, 8, N::Unorm);
    case Format::R8Uint:
      return plain(1, 8, N::Uint);
    case Format::R8Snorm:
      return plain(1, 8, N::Snorm);
    case Format::R8Sint:
      return plain(1, 8, N::Sint);
    case Format::A8Unorm: {
      Desc d = plain(1, 8, N::Unorm);
      d.alphaOnly = true;
      return d;
    }
    case Format::B8G8R8A8Unorm:
      return bgra(N::Unorm, false);
    case Format::B8G8R8X8Unorm:
      return bgra(N::Unorm, true);
    case Format::B8G8R8A8UnormSrgb:
      return bgra(N::Srgb, false);
    case Format::B8G8R8X8UnormSrgb:
      return bgra(N::Srgb, true);
    default:
      return Desc{};
  }
}

// The R24X8 and R32X8X24 formats share the memory layout of depth formats but are not counted as
// depth here.
constexpr bool isDepthFormat(Format f) {
  return f == Format::D32Float || f == Format::D24UnormS8Uint || f == Format::D16Unorm ||
         f == Format::D32FloatS8X24Uint;
}

// --- scalar helpers ---------------------------------------------------------

struct Srgb8Tables {
  float decode[256];
  float thresholds[255];  // linear value from which code k + 1 is nearer than code k
};

// The function-local static is initialised once, on the first call, and that initialisation is
// thread-safe. The values are computed in double and rounded to float at the end.
inline const Srgb8Tables& srgb8Tables() {
  static const Srgb8Tables tables = [] {
    Srgb8Tables t;
    auto toLinear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    for (int i = 0; i < 256; ++i) t.decode[i] = float(toLinear(i / 255.0));
    // The midpoint is taken between the sRGB codes and then made linear, so nearness is measured
    // on the encoded scale. The first threshold is 0.5 / 255 / 12.92, about 0.00015.
    for (int i = 0; i < 255; ++i) t.thresholds[i] = float(toLinear((i + 0.5) / 255.0));
    return t;
  }();
  return tables;
}

constexpr std::array<float, 256> kUnorm8 = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = float(i) / 255.0f;
  return t;
}();

// NaN fails the first comparison and gives 0, so the float-to-integer casts built on this never
// see it.
inline float saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 127.5, then 128.
inline uint32_t floatToUnorm8(float v) { return uint32_t(saturate(v) * 255.0f + 0.5f); }

// Small unsigned floats with a 5-bit exponent (bias 15) and m mantissa bits.
template <int M>
uint32_t floatToSmallFloat(float value) {
  constexpr uint32_t kMantMask = (1u << M) - 1;
  constexpr uint32_t kInfinity = 31u << M;
  constexpr uint32_t kMaxCode = (30u << M) | kMantMask;
  // The float bits of the largest finite small float, used to compare magnitudes as integers. With
  // M = 6 it is 65024, code 1983.
  constexpr uint32_t kMaxFinite = ((30u - 15u + 127u) << 23) | (kMantMask << (23 - M));
  constexpr uint32_t kShift = 23 - M;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t mag = bits & 0x7fffffffu;
  // NaN stays NaN and positive infinity stays infinity, but negative infinity becomes 0, since the
  // format has no sign.
  if ((mag & 0x7f800000u) == 0x7f800000u) {
    if (mag & 0x7fffffu) return kInfinity | kMantMask;  // NaN
    return (bits & 0x80000000u) ? 0u : kInfinity;
  }
  if ((bits & 0x80000000u) || mag == 0) return 0;
  // Large finite values saturate at the largest finite code; without this the rounding below could
  // carry into infinity.
  if (mag >= kMaxFinite) return kMaxCode;
  uint32_t i;
  if (mag < 0x38800000u) {
    // Below the smallest normal 2^-14: a subnormal code (or zero).
    const uint32_t shift = 113u - (mag >> 23);
    // Such values are too small to leave any bits, and exponents near zero would otherwise shift
    // by 32 or more, which is undefined.
    if (shift > 24) return 0;
    // Makes the implicit leading 1 explicit and aligns it to the subnormal scale. For 2^-15 the
    // shift is 1, leaving 0x400000, and the final shift by 17 (M = 6) gives code 32, which is 32 *
    // 2^-20.
    i = (0x800000u | (mag & 0x7fffffu)) >> shift;
  } else {
    // For 1.0 this gives 0x3f800000 - 0x38000000 = 0x07800000, and the final shift by 17 (M = 6)
    // gives 960, exponent 15 with a zero mantissa.
    i = mag - (112u << 23);  // rebias the exponent from 127 to 15
  }
  // Round to nearest even; a carry into the exponent is the right code.
  return (i + ((1u << (kShift - 1)) - 1) + ((i >> kShift) & 1u)) >> kShift;
}

template <int M>
float smallFloatToFloat(uint32_t code) {
  constexpr uint32_t kMantMask = (1u << M) - 1;
  const uint32_t e = (code >> M) & 31u;
  const uint32_t m = code & kMantMask;
  if (e == 31) return m ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  // Subnormal codes are m * 2^-(14 + M), a normal float: no denormal arithmetic.
  if (e == 0) return float(m) * (1.0f / float(1u << (14 + M)));
  // Adding 112 moves the exponent bias from 15 to 127: code 960 with M = 6 has e = 15, becomes 127
  // and reads as 1.0.
  return std::bit_cast<float>(((e + 112u) << 23) | (m << (23 - M)));
}

// --- scalar conversions ------------------------------------------------------

inline float halfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000u) << 16;
  const uint32_t e = (half >> 10) & 31u;
  const uint32_t m = half & 0x3ffu;
  // Infinity has a zero mantissa and stays infinity; a NaN keeps its mantissa bits.
  if (e == 31) return std::bit_cast<float>(sign | 0x7f800000u | (m << 13));
  if (e == 0) {
    // m * 2^-24 is a normal float: exact without denormal arithmetic.
    const float f = float(m) * (1.0f / 16777216.0f);
    // The sign is put in as a bit after the scaling, so 0x8000 decodes to -0.0.
    return std::bit_cast<float>(std::bit_cast<uint32_t>(f) | sign);
  }
  return std::bit_cast<float>(sign | ((e + 112u) << 23) | (m << 13));
}

inline uint16_t floatToHalf(float value) { return ZUtils::floatToHalf(value); }

// Bits must be below 32, as the shift would otherwise be undefined; the codecs here pass 2, 10, 16
// or 24.
inline float unormToFloat(uint32_t value, int bits) {
  return bits >= 24 ? float(double(value) / double((1u << bits) - 1))
                    : float(value) / float((1u << bits) - 1);
}

inline uint32_t floatToUnorm(float value, int bits) {
  const float v = saturate(value);
  // At 24 bits a float cannot hold the rounding step: 1.0 gives 16777215.5, which as a float
  // rounds to 16777216 and would spill into the bit above the depth field. A double holds it
  // exactly and truncates to 16777215.
  if (bits >= 24) return uint32_t(double(v) * double((1ull << bits) - 1) + 0.5);
  return uint32_t(v * float((1u << bits) - 1) + 0.5f);
}

inline float snormToFloat(int32_t value, int bits) {
  const float f = float(value) / float((1u << (bits - 1)) - 1);
  // Two's complement has one extra negative code: at 8 bits -128 / 127 lies below -1, so -128 and
  // -127 both read as -1.
  return f < -1.0f ? -1.0f : f;
}

inline int32_t floatToSnorm(float value, int bits) {
  // NaN fails both range tests and becomes 0. After scaling, halves round away from zero: -0.5 at
  // 8 bits is -63.5 and gives -64. The lowest code, -128 at 8 bits, is never produced.
  float v = value >= -1.0f ? (value <= 1.0f ? value : 1.0f) : (value < -1.0f ? -1.0f : 0.0f);
  v *= float((1u << (bits - 1)) - 1);
  return int32_t(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

inline float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

inline float linearToSrgb(float l) {
  return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}

inline float srgb8ToLinear(uint8_t code) { return srgb8Tables().decode[code]; }

inline uint8_t linearToSrgb8(float linear) {
  // Branch-free binary search for the number of thresholds at or below the
  // value; NaN compares false everywhere and gives 0.
  const float* t = srgb8Tables().thresholds;
  // The steps add up to 255, and the highest index read is 254, the last threshold. An input of
  // 1.0 passes every test and gives 255; anything below the first threshold, negatives included,
  // gives 0.
  uint32_t i = 0;
  for (uint32_t step = 128; step; step >>= 1) i += (linear >= t[i + step - 1]) ? step : 0;
  return uint8_t(i);
}

// The 11-bit floats have 6 mantissa bits and the 10-bit ones 5, each beside a 5-bit exponent and
// no sign.
inline float float11ToFloat(uint32_t bits) { return smallFloatToFloat<6>(bits & 0x7ffu); }
inline uint32_t floatToFloat11(float value) { return floatToSmallFloat<6>(value); }
inline float float10ToFloat(uint32_t bits) { return smallFloatToFloat<5>(bits & 0x3ffu); }
inline uint32_t floatToFloat10(float value) { return floatToSmallFloat<5>(value); }

// Red sits in the lowest bits. White (1, 1, 1) packs as 960, 960 << 11 and 480 << 22, together
// 0x781e03c0.
inline uint32_t packR11G11B10(float r, float g, float b) {
  return floatToFloat11(r) | (floatToFloat11(g) << 11) | (floatToFloat10(b) << 22);
}

// The format stores no alpha, so it reads as 1.
inline Float4 unpackR11G11B10(uint32_t packed) {
  return {float11ToFloat(packed & 0x7ffu), float11ToFloat((packed >> 11) & 0x7ffu),
          float10ToFloat(packed >> 22), 1.0f};
}

// --- per-format codecs ------------------------------------------------------

template <int Bits>
inline uint32_t readChannel(const uint8_t* p, int i) {
  if constexpr (Bits == 8) {
    return p[i];
  } else if constexpr (Bits == 16) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
  }
}

// Bits above the channel width are cut off without saturation, so the value must already fit, as
// encodeChannel ensures.
template <int Bits>
inline void writeChannel(uint8_t* p, int i, uint32_t v) {
  if constexpr (Bits == 8) {
    p[i] = uint8_t(v);
  } else if constexpr (Bits == 16) {
    const uint16_t s = uint16_t(v);
    std::memcpy(p + 2 * i, &s, 2);
  } else {
    std::memcpy(p + 4 * i, &v, 4);
  }
}

// Moves the channel's sign bit to bit 31 and shifts back arithmetically: 0xff at 8 bits becomes
// 0xff000000, then -1.
template <int Bits>
inline int32_t signExtend(uint32_t v) {
  if constexpr (Bits == 32) {
    return int32_t(v);
  } else {
    return int32_t(v << (32 - Bits)) >> (32 - Bits);
  }
}

// The raw value must be below 2^Bits, since the 8-bit UNORM case uses it directly as a table
// index.
template <Numeric N, int Bits>
inline float decodeChannel(uint32_t raw) {
  if constexpr (N == Numeric::Float) {
    if constexpr (Bits == 16)
      return halfToFloat(uint16_t(raw));
    else
      return std::bit_cast<float>(raw);
  } else if constexpr (N == Numeric::Unorm) {
    if constexpr (Bits == 8)
      return kUnorm8[raw];
    else
      return unormToFloat(raw, Bits);
  } else if constexpr (N == Numeric::Snorm) {
    return snormToFloat(signExtend<Bits>(raw), Bits);
  } else if constexpr (N == Numeric::Srgb) {
    return srgb8ToLinear(uint8_t(raw));
  } else if constexpr (N == Numeric::Uint) {
    // Integers are returned as their bit pattern, so code 3 is the float whose bits are 3, not
    // 3.0f. Arithmetic on it, such as filtering, would be meaningless.
    return std::bit_cast<float>(raw);
  } else {
    return std::bit_cast<float>(uint32_t(signExtend<Bits>(raw)));
  }
}

template <Numeric N, int Bits>
inline uint32_t encodeChannel(float v) {
  // Thirty-two bits need their own case because shifting a 32-bit value by 32 is undefined.
  constexpr uint32_t kMask = Bits == 32 ? 0xffffffffu : (1u << Bits) - 1;
  if constexpr (N == Numeric::Float) {
    if constexpr (Bits == 16)
      return floatToHalf(v);
    else
      return std::bit_cast<uint32_t>(v);
  } else if constexpr (N == Numeric::Unorm) {
    if constexpr (Bits == 8)
      return floatToUnorm8(v);
    else
      return floatToUnorm(v, Bits);
  } else if constexpr (N == Numeric::Snorm) {
    return uint32_t(floatToSnorm(v, Bits)) & kMask;
  } else if constexpr (N == Numeric::Srgb) {
    return linearToSrgb8(v);
  } else if constexpr (N == Numeric::Uint) {
    // Integers saturate rather than wrap: at 8 bits an unsigned 300 is stored as 255.
    const uint32_t u = std::bit_cast<uint32_t>(v);
    return u > kMask ? kMask : u;
  } else {
    int32_t s = std::bit_cast<int32_t>(v);
    if constexpr (Bits < 32) {
      constexpr int32_t kMax = int32_t((1u << (Bits - 1)) - 1);
      constexpr int32_t kMin = -kMax - 1;
      // At 8 bits -200 clamps to -128, and the mask below then leaves 0x80 without the
      // sign-extension bits.
      s = s < kMin ? kMin : (s > kMax ? kMax : s);
    }
    return uint32_t(s) & kMask;
  }
}

// The bits of integer 1, used as the alpha of integer formats that store none.
constexpr float kIntegerOne = std::bit_cast<float>(1u);

// Four 8-bit UNORM channels in one go (SSE2): the same correctly rounded
// k / 255 as the table, and the same saturate-scale-round as floatToUnorm8.
inline Float4 decodeUnorm8x4(const uint8_t* p) {
  int32_t packed;
  std::memcpy(&packed, p, 4);
  const __m128i zero = _mm_setzero_si128();
  // Interleaving with zero widens the bytes to 16 and then 32 bits without sign extension, so 255
  // stays 255.
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
  return fromVector(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), _mm_set1_ps(255.0f)));
}

inline void encodeUnorm8x4(Float4 v, uint8_t* p) {
  // The operand order matters: maxps returns its second operand when either is NaN, so NaN becomes
  // 0, as in saturate.
  __m128 x = _mm_max_ps(toVector(v), _mm_setzero_ps());
  x = _mm_min_ps(x, _mm_set1_ps(1.0f));
  const __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  // The lanes are already within 0 to 255, so the saturating packs only narrow them.
  const __m128i words = _mm_packs_epi32(i, i);
  const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(p, &packed, 4);
}

// Reads exactly the layout describe gives for F. Channels the format lacks keep their starting
// values: 0 for colour and 1 for alpha, the latter an integer 1 in integer formats.
template <Format F>
inline Float4 decode(const void* texel) {
  constexpr Desc d = describe(F);
  const auto* p = static_cast<const uint8_t*>(texel);
  constexpr bool kInteger = d.numeric == Numeric::Uint || d.numeric == Numeric::Sint;
  Float4 r{0.0f, 0.0f, 0.0f, kInteger ? kIntegerOne : 1.0f};
  if constexpr (d.packing == Packing::Plain && d.numeric == Numeric::Unorm && d.bits == 8 &&
                d.channels == 4) {
    r = decodeUnorm8x4(p);
    // The loaded order is B, G, R, A, so exchanging the first and third values restores R, G, B,
    // A.
    if constexpr (d.bgra) std::swap(r.x, r.z);
    if constexpr (d.noAlpha) r.w = 1.0f;
  } else if constexpr (d.packing == Packing::Plain) {
    for (int i = 0; i < d.channels; ++i) r[i] = decodeChannel<d.numeric, d.bits>(readChannel<d.bits>(p, i));
    // The sRGB curve applies to colour only: alpha is plain UNORM.
    if constexpr (d.numeric == Numeric::Srgb) r.w = decodeChannel<Numeric::Unorm, 8>(readChannel<8>(p, 3));
    if constexpr (d.bgra) std::swap(r.x, r.z);
    // Must come after the sRGB alpha has been read, or the padding byte would replace the 1.
    if constexpr (d.noAlpha) r.w = 1.0f;
    if constexpr (d.alphaOnly) r = Float4{0.0f, 0.0f, 0.0f, r.x};
  } else if constexpr (d.packing == Packing::R10G10B10A2) {
    const uint32_t v = readChannel<32>(p, 0);
    // Three 10-bit fields from the lowest bits up, with the last two bits as alpha.
    const uint32_t c[4] = {v & 0x3ffu, (v >> 10) & 0x3ffu, (v >> 20) & 0x3ffu, v >> 30};
    for (int i = 0; i < 4; ++i) {
      if constexpr (d.numeric == Numeric::Uint)
        r[i] = std::bit_cast<float>(c[i]);
      else
        r[i] = unormToFloat(c[i], i == 3 ? 2 : 10);
    }
  } else if constexpr (d.packing == Packing::R11G11B10) {
    r = unpackR11G11B10(readChannel<32>(p, 0));
  } else if constexpr (d.packing == Packing::D24S8) {
    const uint32_t v = readChannel<32>(p, 0);
    r.x = unormToFloat(v & 0xffffffu, 24);
    // Stencil is returned in y as integer bits, next to a numeric depth in x.
    r.y = std::bit_cast<float>(v >> 24);
  } else if constexpr (d.packing == Packing::R24X8) {
    r.x = unormToFloat(readChannel<32>(p, 0) & 0xffffffu, 24);
  } else if constexpr (d.packing == Packing::D32S8X24) {
    r.x = std::bit_cast<float>(readChannel<32>(p, 0));
    // Only the byte at offset 4 is stencil; the three after it are padding and are ignored.
    r.y = std::bit_cast<float>(uint32_t(p[4]));
  } else if constexpr (d.packing == Packing::R32X8X24) {
    r.x = std::bit_cast<float>(readChannel<32>(p, 0));
  }
  return r;
}

// Mirror of decode, writing the whole texel: components the format does not store are dropped and
// padding is overwritten. Updating just one half of a depth-stencil texel therefore needs a
// separate read and merge.
template <Format F>
inline void encode(Float4 value, void* texel) {
  constexpr Desc d = describe(F);
  auto* p = static_cast<uint8_t*>(texel);
  if constexpr (d.packing == Packing::Plain && d.numeric == Numeric::Unorm && d.bits == 8 &&
                d.channels == 4) {
    Float4 v = value;
    if constexpr (d.bgra) std::swap(v.x, v.z);
    // Padding gets a defined value, 255, instead of the caller's alpha.
    if constexpr (d.noAlpha) v.w = 1.0f;
    encodeUnorm8x4(v, p);
  } else if constexpr (d.packing == Packing::Plain) {
    Float4 v = value;
    if constexpr (d.bgra) std::swap(v.x, v.z);
    // The single stored channel is written from index 0, so alpha has to be moved there first.
    if constexpr (d.alphaOnly) v.x = v.w;
    if constexpr (d.noAlpha) v.w = 1.0f;
    for (int i = 0; i < d.channels; ++i) writeChannel<d.bits>(p, i, encodeChannel<d.numeric, d.bits>(v[i]));
    // The loop has already written the fourth byte through the sRGB curve; this replaces it with
    // linear alpha.
    if constexpr (d.numeric == Numeric::Srgb) writeChannel<8>(p, 3, encodeChannel<Numeric::Unorm, 8>(v.w));
  } else if constexpr (d.packing == Packing::R10G10B10A2) {
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) {
      const int bits = i == 3 ? 2 : 10;
      if constexpr (d.numeric == Numeric::Uint) {
        // Saturates each field to its own width, so that an alpha of 7 is stored as 3 and no field
        // spills into the next.
        const uint32_t u = std::bit_cast<uint32_t>(value[i]), max = (1u << bits) - 1;
        c[i] = u > max ? max : u;
      } else {
        c[i] = floatToUnorm(value[i], bits);
      }
    }
    writeChannel<32>(p, 0, c[0] | (c[1] << 10) | (c[2] << 20) | (c[3] << 30));
  } else if constexpr (d.packing == Packing::R11G11B10) {
    writeChannel<32>(p, 0, packR11G11B10(value.x, value.y, value.z));
  } else if constexpr (d.packing == Packing::D24S8) {
    const uint32_t s = std::bit_cast<uint32_t>(value.y);
    // The stencil is limited to 255 before the shift; otherwise its higher bits would be lost and
    // 256 would be stored as 0.
    writeChannel<32>(p, 0, floatToUnorm(value.x, 24) | ((s > 255 ? 255 : s) << 24));
  } else if constexpr (d.packing == Packing::R24X8) {
    writeChannel<32>(p, 0, floatToUnorm(value.x, 24));
  } else if constexpr (d.packing == Packing::D32S8X24) {
    const uint32_t s = std::bit_cast<uint32_t>(value.y);
    writeChannel<32>(p, 0, std::bit_cast<uint32_t>(value.x));
    // Channel 1 covers bytes 4 to 7, so the stencil lands in byte 4 and the padding becomes zero.
    // The depth above is stored as given, without clamping.
    writeChannel<32>(p, 1, s > 255 ? 255 : s);
  } else if constexpr (d.packing == Packing::R32X8X24) {
    writeChannel<32>(p, 0, std::bit_cast<uint32_t>(value.x));
    writeChannel<32>(p, 1, 0);
  }
}

}  // namespace d3d12::engine::texel
