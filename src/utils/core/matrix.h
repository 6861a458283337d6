#pragma once

#include "utils/core/vector.h"

namespace ZUtils {

struct Quaternion;

// 3x3 single-precision matrix stored as three column vectors.
struct Matrix {
  Vector c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  constexpr Matrix() = default;
  constexpr Matrix(const Vector& c0, const Vector& c1, const Vector& c2) : c{c0, c1, c2} {}

  constexpr Vector& operator[](int i) { return c[i]; }
  constexpr const Vector& operator[](int i) const { return c[i]; }

  // Element k of the nine floats in storage order (column by column).
  constexpr float element(int k) const { return c[k / 3][k % 3]; }

  constexpr Vector operator*(const Vector& v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
  constexpr Matrix operator*(const Matrix& m) const {
    return {*this * m.c[0], *this * m.c[1], *this * m.c[2]};
  }
  constexpr bool operator==(const Matrix&) const = default;

  // Rotation by `angle` radians about X: columns (1, 0, 0), (0, cos, sin), (0, -sin, cos).
  static Matrix makeRotationX(float angle);
  // Rotation matrix of a unit quaternion.
  static Matrix fromQuaternion(const Quaternion& q);

  // Re-orthonormalises in place: the first column keeps its direction, the
  // third fixes the plane, the old second column is not used. A degenerate
  // matrix (zero first column, first and third parallel) is left unchanged
  // rather than filled with NaN.
  void orthonormalize();
};

// The inverse of the row-major m (m[row][column]) by cofactors in double
// precision; returns the determinant and leaves `inverse` as it is when the
// determinant is 0.
double invert3x3(const double m[3][3], double inverse[3][3]);

// Brings an angle into [0, 6.2831855] by whole turns of 6.2831855, in place,
// and returns it; a whole turn itself stays. Infinities and NaN are left as
// they are.
float wrapAngleTwoPi(float& angle);

}  // namespace ZUtils
