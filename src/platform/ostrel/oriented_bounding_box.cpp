/*
 * Turns an axis-aligned box and a transform into an oriented box, and tests two such boxes for
 * overlap. The constructor splits each transform column into a unit axis and a length, which goes
 * into the half extent; intersects works from centre, half extents and axes alone. An empty input
 * leaves the negative default extents in place, and isEmpty recognises them.
 */
#include "platform/ostrel/oriented_bounding_box.h"

#include <cmath>

namespace Ostrel {

OrientedBoundingBox::OrientedBoundingBox(const BoundingBox<Pos>& box, const AffineTm& tm) {
  if (box.isEmpty()) return;
  centre = tm.transformPoint(box.centre());
  const Pos h = box.size() * 0.5f;
  for (int k = 0; k < 3; ++k) {
    Dir c = tm.column(k);
    const float len = length(c);
    // A zero column has no direction, so unit axis k stands in; the half extent becomes 0 and the
    // box is flat, not empty.
    Dir a = len > 0 ? c / len : Dir(k == 0, k == 1, k == 2);
    halfExtents[k] = h[k] * len;
    for (int r = 0; r < 3; ++r) rotation[r][k] = a[r];
  }
}

bool OrientedBoundingBox::isEmpty() const {
  // The negated comparison also catches NaN, which fails >=.
  for (int k = 0; k < 3; ++k)
    if (!(halfExtents[k] >= 0) || !std::isfinite(halfExtents[k])) return true;
  return false;
}

bool OrientedBoundingBox::intersects(const OrientedBoundingBox& o) const {
  if (isEmpty() || o.isEmpty()) return false;
  constexpr double kSlack = 1e-6;
  double a[3][3], b[3][3];  // axes as rows
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) {
      a[k][r] = rotation[r][k];
      b[k][r] = o.rotation[r][k];
    }
  const double ea[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
  const double eb[3] = {o.halfExtents.x, o.halfExtents.y, o.halfExtents.z};
  double R[3][3], AbsR[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Dot product of this box's axis i and the other's axis j.
      R[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1] + a[i][2] * b[j][2];
      AbsR[i][j] = std::fabs(R[i][j]) + kSlack;
    }
  const double d[3] = {double(o.centre.x) - centre.x, double(o.centre.y) - centre.y, double(o.centre.z) - centre.z};
  double t[3];  // in this box's frame
  for (int i = 0; i < 3; ++i) t[i] = d[0] * a[i][0] + d[1] * a[i][1] + d[2] * a[i][2];

  // Half extents 1 and 1 with aligned axes and centres 3 apart along x: 3 > about 2, so they are
  // separate.
  for (int i = 0; i < 3; ++i) {
    const double ra = ea[i], rb = eb[0] * AbsR[i][0] + eb[1] * AbsR[i][1] + eb[2] * AbsR[i][2];
    if (std::fabs(t[i]) > ra + rb) return false;
  }
  for (int j = 0; j < 3; ++j) {
    const double ra = ea[0] * AbsR[0][j] + ea[1] * AbsR[1][j] + ea[2] * AbsR[2][j], rb = eb[j];
    if (std::fabs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb) return false;
  }
  // Edge cross products a_i × b_j; for parallel edges the axis degenerates
  // and the slack keeps the test from separating on it.
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      // Axis a_i is perpendicular to the cross product, so its own extent adds nothing.
      const double ra = ea[i1] * AbsR[i2][j] + ea[i2] * AbsR[i1][j];
      const double rb = eb[j1] * AbsR[i][j2] + eb[j2] * AbsR[i][j1];
      const double dist = std::fabs(t[i2] * R[i1][j] - t[i1] * R[i2][j]);
      if (dist > ra + rb) return false;
    }
  }
  return true;
}

}  // namespace Ostrel
