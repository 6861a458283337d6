#pragma once
// The scene graph's resolved slot reference (`Graph::SlotRef`), the key of
// the graph's maps from slots to connection lists and observers.
#include <cstdint>

#include "utils/core/default_hash.h"
#include "utils/core/interned_string.h"

namespace zvdx {

// 21 bytes without padding: the key is hashed byte for byte.
#pragma pack(push, 1)
struct GraphSlotRef {
  int32_t nodeType = 0;
  int32_t nodeId = 0;
  // Slot name in the graph's slot-name table; its id is the slot index, -1
  // for the node itself.
  ZUtils::InternedString slotName;

  int32_t slotIndex() const { return slotName.id(); }

  // Node type, node id, table and slot index; the flag is not compared.
  bool operator==(const GraphSlotRef& o) const {
    return nodeType == o.nodeType && nodeId == o.nodeId && slotName.table() == o.slotName.table() &&
           slotName.id() == o.slotName.id();
  }
};
#pragma pack(pop)
static_assert(sizeof(GraphSlotRef) == 21);

}  // namespace zvdx

namespace ZUtils {

// lookup3 over all 21 bytes, the flag included.
template <>
struct DefaultHash<zvdx::GraphSlotRef> {
  uint32_t operator()(const zvdx::GraphSlotRef& ref) const;
};

}  // namespace ZUtils
