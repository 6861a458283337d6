/*
 * Keeps the observer table and tears the owner down. Removal leaves a null entry in place, so the
 * indexes stay valid while a notification loop runs; compaction later closes the gaps and keeps
 * the order. On teardown the observers are told while the properties still exist, and the cleared
 * owner pointer prevents a second notice.
 */
#include "zvdx/options/property_owner.h"

#include "zvdx/options/property_observer.h"

namespace zvdx {

void PropertyOwner::addObserver(PropertyObserver* observer) {
  if (!observer) return;
  for (PropertyObserver* o : observers)
    if (o == observer) return;
  observers.append(observer);
}

int32_t PropertyOwner::removeObserver(PropertyObserver* observer) {
  for (int32_t i = 0; i < observers.count; ++i) {
    if (observers[i] == observer) {
      observers[i] = nullptr;
      return i;
    }
  }
  return observers.count;
}

void PropertyOwner::compactObservers() {
  int32_t kept = 0;
  for (int32_t i = 0; i < observers.count; ++i)
    if (observers[i]) observers[kept++] = observers[i];
  observers.count = kept;
}

void PropertyOwner::notifyPropertiesDestroyed(PropertyList& list) {
  notifyObservers([&list](PropertyObserver& o) { o.propertiesDestroyed(list); });
}

void PropertyOwner::clearProperties() {
  if (properties.owner) {
    notifyPropertiesDestroyed(properties);
    properties.owner = nullptr;
  }
  if (properties.manager) {
    properties.clear();
    properties.manager = nullptr;
  }
  compactObservers();
  className.release();
  properties.clear();
  observers.freeMem();
}

}  // namespace zvdx
