#include "platform/win32/win32_dwm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>

namespace win32 {

namespace {

// Set by the error handler while a call waits for the server's answers.
int g_xError = 0;

int rememberError(Display*, XErrorEvent* event) {
  g_xError = event->error_code;
  return 0;
}

}  // namespace

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
  if (attribute != DWMWA_USE_IMMERSIVE_DARK_MODE && attribute != DWMWA_USE_IMMERSIVE_DARK_MODE_OLD)
    return DWM_E_INVALIDARG;
  if (!value || size != 4) return DWM_E_INVALIDARG;
  if (!window) return DWM_E_HANDLE;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return DWM_E_NO_DISPLAY;
  uint32_t on = 0;
  std::memcpy(&on, value, 4);
  const auto id = ::Window(reinterpret_cast<uintptr_t>(window));

  g_xError = 0;
  XErrorHandler previous = XSetErrorHandler(&rememberError);
  // Only a window of the display's own clients: the root window and the
  // server's resources are not ours to mark.
  XWindowAttributes attributes;
  const bool known = XGetWindowAttributes(display, id, &attributes) != 0 && g_xError == 0 &&
                     id != attributes.root;
  if (known) {
    const Atom property = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    if (on) {
      const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
      static const char kDark[] = "dark";
      XChangeProperty(display, id, property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kDark), int(sizeof kDark - 1));
    } else {
      XDeleteProperty(display, id, property);
    }
    XSync(display, False);
  }
  const int error = g_xError;
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return known && error == 0 ? DWM_S_OK : DWM_E_HANDLE;
}

}  // namespace win32
