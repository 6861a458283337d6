// Binding codes of key events, their texts, and keys shown in tool tips.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QKeySequence>

#include "app/dialogs/shortcut_keys.h"
#include "support/qt_test_application.h"

namespace {

// Table-driven checks of three free functions that together take a key from an event to a visible
// hint. bindingKeyOf() turns a Qt key and a native code into one integer, bindingText() turns such
// an integer into text, and setShortcutAndToolTip() puts it on an action or check box. The
// integers share one layout: modifier bits from shortcut_bits above a key or mouse button code.
// Only the tool tip test builds Qt objects, so only it asks for the application first.
TEST(ShortcutKeys, KeyEventsBecomeTheCodesTheEditorStores) {
  const struct {
    const char* what;
    int qtKey;
    uint32_t native;
    int expected;
  } cases[] = {
      {"a Latin letter keeps its Qt code", Qt::Key_H, 0x68, Qt::Key_H},
      {"a digit keeps its Qt code", Qt::Key_7, 0x37, Qt::Key_7},
      {"a Cyrillic letter is its keysym", 0x0424, 0x6c6, 0x6c6},
      {"a Greek letter is its keysym", 0x03A9, 0x7d9, 0x7d9},
      {"a Cyrillic letter without a native code keeps its Qt code", 0x0424, 0, 0x0424},
      {"a media key's keysym would read as Meta: its Qt code stays", Qt::Key_MediaPlay, 0x1008FF14,
       Qt::Key_MediaPlay},
      {"Qt's Back key with a keysym above the key range keeps its Qt code", Qt::Key_Back, 0x1008FF26, Qt::Key_Back},
      {"an application key with a small native code takes it", Qt::Key_Launch0, 0x5B, 0x5B},
      {"F5 keeps its Qt code", Qt::Key_F5, 0xFFC2, Qt::Key_F5},
  };
  for (const auto& c : cases) {
    const int code = bindingKeyOf(c.qtKey, c.native);
    EXPECT_EQ(code, c.expected) << c.what;
    // Callers can OR modifier flags into the code only while these bits are clear. Keysym
    // 0x1008FF14 contains 0x10000000, Qt's Meta bit, so taking it unchanged would turn Play into
    // Meta plus another key.
    EXPECT_EQ(code & shortcut_bits::kModifiers, 0) << c.what;
  }
}

TEST(ShortcutKeys, TextsNameTheMouseButtonsAndNothingForNoBinding) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {-1, ""},
      {shortcut_bits::kAlt | 2, "Alt+RMB"},
      {shortcut_bits::kControl | shortcut_bits::kAlt | 1, "Ctrl+Alt+LMB"},
      {shortcut_bits::kShift | 4, "Shift+MidMB"},
      {shortcut_bits::kControl | Qt::Key_K, "Ctrl+K"},
      {Qt::Key_PageDown, "PgDown"},
      {shortcut_bits::kKeypad | Qt::Key_7, "Num+7"},
  };
  // Codes 1, 2 and 4 are the values of Qt's left, right and middle buttons, so kAlt | 2 reads
  // "Alt+RMB". Zero and negative codes give an empty text.
  for (const auto& c : cases) EXPECT_EQ(bindingText(c.code).toStdString(), c.text) << c.code;
}

TEST(ShortcutKeys, ToolTipsEndWithOneBracketedKey) {
  testsupport::testApplication();
  const struct {
    const char* what;
    const char* tip;
    // Keys are applied one after another to the same object. The list must not be empty, because
    // the last key decides the expected shortcut. 0x400004D is Ctrl (0x4000000) plus 'M' (0x4D).
    std::vector<int> keys;
    const char* expected;
  } cases[] = {
      {"twice in a row leaves one key", "Fullscreen", {0x400004D, 0x400004D}, "Fullscreen [Ctrl+M]"},
      {"a new key replaces the old", "Fullscreen", {0x400004D, Qt::Key_F}, "Fullscreen [F]"},
      {"key 0 removes it", "Fullscreen", {0x400004D, 0}, "Fullscreen"},
      {"a bracketed end of the tip's own goes", "Fullscreen [beta]", {0x400004D}, "Fullscreen [Ctrl+M]"},
      {"a bracket inside the tip stays", "Scale [x] of selection", {Qt::Key_R}, "Scale [x] of selection [R]"},
  };
  for (const auto& c : cases) {
    QAction action(QStringLiteral("Fullscreen"), nullptr);
    action.setToolTip(QString::fromLatin1(c.tip));
    QCheckBox box;
    box.setToolTip(QString::fromLatin1(c.tip));
    for (int key : c.keys) {
      setShortcutAndToolTip(&action, key);
      setShortcutAndToolTip(&box, key);
    }
    EXPECT_EQ(action.toolTip().toStdString(), c.expected) << c.what;
    EXPECT_EQ(box.toolTip().toStdString(), c.expected) << c.what;
    EXPECT_EQ(action.shortcut(), c.keys.back() ? QKeySequence(c.keys.back()) : QKeySequence()) << c.what;
  }
  // The stay-on-top pin's action has neither text nor tool tip.
  QAction pin(nullptr);
  // 0x0C000054 is Ctrl (0x04000000) and Alt (0x08000000) plus 'T' (0x54). The separating space is
  // added even to an empty tip, hence the leading blank in the expected text.
  setShortcutAndToolTip(&pin, 0x0C000054);
  EXPECT_EQ(pin.toolTip().toStdString(), " [Ctrl+Alt+T]");
}

}  // namespace
