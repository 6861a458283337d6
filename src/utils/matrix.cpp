/*
 * Builds a rotation matrix from a quaternion, which must have unit length, and makes a matrix's
 * three vectors perpendicular and of unit length again.
 */
#include "utils/matrix.h"

#include "utils/quaternion.h"

namespace ZUtils {

Matrix Matrix::fromQuaternion(const Quaternion& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  return {Vector(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y)),
          Vector(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x)),
          Vector(2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y))};
}

// Keeps the direction of c[0]; c[2] only helps to find c[1] and is then rebuilt. Both lengths are
// tested before the first write, so a degenerate matrix stays unchanged.
void Matrix::orthonormalize() {
  const float l0 = c[0].length();
  const Vector c1 = cross(c[2], c[0]);
  const float l1 = c1.length();
  if (!(l0 > 0.0f) || !(l1 > 0.0f)) return;
  c[0] *= 1.0f / l0;
  c[1] = c1 * (1.0f / l1);
  c[2] = cross(c[0], c[1]);
}

}  // namespace ZUtils
