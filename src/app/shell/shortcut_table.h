#pragma once
// The keyboard and mouse bindings by command id (binding codes).
#include "app/dialogs/binding_codes.h"

using ShortcutTable = ShortcutCodes;

// The bits a binding is made of.
namespace binding_bits = shortcut_bits;

// The settings key of a stored binding and its command id, in file order.
struct ShortcutSetting {
  const char* key;
  int id;
};
inline constexpr int kShortcutSettingCount = 51;
extern const ShortcutSetting kShortcutSettings[kShortcutSettingCount];

// Entries 1 and 7 to 56 from the defaults; 0, 2 to 6 and 16 are left alone
// (the navigation preset owns them).
void fillDefaultShortcuts(ShortcutTable& table);

// Entries 2 to 6 of the preset 0, 1 or 2 (anything else changes nothing);
// the frame-view key follows the preset only while it is unset or the other
// preset's key, so a key of the user's own choice stays.
void applyShortcutPreset(ShortcutTable& table, int preset);

// The text the shortcut dialog shows for entry id (1 to 56); null outside.
// "[M]": done by moving the mouse; "[RMB]": done while the right button is held.
const char* shortcutLabel(int id);
