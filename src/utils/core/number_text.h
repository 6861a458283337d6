#pragma once
// Strict number parsing and formatting.
#include <cstdint>

namespace ZUtils {

// 0 for null. Skips leading spaces and characters 9-13, then takes an
// optional '-', then an optional '+', then decimal digits to the end; any
// other character makes the result 0. The value wraps in 32 bits and is
// negated when a '-' was read without a following '+' ("-+5" gives 5).
int32_t parseIntSimple(const char* text);

// The first character must be a digit, '+' or '-'; the whole text must be a
// base-10 number in range. `out` is written only on success.
bool parseInt(int32_t* out, const char* text);

// Base 0-36 as strtoul takes it; for bases up to 10 the first character must
// be a digit. False on null or empty text, a range error or trailing
// characters. On success the value is stored as 32 bits.
bool parseUInt(int32_t* out, const char* text, int32_t base);

// strtod with the "C" locale, so the decimal separator is always '.'.
double strtodC(const char* text, char** end);

// Writes `value` in radix 2-16 (digits "0123456789ABCDEF") into `out` of
// `capacity` bytes and returns `out`. At most capacity - 1 digits are kept
// (the low ones); radix 10 shows a '-' for negative values when room remains,
// other radices show the magnitude only. A radix outside 2-16, or 0 with a
// capacity below 2, gives an empty text. Nothing is written for capacity 0.
char* intToText(int64_t value, char* out, int32_t radix, int32_t capacity);

}  // namespace ZUtils
