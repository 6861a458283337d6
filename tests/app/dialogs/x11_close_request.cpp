/*
 * Opens its own display connection, sends the window a WM_PROTOCOLS message asking it to close,
 * and returns false if the connection or the send fails.
 */
#include "x11_close_request.h"

#include <X11/Xlib.h>

bool sendX11CloseRequest(unsigned long window) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(window);
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, Window(window), False, NoEventMask, &e) != 0;
  XCloseDisplay(x);
  return sent;
}
