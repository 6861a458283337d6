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

// Element i of an array value read with jsonGetFloat or jsonGetInt; the
// fallback when the value is no array or is too short.
float jsonGetFloatElement(const JsonValue& array, unsigned i, float fallback);
int32_t jsonGetIntElement(const JsonValue& array, unsigned i, int32_t fallback);

}  // namespace zvdx
