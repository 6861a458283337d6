#pragma once
// What a window manager sends to a window when its close button is pressed
// (WM_DELETE_WINDOW), through the display DISPLAY names. Apart from the
// tests' batches: Xlib's macros would reach every file after it.
bool sendX11CloseRequest(unsigned long window);
