#pragma once
// Collision avoidance: an instance is kept only when its oriented box meets
// no box accepted before it. The accepted boxes sit in a tree of
// axis-aligned bounds that grows with every insertion, so each test visits
// only the neighbourhood of the new box.
#include <cstdint>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/entity.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/oriented_bounding_box.h"
#include "scatter/config/scatter_api.h"
#include "scatter/scatter_records.h"

namespace Ostrel::Scatter {

// Keeps (true) or removes one item, given what it is tested with; it may
// change the item or itself.
template <class T, class With>
class IFilterOrModifier : public Polymorphic {
 public:
  ~IFilterOrModifier() override = default;
  virtual bool filterOrModify(T& item, With& with) = 0;
};

// The world bounds of a box: the component-wise extremes of its corners.
OSTREL_SCATTER_API BoundingBox<Pos> worldBounds(const OrientedBoundingBox& box);

class OSTREL_SCATTER_API CollisionAvoidanceFilter final
    : public IFilterOrModifier<const InstanceData, const OrientedBoundingBox> {
 public:
  struct Entry {
    OrientedBoundingBox box;
    int32_t insertion = 0;
    BoundingBox<Pos> bounds;  // of the box, kept for the splits
  };
  struct Node {
    // The first child of an inner node (the second follows it), or
    // kLeafBit OR the leaf's index; -1 while unset.
    int32_t first = -1;
    BoundingBox<Pos> bounds;
  };
  static constexpr uint32_t kLeafBit = 0x80000000u;

  CollisionAvoidanceFilter(int32_t minLeafSize, int32_t maxLeafSize, int32_t medianSplitMinimum,
                           bool costSplit);

  // Removes a box without extent, or one that meets an accepted box;
  // otherwise records the box and keeps the instance, which is not read.
  bool filterOrModify(const InstanceData& instance, const OrientedBoundingBox& box) override;
  // Whether an accepted box meets `box`.
  bool intersectsAny(const OrientedBoundingBox& box, const BoundingBox<Pos>& bounds) const;

  int32_t count() const { return m_count; }
  const Stack<Stack<Entry>>& leaves() const { return m_leaves; }
  const Stack<Node>& nodes() const { return m_nodes; }

 private:
  void insert(const OrientedBoundingBox& box, const BoundingBox<Pos>& bounds);
  // Node `node` over leaf `leaf` with bounds `bounds`: a leaf node, or an
  // inner node over two new children.
  void split(int32_t node, int32_t leaf, BoundingBox<Pos> bounds);

  Stack<Stack<Entry>> m_leaves;
  Stack<Node> m_nodes;
  int32_t m_minLeafSize, m_maxLeafSize, m_medianSplitMinimum;
  bool m_costSplit;
  int32_t m_count = 0;
  // The query's node stack, kept between queries; it grows when a tree is
  // deeper than its first size.
  mutable Stack<int32_t> m_stack;
};

// The run's collision step, in instance order: an exempt instance is kept
// without being tested or recorded; any other is kept iff `filter` accepts
// it with its box. The removed instances and their boxes are compacted
// away, the order of the rest unchanged.
OSTREL_SCATTER_API void applyCollisionAvoidance(CollisionAvoidanceFilter& filter,
                                                const Function<bool(const InstanceData&)>& exempt,
                                                Stack<InstanceData>& instances, Stack<OrientedBoundingBox>& boxes);

}  // namespace Ostrel::Scatter
