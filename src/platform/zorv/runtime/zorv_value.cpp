/*
 * Compares, interpolates and converts parsed values held in a variant. Value::element gives a
 * Scalar, a type code with a pointer into the value's own storage, and the read functions switch
 * on that code to cast the pointer and convert. Nothing is copied until a reader writes its
 * result, so a Scalar must not outlive the Value it came from or a change to it. Comparison and
 * interpolation visit the variant directly and first require both sides to hold the same
 * alternative.
 */
#include "platform/zorv/runtime/zorv_value.h"

#include <cstring>

namespace zorv {
namespace {

template <class T>
bool sameArray(const PtrArray<T>& a, const PtrArray<T>& b) {
  if (a.count() != b.count()) return false;
  if constexpr (std::is_same_v<T, CharString>) {
    for (int32_t i = 0; i < a.count(); ++i) {
      const char* x = a[i].ptr();
      const char* y = b[i].ptr();
      // A null string and an empty one count as different; strcmp is reached only when both
      // pointers are set.
      if ((x == nullptr) != (y == nullptr) || (x && std::strcmp(x, y) != 0)) return false;
    }
    return true;
  } else if constexpr (std::is_same_v<T, Ref>) {
    for (int32_t i = 0; i < a.count(); ++i) {
      const Ref& x = a[i];
      const Ref& y = b[i];
      auto eq = [](const CharString& p, const CharString& q) {
        return (p.ptr() == nullptr) == (q.ptr() == nullptr) && (!p.ptr() || std::strcmp(p.ptr(), q.ptr()) == 0);
      };
      if (!eq(x.target, y.target) || !eq(x.output, y.output)) return false;
    }
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    for (int32_t i = 0; i < a.count(); ++i)
      if (!a[i].sameBits(b[i])) return false;
    return true;
  } else {
    // The count test comes first because an empty array may have no storage, and memcmp must not
    // be given a null pointer even for length 0.
    return a.count() == 0 || std::memcmp(a.data(), b.data(), sizeof(T) * size_t(a.count())) == 0;
  }
}

bool sameString(const CharString& p, const CharString& q) {
  return (p.ptr() == nullptr) == (q.ptr() == nullptr) && (!p.ptr() || std::strcmp(p.ptr(), q.ptr()) == 0);
}

// Worked out in double and rounded to float once at the end: from 2 to 4 at u 0.25 gives 2.5.
float lerp(float a, float b, double u) { return float(double(a) + (double(b) - double(a)) * u); }
double lerp(double a, double b, double u) { return a + (b - a) * u; }
Vector lerp(const Vector& a, const Vector& b, double u) {
  return Vector(lerp(a.x, b.x, u), lerp(a.y, b.y, u), lerp(a.z, b.z, u));
}
Color lerp(const Color& a, const Color& b, double u) {
  return Color(lerp(a.r, b.r, u), lerp(a.g, b.g, u), lerp(a.b, b.b, u));
}
AColor lerp(const AColor& a, const AColor& b, double u) { return AColor(lerp(a.color, b.color, u), lerp(a.alpha, b.alpha, u)); }
// Each column is blended on its own, so a rotation does not stay one between keys: (1,0,0) towards
// (0,1,0) at 0.5 gives (0.5,0.5,0), which is shorter than 1.
Matrix lerp(const Matrix& a, const Matrix& b, double u) {
  return Matrix(lerp(a.c[0], b.c[0], u), lerp(a.c[1], b.c[1], u), lerp(a.c[2], b.c[2], u));
}
TransformD lerp(const TransformD& a, const TransformD& b, double u) {
  TransformD t;
  t.m = lerp(a.m, b.m, u);
  for (int i = 0; i < 3; ++i) t.offset[i] = lerp(a.offset[i], b.offset[i], u);
  return t;
}

// Ints, and the bools kept as ints, are left out, as are strings and references; interpolate
// answers false for them.
template <class T>
constexpr bool kInterpolable = std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, Vector> ||
                               std::is_same_v<T, Color> || std::is_same_v<T, AColor> || std::is_same_v<T, Matrix> ||
                               std::is_same_v<T, TransformD>;

}  // namespace

int Value::count() const {
  return std::visit(
      [](const auto& d) -> int {
        using T = std::decay_t<decltype(d)>;
        // Picks out the list alternatives at compile time by whether they have a count(), so a new
        // array type in the variant needs no change here.
        if constexpr (requires { d.count(); }) {
          return d.count();
        } else {
          (void)sizeof(T);
          return -1;
        }
      },
      data);
}

Scalar Value::element(int i) const {
  Scalar s;
  if (shape == kScalar) {
    // An empty value answers the untyped Scalar even if its kind says otherwise, so the readers do
    // not meet a type code without data.
    if (empty()) return s;
    s.kind = kind;
    s.data = std::visit([](const auto& d) -> const void* { return &d; }, data);
    return s;
  }
  if (i < 0 || i >= count()) return s;
  if (shape == kMixedList) {
    const Value& e = std::get<PtrArray<Value>>(data)[i];
    // In a mixed list of 1 and the list (2, 3), element(0) is the int 1 itself, while element(1)
    // has the list kind, null data and `list` pointing at the nested value.
    if (e.shape != kScalar) {
      s.kind = ZUtils::kZorvParamList;
      s.list = &e;
      return s;
    }
    return e.element(0);
  }
  s.kind = kind;
  s.data = std::visit(
      [i](const auto& d) -> const void* {
        if constexpr (requires { d.data(); }) {
          // Typed lists store their elements side by side at their own width, so plain pointer
          // arithmetic finds the element.
          return d.data() + i;
        } else {
          return nullptr;
        }
      },
      data);
  return s;
}

bool Value::sameBits(const Value& other) const {
  // The kind is compared as well as the alternative, since bool and int both hold an int32_t. The
  // index test is what allows the std::get below, which would throw on another alternative.
  if (kind != other.kind || shape != other.shape || data.index() != other.data.index()) return false;
  return std::visit(
      [&](const auto& d) -> bool {
        using T = std::decay_t<decltype(d)>;
        const T& o = std::get<T>(other.data);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, CharString>) {
          return sameString(d, o);
        } else if constexpr (std::is_same_v<T, Ref>) {
          // References are the same when their names are; the resolved plug-in is left out, so a
          // dangling reference equals a resolved one with the same names.
          return sameString(d.target, o.target) && sameString(d.output, o.output);
        } else if constexpr (requires { d.count(); }) {
          return sameArray(d, o);
        } else {
          return std::memcmp(&d, &o, sizeof(T)) == 0;
        }
      },
      data);
}

// Writes `out` only on the paths that answer true, so after false the caller's value is as it was.
// Lists of different lengths are not blended, and mixed lists are refused even when their elements
// could be.
bool interpolate(const Value& a, const Value& b, double u, Value& out) {
  if (a.kind != b.kind || a.shape != b.shape || a.data.index() != b.data.index() || a.shape == Value::kMixedList)
    return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.data);
        if constexpr (kInterpolable<T>) {
          out.kind = a.kind;
          out.shape = a.shape;
          out.data = lerp(x, y, u);
          return true;
        } else if constexpr (requires { x.data(); }) {
          using E = std::remove_cvref_t<decltype(*x.data())>;
          if constexpr (kInterpolable<E>) {
            if (x.count() != y.count()) return false;
            PtrArray<E> r(x.count());
            // Catches a result list that did not get its full length, before elements are written
            // to it.
            if (r.count() != x.count()) return false;
            for (int32_t i = 0; i < x.count(); ++i) r[i] = lerp(x[i], y[i], u);
            out.kind = a.kind;
            out.shape = a.shape;
            out.data = std::move(r);
            return true;
          } else {
            return false;
          }
        } else {
          return false;
        }
      },
      a.data);
}

// The readers trust the type code: s.data must point at an object of that kind, as Value::element
// arranges. On false `out` is left alone, so a caller may set a default beforehand. Fractions are
// cut towards zero: 2.9 gives 2 and -2.9 gives -2.
bool readInt(const Scalar& s, int& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamInt:
    case ZUtils::kZorvParamBool:
      out = *static_cast<const int32_t*>(s.data);
      return true;
    case ZUtils::kZorvParamFloat:
      out = int(*static_cast<const float*>(s.data));
      return true;
    case ZUtils::kZorvParamDouble:
      out = int(*static_cast<const double*>(s.data));
      return true;
    default:
      return false;
  }
}

bool readFloat(const Scalar& s, float& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamInt:
    case ZUtils::kZorvParamBool:
      out = float(*static_cast<const int32_t*>(s.data));
      return true;
    case ZUtils::kZorvParamFloat:
      out = *static_cast<const float*>(s.data);
      return true;
    case ZUtils::kZorvParamDouble:
      out = float(*static_cast<const double*>(s.data));
      return true;
    case ZUtils::kZorvParamColor: {
      const Color& c = *static_cast<const Color*>(s.data);
      // A colour becomes the plain mean of its channels, not a weighted brightness: (0.2, 0.4,
      // 0.6) gives about 0.4. For an acolor the alpha plays no part.
      out = (c.g + c.r + c.b) * 0.33333334f;
      return true;
    }
    case ZUtils::kZorvParamAColor: {
      const Color& c = static_cast<const AColor*>(s.data)->color;
      out = (c.g + c.r + c.b) * 0.33333334f;
      return true;
    }
    default:
      return false;
  }
}

// Unlike readFloat, this takes no colours.
bool readDouble(const Scalar& s, double& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamInt:
    case ZUtils::kZorvParamBool:
      out = double(*static_cast<const int32_t*>(s.data));
      return true;
    case ZUtils::kZorvParamFloat:
      out = double(*static_cast<const float*>(s.data));
      return true;
    case ZUtils::kZorvParamDouble:
      out = *static_cast<const double*>(s.data);
      return true;
    default:
      return false;
  }
}

// A colour passes channel by channel, but an acolor is refused, though readColor accepts one.
bool readVector(const Scalar& s, Vector& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamVector:
      out = *static_cast<const Vector*>(s.data);
      return true;
    case ZUtils::kZorvParamColor: {
      const Color& c = *static_cast<const Color*>(s.data);
      out = Vector(c.r, c.g, c.b);
      return true;
    }
    default:
      return false;
  }
}

bool readColor(const Scalar& s, Color& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamColor:
      out = *static_cast<const Color*>(s.data);
      return true;
    case ZUtils::kZorvParamAColor:
      out = static_cast<const AColor*>(s.data)->color;
      return true;
    case ZUtils::kZorvParamVector: {
      const Vector& v = *static_cast<const Vector*>(s.data);
      out = Color(v.x, v.y, v.z);
      return true;
    }
    // A single number fills all three channels, so 0.5 reads as mid grey. Ints and bools have no
    // case here and are refused.
    case ZUtils::kZorvParamFloat: {
      const float f = *static_cast<const float*>(s.data);
      out = Color(f, f, f);
      return true;
    }
    case ZUtils::kZorvParamDouble: {
      const float f = float(*static_cast<const double*>(s.data));
      out = Color(f, f, f);
      return true;
    }
    default:
      return false;
  }
}

bool readAColor(const Scalar& s, AColor& out) {
  if (s.kind == ZUtils::kZorvParamAColor) {
    out = *static_cast<const AColor*>(s.data);
    return true;
  }
  // Whatever readColor accepts is taken as opaque: a float 0.5 becomes (0.5, 0.5, 0.5) with alpha
  // 1.
  Color c;
  if (!readColor(s, c)) return false;
  out = AColor(c, 1.0f);
  return true;
}

bool readMatrix(const Scalar& s, Matrix& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamMatrix:
      out = *static_cast<const Matrix*>(s.data);
      return true;
    case ZUtils::kZorvParamTransform:
      // The offset is dropped; readTransform goes the other way and fills in a zero offset.
      out = static_cast<const TransformD*>(s.data)->m;
      return true;
    default:
      return false;
  }
}

bool readTransform(const Scalar& s, TransformD& out) {
  switch (s.kind) {
    case ZUtils::kZorvParamTransform:
      out = *static_cast<const TransformD*>(s.data);
      return true;
    case ZUtils::kZorvParamMatrix:
      out.m = *static_cast<const Matrix*>(s.data);
      out.offset[0] = out.offset[1] = out.offset[2] = 0.0;
      return true;
    default:
      return false;
  }
}

// Null comes back both for another kind and for a string that is itself null, so a caller who must
// tell them apart has to look at the kind. The text still belongs to the value.
const char* readString(const Scalar& s) {
  return s.kind == ZUtils::kZorvParamString ? static_cast<const CharString*>(s.data)->ptr() : nullptr;
}

// A non-null answer says only that the element is a reference; its plugin pointer may still be
// null, when unresolved or dangling.
const Ref* readRef(const Scalar& s) {
  return s.kind == ZUtils::kZorvParamPlugin ? static_cast<const Ref*>(s.data) : nullptr;
}

}  // namespace zorv
