#pragma once
// The samples of a scalar or array property. Only changed samples are
// stored; a sample index maps onto its stored position. Samples are read on
// request and handed out by shared pointer; a damaged sample reads as null,
// with the reason logged.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/alembic/array_sample.h"
#include "platform/alembic/property_header.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveState;
struct Layer;

class PropertyReader {
 public:
  PropertyReader(std::shared_ptr<const ArchiveState> archive, PropertyHeaderPtr header, const Layer& layer);
  ~PropertyReader();

  const PropertyHeader& header() const { return *header_; }
  uint64_t numSamples() const { return header_->numSamples; }
  // The name of the file of the stack it lies in.
  const std::string& fileName() const;
  // Where sample `index` is stored among the changed samples.
  uint64_t storedIndex(uint64_t index) const;

  // Null when `index` is past the last sample or the sample is damaged.
  ArraySamplePtr sample(uint64_t index) const;
  // Without reading the values; a scalar has the one dimension 1.
  bool dimensions(uint64_t index, Dimensions& out) const;
  bool key(uint64_t index, Digest& out) const;
  // Whether sample `index` reads (sizes, dimensions, strings) without
  // reading numeric values; false with why. Logs nothing.
  bool check(uint64_t index, std::string& why) const;

 private:
  // The data and dimensions words of a sample (dimensions 0 for a scalar).
  bool sampleWords(uint64_t index, uint64_t& data, uint64_t& dims) const;
  bool sampleWords(uint64_t index, uint64_t& data, uint64_t& dims, std::string& why) const;
  // Without `withValues`, numeric values are left unread.
  ArraySamplePtr read(uint64_t index, bool withValues, std::string& why) const;
  bool readDimensions(uint64_t dims, Dimensions& out) const;
  void damaged(uint64_t index, const std::string& why) const;

  std::shared_ptr<const ArchiveState> archive_;
  PropertyHeaderPtr header_;
  size_t file_ = 0;
  uint64_t word_ = 0;
  mutable std::once_flag read_;
  mutable std::vector<uint64_t> words_;
  mutable bool wordsValid_ = false;
  mutable std::string groupError_;
};

using PropertyReaderPtr = std::shared_ptr<PropertyReader>;

}  // namespace Alembic::AbcCoreAbstract
