/*
 * Turns a tree of generic objects into JSON text and back. Writing recurses between writeObject
 * and writeValue, and gives each kind of value a JSON shape that readValue can tell apart without
 * knowing the type. Reading goes over the text twice, first to check syntax and nesting and then
 * to build a document, which readObject and readValue walk while carrying the dotted path and the
 * depth. Refusals are thrown as InvalidObjectException. readStoredForm then passes the result
 * through the converter, and can fill a typed object from it.
 */
#include "platform/ostrel/stored_form.h"

#include "platform/ostrel/member_values.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

namespace Ostrel::DataObjects {

namespace {

using Detail::kMaxDepth;
using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

void writeObject(Writer& w, const GenericObject& o);

// The shortest text that reads back to the same float, always with a
// fraction or an exponent, so that it does not read as an int.
void writeFloat(Writer& w, float f) {
  // JSON has no such number, so the bare word is written raw; parseStoredForm reads it back
  // through kParseNanAndInfFlag.
  if (std::isnan(f)) return void(w.RawValue("NaN", 3, rapidjson::kNumberType));
  if (std::isinf(f)) {
    const char* t = f > 0 ? "Infinity" : "-Infinity";
    return void(w.RawValue(t, rapidjson::SizeType(std::strlen(t)), rapidjson::kNumberType));
  }
  char buf[48];
  // Two bytes are held back for the ".0" added below: 1.0f comes out as "1" and is written as
  // "1.0", while 0.5 and 1e+20 stay as they are.
  char* end = std::to_chars(buf, buf + sizeof buf - 2, f).ptr;
  if (std::string_view(buf, size_t(end - buf)).find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  w.RawValue(buf, rapidjson::SizeType(end - buf), rapidjson::kNumberType);
}

void writeValue(Writer& w, const Value& v) {
  switch (kindOf(v)) {
    case ValueKind::Bool: w.Bool(std::get<bool>(v)); break;
    case ValueKind::Int: w.Int(std::get<int32_t>(v)); break;
    case ValueKind::Float: writeFloat(w, std::get<float>(v)); break;
    case ValueKind::Dir: {
      const Dir& d = std::get<Dir>(v);
      w.StartArray();
      writeFloat(w, d.x);
      writeFloat(w, d.y);
      writeFloat(w, d.z);
      w.EndArray();
      break;
    }
    case ValueKind::Curve: {
      const Curve& c = std::get<Curve>(v);
      w.StartObject();
      w.Key("curve");
      w.Int(c.interpolation());
      w.Key("points");
      w.StartArray();
      for (const Vector2& p : c.controlPoints()) {
        w.StartArray();
        writeFloat(w, p.x);
        writeFloat(w, p.y);
        w.EndArray();
      }
      w.EndArray();
      w.EndObject();
      break;
    }
    case ValueKind::String: {
      const String& s = std::get<String>(v);
      w.String(s.data(), rapidjson::SizeType(s.size()));
      break;
    }
    case ValueKind::Enum:
      // Wrapped in an object, since a bare number would read back as an Int.
      w.StartObject();
      w.Key("enum");
      w.Int(std::get<EnumValue>(v).value);
      w.EndObject();
      break;
    case ValueKind::Object: writeObject(w, *std::get<ObjectBox>(v)); break;
    case ValueKind::List:
      w.StartArray();
      for (const GenericObject& o : std::get<GenericList>(v)) writeObject(w, o);
      w.EndArray();
      break;
    default: w.Null(); break;
  }
}

void writeObject(Writer& w, const GenericObject& o) {
  w.StartObject();
  w.Key("type");
  w.String(o.typeName().data(), rapidjson::SizeType(o.typeName().size()));
  w.Key("members");
  w.StartObject();
  for (const auto& m : o.members()) {
    w.Key(m.name.data(), rapidjson::SizeType(m.name.size()));
    writeValue(w, m.value);
  }
  w.EndObject();
  w.EndObject();
}

// Refuses deep nesting before a document is built.
struct DepthLimit : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit> {
  int depth = 0;
  bool Default() { return true; }
  // Objects and arrays count together. An object held as a member opens two JSON levels, its own
  // and that of "members", hence the factor of two. Returning false ends the parse with
  // kParseErrorTermination, which parseStoredForm reports as nesting.
  bool StartObject() { return ++depth <= 2 * kMaxDepth + 8; }
  bool EndObject(rapidjson::SizeType) { return --depth, true; }
  bool StartArray() { return ++depth <= 2 * kMaxDepth + 8; }
  bool EndArray(rapidjson::SizeType) { return --depth, true; }
};

using JsonValue = rapidjson::Value;

// Valid UTF-8 without surrogate code points: a \u escape of a lone low
// surrogate passes the JSON reader, but no writer should pass it on.
bool isValidUtf8(const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len; it refuses overlong forms
    // such as C0 80, which decodes to 0 in two bytes. E2 82 AC gives 2, then 0x82, then 0x20AC,
    // which is at least 0x800 and passes.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// `where` is the dotted path of the value; empty for the stored object itself.
[[noreturn]] void fail(const String& where, const String& what) {
  throw InvalidObjectException((where.empty() ? String("the stored object") : "\"" + where + "\"") + " " + what);
}

String text(const JsonValue& v, const String& where) {
  if (!isValidUtf8(v.GetString(), v.GetStringLength())) fail(where, "holds text that is no valid UTF-8");
  return String(v.GetString(), v.GetStringLength());
}

float readFloat(const JsonValue& v, const String& where) {
  if (!v.IsNumber()) fail(where, "is not a number");
  const double d = v.GetDouble();
  // NaN and the infinities pass, as writeFloat produces them. A finite value such as 1e39 is
  // refused, because converting it to float would be undefined.
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
    fail(where, "is outside the range of a float");
  return float(d);
}

GenericObject readObject(const JsonValue& v, const String& where, int depth);

Value readValue(const JsonValue& v, const String& where, int depth) {
  if (v.IsBool()) return v.GetBool();
  // Must come before the wider integer tests, which are also true for small values. So 7 is an
  // Int, 7.0 falls through to Float, and 3000000000 is refused.
  if (v.IsInt()) return int32_t(v.GetInt());
  if (v.IsInt64() || v.IsUint64() || v.IsUint()) fail(where, "is an integer outside 32 bits");
  if (v.IsDouble()) return readFloat(v, where);
  if (v.IsString()) return text(v, where);
  if (v.IsArray()) {
    const auto a = v.GetArray();
    // The first element decides: a number means a Dir, anything else a list of objects. An empty
    // array is an empty list. In [1, "a", 2] the second element is refused by readFloat under the
    // path ending in [1].
    if (a.Size() > 0 && a[0].IsNumber()) {
      if (a.Size() != 3) fail(where, "has " + std::to_string(a.Size()) + " numbers; a Dir has 3");
      return Dir(readFloat(a[0], where + "[0]"), readFloat(a[1], where + "[1]"), readFloat(a[2], where + "[2]"));
    }
    GenericList items;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
      items.push_back(readObject(a[i], where + "[" + std::to_string(i) + "]", depth + 1));
    return items;
  }
  if (v.IsObject()) {
    // The keys "enum" and "curve" cannot clash with a member of that name, because an object's
    // members sit one level down under "members".
    if (v.HasMember("enum")) {
      const JsonValue& e = v["enum"];
      if (v.MemberCount() != 1 || !e.IsInt()) fail(where, "is no enumeration value {\"enum\": integer}");
      return EnumValue{e.GetInt()};
    }
    if (v.HasMember("curve")) {
      const JsonValue& kind = v["curve"];
      if (v.MemberCount() != 2 || !kind.IsInt() || !v.HasMember("points") || !v["points"].IsArray())
        fail(where, "is no curve {\"curve\": kind, \"points\": [[x, y], ...]}");
      if (kind.GetInt() < Curve::kLinear || kind.GetInt() > Curve::kMonotoneCubic)
        fail(where, "has the curve kind " + std::to_string(kind.GetInt()) + "; kinds are 0 to 4");
      std::vector<Vector2> points;
      for (const JsonValue& p : v["points"].GetArray()) {
        if (!p.IsArray() || p.Size() != 2) fail(where, "has a curve point that is no [x, y]");
        // Points take whole numbers too, so [0, 1] is as good as [0.0, 1.0].
        points.emplace_back(readFloat(p[0], where), readFloat(p[1], where));
      }
      return Curve(ArrayView<const Vector2>(points), kind.GetInt());
    }
    return ObjectBox(readObject(v, where, depth + 1));
  }
  // Null is the one JSON kind left here.
  fail(where, "is null");
}

GenericObject readObject(const JsonValue& v, const String& where, int depth) {
  // The stored object is at depth 0. Nested objects and list items add one each, whereas plain
  // member values are read at the depth of their owner.
  if (depth > kMaxDepth) fail(where, "is nested deeper than 256 levels");
  if (!v.IsObject()) fail(where, "is no object {\"type\": ..., \"members\": {...}}");
  const auto type = v.FindMember("type");
  const auto members = v.FindMember("members");
  if (type == v.MemberEnd() || !type->value.IsString()) fail(where, "has no \"type\" text");
  if (members == v.MemberEnd() || !members->value.IsObject()) fail(where, "has no \"members\" object");
  // With both keys found, a count of 2 rules out extra keys and also a repeated "type" or
  // "members", which FindMember alone would not notice.
  if (v.MemberCount() != 2) fail(where, "has members besides \"type\" and \"members\"");
  GenericObject o(text(type->value, where));
  for (const auto& m : members->value.GetObject()) {
    const String name = text(m.name, where);
    const String at = where.empty() ? name : where + "." + name;
    // The JSON document keeps repeated keys, so they have to be caught here. The path in the
    // message joins the names: member "map" of "base" is reported as "base.map".
    if (o.has(name)) fail(at, "appears twice");
    o.members().push_back({name, readValue(m.value, at, depth)});
  }
  return o;
}

}  // namespace

String writeStoredForm(const GenericObject& object) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  writeObject(w, object);
  return String(buffer.GetString(), buffer.GetSize());
}

String writeStoredForm(const ValueObject& object) { return writeStoredForm(DataObjectConverter().toGeneric(object)); }

GenericObject parseStoredForm(std::string_view text) {
  // The iterative parser keeps its state on the heap, so deep nesting does not use up the call
  // stack.
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag;
  // The JSON reader takes a NUL byte for the end of the text, so whatever
  // followed one would pass unread; JSON holds none outside escapes.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw InvalidObjectException("the stored text is no JSON: a NUL byte at offset " + std::to_string(nul));
  {
    // This pass stores nothing: DepthLimit only counts, so text nested too deeply is refused
    // before memory is spent on a document.
    rapidjson::MemoryStream bytes(text.data(), text.size());
    DepthLimit limit;
    rapidjson::Reader reader;
    const rapidjson::ParseResult r = reader.Parse<kFlags>(bytes, limit);
    if (r.Code() == rapidjson::kParseErrorTermination)
      throw InvalidObjectException("the stored text is nested deeper than 256 levels");
    if (r.IsError())
      throw InvalidObjectException(String("the stored text is no JSON: ") + rapidjson::GetParseError_En(r.Code()) +
                                   " at offset " + std::to_string(r.Offset()));
  }
  rapidjson::Document doc;
  // The first stream has been read to its end, so the second pass needs a new one.
  rapidjson::MemoryStream bytes(text.data(), text.size());
  doc.ParseStream<kFlags>(bytes);
  if (doc.HasParseError()) throw InvalidObjectException("the stored text is no JSON");
  return readObject(doc, "", 0);
}

GenericObject readStoredForm(std::string_view text, const DataObjectConverter& converter) {
  return converter.conform(parseStoredForm(text));
}

void readStoredForm(std::string_view text, ValueObject& into, const DataObjectConverter& converter) {
  const GenericObject stored = readStoredForm(text, converter);
  // Compared after conforming, so it is the conformed type name that has to match. A failure up to
  // this point leaves `into` untouched, as only fromGeneric writes to it.
  if (stored.typeName() != into.typeName())
    throw InvalidObjectException("the text holds a " + stored.typeName() + ", not a " + into.typeName());
  converter.fromGeneric(stored, into);
}

}  // namespace Ostrel::DataObjects
