#include "utils/core/matrix_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace matrix_interpolation_test {

using ZUtils::interpolateMatrix;
using ZUtils::interpolateTransformD;
using ZUtils::Matrix;
using ZUtils::TransformD;
using ZUtils::Vector;

Matrix interpRotationZ(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  return {Vector(std::cos(a), std::sin(a), 0), Vector(-std::sin(a), std::cos(a), 0), Vector(0, 0, 1)};
}

Matrix diag(float a, float b, float c) { return {Vector(a, 0, 0), Vector(0, b, 0), Vector(0, 0, c)}; }

void interpExpectNear(const Matrix& a, const Matrix& b, float tol = 1e-6f) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.element(k), b.element(k), tol) << "element " << k;
}

Matrix blend(const Matrix& a, const Matrix& b, double t) {
  Matrix m;
  for (int j = 0; j < 3; ++j) m.c[j] = a.c[j] * float(1.0 - t) + b.c[j] * float(t);
  return m;
}

TEST(InterpolateMatrix, EndsReturnInputsUnchanged) {
  const Matrix a = interpRotationZ(10) * diag(2, 3, 4), b = interpRotationZ(80);
  EXPECT_EQ(interpolateMatrix(a, b, 0.0), a);
  EXPECT_EQ(interpolateMatrix(a, b, 0.0000005), a);
  EXPECT_EQ(interpolateMatrix(a, b, 0.9999995), b);
  EXPECT_EQ(interpolateMatrix(a, b, 1.0), b);
  EXPECT_EQ(interpolateMatrix(a, b, -2.0), a);
}

TEST(InterpolateMatrix, RotationsInterpolateOnTheSphere) {
  interpExpectNear(interpolateMatrix(Matrix(), interpRotationZ(90), 0.5), interpRotationZ(45));
  interpExpectNear(interpolateMatrix(interpRotationZ(-30), interpRotationZ(90), 0.25), interpRotationZ(0));
  // A linear blend would shrink the half-way matrix; ours keeps unit columns.
  const Matrix m = interpolateMatrix(interpRotationZ(0), interpRotationZ(170), 0.5);
  EXPECT_NEAR(m.c[0].length(), 1.0f, 1e-6f);
  interpExpectNear(m, interpRotationZ(85));
}

TEST(InterpolateMatrix, ScaleAndShearBlendLinearly) {
  interpExpectNear(interpolateMatrix(diag(1, 1, 1), diag(2, 2, 2), 0.5), diag(1.5f, 1.5f, 1.5f));
  const Matrix shearA(Vector(1, 0, 0), Vector(0.5f, 1, 0), Vector(0, 0, 1));
  const Matrix shearB(Vector(2, 0, 0), Vector(1.5f, 3, 0), Vector(0, 0, 1));
  interpExpectNear(interpolateMatrix(shearA, shearB, 0.25), blend(shearA, shearB, 0.25));
  // Rotation and scale together: the rotation half-way, the scale half-way.
  interpExpectNear(interpolateMatrix(diag(1, 1, 1), interpRotationZ(90) * diag(3, 3, 3), 0.5),
             interpRotationZ(45) * diag(2, 2, 2), 2e-6f);
}

TEST(InterpolateMatrix, DegenerateMatricesBlendElementWise) {
  const Matrix zeroColumn(Vector(1, 0, 0), Vector(0, 0, 0), Vector(0, 0, 1));
  const Matrix parallel(Vector(1, 0, 0), Vector(2, 0, 0), Vector(0, 0, 1));
  const Matrix r = interpRotationZ(90);
  for (const Matrix& bad : {zeroColumn, parallel, Matrix(Vector(), Vector(), Vector())}) {
    EXPECT_EQ(interpolateMatrix(bad, r, 0.3), blend(bad, r, 0.3));
    EXPECT_EQ(interpolateMatrix(r, bad, 0.3), blend(r, bad, 0.3));
  }
}

TEST(InterpolateMatrix, MirroredMatrixKeepsItsHandedness) {
  const Matrix mirrored = interpRotationZ(30) * diag(1, -2, 1);
  interpExpectNear(interpolateMatrix(mirrored, mirrored, 0.5), mirrored);
  const Matrix mirrored2 = interpRotationZ(90) * diag(1, -2, 1);
  interpExpectNear(interpolateMatrix(mirrored, mirrored2, 0.5), interpRotationZ(60) * diag(1, -2, 1), 2e-6f);
}

TEST(InterpolateTransformD, OffsetBlendsInDoublePrecision) {
  TransformD a, b;
  a.m = Matrix();
  b.m = interpRotationZ(90);
  a.offset[0] = 1e9;
  b.offset[0] = 1e9 + 1.0;
  a.offset[1] = -3.0;
  b.offset[1] = 5.0;
  const TransformD m = interpolateTransformD(a, b, 0.25);
  EXPECT_DOUBLE_EQ(m.offset[0], 1e9 + 0.25);
  EXPECT_DOUBLE_EQ(m.offset[1], -1.0);
  EXPECT_DOUBLE_EQ(m.offset[2], 0.0);
  interpExpectNear(m.m, interpRotationZ(22.5f));
}

}  // namespace matrix_interpolation_test
