#pragma once
// Undo and redo keys in a text field: the field's own text undo serves only
// while the user types text not yet committed; once a value is committed
// (Return, or the focus leaving), the keys run the window's undo and redo,
// wherever the focus is in the window and its tool windows.
#include <QObject>

class MainWindowBase;
class QLineEdit;

class CommittedFieldKeys : public QObject {
 public:
  // Installs itself on the application; the commands' actions of the
  // window, whose shortcuts (or the standard undo and redo keys) name the
  // keys, do the undo and redo.
  CommittedFieldKeys(MainWindowBase* window, int undoCommand, int redoCommand);
  ~CommittedFieldKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The text field `watched` is or holds, outside dialogs.
  QLineEdit* fieldOf(QObject* watched) const;
  MainWindowBase* m_window;
  int m_undoCommand;
  int m_redoCommand;
};
