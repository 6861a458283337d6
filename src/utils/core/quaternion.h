#pragma once

namespace ZUtils {

struct Matrix;

// Rotation quaternion, real part first.
struct Quaternion {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr Quaternion() = default;
  constexpr Quaternion(float ww, float xx, float yy, float zz) : w(ww), x(xx), y(yy), z(zz) {}
  constexpr bool operator==(const Quaternion&) const = default;

  // Unit quaternion of a rotation matrix.
  static Quaternion fromMatrix(const Matrix& m);
  // Spherical interpolation along the shorter arc; t <= 0 (or NaN) gives q0, t >= 1 gives q1 as passed.
  static Quaternion slerp(const Quaternion& q0, const Quaternion& q1, float t);
};

}  // namespace ZUtils
