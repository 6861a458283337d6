/*
 * Carries out changes to a live property and tells the owner's observers about them. Value changes
 * meet in setValue, which notifies, assigns, notifies again and then runs the description's hook;
 * the typed setters only wrap their argument for it. Values in display units are clamped and
 * converted first, and a setter in the description can take them over before they reach setValue.
 * Flag and text variant changes are dropped when nothing differs.
 */
#include "zvdx/options/property.h"

#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/options/property_owner.h"

namespace zvdx {

namespace {

// Clamps by the kind of v against the bounds read in that kind. A bound of
// another kind (such as the empty range of a Bool description) does not
// clamp: reading its payload would clamp every value to garbage.
Variant clampToRange(const Variant& v, const Variant& lo, const Variant& hi) {
  Variant r = v;
  const bool hasLo = lo.type == v.type;
  const bool hasHi = hi.type == v.type;
  switch (v.type) {
    case Variant::Bool:
      if (hasHi && r.payload.b > hi.payload.b)
        r.payload.b = hi.payload.b;
      else if (hasLo && !(r.payload.b > lo.payload.b))
        r.payload.b = lo.payload.b;
      break;
    case Variant::Int:
      if (hasHi && r.payload.i > hi.payload.i)
        r.payload.i = hi.payload.i;
      else if (hasLo && !(r.payload.i > lo.payload.i))
        r.payload.i = lo.payload.i;
      break;
    case Variant::Float:
      // Written so that NaN becomes the minimum.
      if (hasLo && !(r.payload.f > lo.payload.f)) r.payload.f = lo.payload.f;
      // With no float minimum, a NaN gets this far and becomes the maximum, since the negated
      // comparison holds for it.
      if (hasHi && !(r.payload.f < hi.payload.f)) r.payload.f = hi.payload.f;
      break;
    case Variant::Double:
      if (hasLo && !(r.payload.d > lo.payload.d)) r.payload.d = lo.payload.d;
      if (hasHi && !(r.payload.d < hi.payload.d)) r.payload.d = hi.payload.d;
      break;
    default:
      break;
  }
  return r;
}

}  // namespace

Property::Property(const PropertyDesc* d, PropertyOwner* o) : desc(d), owner(o) {}

void Property::setValue(const Variant& v) {
  if (owner) owner->notifyObservers([this](PropertyObserver& ob) { ob.beforeValueChange(*this); });
  value = v;
  if (owner) owner->notifyObservers([this](PropertyObserver& ob) { ob.afterValueChange(*this); });
  // Runs even without an owner, so desc must not be null.
  if (desc->onChanged) desc->onChanged(*this);
}

void Property::setValueFromDisplay(const Variant& v) {
  // The bounds are in display units, so clamping comes before conversion: with a range of 0 to 360
  // degrees, 400 becomes 360 and is then stored as about 6.283 radians.
  Variant stored = clampToRange(v, desc->min, desc->max);
  if (desc->toStored) stored = desc->toStored(stored);
  if (desc->setter) {
    desc->setter(*this, stored);
    return;
  }
  setValue(stored);
}

void Property::setFlags(uint32_t f) {
  if (f == flags) return;
  // Exactly the bits that differ: going from 1 to 3 reports 2, Modified alone.
  const uint32_t changed = f ^ flags;
  flags = f;
  if (owner)
    owner->notifyObservers([this, changed](PropertyObserver& ob) { ob.flagsChanged(*this, changed); });
}

void Property::setTextVariant(int32_t index) {
  if (index == textVariant) return;
  textVariant = index;
  if (owner) owner->notifyObservers([this](PropertyObserver& ob) { ob.textVariantChanged(*this); });
}

void Property::setInt(int32_t i) { setValue(Variant(i)); }

void Property::setFloat(float f) { setValue(Variant(f)); }

void Property::setActive(bool active) { setFlags(active ? flags | Enabled : flags & ~uint32_t(Enabled)); }

void Property::setString(const ZUtils::CharString& s) { setValue(Variant(s)); }

}  // namespace zvdx
