/*
 * Writes and reads single members of JSON objects. The add functions turn their value into a JSON
 * value and hand it to addMember, which copies the name and moves the value in. The read functions
 * look the member up with findMember, check its type and assign the output only after that, so a
 * failed read leaves the caller's default in place. Arrays of numbers go through readNumbers,
 * which checks the elements before it copies them.
 */
#include "app/project/json_members.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <rapidjson/document.h>

#include <algorithm>

#include "utils/core/char_string.h"
#include "utils/core/transform.h"

using zvdx::JsonAllocator;
using zvdx::JsonValue;

namespace {

void addMember(JsonWorkingObject object, const char* name, JsonValue&& value) {
  if (!object.value.IsObject()) object.value.SetObject();
  // AddMember does not look for an existing member of that name: adding one twice leaves both in
  // the object, and lookups find the first. Callers add each name once.
  object.value.AddMember(JsonValue(name, object.allocator), value, object.allocator);
}

// The pointer leads into the object itself and holds only while the object is unchanged.
const JsonValue* findMember(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto m = object.FindMember(name);
  return m == object.MemberEnd() ? nullptr : &m->value;
}

// The first n elements of the member as doubles, when it is an array that
// holds a number in each of them.
bool readNumbers(const JsonValue& object, const char* name, double* out, rapidjson::SizeType n) {
  const JsonValue* a = findMember(object, name);
  if (!a || !a->IsArray() || a->Size() < n) return false;
  // Two passes, so that a wrong element leaves `out` untouched. A longer array is accepted and its
  // tail ignored: [1, 2, 3, 4] read with n = 3 gives 1, 2, 3.
  for (rapidjson::SizeType i = 0; i < n; ++i) {
    if (!(*a)[i].IsNumber()) return false;
  }
  for (rapidjson::SizeType i = 0; i < n; ++i) out[i] = (*a)[i].GetDouble();
  return true;
}

}  // namespace

JsonWorkingObject::JsonWorkingObject(rapidjson::Document& document)
    : value(document), allocator(document.GetAllocator()) {}

void addJsonInt(JsonWorkingObject object, const char* name, int value) {
  addMember(object, name, JsonValue(value));
}

void addJsonFloat(JsonWorkingObject object, const char* name, float value) {
  addMember(object, name, zvdx::jsonFloatOrNull(value));
}

void addJsonBool(JsonWorkingObject object, const char* name, bool value) {
  addMember(object, name, JsonValue(value));
}

void addJsonString(JsonWorkingObject object, const char* name, const ZUtils::CharString& value) {
  if (value.isEmpty()) return;
  addMember(object, name, JsonValue(value.ptr(), rapidjson::SizeType(value.length()), object.allocator));
}

void addJsonString(JsonWorkingObject object, const char* name, const QString& value) {
  if (value.isEmpty()) return;
  // The bytes live only until the function returns; passing the allocator makes the JSON value
  // copy them.
  const QByteArray utf8 = value.toUtf8();
  addMember(object, name, JsonValue(utf8.constData(), rapidjson::SizeType(utf8.size()), object.allocator));
}

void addJsonType(JsonWorkingObject object, const char* type) {
  if (!type) return;
  addMember(object, "type", JsonValue(type, object.allocator));
}

void addJsonColor(JsonWorkingObject object, const char* name, const QColor& value) {
  JsonValue a(rapidjson::kArrayType);
  a.Reserve(3, object.allocator);
  for (const double channel : {value.redF(), value.greenF(), value.blueF()}) {
    a.PushBack(zvdx::jsonNumberOrNull(channel), object.allocator);
  }
  addMember(object, name, std::move(a));
}

void addJsonTransform(JsonWorkingObject object, const char* name, const ZUtils::Transform& value) {
  JsonValue a(rapidjson::kArrayType);
  a.Reserve(12, object.allocator);
  // Vector k fills positions 3k to 3k + 2, so the y of the second vector is at 4, and the offset
  // takes 9 to 11.
  for (int k = 0; k < 3; ++k) pushJsonVector(a, value.m.c[k], object.allocator);
  pushJsonVector(a, value.offset, object.allocator);
  addMember(object, name, std::move(a));
}

void addJsonValue(JsonWorkingObject object, const char* name, JsonValue&& value) {
  addMember(object, name, std::move(value));
}

void pushJsonVector(JsonValue& array, const ZUtils::Vector& value, JsonAllocator& allocator) {
  if (!array.IsArray()) array.SetArray();
  for (int k = 0; k < 3; ++k) array.PushBack(zvdx::jsonFloatOrNull(value[k]), allocator);
}

JsonValue getJsonMember(JsonValue& object, const char* name, JsonAllocator* allocator) {
  if (!object.IsObject()) return JsonValue();
  const auto m = object.FindMember(name);
  if (m == object.MemberEnd()) return JsonValue();
  if (allocator) return JsonValue(m->value, *allocator);
  // A moved value still uses memory of its document's allocator, so it must not outlive that
  // document. A second call for the same member finds null.
  return JsonValue(std::move(m->value));
}

bool readJsonInt(const JsonValue& object, const char* name, int& out) {
  const JsonValue* v = findMember(object, name);
  // Also turns down 3.0, which is parsed as a double, and 3000000000, which is too large.
  if (!v || !v->IsInt()) return false;
  out = v->GetInt();
  return true;
}

bool readJsonFloat(const JsonValue& object, const char* name, float& out) {
  const JsonValue* v = findMember(object, name);
  if (!v || !v->IsNumber()) return false;
  out = zvdx::narrowToFloat(v->GetDouble());
  return true;
}

bool readJsonBool(const JsonValue& object, const char* name, bool& out) {
  const JsonValue* v = findMember(object, name);
  if (!v || !v->IsBool()) return false;
  out = v->GetBool();
  return true;
}

bool readJsonString(const JsonValue& object, const char* name, ZUtils::CharString& out) {
  const JsonValue* v = findMember(object, name);
  if (!v || !v->IsString()) return false;
  out = ZUtils::CharString(v->GetString(), int(v->GetStringLength()));
  return true;
}

bool readJsonString(const JsonValue& object, const char* name, QByteArray& out) {
  const JsonValue* v = findMember(object, name);
  if (!v || !v->IsString()) return false;
  out = QByteArray(v->GetString(), int(v->GetStringLength()));
  return true;
}

bool readJsonColor(const JsonValue& object, const char* name, QColor& out) {
  double rgb[3];
  if (!readNumbers(object, name, rgb, 3)) return false;
  // 1.2 becomes 1 and -0.1 becomes 0. The output's alpha is kept, as only three channels are set.
  for (double& channel : rgb) channel = std::clamp(channel, 0.0, 1.0);
  out.setRedF(rgb[0]);
  out.setGreenF(rgb[1]);
  out.setBlueF(rgb[2]);
  return true;
}

bool readJsonTransform(const JsonValue& object, const char* name, float out[12]) {
  double d[12];
  if (!readNumbers(object, name, d, 12)) return false;
  // Same order as addJsonTransform writes: nine matrix numbers, then the offset.
  for (int k = 0; k < 12; ++k) out[k] = zvdx::narrowToFloat(d[k]);
  return true;
}

bool readJsonVector(const JsonValue& object, const char* name, ZUtils::Vector& out) {
  double d[3];
  if (!readNumbers(object, name, d, 3)) return false;
  out = ZUtils::Vector(zvdx::narrowToFloat(d[0]), zvdx::narrowToFloat(d[1]), zvdx::narrowToFloat(d[2]));
  return true;
}
