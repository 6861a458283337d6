#pragma once
// What a compound stores about each of its properties.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/alembic/data_type.h"
#include "platform/alembic/metadata.h"
#include "platform/alembic/time_sampling.h"

namespace Alembic::AbcCoreAbstract {

struct PropertyHeader {
  std::string name;
  PropertyType type = PropertyType::kCompound;
  MetaData metadata;
  // Scalar and array properties only.
  DataType dataType;
  // Stored as an array whose every sample holds one element.
  bool scalarLike = false;
  bool homogeneous = false;
  uint64_t numSamples = 0;
  // Samples before the first and from the last changed one on equal their neighbours.
  uint64_t firstChangedIndex = 0;
  uint64_t lastChangedIndex = 0;
  // Into the archive's list of time samplings (a layered archive lists every file's).
  uint32_t timeSamplingIndex = 0;
  std::shared_ptr<const TimeSampling> timeSampling;

  bool isCompound() const { return type == PropertyType::kCompound; }
  bool isScalar() const { return type == PropertyType::kScalar; }
  bool isArray() const { return type == PropertyType::kArray; }
  // Every sample equals the first.
  bool isConstant() const { return firstChangedIndex == 0; }
};

using PropertyHeaderPtr = std::shared_ptr<const PropertyHeader>;

}  // namespace Alembic::AbcCoreAbstract
