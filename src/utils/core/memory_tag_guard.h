#pragma once
// Accounts the allocations of a scope under one memory tag of the renderer
// runtime's allocator, for the calling thread.
#include <cstdint>

namespace ZUtils {

class MemoryTagGuard {
 public:
  explicit MemoryTagGuard(uint64_t tag);
  ~MemoryTagGuard();

  MemoryTagGuard(const MemoryTagGuard&) = delete;
  MemoryTagGuard& operator=(const MemoryTagGuard&) = delete;

 private:
  uint64_t m_tag;
};

}  // namespace ZUtils
