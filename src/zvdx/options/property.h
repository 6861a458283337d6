#pragma once
// One live, observable value of an object, made from a description. Every
// assignment is announced to the owner's observers before and after, also
// when the value does not change, and then runs the description's hook.
#include <cstdint>

#include "utils/core/char_string.h"
#include "zvdx/options/variant.h"

namespace zvdx {

class PropertyDesc;
class PropertyOwner;

class Property {
 public:
  enum Flags : uint32_t {
    Enabled = 1,   // applies in the owner's present configuration
    Modified = 2,  // set by the user or read from a file; saved
  };

  const PropertyDesc* desc = nullptr;
  PropertyOwner* owner = nullptr;  // null: nobody is told
  uint32_t flags = Enabled;
  int32_t textVariant = 0;
  Variant baseValue;
  Variant value;  // in stored units

  Property(const PropertyDesc* d, PropertyOwner* o);
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  void setValue(const Variant& v);
  // The user interface's entry: clamps to the hard range in display units,
  // converts to stored units, then hands the value to the description's
  // setter or to setValue.
  void setValueFromDisplay(const Variant& v);
  void setFlags(uint32_t f);
  void setTextVariant(int32_t index);
  void setInt(int32_t i);
  void setFloat(float f);
  // Sets or clears the Enabled bit; observers hear of it only when it changes.
  void setActive(bool active);
  void setString(const ZUtils::CharString& s);

  bool isEnabled() const { return (flags & Enabled) != 0; }
  bool isModified() const { return (flags & Modified) != 0; }
};

}  // namespace zvdx
