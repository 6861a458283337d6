#pragma once
// One Qt property of a property bag set to a new value. Edits of the same
// property that follow each other within the merge window are one step.
#include <QByteArray>
#include <QVariant>

#include <cstdint>

#include "app/project/action.h"

class QObject;

class ScenePropChangeAction : public Action {
 public:
  // Reads the old value now; the name carries the bag's label of the property.
  ScenePropChangeAction(QObject* target, const char* propertyName, const QVariant& newValue);

  int redo() override;
  int undo() override;
  int merge(const Action* next) override;
  const char* name() const override { return m_name.constData(); }

  const QByteArray& propertyName() const { return m_propertyName; }
  const QVariant& oldValue() const { return m_oldValue; }
  const QVariant& newValue() const { return m_newValue; }

 private:
  int set(const QVariant& value);

  QByteArray m_propertyName;
  QVariant m_newValue;
  QVariant m_oldValue;
  QObject* m_target;
  int64_t m_timeStamp;
  QByteArray m_name;
};
