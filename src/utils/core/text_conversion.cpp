#include "utils/core/text_conversion.h"

#include <bit>
#include <cstring>

namespace ZUtils {

namespace {

constexpr uint32_t kEscapeBase = 0x100000;
constexpr uint32_t kEscapeLast = 0x1000FF;

// Largest value of the next shorter form, by continuation count: a value at
// or below it is an overlong encoding.
constexpr uint64_t kShorterMax[8] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

}  // namespace

int32_t utf8ToWide(const char* text, char16_t* out, int32_t capacity) {
  if (!text) {
    if (out && capacity > 0) out[0] = 0;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const bool measure = out == nullptr;
  int32_t n = 0;
  // The last unit produced was a lone high surrogate (from an encoded one).
  bool afterHigh = false;

  // The length first (the C library's strlen is fast), so that runs of ASCII
  // can go eight bytes at a time without reading past the terminator.
  const unsigned char* const end = p + std::strlen(text);
  constexpr uint64_t kHighBits = 0x8080808080808080ull;

  while (p < end) {
    while (end - p >= 8 && (measure || capacity - n >= 8)) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      if (v & kHighBits) break;
      if (!measure)
        for (int i = 0; i < 8; ++i) out[n + i] = char16_t(p[i]);
      n += 8;
      p += 8;
      afterHigh = false;
    }
    if (p >= end) break;
    if (!measure && n >= capacity) break;
    const unsigned b = *p;
    if (b < 0x80) {
      if (!measure) out[n] = char16_t(b);
      ++n;
      ++p;
      afterHigh = false;
      continue;
    }

    const int k = std::countl_one(static_cast<unsigned char>(b << 1));
    uint64_t value = k < 6 ? (b & ((1u << (6 - k)) - 1)) : 0;
    int consumed = 1;
    bool valid = k > 0;
    for (int i = 0; valid && i < k; ++i) {
      const unsigned c = p[consumed];
      if ((c & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      value = (value << 6) | (c & 0x3F);
      ++consumed;
    }
    if (valid)
      valid = value > kShorterMax[k] && value <= 0x10FFFF && (value < kEscapeBase || value > kEscapeLast);
    // An encoded low surrogate right after a lone high one would pair with
    // it on the way back: it travels as escaped bytes instead.
    if (valid && afterHigh && value >= 0xDC00 && value <= 0xDFFF) valid = false;

    if (!valid) {
      // Each byte read so far travels as U+100000 + byte; the byte that broke
      // the sequence (if any) starts the next round.
      for (int i = 0; i < consumed; ++i) {
        if (!measure) {
          if (capacity - n < 3) goto done;
          out[n] = char16_t(0xDBC0);
          out[n + 1] = char16_t(0xDC00 + p[0]);
        }
        n += 2;
        ++p;
      }
      afterHigh = false;
      continue;
    }

    if (value <= 0xFFFF) {
      if (!measure) out[n] = char16_t(value);
      ++n;
      afterHigh = value >= 0xD800 && value <= 0xDBFF;
    } else {
      afterHigh = false;
      if (!measure) {
        if (capacity - n < 3) break;
        out[n] = char16_t(0xD800 + ((value - 0x10000) >> 10));
        out[n + 1] = char16_t(0xDC00 + (value & 0x3FF));
      }
      n += 2;
    }
    p += consumed;
  }
done:
  if (!measure && n < capacity) out[n] = 0;
  return n;
}

int32_t wideToUtf8(const char16_t* text, char* out, int32_t capacity) {
  if (!text) {
    if (out && capacity > 0) out[0] = 0;
    return 0;
  }
  const bool measure = out == nullptr;
  const char16_t* p = text;
  int32_t n = 0;

  while (*p) {
    uint32_t value = *p;
    int units = 1;
    // Only a high surrogate opens a pair: a low one followed by another low
    // one would otherwise make values beyond U+10FFFF that cannot come back.
    if (value >= 0xD800 && value <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      value = ((value - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00) + 0x10000;
      units = 2;
    }

    if (value < 0x80 || (value >= kEscapeBase && value <= kEscapeLast)) {
      if (!measure) {
        if (n >= capacity) break;
        out[n] = char(value & 0xFF);
      }
      ++n;
      p += units;
      continue;
    }

    const int m = value <= 0x7FF ? 2 : value <= 0xFFFF ? 3 : 4;
    if (!measure) {
      if (n + m > capacity) break;
      unsigned char* o = reinterpret_cast<unsigned char*>(out + n);
      switch (m) {
        case 2:
          o[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
          o[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
          break;
        case 3:
          o[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
          o[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
          o[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
          break;
        default:
          o[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
          o[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
          o[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
          o[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
          break;
      }
    }
    n += m;
    p += units;
  }
  if (!measure && n < capacity) out[n] = 0;
  return n;
}

FILE* fopenUtf8(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  // The system takes UTF-8 names directly here.
  return std::fopen(name, mode);
}

}  // namespace ZUtils
