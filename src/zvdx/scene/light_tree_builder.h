#pragma once
// The light tree over the positioned lights: a binary tree split at the
// middle of the centres' bounds along their longest axis, one leaf per
// light. Lives only while the GPU lights are uploaded.
#include <cstdint>
#include <vector>

namespace zvdx {

class LightTreeBuilder {
 public:
  struct Item {
    float centre[4] = {0, 0, 0, 0};
    int32_t recordIndex = -1;  // relative to the first positioned record; -1 empty
    int32_t leafNode = -1;
    float boxMin[3] = {1e20f, 1e20f, 1e20f};
    float boxMax[3] = {-1e20f, -1e20f, -1e20f};
  };
  struct Node {
    int32_t item = -1;  // -1 for an inner node
    int32_t count = 0;
    int32_t firstChild = -1;  // -1 for a leaf
    int32_t parent = -1;
    float centre[3] = {0, 0, 0};
    float sizeSqr = 0;
  };

  // `count` cleared items, no nodes.
  void reset(int32_t count);
  // The tree over every item with a record index; no nodes without items.
  void build();
  // Splits count indices into node `node`, whose parent is `parent`.
  void split(int32_t* indices, int32_t count, int32_t parent, int32_t node);

  std::vector<Item> items;
  std::vector<Node> nodes;

 private:
  // A centre with its item, what the partition moves: each level reads a
  // contiguous run of these instead of the items.
  struct Entry {
    float centre[3];
    int32_t item;
  };
  // split, with the bounds of the entries' centres known; each node's box is
  // the union of its children's, and the partition gathers the children's
  // centre bounds, so every level reads each entry once.
  void splitWithin(Entry* entries, int32_t count, int32_t parent, int32_t node, const float centreLo[3],
                   const float centreHi[3]);
  std::vector<float> m_boxes;  // per node: minimum and maximum corner, while building
};

}  // namespace zvdx
