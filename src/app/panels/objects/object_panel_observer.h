#pragma once
// A panel whose layout follows some property values of its object watches
// the object's properties from its construction until the object discards
// them or the panel goes, whichever comes first: after the object has let go
// of its properties (and perhaps of itself) the panel never touches its
// observer table again.
#include "zvdx/options/property_observer.h"

namespace zvdx {
class PropertyOwner;
}

class ObjectPanelObserver : public zvdx::PropertyObserver {
 public:
  explicit ObjectPanelObserver(zvdx::PropertyOwner* owner);
  ~ObjectPanelObserver() override;
  ObjectPanelObserver(const ObjectPanelObserver&) = delete;
  ObjectPanelObserver& operator=(const ObjectPanelObserver&) = delete;

  bool isRegistered() const { return m_registered; }
  zvdx::PropertyOwner* observedOwner() const { return m_owner; }

  void propertiesDestroyed(zvdx::PropertyList& list) override;
  void afterValueChange(zvdx::Property& property) override;

 protected:
  // The object discarded its properties; the panel is no longer registered.
  virtual void propertiesChanged() {}
  // A value of the object's properties changed.
  virtual void propertyValueChanged(zvdx::Property& property) {}

 private:
  zvdx::PropertyOwner* m_owner;
  bool m_registered = false;
};
