#include "zvdx/options/json_numbers.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <rapidjson/document.h>

namespace zvdx {

int32_t truncateToInt32(double d, int32_t fallback) {
  if (std::isnan(d)) return fallback;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

float narrowToFloat(double d) {
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return float(d);  // NaN stays NaN
}

JsonValue jsonNumberOrNull(double d) {
  JsonValue v;
  if (std::isfinite(d)) v.SetDouble(d);
  return v;
}

JsonValue jsonFloatOrNull(float f) {
  JsonValue v;
  if (!std::isfinite(f)) return v;
  char text[kJsonNumberTextSize];
  // Scientific: the plain form writes a large float's every digit.
  const std::to_chars_result shortest = std::to_chars(text, text + sizeof text, f, std::chars_format::scientific);
  double d = double(f);
  // Decimal to double to float rounds twice: where that lands on another
  // float, the widened float itself is kept.
  double nearest = 0.0;
  if (std::from_chars(text, shortest.ptr, nearest).ec == std::errc() && float(nearest) == f) d = nearest;
  v.SetDouble(d);
  return v;
}

int jsonNumberText(double d, char (&out)[kJsonNumberTextSize]) {
  // The shortest digits, in scientific form: [-]d[.ddd]e(+|-)XX.
  char scientific[kJsonNumberTextSize];
  const char* const end =
      std::to_chars(scientific, scientific + sizeof scientific, d, std::chars_format::scientific).ptr;
  const char* const e = std::find(static_cast<const char*>(scientific), end, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    std::copy(static_cast<const char*>(scientific), end, out);
    return int(end - scientific);
  }
  const char* p = scientific;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[kJsonNumberTextSize];
  int count = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int k = 1; k < -exponent; ++k) *o++ = '0';
    o = std::copy(digits, digits + count, o);
  } else {
    for (int k = 0; k <= exponent; ++k) *o++ = k < count ? digits[k] : '0';
    *o++ = '.';
    if (count > exponent + 1) {
      o = std::copy(digits + exponent + 1, digits + count, o);
    } else {
      *o++ = '0';
    }
  }
  return int(o - out);
}

// Integers are read by their widest kind: rapidjson marks every integer
// that fits 64 signed bits as Int64, larger ones as Uint64 only.
int32_t jsonGetInt(const JsonValue& value, int32_t fallback) {
  if (value.IsBool()) return value.GetBool() ? 1 : 0;
  if (value.IsInt64()) return int32_t(std::clamp<int64_t>(value.GetInt64(), INT32_MIN, INT32_MAX));
  if (value.IsUint64()) return INT32_MAX;
  if (value.IsDouble()) return truncateToInt32(value.GetDouble(), fallback);
  return fallback;
}

float jsonGetFloat(const JsonValue& value, float fallback) {
  if (value.IsBool()) return value.GetBool() ? 1.0f : 0.0f;
  // Straight to float: through double, an integer above 2^53 could round twice.
  if (value.IsInt64()) return float(value.GetInt64());
  if (value.IsUint64()) return float(value.GetUint64());
  if (value.IsDouble()) return narrowToFloat(value.GetDouble());
  return fallback;
}

double jsonGetDouble(const JsonValue& value, double fallback) {
  if (value.IsBool()) return value.GetBool() ? 1.0 : 0.0;
  if (!value.IsNumber()) return fallback;
  // Integers of every width convert to the nearest double. An infinity
  // (from a document not read from a file) could not be written back: it
  // saturates, as floats do.
  return std::clamp(value.GetDouble(), -DBL_MAX, DBL_MAX);
}

float jsonGetFloatElement(const JsonValue& array, unsigned i, float fallback) {
  if (!array.IsArray() || i >= array.Size()) return fallback;
  return jsonGetFloat(array[i], fallback);
}

int32_t jsonGetIntElement(const JsonValue& array, unsigned i, int32_t fallback) {
  if (!array.IsArray() || i >= array.Size()) return fallback;
  return jsonGetInt(array[i], fallback);
}

}  // namespace zvdx
