/*
 * Accepts oriented boxes one at a time and turns away each that touches a box accepted earlier, so
 * the order of instances decides which survive. Accepted boxes live in a binary tree of
 * axis-aligned bounds that grows with each insertion: a query descends through overlapping bounds
 * and runs the exact test in the leaves, then an insertion widens one path and may split its leaf.
 * A node's `first` is either the index of two adjacent children or, when negative, a leaf list
 * index under the top bit. Queries share one work stack, so a filter serves one thread at a time.
 */
#include "scatter/collision_avoidance_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "scatter/instance_filter.h"

namespace Ostrel::Scatter {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Volumes in double precision: finite float bounds never overflow.
double volumeOf(const BoundingBox<Pos>& b) {
  // Infinity keeps an empty box from ever looking like the cheapest choice in the cost
  // comparisons.
  if (b.isEmpty()) return kInfinity;
  return (double(b.max.x) - b.min.x) * (double(b.max.y) - b.min.y) * (double(b.max.z) - b.min.z);
}

bool isFinite(const BoundingBox<Pos>& b) {
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(b.min[k]) || !std::isfinite(b.max[k])) return false;
  return true;
}

BoundingBox<Pos> unionOf(const BoundingBox<Pos>& a, const BoundingBox<Pos>& b) {
  BoundingBox<Pos> u = a;
  u.add(b);
  return u;
}

}  // namespace

// Encloses the rotated box in world axes. With half extents (1, 1, 1) turned 45 degrees about Z,
// the reach along X is 0.707 + 0.707 = 1.414, plus the padding.
BoundingBox<Pos> worldBounds(const OrientedBoundingBox& box) {
  const Dir& h = box.halfExtents;
  BoundingBox<Pos> out;
  for (int r = 0; r < 3; ++r) {
    // The farthest corner along row r is centre + sum |R[r][k]|·h_k.
    const double e = std::fabs(double(box.rotation[r].x)) * h.x + std::fabs(double(box.rotation[r].y)) * h.y +
                     std::fabs(double(box.rotation[r].z)) * h.z;
    // A little room beyond the corners: the exact test counts boxes a
    // rounding error apart as touching, and the tree must not part them.
    const double pad = 1e-5 * (double(h.x) + h.y + h.z) + 1e-6 * std::fabs(double(box.centre[r]));
    const double c = box.centre[r];
    // Narrowing to float can round inward, so each bound moves one more float outward.
    out.min[r] = std::nextafter(float(c - e - pad), -std::numeric_limits<float>::infinity());
    out.max[r] = std::nextafter(float(c + e + pad), std::numeric_limits<float>::infinity());
  }
  return out;
}

CollisionAvoidanceFilter::CollisionAvoidanceFilter(int32_t minLeafSize, int32_t maxLeafSize,
                                                   int32_t medianSplitMinimum, bool costSplit)
    : m_minLeafSize(minLeafSize),
      m_maxLeafSize(maxLeafSize),
      m_medianSplitMinimum(medianSplitMinimum),
      m_costSplit(costSplit) {
  m_stack.reserve(300);
}

// True means the box was kept and is now an obstacle for later ones; false leaves the tree as it
// was. The instance itself plays no part in the decision.
bool CollisionAvoidanceFilter::filterOrModify(const InstanceData&, const OrientedBoundingBox& box) {
  // All three half extents must be tiny for a rejection here, so a flat plate such as (1, 1, 0)
  // still goes through the collision test.
  const Dir& h = box.halfExtents;
  // A box without extent collides with everything.
  if (box.isEmpty() || (std::fabs(h.x) <= 1e-4f && std::fabs(h.y) <= 1e-4f && std::fabs(h.z) <= 1e-4f))
    return false;
  const BoundingBox<Pos> bounds = worldBounds(box);
  // Bounds that no node could hold are never accepted.
  if (!isFinite(bounds)) return false;
  if (m_count > 0 && intersectsAny(box, bounds)) return false;
  insert(box, bounds);
  return true;
}

// Skipping a subtree is sound only because every node's bounds enclose all entries below it, which
// insert and split must preserve. The first hit ends the search.
bool CollisionAvoidanceFilter::intersectsAny(const OrientedBoundingBox& box, const BoundingBox<Pos>& bounds) const {
  if (m_nodes.empty()) return false;
  m_stack.clear();
  m_stack.push_back(0);
  while (!m_stack.empty()) {
    const Node& node = m_nodes[size_t(m_stack.back())];
    m_stack.pop_back();
    if (node.first < 0) {
      // The bounds first: the exact test only where they touch.
      for (const Entry& e : m_leaves[size_t(uint32_t(node.first) & ~kLeafBit)])
        if (e.bounds.overlaps(bounds) && e.box.intersects(box)) return true;
      continue;
    }
    for (const int32_t child : {node.first, node.first + 1})
      if (m_nodes[size_t(child)].bounds.overlaps(bounds)) m_stack.push_back(child);
  }
  return false;
}

void CollisionAvoidanceFilter::insert(const OrientedBoundingBox& box, const BoundingBox<Pos>& bounds) {
  if (m_count == 0) {
    m_leaves.clear();
    m_nodes.clear();
    m_leaves.emplace_back().push_back(Entry{box, 0, bounds});
    m_count = 1;
    // The -1 is a placeholder that merely reads as a leaf; split replaces it with the real leaf
    // index or with children.
    m_nodes.push_back(Node{-1, bounds});
    split(0, 0, bounds);
    return;
  }
  // The root grows here and each chosen child grows in the loop, so the whole path encloses the
  // new box before it is stored.
  m_nodes[0].bounds.add(bounds);
  int32_t at = 0;
  while (m_nodes[size_t(at)].first >= 0) {
    const int32_t first = m_nodes[size_t(at)].first;
    BoundingBox<Pos> grown[2];
    double cost[2];
    for (int c = 0; c < 2; ++c) {
      const BoundingBox<Pos>& b = m_nodes[size_t(first + c)].bounds;
      grown[c] = unionOf(b, bounds);
      // The cost is the volume a child would gain: growing from 8 to 12 costs 4 and from 1 to 2
      // costs 1, so the second child wins. Ties go to the first child.
      cost[c] = b.isEmpty() ? kInfinity : std::max(volumeOf(grown[c]) - volumeOf(b), 0.0);
    }
    const int c = cost[0] > cost[1] ? 1 : 0;
    at = first + c;
    m_nodes[size_t(at)].bounds = grown[c];
  }
  const int32_t leaf = int32_t(uint32_t(m_nodes[size_t(at)].first) & ~kLeafBit);
  m_leaves[size_t(leaf)].push_back(Entry{box, m_count, bounds});
  ++m_count;
  // The limit is the midpoint of the two leaf sizes: with 4 and 8, the seventh entry triggers a
  // split attempt.
  if (int64_t(m_leaves[size_t(leaf)].size()) > (m_minLeafSize + m_maxLeafSize) / 2)
    split(at, leaf, m_nodes[size_t(at)].bounds);
}

// Divides a leaf recursively until the pieces are small enough or not worth splitting. `bounds` is
// taken by value because callers pass a node's own bounds, and appending nodes can move that
// storage.
void CollisionAvoidanceFilter::split(int32_t node, int32_t leaf, BoundingBox<Pos> bounds) {
  m_nodes[size_t(node)].bounds = bounds;
  Stack<Entry>& entries = m_leaves[size_t(leaf)];
  const size_t n = entries.size();
  const auto makeLeaf = [&] { m_nodes[size_t(node)].first = int32_t(kLeafBit | uint32_t(leaf)); };
  if (int64_t(n) <= m_minLeafSize) return makeLeaf();
  const auto sortBy = [&](int axis) {
    std::sort(entries.begin(), entries.end(), [axis](const Entry& a, const Entry& b) {
      return double(a.bounds.min[axis]) + a.bounds.max[axis] < double(b.bounds.min[axis]) + b.bounds.max[axis];
    });
  };

  size_t at = 0;
  if (m_costSplit) {
    double best = kInfinity;
    int bestAxis = -1;
    std::vector<double> right(n);
    for (int axis = 0; axis < 3; ++axis) {
      sortBy(axis);
      BoundingBox<Pos> sweep;
      for (size_t i = n; i-- > 0;) {
        sweep.add(entries[i].bounds);
        // right[i] is the volume around entries i to n - 1, so the forward sweep can price every
        // split position without rescanning.
        right[i] = volumeOf(sweep);
      }
      sweep = BoundingBox<Pos>();
      for (size_t i = 1; i < n; ++i) {
        sweep.add(entries[i - 1].bounds);
        // Each side costs its entry count times its volume. Unit cubes at x = 0, 1, 10 and 11 cost
        // 2 * 2 + 2 * 2 = 8 when split in the middle, but 34 after the first or third.
        const double cost = double(n - i) * right[i] + double(i) * volumeOf(sweep);
        if (cost < best) {
          best = cost;
          bestAxis = axis;
          at = i;
        }
      }
    }
    // Only non-finite costs: no position to split at.
    if (bestAxis < 0) return makeLeaf();
    // `at` counts positions in the winning axis's order, and the entries are still sorted along
    // axis 2 from the last pass.
    if (bestAxis != 2) sortBy(bestAxis);
    // An oversized leaf must split; a smaller one only when it pays. The four cubes above fill a
    // volume of 12, and 8 / 12 + 2 is below 4, so they split.
    if (!(int64_t(n) > m_maxLeafSize || best / volumeOf(bounds) + 2 < double(n))) return makeLeaf();
  } else {
    if (int64_t(n) < m_medianSplitMinimum) return makeLeaf();
    const Pos size = bounds.size();
    // Cuts across the longest side, with ties going to X and then Y.
    sortBy(size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2);
    at = n / 2;
  }

  const int32_t first = int32_t(m_nodes.size());
  // The children are appended as a pair, so this one index finds both. The lower half keeps the
  // old leaf list and only the upper half needs a new one.
  m_nodes[size_t(node)].first = first;
  m_nodes.push_back(Node{});
  m_nodes.push_back(Node{});
  const int32_t second = int32_t(m_leaves.size());
  m_leaves.emplace_back();
  // The leaf stack may have moved.
  Stack<Entry>& lower = m_leaves[size_t(leaf)];
  Stack<Entry>& upper = m_leaves[size_t(second)];
  upper.reserve(n - at);
  for (size_t i = at; i < n; ++i) upper.push_back(std::move(lower[i]));
  lower.erase(at, n);
  BoundingBox<Pos> lowerBounds, upperBounds;
  for (const Entry& e : lower) lowerBounds.add(e.bounds);
  for (const Entry& e : upper) upperBounds.add(e.bounds);
  // Both bounds are computed before this call because the recursion appends leaf lists, after
  // which `lower` and `upper` may no longer be valid references.
  split(first, leaf, lowerBounds);
  split(first + 1, second, upperBounds);
}

// Exempt instances stay without entering the filter, so they neither get removed nor block others.
// An empty `exempt` exempts nothing.
void applyCollisionAvoidance(CollisionAvoidanceFilter& filter, const Function<bool(const InstanceData&)>& exempt,
                             Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes) {
  const size_t n = instances.size();
  if (n == 0) return;
  std::vector<uint8_t> removed(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (exempt && exempt(instances[i])) continue;
    // An instance without a box has no extent.
    removed[i] = i < boxes.size() && filter.filterOrModify(instances[i], boxes[i]) ? 0 : 1;
  }
  Detail::compactMarked(instances, removed.data());
  // Boxes match instances by index, so they are compacted with the same marks; when the counts
  // differ the pairing is lost and the boxes are dropped.
  if (boxes.size() == n)
    Detail::compactMarked(boxes, removed.data());
  else
    boxes.clear();
}

}  // namespace Ostrel::Scatter
