/*
 * Moves metadata between OpenEXR headers, typed RIAttribute objects and a text of name=value
 * pairs. For writing, addTypedAttribute picks the scalar, vector or matrix path from the
 * attribute's runtime type, and the element count then selects the header type in
 * ExrHeaderWrapper. For text, AttrParser cuts the input into pairs, classifies each value as
 * integer, float, tuple or string, and hands it to a Writer, which may be the header wrapper or
 * one of two Cryptomatte classes. For reading, createRIAttribute goes the other way, from a header
 * attribute's type name to a new typed object. Matrices are row by row and boxes are min then max
 * in both directions.
 */
#include "utils/imagefile/exr_attributes.h"

#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "utils/imagefile/exr_cryptomatte.h"
#include "utils/core/numeric_c_locale.h"

namespace ZUtils {
namespace {

// Fills a square matrix from a flat row-major array, so v must hold n * n values. For a 3x3
// matrix, v[5] lands in row 1, column 2. matrixOf is the inverse.
template <class M, class T>
M matrixFrom(const T* v) {
  M m;
  // The side length comes from the size of one row, so the same code serves the 3x3 and 4x4 types.
  constexpr int n = int(sizeof(m.x[0]) / sizeof(m.x[0][0]));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) m.x[r][c] = v[r * n + c];
  return m;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSignOrDigit(char c) { return c == '-' || c == '+' || isDigit(c); }

// Rule 1: a sign or digit, then digits only.
bool isIntegerText(std::string_view s) {
  if (s.empty() || !isSignOrDigit(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (!isDigit(s[i])) return false;
  return true;
}
// Rule 2: a sign or digit, then signs, digits, "." and "e".
bool isFloatText(std::string_view s) {
  // This is a loose filter, not a number grammar: "1-2" passes, while ".5" and "1E5" fail because
  // of the first character and the capital letter. floatValue copes with the odd texts that get
  // through.
  if (s.empty() || !isSignOrDigit(s[0])) return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (!isSignOrDigit(s[i]) && s[i] != '.' && s[i] != 'e') return false;
  return true;
}

// Decimal, clamped to the int32 range; a lone sign reads as 0.
int32_t integerValue(std::string_view s) {
  // Expects text that passed isIntegerText: s[0] is read without an empty check, and the
  // characters after it are taken as digits.
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    v = v * 10 + (s[i] - '0');
    // Saturating at 2147483648 inside the loop keeps v * 10 far from int64 overflow however many
    // digits follow. The limit is one above INT32_MAX so that -2147483648 survives negation;
    // "3000000000" stops at 2147483648 and the final clamp makes it 2147483647.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The longest leading number of a rule-2 text, read in double precision with "." as the decimal
// point whatever the thread's locale, then narrowed (beyond float range to infinity).
float floatValue(std::string_view s) {
  // strtod needs a terminated string and a view has no terminator of its own, hence the copy.
  // "1.5-2" reads as 1.5, and "--", which has no leading number, reads as 0.
  const std::string copy(s);
  NumericCLocale cLocale;
  return float(std::strtod(copy.c_str(), nullptr));
}

// An attribute without a name is refused by the header itself (its argument error).
const char* nameOf(const RIAttribute& a) { return a.name.ptr() ? a.name.ptr() : ""; }

// Returns a narrower view of the same characters, so the result lives only as long as the source
// text. Input made only of blanks gives an empty view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Header::insert stores its own copy, so a temporary attribute is enough here and in the methods
// below. A name already in the header is overwritten if the types match; a different type makes
// insert throw.
void ExrHeaderWrapper::addInt(const char* name, int32_t v) { m_header.insert(name, Imf::IntAttribute(v)); }
void ExrHeaderWrapper::addFloat(const char* name, float v) { m_header.insert(name, Imf::FloatAttribute(v)); }
void ExrHeaderWrapper::addDouble(const char* name, double v) {
  m_header.insert(name, Imf::DoubleAttribute(v));
}
void ExrHeaderWrapper::addString(const char* name, const char* text) {
  m_header.insert(name, Imf::StringAttribute(text ? text : ""));
}

// The count alone selects the header type, and v must hold that many values. A count without a
// matching type returns false and leaves the header untouched.
bool ExrHeaderWrapper::addInts(const char* name, int count, const int32_t* v) {
  switch (count) {
    case 1:
      addInt(name, v[0]);
      return true;
    case 2:
      m_header.insert(name, Imf::V2iAttribute(Imath::V2i(v[0], v[1])));
      return true;
    case 3:
      m_header.insert(name, Imf::V3iAttribute(Imath::V3i(v[0], v[1], v[2])));
      return true;
    case 4:
      // Four values are read as min x, min y, max x, max y, the order in which boxOf lays them
      // out.
      m_header.insert(name,
                      Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(v[0], v[1]), Imath::V2i(v[2], v[3]))));
      return true;
    case 9:
    case 16: {
      // OpenEXR has no integer matrix, so integers are stored as a double matrix. Double holds
      // every int32 exactly, whereas float would start rounding above 16777216.
      double d[16];
      for (int i = 0; i < count; ++i) d[i] = v[i];
      return addDoubles(name, count, d);
    }
    default:
      return false;
  }
}

// Follows the same count rules as addInts, but 9 and 16 have float matrix types of their own.
// addTuple relies on each count it lets through having a case here.
bool ExrHeaderWrapper::addFloats(const char* name, int count, const float* v) {
  switch (count) {
    case 1:
      addFloat(name, v[0]);
      return true;
    case 2:
      m_header.insert(name, Imf::V2fAttribute(Imath::V2f(v[0], v[1])));
      return true;
    case 3:
      m_header.insert(name, Imf::V3fAttribute(Imath::V3f(v[0], v[1], v[2])));
      return true;
    case 4:
      m_header.insert(name,
                      Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(v[0], v[1]), Imath::V2f(v[2], v[3]))));
      return true;
    case 9:
      m_header.insert(name, Imf::M33fAttribute(matrixFrom<Imath::M33f>(v)));
      return true;
    case 16:
      m_header.insert(name, Imf::M44fAttribute(matrixFrom<Imath::M44f>(v)));
      return true;
    default:
      return false;
  }
}

bool ExrHeaderWrapper::addDoubles(const char* name, int count, const double* v) {
  switch (count) {
    case 1:
      addDouble(name, v[0]);
      return true;
    case 2:
      m_header.insert(name, Imf::V2dAttribute(Imath::V2d(v[0], v[1])));
      return true;
    case 3:
      m_header.insert(name, Imf::V3dAttribute(Imath::V3d(v[0], v[1], v[2])));
      return true;
    case 4: {
      // With no double box to write to, four doubles are narrowed to a float box and may lose
      // precision. addVectorAttribute does not come this way, since it turns down four doubles
      // first.
      const float f[4] = {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
      return addFloats(name, 4, f);
    }
    case 9:
      m_header.insert(name, Imf::M33dAttribute(matrixFrom<Imath::M33d>(v)));
      return true;
    case 16:
      m_header.insert(name, Imf::M44dAttribute(matrixFrom<Imath::M44d>(v)));
      return true;
    default:
      return false;
  }
}

// Parses a parenthesised list such as "(1, 2.5, 3)", which becomes a V3f, while "(1, 2, 3)"
// becomes a V3i. Every rejection happens before anything is inserted, so on false the caller can
// still store the same text as a string.
bool ExrHeaderWrapper::addTuple(const char* name, const char* text) {
  const std::string_view s(text ? text : "");
  if (s.empty() || s[0] != '(') return false;
  const size_t close = s.find(')');
  if (close == std::string_view::npos) return false;
  // Only blanks may follow the first closing parenthesis. This also rejects nested lists:
  // "((1,2))" leaves a second ")" behind.
  for (size_t i = close + 1; i < s.size(); ++i)
    if (!isBlank(s[i])) return false;
  std::string_view elements[16];
  int count = 0;
  // "()" gives an empty inner view, which still yields one empty element; isFloatText then rejects
  // it.
  std::string_view inner = s.substr(1, close - 1);
  for (;;) {
    const size_t comma = inner.find(',');
    // Tested before the store, so a 17th element is refused instead of being written past the end
    // of the array.
    if (count == 16) return false;
    // For the last element comma is npos, and substr then takes everything that is left.
    elements[count++] = trimmed(inner.substr(0, comma));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  // These are exactly the counts that addFloats accepts, and those up to 4 are accepted by addInts
  // too.
  if (count != 1 && count != 2 && count != 3 && count != 4 && count != 9 && count != 16) return false;
  // Nine or sixteen elements are always stored as floats, even when all are whole numbers. The
  // int32_t v[4] below depends on this limit.
  bool integers = count <= 4;
  for (int i = 0; i < count; ++i) {
    if (!isFloatText(elements[i])) return false;
    // One element that is not an integer turns the whole tuple into floats: "(1, 2, 2.5)" is
    // stored as 1.0, 2.0, 2.5.
    integers = integers && isIntegerText(elements[i]);
  }
  if (integers) {
    int32_t v[4];
    for (int i = 0; i < count; ++i) v[i] = integerValue(elements[i]);
    return addInts(name, count, v);
  }
  float v[16];
  for (int i = 0; i < count; ++i) v[i] = floatValue(elements[i]);
  return addFloats(name, count, v);
}

// Typed attributes to header attributes.

template <class T>
ErrorCode addVectorAttribute(ExrHeaderWrapper& header, const RIAttribute& a) {
  const int size = a.getSize();
  const char* name = nameOf(a);
  // The size is known only at run time but is a template argument of the attribute class. Passing
  // an integral_constant carries it in the type of n, so each call casts to one concrete class and
  // gives null when the object is of another.
  auto values = [&](auto n) -> const T* {
    auto* v = dynamic_cast<const RIVectorAttribute<T, decltype(n)::value>*>(&a);
    return v ? v->values : nullptr;
  };
  const T* v = nullptr;
  if (size == 2) v = values(std::integral_constant<int, 2>());
  if (size == 3) v = values(std::integral_constant<int, 3>());
  // There are no double boxes.
  if (size == 4 && !std::is_same_v<T, double>) v = values(std::integral_constant<int, 4>());
  // Reached for sizes other than 2 to 4, for four doubles, and when the object's element type is
  // not T.
  if (!v) return ErrorCode("addVectorAttribute", -1, "Unsupported vector attribute size (%d)", size);
  // The size is now 2, 3 or 4, each with a case in the wrapper, so the returned bool carries no
  // news and is dropped.
  if constexpr (std::is_same_v<T, int32_t>) {
    header.addInts(name, size, v);
  } else if constexpr (std::is_same_v<T, float>) {
    header.addFloats(name, size, v);
  } else {
    header.addDoubles(name, size, v);
  }
  return ErrorCode();
}

// The size is the total element count, so 9 means 3x3 and 16 means 4x4. For int32_t the whole
// conversion is compiled out and each call returns the error.
template <class T>
ErrorCode addMatrixAttribute(ExrHeaderWrapper& header, const RIAttribute& a) {
  const int size = a.getSize();
  if constexpr (!std::is_same_v<T, int32_t>) {
    const T* v = nullptr;
    if (size == 9)
      if (auto* m = dynamic_cast<const RIMatrixAttribute<T, 3>*>(&a)) v = m->values;
    if (size == 16)
      if (auto* m = dynamic_cast<const RIMatrixAttribute<T, 4>*>(&a)) v = m->values;
    if (v) {
      if constexpr (std::is_same_v<T, float>) {
        header.addFloats(nameOf(a), size, v);
      } else {
        header.addDoubles(nameOf(a), size, v);
      }
      return ErrorCode();
    }
  }
  return ErrorCode("addMatrixAttribute", -1, "Unsupported matrix attribute size (%d)", size);
}

// T must match the attribute's element type: the runtime type picks the branch, and dynamic_cast
// then checks T. On an error nothing has been added to the header.
template <class T>
ErrorCode addTypedAttribute(ExrHeaderWrapper& header, const RIAttribute& a) {
  const int t = a.getType();
  if (t == kRIScalar) {
    if (auto* s = dynamic_cast<const RIScalarAttribute<T>*>(&a)) {
      if constexpr (std::is_same_v<T, int32_t>) {
        header.addInt(nameOf(a), s->value);
      } else if constexpr (std::is_same_v<T, float>) {
        header.addFloat(nameOf(a), s->value);
      } else {
        header.addDouble(nameOf(a), s->value);
      }
      return ErrorCode();
    }
  } else if (t == kRIVector) {
    return addVectorAttribute<T>(header, a);
  } else if (t == kRIMatrix) {
    return addMatrixAttribute<T>(header, a);
  }
  // A scalar whose element type is not T also ends here, as well as types with no branch above.
  return ErrorCode("addTypedAttribute", -1, "Invalid attibute type (%d)", t);
}

// The template bodies are defined in this source, so other translation units can link only against
// the instantiations listed here. A new element type needs its own lines.
template ErrorCode addTypedAttribute<int32_t>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addTypedAttribute<float>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addTypedAttribute<double>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addVectorAttribute<int32_t>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addVectorAttribute<float>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addVectorAttribute<double>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addMatrixAttribute<int32_t>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addMatrixAttribute<float>(ExrHeaderWrapper&, const RIAttribute&);
template ErrorCode addMatrixAttribute<double>(ExrHeaderWrapper&, const RIAttribute&);

// Header attributes to typed attributes.

namespace {

// Gives null when the object is not of the requested class, which createRIAttribute turns into a
// null result.
template <class Typed>
const Typed* as(const Imf::Attribute& a) {
  return dynamic_cast<const Typed*>(&a);
}

// T and N are given by the caller while V is deduced, so N must not exceed the number of
// components V has.
template <class T, int N, class V>
std::unique_ptr<RIAttribute> vectorOf(const char* name, const V& v) {
  T values[N];
  for (int i = 0; i < N; ++i) values[i] = v[i];
  return std::make_unique<RIVectorAttribute<T, N>>(name, values);
}

// A box becomes a plain vector of four in the order min x, min y, max x, max y. Writing that
// vector back through addVectorAttribute gives the same box again.
template <class T, class B>
std::unique_ptr<RIAttribute> boxOf(const char* name, const B& b) {
  const T values[4] = {b.min.x, b.min.y, b.max.x, b.max.y};
  return std::make_unique<RIVectorAttribute<T, 4>>(name, values);
}

// Flattens row by row, the layout matrixFrom reads, so a matrix keeps its orientation over a round
// trip.
template <class T, int N, class M>
std::unique_ptr<RIAttribute> matrixOf(const char* name, const M& m) {
  T values[N * N];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) values[r * N + c] = m.x[r][c];
  return std::make_unique<RIMatrixAttribute<T, N>>(name, values);
}

}  // namespace

// The type name selects the branch and the cast confirms the class behind it. An unlisted type or
// a failed cast falls through to nullptr, so callers must check the result.
std::unique_ptr<RIAttribute> createRIAttribute(const char* name, const Imf::Attribute& a) {
  const std::string_view type = a.typeName();
  const CharString n(name);
  if (type == "string") {
    if (auto* s = as<Imf::StringAttribute>(a))
      return std::make_unique<RIStringAttribute>(n, s->value().c_str());
  } else if (type == "int") {
    if (auto* s = as<Imf::IntAttribute>(a))
      return std::make_unique<RIScalarAttribute<int32_t>>(n, s->value());
  } else if (type == "float") {
    if (auto* s = as<Imf::FloatAttribute>(a))
      return std::make_unique<RIScalarAttribute<float>>(n, s->value());
  } else if (type == "double") {
    if (auto* s = as<Imf::DoubleAttribute>(a))
      return std::make_unique<RIScalarAttribute<double>>(n, s->value());
  } else if (type == "v2i") {
    if (auto* s = as<Imf::V2iAttribute>(a)) return vectorOf<int32_t, 2>(name, s->value());
  } else if (type == "v2f") {
    if (auto* s = as<Imf::V2fAttribute>(a)) return vectorOf<float, 2>(name, s->value());
  } else if (type == "v2d") {
    if (auto* s = as<Imf::V2dAttribute>(a)) return vectorOf<double, 2>(name, s->value());
  } else if (type == "v3i") {
    if (auto* s = as<Imf::V3iAttribute>(a)) return vectorOf<int32_t, 3>(name, s->value());
  } else if (type == "v3f") {
    if (auto* s = as<Imf::V3fAttribute>(a)) return vectorOf<float, 3>(name, s->value());
  } else if (type == "v3d") {
    if (auto* s = as<Imf::V3dAttribute>(a)) return vectorOf<double, 3>(name, s->value());
  } else if (type == "box2i") {
    if (auto* s = as<Imf::Box2iAttribute>(a)) return boxOf<int32_t>(name, s->value());
  } else if (type == "box2f") {
    if (auto* s = as<Imf::Box2fAttribute>(a)) return boxOf<float>(name, s->value());
  } else if (type == "m33f") {
    if (auto* s = as<Imf::M33fAttribute>(a)) return matrixOf<float, 3>(name, s->value());
  } else if (type == "m33d") {
    if (auto* s = as<Imf::M33dAttribute>(a)) return matrixOf<double, 3>(name, s->value());
  } else if (type == "m44f") {
    if (auto* s = as<Imf::M44fAttribute>(a)) return matrixOf<float, 4>(name, s->value());
  } else if (type == "m44d") {
    if (auto* s = as<Imf::M44dAttribute>(a)) return matrixOf<double, 4>(name, s->value());
  } else if (type == "floatvector") {
    if (auto* s = as<Imf::FloatVectorAttribute>(a)) {
      const std::vector<float>& v = s->value();
      return std::make_unique<RIArrayAttribute<float>>(n, v.data(), int32_t(v.size()));
    }
  } else if (type == "stringvector") {
    if (auto* s = as<Imf::StringVectorAttribute>(a)) {
      auto array = std::make_unique<RIArrayAttribute<CharString>>(n);
      const std::vector<std::string>& v = s->value();
      // The array is sized first because the loop assigns by index rather than appending.
      array->values.setCount(int32_t(v.size()));
      for (size_t i = 0; i < v.size(); ++i) array->values[int32_t(i)] = v[i].c_str();
      return array;
    }
  }
  return nullptr;
}

bool isExtraAttributeName(const char* name) {
  // Built once, on the first call. The views point at string literals, which last as long as the
  // program, so the set owns no text.
  static const std::unordered_set<std::string_view> kReserved = {"cameraTransform",
                                                                 "cameraProjection",
                                                                 "cameraAperture",
                                                                 "cameraFov",
                                                                 "cameraTargetDistance",
                                                                 "cameraNearRange",
                                                                 "cameraFarRange",
                                                                 "cameraNearClip",
                                                                 "cameraFarClip",
                                                                 "cameraFocalLength",
                                                                 "cameraFNumber",
                                                                 "zorvChannelInfo",
                                                                 "displayWindow",
                                                                 "dataWindow",
                                                                 "pixelAspectRatio",
                                                                 "screenWindowCenter",
                                                                 "screenWindowWidth",
                                                                 "lineOrder",
                                                                 "compression",
                                                                 "channels",
                                                                 "name",
                                                                 "type",
                                                                 "view",
                                                                 "version",
                                                                 "chunkCount",
                                                                 "tiles",
                                                                 "preview"};
  // The match is exact and case-sensitive. Null is replaced first, because a string_view must not
  // be built from a null pointer.
  return !kReserved.contains(name ? name : "");
}

// The extra-attribute text.

template <class Writer>
constexpr const char* attrParserWhere() {
  // This is a fixed label used as the location in parse errors; renaming the classes does not
  // change it. A Writer without a specialization below reports this one.
  return "`anonymous-namespace'::AttrParser<class `anonymous "
         "namespace'::ExrHeaderWrapper>::WriteEXRExtraAttributes";
}
// Specializations must be declared before the parser is instantiated for their Writer, so they
// stay above the explicit instantiations at the end.
template <>
constexpr const char* attrParserWhere<CryptomatteAttrFilter>() {
  return "`anonymous-namespace'::AttrParser<class `anonymous "
         "namespace'::CryptomatteAttrFilter>::WriteEXRExtraAttributes";
}
template <>
constexpr const char* attrParserWhere<CryptomatteChannelLookup>() {
  return "`anonymous-namespace'::AttrParser<class `anonymous "
         "namespace'::CryptomatteChannelLookup>::WriteEXRExtraAttributes";
}

// Given a=1; b=(1,2.5); c="hi" this calls addInt with 1, addTuple with the list and addString with
// hi. Pairs are written as they are parsed, so those before an error stay written. Quotes do not
// shield separators: ";" or "=" inside a quoted value is still taken as a token.
template <class Writer>
ErrorCode AttrParser<Writer>::WriteEXRExtraAttributes(Writer& writer, CharString text) {
  static constexpr const char* kWhere = attrParserWhere<Writer>();
  // Terminators go into a private copy; the caller's text never changes.
  char* s = text.makeUnique();
  if (!s) return ErrorCode();
  // Measured once, before any terminators go in; a later strlen would stop at the first one.
  const size_t length = std::strlen(s);
  size_t i = 0;
  while (i < length && isBlank(s[i])) ++i;
  // Error positions count from the first character that is not blank: "  =5" reports a missing
  // name at position 0, not 2.
  const size_t origin = i;
  auto position = [origin](size_t at) { return int(at - origin); };

  for (;;) {
    // Name: up to "=".
    const size_t nameStart = i;
    while (i < length && s[i] != '=' && s[i] != ';') ++i;
    // Text made only of blanks also gets here, and fails at position 0 instead of counting as an
    // empty list.
    if (i == length) return ErrorCode(kWhere, -3, "Unexpected end of stream at position %d", position(i));
    if (s[i] == ';') return ErrorCode(kWhere, -4, "Unexpected token '%c' at position %d", ';', position(i));
    size_t nameEnd = i;
    while (nameEnd > nameStart && isBlank(s[nameEnd - 1])) --nameEnd;
    if (nameEnd == nameStart)
      return ErrorCode(kWhere, -1, "attribute name expected at position %d", position(nameStart));
    // Overwrites either the "=" or a blank in front of it. Both have been scanned already, so
    // nothing still needed is lost.
    s[nameEnd] = 0;
    const char* name = s + nameStart;

    // Value: up to ";" or the end.
    ++i;
    while (i < length && isBlank(s[i])) ++i;
    const size_t valueStart = i;
    while (i < length && s[i] != '=' && s[i] != ';') ++i;
    if (i < length && s[i] == '=')
      return ErrorCode(kWhere, -4, "Unexpected token '%c' at position %d", '=', position(i));
    // Remembered here because the end of the value decides whether another pair may follow, and
    // the ";" itself may be overwritten next.
    const bool atEnd = i == length;
    size_t valueEnd = i;
    while (valueEnd > valueStart && isBlank(s[valueEnd - 1])) --valueEnd;
    if (valueEnd == valueStart)
      return ErrorCode(kWhere, -2, "attribute value expected at position %d", position(valueStart));
    // For a last value without trailing blanks, this lands on the terminator that is already
    // there.
    s[valueEnd] = 0;
    char* value = s + valueStart;
    // The view keeps the untrimmed quotes and the full length, while value may be moved past the
    // opening quote below.
    const std::string_view v(value, valueEnd - valueStart);

    // The order matters: every integer text is also a float text, so testing floats first would
    // turn "5" into 5.0. addTuple writes the attribute itself when it succeeds, which leaves only
    // failures for the string case.
    if (isIntegerText(v)) {
      writer.addInt(name, integerValue(v));
    } else if (isFloatText(v)) {
      writer.addFloat(name, floatValue(v));
    } else if (!writer.addTuple(name, value)) {
      // front and back are valid because an empty value has already returned an error.
      const char quote = v.front();
      if ((quote == '"' || quote == '\'') && v.back() == quote) {
        // A lone quote is both the opening and the closing one.
        if (v.size() <= 2) {
          value[0] = 0;
        } else {
          // For "hi" in quotes the size is 4: index 3 becomes the terminator and the pointer moves
          // on by one, leaving hi.
          value[v.size() - 1] = 0;
          ++value;
        }
      }
      writer.addString(name, value);
    }

    if (atEnd) return ErrorCode();
    // Steps over the separator without reading it, then skips runs of blanks and further ";". A
    // trailing separator, as in "a=1; ;", therefore ends in success.
    ++i;
    while (i < length && (isBlank(s[i]) || s[i] == ';')) ++i;
    if (i == length) return ErrorCode();
  }
}

// A Writer must offer addInt, addFloat, addString and an addTuple that returns false when the text
// is no tuple. Each new Writer needs its own line here, since the method body is defined above and
// not in a header.
template class AttrParser<ExrHeaderWrapper>;
template class AttrParser<CryptomatteChannelLookup>;
template class AttrParser<CryptomatteAttrFilter>;

}  // namespace ZUtils
