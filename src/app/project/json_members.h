#pragma once
// Typed members of the application's JSON files. Writers add one member to
// an object that is being filled; readers take one member out of an object
// read from a file, which is outside input: a member of another JSON type,
// and a null number, read as absent (false, the output unchanged).
#include <rapidjson/fwd.h>

#include "zvdx/options/json_numbers.h"

class QByteArray;
class QColor;
class QString;

namespace ZUtils {
class CharString;
struct Transform;
struct Vector;
}  // namespace ZUtils

// A JSON object being filled, paired with the allocator of the document it
// will end up in, which holds every value and name added to it. The
// document itself is one: its root and its own allocator.
struct JsonWorkingObject {
  JsonWorkingObject(zvdx::JsonValue& value, zvdx::JsonAllocator& allocator)
      : value(value), allocator(allocator) {}
  JsonWorkingObject(rapidjson::Document& document);  // NOLINT(google-explicit-constructor)

  zvdx::JsonValue& value;
  zvdx::JsonAllocator& allocator;
};

// Member names are copied into the document. A value that is not an object
// yet becomes an empty one first. Numbers that are NaN or infinite are
// written as null; floats (also those of vectors and transforms) as the
// shortest decimal that reads back to the float (jsonFloatOrNull).
void addJsonInt(JsonWorkingObject object, const char* name, int value);
void addJsonFloat(JsonWorkingObject object, const char* name, float value);
void addJsonBool(JsonWorkingObject object, const char* name, bool value);
// Nothing is added for a null or empty string.
void addJsonString(JsonWorkingObject object, const char* name, const ZUtils::CharString& value);
void addJsonString(JsonWorkingObject object, const char* name, const QString& value);
// "type": the text; nothing for a null pointer, "" for an empty text.
void addJsonType(JsonWorkingObject object, const char* type);
// [r, g, b] of the colour's floating-point channels; alpha is not written.
void addJsonColor(JsonWorkingObject object, const char* name, const QColor& value);
// Twelve numbers in one flat array: the three matrix vectors, then the offset.
void addJsonTransform(JsonWorkingObject object, const char* name, const ZUtils::Transform& value);
// A value built by the caller: an object, an array, or a number kept at
// double precision (through jsonNumberOrNull).
void addJsonValue(JsonWorkingObject object, const char* name, zvdx::JsonValue&& value);
// Appends x, y and z to an array.
void pushJsonVector(zvdx::JsonValue& array, const ZUtils::Vector& value, zvdx::JsonAllocator& allocator);

// The member of an object (first of that name), null when the object is no
// object or lacks it. Without an allocator the value is moved out, leaving
// the member null; with one it is deep-copied.
zvdx::JsonValue getJsonMember(zvdx::JsonValue& object, const char* name,
                              zvdx::JsonAllocator* allocator = nullptr);

// An integer that fits in 32 bits.
bool readJsonInt(const zvdx::JsonValue& object, const char* name, int& out);
// Any number, narrowed to float (saturating at the largest finite float).
bool readJsonFloat(const zvdx::JsonValue& object, const char* name, float& out);
// Only true or false.
bool readJsonBool(const zvdx::JsonValue& object, const char* name, bool& out);
bool readJsonString(const zvdx::JsonValue& object, const char* name, ZUtils::CharString& out);
bool readJsonString(const zvdx::JsonValue& object, const char* name, QByteArray& out);
// The array readers take only an array whose elements 0 to n-1 are
// numbers, so a value is never half read. Colour channels are clamped to
// [0, 1], the range of QColor's channels.
bool readJsonColor(const zvdx::JsonValue& object, const char* name, QColor& out);
bool readJsonTransform(const zvdx::JsonValue& object, const char* name, float out[12]);
bool readJsonVector(const zvdx::JsonValue& object, const char* name, ZUtils::Vector& out);
