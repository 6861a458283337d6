#pragma once
// The side interfaces of texture buffers, reached through newInterface. A
// buffer that offers one answers with a sub-object of its own.
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"

namespace ZUtils {

class TimeTracker;

class BmpFloatBufCheckPixels : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_BMPFLOATBUF_CHECK_PIXELS)
  // 1 when every pixel is opaque; 0 also when the buffer cannot tell.
  virtual int checkOpacity() = 0;
  // 1 when R, G and B agree in every pixel; 0 also when it cannot tell.
  virtual int checkIfMonochrome() = 0;
};

class TimeTrackerAccessInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_TIME_TRACKER_ACCESS_PLUGIN)
  // Borrowed; the buffer keeps the pointer.
  virtual void setTimeTracker(TimeTracker* tracker) = 0;
  virtual TimeTracker* getTimeTracker() = 0;
};

}  // namespace ZUtils
