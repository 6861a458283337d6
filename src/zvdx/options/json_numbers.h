#pragma once
// Tolerant number readers for JSON values from files: true and false read
// as 1 and 0, every number, of any size and in integer or real spelling,
// reads as the nearest value of the target type, anything else gives the
// fallback.
#include <cstdint>

#include <rapidjson/fwd.h>

namespace zvdx {

using JsonValue = rapidjson::Value;
using JsonAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

// Numbers saturate at the int32 range; reals are truncated toward zero.
int32_t jsonGetInt(const JsonValue& value, int32_t fallback);
// Numbers round to the nearest float; reals beyond the float range saturate
// at the largest finite float.
float jsonGetFloat(const JsonValue& value, float fallback);
// Reals beyond the double range saturate at the largest finite double.
double jsonGetDouble(const JsonValue& value, double fallback);

// Truncation toward zero, saturating at the int32 range; NaN gives the fallback.
int32_t truncateToInt32(double d, int32_t fallback);
// Narrowing that saturates at the largest finite float.
float narrowToFloat(double d);

// The number, or null for NaN and infinities, which JSON cannot hold: a
// writer meeting one stops and leaves the document cut short.
JsonValue jsonNumberOrNull(double d);

// A float as a document keeps it: the double nearest to the shortest
// decimal that reads back to the float, so that a file holds -3.6 rather
// than -3.5999999046325684 and narrowing what is read gives the float
// again; null for NaN and infinities.
JsonValue jsonFloatOrNull(float f);

// Room for any text of jsonNumberText.
constexpr int kJsonNumberTextSize = 32;

// The shortest decimal that reads back to the finite d, laid out as
// Python's repr lays it out: plain with at least one digit after the point
// (1.0, -0.0, 0.0001) from 1e-4 up to below 1e16, otherwise with an
// exponent of at least two digits (1e+16, 1e-05); not zero-terminated.
// Answers its length.
int jsonNumberText(double d, char (&out)[kJsonNumberTextSize]);

// Element i of an array value read with jsonGetFloat or jsonGetInt; the
// fallback when the value is no array or is too short.
float jsonGetFloatElement(const JsonValue& array, unsigned i, float fallback);
int32_t jsonGetIntElement(const JsonValue& array, unsigned i, int32_t fallback);

}  // namespace zvdx
