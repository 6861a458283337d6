#pragma once
// What the type database knows of a property and of a type: default, limits,
// user data by kind, enumeration items, list element types, object options.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/generic_object.h"

namespace Ostrel {

// A physical quantity: alternative 0 a length, 1 an angle (code 0 turns,
// 1 degrees, 2 radians); alternatives up to 6 exist, above 6 stops.
struct Quantity {
  Quantity(int32_t code_, int alternative_);
  int32_t code;
  uint8_t alternative;
};

using ParentCondition = Function<bool(const DataObjects::GenericObject& parent)>;
struct UiEnabledIf {
  ParentCondition condition;
};
struct UiVisibleIf {
  ParentCondition condition;
};
struct DisplayName {
  String name;
};
// An older member name that reading stored data also accepts.
struct Alias {
  String name;
};
// Turns a stored object of an older shape into the current one.
struct UpgradeHandler {
  Function<DataObjects::GenericObject(const DataObjects::GenericObject& stored)> upgrade;
};

namespace DataObjects {

class TypeDatabase;
class ValueObject;

struct EnumItem {
  int32_t value;
  String name;
  bool operator==(const EnumItem&) const = default;
};

using UserData = std::variant<Quantity, UiEnabledIf, UiVisibleIf, DisplayName, Alias, UpgradeHandler>;

template <class T>
Value toValue(const T& v) {
  if constexpr (std::is_enum_v<T>)
    return EnumValue{int32_t(v)};
  else if constexpr (std::is_same_v<T, int>)
    return int32_t(v);
  else if constexpr (std::is_same_v<T, double>)
    return float(v);
  else if constexpr (std::is_same_v<T, const char*>)
    return String(v);
  else
    return Value(v);
}

class PropertyDefinition {
 public:
  String name;
  ValueKind kind = ValueKind::None;
  // The enumeration, object or list type of the member.
  String typeName;
  Value defaultValue, minimum, maximum;  // std::monostate: none
  std::vector<UserData> userData;

  template <class T>
  void setDefault(const T& v) {
    defaultValue = toValue(v);
  }
  template <class T>
  void setMinimum(const T& v) {
    minimum = toValue(v);
  }
  template <class T>
  void setMaximum(const T& v) {
    maximum = toValue(v);
  }
  bool hasDefault() const { return kindOf(defaultValue) != ValueKind::None; }
  template <class T>
  void addUserData(T data) {
    userData.emplace_back(std::move(data));
  }
  // The first entry of kind T, or null.
  template <class T>
  const T* getUserData() const {
    for (const auto& d : userData)
      if (const T* t = std::get_if<T>(&d)) return t;
    return nullptr;
  }
  // Whether `stored` names this member, by its name or an alias.
  bool isNamed(std::string_view stored) const;
};

using OptionsFunction = void (*)(PropertyDefinition&);

class TypeDefinition {
 public:
  String name;
  ValueKind kind = ValueKind::None;
  // Objects: storage and life of an instance, and the members in
  // declaration order, bases first.
  std::size_t size = 0, alignment = 0;
  ValueObject* (*construct)(void* storage) = nullptr;
  void (*destroy)(ValueObject*) = nullptr;
  std::vector<PropertyDefinition> properties;
  // Enumerations: the items in registration order.
  std::vector<EnumItem> enumItems;
  // Lists: the element type.
  String elementTypeName;
  // The object options: an upgrade handler for stored data.
  Optional<UpgradeHandler> upgradeHandler;
  const void* moduleKey = nullptr;

  // The member named `stored` (by name or alias), or null.
  const PropertyDefinition* findProperty(std::string_view stored) const;
};

}  // namespace DataObjects
}  // namespace Ostrel
