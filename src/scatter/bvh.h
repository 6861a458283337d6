#pragma once
// A binary tree of axis-aligned boxes over planar (Bvh<Vector2>) or spatial
// (Bvh<Pos>) records, built with median splits and queried lock-free from
// many threads. A record type supplies its box through a free function
// boxOf(record) -> Bvh<Point>::Box.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/scheduler.h"

namespace Ostrel {

// A ray or a line for tree queries: the points origin + t·direction with t
// in [tMin, tMax].
struct LimitedRay {
  Pos origin;
  Dir direction;
  float tMin = -std::numeric_limits<float>::infinity();
  float tMax = std::numeric_limits<float>::infinity();
};

namespace Detail {

template <class Point>
struct BvhAxes;
template <>
struct BvhAxes<Vector2> {
  static constexpr int kCount = 2;
  static Vector2 make(const float (&v)[2]) { return {v[0], v[1]}; }
};
template <>
struct BvhAxes<Pos> {
  static constexpr int kCount = 3;
  static Pos make(const float (&v)[3]) { return {v[0], v[1], v[2]}; }
};

}  // namespace Detail

template <class Point>
class Bvh {
  using Axes = Detail::BvhAxes<Point>;
  static constexpr int kAxes = Axes::kCount;

 public:
  static constexpr uint32_t kLeafBit = 0x80000000u;

  struct Box {
    static constexpr float kInf = std::numeric_limits<float>::infinity();
    Point min = filled(kInf), max = filled(-kInf);
    void add(const Point& p) {
      float lo[kAxes], hi[kAxes];
      for (int a = 0; a < kAxes; ++a) {
        lo[a] = std::min(min[a], p[a]);
        hi[a] = std::max(max[a], p[a]);
      }
      min = Axes::make(lo);
      max = Axes::make(hi);
    }
    void add(const Box& b) {
      add(b.min);
      add(b.max);
    }
    bool contains(const Point& p) const {
      for (int a = 0; a < kAxes; ++a)
        if (!(min[a] <= p[a] && p[a] <= max[a])) return false;
      return true;
    }
    float extent(int axis) const { return max[axis] - min[axis]; }

   private:
    static Point filled(float v) {
      float c[kAxes];
      std::fill(c, c + kAxes, v);
      return Axes::make(c);
    }
  };

  struct Node {
    uint32_t first = 0;  // left child, or kLeafBit | first entry
    Box box;
    bool isLeaf() const { return (first & kLeafBit) != 0; }
  };

  // Replaces the tree with one over `records`; a range of at most
  // `leafSize` records becomes a leaf.
  template <class Record>
  void build(const Stack<Record>& records, int32_t leafSize) {
    build(
        records.size(), [&](size_t i) { return boxOf(records[i]); }, leafSize);
  }
  // The same over `count` records whose boxes `boxAt(i)` gives.
  template <class BoxAt>
  requires std::is_invocable_r_v<Box, BoxAt, size_t>
  void build(size_t count, BoxAt&& boxAt, int32_t leafSize) {
    m_nodes.clear();
    m_entries.clear();
    m_nodes.push_back(Node{});
    Stack<Item> items;
    items.resize(count);
    for (size_t i = 0; i < count; ++i) {
      items[i].index = uint32_t(i);
      items[i].box = boxAt(i);
      m_nodes[0].box.add(items[i].box);
    }
    buildFrom(items, std::max(1, leafSize));
    m_entries.reserve(items.size());
    for (const Item& item : items) m_entries.push_back(item.index);
  }

  const Stack<Node>& nodes() const { return m_nodes; }
  // Record indices in leaf order; a leaf's last one has kLeafBit set.
  const Stack<uint32_t>& entries() const { return m_entries; }

  // Calls f(record index) for every record of every leaf reached through
  // boxes that pass `passes(box)`, right subtrees first, depth first. An
  // f that returns bool ends the walk by returning true.
  template <class Passes, class F>
  void forEachReached(Passes&& passes, F&& f) const {
    if (m_nodes.empty() || !passes(m_nodes[0].box)) return;
    // Grows on demand, so a deep tree never loses a subtree.
    uint32_t fixed[300];
    Stack<uint32_t> more;
    size_t top = 0;
    const auto push = [&](uint32_t n) {
      if (top < 300)
        fixed[top] = n;
      else
        more.push_back(n);
      ++top;
    };
    const auto pop = [&]() {
      --top;
      if (top < 300) return fixed[top];
      const uint32_t n = more.back();
      more.pop_back();
      return n;
    };
    push(0);
    while (top > 0) {
      const Node& node = m_nodes[pop()];
      if (node.isLeaf()) {
        for (size_t e = node.first & ~kLeafBit; e < m_entries.size(); ++e) {
          const int32_t record = int32_t(m_entries[e] & ~kLeafBit);
          if constexpr (std::is_same_v<std::invoke_result_t<F&, int32_t>, bool>) {
            if (f(record)) return;
          } else {
            f(record);
          }
          if (m_entries[e] & kLeafBit) break;
        }
        continue;
      }
      if (passes(m_nodes[node.first].box)) push(node.first);
      if (passes(m_nodes[node.first + 1].box)) push(node.first + 1);
    }
  }

  // The squared distance from p to the box: 0 inside, +infinity for an
  // empty box.
  static double squaredDistance(const Box& b, const Point& p) {
    double sum = 0;
    for (int a = 0; a < kAxes; ++a) {
      const double d = std::max({double(b.min[a]) - double(p[a]), double(p[a]) - double(b.max[a]), 0.0});
      sum += d * d;
    }
    return sum;
  }

  struct Nearest {
    double squaredDistance;
    int32_t index;  // -1 when no record lies within the limit
  };
  // The record nearest to p among those closer than the squared distance
  // `limit`; `distanceOf(record index)` gives a record's squared distance.
  // Subtrees farther than the best so far are skipped, and a record at
  // distance 0 ends the search.
  template <class DistanceOf>
  Nearest nearest(const Point& p, double limit, DistanceOf&& distanceOf) const {
    Nearest best{limit, -1};
    if (m_nodes.empty()) return best;
    struct Pending {
      uint32_t node;
      double distance;
    };
    // Grows on demand: a dropped subtree could hold the nearest record.
    Stack<Pending> stack;
    stack.reserve(300);
    uint32_t node = 0;
    double distance = squaredDistance(m_nodes[0].box, p);
    for (;;) {
      if (distance < best.squaredDistance) {
        const Node& n = m_nodes[node];
        if (!n.isLeaf()) {
          const uint32_t left = n.first, right = n.first + 1;
          const double dl = squaredDistance(m_nodes[left].box, p), dr = squaredDistance(m_nodes[right].box, p);
          // The nearer child next; the second one on a tie.
          if (dl < dr) {
            stack.push_back({right, dr});
            node = left;
            distance = dl;
          } else {
            stack.push_back({left, dl});
            node = right;
            distance = dr;
          }
          continue;
        }
        for (size_t e = n.first & ~kLeafBit; e < m_entries.size(); ++e) {
          const int32_t record = int32_t(m_entries[e] & ~kLeafBit);
          const double d = distanceOf(record);
          if (d < best.squaredDistance) {
            best = {d, record};
            if (d <= 0) return best;
          }
          if (m_entries[e] & kLeafBit) break;
        }
      }
      // The next pending subtree that may still hold something nearer.
      bool found = false;
      while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (next.distance < best.squaredDistance) {
          node = next.node;
          distance = next.distance;
          found = true;
          break;
        }
      }
      if (!found) return best;
    }
  }

  // The records of the leaves whose boxes contain p (bounds included).
  template <class F>
  void forEachCandidate(const Point& p, F&& f) const {
    forEachReached([&p](const Box& b) { return b.contains(p); }, f);
  }

  // The records of the leaves whose boxes the ray crosses (slab test).
  template <class F>
  requires(kAxes == 3) void forEachCandidate(const LimitedRay& ray, F&& f) const {
    forEachReached([&ray](const Box& b) { return crosses(b, ray); }, f);
  }

  // Slab test: a NaN quotient (a zero direction on a slab face) widens the
  // interval instead of closing it.
  static bool crosses(const Box& b, const LimitedRay& ray) requires(kAxes == 3) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    float tNear = -inf, tFar = inf;
    for (int a = 0; a < 3; ++a) {
      const float t1 = (b.min[a] - ray.origin[a]) / ray.direction[a];
      const float t2 = (b.max[a] - ray.origin[a]) / ray.direction[a];
      const float hi = std::isnan(t1) || std::isnan(t2) ? inf : std::max(t1, t2);
      const float lo = std::isnan(t1) || std::isnan(t2) ? -inf : std::min(t1, t2);
      tFar = std::min(tFar, hi);
      tNear = std::max(tNear, lo);
    }
    return tFar >= tNear && tNear <= ray.tMax && tFar >= ray.tMin;
  }

  // The axis a node over `box` splits on: the larger extent in the plane
  // (x on a tie); in space the largest, ties going to the later axis.
  static int splitAxis(const Box& box) {
    if constexpr (kAxes == 2) {
      return box.extent(1) > box.extent(0) ? 1 : 0;
    } else {
      int axis = 0;
      for (int a = 1; a < 3; ++a)
        if (box.extent(a) >= box.extent(axis)) axis = a;
      return axis;
    }
  }

 private:
  struct Item {
    uint32_t index = 0;
    Box box;
  };
  struct Pending {
    uint32_t node;
    uint32_t s, e;
  };

  // Splits node `n` of `nodes` over items [s, e); appends its children and
  // returns true for an inner node.
  static bool split(Stack<Node>& nodes, Stack<Item>& items, uint32_t n, uint32_t s, uint32_t e,
                    int32_t leafSize) {
    if (uint32_t(leafSize) >= e - s) {
      nodes[n].first = kLeafBit | s;
      if (s < e) items[e - 1].index |= kLeafBit;
      return false;
    }
    const int axis = splitAxis(nodes[n].box);
    const auto centre = [axis](const Item& i) { return i.box.min[axis] + i.box.max[axis]; };
    const uint32_t m = (s + e) / 2;
    std::nth_element(items.begin() + s, items.begin() + m, items.begin() + e,
                     [&](const Item& a, const Item& b) { return centre(a) < centre(b); });
    Node left, right;
    for (uint32_t i = s; i < m; ++i) left.box.add(items[i].box);
    for (uint32_t i = m; i < e; ++i) right.box.add(items[i].box);
    nodes[n].first = uint32_t(nodes.size());
    nodes.push_back(left);
    nodes.push_back(right);
    return true;
  }

  // Splits a pending node; for an inner node, its two children to split next.
  static bool splitInto(Stack<Node>& nodes, Stack<Item>& items, const Pending& p, int32_t leafSize,
                        Pending (&children)[2]) {
    if (!split(nodes, items, p.node, p.s, p.e, leafSize)) return false;
    const uint32_t m = (p.s + p.e) / 2, left = nodes[p.node].first;
    children[0] = Pending{left, p.s, m};
    children[1] = Pending{left + 1, m, p.e};
    return true;
  }

  // Builds the subtree of node `n` to the end, right child first.
  static void buildSubtree(Stack<Node>& nodes, Stack<Item>& items, Pending root, int32_t leafSize) {
    Stack<Pending> work;
    work.push_back(root);
    while (!work.empty()) {
      const Pending p = work.back();
      work.pop_back();
      Pending children[2];
      if (!splitInto(nodes, items, p, leafSize, children)) continue;
      work.push_back(children[0]);
      work.push_back(children[1]);
    }
  }

  void buildFrom(Stack<Item>& items, int32_t leafSize) {
    Scheduler* own = Scheduler::getWorkerThreadScheduler();
    Scheduler& scheduler = own ? *own : Scheduler::highPriorityInstance();
    const size_t workers = size_t(std::max(1, scheduler.workerCount()));
    const uint32_t count = uint32_t(items.size());
    if (workers == 1) {
      buildSubtree(m_nodes, items, Pending{0, 0, count}, leafSize);
      return;
    }
    std::deque<Pending> queue{Pending{0, 0, count}};
    while (!queue.empty() && queue.size() < workers) {
      const Pending p = queue.front();
      queue.pop_front();
      Pending children[2];
      if (!splitInto(m_nodes, items, p, leafSize, children)) continue;
      queue.push_back(children[0]);
      queue.push_back(children[1]);
    }
    if (queue.empty()) return;
    // Each pending node is built into its own list, then merged in queue order.
    std::vector<Stack<Node>> subtrees(queue.size());
    parallelFor(
        scheduler, 0, int64_t(queue.size()), 1,
        [&](int64_t q) {
          Stack<Node>& local = subtrees[size_t(q)];
          local.push_back(m_nodes[queue[size_t(q)].node]);
          buildSubtree(local, items, Pending{0, queue[size_t(q)].s, queue[size_t(q)].e}, leafSize);
        },
        TaskPriority::Normal);
    for (size_t q = 0; q < queue.size(); ++q) {
      const Stack<Node>& local = subtrees[q];
      const uint32_t shift = uint32_t(m_nodes.size()) - 1;
      const auto moved = [shift](Node n) {
        if (!n.isLeaf()) n.first += shift;
        return n;
      };
      m_nodes[queue[q].node] = moved(local[0]);
      for (size_t i = 1; i < local.size(); ++i) m_nodes.push_back(moved(local[i]));
    }
  }

  Stack<Node> m_nodes;
  Stack<uint32_t> m_entries;
};

}  // namespace Ostrel
