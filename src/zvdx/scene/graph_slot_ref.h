#pragma once
// The scene graph's resolved slot reference, the key of the graph's map from
// slot references to connection lists. The graph itself grows around it.
#include <cstdint>

#include "utils/core/default_hash.h"
#include "utils/core/interned_string.h"
#include "zvdx/scene/graph.h"

namespace zvdx {

// 21 bytes without padding: the key is hashed byte for byte.
#pragma pack(push, 1)
struct Graph::SlotRef {
  int32_t nodeType = 0;
  int32_t nodeId = 0;
  // Slot name in the graph's slot-name table; its id is the slot index, -1
  // for the node itself.
  ZUtils::InternedString slotName;

  int32_t slotIndex() const { return slotName.id(); }

  // Node type, node id, table and slot index; the flag is not compared.
  bool operator==(const SlotRef& o) const {
    return nodeType == o.nodeType && nodeId == o.nodeId && slotName.table() == o.slotName.table() &&
           slotName.id() == o.slotName.id();
  }
};
#pragma pack(pop)
static_assert(sizeof(Graph::SlotRef) == 21);

}  // namespace zvdx

namespace ZUtils {

// lookup3 over all 21 bytes, the flag included.
template <>
struct DefaultHash<zvdx::Graph::SlotRef> {
  uint32_t operator()(const zvdx::Graph::SlotRef& ref) const;
};

}  // namespace ZUtils
