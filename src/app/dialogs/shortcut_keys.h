#pragma once
// Binding codes of keys as the shortcut editor stores them and the
// viewport compares them, their texts, and keys shown in tool tips.
#include <QString>

class QKeySequence;

#include <cstdint>

#include "app/dialogs/binding_codes.h"

class QObject;

// The key part of a key event's binding: the native virtual key for
// characters of non-Latin layouts (Qt codes 0xFF to 0xFFFFFF) and for
// media and application keys (above Qt's Back key), else the Qt key code.
// A native code that would reach into the modifier bits (X11's keysyms of
// media keys are 0x1008FFxx) or is 0 keeps the Qt code instead.
int bindingKeyOf(int qtKey, uint32_t nativeVirtualKey);

// The editor's text of a code: the portable key-sequence text with the
// mouse buttons as "LMB", "RMB" and "MidMB"; empty for 0 and -1.
QString bindingText(int code);

// The untranslated name of a command id (1 to 56), in the translation
// context "ToviraKeyShortcutDialog"; null for other ids. "[M]": done by
// moving the mouse with the binding held; "[RMB]": done while the right
// button is held.
const char* shortcutCommandLabel(int id);

// An action takes the key as its shortcut (none for 0), a widget keeps its
// keys; either way the tool tip ends with a blank and the key's native text
// in brackets, in place of a bracketed end it had, or with no bracket for 0.
void setShortcutAndToolTip(QObject* target, int key);

// The tool tip with that bracketed end: `tip` without a bracketed end it had,
// then " [key]" unless the sequence is empty.
QString toolTipWithKey(QString tip, const QKeySequence& key);
