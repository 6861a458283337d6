#pragma once
// Binding codes: a Qt key code, or mouse buttons (left 1, right 2, middle
// 4), ORed with Qt's modifier bits as QKeySequence takes them; a modifier
// alone means it is held; 0 none, -1 none in a preset. One per command id
// 1 to 56; entry 0 of a table holds none.
#include <array>
#include <cstdint>

using ShortcutCodes = std::array<int32_t, 57>;

namespace shortcut_bits {
inline constexpr int32_t kShift = 0x02000000;
inline constexpr int32_t kControl = 0x04000000;
inline constexpr int32_t kAlt = 0x08000000;
inline constexpr int32_t kMeta = 0x10000000;
inline constexpr int32_t kKeypad = 0x20000000;
inline constexpr int32_t kModifiers = kShift | kControl | kAlt | kMeta | kKeypad;
inline constexpr int32_t kLeft = 1;
inline constexpr int32_t kRight = 2;
inline constexpr int32_t kMiddle = 4;
}  // namespace shortcut_bits
