#pragma once
// Asks the window manager for a dark title bar on a native window, right
// after the window was created: the home window, the main window, the
// dialogs and the tool windows call it.
#include <cstdint>

// `nativeWindow` is the window's id (QWidget::winId). Tries the current
// dark-mode attribute, then the older one when that fails; a window manager
// that cannot be asked leaves the window as it was.
void setDarkTitleBar(uintptr_t nativeWindow);
