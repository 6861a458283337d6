#pragma once
// Collision avoidance for tests and benches: random oriented boxes, and the
// indices that the filter and a plain pairwise loop keep of them.
#include <cmath>
#include <random>
#include <vector>

#include "scatter/collision_avoidance_filter.h"
#include "spline_test_support.h"

namespace Ostrel::Scatter::TestSupport {

// Boxes with random rotations and sizes in a 60 x 60 x 20 block.
inline Stack<OrientedBoundingBox> randomOrientedBoxes(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0, 1), signedUnit(-1, 1);
  Stack<OrientedBoundingBox> boxes;
  for (int i = 0; i < n; ++i) {
    const Dir axis = normalize(Dir(signedUnit(random), signedUnit(random), signedUnit(random)));
    const Dir half(0.05f + 1.5f * unit(random), 0.05f + 1.5f * unit(random), 0.05f + 0.3f * unit(random));
    const Dir at(60 * unit(random), 60 * unit(random), 20 * unit(random));
    boxes.push_back(OrientedBoundingBox(BoundingBox<Pos>(Pos(-half), Pos(half)),
                                        rotation(axis, 6.2831853f * unit(random), at)));
  }
  return boxes;
}

// The indices that a plain loop keeps: each box against every box kept
// before it, with the same exact test.
inline std::vector<size_t> keptByPairs(const Stack<OrientedBoundingBox>& boxes) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Dir& h = boxes[i].halfExtents;
    if (boxes[i].isEmpty() || (std::fabs(h.x) <= 1e-4f && std::fabs(h.y) <= 1e-4f && std::fabs(h.z) <= 1e-4f))
      continue;
    bool hit = false;
    for (const size_t k : kept)
      if ((hit = boxes[k].intersects(boxes[i]))) break;
    if (!hit) kept.push_back(i);
  }
  return kept;
}

// The indices that the run's filter keeps, in order.
inline std::vector<size_t> keptByTree(const Stack<OrientedBoundingBox>& boxes) {
  CollisionAvoidanceFilter filter(1, 20, 5, true);
  std::vector<size_t> kept;
  const InstanceData unused;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (filter.filterOrModify(unused, boxes[i])) kept.push_back(i);
  return kept;
}

}  // namespace Ostrel::Scatter::TestSupport
