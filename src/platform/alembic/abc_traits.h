#pragma once
// Typed-property traits: a plain data type, an extent, an "interpretation"
// and the value type a sample element reads as. Values keep the file's
// layout (a quaternion stores w first, a box its minimum first), so one
// element is exactly one value of the type.
#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <cstdint>
#include <string>

#include "platform/alembic/data_type.h"

namespace Alembic::Abc {

namespace AbcA = Alembic::AbcCoreAbstract;

using Imath::Box3d;
using Imath::C3c;
using Imath::C3f;
using Imath::C3h;
using Imath::C4c;
using Imath::C4f;
using Imath::C4h;
using Imath::Quatd;
using Imath::Quatf;
using Imath::V2d;
using Imath::V2f;
using Imath::V3d;
using Imath::V3f;
using Imath::V3i;
using Imath::V3s;
using float16_t = Imath::half;

// A stored boolean: one byte that need not be 0 or 1 in a damaged file.
struct bool_t {
  uint8_t value = 0;
  operator bool() const { return value != 0; }
};

template <class Value, AbcA::PlainOldDataType Pod, uint8_t Extent>
struct TypedTraits {
  using value_type = Value;
  static constexpr AbcA::PlainOldDataType pod = Pod;
  static constexpr uint8_t extent = Extent;
  static AbcA::DataType dataType() { return {Pod, Extent}; }
};

#define ALEMBIC_TRAITS(NAME, VALUE, POD, EXTENT, INTERPRETATION)          \
  struct NAME : TypedTraits<VALUE, AbcA::POD, EXTENT> {                   \
    static constexpr const char* interpretation() { return INTERPRETATION; } \
  }

ALEMBIC_TRAITS(BooleanTPTraits, bool_t, kBooleanPOD, 1, "");
ALEMBIC_TRAITS(Uint8TPTraits, uint8_t, kUint8POD, 1, "");
ALEMBIC_TRAITS(Int8TPTraits, int8_t, kInt8POD, 1, "");
ALEMBIC_TRAITS(Uint16TPTraits, uint16_t, kUint16POD, 1, "");
ALEMBIC_TRAITS(Int16TPTraits, int16_t, kInt16POD, 1, "");
ALEMBIC_TRAITS(Uint32TPTraits, uint32_t, kUint32POD, 1, "");
ALEMBIC_TRAITS(Int32TPTraits, int32_t, kInt32POD, 1, "");
ALEMBIC_TRAITS(Uint64TPTraits, uint64_t, kUint64POD, 1, "");
ALEMBIC_TRAITS(Int64TPTraits, int64_t, kInt64POD, 1, "");
ALEMBIC_TRAITS(Float16TPTraits, float16_t, kFloat16POD, 1, "");
ALEMBIC_TRAITS(Float32TPTraits, float, kFloat32POD, 1, "");
ALEMBIC_TRAITS(Float64TPTraits, double, kFloat64POD, 1, "");
ALEMBIC_TRAITS(StringTPTraits, std::string, kStringPOD, 1, "");

ALEMBIC_TRAITS(V2fTPTraits, V2f, kFloat32POD, 2, "vector");
ALEMBIC_TRAITS(V2dTPTraits, V2d, kFloat64POD, 2, "vector");
ALEMBIC_TRAITS(V3sTPTraits, V3s, kInt16POD, 3, "vector");
ALEMBIC_TRAITS(V3iTPTraits, V3i, kInt32POD, 3, "vector");
ALEMBIC_TRAITS(V3fTPTraits, V3f, kFloat32POD, 3, "vector");
ALEMBIC_TRAITS(V3dTPTraits, V3d, kFloat64POD, 3, "vector");
ALEMBIC_TRAITS(P3fTPTraits, V3f, kFloat32POD, 3, "point");
ALEMBIC_TRAITS(N3fTPTraits, V3f, kFloat32POD, 3, "normal");
ALEMBIC_TRAITS(C3hTPTraits, C3h, kFloat16POD, 3, "rgb");
ALEMBIC_TRAITS(C3fTPTraits, C3f, kFloat32POD, 3, "rgb");
ALEMBIC_TRAITS(C3cTPTraits, C3c, kUint8POD, 3, "rgb");
ALEMBIC_TRAITS(C4hTPTraits, C4h, kFloat16POD, 4, "rgba");
ALEMBIC_TRAITS(C4fTPTraits, C4f, kFloat32POD, 4, "rgba");
ALEMBIC_TRAITS(C4cTPTraits, C4c, kUint8POD, 4, "rgba");
ALEMBIC_TRAITS(QuatfTPTraits, Quatf, kFloat32POD, 4, "quat");
ALEMBIC_TRAITS(QuatdTPTraits, Quatd, kFloat64POD, 4, "quat");
ALEMBIC_TRAITS(Box3dTPTraits, Box3d, kFloat64POD, 6, "box");

#undef ALEMBIC_TRAITS

// Traits with an interpretation read whole elements straight from the
// stored bytes, so their value type must be exactly one element.
template <class Traits>
constexpr bool kElementIsValue = Traits::interpretation()[0] == '\0' ||
                                 sizeof(typename Traits::value_type) == AbcA::podNumBytes(Traits::pod) * Traits::extent;
static_assert(kElementIsValue<V3fTPTraits> && kElementIsValue<C3hTPTraits> && kElementIsValue<C4cTPTraits> &&
              kElementIsValue<QuatdTPTraits> && kElementIsValue<Box3dTPTraits> && sizeof(bool_t) == 1);

}  // namespace Alembic::Abc
