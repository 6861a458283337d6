#pragma once
// The description of one property of a property class: its identifier, kind,
// default, ranges, display texts, enum items, unit conversions and hooks.
// Descriptions are registered once per process in the
// PropertyDescriptionsManager and only read afterwards.
#include <cstdint>
#include <functional>

#include "utils/core/char_string.h"
#include "utils/core/interned_string.h"
#include "utils/core/table.h"
#include "zvdx/options/json_numbers.h"
#include "zvdx/options/variant.h"

namespace zvdx {

class Property;

// The registration context of a class: its handle and the two words copied
// into each new description. Registering code changes the words between
// registrations.
struct PropertyClassSpec {
  ZUtils::InternedString className;
  uint32_t flags = 0;
  uint32_t categoryFlags = 0;
};

class PropertyDesc {
 public:
  enum Flags : uint32_t {
    ReadOnly = 1,       // shown read-only; never saved nor copied
    NotSerialized = 2,  // never read from nor written to JSON
    NoReset = 4,        // kept by resetToDefaults
    AlwaysSave = 8,     // saved whether modified or not
  };

  struct EnumItem {
    int32_t value = 0;
    ZUtils::CharString label;
    ZUtils::CharString jsonName;  // written to files instead of the number when not empty
  };

  struct TextVariant {
    ZUtils::CharString label;
    ZUtils::CharString unitSuffix;
    ZUtils::CharString tooltip;
    bool hasUnitSuffix = false;
    bool hasTooltip = false;
  };

  using Converter = std::function<Variant(const Variant&)>;
  using Setter = std::function<void(Property&, const Variant&)>;
  using ChangeHook = std::function<void(Property&)>;

  int32_t type = Variant::Empty;
  ZUtils::CharString name;
  ZUtils::CharString label;
  ZUtils::CharString tooltip;
  ZUtils::CharString unitSuffix;
  int64_t bindingOffset = -1;  // of the owner's Property* member; -1 = none
  ZUtils::Table<EnumItem, 8> enumItems;
  ZUtils::Table<ZUtils::CharString, 8> fileFilters;
  ZUtils::Table<TextVariant, 4> textVariants;  // from index 1; entry 0 is unused
  Variant defaultValue;
  uint32_t flags = 0;
  uint32_t categoryFlags = 0;
  Variant softMin, softMax;
  Variant min, max;
  bool wrapAround = false;
  Variant step;
  int32_t decimals = 3;
  Converter toStored;    // display units to stored value; empty = identity
  Converter toDisplay;   // stored value to display units; empty = identity
  Setter setter;         // takes values from the user interface instead of assigning them
  ChangeHook onChanged;  // runs after every assignment
  ZUtils::CharString fileButtonText;
  ZUtils::CharString fileDialogCaption;
  ZUtils::CharString fileDialogFilter;
  ZUtils::CharString emptyText;
  bool liveTextUpdate = true;

  void setLabel(const char* s) { label = s; }
  void setTooltip(const char* s) { tooltip = s; }
  void setSuffix(const char* s) { unitSuffix = s; }
  // Hard and soft range at once.
  void setRange(const Variant& lo, const Variant& hi);

  void addEnumItem(const char* itemLabel, int32_t value, const char* jsonName);
  // Index of the first item with the value, or -1.
  int findEnumItem(int32_t value) const;
  void addFileFilter(const char* pattern);
  void setTextVariant(int index, const char* variantLabel, const char* variantSuffix,
                      const char* variantTooltip);
  const ZUtils::CharString& getTooltip(int textVariant) const;
  const ZUtils::CharString& getLabel(int textVariant) const;

  void setQuantity_angleInDegrees();
  void setQuantity_angleInRadians();
  void setQuantity_angleIn01();
  void setQuantity_fractionShownAsPercent();
  void setQuantity_length();

  // Whether the property belongs to the "RendererOptions" class and its
  // description carries one of the category bits (4: material option).
  static bool isRendererOptionFlagged(const Property& property, uint32_t categoryBits = 4);

  // Adds the member `name`: value in the JSON form of this description's kind.
  void writeJSON(JsonValue& object, JsonAllocator& allocator, const Variant& value) const;
  // The JSON value converted into this description's kind; mistyped or
  // missing parts give the default. False only for NotSerialized
  // descriptions, which leave `out` untouched.
  bool readJSON(Variant& out, const JsonValue& json) const;
};

}  // namespace zvdx
