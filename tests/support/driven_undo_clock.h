#pragma once
// The undo clock running ahead of the tick count by as much as the test lets
// pass, so that a test moves past the merge window or through a camera
// change without waiting for the time; the tick count again once it goes.
#include <cstdint>

#include "app/project/undo_clock.h"
#include "platform/win32/win32_sync.h"

namespace testsupport {

class DrivenUndoClock {
 public:
  DrivenUndoClock() {
    ahead() = 0;
    setUndoClock([] { return int64_t(win32::GetTickCount64()) + ahead(); });
  }
  ~DrivenUndoClock() { setUndoClock(nullptr); }
  DrivenUndoClock(const DrivenUndoClock&) = delete;
  DrivenUndoClock& operator=(const DrivenUndoClock&) = delete;

  void pass(int64_t milliseconds) const { ahead() += milliseconds; }

 private:
  static int64_t& ahead() {
    static int64_t value = 0;
    return value;
  }
};

}  // namespace testsupport
