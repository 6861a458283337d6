#include "zvdx/scene/graph_slot_ref.h"

#include "utils/core/lookup3.h"

namespace ZUtils {

uint32_t DefaultHash<zvdx::Graph::SlotRef>::operator()(const zvdx::Graph::SlotRef& ref) const {
  return hashlittleFixed<sizeof(zvdx::Graph::SlotRef)>(&ref, 0);
}

}  // namespace ZUtils
