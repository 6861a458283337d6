#include "zvdx/options/json_numbers.h"

#include <cfloat>
#include <cmath>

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

int32_t jsonGetInt(const JsonValue& value, int32_t fallback) {
  if (value.IsBool()) return value.GetBool() ? 1 : 0;
  if (value.IsInt()) return value.GetInt();
  if (value.IsUint()) return int32_t(value.GetUint());
  if (value.IsDouble()) return truncateToInt32(value.GetDouble(), fallback);
  return fallback;
}

float jsonGetFloat(const JsonValue& value, float fallback) {
  if (value.IsBool()) return value.GetBool() ? 1.0f : 0.0f;
  if (value.IsInt()) return float(value.GetInt());
  if (value.IsDouble()) return narrowToFloat(value.GetDouble());
  return fallback;
}

double jsonGetDouble(const JsonValue& value, double fallback) {
  if (value.IsBool()) return value.GetBool() ? 1.0 : 0.0;
  if (value.IsInt()) return double(value.GetInt());
  if (value.IsDouble()) return value.GetDouble();
  return fallback;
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
