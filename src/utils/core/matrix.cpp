/*
 * Builds rotation matrices, inverts and re-orthonormalises 3x3 matrices, and wraps angles into one
 * turn. The functions share no state, and the ones that can meet degenerate input leave their
 * target unchanged.
 */
#include "utils/core/matrix.h"

#include <cmath>

#include "utils/core/quaternion.h"

namespace ZUtils {

// The sign convention shows in a quarter turn: w = z = 0.7071 gives the first column (0, -1, 0).
Matrix Matrix::fromQuaternion(const Quaternion& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  return {Vector(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y)),
          Vector(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x)),
          Vector(2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y))};
}

// The three cofactors of the first row serve both the determinant and the first column of the
// inverse. The two arrays must not be the same, because m is still read after the first results
// are written.
double invert3x3(const double m[3][3], double inverse[3][3]) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0) return det;
  inverse[0][0] = c00 / det;
  inverse[1][0] = c01 / det;
  inverse[2][0] = c02 / det;
  inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return det;
}

Matrix Matrix::makeRotationX(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {{1, 0, 0}, {0, c, s}, {0, -s, c}};
}

// For example, 7 becomes about 0.717 and -1 becomes about 5.283. fmod keeps the sign, so a
// negative remainder still needs the last loop.
float wrapAngleTwoPi(float& angle) {
  constexpr float kTurn = 6.2831855f;
  if (!std::isfinite(angle)) return angle;
  // fmod is exact, so huge angles neither loop for long nor stall where a
  // turn is below their rounding step.
  if (std::fabs(angle) > 64.0f * kTurn) angle = std::fmod(angle, kTurn);
  while (angle > kTurn) angle -= kTurn;
  while (angle < 0.0f) angle += kTurn;
  return angle;
}

void Matrix::orthonormalize() {
  const float l0 = c[0].length();
  const Vector c1 = cross(c[2], c[0]);
  const float l1 = c1.length();
  // Written as negations so that NaN lengths are refused too, and placed before the first write so
  // that a refused matrix stays whole.
  if (!(l0 > 0.0f) || !(l1 > 0.0f)) return;
  c[0] *= 1.0f / l0;
  c[1] = c1 * (1.0f / l1);
  // Needs no scaling, being the product of two perpendicular unit vectors, and makes the frame
  // right-handed.
  c[2] = cross(c[0], c[1]);
}

}  // namespace ZUtils
