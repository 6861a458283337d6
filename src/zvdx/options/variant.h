#pragma once
// The value type of the renderer's property model: a kind number and a fixed
// inline payload. Matrices, transforms and strings live in a heap block that
// the value owns (and reuses while the kind stays the same); a string value
// shares its text with its copies.
#include <cstdint>

#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/matrix.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "utils/core/vector2.h"

namespace zvdx {

class Variant {
 public:
  enum Type : int32_t {
    Empty = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    Double = 4,
    Color = 5,
    AColor = 6,
    Vector = 7,
    Date = 8,
    Time = 9,
    Vector2 = 10,
    Matrix = 11,
    Transform = 12,
    String = 13,
  };

  struct DateValue {
    int32_t day = 1, month = 1, year = 2000;
  };
  struct TimeValue {
    int32_t hour = 0, minute = 0, second = 0;
  };

  // The payload is read according to `type`. Inline kinds that a kind
  // change keeps are re-read in the new kind, byte for byte.
  union Payload {
    uint8_t b;
    int32_t i;
    float f;
    double d;
    float v[4];    // Color, Vector (3), AColor (4), Vector2 (2)
    int32_t n[3];  // Date {day, month, year}, Time {hour, minute, second}
    ZUtils::Matrix* matrix;
    ZUtils::Transform* transform;
    ZUtils::CharString* string;
  };

  int32_t type = Empty;
  Payload payload;

  Variant() noexcept : payload{} {}
  Variant(bool b) noexcept : type(Bool), payload{} {
    payload.b = b ? 1 : 0;
  }  // NOLINT: values are built from literals
  Variant(int32_t i) noexcept : type(Int), payload{} { payload.i = i; }    // NOLINT
  Variant(float f) noexcept : type(Float), payload{} { payload.f = f; }    // NOLINT
  Variant(double d) noexcept : type(Double), payload{} { payload.d = d; }  // NOLINT
  Variant(const ZUtils::Color& c) noexcept;                                // NOLINT
  Variant(const ZUtils::AColor& c) noexcept;                               // NOLINT
  Variant(const ZUtils::Vector& v) noexcept;                               // NOLINT
  Variant(const ZUtils::Vector2& v) noexcept;                              // NOLINT
  Variant(const DateValue& d) noexcept;                                    // NOLINT
  Variant(const TimeValue& t) noexcept;                                    // NOLINT
  Variant(const ZUtils::Matrix& m);                                        // NOLINT
  Variant(const ZUtils::Transform& t);                                     // NOLINT
  Variant(const ZUtils::CharString& s);                                    // NOLINT
  // A String value; null gives a string value without text.
  Variant(const char* s);  // NOLINT

  Variant(const Variant& other) : payload{} { *this = other; }
  Variant(Variant&& other) noexcept : type(other.type), payload(other.payload) { other.type = Empty; }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { clear(); }

  // Changes the kind. Heap payloads of the old kind are released; Matrix,
  // Transform and String get a fresh block. Inline bytes are kept.
  void setType(int32_t t);
  void clear() noexcept;

  void setBool(bool b) noexcept;
  void setInt(int32_t i) noexcept;
  void setFloat(float f) noexcept;
  void setDouble(double d) noexcept;
  void setColor(const ZUtils::Color& c) noexcept;
  void setAColor(const ZUtils::AColor& c) noexcept;
  void setVector(const ZUtils::Vector& v) noexcept;
  void setVector2(const ZUtils::Vector2& v) noexcept;
  void setDate(const DateValue& d) noexcept;
  void setTime(const TimeValue& t) noexcept;
  void setMatrix(const ZUtils::Matrix& m);
  void setTransform(const ZUtils::Transform& t);
  void setString(const ZUtils::CharString& s);

  // Readers of the inline kinds reinterpret the payload whatever the kind.
  bool boolValue() const { return payload.b != 0; }
  int32_t intValue() const { return payload.i; }
  float floatValue() const { return payload.f; }
  double doubleValue() const { return payload.d; }
  ZUtils::Color colorValue() const { return {payload.v[0], payload.v[1], payload.v[2]}; }
  ZUtils::AColor acolorValue() const { return {payload.v[0], payload.v[1], payload.v[2], payload.v[3]}; }
  ZUtils::Vector vectorValue() const { return {payload.v[0], payload.v[1], payload.v[2]}; }
  ZUtils::Vector2 vector2Value() const { return {payload.v[0], payload.v[1]}; }
  DateValue dateValue() const { return {payload.n[0], payload.n[1], payload.n[2]}; }
  TimeValue timeValue() const { return {payload.n[0], payload.n[1], payload.n[2]}; }
  // Readers of the heap kinds check the kind: null, or the null string,
  // when the value holds another kind.
  const ZUtils::Matrix* matrixValue() const { return type == Matrix ? payload.matrix : nullptr; }
  const ZUtils::Transform* transformValue() const { return type == Transform ? payload.transform : nullptr; }
  const ZUtils::CharString& stringValue() const;

  // False for different kinds and for two empty values; floats compare as
  // numbers (NaN never equal, -0 equal to 0).
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

  // this + (other - this) * t per component for two values of the same
  // numeric kind (float, double, colour, vector, colour with alpha, pair);
  // a copy of this for any other kind or for two different kinds.
  Variant lerp(const Variant& other, float t) const;

 private:
  void releaseHeap() noexcept;
};

// A property's value before and after an edit, as undo records keep it.
struct VariantPair {
  Variant from;
  Variant to;

  VariantPair() = default;
  VariantPair(const Variant& f, const Variant& t) : from(f), to(t) {}
  ~VariantPair() {
    to.clear();
    from.clear();
  }
  VariantPair(const VariantPair&) = default;
  VariantPair& operator=(const VariantPair&) = default;
};

}  // namespace zvdx
