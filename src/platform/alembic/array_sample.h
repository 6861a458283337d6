#pragma once
// One sample of a scalar or array property, as read: its dimensions, its
// 16-byte key and its values. Numbers stay as the file stores them
// (little-endian, element after element); strings are split at their ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/data_type.h"

namespace Alembic::AbcCoreAbstract {

using Digest = std::array<uint8_t, 16>;
using Dimensions = std::vector<uint64_t>;

class ArraySample {
 public:
  ArraySample(DataType type, Dimensions dimensions) : type_(type), dimensions_(std::move(dimensions)) {}

  const DataType& dataType() const { return type_; }
  const Dimensions& dimensions() const { return dimensions_; }
  // Elements: the product of the dimensions.
  uint64_t size() const { return elements_; }
  const Digest& key() const { return key_; }
  // The numbers, size() x extent of them; null for strings or no elements.
  const void* data() const { return bytes_.get(); }
  uint64_t numBytes() const { return numBytes_; }
  // Strings: size() x extent values, element after element.
  const std::vector<std::string>& strings() const { return strings_; }
  const std::vector<std::u32string>& wstrings() const { return wstrings_; }

  // A sample of `count` numeric elements made rather than read, copied from `values`.
  static std::shared_ptr<const ArraySample> fromNumbers(DataType type, const void* values, uint64_t count) {
    auto out = std::make_shared<ArraySample>(type, Dimensions{count});
    out->elements_ = count;
    out->numBytes_ = count * type.numBytes();
    if (out->numBytes_ > 0) {
      out->bytes_ = std::make_unique_for_overwrite<uint8_t[]>(out->numBytes_);
      std::memcpy(out->bytes_.get(), values, out->numBytes_);
    }
    return out;
  }

 private:
  friend class PropertyReader;
  DataType type_;
  Dimensions dimensions_;
  uint64_t elements_ = 0;
  Digest key_{};
  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t numBytes_ = 0;
  std::vector<std::string> strings_;
  std::vector<std::u32string> wstrings_;
};

using ArraySamplePtr = std::shared_ptr<const ArraySample>;

}  // namespace Alembic::AbcCoreAbstract
