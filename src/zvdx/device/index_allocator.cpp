/*
 * Issues fresh indices from 0 upwards only when the free stack is empty; highest is never lowered
 * here.
 */
#include "zvdx/device/index_allocator.h"

#include <algorithm>

namespace zvdx {

int IndexAllocator::allocate() {
  ++live;
  if (freeIndices.count == 0) {
    highest = next;
    return next++;
  }
  const int index = freeIndices.items[--freeIndices.count];
  highest = std::max(highest, index);
  return index;
}

}  // namespace zvdx
