/*
 * Sets one Qt property and takes it back. The constructor reads the old value, so the action must
 * be made before the property changes; redo and undo then write through the same checked setter.
 * Merging takes over the later value and time but keeps the first old value, so one undo returns
 * to the start of the run.
 */
#include "app/project/scene_prop_change_action.h"

#include <QMetaProperty>
#include <QObject>

#include "app/project/undo_clock.h"
#include "app/props/tovira_props_base.h"

ScenePropChangeAction::ScenePropChangeAction(QObject* target, const char* propertyName,
                                             const QVariant& newValue)
    : m_propertyName(propertyName), m_newValue(newValue), m_target(target), m_timeStamp(undoClockMs()) {
  if (m_target) m_oldValue = m_target->property(propertyName);
  QString label;
  // A null target or another kind of object leaves the label empty.
  if (const auto* bag = qobject_cast<const ToviraPropsBase*>(m_target))
    label = bag->propertyLabel(propertyName);
  m_name = QStringLiteral("Change '%1'").arg(label).toUtf8();
}

int ScenePropChangeAction::set(const QVariant& value) {
  if (!m_target) return 1;
  // Only a declared property: setProperty would add a dynamic one for an
  // unknown name and report failure only then.
  const QMetaObject* meta = m_target->metaObject();
  const int index = meta->indexOfProperty(m_propertyName.constData());
  if (index < 0) return 1;
  // A read-only property or a value that cannot be converted also gives 1.
  return meta->property(index).write(m_target, value) ? 0 : 1;
}

int ScenePropChangeAction::redo() { return set(m_newValue); }

int ScenePropChangeAction::undo() { return set(m_oldValue); }

int ScenePropChangeAction::merge(const Action* next) {
  const auto* other = dynamic_cast<const ScenePropChangeAction*>(next);
  if (!other || other->m_propertyName != m_propertyName ||
      !withinUndoMergeWindow(m_timeStamp, other->m_timeStamp))
    return 1;
  m_newValue = other->m_newValue;
  m_timeStamp = other->m_timeStamp;
  return 0;
}
