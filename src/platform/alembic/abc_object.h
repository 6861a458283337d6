#pragma once
// The reading interface's archives and objects, over the core readers.
// Invalid wrappers answer empty names, no children and invalid properties.
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/abc_properties.h"
#include "platform/alembic/archive_factory.h"

namespace Alembic::Abc {

class IObject;

class IArchive {
 public:
  IArchive() = default;
  explicit IArchive(std::shared_ptr<AbcA::ArchiveReader> reader);

  // A reader that opened, and nothing logged while it did.
  bool valid() const { return reader_ && errorLog_.empty(); }
  explicit operator bool() const { return valid(); }
  // What went wrong while opening, one entry a reason.
  const std::vector<std::string>& getErrorLog() const { return errorLog_; }
  IObject getTop() const;
  size_t getNumTimeSamplings() const { return reader_ ? reader_->numTimeSamplings() : 0; }
  TimeSamplingPtr getTimeSampling(size_t index) const { return reader_ ? reader_->timeSampling(index) : nullptr; }
  const std::shared_ptr<AbcA::ArchiveReader>& getPtr() const { return reader_; }

 private:
  std::shared_ptr<AbcA::ArchiveReader> reader_;
  std::vector<std::string> errorLog_;
};

struct ObjectHeader {
  std::string name;
  std::string fullName;
  MetaData metadata;

  const std::string& getName() const { return name; }
  const std::string& getFullName() const { return fullName; }
  const MetaData& getMetaData() const { return metadata; }
};

class IObject {
 public:
  IObject() = default;
  explicit IObject(AbcA::ObjectReaderPtr reader);

  bool valid() const { return reader_ != nullptr; }
  explicit operator bool() const { return valid(); }
  const std::string& getName() const { return header_.name; }
  const std::string& getFullName() const { return header_.fullName; }
  const ObjectHeader& getHeader() const { return header_; }
  const MetaData& getMetaData() const { return header_.metadata; }

  size_t getNumChildren() const { return reader_ ? reader_->numChildren() : 0; }
  // Invalid past the last child, or when no child has the name.
  IObject getChild(size_t index) const;
  IObject getChild(const std::string& name) const;
  ICompoundProperty getProperties() const;

  // The stored 16-byte digest of the object's properties; false when the
  // archive has none for it.
  bool getPropertiesHash(Digest& out) const { return reader_ && reader_->propertiesHash(out); }
  bool getChildrenHash(Digest& out) const { return reader_ && reader_->childrenHash(out); }
  const AbcA::ObjectReaderPtr& getPtr() const { return reader_; }

 private:
  AbcA::ObjectReaderPtr reader_;
  ObjectHeader header_;
};

}  // namespace Alembic::Abc

namespace Alembic::AbcCoreFactory {

class IFactory {
 public:
  using CoreType = AbcCoreFactory::CoreType;
  static constexpr CoreType kHDF5 = AbcCoreFactory::kHDF5;
  static constexpr CoreType kOgawa = AbcCoreFactory::kOgawa;
  static constexpr CoreType kLayer = AbcCoreFactory::kLayer;
  static constexpr CoreType kUnknown = AbcCoreFactory::kUnknown;

  // Reading never throws here, whatever the policy.
  void setPolicy(Abc::ErrorHandler::Policy policy) { policy_ = policy; }
  Abc::ErrorHandler::Policy getPolicy() const { return policy_; }

  // Several names give one layered archive, the first file at the bottom.
  Abc::IArchive getArchive(const std::vector<std::string>& fileNames, CoreType& coreType) const;
  Abc::IArchive getArchive(const std::string& fileName) const;

 private:
  Abc::ErrorHandler::Policy policy_ = Abc::ErrorHandler::kQuietNoopPolicy;
};

}  // namespace Alembic::AbcCoreFactory
