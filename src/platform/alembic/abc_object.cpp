/*
 * Turns selectors into sample indices and wraps the archive's readers in handles that tolerate a
 * null reader. An object or compound without a reader yields another empty handle when asked for a
 * child, so a chain of lookups can be tested once, at its end.
 */
#include "platform/alembic/abc_object.h"

#include <algorithm>

#include "platform/alembic/object_reader.h"

namespace Alembic::Abc {

index_t ISampleSelector::getIndex(const TimeSamplingPtr& sampling, index_t numSamples) const {
  // Clamping to an upper bound of -1 would be undefined. The 0 returned names no stored sample, so
  // callers check the count first, as getSample() does.
  if (numSamples <= 0) return 0;
  // With 5 samples, index -3 reads sample 0 and index 9 reads sample 4.
  if (!byTime_) return std::clamp<index_t>(index_, 0, numSamples - 1);
  if (!sampling) return 0;
  std::pair<int64_t, double> found;
  switch (type_) {
    case kFloorIndex:
      found = sampling->getFloorIndex(time_, numSamples);
      break;
    case kCeilIndex:
      found = sampling->getCeilIndex(time_, numSamples);
      break;
    // Any type other than floor and ceil means nearest.
    default:
      found = sampling->getNearIndex(time_, numSamples);
      break;
  }
  return std::clamp<index_t>(found.first, 0, numSamples - 1);
}

ICompoundProperty::ICompoundProperty(const ICompoundProperty& parent, const std::string& name) {
  if (parent.reader_) reader_ = parent.reader_->compound(name);
}

const PropertyHeader* ICompoundProperty::getPropertyHeader(size_t index) const {
  // The pointer is borrowed: the caller must not delete it.
  return reader_ ? reader_->propertyHeader(index).get() : nullptr;
}

const PropertyHeader* ICompoundProperty::getPropertyHeader(const std::string& name) const {
  return reader_ ? reader_->propertyHeader(name).get() : nullptr;
}

const PropertyHeader& IBasicProperty::getHeader() const {
  // Static, so the returned reference outlives the call.
  static const PropertyHeader empty;
  return reader_ ? reader_->header() : empty;
}

TimeSamplingPtr IBasicProperty::getTimeSampling() const {
  if (reader_ && reader_->header().timeSampling) return reader_->header().timeSampling;
  // Built once and shared by every property that has no sampling.
  static const TimeSamplingPtr identity = std::make_shared<const TimeSampling>();
  return identity;
}

AbcA::ArraySamplePtr IBasicProperty::getSample(const ISampleSelector& selector) const {
  // Tested before the selector runs, because it would answer 0 even for an empty property.
  if (!reader_ || reader_->numSamples() == 0) return nullptr;
  return reader_->sample(uint64_t(sampleIndex(selector)));
}

bool IArrayProperty::getDimensions(Dimensions& out, const ISampleSelector& selector) const {
  out.clear();
  if (!reader_ || reader_->numSamples() == 0) return false;
  return reader_->dimensions(uint64_t(sampleIndex(selector)), out);
}

IArchive::IArchive(std::shared_ptr<AbcA::ArchiveReader> reader) : reader_(std::move(reader)) {
  if (reader_ && reader_->valid()) return;
  if (reader_) errorLog_ = reader_->errorLog();
  // A failed archive thus ends with at least one message, even when the reader gave none.
  if (errorLog_.empty()) errorLog_.push_back("no readable archive");
}

IObject IArchive::getTop() const { return reader_ && valid() ? IObject(reader_->top()) : IObject(); }

IObject::IObject(AbcA::ObjectReaderPtr reader) : reader_(std::move(reader)) {
  // Filled once here; a null reader leaves the header empty.
  if (reader_) header_ = {reader_->name(), reader_->fullName(), reader_->metadata()};
}

IObject IObject::getChild(size_t index) const { return IObject(reader_ ? reader_->child(index) : nullptr); }

IObject IObject::getChild(const std::string& name) const {
  return IObject(reader_ ? reader_->child(name) : nullptr);
}

ICompoundProperty IObject::getProperties() const {
  return ICompoundProperty(reader_ ? reader_->properties() : nullptr);
}

}  // namespace Alembic::Abc

namespace Alembic::AbcCoreFactory {

Abc::IArchive IFactory::getArchive(const std::vector<std::string>& fileNames, CoreType& coreType) const {
  return Abc::IArchive(openArchive(fileNames, coreType));
}

Abc::IArchive IFactory::getArchive(const std::string& fileName) const {
  CoreType ignored;
  return getArchive({fileName}, ignored);
}

}  // namespace Alembic::AbcCoreFactory
