#include "ui/mainwindow/committed_field_keys.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

CommittedFieldKeys::CommittedFieldKeys(QWidget* window, QAction* undo, QAction* redo)
    : QObject(window), m_window(window), m_undo(undo), m_redo(redo) {
  qApp->installEventFilter(this);
}

CommittedFieldKeys::~CommittedFieldKeys() { qApp->removeEventFilter(this); }

QLineEdit* CommittedFieldKeys::fieldOf(QObject* watched) const {
  if (!watched || !watched->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(watched);
  QLineEdit* edit = qobject_cast<QLineEdit*>(widget);
  // A spin box takes the keys of its field first and hands them on.
  if (!edit && qobject_cast<QAbstractSpinBox*>(widget))
    edit = widget->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
  if (!edit)
    if (auto* combo = qobject_cast<QComboBox*>(widget)) edit = combo->lineEdit();
  if (!edit) return nullptr;
  // The window's own fields and those of its tool windows.
  for (const QWidget* w = edit; w; w = w->parentWidget())
    if (w == m_window) return edit;
  return nullptr;
}

bool CommittedFieldKeys::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::FocusOut) return false;
  QLineEdit* edit = fieldOf(watched);
  if (!edit) return false;
  if (type == QEvent::FocusOut) {
    edit->setModified(false);
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    // Return commits what was typed; from here on the keys are the window's.
    edit->setModified(false);
    return false;
  }
  const QKeySequence pressed(int(key->modifiers() & ~Qt::KeypadModifier) | key->key());
  const auto bound = [&](const QAction* a) { return a && !a->shortcut().isEmpty() && a->shortcut() == pressed; };
  QAction* action = nullptr;
  if (bound(m_undo) || key->matches(QKeySequence::Undo))
    action = m_undo;
  else if (bound(m_redo) || key->matches(QKeySequence::Redo))
    action = m_redo;
  if (!action || edit->isModified()) return false;
  if (action->isEnabled()) action->trigger();
  return true;
}
