#pragma once
// An opened archive: one Ogawa file, or several layered over each other.
// Nothing here throws for bad data: what is damaged reads as invalid or
// empty, and the reason goes to the error log. Only an allocation failure
// escapes, as std::bad_alloc.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/metadata.h"
#include "platform/alembic/object_reader.h"
#include "platform/alembic/time_sampling.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveState;

class ArchiveReader {
 public:
  // The files in layering order, the first at the bottom; those that are
  // not readable archives are left out of the stack and logged.
  ArchiveReader(const std::vector<std::string>& fileNames);
  ~ArchiveReader();

  // At least one file of the stack is readable.
  bool valid() const;
  std::vector<std::string> errorLog() const;
  // The readable files, bottom first.
  std::vector<std::string> fileNames() const;
  bool isHdf5() const { return hdf5_; }

  // Of the topmost readable file.
  int32_t archiveVersion() const;
  int32_t libraryVersion() const;
  // The files' archive metadata, a later file's values over an earlier one's.
  const MetaData& metadata() const { return metadata_; }

  // Every file's samplings, the bottom file's first.
  size_t numTimeSamplings() const { return samplings_.size(); }
  std::shared_ptr<const TimeSampling> timeSampling(size_t index) const;
  // The largest sample count a property has on the sampling.
  uint32_t maxNumSamples(size_t index) const;

  // The top object, "/"; null for an invalid archive.
  ObjectReaderPtr top() const { return top_; }

 private:
  std::shared_ptr<ArchiveState> state_;
  MetaData metadata_;
  std::vector<std::shared_ptr<const TimeSampling>> samplings_;
  std::vector<uint32_t> maxSamples_;
  ObjectReaderPtr top_;
  bool hdf5_ = false;
};

}  // namespace Alembic::AbcCoreAbstract
