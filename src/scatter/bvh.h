#pragma once
// A binary tree of axis-aligned boxes over planar records, built with median
// splits and queried lock-free from many threads. A record type supplies its
// box through a free function boxOf(record) -> Bvh<Vector2>::Box.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/scheduler.h"

namespace Ostrel {

template <class Point>
class Bvh;

template <>
class Bvh<Vector2> {
 public:
  static constexpr uint32_t kLeafBit = 0x80000000u;

  struct Box {
    static constexpr float kInf = std::numeric_limits<float>::infinity();
    Vector2 min{kInf, kInf}, max{-kInf, -kInf};
    void add(const Vector2& p) {
      min = Vector2(std::min(min.x, p.x), std::min(min.y, p.y));
      max = Vector2(std::max(max.x, p.x), std::max(max.y, p.y));
    }
    void add(const Box& b) {
      add(b.min);
      add(b.max);
    }
    bool contains(const Vector2& p) const {
      return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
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
    m_nodes.clear();
    m_entries.clear();
    m_nodes.push_back(Node{});
    Stack<Item> items;
    items.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      items[i].index = uint32_t(i);
      items[i].box = boxOf(records[i]);
      m_nodes[0].box.add(items[i].box);
    }
    buildFrom(items, std::max(1, leafSize));
    m_entries.reserve(items.size());
    for (const Item& item : items) m_entries.push_back(item.index);
  }

  const Stack<Node>& nodes() const { return m_nodes; }
  // Record indices in leaf order; a leaf's last one has kLeafBit set.
  const Stack<uint32_t>& entries() const { return m_entries; }

  // Calls f(record index) for every record of every leaf whose path of
  // boxes contains p, right subtrees first, depth first.
  template <class F>
  void forEachCandidate(const Vector2& p, F&& f) const {
    if (m_nodes.empty() || !m_nodes[0].box.contains(p)) return;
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
          f(int32_t(m_entries[e] & ~kLeafBit));
          if (m_entries[e] & kLeafBit) break;
        }
        continue;
      }
      if (m_nodes[node.first].box.contains(p)) push(node.first);
      if (m_nodes[node.first + 1].box.contains(p)) push(node.first + 1);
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
    const Box box = nodes[n].box;
    const bool alongY = box.max.y - box.min.y > box.max.x - box.min.x;
    const auto centre = [alongY](const Item& i) {
      return alongY ? i.box.min.y + i.box.max.y : i.box.min.x + i.box.max.x;
    };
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
