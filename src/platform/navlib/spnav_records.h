#pragma once
// libspnav's event records without its X11 interface: its configuration
// header switches the X11 calls on, and Xlib's macros (None, Bool, Status)
// would reach every unit that includes this. We speak to the daemon over
// its socket only.
#include <spnav_config.h>
#undef SPNAV_USE_X11
#include <spnav.h>

namespace navlib {

// A motion record as the daemon sends it: translation x, y, z and rotation
// about x, y, z in device units, period in milliseconds since the last one.
inline spnav_event motionRecord(int x, int y, int z, int rx, int ry, int rz, unsigned period = 16) {
  spnav_event event{};
  event.motion.type = SPNAV_EVENT_MOTION;
  event.motion.x = x;
  event.motion.y = y;
  event.motion.z = z;
  event.motion.rx = rx;
  event.motion.ry = ry;
  event.motion.rz = rz;
  event.motion.period = period;
  return event;
}

inline spnav_event buttonRecord(int button, bool press) {
  spnav_event event{};
  event.button.type = SPNAV_EVENT_BUTTON;
  event.button.press = press ? 1 : 0;
  event.button.bnum = button;
  return event;
}

}  // namespace navlib
