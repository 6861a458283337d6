#pragma once
// A compound property: the headers of the properties it holds, and readers
// of them. Its group is parsed when first asked, once, under a lock.
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/alembic/property_header.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveState;
class PropertyReader;
struct Layer;

class CompoundPropertyReader {
 public:
  CompoundPropertyReader(std::shared_ptr<const ArchiveState> archive, PropertyHeaderPtr header,
                         std::vector<Layer> layers);
  ~CompoundPropertyReader();

  // Its own header; an object's property compound has an empty name.
  const PropertyHeader& header() const { return *header_; }

  size_t numProperties() const;
  // Null past the last property, or when none has that name.
  PropertyHeaderPtr propertyHeader(size_t index) const;
  PropertyHeaderPtr propertyHeader(std::string_view name) const;
  // Null when the property is absent or of another type.
  std::shared_ptr<CompoundPropertyReader> compound(size_t index) const;
  std::shared_ptr<CompoundPropertyReader> compound(std::string_view name) const;
  // A scalar or array property.
  std::shared_ptr<PropertyReader> property(size_t index) const;
  std::shared_ptr<PropertyReader> property(std::string_view name) const;

 private:
  struct Parsed;
  const Parsed& parsed() const;
  size_t find(std::string_view name) const;

  std::shared_ptr<const ArchiveState> archive_;
  PropertyHeaderPtr header_;
  std::vector<Layer> layers_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Parsed> parsed_;
};

using CompoundPropertyReaderPtr = std::shared_ptr<CompoundPropertyReader>;

}  // namespace Alembic::AbcCoreAbstract
