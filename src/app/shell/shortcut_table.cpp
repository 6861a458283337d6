#include "app/shell/shortcut_table.h"

#include <cstddef>

namespace {

constexpr int32_t kShift = 0x02000000;
constexpr int32_t kControl = 0x04000000;
constexpr int32_t kAlt = 0x08000000;
constexpr int32_t kLeft = 1;
constexpr int32_t kRight = 2;
constexpr int32_t kMiddle = 4;
constexpr int32_t kKeyZ = 0x5A;
constexpr int32_t kKeyF = 0x46;

struct DefaultBinding {
  int id;
  int32_t code;
};

constexpr DefaultBinding kDefaults[] = {
    {1, kControl | kAlt | kLeft},
    {7, 0x60},  // `
    {8, kControl | 0x60},
    {9, kAlt | 0x01000004},  // Return
    {10, kAlt | 0x60},
    {11, 0x59},        // Y
    {12, 0x20},        // Space
    {13, 0x01000008},  // Pause
    {14, 0x56},        // V
    {15, kShift | 0x56},
    {17, 0x43},                      // C
    {18, kControl | 0x44},           // D
    {19, 0x4C},                      // L
    {20, kControl | 0x01000013},     // Up
    {21, kControl | kShift | 0x52},  // R
    {22, kControl | 0x01000003},     // Backspace
    {23, 0x51},                      // Q
    {24, kShift | 0x51},
    {25, 0x57},  // W
    {26, 0x45},  // E
    {27, 0x52},  // R
    {28, 0x53},  // S
    {29, 0x54},  // T
    {30, kControl | kKeyZ},
    {31, kControl | kShift | kKeyZ},
    {32, kAlt | kKeyZ},
    {33, kAlt | kShift | kKeyZ},
    {34, 0x55},                    // U
    {35, kControl | 0x43},         // C
    {36, kControl | 0x52},         // R
    {37, kControl | kAlt | 0x54},  // T
    {38, 0x57},                    // W
    {39, 0x53},                    // S
    {40, 0x41},                    // A
    {41, 0x44},                    // D
    {42, 0x45},                    // E
    {43, 0x51},                    // Q
    {44, kShift},
    {45, kControl},
    {46, 0x01000013},       // Up
    {47, 0x01000015},       // Down
    {48, 0x01000012},       // Left
    {49, 0x01000014},       // Right
    {50, 0x58},             // X
    {51, kControl | 0x4B},  // K
    {52, kControl | kShift | 0x4B},
    {53, 0x01000010},  // Home
    {54, 0x01000017},  // Page Down
    {55, 0x01000016},  // Page Up
    {56, 0x47},        // G
};

// Entries 2 to 6 per preset, then its frame-view key.
constexpr int32_t kPresets[3][6] = {
    {kAlt | kRight, kMiddle, kAlt | kMiddle, kControl | kAlt | kMiddle, kControl | kMiddle, kKeyZ},
    {0, kAlt | kMiddle, kAlt | kLeft, kAlt | kRight, kControl | kMiddle, kKeyF},
    {kAlt | kRight, kShift | kMiddle, kMiddle, -1, kControl | kMiddle, kKeyZ},
};

}  // namespace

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

void fillDefaultShortcuts(ShortcutTable& table) {
  for (const DefaultBinding& d : kDefaults) table[size_t(d.id)] = d.code;
}

void applyShortcutPreset(ShortcutTable& table, int preset) {
  if (preset < 0 || preset > 2) return;
  const int32_t* p = kPresets[preset];
  for (int i = 0; i < 5; ++i) table[size_t(2 + i)] = p[i];
  const int32_t frameKey = table[16];
  const int32_t otherKey = preset == 1 ? kKeyZ : kKeyF;
  if (frameKey <= 0 || frameKey == otherKey) table[16] = p[5];
}
