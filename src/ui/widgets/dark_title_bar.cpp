#include "ui/widgets/dark_title_bar.h"

#include <QGuiApplication>
#include <QString>

#include "platform/win32/win32_dwm.h"

namespace {

// Only the X11 platform's window ids are windows of the display; another
// platform's (offscreen ones are small counters) must never reach it.
win32::HWND windowManagerHandle(uintptr_t nativeWindow) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  return reinterpret_cast<win32::HWND>(nativeWindow);
}

}  // namespace

void setDarkTitleBar(uintptr_t nativeWindow) {
  const win32::HWND window = windowManagerHandle(nativeWindow);
  const uint32_t on = 1;
  if (win32::DwmSetWindowAttribute(window, win32::DWMWA_USE_IMMERSIVE_DARK_MODE, &on, sizeof on) != 0)
    win32::DwmSetWindowAttribute(window, win32::DWMWA_USE_IMMERSIVE_DARK_MODE_OLD, &on, sizeof on);
}
