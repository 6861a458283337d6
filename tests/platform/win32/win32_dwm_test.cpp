// The window-manager attribute call without a window it may mark: unknown
// attributes and sizes, a null handle and a missing display fail, each with
// its own code. Marking real windows is checked under a display server by
// the widget library's tests.
#include "platform/win32/win32_dwm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

TEST(Win32Dwm, CallsThatCannotReachAWindowFailWithTheirCode) {
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  struct Case {
    const char* what;
    uintptr_t window;
    win32::DWORD attribute;
    win32::DWORD size;
    bool withDisplay;
    win32::HRESULT expected;
  };
  const uintptr_t someWindow = 0x3a00007;
  const Case cases[] = {
      {"a null handle, the current attribute", 0, 20, 4, true, win32::DWM_E_HANDLE},
      {"a null handle, the older attribute", 0, 19, 4, true, win32::DWM_E_HANDLE},
      {"another attribute", someWindow, 33, 4, true, win32::DWM_E_INVALIDARG},
      {"a value of 8 bytes", someWindow, 20, 8, true, win32::DWM_E_INVALIDARG},
      {"no display to ask", someWindow, 20, 4, false, win32::DWM_E_NO_DISPLAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.withDisplay) unsetenv("DISPLAY");
    const uint64_t value = 1;
    EXPECT_EQ(win32::DwmSetWindowAttribute(reinterpret_cast<win32::HWND>(c.window), c.attribute, &value, c.size),
              c.expected);
    if (!c.withDisplay && display) setenv("DISPLAY", savedDisplay.c_str(), 1);
  }
  EXPECT_EQ(win32::DwmSetWindowAttribute(reinterpret_cast<win32::HWND>(someWindow), 20, nullptr, 4),
            win32::DWM_E_INVALIDARG)
      << "no value";
}

}  // namespace
