/*
 * Turns text into numbers and back. parseInt and parseUInt let the C library convert, then reject
 * results it would accept, such as a number with trailing characters or one too wide for 32 bits.
 * parseIntSimple adds up digits by hand and has no failure signal apart from 0. intToText produces
 * its digits lowest first and reverses them in place.
 */
#include "utils/core/number_text.h"

#include <locale.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ZUtils {

int32_t parseIntSimple(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p == '+') {
    negative = false;
    ++p;
  }
  uint32_t value = 0;  // unsigned: the accumulation wraps by design
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10u + uint32_t(*p - '0');
  }
  // Negating in unsigned arithmetic also covers the lowest value: "-2147483648" accumulates 2^31
  // and comes out as INT32_MIN.
  return int32_t(negative ? 0u - value : value);
}

bool parseInt(int32_t* out, const char* text) {
  if (!out || !text || !*text) return false;
  const char c = text[0];
  // strtol skips leading white space by itself; this test makes " 5" fail.
  if (!(c >= '0' && c <= '9') && c != '+' && c != '-') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // long is 64-bit here; the result must also fit the 32-bit output.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX || end == text || *end) return false;
  *out = int32_t(v);
  return true;
}

bool parseUInt(int32_t* out, const char* text, int32_t base) {
  if (!out || !text || !*text || base < 0 || base > 36 || base == 1) return false;
  if (base <= 10 && !(text[0] >= '0' && text[0] <= '9')) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, base);
  // strtoul accepts a sign and negates; only non-negative values up to 32
  // bits are in range.
  if (errno == ERANGE || v > UINT32_MAX || end == text || *end) return false;
  // A negated value can wrap back into range: in base 16 "-FFFFFFFFFFFFFFFF" yields 1, so the sign
  // has to be checked in the text.
  if (text[0] == '-' || (text[0] == '+' && text[1] == '-')) return false;
  *out = int32_t(uint32_t(v));
  return true;
}

namespace {

// Released when the process exits.
struct CLocale {
  locale_t handle = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  ~CLocale() {
    if (handle) freelocale(handle);
  }
};

}  // namespace

double strtodC(const char* text, char** end) {
  // Created on the first call and shared by all later ones; the language makes this initialization
  // happen once even with several threads.
  static const CLocale locale;
  if (!text) {
    if (end) *end = nullptr;
    return 0.0;
  }
  return strtod_l(text, end, locale.handle);
}

char* intToText(int64_t value, char* out, int32_t radix, int32_t capacity) {
  if (!out || capacity <= 0) return out;
  if (radix < 2 || radix > 16) {
    out[0] = 0;
    return out;
  }
  if (value == 0) {
    if (capacity >= 2) {
      out[0] = '0';
      out[1] = 0;
    } else {
      out[0] = 0;
    }
    return out;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The magnitude in unsigned arithmetic, so INT64_MIN has one too.
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  int32_t n = 0;
  // One byte stays free for the terminator. 1234 with capacity 3 stores '4' and '3', which the
  // reversal turns into "34".
  while (magnitude != 0 && n < capacity - 1) {
    out[n++] = kDigits[magnitude % uint32_t(radix)];
    magnitude /= uint32_t(radix);
  }
  // The sign is appended last because the reversal moves it to the front.
  if (radix == 10 && value < 0 && n < capacity - 1) out[n++] = '-';
  for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
    const char t = out[i];
    out[i] = out[j];
    out[j] = t;
  }
  out[n] = 0;
  return out;
}

}  // namespace ZUtils
