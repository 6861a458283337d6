#include "ui/mainwindow/committed_field_keys.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/shell/main_window_base.h"

CommittedFieldKeys::CommittedFieldKeys(MainWindowBase* window, int undoCommand, int redoCommand)
    : QObject(window), m_window(window), m_undoCommand(undoCommand), m_redoCommand(redoCommand) {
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
  // The window's fields, those of its side panels and tool windows (which
  // may float as windows of their own); a dialog's fields keep their keys.
  if (qobject_cast<QDialog*>(edit->window())) return nullptr;
  return edit;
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
  // Looked up now: the window may give a command a new action after start.
  QAction* undo = m_window->action(m_undoCommand);
  QAction* redo = m_window->action(m_redoCommand);
  QAction* action = nullptr;
  if (bound(undo) || key->matches(QKeySequence::Undo))
    action = undo;
  else if (bound(redo) || key->matches(QKeySequence::Redo))
    action = redo;
  if (!action || edit->isModified()) return false;
  if (action->isEnabled()) action->trigger();
  return true;
}
