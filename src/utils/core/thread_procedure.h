#pragma once
// A long-running procedure that occupies one pool thread until it returns
// (control threads, the scene-deletion thread, job-queue workers).
#include <cstdint>

namespace ZUtils {

class ThreadProcedure {
 public:
  virtual ~ThreadProcedure() = default;
  virtual void run(uint64_t param) = 0;
  // The pool names its thread after this while the procedure runs.
  virtual const char* getName() { return nullptr; }
};

}  // namespace ZUtils
