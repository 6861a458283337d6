#pragma once
// Counted start-up and shut-down of the scatter engine: the first start-up of
// the process starts its libraries, the last shut-down stops them. Every hub
// starts it when built and shuts it down when destroyed.
#include <cstdint>

namespace Ostrel {

class Scatter {
 public:
  static void startup();
  // A shut-down without a matching start-up is ignored.
  static void shutdown();
  // Start-ups not yet matched by a shut-down.
  static int32_t startupCount();
};

}  // namespace Ostrel
