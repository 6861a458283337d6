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
    if (item.recordIndex < 0) continue;
    indices[count++] = int32_t(i);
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
  nodes.reserve(size_t(count) * 2);
  nodes.resize(1);
  split(indices, count, -1, 0);
}

void LightTreeBuilder::split(int32_t* indices, int32_t count, int32_t parent, int32_t node) {
  nodes[size_t(node)].parent = parent;
  nodes[size_t(node)].item = -1;
  if (count == 1) {
    Item& item = items[size_t(indices[0])];
    Node& n = nodes[size_t(node)];
    n.item = indices[0];
    for (int a = 0; a < 3; ++a) n.centre[a] = item.centre[a];
    n.sizeSqr = squaredDiagonal(item.boxMin, item.boxMax);
    n.firstChild = -1;
    n.count = 1;
    item.leafNode = node;
    return;
  }
  float centreLo[3] = {1e20f, 1e20f, 1e20f}, centreHi[3] = {-1e20f, -1e20f, -1e20f};
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  for (int32_t i = 0; i < count; ++i) {
    const Item& item = items[size_t(indices[i])];
    for (int a = 0; a < 3; ++a) {
      centreLo[a] = std::min(centreLo[a], item.centre[a]);
      centreHi[a] = std::max(centreHi[a], item.centre[a]);
      lo[a] = std::min(lo[a], item.boxMin[a]);
      hi[a] = std::max(hi[a], item.boxMax[a]);
    }
  }
  {
    Node& n = nodes[size_t(node)];
    n.count = count;
    for (int a = 0; a < 3; ++a) n.centre[a] = (lo[a] + hi[a]) * 0.5f;
    n.sizeSqr = squaredDiagonal(lo, hi);
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (centreHi[a] - centreLo[a] > centreHi[axis] - centreLo[axis]) axis = a;
  const float middle = (centreLo[axis] + centreHi[axis]) * 0.5f;

  int32_t left = 0, right = count - 1;
  while (true) {
    while (left <= right && items[size_t(indices[left])].centre[axis] < middle) ++left;
    while (right >= left && items[size_t(indices[right])].centre[axis] >= middle) --right;
    if (left >= right) break;
    std::swap(indices[left], indices[right]);
  }
  int32_t leftCount = left;
  if (leftCount == 0) leftCount = 1;
  if (leftCount == count) leftCount = count - 1;

  const int32_t first = int32_t(nodes.size());
  nodes[size_t(node)].firstChild = first;
  nodes.resize(nodes.size() + 2);
  split(indices, leftCount, node, first);
  split(indices + leftCount, count - leftCount, node, first + 1);
}

}  // namespace zvdx
