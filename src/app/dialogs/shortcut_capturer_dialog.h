#pragma once
// The invisible window of one capture: the editor grabs keyboard and mouse
// on it; the next key press becomes the command's binding, checked against
// the rules and the other bindings, and the first key release ends the
// capture.
#include <QDialog>

class KeyShortcutApplication;
class QKeyEvent;
class ToviraKeyShortcutDialog;

class ShortcutCapturerDialog : public QDialog {
  Q_OBJECT

 public:
  ShortcutCapturerDialog(ToviraKeyShortcutDialog* editor, int commandId, KeyShortcutApplication* app);
  ~ShortcutCapturerDialog() override;

  int commandId() const { return m_commandId; }
  // The grabs are released and the tables refreshed; the capturer goes
  // through the event loop. Later key events change nothing.
  void finish();
  bool finished() const { return m_finished; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  // The command holding the code that a new binding would take it from;
  // 0 when none.
  int conflictingCommand(int code) const;

  ToviraKeyShortcutDialog* m_editor;
  int m_commandId;
  KeyShortcutApplication* m_app;
  bool m_finished = false;
};
