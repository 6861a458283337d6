/*
 * Splits a 3x3 matrix into rotation angles, scale and shear, and builds one from such parts.
 * Decomposing runs Gram-Schmidt over the columns, turns a mirrored frame into a proper rotation,
 * then reads the angles from the resulting axes. Composing places each sheared unit axis, rotates
 * it and scales it.
 */
#include "utils/core/matrix_decompose.h"

#include <cmath>

namespace ZUtils {

namespace {

// Removes rounding dust and also turns -0 into 0.
float snap(float v) { return std::fabs(v) < 1e-6f ? 0.0f : v; }

float length(const Vector& v) { return std::sqrt(dot(v, v)); }

// Rz(z) Ry(y) Rx(x) applied to v.
Vector rotate(const Vector& r, const Vector& v) {
  const float cx = std::cos(r.x), sx = std::sin(r.x), cy = std::cos(r.y), sy = std::sin(r.y);
  const float cz = std::cos(r.z), sz = std::sin(r.z);
  const Vector a(v.x, cx * v.y - sx * v.z, sx * v.y + cx * v.z);
  const Vector b(cy * a.x + sy * a.z, a.y, -sy * a.x + cy * a.z);
  return Vector(cz * b.x - sz * b.y, sz * b.x + cz * b.y, b.z);
}

// Scales within 1e-6 of 1 or -1 become exactly that, keeping their sign.
float unitScale(float s) { return std::fabs(std::fabs(s) - 1.0f) <= 1e-6f ? (s < 0 ? -1.0f : 1.0f) : s; }

}  // namespace

void composeMatrix(Matrix& out, const Vector& rotation, const Vector& scale, const Vector& shear) {
  out.c[0] = rotate(rotation, Vector(1, 0, 0)) * scale.x;
  out.c[1] = rotate(rotation, Vector(shear.x, 1, 0)) * scale.y;
  out.c[2] = rotate(rotation, Vector(shear.y, shear.z, 1)) * scale.z;
}

void decomposeMatrix(const Matrix& m, Vector& rotation, Vector& scale, Vector& shear) {
  const Vector& a0 = m.c[0];
  const Vector& a1 = m.c[1];
  const Vector& a2 = m.c[2];
  float sx = length(a0);
  Vector e0 = a0 * (1.0f / sx);
  const float q1 = snap(dot(e0, a1));
  const Vector a1p = a1 - e0 * q1;
  float sy = length(a1p);
  Vector e1 = a1p * (1.0f / sy);
  const float q2 = snap(dot(e0, a2));
  const Vector a2p = a2 - e0 * q2;
  const float q3 = snap(dot(e1, a2p));
  const Vector a2pp = a2p - e1 * q3;
  float sz = length(a2pp);
  Vector e2 = a2pp * (1.0f / sz);
  // The projections still contain the column's scale. If e0 is the x axis and a1 is (1, 2, 0),
  // then q1 is 1, sy is 2 and the shear is 0.5.
  shear = Vector(q1 / sy, q2 / sz, q3 / sz);

  // The handedness test in double precision, so that nearly flat frames are judged alike.
  const double cx = double(e1.y) * e2.z - double(e1.z) * e2.y;
  const double cy = double(e1.z) * e2.x - double(e1.x) * e2.z;
  const double cz = double(e1.x) * e2.y - double(e1.y) * e2.x;
  // Negating all axes and all scales leaves the product and the shear unchanged but makes the axes
  // right-handed. A mirror in x alone thus comes back as scales (-1, -1, -1) with a half turn
  // about x.
  if (double(e0.x) * cx + double(e0.y) * cy + double(e0.z) * cz < 0) {
    sx = -sx;
    sy = -sy;
    sz = -sz;
    e0 = -e0;
    e1 = -e1;
    e2 = -e2;
  }

  // asin(-e0.z) through atan2: the same angle for a unit e0, without asin's loss of precision
  // near +-pi/2.
  const float y = std::atan2(-e0.z, std::hypot(e0.x, e0.y));
  float x, z;
  if (std::fabs(std::cos(y)) > 1e-6f) {
    x = std::atan2(e1.z, e2.z);
    z = std::atan2(e0.y, e0.x);
  } else {
    x = std::atan2(e1.x, e1.y);
    z = 0;
  }
  rotation = Vector(snap(x), snap(y), snap(z));
  scale = Vector(unitScale(sx), unitScale(sy), unitScale(sz));
}

}  // namespace ZUtils
