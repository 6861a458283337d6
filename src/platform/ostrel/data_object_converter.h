#pragma once
// Conversion between typed data objects and their generic form, and the
// conforming of stored objects to their registered types.
#include <cstdint>
#include <vector>

#include "platform/ostrel/type_database.h"

namespace Ostrel {

enum class ModelContainerFeature : uint32_t { TypeConversion = 1 };

// What a container of stored objects allows, as a list of features.
struct ModelBinaryContainer {
  std::vector<ModelContainerFeature> features;
  bool has(ModelContainerFeature f) const;
};

namespace DataObjects {

class DataObjectConverter {
 public:
  // Strict: a stored value must have its member's kind. ConvertTypes: bool,
  // int, float and enumeration values convert into each other.
  enum class Policy : uint8_t { Strict = 0, ConvertTypes = 1 };

  explicit DataObjectConverter(Policy policy = Policy::ConvertTypes) : m_policy(policy) {}
  // ConvertTypes when the container lists TypeConversion.
  static DataObjectConverter forContainer(const ModelBinaryContainer& container);
  Policy policy() const { return m_policy; }

  GenericObject toGeneric(const ValueObject& object) const;
  // Fills `object` from `generic`, member by member (by name or alias);
  // members missing there keep their values. Throws InvalidObjectException
  // on a value of the wrong kind.
  void fromGeneric(const GenericObject& generic, ValueObject& object) const;
  // The stored object as its registered type has it: the type's upgrade
  // handler runs on the stored object first; members are then taken by name
  // or alias in declaration order, missing ones get their defaults, and
  // members the type does not declare are dropped. Throws
  // InvalidObjectException on an unknown type or a value of the wrong kind.
  GenericObject conform(const GenericObject& stored) const;
  // The registered type's default object.
  static GenericObject defaultObject(const TypeDefinition& type);

 private:
  Policy m_policy;
};

}  // namespace DataObjects
}  // namespace Ostrel
