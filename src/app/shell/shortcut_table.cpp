/*
 * Supplies the built-in bindings of the command table, the mouse bindings of three navigation
 * presets, and the list that ties settings keys to command ids. Two writers share one caller-owned
 * table and the id is its index. The default fill and the preset write different entries, so
 * either may run first, but entry 16 gets a value only from the preset. The preset reads that
 * entry before deciding whether to replace it, so a table should start zeroed or hold real
 * bindings.
 */
#include "app/shell/shortcut_table.h"

#include "app/dialogs/shortcut_keys.h"

#include <cstddef>

namespace {

// Named because the presets and the test in applyShortcutPreset must agree on them; the undo and
// redo defaults also build on Z, with modifier bits added by OR.
constexpr int32_t kKeyZ = 0x5A;
constexpr int32_t kKeyF = 0x46;

// The id is stored rather than implied by position, since the defaults skip 2 to 6 and 16.
struct DefaultBinding {
  int id;
  int32_t code;
};

// Codes are not unique: W is both 25 and 38, and Q both 23 and 43, so a code alone does not
// identify a command. Entries 44 and 45 are bare modifiers without a key.
constexpr DefaultBinding kDefaults[] = {
    {1, binding_bits::kControl | binding_bits::kAlt | binding_bits::kLeft},
    {7, 0x60},  // `
    {8, binding_bits::kControl | 0x60},
    {9, binding_bits::kAlt | 0x01000004},  // Return
    {10, binding_bits::kAlt | 0x60},
    {11, 0x59},        // Y
    {12, 0x20},        // Space
    {13, 0x01000008},  // Pause
    {14, 0x56},        // V
    {15, binding_bits::kShift | 0x56},
    {17, 0x43},                      // C
    {18, binding_bits::kControl | 0x44},           // D
    {19, 0x4C},                      // L
    {20, binding_bits::kControl | 0x01000013},     // Up
    {21, binding_bits::kControl | binding_bits::kShift | 0x52},  // R
    {22, binding_bits::kControl | 0x01000003},     // Backspace
    {23, 0x51},                      // Q
    {24, binding_bits::kShift | 0x51},
    {25, 0x57},  // W
    {26, 0x45},  // E
    {27, 0x52},  // R
    {28, 0x53},  // S
    {29, 0x54},  // T
    {30, binding_bits::kControl | kKeyZ},
    {31, binding_bits::kControl | binding_bits::kShift | kKeyZ},
    {32, binding_bits::kAlt | kKeyZ},
    {33, binding_bits::kAlt | binding_bits::kShift | kKeyZ},
    {34, 0x55},                    // U
    {35, binding_bits::kControl | 0x43},         // C
    {36, binding_bits::kControl | 0x52},         // R
    {37, binding_bits::kControl | binding_bits::kAlt | 0x54},  // T
    {38, 0x57},                    // W
    {39, 0x53},                    // S
    {40, 0x41},                    // A
    {41, 0x44},                    // D
    {42, 0x45},                    // E
    {43, 0x51},                    // Q
    {44, binding_bits::kShift},
    {45, binding_bits::kControl},
    {46, 0x01000013},       // Up
    {47, 0x01000015},       // Down
    {48, 0x01000012},       // Left
    {49, 0x01000014},       // Right
    {50, 0x58},             // X
    {51, binding_bits::kControl | 0x4B},  // K
    {52, binding_bits::kControl | binding_bits::kShift | 0x4B},
    {53, 0x01000010},  // Home
    {54, 0x01000017},  // Page Down
    {55, 0x01000016},  // Page Up
    {56, 0x47},        // G
};

// Entries 2 to 6 per preset, then its frame-view key.
constexpr int32_t kPresets[3][6] = {
    {binding_bits::kAlt | binding_bits::kRight, binding_bits::kMiddle, binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kControl | binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kControl | binding_bits::kMiddle, kKeyZ},
    {0, binding_bits::kAlt | binding_bits::kMiddle, binding_bits::kAlt | binding_bits::kLeft, binding_bits::kAlt | binding_bits::kRight, binding_bits::kControl | binding_bits::kMiddle, kKeyF},
    {binding_bits::kAlt | binding_bits::kRight, binding_bits::kShift | binding_bits::kMiddle, binding_bits::kMiddle, -1, binding_bits::kControl | binding_bits::kMiddle, kKeyZ},
};

}  // namespace

// Position is not the id: entry 16 comes first, then 1, then 7 onwards, so look entries up by
// their id field. Ids 2 to 6 have no key here because the preset supplies them. Keep the count
// constant in step with the rows: with too few rows the tail would hold null keys, with too many
// it does not compile.
const ShortcutSetting kShortcutSettings[kShortcutSettingCount] = {
    {"ShortcutKey_FrameView", 16},
    {"ShortcutMouse_SetFocus", 1},
    {"ShortcutKey_FirstPerson", 7},
    {"ShortcutKey_ToggleUI", 8},
    {"ShortcutKey_Fullscreen", 9},
    {"ShortcutKey_ToggleFullscreenAndUI", 10},
    {"ShortcutKey_FlipUpAxis", 11},
    {"ShortcutKey_ToggleAnim", 12},
    {"ShortcutKey_PauseRendering", 13},
    {"ShortcutKey_SetInvisible", 14},
    {"ShortcutKey_SetVisible", 15},
    {"ShortcutKey_ToggleCamCollision", 17},
    {"ShortcutKey_Clone", 18},
    {"ShortcutKey_NewLight", 19},
    {"ShortcutKey_SelectParent", 20},
    {"ShortcutKey_ToggleRecording", 21},
    {"ShortcutKey_ToggleVideoRecording", 22},
    {"ShortcutKey_ToolSelector", 23},
    {"ShortcutKey_ToolGroupSelector", 24},
    {"ShortcutKey_ToolTranslator", 25},
    {"ShortcutKey_ToolRotator", 26},
    {"ShortcutKey_ToolScaler", 27},
    {"ShortcutKey_ToolSnap", 28},
    {"ShortcutKey_ToolFocusPicker", 29},
    {"ShortcutKey_Undo", 30},
    {"ShortcutKey_Redo", 31},
    {"ShortcutKey_UndoCam", 32},
    {"ShortcutKey_RedoCam", 33},
    {"ShortcutKey_UpdateFrame", 34},
    {"ShortcutKey_CopyViewportToClipboard", 35},
    {"ShortcutKey_RenderSetup", 36},
    {"ShortcutKey_AlwaysOnTop", 37},
    {"ShortcutKey_CamMoveForward", 38},
    {"ShortcutKey_CamMoveBackward", 39},
    {"ShortcutKey_CamMoveLeft", 40},
    {"ShortcutKey_CamMoveRight", 41},
    {"ShortcutKey_CamMoveUp", 42},
    {"ShortcutKey_CamMoveDown", 43},
    {"ShortcutKey_CamRun", 44},
    {"ShortcutKey_CamNoClip", 45},
    {"ShortcutKey_CamPanUp", 46},
    {"ShortcutKey_CamPanDown", 47},
    {"ShortcutKey_CamPanLeft", 48},
    {"ShortcutKey_CamPanRight", 49},
    {"ShortcutKey_CamHorizontal", 50},
    {"ShortcutKey_SaveNewCamera", 51},
    {"ShortcutKey_SaveCurrentCamera", 52},
    {"ShortcutKey_SwitchToHomeCamera", 53},
    {"ShortcutKey_SwitchToNextCamera", 54},
    {"ShortcutKey_SwitchToPreviousCamera", 55},
    {"ShortcutKey_ViewFilterLightGizmos", 56},
};

// Overwrites whatever the listed entries held, so bindings changed by the user must be applied
// afterwards.
void fillDefaultShortcuts(ShortcutTable& table) {
  // The id is used as an index without a check, so the table must reach at least 56.
  for (const DefaultBinding& d : kDefaults) table[size_t(d.id)] = d.code;
}

void applyShortcutPreset(ShortcutTable& table, int preset) {
  // Must come before the lookup below, which would otherwise read outside the three rows.
  if (preset < 0 || preset > 2) return;
  const int32_t* p = kPresets[preset];
  // Column 0 goes to entry 2 and column 4 to entry 6. Values without a binding are copied too:
  // preset 1 sets entry 2 to 0 and preset 2 sets entry 5 to -1, so nothing of the previous preset
  // remains.
  for (int i = 0; i < 5; ++i) table[size_t(2 + i)] = p[i];
  const int32_t frameKey = table[16];
  // Presets 0 and 2 share Z, so two keys cover all three and a switch between those two leaves the
  // frame-view key as it is.
  const int32_t otherKey = preset == 1 ? kKeyZ : kKeyF;
  // With Z (0x5A) in the table, preset 1 finds the other key and writes F (0x46); with G (0x47)
  // there, no preset changes it. Zero and negative codes count as unset.
  if (frameKey <= 0 || frameKey == otherKey) table[16] = p[5];
}

const char* shortcutLabel(int id) { return shortcutCommandLabel(id); }
