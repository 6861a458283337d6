#pragma once
// The plain data types of property values, and a data type: one of them
// with an extent (values per element).
#include <cstddef>
#include <cstdint>

namespace Alembic::AbcCoreAbstract {

enum PlainOldDataType : uint8_t {
  kBooleanPOD,
  kUint8POD,
  kInt8POD,
  kUint16POD,
  kInt16POD,
  kUint32POD,
  kInt32POD,
  kUint64POD,
  kInt64POD,
  kFloat16POD,
  kFloat32POD,
  kFloat64POD,
  kStringPOD,
  kWstringPOD,
  kNumPlainOldDataTypes,
  kUnknownPOD = 127
};

// Bytes of one value; strings have no fixed size and answer 0.
constexpr size_t podNumBytes(PlainOldDataType pod) {
  constexpr size_t sizes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 0, 0};
  return pod < kNumPlainOldDataTypes ? sizes[pod] : 0;
}

// The "podName" text of a type, empty for an unknown one.
const char* podName(PlainOldDataType pod);

struct DataType {
  PlainOldDataType pod = kUnknownPOD;
  uint8_t extent = 1;
  // Bytes of one element; 0 for strings.
  size_t numBytes() const { return podNumBytes(pod) * extent; }
  bool operator==(const DataType&) const = default;
};

enum class PropertyType : uint8_t { kCompound, kScalar, kArray };

}  // namespace Alembic::AbcCoreAbstract
