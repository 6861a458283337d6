#pragma once
// STAND-INS: the least of the overlay renderers that the core calls, until
// that subsystem exists. They keep the operations and members the core
// uses. Replace this file (and tovira_core_standins.cpp) by the real headers
// when they land.
#include <cstdint>

namespace zvdx {

class CommandWrapper;
class RasterPassContext;

// Stand-in of the raster gizmo renderer: its size and switches only.
class RasterGizmosRenderer {
 public:
  void init(CommandWrapper* wrapper, RasterPassContext* context, int width, int height) {
    this->width = width;
    this->height = height;
  }
  bool createBuffers(bool offline) {
    hasBuffers = true;
    return true;
  }
  int32_t width = 0;
  int32_t height = 0;
  bool suspended = false;
  bool hasBuffers = false;
  void* idTexture = nullptr;
  void* overlay = nullptr;
};

// The NVIDIA driver version for device 0's adapter, 0 when it cannot be read
// (the vendor library is not on this machine).
uint32_t nvidiaDriverVersion();

}  // namespace zvdx
