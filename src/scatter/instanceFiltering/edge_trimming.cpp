/*
 * Finds the elements of an instance that stick out over the target's edge and records them as zero
 * bytes in trimmedTriangles. The solver builds a tree over each model's element points once, then
 * walks it per instance with a caller's point predicate: a box whose samples agree is settled as a
 * whole, and a mixed one is opened down to its single elements. TargetEdgeTrimmingFilter supplies
 * a predicate that sends a line along the instance's base normal through a second tree, built over
 * the target's rest-pose triangles. IncludeExcludeFilter runs the same solver with an area test
 * instead.
 */
#include "scatter/instanceFiltering/edge_trimming.h"

#include <algorithm>

#include "scatter/mesh_scatter.h"

namespace Ostrel::Scatter {

namespace {

constexpr int32_t kLeafSize = 3;
using Tree = Bvh<Pos>;

// On and Off mean that the samples of a box agree, which stands in for testing each element in it.
enum class Coverage { On, Off, Mixed };

Tree::Box boxOfPoint(const Pos& p) {
  Tree::Box box;
  box.add(p);
  return box;
}

}  // namespace

EdgeTrimmingSolver::EdgeTrimmingSolver(const Stack<ModelData>& models,
                                       Function<AffineTm(const InstanceData&)> transformOf)
    : m_models(models), m_transformOf(std::move(transformOf)) {
  m_elementTrees.resize(models.size());
  for (size_t i = 0; i < models.size(); ++i) {
    if (!models[i].edgeTrimming) continue;
    const Stack<Pos>& points = models[i].edgeTrimming->elementPoints;
    m_elementTrees[i].build(
        points.size(), [&](size_t k) { return boxOfPoint(points[k]); }, kLeafSize);
  }
}

void EdgeTrimmingSolver::modifyElementVisibilities(const Function<bool(Pos)>& isInside,
                                                   InstanceData& instance) const {
  if (instance.modelIndex < 0 || size_t(instance.modelIndex) >= m_models.size()) return;
  const ModelData& model = m_models[size_t(instance.modelIndex)];
  if (!model.edgeTrimming || model.edgeTrimming->elementPoints.size() < 2) return;
  const Stack<Pos>& points = model.edgeTrimming->elementPoints;
  const Tree& tree = m_elementTrees[size_t(instance.modelIndex)];
  const Stack<Tree::Node>& nodes = tree.nodes();
  const Stack<uint32_t>& entries = tree.entries();
  const size_t count = points.size();
  const Tree::Box& rootBox = nodes[0].box;
  const float ext = std::max(rootBox.extent(0), rootBox.extent(1));

  // The whole transform, translation included: the model's own offset
  // (its pivot) and any translation jitter move the drawn elements too.
  const AffineTm t = m_transformOf(instance);
  const auto inside = [&](const Pos& q) { return isInside(t.transformPoint(q)); };

  const auto coverage = [&](const Tree::Box& b) {
    if (b.min == b.max) return inside(b.min) ? Coverage::On : Coverage::Off;
    // The samples lie on the box's lower z face, so its height has no part in the answer.
    const float dx = b.extent(0), dy = b.extent(1), z = b.min.z;
    Pos samples[8] = {
        {b.min.x, b.min.y, z}, {b.max.x, b.max.y, z}, {b.min.x, b.max.y, z}, {b.max.x, b.min.y, z}};
    int n = 4;
    // Boxes wider than a quarter of the whole model get four inner samples, since an edge could
    // pass between the corners. With a root box of 8 by 4, a box 3 wide gets eight samples and one
    // 2 wide keeps four.
    if (std::max(dx, dy) > 0.25f * ext) {
      samples[n++] = {b.min.x + 0.5f * dx, b.min.y + 0.333333f * dy, z};
      samples[n++] = {b.max.x - 0.5f * dx, b.max.y - 0.333333f * dy, z};
      samples[n++] = {b.min.x + 0.333333f * dx, b.min.y + 0.5f * dy, z};
      samples[n++] = {b.max.x - 0.333333f * dx, b.max.y - 0.5f * dy, z};
    }
    const bool first = inside(samples[0]);
    for (int k = 1; k < n; ++k)
      if (inside(samples[k]) != first) return Coverage::Mixed;
    return first ? Coverage::On : Coverage::Off;
  };

  Stack<uint8_t> visible;
  visible.resize(count);
  // Starting from 1 lets the walk skip a subtree that is On without touching its bytes.
  std::fill(visible.begin(), visible.end(), uint8_t(1));
  const Stack<uint8_t>& held = instance.trimmedTriangles;
  const auto leafEntries = [&](const Tree::Node& leaf, auto&& f) {
    // A leaf stores where its run in entries begins; the run ends with the entry that carries the
    // leaf bit.
    for (size_t e = leaf.first & ~Tree::kLeafBit; e < entries.size(); ++e) {
      f(size_t(entries[e] & ~Tree::kLeafBit));
      if (entries[e] & Tree::kLeafBit) break;
    }
  };
  // Sets every element under `node` to 0.
  const auto clearSubtree = [&](uint32_t node) {
    Stack<uint32_t> work;
    work.push_back(node);
    while (!work.empty()) {
      const Tree::Node& n = nodes[work.back()];
      work.pop_back();
      if (n.isLeaf()) {
        leafEntries(n, [&](size_t k) { visible[k] = 0; });
        continue;
      }
      work.push_back(n.first);
      work.push_back(n.first + 1);
    }
  };

  Stack<uint32_t> work;
  work.push_back(0);
  while (!work.empty()) {
    const uint32_t at = work.back();
    work.pop_back();
    const Tree::Node& node = nodes[at];
    const Coverage c = coverage(node.box);
    if (c == Coverage::On) continue;
    if (c == Coverage::Off) {
      clearSubtree(at);
      continue;
    }
    if (!node.isLeaf()) {
      work.push_back(node.first);
      work.push_back(node.first + 1);
      continue;
    }
    leafEntries(node, [&](size_t k) {
      // Saves the predicate call for an element that an earlier pass has hidden; the merge below
      // would keep it at 0 anyway.
      const bool trimmedBefore = held.size() == count && held[k] == 0;
      visible[k] = !trimmedBefore && inside(points[k]) ? 1 : 0;
    });
  }

  if (instance.trimmedTriangles.empty()) {
    instance.trimmedTriangles = std::move(visible);
  } else {
    Stack<uint8_t>& bytes = instance.trimmedTriangles;
    // Held 1, 1, 0 and new 1, 0, 1 give 1, 0, 0. Testing k < count first keeps a longer held array
    // from reading past visible; its extra bytes become 0.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(bytes[k] && k < count && visible[k] ? 1 : 0);
  }
  if (std::all_of(instance.trimmedTriangles.begin(), instance.trimmedTriangles.end(),
                  [](uint8_t b) { return b != 0; }))
    instance.trimmedTriangles = Stack<uint8_t>();
}

bool lineMeetsTriangle(const TriangleGeometry& g, const Pos& point, const Dir& n) {
  Dir u = normalize(cross(n, Dir(1, 1, 1)));
  // A normal along (1, 1, 1) takes its basis from the x axis.
  if (u == Dir(0, 0, 0)) u = normalize(cross(n, Dir(1, 0, 0)));
  const Dir w = normalize(cross(n, u));
  const auto project = [&](const Pos& x) { return Vector2(dot(u, Dir(x)), dot(w, Dir(x))); };
  const Vector2 a = project(g.p0), b = project(g.p1), c = project(g.p2), p = project(point);
  // x is the u and y the w coordinate.
  const float area = 0.5f * (-b.y * c.x + a.y * (-b.x + c.x) + a.x * (b.y - c.y) + b.x * c.y);
  const float sign = area >= 0 ? 1.0f : -1.0f;
  const float s = sign * ((a.y * c.x - a.x * c.y) + (c.y - a.y) * p.x + (a.x - c.x) * p.y);
  const float t = sign * ((a.x * b.y - a.y * b.x) + (a.y - b.y) * p.x + (b.x - a.x) * p.y);
  // s and t are barycentric weights times twice the area, with sign making both windings alike.
  // For (0, 0), (4, 0), (0, 4) and p = (1, 1), s and t are 4 and 8 < 16 holds; p = (2, 2) gives 16
  // < 16 and fails. A triangle seen edge-on has area 0 and cannot pass.
  return s > 0 && t > 0 && s + t < 2 * area * sign;
}

TargetEdgeTrimmingFilter::TargetEdgeTrimmingFilter(SharedPtr<EdgeTrimmingSolver> solver,
                                                   ArrayView<const DistributionTriangle> triangles)
    : m_solver(std::move(solver)), m_triangles(triangles) {
  if (triangles.empty()) return;
  m_targetTree.build(
      triangles.size(),
      [&](size_t i) {
        // Rest geometry, as in meetsTarget and in the base normal: the tree, the exact test and
        // the line's direction must share one pose.
        const TriangleGeometry& g = triangles[i].restGeometry;
        Tree::Box box;
        box.add(g.p0);
        box.add(g.p1);
        box.add(g.p2);
        return box;
      },
      kLeafSize);
}

bool TargetEdgeTrimmingFilter::meetsTarget(const Pos& point, const Dir& direction) const {
  bool met = false;
  m_targetTree.forEachCandidate(LimitedRay{point, direction}, [&](int32_t i) {
    // Returning the hit ends the search, so a later candidate cannot overwrite met.
    met = lineMeetsTriangle(m_triangles[size_t(i)].restGeometry, point, direction);
    return met;
  });
  return met;
}

bool TargetEdgeTrimmingFilter::filterOrModify(InstanceData& instance) const {
  if (!instance.onSurface || !m_solver || m_triangles.empty()) return true;
  const TriangleGeometry& g = m_triangles[size_t(instance.triangle)].restGeometry;
  const Dir n = trianglePointAt(g, instance.b, instance.c).normal;
  m_solver->modifyElementVisibilities([&](Pos p) { return meetsTarget(p, n); }, instance);
  return true;
}

}  // namespace Ostrel::Scatter
