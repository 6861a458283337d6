/*
 * Inverts affine transforms through cofactors, in double precision until the final rounding to
 * float, and bounds transformed boxes by their corners.
 */
#include "platform/ostrel/math_types.h"

namespace Ostrel {

AffineTm AffineTm::inverse() const {
  const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
               h = m[2][1], i = m[2][2];
  // These cofactors serve twice: they give the determinant and, divided by it, the inverse's first
  // column.
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (det == 0 || !std::isfinite(det)) return identity();
  const double inv[3][3] = {{A / det, -(b * i - c * h) / det, (b * f - c * e) / det},
                            {B / det, (a * i - c * g) / det, -(a * f - c * d) / det},
                            {C / det, -(a * h - b * g) / det, (a * e - b * d) / det}};
  AffineTm r;
  for (int row = 0; row < 3; ++row) {
    double t = 0;
    for (int k = 0; k < 3; ++k) {
      r.m[row][k] = float(inv[row][k]);
      // The inverse translation is -(inverse · t): scale 2 with translation 6 gives scale 0.5 and
      // translation -3.
      t -= inv[row][k] * m[k][3];
    }
    r.m[row][3] = float(t);
  }
  return r;
}

BoundingBox<Pos> transformBox(const AffineTm& tm, const BoundingBox<Pos>& box) {
  BoundingBox<Pos> out;
  // Infinite corners could become NaN in the products.
  if (box.isEmpty()) return out;
  // Bits of k pick max: k = 5 takes max x, min y, max z.
  for (int k = 0; k < 8; ++k)
    out.add(tm.transformPoint({k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                               k & 4 ? box.max.z : box.min.z}));
  return out;
}

}  // namespace Ostrel
