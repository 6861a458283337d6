#pragma once
// One node of the light tree over the positioned lights (t17, 24 bytes).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLLightTreeNode {
  // A leaf: its light record (0 or more). An inner node: ~firstChild; the
  // children are firstChild and firstChild + 1.
  int32_t lightIdx;
  int32_t parentIdx;  // -1 for the root
  float pos[3];       // centre of the node's box
  float sizeSqr;      // squared diagonal of the node's box
};
static_assert(sizeof(HLSLLightTreeNode) == 24);
static_assert(offsetof(HLSLLightTreeNode, parentIdx) == 4);
static_assert(offsetof(HLSLLightTreeNode, pos) == 8);
static_assert(offsetof(HLSLLightTreeNode, sizeSqr) == 20);

}  // namespace zvdx
