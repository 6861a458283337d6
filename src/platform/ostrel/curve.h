#pragma once
// A function of one variable through control points, sorted by x. The
// interpolation kinds (see the README): 0 linear, 1 steps, 2 smooth steps,
// 3 Catmull-Rom, 4 monotone cubic. Every kind holds the end values outside
// the first and last point; a one-point curve is that point's value and an
// empty curve is 0. Evaluation has no side effects, so any number of
// threads may evaluate one curve at once.
#include <vector>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"

namespace Ostrel {

class Curve {
 public:
  static constexpr int kLinear = 0, kSteps = 1, kSmoothSteps = 2, kCatmullRom = 3, kMonotoneCubic = 4;

  Curve() = default;
  // Stops on an interpolation outside 0 to 4.
  Curve(ArrayView<const Vector2> points, int interpolation = kLinear);

  bool hasControlPoints() const { return !m_points.empty(); }
  int interpolation() const { return m_interpolation; }
  // Sorted by x, ties in the order given.
  const std::vector<Vector2>& controlPoints() const { return m_points; }
  float operator()(float x) const;
  bool operator==(const Curve& o) const { return m_interpolation == o.m_interpolation && m_points == o.m_points; }

 private:
  double slope(size_t i) const;

  std::vector<Vector2> m_points;
  int m_interpolation = kLinear;
};

}  // namespace Ostrel
