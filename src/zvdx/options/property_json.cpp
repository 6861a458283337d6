// The JSON form of properties and property lists. JSON read from project and
// preset files is outside input: every kind accepts every JSON value, reads
// no array element that is not there, and falls back to the default.
#include <climits>
#include <cmath>
#include <cstring>

#include <rapidjson/document.h>

#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"

namespace zvdx {

namespace {

// NaN and infinities are written as null, which reads back as "keep the
// value" for members and as the fallback for array elements; floats as the
// shortest decimal of the float.

JsonValue floatArray(const float* f, int n, JsonAllocator& allocator) {
  // The elements live in the allocator's memory, so the allocator must outlive the array.
  JsonValue a(rapidjson::kArrayType);
  a.Reserve(rapidjson::SizeType(n), allocator);
  for (int k = 0; k < n; ++k) a.PushBack(jsonFloatOrNull(f[k]), allocator);
  return a;
}

JsonValue intArray(const int32_t* n3, JsonAllocator& allocator) {
  JsonValue a(rapidjson::kArrayType);
  a.Reserve(3, allocator);
  for (int k = 0; k < 3; ++k) a.PushBack(JsonValue(n3[k]), allocator);
  return a;
}

void matrixFloats(const ZUtils::Matrix& m, float* out) {
  // The order in which element() counts must agree with the one readMatrix fills, or a saved
  // matrix would not read back as itself.
  for (int k = 0; k < 9; ++k) out[k] = m.element(k);
}

ZUtils::Matrix readMatrix(const JsonValue& a, unsigned first) {
  ZUtils::Matrix m;
  // Three floats go to each vector in turn: k = 5 lands in c[1], component 2. A missing element
  // becomes 0.
  for (unsigned k = 0; k < 9; ++k) m.c[k / 3][int(k % 3)] = jsonGetFloatElement(a, first + k, 0.0f);
  return m;
}

}  // namespace

void PropertyDesc::writeJSON(JsonValue& object, JsonAllocator& allocator, const Variant& value) const {
  if (!object.IsObject()) object.SetObject();
  // The name is copied into the allocator, so the JSON does not depend on the description staying
  // alive.
  JsonValue key(name.ptr() ? name.ptr() : "", allocator);
  JsonValue v;
  // The payload is read by the description's type, not the value's own, so the caller must pass a
  // value of that type.
  const Variant::Payload& p = value.payload;
  switch (type) {
    case Variant::Bool:
      v.SetInt(p.b ? 1 : 0);
      break;
    case Variant::Int: {
      // A value with a named item is written as its text. One without an item, or whose item has
      // no JSON name, is written as a number, so readJSON accepts both forms.
      const int item = findEnumItem(p.i);
      if (item >= 0 && !enumItems[item].jsonName.isEmpty()) {
        v.SetString(enumItems[item].jsonName.ptr(), allocator);
      } else {
        v.SetInt(p.i);
      }
      break;
    }
    case Variant::Float:
      v = jsonFloatOrNull(p.f);
      break;
    case Variant::Double:
      v = jsonNumberOrNull(p.d);
      break;
    case Variant::Color:
    case Variant::Vector:
      v = floatArray(p.v, 3, allocator);
      break;
    case Variant::AColor:
      v = floatArray(p.v, 4, allocator);
      break;
    case Variant::Vector2:
      v = floatArray(p.v, 2, allocator);
      break;
    case Variant::Date:
    case Variant::Time:
      v = intArray(p.n, allocator);
      break;
    case Variant::Matrix:
      // Without a matrix v stays null, which PropertyList::readJSON skips on loading.
      if (const ZUtils::Matrix* m = value.matrixValue()) {
        float f[9];
        matrixFloats(*m, f);
        v = floatArray(f, 9, allocator);
      }
      break;
    case Variant::Transform:
      if (const ZUtils::Transform* t = value.transformValue()) {
        float f[12];
        matrixFloats(t->m, f);
        // Twelve numbers in all: 0 to 8 the matrix, 9 to 11 the offset, the positions readJSON
        // takes them from.
        f[9] = t->offset.x;
        f[10] = t->offset.y;
        f[11] = t->offset.z;
        v = floatArray(f, 12, allocator);
      }
      break;
    case Variant::String: {
      const ZUtils::CharString& s = value.stringValue();
      v.SetString(s.ptr() ? s.ptr() : "", allocator);
      break;
    }
    default:
      break;  // null
  }
  // AddMember does not look for an equal key, so writing a property twice into one object gives
  // two members.
  object.AddMember(key, v, allocator);
}

bool PropertyDesc::readJSON(Variant& out, const JsonValue& json) const {
  if (flags & NotSerialized) return false;
  // Set first, so that each early break below leaves a valid value of the right kind.
  out = defaultValue;
  switch (type) {
    case Variant::Bool:
      // Any number that is not zero, whatever its size, is true.
      if (json.IsBool() || json.IsNumber()) out.setBool(jsonGetDouble(json, 0.0) != 0.0);
      break;
    case Variant::Int:
      if (json.IsString()) {
        if (enumItems.count == 0) break;
        const char* s = json.GetString();
        const size_t length = json.GetStringLength();
        for (const EnumItem& item : enumItems) {
          const char* jn = item.jsonName.ptr();
          // Lengths are compared first, so memcmp stays inside both texts and a mere prefix does
          // not match. The match is case-sensitive, and an unknown name leaves the default.
          if (jn && *jn && std::strlen(jn) == length && std::memcmp(jn, s, length) == 0) {
            out.setInt(item.value);
            break;
          }
        }
      } else if (json.IsBool() || json.IsNumber()) {
        out.setInt(jsonGetInt(json, defaultValue.payload.i));
      }
      break;
    case Variant::Float:
      out.setFloat(jsonGetFloat(json, defaultValue.payload.f));
      break;
    case Variant::Double:
      out.setDouble(jsonGetDouble(json, defaultValue.payload.d));
      break;
    case Variant::Color:
    case Variant::Vector:
      if (json.IsArray()) {
        // A short array is still used: [1, 2] gives (1, 2, 0). The default survives only when the
        // JSON is no array at all.
        const ZUtils::Vector v(jsonGetFloatElement(json, 0, 0.0f), jsonGetFloatElement(json, 1, 0.0f),
                               jsonGetFloatElement(json, 2, 0.0f));
        if (type == Variant::Color)
          out.setColor({v.x, v.y, v.z});
        else
          out.setVector(v);
      }
      break;
    case Variant::AColor:
      if (json.IsArray()) {
        out.setAColor({jsonGetFloatElement(json, 0, 0.0f), jsonGetFloatElement(json, 1, 0.0f),
                       jsonGetFloatElement(json, 2, 0.0f), jsonGetFloatElement(json, 3, 0.0f)});
      }
      break;
    case Variant::Date:
      if (json.IsArray()) {
        // Gaps are filled from these fixed numbers, not from the default: an empty array gives 1,
        // 1, 2000.
        out.setDate(
            {jsonGetIntElement(json, 0, 1), jsonGetIntElement(json, 1, 1), jsonGetIntElement(json, 2, 2000)});
      }
      break;
    case Variant::Time:
      if (json.IsArray()) {
        out.setTime(
            {jsonGetIntElement(json, 0, 12), jsonGetIntElement(json, 1, 0), jsonGetIntElement(json, 2, 0)});
      }
      break;
    case Variant::Vector2:
      if (json.IsArray()) {
        double d[2] = {0.0, 0.0};
        // RapidJSON asserts on an index past the end, so the size is checked first; [3] gives (3,
        // 0).
        for (unsigned k = 0; k < 2 && k < json.Size(); ++k) d[k] = jsonGetDouble(json[k], 0.0);
        out.setVector2({narrowToFloat(d[0]), narrowToFloat(d[1])});
      }
      break;
    case Variant::Matrix:
      if (json.IsArray()) out.setMatrix(readMatrix(json, 0));
      break;
    case Variant::Transform:
      if (json.IsArray()) {
        const ZUtils::Vector offset(jsonGetFloatElement(json, 9, 0.0f), jsonGetFloatElement(json, 10, 0.0f),
                                    jsonGetFloatElement(json, 11, 0.0f));
        out.setTransform({readMatrix(json, 0), offset});
      }
      break;
    case Variant::String:
      if (json.IsString()) {
        // The stored length is used rather than strlen, and capped below because it is passed on
        // as an int.
        const size_t length = json.GetStringLength();
        // An empty text stays a text; an embedded NUL ends it.
        out.setString(length == 0
                          ? ZUtils::CharString("")
                          : ZUtils::CharString(json.GetString(), int(length > INT_MAX ? INT_MAX : length)));
      }
      break;
    default:
      break;
  }
  // Also true when the JSON had the wrong type: a text given to a Vector property yields the
  // default, which PropertyList::readJSON then assigns and marks as modified.
  return true;
}

void PropertyList::writeJSON(JsonValue& object, JsonAllocator& allocator, const SaveFilter* filter) const {
  if (!object.IsObject()) object.SetObject();
  for (int32_t i = 0; i < properties.count; ++i) {
    const Property* p = properties[i].get();
    const uint32_t f = p->desc->flags;
    // These two flags outrank both Modified and AlwaysSave: a description with ReadOnly and
    // AlwaysSave (1 + 8 = 9) is not saved.
    if (f & (PropertyDesc::ReadOnly | PropertyDesc::NotSerialized)) continue;
    // Properties left out here keep their present value in the list that later loads the JSON.
    if (!(p->flags & Property::Modified) && !(f & PropertyDesc::AlwaysSave)) continue;
    if (filter && !filter->accept(*p)) continue;
    p->desc->writeJSON(object, allocator, p->value);
  }
}

void PropertyList::readJSON(const JsonValue& json, const LoadFilter* filter) {
  // Anything but an object ends the load without the closing propertiesLoaded call.
  if (!json.IsObject()) return;
  // The walk follows the file's members, not the list. Properties the file does not name stay
  // untouched, unknown names are ignored, and of repeated names the last one wins, each being
  // announced in turn.
  for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
    // A null passed on to the description would put the default in place of the present value of,
    // say, a Vector.
    if (m->value.IsNull() || !m->name.IsString()) continue;
    const char* name = m->name.GetString();
    // A key with an embedded NUL names no property.
    if (std::strlen(name) != m->name.GetStringLength()) continue;
    Property* p = find(name);
    if (!p) continue;
    if (filter && !filter->accept(*p)) continue;
    Variant v;
    if (!p->desc->readJSON(v, m->value)) continue;
    // Files hold stored units, so the value bypasses setValueFromDisplay, which would convert it a
    // second time and take radians for degrees.
    p->setValue(v);
    // Set after the value, so observers of the value change still see the old flags. The mark also
    // gets a loaded value saved again when it equals the default.
    p->setFlags(p->flags | Property::Modified);
  }
  // One closing call after all members, made even when none of them matched, lets observers react
  // once to the whole load.
  if (owner) {
    PropertyOwner& o = *owner;
    o.notifyObservers([&o, this](PropertyObserver& ob) { ob.propertiesLoaded(o, *this); });
  }
}

}  // namespace zvdx
