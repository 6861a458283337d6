/*
 * Turns tables of option rows into property descriptions, and gives change rules access to the
 * other properties of the same owner. Registration walks the groups in order, adding a group's
 * descriptions first and then applying each row's settings to them; help texts come last, looked
 * up by key. The rule side wraps the owner's property list, reads missing keys as false or zero,
 * and switches the Enabled flag through setFlags.
 */
#include "zvdx/options/option_row.h"

#include <vector>

#include "zvdx/options/property.h"
#include "zvdx/options/property_owner.h"

namespace zvdx {

namespace {

Variant ofKind(int32_t type, double x) {
  switch (type) {
    case Variant::Int:
      return Variant(int32_t(x));
    case Variant::Double:
      return Variant(x);
    default:
      return Variant(float(x));
  }
}

void applyRow(PropertyDesc& d, const OptionRow& row) {
  if (row.range.kind == OptionBounds::Set) {
    d.min = ofKind(d.type, row.range.lo);
    d.max = ofKind(d.type, row.range.hi);
  }
  if (row.slider.kind == OptionBounds::Set) {
    d.softMin = ofKind(d.type, row.slider.lo);
    d.softMax = ofKind(d.type, row.slider.hi);
  } else if (row.slider.kind == OptionBounds::SameAsRange) {
    // The hard range has been written above, so this copies limits already converted to d.type. A
    // Default slider leaves the soft limits as they were.
    d.softMin = d.min;
    d.softMax = d.max;
  }
  if (row.step > 0.0) d.step = ofKind(d.type, row.step);
  if (row.decimals >= 0) d.decimals = row.decimals;
  if (row.suffix) d.setSuffix(row.suffix);
  switch (row.quantity) {
    case OptionQuantity::FractionShownAsPercent:
      d.setQuantity_fractionShownAsPercent();
      break;
    case OptionQuantity::AngleIn01:
      d.setQuantity_angleIn01();
      break;
    case OptionQuantity::AngleInRadians:
      d.setQuantity_angleInRadians();
      break;
    case OptionQuantity::Length:
      d.setQuantity_length();
      break;
    case OptionQuantity::None:
      break;
  }
  d.wrapAround = row.wrapAround;
  for (const OptionItem& item : row.items) d.addEnumItem(item.label, item.value, nullptr);
  for (const char* pattern : row.fileFilters) d.addFileFilter(pattern);
  if (row.fileTexts) {
    d.fileButtonText = row.fileTexts->buttonText;
    d.fileDialogCaption = row.fileTexts->dialogCaption;
    d.fileDialogFilter = row.fileTexts->dialogFilter;
    d.emptyText = row.fileTexts->emptyText;
  }
  d.liveTextUpdate = row.liveTextUpdate;
  if (row.rule) d.onChanged = row.rule;
  if (row.setter) d.setter = row.setter;
}

}  // namespace

void registerOptionClass(PropertyDescriptionsManager& manager, const char* className,
                         std::span<const OptionGroup> groups, std::span<const OptionHelpText> helpTexts) {
  PropertyClassSpec classSpec;
  classSpec.className = manager.getClass(className);
  if (manager.classDescriptions(classSpec.className)) return;

  // One group's results in row order, so made[i] belongs to group.rows[i]. A failed add must keep
  // its null slot, which the second loop skips.
  std::vector<PropertyDesc*> made;
  for (const OptionGroup& group : groups) {
    made.clear();
    for (const OptionRow& row : group.rows) {
      // Zero counts as an override: in a group with flags 8, a row with 0 registers with 0 and a
      // row with -1 with 8.
      classSpec.flags = row.flags >= 0 ? uint32_t(row.flags) : group.flags;
      classSpec.categoryFlags = row.categoryFlags >= 0 ? uint32_t(row.categoryFlags) : group.categoryFlags;
      made.push_back(manager.addPropertyDesc(classSpec, row.member, row.key, row.defaultValue, row.label));
    }
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i]) applyRow(*made[i], group.rows[i]);
  }
  for (const OptionHelpText& help : helpTexts)
    if (PropertyDesc* d = manager.findPropertyDesc(classSpec.className, help.key)) d->setTooltip(help.text);
}

OptionSiblings::OptionSiblings(const Property& p) : m_list(p.owner ? &p.owner->properties : nullptr) {}

Property* OptionSiblings::find(const char* key) const { return m_list ? m_list->find(key) : nullptr; }

bool OptionSiblings::boolOf(const char* key) const {
  const Property* p = find(key);
  return p && p->value.boolValue();
}

int32_t OptionSiblings::intOf(const char* key) const {
  const Property* p = find(key);
  return p ? p->value.intValue() : 0;
}

bool OptionSiblings::textSetOf(const char* key) const {
  const Property* p = find(key);
  return p && !p->value.stringValue().isEmpty();
}

void OptionSiblings::enable(const char* key, bool on) const {
  if (Property* p = find(key)) enableProperty(*p, on);
}

void OptionSiblings::enable(std::span<const char* const> keys, bool on) const {
  for (const char* key : keys) enable(key, on);
}

void enableProperty(Property& p, bool on) {
  // The mask clears Enabled alone and keeps the other bits.
  p.setFlags(on ? (p.flags | Property::Enabled) : (p.flags & ~uint32_t(Property::Enabled)));
}

}  // namespace zvdx
