/*
 * Converts rotation matrices to quaternions and blends between two rotations. Both functions work
 * on plain values without shared state, and each picks its formula by case so that it does not
 * divide by a number near zero.
 */
#include "utils/core/quaternion.h"

#include <cmath>

#include "utils/core/matrix.h"

namespace ZUtils {

Quaternion Quaternion::fromMatrix(const Matrix& m) {
  const float m0 = m.c[0].x, m1 = m.c[0].y, m2 = m.c[0].z;
  const float m3 = m.c[1].x, m4 = m.c[1].y, m5 = m.c[1].z;
  const float m6 = m.c[2].x, m7 = m.c[2].y, m8 = m.c[2].z;
  Quaternion q;
  // For a rotation matrix the diagonal sum plus 1 equals 4w², so s becomes 1/(4w). Near a half
  // turn w vanishes, and the other branches start from the largest diagonal element instead. A
  // half turn about x has the diagonal 1, -1, -1: the sum gives 0, then r = 2 and q.x = 1.
  if (double(m0) + double(m4) + double(m8) + 1.0 > 1e-6) {
    const float s = 0.5f / std::sqrt(m0 + m4 + m8 + 1.0f);
    q.w = 0.25f / s;
    q.x = (m7 - m5) * s;
    q.y = (m2 - m6) * s;
    q.z = (m3 - m1) * s;
  } else if (m0 > m4 && m0 > m8) {
    const float r = std::sqrt(m0 + 1.0f - m4 - m8);
    const float s = 0.5f / r;
    q.x = r * 0.5f;
    q.y = (m3 + m1) * s;
    q.z = (m6 + m2) * s;
    q.w = (m7 - m5) * s;
  } else if (m4 > m8) {
    const float r = std::sqrt(m4 + 1.0f - m0 - m8);
    const float s = 0.5f / r;
    q.y = r * 0.5f;
    q.x = (m1 + m3) * s;
    q.z = (m5 + m7) * s;
    q.w = (m2 - m6) * s;
  } else {
    const float r = std::sqrt(m8 + 1.0f - m0 - m4);
    const float s = 0.5f / r;
    q.z = r * 0.5f;
    q.x = (m6 + m2) * s;
    q.y = (m5 + m7) * s;
    q.w = (m3 - m1) * s;
  }
  return q;
}

Quaternion Quaternion::slerp(const Quaternion& q0, const Quaternion& q1in, float t) {
  if (!(t > 0.0f)) return q0;
  if (t >= 1.0f) return q1in;

  Quaternion q1 = q1in;
  float c = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
  // A quaternion and its negative are the same rotation, so flipping the sign selects the shorter
  // arc.
  if (c < 0.0f) {
    c = -c;
    q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
  }

  if (c > 0.99999f) {
    // Nearly the same rotation: a normalised linear blend avoids dividing by sin(a) ~ 0.
    Quaternion r{q0.w + (q1.w - q0.w) * t, q0.x + (q1.x - q0.x) * t, q0.y + (q1.y - q0.y) * t,
                 q0.z + (q1.z - q0.z) * t};
    const double len =
        std::sqrt(double(r.w) * r.w + double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    const float inv = float(1.0 / len);
    return {r.w * inv, r.x * inv, r.y * inv, r.z * inv};
  }

  const float a = std::acos(c);
  const float invSin = 1.0f / std::sin(a);
  const float k0 = std::sin((1.0f - t) * a) * invSin;
  const float k1 = std::sin(t * a) * invSin;
  return {q0.w * k0 + q1.w * k1, q0.x * k0 + q1.x * k1, q0.y * k0 + q1.y * k1, q0.z * k0 + q1.z * k1};
}

}  // namespace ZUtils
