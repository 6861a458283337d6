#pragma once
// Undo and redo keys in a text field: the field's own text undo serves only
// while the user types text not yet committed; once a value is committed
// (Return, or the focus leaving), the keys run the window's undo and redo,
// wherever the focus is in the window and its tool windows.
#include <QObject>

class QAction;
class QLineEdit;
class QWidget;

class CommittedFieldKeys : public QObject {
 public:
  // Installs itself on the application; `undo` and `redo` are the window's
  // actions, whose shortcuts name the keys.
  CommittedFieldKeys(QWidget* window, QAction* undo, QAction* redo);
  ~CommittedFieldKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The text field `watched` is or holds, when it belongs to the window.
  QLineEdit* fieldOf(QObject* watched) const;
  QWidget* m_window;
  QAction* m_undo;
  QAction* m_redo;
};
