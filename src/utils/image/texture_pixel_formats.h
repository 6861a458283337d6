#pragma once
// The 22 pixel formats in which texture images are held in memory, and the
// double-precision colour of the summed-area tables. Each format is a value
// type of its stored bytes, BmpPixel<Format>, whose Format fixes the channels
// in memory order and the rules that turn them into a colour and back.
//
// The rules of each kind of component (8-bit, 16-bit, half, float, RGBE) are
// written once, below, and the formats combine them with a channel layout and
// an alpha rule. Integer components store by scaling with 256, 128, 65536 or
// 32768 and decode by multiplying with the single-precision reciprocal of
// 255, 127, 65535 or 32767; a decoded value stores back to itself (up to one
// step at the top of the 16-bit ranges, where the constants' rounding shows).
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "utils/core/a_color.h"
#include "utils/image/half_float.h"

namespace ZUtils {

// How a colour transfer function reaches the pixels of a format: applied once
// to the stored pixels as they are loaded, evaluated at decode time, or
// through a lookup table of 256 or 65536 entries.
enum class TransferKind : int32_t { kInPlace, kFormula, kTable8, kTable16, kNone };

// The channels of a packed 32-bit colour (bits 16-23 red, 8-15 green, 0-7
// blue, 24-31 alpha), each divided by 255.
AColor unpackColor(uint32_t packed);

namespace pixel_rules {

inline constexpr float kInv255 = std::bit_cast<float>(0x3B808081u);
inline constexpr float kInv127 = std::bit_cast<float>(0x3C010204u);
inline constexpr float kInv65535 = std::bit_cast<float>(0x37800080u);
inline constexpr float kInv32767 = std::bit_cast<float>(0x38000100u);
inline constexpr float kOneThird = 0.33333334f;

// In this order of operations, which every example of the formats assumes.
inline float luminance(float r, float g, float b) { return (0.59f * g + 0.3f * r) + 0.11f * b; }

// Scaled value to an unsigned integer: floor, clamped to [0, top]; NaN gives 0.
template <class T, int Top>
inline T clampFloor(float s) {
  if (!(s > 0.0f)) return 0;
  if (s >= float(Top)) return T(Top);
  return T(s);
}

// Scaled value to a signed integer: toward zero, clamped to [-top, top], so
// that a decoded negative value stores back to itself; NaN gives 0.
template <class T, int Top>
inline T clampTrunc(float s) {
  if (s >= float(Top)) return T(Top);
  if (s <= -float(Top)) return T(-Top);
  if (s != s) return 0;
  return T(s);
}

// One rule per kind of stored component: `store` from a normalised value,
// `storeMean` from the sum of three (the mono formats), `decode` to the
// normalised value and `raw` to the value on the stored scale.
struct U8 {
  using T = uint8_t;
  static constexpr bool kInteger = true;
  static constexpr float kScale = kInv255;
  static constexpr float kRawOne = 255.0f;
  static T store(float x) { return clampFloor<T, 255>(x * 256.0f); }
  static T storeMean(float sum) { return clampFloor<T, 255>(sum * 85.333336f); }
  static float decode(T v) { return float(v) * kScale; }
  static float raw(T v) { return float(v); }
};

struct S8 {
  using T = int8_t;
  static constexpr bool kInteger = true;
  static constexpr float kScale = kInv127;
  static constexpr float kRawOne = 127.0f;
  static T store(float x) { return clampTrunc<T, 127>(x * 128.0f); }
  static T storeMean(float sum) { return clampTrunc<T, 127>(sum * 42.666668f); }
  static float decode(T v) { return float(v) * kScale; }
  static float raw(T v) { return float(v); }
};

struct U16 {
  using T = uint16_t;
  static constexpr bool kInteger = true;
  static constexpr float kScale = kInv65535;
  static constexpr float kRawOne = 65535.0f;
  static T store(float x) { return clampFloor<T, 65535>(x * 65536.0f); }
  static float decode(T v) { return float(v) * kScale; }
  static float raw(T v) { return float(v); }
};

struct S16 {
  using T = int16_t;
  static constexpr bool kInteger = true;
  static constexpr float kScale = kInv32767;
  static constexpr float kRawOne = 32767.0f;
  static T store(float x) { return clampTrunc<T, 32767>(x * 32768.0f); }
  static float decode(T v) { return float(v) * kScale; }
  static float raw(T v) { return float(v); }
};

struct Half {
  using T = uint16_t;
  static constexpr bool kInteger = false;
  static constexpr float kScale = 1.0f;
  static constexpr float kRawOne = 1.0f;
  static T store(float x) { return floatToHalf(x); }
  static T storeMean(float sum) { return floatToHalf(sum * kOneThird); }
  static float decode(T v) { return halfToFloatFlushed(v); }
  static float raw(T v) { return halfToFloatFlushed(v); }
};

struct F32 {
  using T = float;
  static constexpr bool kInteger = false;
  static constexpr float kScale = 1.0f;
  static constexpr float kRawOne = 1.0f;
  static T store(float x) { return x; }
  static T storeMean(float sum) { return sum * kOneThird; }
  static float decode(T v) { return v; }
  static float raw(T v) { return v; }
};

struct F64 {
  using T = double;
  static constexpr bool kInteger = false;
  static constexpr float kScale = 1.0f;
  static constexpr float kRawOne = 1.0f;
  static T store(float x) { return x; }
  static float decode(T v) { return float(v); }
  static float raw(T v) { return float(v); }
};

// Channel layouts: the memory slot of red, green, blue and alpha (-1 when
// the channel is not stored). A mono layout keeps one grey value.
template <int Slots, int R, int G, int B, int A, bool Mono = false>
struct Layout {
  static constexpr int kSlots = Slots, kR = R, kG = G, kB = B, kA = A;
  static constexpr bool kMono = Mono;
};
using LayoutBGRA = Layout<4, 2, 1, 0, 3>;
using LayoutBGR = Layout<3, 2, 1, 0, -1>;
using LayoutRGBA = Layout<4, 0, 1, 2, 3>;
using LayoutRGB = Layout<3, 0, 1, 2, -1>;
using LayoutRG = Layout<2, 0, 1, -1, -1>;
using LayoutMono = Layout<1, 0, 0, 0, -1, true>;

// Where alpha comes from: stored, 1 (the format has none), or the luminance
// of the colour (the Maya variants; for a grey value the value itself).
enum class Alpha { kStored, kOne, kLuminance };

template <class Rule, class L, Alpha A>
struct Components {
  using Rules = Rule;
  using C = typename Rule::T;
  struct Storage {
    C c[L::kSlots];
  };
  static constexpr bool kHasTable = std::is_same_v<Rule, U8> || std::is_same_v<Rule, U16>;
  static constexpr float kFormatScale = Rule::kScale;

  static AColor decode(const Storage& p) {
    if constexpr (L::kMono) {
      const float v = Rule::decode(p.c[0]);
      return {v, v, v, A == Alpha::kLuminance ? v : 1.0f};
    } else {
      const float r = Rule::decode(p.c[L::kR]), g = Rule::decode(p.c[L::kG]);
      const float b = L::kB < 0 ? 0.0f : Rule::decode(p.c[L::kB < 0 ? 0 : L::kB]);
      float a = 1.0f;
      if constexpr (A == Alpha::kStored) {
        a = Rule::decode(p.c[L::kA]);
      } else if constexpr (A == Alpha::kLuminance) {
        // Signed bytes take the luminance of the stored values, then scale.
        if constexpr (std::is_same_v<Rule, S8>)
          a = luminance(Rule::raw(p.c[L::kR]), Rule::raw(p.c[L::kG]), Rule::raw(p.c[L::kB])) * Rule::kScale;
        else
          a = luminance(r, g, b);
      }
      return {r, g, b, a};
    }
  }

  static AColor decodeRaw(const Storage& p) {
    if constexpr (L::kMono) {
      const float v = Rule::raw(p.c[0]);
      return {v, v, v, A == Alpha::kLuminance ? v : Rule::kRawOne};
    } else {
      const float r = Rule::raw(p.c[L::kR]), g = Rule::raw(p.c[L::kG]);
      const float b = L::kB < 0 ? 0.0f : Rule::raw(p.c[L::kB < 0 ? 0 : L::kB]);
      float a = Rule::kRawOne;
      if constexpr (A == Alpha::kStored) a = Rule::raw(p.c[L::kA]);
      if constexpr (A == Alpha::kLuminance) a = luminance(r, g, b);
      return {r, g, b, a};
    }
  }

  // Colour channels through the table; a stored alpha is scaled, not looked up.
  static AColor decodeTable(const Storage& p, const float* table) {
    static_assert(kHasTable);
    if constexpr (L::kMono) {
      const float v = table[p.c[0]];
      return {v, v, v, A == Alpha::kLuminance ? v : 1.0f};
    } else {
      const float r = table[p.c[L::kR]], g = table[p.c[L::kG]], b = table[p.c[L::kB]];
      float a = 1.0f;
      if constexpr (A == Alpha::kStored) a = Rule::decode(p.c[L::kA]);
      if constexpr (A == Alpha::kLuminance) a = luminance(r, g, b);
      return {r, g, b, a};
    }
  }

  static void store(Storage& p, const AColor& c) {
    if constexpr (L::kMono) {
      p.c[0] = Rule::storeMean((c.color.r + c.color.g) + c.color.b);
    } else {
      p.c[L::kR] = Rule::store(c.color.r);
      p.c[L::kG] = Rule::store(c.color.g);
      if constexpr (L::kB >= 0) p.c[L::kB] = Rule::store(c.color.b);
      if constexpr (L::kA >= 0) p.c[L::kA] = Rule::store(c.alpha);
    }
  }

  static void storePacked(Storage& p, uint32_t packed) {
    if constexpr (std::is_same_v<Rule, F64>) {
      // The double colour keeps the quotients unrounded.
      constexpr double kByte = double(kInv255);
      p.c[0] = double((packed >> 16) & 0xFF) * kByte;
      p.c[1] = double((packed >> 8) & 0xFF) * kByte;
      p.c[2] = double(packed & 0xFF) * kByte;
      p.c[3] = double(packed >> 24) * kByte;
    } else {
      store(p, unpackColor(packed));
    }
  }
};

// Shared-exponent colour: three mantissa bytes and an exponent byte. The
// Maya variant takes its alpha from the luminance and is 0 where the plain
// one has 1.
template <int Maya>
struct RGBE {
  struct Storage {
    uint8_t m[3];
    uint8_t e;
  };
  static constexpr bool kHasTable = false;
  static constexpr float kFormatScale = 1.0f;

  // 2^(e - 136), exact in double and rounded to float once.
  static constexpr std::array<float, 256> kScales = [] {
    std::array<float, 256> s{};
    double f = 1.0;
    for (int i = 0; i < 136; ++i) f *= 0.5;
    for (int e = 0; e < 256; ++e, f *= 2.0) s[size_t(e)] = float(f);
    return s;
  }();

  static AColor decode(const Storage& p) {
    if (p.e == 0) return {0.0f, 0.0f, 0.0f, Maya ? 0.0f : 1.0f};
    const float s = kScales[p.e];
    const float r = float(p.m[0]) * s, g = float(p.m[1]) * s, b = float(p.m[2]) * s;
    return {r, g, b, Maya ? luminance(r, g, b) : 1.0f};
  }
  static AColor decodeRaw(const Storage& p) { return decode(p); }

  // Low 8 bits of the truncation. Floats of magnitude 2^31 and above are
  // multiples of 256, whose low byte is 0.
  static uint8_t lowByte(float v) { return std::fabs(v) < 2147483648.0f ? uint8_t(int64_t(v)) : 0; }

  static void store(Storage& p, const AColor& c) {
    const float m = std::fmax(std::fmax(c.color.r, c.color.g), c.color.b);
    // Non-finite colours have no exponent to share: they store black.
    if (!(m >= 1e-32f) || !std::isfinite(m)) {
      p = Storage{};
      return;
    }
    int e = 0;
    const float f = std::frexp(m, &e);
    const float s = f * 256.0f / m;
    p.m[0] = lowByte(c.color.r * s);
    p.m[1] = lowByte(c.color.g * s);
    p.m[2] = lowByte(c.color.b * s);
    p.e = uint8_t((e + 128) & 0xFF);
  }
  static void storePacked(Storage& p, uint32_t packed) { store(p, unpackColor(packed)); }
};

}  // namespace pixel_rules

// A stored pixel of one format. `data` holds its bytes in memory order.
template <class Format>
struct BmpPixel {
  using format = Format;
  typename Format::Storage data;

  // The format's name as buffers report it.
  static constexpr const char* kName = Format::kName;
  static constexpr TransferKind kTransfer = Format::kTransfer;
  // Factor by which callers multiply a filtered raw result.
  static constexpr float kScale = Format::kFormatScale;

  // The normalised colour.
  AColor decode() const { return Format::decode(data); }
  // Integer components on their stored scale; float, half and RGBE as decode.
  AColor decodeRaw() const { return Format::decodeRaw(data); }
  void store(const AColor& c) { Format::store(data, c); }
  void storePacked(uint32_t packed) { Format::storePacked(data, packed); }
};

namespace pixel_rules {

#define ZUTILS_PIXEL_FORMAT(Type, Name, Kind, ...)                \
  struct Type##Format : __VA_ARGS__ {                             \
    static constexpr const char* kName = Name;                    \
    static constexpr TransferKind kTransfer = TransferKind::Kind; \
  }

template <int Maya>
struct RGBE32BmpFormat : RGBE<Maya> {
  static constexpr const char* kName = Maya ? "RGBE32BmpMaya" : "RGBE32Bmp";
  static constexpr TransferKind kTransfer = TransferKind::kInPlace;
};
ZUTILS_PIXEL_FORMAT(AColorBmp, "AColorBmp", kInPlace, Components<F32, LayoutRGBA, Alpha::kStored>);
ZUTILS_PIXEL_FORMAT(ColorBmp, "ColorBmp", kFormula, Components<F32, LayoutRGB, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(Float2Bmp, "Float2Bmp", kFormula, Components<F32, LayoutRG, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(HalfBmp, "HalfBmp", kFormula, Components<Half, LayoutRGBA, Alpha::kStored>);
ZUTILS_PIXEL_FORMAT(MonoFPBmp, "MonoFPBmp", kInPlace, Components<F32, LayoutMono, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(MonoFPBmpMaya, "MonoFPBmpMaya", kInPlace, Components<F32, LayoutMono, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(MonoHalfBmp, "MonoHalfBmp", kFormula, Components<Half, LayoutMono, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(MonoHalfBmpMaya, "MonoHalfBmpMaya", kFormula,
                    Components<Half, LayoutMono, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(MonoS8Bmp, "MonoS8Bmp", kFormula, Components<S8, LayoutMono, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(MonoS8BmpMaya, "MonoS8BmpMaya", kFormula, Components<S8, LayoutMono, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(MonoU8Bmp, "MonoU8Bmp", kTable8, Components<U8, LayoutMono, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(MonoU8BmpMaya, "MonoU8BmpMaya", kTable8, Components<U8, LayoutMono, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(RGB24Bmp, "RGB24Bmp", kTable8, Components<U8, LayoutBGR, Alpha::kOne>);
ZUTILS_PIXEL_FORMAT(RGB24BmpMaya, "RGB24BmpMaya", kTable8, Components<U8, LayoutBGR, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(RGB24BmpMayaSigned, "RGB24BmpMayaSigned", kFormula,
                    Components<S8, LayoutRGB, Alpha::kLuminance>);
ZUTILS_PIXEL_FORMAT(RGB24BmpSigned, "RGB24BmpSigned", kFormula, Components<S8, LayoutRGB, Alpha::kOne>);
// The two 32-bit names have B and G swapped: that is how buffers report them.
ZUTILS_PIXEL_FORMAT(RGB32Bmp, "RBG32Bmp", kTable8, Components<U8, LayoutBGRA, Alpha::kStored>);
ZUTILS_PIXEL_FORMAT(RGB32BmpSigned, "RBG32BmpSigned", kFormula, Components<S8, LayoutBGRA, Alpha::kStored>);
ZUTILS_PIXEL_FORMAT(RGB64Bmp, "RGB64Bmp", kTable16, Components<U16, LayoutRGBA, Alpha::kStored>);
ZUTILS_PIXEL_FORMAT(RGB64BmpSigned, "RGB64BmpSigned", kFormula, Components<S16, LayoutRGBA, Alpha::kStored>);
template <class T>
struct IColorTFormat;
template <>
struct IColorTFormat<double> : Components<F64, LayoutRGBA, Alpha::kStored> {
  static constexpr const char* kName = "IColorT<double>";
  static constexpr TransferKind kTransfer = TransferKind::kNone;
};

#undef ZUTILS_PIXEL_FORMAT

}  // namespace pixel_rules

template <int Maya>
using RGBE32Bmp = BmpPixel<pixel_rules::RGBE32BmpFormat<Maya>>;
using AColorBmp = BmpPixel<pixel_rules::AColorBmpFormat>;
using ColorBmp = BmpPixel<pixel_rules::ColorBmpFormat>;
using Float2Bmp = BmpPixel<pixel_rules::Float2BmpFormat>;
using HalfBmp = BmpPixel<pixel_rules::HalfBmpFormat>;
using MonoFPBmp = BmpPixel<pixel_rules::MonoFPBmpFormat>;
using MonoFPBmpMaya = BmpPixel<pixel_rules::MonoFPBmpMayaFormat>;
using MonoHalfBmp = BmpPixel<pixel_rules::MonoHalfBmpFormat>;
using MonoHalfBmpMaya = BmpPixel<pixel_rules::MonoHalfBmpMayaFormat>;
using MonoS8Bmp = BmpPixel<pixel_rules::MonoS8BmpFormat>;
using MonoS8BmpMaya = BmpPixel<pixel_rules::MonoS8BmpMayaFormat>;
using MonoU8Bmp = BmpPixel<pixel_rules::MonoU8BmpFormat>;
using MonoU8BmpMaya = BmpPixel<pixel_rules::MonoU8BmpMayaFormat>;
using RGB24Bmp = BmpPixel<pixel_rules::RGB24BmpFormat>;
using RGB24BmpMaya = BmpPixel<pixel_rules::RGB24BmpMayaFormat>;
using RGB24BmpMayaSigned = BmpPixel<pixel_rules::RGB24BmpMayaSignedFormat>;
using RGB24BmpSigned = BmpPixel<pixel_rules::RGB24BmpSignedFormat>;
using RGB32Bmp = BmpPixel<pixel_rules::RGB32BmpFormat>;
using RGB32BmpSigned = BmpPixel<pixel_rules::RGB32BmpSignedFormat>;
using RGB64Bmp = BmpPixel<pixel_rules::RGB64BmpFormat>;
using RGB64BmpSigned = BmpPixel<pixel_rules::RGB64BmpSignedFormat>;
// Four doubles: the element of the summed-area tables only.
template <class T>
using IColorT = BmpPixel<pixel_rules::IColorTFormat<T>>;

// The 22 formats in their canonical order, for code instantiated per format.
using TexturePixelFormats =
    std::tuple<RGBE32Bmp<1>, RGBE32Bmp<0>, AColorBmp, ColorBmp, Float2Bmp, HalfBmp, MonoFPBmp, MonoFPBmpMaya,
               MonoHalfBmp, MonoHalfBmpMaya, MonoS8Bmp, MonoS8BmpMaya, MonoU8Bmp, MonoU8BmpMaya, RGB24Bmp,
               RGB24BmpMaya, RGB24BmpMayaSigned, RGB24BmpSigned, RGB32Bmp, RGB32BmpSigned, RGB64Bmp,
               RGB64BmpSigned>;

}  // namespace ZUtils
