#pragma once
// Listener of a PropertyOwner. The operations are called in this slot order
// of the interface; every one does nothing by default.
#include <cstdint>

namespace zvdx {

class Property;
class PropertyList;
class PropertyOwner;

class PropertyObserver {
 public:
  virtual ~PropertyObserver() = default;

  virtual void propertiesDestroyed(PropertyList& list) {}
  virtual void beforeValueChange(Property& property) {}
  virtual void afterValueChange(Property& property) {}
  virtual void flagsChanged(Property& property, uint32_t changedBits) {}
  virtual void textVariantChanged(Property& property) {}
  virtual void propertiesLoaded(PropertyOwner& owner, PropertyList& list) {}
};

}  // namespace zvdx
