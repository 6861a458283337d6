#pragma once
// Hands out small integer indices, reusing the most recently returned one
// first. Owners return an index by pushing it on `freeIndices` and
// lowering `live`.
#include <cstdint>

#include "utils/core/table.h"

namespace zvdx {

class IndexAllocator {
 public:
  int allocate();

  ZUtils::Table<int> freeIndices;  // used as a stack
  int32_t live = 0;
  int32_t next = 0;
  int32_t highest = -1;
};

}  // namespace zvdx
