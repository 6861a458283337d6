/*
 * Looks up, resets, copies, compares and frees the properties of one list. The passes walk the
 * table by index and read names, defaults and flags from the description behind a property.
 * Copying and comparing pair two lists by index, so they succeed only when both hold the same
 * descriptions in the same order.
 */
#include "zvdx/options/property_list.h"

#include <cstring>

#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

namespace zvdx {

PropertyList::~PropertyList() { clear(); }

Property* PropertyList::find(const char* name) const {
  if (!name) return nullptr;
  for (int32_t i = 0; i < properties.count; ++i) {
    Property* p = properties[i].get();
    const char* own = p->desc->name.ptr();
    if (own == name || (own && std::strcmp(own, name) == 0)) return p;
  }
  return nullptr;
}

void PropertyList::resetToDefaults() {
  for (int32_t i = 0; i < properties.count; ++i) {
    Property* p = properties[i].get();
    if (p->desc->flags & PropertyDesc::NoReset) continue;
    p->setValue(p->desc->defaultValue);
    // Cleared last, so the property ends unmodified whatever the assignment did to its flags.
    p->setFlags(p->flags & ~uint32_t(Property::Modified));
  }
}

bool PropertyList::copyValuesFrom(const PropertyList& other) {
  if (other.properties.count != properties.count) return false;
  // All descriptions are compared before the first write, so a mismatch at any index leaves this
  // list untouched.
  for (int32_t i = 0; i < properties.count; ++i)
    if (properties[i]->desc != other.properties[i]->desc) return false;
  for (int32_t i = 0; i < properties.count; ++i) {
    Property* p = properties[i].get();
    const Property* q = other.properties[i].get();
    if (p->desc->flags & PropertyDesc::ReadOnly) continue;
    p->flags = q->flags;
    p->textVariant = q->textVariant;
    p->baseValue = q->baseValue;
    // Assigned last, when flags, text variant and base value already match the source.
    p->setValue(q->value);
  }
  return true;
}

bool PropertyList::hasChangesToSave() const {
  for (int32_t i = 0; i < properties.count; ++i) {
    const Property* p = properties[i].get();
    const uint32_t f = p->desc->flags;
    if (f & (PropertyDesc::ReadOnly | PropertyDesc::NotSerialized)) continue;
    if ((p->flags & Property::Modified) || (f & PropertyDesc::AlwaysSave)) return true;
  }
  return false;
}

bool PropertyList::valuesEqual(const PropertyList& other) const {
  if (other.properties.count != properties.count) return false;
  for (int32_t i = 0; i < properties.count; ++i) {
    const Property* p = properties[i].get();
    const Property* q = other.properties[i].get();
    if (p->desc != q->desc || !(p->value == q->value)) return false;
  }
  return true;
}

void PropertyList::clear() {
  for (int32_t i = 0; i < properties.count; ++i) properties[i].reset();
  properties.freeMem();
}

}  // namespace zvdx
