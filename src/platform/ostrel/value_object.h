#pragma once
// Typed data objects. A type derives from ValueObject, names itself with a
// static kTypeName, and declares its members in declareMembers, in order,
// the base type's first:
//
//   struct Limits : ValueObject {
//     static constexpr const char* kTypeName = "Limits";
//     float from = 0;
//     const char* typeName() const override { return kTypeName; }
//     void declareMembers(IDeclarationHandler& h) override {
//       declareProperty(h, "from", from, [](PropertyDefinition& d) { d.setDefault(0.5f); });
//     }
//   };
//
// Through those declarations the type database learns the type, defaults
// are applied, and objects convert to and from their generic form.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/ostrel/property_definition.h"

namespace Ostrel::DataObjects {

class ListBase;
class TypeDatabase;

// One member's announcement.
struct PropertyAnnouncement {
  ValueKind kind = ValueKind::None;
  const char* name = nullptr;
  // The enumeration, object or list element type, and the function that
  // registers it (for enumerations, the registration function the type hands over).
  const char* typeName = nullptr;
  void (*registerType)(TypeDatabase&) = nullptr;
  OptionsFunction options = nullptr;
};

// The declaration protocol: an object is announced, handed over and closed;
// then each member is announced, handed over and closed. The member handed
// over is a bool, int32_t, float, Dir, Curve, String, an enumeration
// (int32_t storage), a ValueObject or a ListBase.
class IDeclarationHandler {
 public:
  virtual ~IDeclarationHandler() = default;
  virtual void beginObject(const char* typeName) = 0;
  virtual void object(ValueObject& object) = 0;
  virtual void endObject() = 0;
  virtual void beginProperty(const PropertyAnnouncement& announcement) = 0;
  virtual void property(void* member) = 0;
  virtual void endProperty() = 0;
};

class ValueObject {
 public:
  virtual ~ValueObject() = default;
  virtual const char* typeName() const = 0;
  // Declares the members in order; a derived type calls its base's first.
  virtual void declareMembers(IDeclarationHandler& handler) = 0;
  // The whole protocol: the object's announcement, then its members.
  void declare(IDeclarationHandler& handler);
  // Sets every member, nested objects' too, to its declared default.
  void applyDefaults();
};

// An enumeration type's name and items; specialised for each enumeration
// that a data object declares.
template <class E>
struct EnumTraits;

class ListBase {
 public:
  virtual ~ListBase() = default;
  virtual std::size_t size() const = 0;
  virtual ValueObject& at(std::size_t i) = 0;
  virtual ValueObject& append() = 0;
  virtual void clear() = 0;
  virtual const char* elementTypeName() const = 0;
};

template <class T>
class List : public ListBase {
 public:
  using element_type = T;
  std::size_t size() const override { return items.size(); }
  ValueObject& at(std::size_t i) override { return items[i]; }
  ValueObject& append() override { return add(); }
  // A new element with its defaults.
  T& add() {
    items.emplace_back();
    items.back().applyDefaults();
    return items.back();
  }
  void clear() override { items.clear(); }
  const char* elementTypeName() const override { return T::kTypeName; }
  bool operator==(const List& o) const { return items == o.items; }
  std::vector<T> items;
};

namespace Detail {
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
}  // namespace Detail

// Registration of a data-object type T with the database (in type_database.h).
template <class T>
void registerObjectType(TypeDatabase& db);
template <class E>
void registerEnumType(TypeDatabase& db);

// Declares one member; its kind follows from its C++ type.
template <class T>
void declareProperty(IDeclarationHandler& h, const char* name, T& member, OptionsFunction options = nullptr) {
  PropertyAnnouncement a;
  a.name = name;
  a.options = options;
  void* storage = &member;
  if constexpr (std::is_same_v<T, bool>) {
    a.kind = ValueKind::Bool;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    a.kind = ValueKind::Int;
  } else if constexpr (std::is_same_v<T, float>) {
    a.kind = ValueKind::Float;
  } else if constexpr (std::is_same_v<T, Dir>) {
    a.kind = ValueKind::Dir;
  } else if constexpr (std::is_same_v<T, Curve>) {
    a.kind = ValueKind::Curve;
  } else if constexpr (std::is_same_v<T, String>) {
    a.kind = ValueKind::String;
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(sizeof(T) == sizeof(int32_t), "enumerations are stored as 32-bit values");
    a.kind = ValueKind::Enum;
    a.typeName = EnumTraits<T>::kTypeName;
    a.registerType = &registerEnumType<T>;
  } else if constexpr (Detail::IsList<T>::value) {
    a.kind = ValueKind::List;
    a.typeName = T::element_type::kTypeName;
    a.registerType = &registerObjectType<typename T::element_type>;
    storage = static_cast<ListBase*>(&member);
  } else {
    static_assert(std::is_base_of_v<ValueObject, T>, "a member is a value, an enumeration, an object or a list");
    a.kind = ValueKind::Object;
    a.typeName = T::kTypeName;
    a.registerType = &registerObjectType<T>;
    storage = static_cast<ValueObject*>(&member);
  }
  h.beginProperty(a);
  h.property(storage);
  h.endProperty();
}

}  // namespace Ostrel::DataObjects
