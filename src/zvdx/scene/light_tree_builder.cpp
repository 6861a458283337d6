/*
 * Builds a binary tree over the items' boxes by halving the range of their centres. The caller
 * resets to a count, fills the items, then builds: the usable items are gathered, and a recursion
 * partitions them downwards and merges boxes on the way back up. Nodes and the scratch boxes share
 * one index, six floats per box, with the root at 0. Leaves and items refer to each other by
 * index.
 */
#include "zvdx/scene/light_tree_builder.h"

#include <algorithm>
#include <memory>

namespace zvdx {
namespace {

float squaredDiagonal(const float lo[3], const float hi[3]) {
  float s = 0.0f;
  for (int a = 0; a < 3; ++a) s += (hi[a] - lo[a]) * (hi[a] - lo[a]);
  return s;
}

}  // namespace

void LightTreeBuilder::reset(int32_t count) {
  items.assign(size_t(std::max(count, 0)), Item{});
  nodes.clear();
}

void LightTreeBuilder::build() {
  nodes.clear();
  if (items.empty()) return;
  // Small trees keep their index array on the stack.
  constexpr size_t kStackItems = 1024;
  int32_t onStack[kStackItems];
  std::unique_ptr<int32_t[]> onHeap;
  int32_t* indices = onStack;
  if (items.size() >= kStackItems) {
    onHeap = std::make_unique<int32_t[]>(items.size());
    indices = onHeap.get();
  }
  int32_t count = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    // Items with a negative recordIndex get no leaf, and their leafNode is not written.
    if (item.recordIndex < 0) continue;
    indices[count++] = int32_t(i);
    // A box inverted on some axis is stretched to contain the centre the caller set: 1e20 to -1e20
    // with centre 3 becomes 3 to 3. Otherwise the centre is recomputed from the box.
    const bool valid = item.boxMin[0] <= item.boxMax[0] && item.boxMin[1] <= item.boxMax[1] &&
                       item.boxMin[2] <= item.boxMax[2];
    for (int a = 0; a < 3; ++a) {
      if (valid) {
        item.centre[a] = (item.boxMin[a] + item.boxMax[a]) * 0.5f;
      } else {
        item.boxMin[a] = std::min(item.boxMin[a], item.centre[a]);
        item.boxMax[a] = std::max(item.boxMax[a], item.centre[a]);
      }
    }
  }
  if (count == 0) return;
  // A tree with n leaves, each inner node having two children, has 2n - 1 nodes, so this reserve
  // covers them all. The root must exist before the split writes to it.
  nodes.reserve(size_t(count) * 2);
  nodes.resize(1);
  m_boxes.assign(size_t(count) * 12, 0.0f);
  split(indices, count, -1, 0);
  m_boxes.clear();
}

void LightTreeBuilder::split(int32_t* indices, int32_t count, int32_t parent, int32_t node) {
  if (count <= 0) return;
  if (m_boxes.size() < (nodes.size() + size_t(count) * 2) * 6) m_boxes.resize((nodes.size() + size_t(count) * 2) * 6);
  // Centres are copied next to the item index, so partitioning swaps small entries and leaves the
  // items in place.
  std::vector<Entry> entries(static_cast<size_t>(count));
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  for (int32_t i = 0; i < count; ++i) {
    Entry& e = entries[size_t(i)];
    e.item = indices[i];
    for (int a = 0; a < 3; ++a) {
      e.centre[a] = items[size_t(indices[i])].centre[a];
      lo[a] = std::min(lo[a], e.centre[a]);
      hi[a] = std::max(hi[a], e.centre[a]);
    }
  }
  splitWithin(entries.data(), count, parent, node, lo, hi);
  // The indices end in the order the partitions left them.
  for (int32_t i = 0; i < count; ++i) indices[i] = entries[size_t(i)].item;
}

// Needs at least one entry, an existing node and the exact bounds of the entries' centres. Centres
// 0, 1 and 10 on the longest axis split at 5 into {0, 1} and {10}.
void LightTreeBuilder::splitWithin(Entry* entries, int32_t count, int32_t parent, int32_t node,
                                   const float centreLo[3], const float centreHi[3]) {
  nodes[size_t(node)].parent = parent;
  nodes[size_t(node)].item = -1;
  if (count == 1) {
    Item& item = items[size_t(entries[0].item)];
    Node& n = nodes[size_t(node)];
    float* box = &m_boxes[size_t(node) * 6];
    n.item = entries[0].item;
    for (int a = 0; a < 3; ++a) {
      n.centre[a] = item.centre[a];
      box[a] = item.boxMin[a];
      box[3 + a] = item.boxMax[a];
    }
    n.sizeSqr = squaredDiagonal(item.boxMin, item.boxMax);
    n.firstChild = -1;
    n.count = 1;
    item.leafNode = node;
    return;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (centreHi[a] - centreLo[a] > centreHi[axis] - centreLo[axis]) axis = a;
  const float middle = (centreLo[axis] + centreHi[axis]) * 0.5f;

  // Partition in place, gathering each side's centre bounds on the way.
  float leftLo[3] = {1e20f, 1e20f, 1e20f}, leftHi[3] = {-1e20f, -1e20f, -1e20f};
  float rightLo[3] = {1e20f, 1e20f, 1e20f}, rightHi[3] = {-1e20f, -1e20f, -1e20f};
  const auto grow = [](float lo[3], float hi[3], const Entry& e) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], e.centre[a]);
      hi[a] = std::max(hi[a], e.centre[a]);
    }
  };
  int32_t left = 0, right = count - 1;
  // Each entry is added to one side's bounds as an index passes it; a swapped pair is passed in
  // the next round. At the end left is the size of the left side.
  while (true) {
    while (left <= right && entries[left].centre[axis] < middle) grow(leftLo, leftHi, entries[left++]);
    while (right >= left && entries[right].centre[axis] >= middle) grow(rightLo, rightHi, entries[right--]);
    if (left >= right) break;
    std::swap(entries[left], entries[right]);
  }
  int32_t leftCount = left;
  if (leftCount == 0 || leftCount == count) {
    // Every centre fell on one side: one entry goes to the other.
    leftCount = leftCount == 0 ? 1 : count - 1;
    // The bounds gathered above describe the old division, so they start again. With both sides
    // non-empty the recursion always shrinks and ends.
    for (int a = 0; a < 3; ++a) {
      leftLo[a] = rightLo[a] = 1e20f;
      leftHi[a] = rightHi[a] = -1e20f;
    }
    for (int32_t i = 0; i < count; ++i)
      i < leftCount ? grow(leftLo, leftHi, entries[i]) : grow(rightLo, rightHi, entries[i]);
  }

  // Siblings are allocated together, so firstChild alone finds both.
  const int32_t first = int32_t(nodes.size());
  nodes[size_t(node)].firstChild = first;
  nodes[size_t(node)].count = count;
  nodes.resize(nodes.size() + 2);
  if (m_boxes.size() < nodes.size() * 6) m_boxes.resize(nodes.size() * 6);
  splitWithin(entries, leftCount, node, first, leftLo, leftHi);
  splitWithin(entries + leftCount, count - leftCount, node, first + 1, rightLo, rightHi);

  // The node's box is the union of its children's: the union of its items' boxes.
  float* box = &m_boxes[size_t(node) * 6];
  const float* a = &m_boxes[size_t(first) * 6];
  const float* b = &m_boxes[size_t(first + 1) * 6];
  // References are taken only after the recursion, since resizing the vectors could invalidate
  // earlier ones. The centre is the middle of the merged box, not the mean of the item centres: 0
  // to 1 and 9 to 12 give 6.
  Node& n = nodes[size_t(node)];
  for (int k = 0; k < 3; ++k) {
    box[k] = std::min(a[k], b[k]);
    box[3 + k] = std::max(a[3 + k], b[3 + k]);
    n.centre[k] = (box[k] + box[3 + k]) * 0.5f;
  }
  n.sizeSqr = squaredDiagonal(box, box + 3);
}

}  // namespace zvdx
