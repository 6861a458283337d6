#pragma once
// Global indices of UV-set names: geometry tasks ask for them concurrently
// while meshes are read, so the registry keeps its own lock.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "utils/core/critical_section.h"

namespace zvdx {

class UVSetRegistry {
 public:
  // -1 for a null or empty name; a new name takes the next index from 0.
  int32_t getIndex(const char* name);
  int32_t count();
  void clear();

 private:
  ZUtils::CriticalSection m_lock;
  std::unordered_map<std::string, int32_t> m_indices;
};

}  // namespace zvdx
