#pragma once
// An object of an archive: its name, full name and header metadata, its
// child objects and its property compound. Its group is parsed when first
// asked, once, under a lock; any thread may ask.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alembic/array_sample.h"
#include "platform/alembic/metadata.h"

namespace Alembic::AbcCoreAbstract {

class ArchiveState;
class CompoundPropertyReader;
struct Layer;

class ObjectReader {
 public:
  ObjectReader(std::shared_ptr<const ArchiveState> archive, std::string name, std::string fullName,
               MetaData metadata, std::vector<Layer> layers);
  ~ObjectReader();

  const std::string& name() const { return name_; }
  // "/" for the top object, "/a/b" below it.
  const std::string& fullName() const { return fullName_; }
  const MetaData& metadata() const { return metadata_; }

  size_t numChildren() const;
  // Null past the last child, or when no child has that name.
  std::shared_ptr<ObjectReader> child(size_t index) const;
  std::shared_ptr<ObjectReader> child(std::string_view name) const;
  std::shared_ptr<CompoundPropertyReader> properties() const;

  // The stored digests of the object's properties and of its children;
  // false when the archive has none to offer for it (a block without
  // them, or an object that several layered files make up).
  bool propertiesHash(Digest& out) const;
  bool childrenHash(Digest& out) const;

 private:
  struct Parsed;
  const Parsed& parsed() const;

  std::shared_ptr<const ArchiveState> archive_;
  std::string name_;
  std::string fullName_;
  MetaData metadata_;
  std::vector<Layer> layers_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Parsed> parsed_;
};

using ObjectReaderPtr = std::shared_ptr<ObjectReader>;

}  // namespace Alembic::AbcCoreAbstract
