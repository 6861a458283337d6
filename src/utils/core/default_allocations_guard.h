#pragma once
// Keeps the runtime allocator's default-allocations setting of the calling
// thread as it was on entry to a scope, whatever the scope sets.
#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

class DefaultAllocationsGuard {
 public:
  DefaultAllocationsGuard() : saved_(zorv::defaultAllocations()) {}
  ~DefaultAllocationsGuard() { zorv::setDefaultAllocations(saved_); }
  DefaultAllocationsGuard(const DefaultAllocationsGuard&) = delete;
  DefaultAllocationsGuard& operator=(const DefaultAllocationsGuard&) = delete;

 private:
  int saved_;
};

}  // namespace ZUtils
