#pragma once
// A parsed value of the .zvscene format as the runtime keeps it: one scalar,
// a typed list sharing its storage through a PtrArray control block made
// with the runtime's allocation functions, or a mixed list of values. Lists
// hold their elements at their own width (floats as float, ints as int32),
// with no slack.
#include <cstdint>
#include <variant>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "utils/core/a_color.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/matrix.h"
#include "utils/core/table.h"
#include "utils/core/transform_d.h"
#include "utils/core/vector.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zorv {

using ZUtils::AColor;
using ZUtils::CharString;
using ZUtils::Color;
using ZUtils::Matrix;
using ZUtils::PtrArray;
using ZUtils::TransformD;
using ZUtils::Vector;

// A plug-in reference: the target's name (null for 'null'), an optional
// output name, and the plug-in it resolved to (null while unresolved or
// dangling).
struct Ref {
  CharString target;
  CharString output;
  ZUtils::ZorvPlugin* plugin = nullptr;
};

class Value;

// One element seen in place: its type code and where its data is.
struct Scalar {
  int kind = ZUtils::kZorvParamUntyped;  // 0..10, 12 for a list, 10000 none
  const void* data = nullptr;
  const Value* list = nullptr;  // kind 12: the nested list
};

class Value {
 public:
  enum Shape : uint8_t { kScalar = 0, kTypedList = 1, kMixedList = 2 };

  using Data = std::variant<std::monostate, int32_t, float, double, Vector, Color, AColor, Matrix, TransformD,
                            CharString, Ref, PtrArray<int32_t>, PtrArray<float>, PtrArray<double>, PtrArray<Vector>,
                            PtrArray<Color>, PtrArray<AColor>, PtrArray<Matrix>, PtrArray<TransformD>,
                            PtrArray<CharString>, PtrArray<Ref>, PtrArray<Value>>;

  // Kind: the element type code (0..10) for scalars and typed lists, 12 for
  // a mixed list. Bools keep an int32.
  int kind = ZUtils::kZorvParamUntyped;
  Shape shape = kScalar;
  Data data;

  bool empty() const { return data.index() == 0; }
  // -1 for a scalar.
  int count() const;
  // Element `i` (a scalar answers itself for every i); kind 10000 outside.
  Scalar element(int i) const;

  // Whether two values hold the same kinds, shapes and bits.
  bool sameBits(const Value& other) const;
};

// Linear interpolation between two keys of the same kind and shape, per
// component (float, double, vector, colour, acolor, matrix, transform and
// typed lists of them with equal counts); false for any other pair (the
// caller holds the earlier key). u in (0, 1).
bool interpolate(const Value& a, const Value& b, double u, Value& out);

// Scalar readers with the runtime's conversions; false when the element's
// kind does not convert.
bool readInt(const Scalar& s, int& out);
bool readFloat(const Scalar& s, float& out);
bool readDouble(const Scalar& s, double& out);
bool readVector(const Scalar& s, Vector& out);
bool readColor(const Scalar& s, Color& out);
bool readAColor(const Scalar& s, AColor& out);
bool readMatrix(const Scalar& s, Matrix& out);
bool readTransform(const Scalar& s, TransformD& out);
const char* readString(const Scalar& s);
const Ref* readRef(const Scalar& s);

}  // namespace zorv
