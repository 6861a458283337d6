/*
 * Evaluates a function of x given by control points. Construction rejects an unknown kind and
 * sorts the points once; evaluation relies on that order, deals with the values outside the end
 * points first and then finds the segment around x by binary search. The cubic kinds ask slope for
 * the tangents at both ends of that segment, while the others need just its two points.
 */
#include "platform/ostrel/curve.h"

#include <algorithm>
#include <cmath>

namespace Ostrel {

Curve::Curve(ArrayView<const Vector2> points, int interpolation)
    : m_points(points.begin(), points.end()), m_interpolation(interpolation) {
  if (interpolation < kLinear || interpolation > kMonotoneCubic) Detail::throwStopException("Ostrel/Curve", __LINE__);
  std::stable_sort(m_points.begin(), m_points.end(), [](const Vector2& a, const Vector2& b) { return a.x < b.x; });
}

// Tangent at point i for the cubic kinds.
double Curve::slope(size_t i) const {
  const size_t n = m_points.size();
  // Points may share an x; such a pair counts as flat, which avoids a division by zero.
  auto secant = [&](size_t a, size_t b) {
    const double dx = double(m_points[b].x) - m_points[a].x;
    return dx > 0 ? (double(m_points[b].y) - m_points[a].y) / dx : 0.0;
  };
  if (m_interpolation == kCatmullRom) {
    if (i == 0) return secant(0, 1);
    if (i + 1 == n) return secant(n - 2, n - 1);
    return secant(i - 1, i + 1);
  }
  // Monotone cubic (Fritsch-Carlson): zero at extrema, harmonic mean elsewhere.
  if (i == 0) return secant(0, 1);
  if (i + 1 == n) return secant(n - 2, n - 1);
  const double d0 = secant(i - 1, i), d1 = secant(i, i + 1);
  if (d0 * d1 <= 0) return 0.0;
  const double h0 = double(m_points[i].x) - m_points[i - 1].x, h1 = double(m_points[i + 1].x) - m_points[i].x;
  // With widths h0 = 1, h1 = 3 and slopes 1 and 2 the weights are 7 and 5, and the tangent is 12 /
  // (7 + 2.5), about 1.26.
  const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
  return (w0 + w1) / (w0 / d0 + w1 / d1);
}

float Curve::operator()(float xf) const {
  const size_t n = m_points.size();
  if (n == 0) return 0.f;
  // The negated test also sends NaN to the first value, so the search below never gets it.
  if (!(xf > m_points.front().x)) return m_points.front().y;
  if (!(xf < m_points.back().x)) return m_points.back().y;
  // The segment [i, i + 1] with x_i <= x < x_{i+1}.
  const size_t hi = size_t(std::upper_bound(m_points.begin(), m_points.end(), xf,
                                            [](float v, const Vector2& p) { return v < p.x; }) -
                           m_points.begin());
  const size_t i = hi - 1;
  const Vector2 a = m_points[i], b = m_points[hi];
  const double x = xf, h = double(b.x) - a.x;
  const double t = h > 0 ? (x - a.x) / h : 1.0;
  switch (m_interpolation) {
    case kSteps:
      return a.y;
    case kSmoothSteps:
      return float(a.y + (double(b.y) - a.y) * (t * t * (3 - 2 * t)));
    case kCatmullRom:
    case kMonotoneCubic: {
      const double t2 = t * t, t3 = t2 * t;
      // Slopes are per unit of x while t runs from 0 to 1 over the segment, hence the factor h.
      const double m0 = slope(i) * h, m1 = slope(hi) * h;
      return float((2 * t3 - 3 * t2 + 1) * a.y + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * b.y +
                   (t3 - t2) * m1);
    }
    default:
      return float(a.y + (double(b.y) - a.y) * t);
  }
}

}  // namespace Ostrel
