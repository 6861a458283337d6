// libFuzzer target: the JSON reader of property lists, over one property of
// every kind. Whatever a document holds, each property keeps a value of its
// own kind; a number reads as the nearest value of the kind, the same in its
// integer and its real spelling; and what was read writes out and reads
// back equal.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/fuzz_expect.h"
#include "support/property_kinds.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"

namespace {

using zvdx::Variant;

using fuzzsupport::expect;

// The descriptions, made once: reading never changes them.
struct Kinds {
  zvdx::PropertyDescriptionsManager manager;
  zvdx::PropertyClassSpec classSpec;
  Kinds() {
    classSpec.className = manager.getClass("FuzzKinds");
    testsupport::addEveryPropertyKind(manager, classSpec);
  }
};

Kinds& kinds() {
  static Kinds k;
  return k;
}

std::unique_ptr<zvdx::PropertyOwner> freshOwner() {
  auto owner = std::make_unique<zvdx::PropertyOwner>();
  owner->className = kinds().classSpec.className;
  expect(kinds().manager.createProperties(owner->className, owner->properties, nullptr), "createProperties");
  return owner;
}

std::string toText(const rapidjson::Value& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  expect(v.Accept(writer), "a written list is valid JSON");
  return std::string(buffer.GetString(), buffer.GetSize());
}

int32_t saturated(double d) {
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

// A number member as the numeric kinds read it, against the number itself.
void checkNumber(const zvdx::PropertyDesc& desc, const rapidjson::Value& number) {
  const double d = number.GetDouble();
  Variant out;
  desc.readJSON(out, number);
  switch (desc.type) {
    case Variant::Bool:
      expect(out.boolValue() == (d != 0.0), "a number reads as true unless it is zero");
      break;
    case Variant::Int:
      expect(out.intValue() == saturated(d), "an integer kind truncates and saturates every number");
      break;
    case Variant::Float: {
      // The float nearest the number; an integer beyond 2^53 is nearer its
      // exact value than its double, which may lie one float away.
      const double clamped = std::fmax(-FLT_MAX, std::fmin(FLT_MAX, d));
      const float f = out.floatValue();
      const bool big = !number.IsDouble() && std::fabs(d) > 0x1p53;
      expect(f == float(clamped) || (big && (f == std::nextafter(float(clamped), 0.0f) ||
                                             f == std::nextafter(float(clamped), 2.0f * float(clamped)))),
             "a float kind takes the nearest float of every number");
      break;
    }
    case Variant::Double:
      // A real beyond the double range parses as infinity; it reads as the largest finite double.
      expect(out.doubleValue() == std::fmax(-DBL_MAX, std::fmin(DBL_MAX, d)),
             "a double kind takes every number");
      break;
    default:
      break;
  }
  // The real spelling of an integer reads the same (floats aside when the
  // integer has more bits than a double).
  if (!number.IsDouble() && (desc.type != Variant::Float || std::fabs(d) <= 0x1p53)) {
    rapidjson::Value real;
    real.SetDouble(d);
    Variant again;
    desc.readJSON(again, real);
    expect(again == out, "the integer and the real spelling of a number read the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(data), size);
  if (doc.HasParseError()) return 0;

  // Every kind takes the whole document as its value.
  std::unique_ptr<zvdx::PropertyOwner> owner = freshOwner();
  for (int32_t i = 0; i < owner->properties.count(); ++i) {
    const zvdx::PropertyDesc& desc = *owner->properties[i]->desc;
    Variant out;
    const bool read = desc.readJSON(out, doc);
    expect(read == !(desc.flags & zvdx::PropertyDesc::NotSerialized), "only a not-serialized kind refuses");
    if (read) expect(out.type == desc.type, "a kind reads a value of its own kind");
    if (read && doc.IsNumber()) checkNumber(desc, doc);
  }

  // The document as a list: members naming properties are read.
  owner->properties.readJSON(doc);
  for (int32_t i = 0; i < owner->properties.count(); ++i) {
    const zvdx::Property& p = *owner->properties[i];
    expect(p.value.type == p.desc->type, "a property keeps a value of its own kind");
  }
  if (doc.IsObject()) {
    // By index: the member iterators' comparison is ambiguous to C++20.
    for (rapidjson::SizeType i = 0; i < doc.MemberCount(); ++i) {
      const auto& m = doc.MemberBegin()[i];
      if (!m.value.IsNumber() || std::strlen(m.name.GetString()) != m.name.GetStringLength()) continue;
      if (const zvdx::Property* p = owner->properties.find(m.name.GetString())) {
        if (!(p->desc->flags & zvdx::PropertyDesc::NotSerialized)) checkNumber(*p->desc, m.value);
      }
    }
  }

  // What was read writes out and reads back equal, and writes the same again.
  // The written document is read as it is: text parsed by rapidjson 1.1 may
  // miss a double by a unit in the last place (and its exact parse is not
  // clean under the sanitizers), so the text is only checked to parse.
  rapidjson::Document written;
  owner->properties.writeJSON(written, written.GetAllocator());
  const std::string text = toText(written);
  rapidjson::Document parsed;
  parsed.Parse(text.data(), text.size());
  expect(!parsed.HasParseError() && parsed.IsObject(), "a written list parses");
  std::unique_ptr<zvdx::PropertyOwner> back = freshOwner();
  back->properties.readJSON(written);
  for (int32_t i = 0; i < owner->properties.count(); ++i) {
    const zvdx::Property& p = *owner->properties[i];
    if (!p.isModified()) continue;
    expect(back->properties[i]->value == p.value, "a written property reads back equal");
  }
  rapidjson::Document rewritten;
  back->properties.writeJSON(rewritten, rewritten.GetAllocator());
  expect(toText(rewritten) == text, "a list read back writes the same text");
  return 0;
}
