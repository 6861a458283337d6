#pragma once
// What the shortcut editor needs of the application, which implements it:
// the table of bindings it edits in place, the defaults, the window's
// actions that show a binding, and the navigation preset.
#include "app/dialogs/binding_codes.h"

class KeyShortcutApplication {
 public:
  virtual ~KeyShortcutApplication() = default;

  // The table the viewport's keys are matched against.
  virtual ShortcutCodes& shortcuts() = 0;
  virtual const ShortcutCodes& defaultShortcuts() const = 0;
  // The navigation preset on both tables, the defaults copied into the
  // bindings and commands 7 to 56 given to the window's actions.
  virtual void updateShortcuts() = 0;
  // The action of the command (if any) takes the code as its key.
  virtual void applyShortcutToAction(int id, int code) = 0;
  // 0 "3ds Max", 1 "Maya", 2 "SketchUp".
  virtual int navigationPreset() const = 0;
  // The preset box's choice.
  virtual void onNavigationPresetChanged(int index) = 0;
};
