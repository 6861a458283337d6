/*
 * Hashes the whole packed key in one fixed-length call with seed 0.
 */
#include "zvdx/scene/graph_slot_ref.h"

#include "utils/core/lookup3.h"

namespace ZUtils {

uint32_t DefaultHash<zvdx::GraphSlotRef>::operator()(const zvdx::GraphSlotRef& ref) const {
  return hashlittleFixed<sizeof(zvdx::GraphSlotRef)>(&ref, 0);
}

}  // namespace ZUtils
