#pragma once
// Access to one property of a generic object by path: its definitions, its
// enumeration items, and its value into and out of typed variables.
#include "platform/ostrel/member_values.h"
#include "platform/ostrel/type_database.h"

namespace Ostrel::DataObjects {

// Values are not animated: the time is accepted and has no effect.
struct TimeContext {
  double time = 0;
};
TimeContext makeTimeContext(double time);

class PropertyDeclarationBase {
 public:
  // The property's value into `out`; false (and `out` unchanged) when the
  // value is of another kind.
  template <class T>
  bool storeValue(T& out, const TimeContext& = {}) const {
    const Value v = Detail::convertValue(*m_value, kindOf(toValue(T{})), false);
    if constexpr (std::is_enum_v<T>) {
      if (const auto* e = std::get_if<EnumValue>(&v)) return out = T(e->value), true;
    } else if constexpr (std::is_same_v<T, int>) {
      if (const auto* i = std::get_if<int32_t>(&v)) return out = *i, true;
    } else {
      if (const auto* t = std::get_if<T>(&v)) return out = *t, true;
    }
    return false;
  }
  // `in` into the property; false (and the property unchanged) when it is
  // of another kind.
  template <class T>
  bool loadValue(const T& in, const TimeContext& = {}) {
    Value v = toValue(in);
    if (kindOf(v) != kindOf(*m_value)) return false;
    *m_value = std::move(v);
    return true;
  }
  Value& value() const { return *m_value; }
  // The member's definition; null where the owning type is not registered.
  const PropertyDefinition* getPropertyDefinition() const { return m_definition; }

 protected:
  Value* m_value = nullptr;
  const PropertyDefinition* m_definition = nullptr;
};

class GenericPropertyAccessor : public PropertyDeclarationBase {
 public:
  // Throws InvalidObjectException when the path names no member.
  GenericPropertyAccessor(GenericObject& root, const PropertyPath& path);

  // The definition of the value's type (native, enumeration, object or list).
  const TypeDefinition* getTypeDefinition() const;
  bool isEnum() const;
  // The enumeration's items in registration order; empty for other kinds.
  const std::vector<EnumItem>& getEnumItems() const;
  // Selects the item at `index`; stops on an index outside the items.
  void setEnumValueIndex(std::size_t index);
  const PropertyPath& path() const { return m_path; }

 private:
  PropertyPath m_path;
};

}  // namespace Ostrel::DataObjects
