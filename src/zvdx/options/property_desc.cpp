/*
 * Fills in a property's description and answers lookups in its enum items and alternative texts.
 * The quantity setters choose the unit suffix or install a pair of converters, of which
 * Property::setValueFromDisplay applies toStored after clamping. The radian and 0-to-1 angle
 * setters pick float or double arithmetic by the description's type, so the type must be set
 * before they are called.
 */
#include "zvdx/options/property_desc.h"

#include "zvdx/options/property.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {

namespace {

const char* const kDegreeSuffix = " \xC2\xB0";  // " °"

// Display values may arrive in any numeric kind; converters read them as numbers.
double numberOf(const Variant& v) {
  switch (v.type) {
    case Variant::Bool:
      return v.payload.b ? 1.0 : 0.0;
    case Variant::Int:
      return v.payload.i;
    case Variant::Float:
      return v.payload.f;
    case Variant::Double:
      return v.payload.d;
    default:
      // Kinds that hold no single number, such as String, count as 0.
      return 0.0;
  }
}

}  // namespace

void PropertyDesc::setRange(const Variant& lo, const Variant& hi) {
  // All four bounds are overwritten, so a narrower soft range has to be assigned after this call.
  min = lo;
  max = hi;
  softMin = lo;
  softMax = hi;
}

void PropertyDesc::addEnumItem(const char* itemLabel, int32_t value, const char* jsonName) {
  EnumItem item;
  item.value = value;
  item.label = itemLabel;
  item.jsonName = jsonName;
  enumItems.append(std::move(item));
}

int PropertyDesc::findEnumItem(int32_t value) const {
  // addEnumItem does not reject duplicates; of two items with the same value, the later one is
  // never found here.
  for (int32_t i = 0; i < enumItems.count; ++i)
    if (enumItems[i].value == value) return i;
  return -1;
}

void PropertyDesc::addFileFilter(const char* pattern) {
  if (!pattern || !*pattern) return;
  fileFilters.append(ZUtils::CharString(pattern));
}

void PropertyDesc::setTextVariant(int index, const char* variantLabel, const char* variantSuffix,
                                  const char* variantTooltip) {
  if (index < 0) return;
  // Grows only: index 3 in an empty table makes the count 4, while a lower index later leaves the
  // count alone.
  if (textVariants.count < index + 1) textVariants.setCount(index + 1);
  TextVariant& v = textVariants[index];
  v.label = variantLabel;
  v.unitSuffix = variantSuffix;
  v.tooltip = variantTooltip;
  v.hasUnitSuffix = true;
  v.hasTooltip = false;
}

const ZUtils::CharString& PropertyDesc::getTooltip(int textVariant) const {
  // Index 0 means the plain text, and an index past the table falls back to it too, so a property
  // may carry a variant its description does not have.
  if (textVariant <= 0 || textVariant >= textVariants.count) return tooltip;
  const TextVariant& v = textVariants[textVariant];
  return v.hasTooltip ? v.tooltip : tooltip;
}

const ZUtils::CharString& PropertyDesc::getLabel(int textVariant) const {
  if (textVariant <= 0 || textVariant >= textVariants.count) return label;
  return textVariants[textVariant].label;
}

void PropertyDesc::setQuantity_angleInDegrees() { unitSuffix = kDegreeSuffix; }

void PropertyDesc::setQuantity_angleInRadians() {
  unitSuffix = kDegreeSuffix;
  if (type == Variant::Float) {
    // The result is a Float whatever numeric kind comes in: 180 shown is stored as 3.1415927.
    // Types other than Float and Double get the suffix but no conversion.
    toStored = [](const Variant& v) { return Variant(float(numberOf(v)) * 3.1415927f / 180.0f); };
    toDisplay = [](const Variant& v) { return Variant(float(numberOf(v)) * 180.0f / 3.1415927f); };
  } else if (type == Variant::Double) {
    toStored = [](const Variant& v) { return Variant(numberOf(v) * 3.141592653589793 / 180.0); };
    toDisplay = [](const Variant& v) { return Variant(numberOf(v) * 180.0 / 3.141592653589793); };
  }
}

void PropertyDesc::setQuantity_angleIn01() {
  unitSuffix = kDegreeSuffix;
  if (type == Variant::Float) {
    // Stored as a fraction of a full turn: 90 degrees becomes 0.25.
    toStored = [](const Variant& v) { return Variant(float(numberOf(v)) / 360.0f); };
    toDisplay = [](const Variant& v) { return Variant(float(numberOf(v)) * 360.0f); };
  } else if (type == Variant::Double) {
    toStored = [](const Variant& v) { return Variant(numberOf(v) / 360.0); };
    toDisplay = [](const Variant& v) { return Variant(numberOf(v) * 360.0); };
  }
}

void PropertyDesc::setQuantity_fractionShownAsPercent() {
  // Both directions yield a Float: 25 shown is stored as 0.25. No suffix is set here.
  toStored = [](const Variant& v) { return Variant(float(numberOf(v)) / 100.0f); };
  toDisplay = [](const Variant& v) { return Variant(float(numberOf(v)) * 100.0f); };
}

void PropertyDesc::setQuantity_length() { unitSuffix = " m"; }

bool PropertyDesc::isRendererOptionFlagged(const Property& property, uint32_t categoryBits) {
  // The same bits on another class's description do not count, and a property without an owner has
  // no class to test.
  if (!property.owner || !RendererOptionsImpl::isRendererOptionsClass(property.owner->className))
    return false;
  return (property.desc->categoryFlags & categoryBits) != 0;
}

}  // namespace zvdx
