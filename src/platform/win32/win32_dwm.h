#pragma once
// Window-manager attributes of top-level windows (DwmSetWindowAttribute),
// for the dark title bar. A window handle here is an X11 window id: the
// attribute becomes the window property that X11 window managers read to
// draw a dark title bar. Each call opens its own connection to the display
// that DISPLAY names. GUI thread only: it swaps Xlib's process-wide error
// handler while it runs.
#include <cstdint>

namespace win32 {

using DWORD = uint32_t;
using HRESULT = int32_t;
using HWND = void*;

inline constexpr HRESULT DWM_S_OK = 0;
inline constexpr HRESULT DWM_E_HANDLE = HRESULT(0x80070006);      // not a window of the display
inline constexpr HRESULT DWM_E_INVALIDARG = HRESULT(0x80070057);  // unknown attribute or size
inline constexpr HRESULT DWM_E_NO_DISPLAY = HRESULT(0x80263001);  // no window manager to ask

// Dark title bars: the attribute's current number, and the one of older systems.
inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE_OLD = 19;

// For the two dark-mode attributes with a 4-byte value: non-zero sets the
// window property "_GTK_THEME_VARIANT" (UTF8_STRING) to "dark", zero removes
// it. A null handle and a window the display does not know fail with
// DWM_E_HANDLE, no display with DWM_E_NO_DISPLAY, anything else with
// DWM_E_INVALIDARG; a failed call changes nothing.
HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size);

}  // namespace win32
