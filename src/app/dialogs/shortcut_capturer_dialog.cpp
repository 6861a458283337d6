/*
 * Captures one key combination for a command and stores it in the application's shortcut table.
 * Each accepted press is written at once to both the table and the command's action, and the next
 * key release ends the capture through finish. Camera movement keys with modifiers are refused,
 * and a key held by another command is moved only after a question; both cases end the capture
 * when the box closes. finish refreshes the editor's tables and disposes of the dialog.
 */
#include "app/dialogs/shortcut_capturer_dialog.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>

#include "app/dialogs/dialogs_application.h"
#include "app/dialogs/key_shortcut_application.h"
#include "app/dialogs/shortcut_keys.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"

namespace {

constexpr int kRefusalKind = 2;
constexpr int kConflictKind = 4;

// Command ids are indices into the shortcut table, so these inclusive ranges must follow its
// order.
bool isTool(int id) { return id >= 23 && id <= 29; }
bool isCameraMove(int id) { return id >= 38 && id <= 49; }

// F1 to F12 and the digits stay free for loading cameras and the saved
// selections; the four keys that end a capture bind nothing.
bool isIgnoredPress(int key, int mods) {
  // Only the plain function key is ignored: Ctrl+F5 can be bound. For digits Ctrl is ignored too,
  // but Alt+3 passes.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12 && mods == 0) return true;
  if (key >= Qt::Key_0 && key <= Qt::Key_9 && (mods == 0 || mods == shortcut_bits::kControl)) return true;
  return key == Qt::Key_Escape || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt;
}

int ask(QWidget* parent, const QString& title, const QString& text, int buttons, int kind) {
  DialogsApplication* boxes = dialogsApplication();
  // Without an application the answer is Close, which is not Yes, so a conflict changes nothing.
  return boxes ? boxes->showDialogMessage(parent, title, text, buttons, kind) : int(QMessageBox::Close);
}

}  // namespace

ShortcutCapturerDialog::ShortcutCapturerDialog(ToviraKeyShortcutDialog* editor, int commandId,
                                               KeyShortcutApplication* app)
    : QDialog(editor), m_editor(editor), m_commandId(commandId), m_app(app) {}

// The parent editor may delete the dialog before finish has run, so the grabs are released here as
// well.
ShortcutCapturerDialog::~ShortcutCapturerDialog() {
  releaseKeyboard();
  releaseMouse();
}

bool ShortcutCapturerDialog::event(QEvent* event) {
  // Every key is the capture's, none an action's shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    // Accepting the override makes Qt deliver the key as an ordinary press, which reaches
    // keyPressEvent.
    event->accept();
    return true;
  }
  return QDialog::event(event);
}

// Returns the first other command that holds the code, or 0 for none. Pressing the command's
// present key again also gives 0.
int ShortcutCapturerDialog::conflictingCommand(int code) const {
  const ShortcutCodes& table = m_app->shortcuts();
  for (int i = 0; i < int(table.size()); ++i) {
    if (table[size_t(i)] != code) continue;
    // Tools and camera movement share keys: the camera moves only while
    // the right button is held.
    if ((isTool(i) && isCameraMove(m_commandId)) || (isCameraMove(i) && isTool(m_commandId))) continue;
    return i == m_commandId ? 0 : i;
  }
  return 0;
}

void ShortcutCapturerDialog::keyPressEvent(QKeyEvent* event) {
  if (m_finished) return;
  const int key = event->key();
  const int mods = int(event->modifiers()) & shortcut_bits::kModifiers;
  if (isIgnoredPress(key, mods)) return;
  const int code = bindingKeyOf(key, event->nativeVirtualKey()) | mods;

  // The keypad bit alone is tolerated, so keypad keys can move the camera while Shift+W is
  // refused.
  if (isCameraMove(m_commandId) && (mods & ~shortcut_bits::kKeypad) != 0) {
    // The grabs must go before the box opens, or it would get no keys or clicks.
    releaseKeyboard();
    releaseMouse();
    ask(this, tr("Not allowed!"), tr("Modifiers (Ctrl, Alt, Shift, etc..) are not allowed for camera movement!"),
        QMessageBox::Ok, kRefusalKind);
    finish();
    return;
  }
  if (const int other = conflictingCommand(code)) {
    releaseKeyboard();
    releaseMouse();
    const QString quote = QStringLiteral("\"");
    const QString text = tr("The shorcut ") + quote + QStringLiteral("<b>") + QKeySequence(code).toString() +
                         QStringLiteral("</b>") + quote + tr(" is already assigned to ") + quote +
                         QStringLiteral("<b>") + ToviraKeyShortcutDialog::commandName(other) + QStringLiteral("</b>") +
                         quote + QStringLiteral(".") + QStringLiteral("\n") + tr("Would you like to reassign it to ") +
                         quote + QStringLiteral("<b>") + ToviraKeyShortcutDialog::commandName(m_commandId) +
                         QStringLiteral("</b>") + quote + QStringLiteral("?");
    if (ask(this, tr("Shortcut conflict!"), text, QMessageBox::Yes | QMessageBox::No, kConflictKind) ==
        QMessageBox::Yes) {
      // The old owner is cleared first, so that two actions do not hold the same shortcut at any
      // moment.
      m_app->shortcuts()[size_t(other)] = 0;
      m_app->applyShortcutToAction(other, 0);
      m_app->shortcuts()[size_t(m_commandId)] = code;
      m_app->applyShortcutToAction(m_commandId, code);
    }
    finish();
    return;
  }
  // The capture goes on: another press before a release replaces it.
  m_app->shortcuts()[size_t(m_commandId)] = code;
  m_app->applyShortcutToAction(m_commandId, code);
}

void ShortcutCapturerDialog::keyReleaseEvent(QKeyEvent*) { finish(); }

void ShortcutCapturerDialog::finish() {
  // Key events can still arrive between deleteLater and the actual deletion; the flag makes the
  // later ones harmless.
  if (m_finished) return;
  m_finished = true;
  releaseKeyboard();
  releaseMouse();
  m_editor->fillTables(true);
  deleteLater();
}
