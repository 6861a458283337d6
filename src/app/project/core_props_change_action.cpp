/*
 * Takes property edits that are already in force, remembers the values and modified bits from
 * before them, and switches between the two sides on undo and redo. addChange collects the edits
 * and finalize builds the name from them. The sub-states manager is told of each switch, with the
 * value being replaced. A later action is folded in by merge, which returns 0 when it took the
 * changes and 1 when it left this action as it was.
 */
#include "app/project/core_props_change_action.h"

#include <QString>

#include <map>

#include "app/project/scene_states_manager.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_clock.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

CorePropsChangeAction::CorePropsChangeAction(SceneStatesManager* sceneStates, SubStatesManager* subStates)
    : m_subStates(subStates), m_sceneStates(sceneStates), m_timeStamp(undoClockMs()) {}

void CorePropsChangeAction::setModifiedFlag(zvdx::Property* property, bool modified) {
  const uint32_t flags = modified ? property->flags | zvdx::Property::Modified
                                  : property->flags & ~uint32_t(zvdx::Property::Modified);
  if (flags != property->flags) property->setFlags(flags);
}

void CorePropsChangeAction::addChange(zvdx::Property* property, const zvdx::Variant& oldValue,
                                      const zvdx::Variant& newValue, int kind) {
  if (!property) return;
  // A second edit of the same property within one step: undo must reach the
  // value and flags from before the first.
  for (Change& c : m_changes) {
    if (c.property == property) {
      c.newValue = newValue;
      return;
    }
  }
  // Both "was modified" values must be read before the bits are set below, or undo would take this
  // step's own marks for earlier ones.
  Change c{property, property->isModified(), false, kind, oldValue, newValue};
  if (kind != kSubStateNone && m_subStates) {
    c.kindWasModified = m_subStates->isModified(kind);
    m_subStates->setModified(kind);  // refreshes the editor when the bit was clear
  }
  m_changes.push_back(std::move(c));
  if (!(property->desc && (property->desc->flags & zvdx::PropertyDesc::ReadOnly)))
    setModifiedFlag(property, true);
}

void CorePropsChangeAction::finalize() {
  if (m_changes.empty()) return;
  const zvdx::Property* first = m_changes.front().property;
  const char* label = first->desc ? first->desc->getLabel(first->textVariant).ptr() : nullptr;
  QString text = QStringLiteral("Change '%1'").arg(QString::fromUtf8(label ? label : ""));
  // Three changes give "and 2 more". This text is formatted on its own, so a "%1" inside the label
  // is not replaced.
  if (m_changes.size() > 1) text += QStringLiteral(" and %1 more").arg(m_changes.size() - 1);
  m_name = text.toUtf8();
}

int CorePropsChangeAction::redo() {
  for (Change& c : m_changes) {
    c.property->setValue(c.newValue);
    setModifiedFlag(c.property, true);
    if (!m_subStates) continue;
    m_subStates->recordPropertyChange(c.property, c.oldValue);
    // Undo may have cleared the kind's bit; without it a save would take the
    // kind as unchanged and put its old sub-state back over this value.
    if (c.kind != kSubStateNone) m_subStates->setModified(c.kind);
  }
  return 0;
}

int CorePropsChangeAction::undo() {
  // A kind was modified before this step only when every entry of it says so.
  std::map<int, bool> restore;
  for (Change& c : m_changes) {
    // The first change of a kind sets its bit, so a second one in the same step already finds it
    // set. Two changes of one kind thus hold false and true; the conjunction gives false, and the
    // bit is cleared as it was before the step.
    const auto [it, inserted] = restore.try_emplace(c.kind, c.kindWasModified);
    if (!inserted) it->second = it->second && c.kindWasModified;
    c.property->setValue(c.oldValue);
    if (!c.wasModified) setModifiedFlag(c.property, false);
    if (m_subStates) m_subStates->recordPropertyChange(c.property, c.newValue);
  }
  if (m_subStates) {
    for (const auto& [kind, wasModified] : restore) {
      if (kind == kSubStateNone) continue;
      // Both refresh the editor when the bit changes.
      if (wasModified)
        m_subStates->setModified(kind);
      else
        m_subStates->clearModified(kind);
    }
  }
  if (SceneStatesApplication* app = m_sceneStates ? m_sceneStates->app : nullptr) {
    app->refreshCameraWidgets();
    app->refreshGizmoPanel();
  }
  return 0;
}

// Order counts: A, B does not match B, A. That lets merge pair the two lists by index.
bool CorePropsChangeAction::sameProperties(const CorePropsChangeAction& other) const {
  if (other.m_changes.size() != m_changes.size()) return false;
  for (size_t i = 0; i < m_changes.size(); ++i)
    if (m_changes[i].property != other.m_changes[i].property) return false;
  return true;
}

int CorePropsChangeAction::merge(const Action* next) {
  const auto* other = dynamic_cast<const CorePropsChangeAction*>(next);
  if (!other) return 1;
  if (sameProperties(*other)) {
    // The time stamp moves on with each merge, so the window is measured from the latest edit, not
    // the first. Old values stay: 1 to 2 followed by 2 to 3 becomes 1 to 3.
    if (!m_combining && !withinUndoMergeWindow(m_timeStamp, other->m_timeStamp)) return 1;
    for (size_t i = 0; i < m_changes.size(); ++i) m_changes[i].newValue = other->m_changes[i].newValue;
    m_timeStamp = other->m_timeStamp;
    return 0;
  }
  if (!m_combining) return 1;
  for (const Change& c : other->m_changes) {
    bool found = false;
    for (Change& mine : m_changes) {
      if (mine.property == c.property) {
        mine.newValue = c.newValue;
        found = true;
        break;
      }
    }
    if (!found) m_changes.push_back(c);
  }
  // The number of changes may have grown, and the name states it.
  finalize();
  m_timeStamp = other->m_timeStamp;
  return 0;
}
