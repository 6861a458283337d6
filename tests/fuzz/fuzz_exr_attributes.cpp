// The extra-attribute text against its promises: it never changes the caller's text; it fails
// only with codes -1 to -4 and positions inside the text; and what it writes reads back: every
// attribute written into a header, printed again as text and parsed into a fresh header, gives
// the same type and value, and so does the typed attribute made from it, written back.
// Input: the text.
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <OpenEXR/Iex.h>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/imagefile/exr_attributes.h"

namespace {

using ZUtils::ExrHeaderWrapper;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}
void expect(bool ok, const char* what) {
  if (!ok) broken(what);
}

ZUtils::ErrorCode parse(Imf::Header& h, const ZUtils::CharString& text) {
  ExrHeaderWrapper w(h);
  return ZUtils::AttrParser<ExrHeaderWrapper>::WriteEXRExtraAttributes(w, text);
}

// A float that the parser reads back as a float of the same value.
std::string floatText(float v) {
  if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, v);
  std::string s(b, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class V>
std::string tuple(const V* v, int n, bool floats) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += floats ? floatText(float(v[i])) : std::to_string(int64_t(v[i]));
  }
  return s + ")";
}

// The text of one attribute the parser can write; empty for other types.
std::string valueText(const Imf::Attribute& a) {
  const std::string type = a.typeName();
  if (auto* i = dynamic_cast<const Imf::IntAttribute*>(&a)) return std::to_string(i->value());
  if (auto* f = dynamic_cast<const Imf::FloatAttribute*>(&a)) return floatText(f->value());
  if (auto* s = dynamic_cast<const Imf::StringAttribute*>(&a)) return "'" + s->value() + "'";
  if (auto* v = dynamic_cast<const Imf::V2iAttribute*>(&a)) return tuple(&v->value().x, 2, false);
  if (auto* v = dynamic_cast<const Imf::V3iAttribute*>(&a)) return tuple(&v->value().x, 3, false);
  if (auto* v = dynamic_cast<const Imf::V2fAttribute*>(&a)) return tuple(&v->value().x, 2, true);
  if (auto* v = dynamic_cast<const Imf::V3fAttribute*>(&a)) return tuple(&v->value().x, 3, true);
  if (auto* b = dynamic_cast<const Imf::Box2iAttribute*>(&a)) {
    const int v[4] = {b->value().min.x, b->value().min.y, b->value().max.x, b->value().max.y};
    return tuple(v, 4, false);
  }
  if (auto* b = dynamic_cast<const Imf::Box2fAttribute*>(&a)) {
    const float v[4] = {b->value().min.x, b->value().min.y, b->value().max.x, b->value().max.y};
    return tuple(v, 4, true);
  }
  if (auto* m = dynamic_cast<const Imf::M33fAttribute*>(&a)) return tuple(&m->value().x[0][0], 9, true);
  if (auto* m = dynamic_cast<const Imf::M44fAttribute*>(&a)) return tuple(&m->value().x[0][0], 16, true);
  broken(("the parser wrote an unexpected type " + type).c_str());
}

template <class A>
bool sameAs(const Imf::Attribute& a, const Imf::Attribute& b) {
  auto* x = dynamic_cast<const A*>(&a);
  auto* y = dynamic_cast<const A*>(&b);
  return x && y && x->value() == y->value();
}

bool same(const Imf::Attribute& a, const Imf::Attribute& b) {
  if (std::strcmp(a.typeName(), b.typeName()) != 0) return false;
  return sameAs<Imf::IntAttribute>(a, b) || sameAs<Imf::FloatAttribute>(a, b) ||
         sameAs<Imf::StringAttribute>(a, b) || sameAs<Imf::V2iAttribute>(a, b) ||
         sameAs<Imf::V3iAttribute>(a, b) || sameAs<Imf::V2fAttribute>(a, b) ||
         sameAs<Imf::V3fAttribute>(a, b) || sameAs<Imf::Box2iAttribute>(a, b) ||
         sameAs<Imf::Box2fAttribute>(a, b) || sameAs<Imf::M33fAttribute>(a, b) ||
         sameAs<Imf::M44fAttribute>(a, b);
}

// Writes a typed attribute back the way the render-image writer does.
void writeTyped(Imf::Header& h, const ZUtils::RIAttribute& a) {
  ExrHeaderWrapper w(h);
  ZUtils::ErrorCode e;
  if (auto* s = dynamic_cast<const ZUtils::RIStringAttribute*>(&a)) {
    w.addString(a.name.ptr(), s->value.ptr());
  } else if (a.getDataType() == 1) {
    e = ZUtils::addTypedAttribute<int32_t>(w, a);
  } else if (a.getDataType() == 2) {
    e = ZUtils::addTypedAttribute<float>(w, a);
  } else {
    e = ZUtils::addTypedAttribute<double>(w, a);
  }
  expect(!e, "a typed attribute made from a header attribute writes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const ZUtils::CharString text(input.c_str());
  const std::string before = text.ptr() ? text.ptr() : "";

  Imf::Header h1;
  try {
    const ZUtils::ErrorCode e = parse(h1, text);
    expect((text.ptr() ? std::string(text.ptr()) : "") == before, "the caller's text is unchanged");
    if (e) {
      expect(e.code() >= -4 && e.code() <= -1, "error codes -1 to -4");
      const char* at = std::strstr(e.record()->message, "position ");
      expect(at != nullptr, "errors name a position");
      const long position = std::strtol(at + 9, nullptr, 10);
      expect(position >= 0 && size_t(position) <= before.size(), "positions lie inside the text");
    }
  } catch (const Iex::BaseExc&) {
    // The header refused a name (another type under it): the parser does not catch that.
    return 0;
  }

  std::string again;
  for (auto it = h1.begin(); it != h1.end(); ++it) {
    // The header keeps 255 bytes of a name: a longer one comes back as another name.
    if (std::strlen(it.name()) >= 255) return 0;
  }
  for (auto it = h1.begin(); it != h1.end(); ++it) {
    if (!ZUtils::isExtraAttributeName(it.name())) continue;
    again += std::string(it.name()) + "=" + valueText(it.attribute()) + ";";
  }
  if (again.empty()) return 0;
  Imf::Header h2, h3;
  expect(!parse(h2, again.c_str()), "printed attributes parse");
  for (auto it = h1.begin(); it != h1.end(); ++it) {
    if (!ZUtils::isExtraAttributeName(it.name())) continue;
    const auto other = h2.find(it.name());
    expect(other != h2.end() && same(it.attribute(), other.attribute()),
           "printed attributes read back equal");
    const std::unique_ptr<ZUtils::RIAttribute> typed = ZUtils::createRIAttribute(it.name(), it.attribute());
    expect(typed != nullptr, "every written type has a typed attribute");
    writeTyped(h3, *typed);
    const auto written = h3.find(it.name());
    expect(written != h3.end() && same(it.attribute(), written.attribute()),
           "typed attributes write back equal");
  }
  return 0;
}
