#pragma once
// One row of an option class's description table, as the registering code
// writes it: key, default, label and the settings applied right after the
// description is made. Rows are registered group by group, each group with
// its own flag words.
#include <cfloat>
#include <cstdint>
#include <span>

#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/variant.h"

namespace zvdx {

class Property;

struct OptionBounds {
  enum Kind : uint8_t { Default, Set, SameAsRange };
  Kind kind = Default;
  double lo = 0.0;
  double hi = 0.0;
};
constexpr OptionBounds bounds(double lo, double hi) { return {OptionBounds::Set, lo, hi}; }
inline constexpr OptionBounds kSameAsRange{OptionBounds::SameAsRange};
inline constexpr double kMaxFloat = FLT_MAX;

enum class OptionQuantity : uint8_t { None, FractionShownAsPercent, AngleIn01, AngleInRadians, Length };

struct OptionItem {
  int32_t value;
  const char* label;
};

struct OptionFileTexts {
  const char* buttonText;
  const char* dialogCaption;
  const char* dialogFilter;
  const char* emptyText;
};

struct OptionRow {
  int64_t member = -1;  // binding offset of the option's member
  const char* key = nullptr;
  Variant defaultValue{};
  const char* label = nullptr;  // null: made from the key
  OptionBounds range{};         // hard range, in display units
  OptionBounds slider{};        // soft range
  double step = 0.0;            // 0: the kind's default
  int32_t decimals = -1;        // -1: 3
  const char* suffix = nullptr;
  OptionQuantity quantity = OptionQuantity::None;
  bool wrapAround = false;
  std::span<const OptionItem> items{};
  std::span<const char* const> fileFilters{};
  const OptionFileTexts* fileTexts = nullptr;
  bool liveTextUpdate = true;
  int32_t flags = -1;                 // -1: the group's
  int32_t categoryFlags = -1;         // -1: the group's
  void (*rule)(Property&) = nullptr;  // installed as onChanged
  void (*setter)(Property&, const Variant&) = nullptr;
};

struct OptionGroup {
  uint32_t flags;
  uint32_t categoryFlags;
  std::span<const OptionRow> rows;
};

struct OptionHelpText {
  const char* key;
  const char* text;
};

// Registers the groups in order under the class, then the help texts.
// Nothing happens when the class has descriptions already.
void registerOptionClass(PropertyDescriptionsManager& manager, const char* className,
                         std::span<const OptionGroup> groups, std::span<const OptionHelpText> helpTexts);

// Reaching the sibling options of a property from its rule, through its
// owner's list; missing siblings are skipped.
class OptionSiblings {
 public:
  explicit OptionSiblings(const Property& p);

  Property* find(const char* key) const;
  bool boolOf(const char* key) const;
  int32_t intOf(const char* key) const;
  bool textSetOf(const char* key) const;
  // Sets or clears Enabled through setFlags.
  void enable(const char* key, bool on) const;
  void enable(std::span<const char* const> keys, bool on) const;

 private:
  PropertyList* m_list = nullptr;
};

// Enabled set or cleared on the property itself.
void enableProperty(Property& p, bool on);

}  // namespace zvdx
