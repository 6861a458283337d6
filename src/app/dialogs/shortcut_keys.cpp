/*
 * Turns key presses into integer binding codes, codes into display text, command ids into labels,
 * and keys into tool tip endings. The functions keep no changing state, so their order of calls
 * does not matter. Codes 0 and -1 both stand for no binding wherever a code is turned into text or
 * a shortcut. Putting a key on an action or widget goes through the tool tip builder, so both
 * kinds of target show it in the same form.
 */
#include "app/dialogs/shortcut_keys.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QRegularExpression>
#include <QWidget>

namespace {

// Qt::Key_Back. Arrows and function keys have codes below it; Back itself already takes the
// native-code path.
constexpr int kQtKeyBack = 0x01000061;
// The lowest Qt code for keys without a character (Escape). Qt's modifier bits start above it, at
// 0x02000000, so a native code below this limit can be combined with modifiers.
constexpr uint32_t kFirstSpecialKey = 0x01000000;

}  // namespace

// Keeps a binding independent of the keyboard layout: on Windows the A key under a Russian layout
// arrives as Qt code 0x0424 with native code 0x41, and gives 0x41, the same as under a Latin
// layout.
int bindingKeyOf(int qtKey, uint32_t nativeVirtualKey) {
  const bool nonLatin = qtKey >= 0xFF && qtKey <= 0xFFFFFF;
  if (!nonLatin && qtKey < kQtKeyBack) return qtKey;
  // This limit also makes the cast below lossless.
  if (nativeVirtualKey == 0 || nativeVirtualKey >= kFirstSpecialKey) return qtKey;
  return int(nativeVirtualKey);
}

QString bindingText(int code) {
  // -1 has every bit set and would otherwise be read as a key with all modifiers.
  if (code == 0 || code == -1) return QString();
  // Qt writes a small code as the character of that value, so Ctrl with button 1 comes out as
  // "Ctrl+" and character 1, which the replacements below turn into "Ctrl+LMB". The values 1, 2
  // and 4 are those of Qt::MouseButton.
  QString text = QKeySequence(code).toString(QKeySequence::PortableText);
  text.replace(QChar(1), QStringLiteral("LMB"));
  text.replace(QChar(2), QStringLiteral("RMB"));
  text.replace(QChar(4), QStringLiteral("MidMB"));
  return text;
}

const char* shortcutCommandLabel(int id) {
  // The position in the table is the command id, with slot 0 left null: id 7 gives "Toggle First
  // Person Mode". An entry inserted in the middle would rename the commands after it. The macro
  // just marks the text for translation, so callers translate it themselves.
  static constexpr const char* kLabels[57] = {
      nullptr,
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Change Focus Distance"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Change FOV"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Dolly Camera Sideways"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Orbit Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Fine/Smooth Camera Zoom"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[M] Roll Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle First Person Mode"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Interface"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Fullscreen Mode"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Fullscreen Mode and Interface"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Flip Up Axis Z/Y"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Play/Pause Animation"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Pause Rendering"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Make Selection Invisible"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Make Selection Visible"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Frame Selected/Scene"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Camera Collision"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Clone Selection"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "New Light"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Select Parent"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Camera Recording"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle Video Recording"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Select"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Group Select"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Translate"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Rotate"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Scale"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Snap"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Pick Focus"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Undo"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Redo"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Undo Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Redo Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Update animated objects"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Copy Viewport to Clipboard"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "High Quality Render Setup"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Always On Top"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Forward"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Backward"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Left"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Right"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Up"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Down"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Move Faster"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Ignore Collisions"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Pan Up"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Pan Down"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Pan Left"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "[RMB] Camera Pan Right"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Level the Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Save New Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Overwrite Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Switch to Home Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Switch to Next Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Switch to Previous Camera"),
      QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Toggle light gizmos"),
  };
  // The upper bound is the last index of the table and has to grow with it.
  return id >= 1 && id <= 56 ? kLabels[id] : nullptr;
}

void setShortcutAndToolTip(QObject* target, int key) {
  if (!target) return;
  // An empty sequence removes the shortcut an action had.
  const QKeySequence sequence = key != 0 && key != -1 ? QKeySequence(key) : QKeySequence();
  auto* action = qobject_cast<QAction*>(target);
  auto* widget = qobject_cast<QWidget*>(target);
  if (action) action->setShortcut(sequence);
  // An action without a tool tip of its own reports its text.
  const QString tip = toolTipWithKey(action ? action->toolTip() : widget ? widget->toolTip() : QString(), sequence);
  // This gives the action an explicit tool tip, so later changes of its text no longer show there.
  if (action) action->setToolTip(tip);
  else if (widget) widget->setToolTip(tip);
}

QString toolTipWithKey(QString tip, const QKeySequence& key) {
  // The match runs from the first blank and bracket on the last line to its end, so "Undo
  // [Ctrl+Z]" is cut to "Undo" and repeated calls do not pile up keys.
  static const QRegularExpression kBracketedEnd(QStringLiteral(" \\[.*\\]$"));
  tip.remove(kBracketedEnd);
  const QString keyText = key.toString(QKeySequence::NativeText);
  if (!keyText.isEmpty()) tip += QStringLiteral(" [") + keyText + QStringLiteral("]");
  return tip;
}
