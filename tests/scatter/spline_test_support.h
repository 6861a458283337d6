#pragma once
// Spline targets for the scatter tests: polylines through given points and
// a spline run with one small model.
#include <cmath>
#include <vector>

#include "scatter/scatter_core.h"
#include "scatter/spline_scatter.h"

namespace Ostrel::Scatter::TestSupport {

inline Float4 pointOf(const Pos& p) { return Float4(p.x, p.y, p.z, 0); }

inline SplineObjectInput polyline(const std::vector<Pos>& points, const AffineTm& tm = {},
                                  const Dir& up = Dir(0, 0, 1)) {
  SplineObjectInput in;
  in.up = up;
  in.transform = tm;
  for (size_t i = 0; i + 1 < points.size(); ++i) in.segments.push_back({pointOf(points[i]), pointOf(points[i + 1])});
  return in;
}

// A rotation by `angle` about a unit axis, then a translation.
inline AffineTm rotation(const Dir& axis, float angle, const Dir& t = {}) {
  const float c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const Dir& a = axis;
  return AffineTm::fromColumns(Dir(c + a.x * a.x * k, a.y * a.x * k + a.z * s, a.z * a.x * k - a.y * s),
                               Dir(a.x * a.y * k - a.z * s, c + a.y * a.y * k, a.z * a.y * k + a.x * s),
                               Dir(a.x * a.z * k + a.y * s, a.y * a.z * k - a.x * s, c + a.z * a.z * k), t);
}

struct SplineRun {
  UserConfigData config;
  Stack<SharedPtr<ModelData>> models;
  Stack<SharedPtr<SplineObjectInput>> splines;

  // Spacing 2, no jitter, no offset, full follow, no random rotation; one
  // model with a box of half extent `half`.
  explicit SplineRun(float half = 0.1f) {
    config.common.instanceCountLimit = 1000000;
    config.common.scatteringSelection = ScatteringSelection::Spline;
    config.splineScattering.spacing = 2;
    config.splineScattering.jitter = 0;
    config.splineScattering.offset = 0;
    config.splineScattering.followAmount = 1;
    config.transforms.rotation.to = Dir(0, 0, 0);
    auto m = makeShared<ModelData>();
    m->boundingBox = BoundingBox<Pos>(Pos(-half, -half, -half), Pos(half, half, half));
    models.push_back(m);
  }
  SplineRun& add(const SplineObjectInput& s) {
    splines.push_back(makeShared<SplineObjectInput>(s));
    return *this;
  }
  InputData input() const {
    InputData in;
    in.config = config;
    for (const auto& m : models) in.models.push_back(makeShared<ModelData>(*m));
    for (const auto& s : splines) in.splines.push_back(makeShared<SplineObjectInput>(*s));
    return in;
  }
  void on(ScatterCore& core) const { core.generate(input(), {}); }
};

}  // namespace Ostrel::Scatter::TestSupport
