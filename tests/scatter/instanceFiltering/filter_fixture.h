#pragma once
// Targets made by hand for the filter tests: world triangles with the
// records a run keeps of them, and instances placed on them.
#include <gtest/gtest.h>

#include "../expect_stop.h"
#include "scatter/distribution_object.h"
#include "scatter/scatter_core.h"
#include "scatter/scatter_records.h"
#include "scatter/scatter_startup.h"

namespace Ostrel::Scatter::TestSupport {

// One target object whose triangles the test adds; world geometry is the
// object geometry placed by `transform`, the rest pose equal to it.
struct HandTarget {
  Stack<DistributionObject> objects;
  Stack<DistributionTriangle> triangles;

  explicit HandTarget(const AffineTm& transform = {}, const Pos& pivot = {}) {
    DistributionObject& o = objects.emplace_back();
    o.transform = o.restTransform = transform;
    o.inverseTransform = transform.inverse();
    o.pivot = pivot;
  }
  const AffineTm& transform() const { return objects[0].transform; }
  // A triangle in object space with one normal at every vertex; answers its index.
  int32_t add(const Pos& a, const Pos& b, const Pos& c, const Dir& normal) {
    DistributionTriangle& t = triangles.emplace_back();
    const AffineTm& tm = transform();
    t.geometry.p0 = tm.transformPoint(a);
    t.geometry.p1 = tm.transformPoint(b);
    t.geometry.p2 = tm.transformPoint(c);
    const Dir n = normalize(tm.transformDir(normal));
    t.geometry.normal0 = t.geometry.normal1 = t.geometry.normal2 = n;
    t.restGeometry = t.geometry;
    t.object = 0;
    return int32_t(triangles.size() - 1);
  }
  // A small flat triangle facing `normal` whose vertex 0 is at `at`.
  int32_t addAt(const Pos& at, const Dir& normal = Dir(0, 0, 1)) {
    return add(at, at + Pos(0.1f, 0, 0), at + Pos(0, 0.1f, 0), normal);
  }
  ArrayView<const DistributionObject> objectView() const { return objects; }
  ArrayView<const DistributionTriangle> triangleView() const { return triangles; }
};

// An on-surface instance at vertex 0 of `triangle` (b = c = 0).
inline InstanceData instanceOn(int32_t triangle, uint64_t id = 0) {
  InstanceData i;
  i.id = id;
  i.triangle = triangle;
  i.onSurface = true;
  return i;
}

// Every instance a run kept stands where `survives` allows.
template <class Survives>
void expectEveryInstanceSurvives(const ScatterCore& core, const Survives& survives) {
  for (int32_t i = 0; i < core.getInstanceCount(); ++i) {
    const Pos p(core.getInstance(i, core.getCachedConfig().transforms).transform.translationPart());
    EXPECT_TRUE(survives(p)) << p.x << " " << p.y << " " << p.z;
  }
}

// Keeps the engine started while a test's engines live.
struct EngineStarted {
  EngineStarted() { startup(); }
  ~EngineStarted() { shutdown(); }
};

}  // namespace Ostrel::Scatter::TestSupport
