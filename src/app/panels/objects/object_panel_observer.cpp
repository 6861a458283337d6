/*
 * Adds the panel to its object's observers and takes it off once, either when the properties are
 * discarded or in the destructor.
 */
#include "app/panels/objects/object_panel_observer.h"

#include "zvdx/options/property_owner.h"

ObjectPanelObserver::ObjectPanelObserver(zvdx::PropertyOwner* owner) : m_owner(owner) {
  if (!m_owner) return;
  m_owner->addObserver(this);  // passes over a panel already there
  m_registered = true;
}

ObjectPanelObserver::~ObjectPanelObserver() {
  if (m_registered && m_owner) m_owner->removeObserver(this);
}

void ObjectPanelObserver::propertiesDestroyed(zvdx::PropertyList&) {
  if (m_registered && m_owner) m_owner->removeObserver(this);
  // Cleared before the hook runs, so value changes arriving during it are dropped.
  m_registered = false;
  propertiesChanged();
}

void ObjectPanelObserver::afterValueChange(zvdx::Property& property) {
  if (m_registered) propertyValueChanged(property);
}
