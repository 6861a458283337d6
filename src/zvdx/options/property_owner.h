#pragma once
// Embedded in every object that owns properties: its observers, its property
// list and the class the list was made from.
#include "utils/core/interned_string.h"
#include "utils/core/table.h"
#include "zvdx/options/property_list.h"

namespace zvdx {

class PropertyObserver;

class PropertyOwner {
 public:
  ZUtils::Table<PropertyObserver*, 100> observers;  // null entries await compaction
  PropertyList properties;
  ZUtils::InternedString className;

  PropertyOwner() { properties.owner = this; }
  PropertyOwner(const PropertyOwner&) = delete;
  PropertyOwner& operator=(const PropertyOwner&) = delete;
  ~PropertyOwner() { clearProperties(); }

  // Null and observers already present are ignored.
  void addObserver(PropertyObserver* observer);
  // Sets the first matching entry to null; its index, or the count when absent.
  int32_t removeObserver(PropertyObserver* observer);
  void compactObservers();
  void notifyPropertiesDestroyed(PropertyList& list);
  // Tells the observers, then destroys the properties and drops the observers.
  void clearProperties();

  // Calls `call` on every observer. Observers added meanwhile are called in
  // the same loop, removed ones are not. The table is compacted only by the
  // outermost loop, so a notification started by an observer never shifts
  // the entries an outer loop is walking.
  template <class F>
  void notifyObservers(F&& call) {
    if (m_notifyDepth == 0) compactObservers();
    ++m_notifyDepth;
    struct DepthGuard {
      int& depth;
      ~DepthGuard() { --depth; }
    } guard{m_notifyDepth};
    for (int32_t i = 0; i < observers.count; ++i) {
      if (PropertyObserver* o = observers[i]) call(*o);
    }
  }

 private:
  int m_notifyDepth = 0;
};

}  // namespace zvdx
