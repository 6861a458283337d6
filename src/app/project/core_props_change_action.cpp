#include "app/project/core_props_change_action.h"

#include "app/project/sub_states_manager.h"

#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

void CorePropsChangeAction::addChange(zvdx::Property* property, const zvdx::Variant& oldValue,
                                      const zvdx::Variant& newValue, int subStateType) {
  for (Change& c : m_changes) {
    if (c.property == property) {
      c.newValue = newValue;
      return;
    }
  }
  m_changes.push_back({property, oldValue, newValue, subStateType});
  if (m_subStates) m_subStates->setModified(subStateType);
}

void CorePropsChangeAction::finalize() {
  if (m_changes.empty()) return;
  const zvdx::Property* first = m_changes.front().property;
  const char* label = first->desc->getLabel(first->textVariant).ptr();
  name = QStringLiteral("Change '%1'").arg(QString::fromUtf8(label ? label : ""));
  if (m_changes.size() > 1) name += QStringLiteral(" and %1 more").arg(m_changes.size() - 1);
}

bool CorePropsChangeAction::canMerge(const CorePropsChangeAction& other) const {
  if (m_accumulating) return true;
  if (m_created.elapsed() > 1000 || other.m_changes.size() != m_changes.size()) return false;
  for (const Change& c : other.m_changes) {
    bool found = false;
    for (const Change& mine : m_changes) found = found || mine.property == c.property;
    if (!found) return false;
  }
  return true;
}

void CorePropsChangeAction::merge(const CorePropsChangeAction& other) {
  for (const Change& c : other.m_changes) addChange(c.property, c.oldValue, c.newValue, c.subStateType);
  // The window runs from the latest change, so a long drag stays one step.
  m_created.start();
  finalize();
}

void CorePropsChangeAction::undo() {
  for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
    it->property->setValue(it->oldValue);
    if (m_subStates) m_subStates->recordPropertyChange(it->property, it->newValue);
  }
}

void CorePropsChangeAction::redo() {
  for (Change& c : m_changes) {
    c.property->setValue(c.newValue);
    if (m_subStates) m_subStates->recordPropertyChange(c.property, c.oldValue);
  }
}
