/*
 * Checks two ways of interpolating 3x3 matrices, and the Euler angle code next to them. One
 * overload takes two matrices and is expected to turn the rotation along the sphere while scale
 * and shear blend linearly; the other takes two transforms and a scale flag. Expected matrices
 * come from small local builders and are compared element by element, with a tolerance where
 * angles are computed and exactly where an input or a plain blend must come back. The Euler tests
 * rebuild a matrix from the angles, because different triples can describe the same rotation.
 */
#include "utils/core/matrix_interpolation.h"

#include <gtest/gtest.h>

#include <Imath/ImathEuler.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "utils/core/quaternion.h"

namespace matrix_interpolation_test {

using ZUtils::interpolateMatrix;
using ZUtils::interpolateTransformD;
using ZUtils::Matrix;
using ZUtils::TransformD;
using ZUtils::Vector;

// Matrices are built from columns, so the first vector is where the x axis goes: 90 degrees sends
// (1, 0, 0) to (0, 1, 0).
Matrix interpRotationZ(float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  return {Vector(std::cos(a), std::sin(a), 0), Vector(-std::sin(a), std::cos(a), 0), Vector(0, 0, 1)};
}

Matrix diag(float a, float b, float c) { return {Vector(a, 0, 0), Vector(0, b, 0), Vector(0, 0, c)}; }

void interpExpectNear(const Matrix& a, const Matrix& b, float tol = 1e-6f) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.element(k), b.element(k), tol) << "element " << k;
}

// Serves as the expected value in exact comparisons, so the order of operations matters: the
// weights are computed in double and narrowed to float before the columns are scaled.
Matrix blend(const Matrix& a, const Matrix& b, double t) {
  Matrix m;
  for (int j = 0; j < 3; ++j) m.c[j] = a.c[j] * float(1.0 - t) + b.c[j] * float(t);
  return m;
}

TEST(InterpolateMatrix, EndsReturnInputsUnchanged) {
  const Matrix a = interpRotationZ(10) * diag(2, 3, 4), b = interpRotationZ(80);
  EXPECT_EQ(interpolateMatrix(a, b, 0.0), a);
  // A parameter within a tiny distance of an end counts as that end, so the input comes back bit
  // for bit with no rounding from taking it apart and rebuilding it.
  EXPECT_EQ(interpolateMatrix(a, b, 0.0000005), a);
  EXPECT_EQ(interpolateMatrix(a, b, 0.9999995), b);
  EXPECT_EQ(interpolateMatrix(a, b, 1.0), b);
  // A parameter below 0 is held at the first matrix and does not extrapolate.
  EXPECT_EQ(interpolateMatrix(a, b, -2.0), a);
}

TEST(InterpolateMatrix, RotationsInterpolateOnTheSphere) {
  interpExpectNear(interpolateMatrix(Matrix(), interpRotationZ(90), 0.5), interpRotationZ(45));
  // The turn from -30 to 90 degrees spans 120, and a quarter of that is 30, which lands on 0.
  interpExpectNear(interpolateMatrix(interpRotationZ(-30), interpRotationZ(90), 0.25), interpRotationZ(0));
  // A linear blend would shrink the half-way matrix; ours keeps unit columns.
  const Matrix m = interpolateMatrix(interpRotationZ(0), interpRotationZ(170), 0.5);
  // For two rotations 170 degrees apart, the columns of a linear half-way blend would have length
  // cos(85 degrees), about 0.087, so this check tells the two methods apart clearly.
  EXPECT_NEAR(m.c[0].length(), 1.0f, 1e-6f);
  interpExpectNear(m, interpRotationZ(85));
}

TEST(InterpolateMatrix, ScaleAndShearBlendLinearly) {
  interpExpectNear(interpolateMatrix(diag(1, 1, 1), diag(2, 2, 2), 0.5), diag(1.5f, 1.5f, 1.5f));
  // Both matrices are upper triangular with positive diagonals. Orthonormalizing their columns in
  // order leaves no rotation in either, so the result must equal the plain blend, off-diagonal
  // term included.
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
  // None of these has three independent columns, so no rotation can be taken from them. The
  // fallback must work with the bad matrix on either side.
  for (const Matrix& bad : {zeroColumn, parallel, Matrix(Vector(), Vector(), Vector())}) {
    EXPECT_EQ(interpolateMatrix(bad, r, 0.3), blend(bad, r, 0.3));
    EXPECT_EQ(interpolateMatrix(r, bad, 0.3), blend(r, bad, 0.3));
  }
}

TEST(InterpolateMatrix, MirroredMatrixKeepsItsHandedness) {
  // Multiplying by the diagonal on the right scales the columns, so the second column is flipped
  // and doubled and the determinant is negative. A pure rotation cannot carry that sign; it has to
  // survive in the scale part.
  const Matrix mirrored = interpRotationZ(30) * diag(1, -2, 1);
  interpExpectNear(interpolateMatrix(mirrored, mirrored, 0.5), mirrored);
  const Matrix mirrored2 = interpRotationZ(90) * diag(1, -2, 1);
  // The rotations are 30 and 90 degrees with the same mirrored scale, so only the angle moves, to
  // 60.
  interpExpectNear(interpolateMatrix(mirrored, mirrored2, 0.5), interpRotationZ(60) * diag(1, -2, 1), 2e-6f);
}

TEST(InterpolateTransformD, OffsetBlendsInDoublePrecision) {
  TransformD a, b;
  a.m = Matrix();
  b.m = interpRotationZ(90);
  // Neighbouring floats near 1e9 are 64 apart, so a blend in single precision would lose the
  // quarter step completely.
  a.offset[0] = 1e9;
  b.offset[0] = 1e9 + 1.0;
  a.offset[1] = -3.0;
  b.offset[1] = 5.0;
  const TransformD m = interpolateTransformD(a, b, 0.25);
  EXPECT_DOUBLE_EQ(m.offset[0], 1e9 + 0.25);
  // -3 + 0.25 * (5 - -3) = -1.
  EXPECT_DOUBLE_EQ(m.offset[1], -1.0);
  EXPECT_DOUBLE_EQ(m.offset[2], 0.0);
  interpExpectNear(m.m, interpRotationZ(22.5f));
}

// The Euler blend of transforms, which scene states and camera keys use.
using ZUtils::Transform;

// Applies x first, then y, then z, the order the extracted angles are meant for. Only x and y are
// converted to radians here, because interpRotationZ takes degrees.
Matrix rotationXYZ(float xDeg, float yDeg, float zDeg) {
  const float k = std::numbers::pi_v<float> / 180.0f;
  const float x = xDeg * k, y = yDeg * k;
  const Matrix rx{Vector(1, 0, 0), Vector(0, std::cos(x), std::sin(x)), Vector(0, -std::sin(x), std::cos(x))};
  const Matrix ry{Vector(std::cos(y), 0, -std::sin(y)), Vector(0, 1, 0), Vector(std::sin(y), 0, std::cos(y))};
  return interpRotationZ(zDeg) * ry * rx;
}

TEST(MatrixToEulerAngles, SolutionsInDegrees) {
  struct Case {
    Matrix m;
    // A rotation has a second triple, (180 + x, 180 - y, 180 + z). For 30 degrees about z that is
    // (180, 180, 210).
    Vector result, alternative;
  } cases[] = {
      {Matrix(), {0, 0, 0}, {180, 180, 180}},
      {interpRotationZ(30.0f), {0, 0, 30}, {180, 180, 210}},
  };
  for (const Case& c : cases) {
    Vector r, alt;
    ZUtils::matrixToEulerAngles(c.m, r, &alt);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(r[i], c.result[i], 1e-3f) << i;
      EXPECT_NEAR(alt[i], c.alternative[i], 1e-3f) << i;
    }
  }
  // At both poles the triple gives the matrix back.
  for (float y : {90.0f, -90.0f}) {
    // With the middle angle at 90 or -90 degrees the x and z turns share one axis and only their
    // combination is fixed. The test therefore compares the rebuilt matrix and not the angles.
    const Matrix m = rotationXYZ(0, y, 40);
    Vector r;
    ZUtils::matrixToEulerAngles(m, r);
    interpExpectNear(rotationXYZ(r.x, r.y, r.z), m, 1e-5f);
  }
  // Away from them, both triples give it back.
  const Matrix m = rotationXYZ(20, 35, 300);
  Vector r, alt;
  ZUtils::matrixToEulerAngles(m, r, &alt);
  interpExpectNear(rotationXYZ(r.x, r.y, r.z), m, 1e-5f);
  interpExpectNear(rotationXYZ(alt.x, alt.y, alt.z), m, 1e-5f);
}

TEST(WrapAngleTwoPi, ClosedRangeAndGuards) {
  // The range is closed at both ends: 0 and a whole turn are the same direction, yet both must
  // come back as they are.
  constexpr float kTurn = 6.2831855f;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float in, out;
  } cases[] = {
      {"below 0", -0.5f, 5.7831855f},
      {"above a turn", 7.0f, 0.7168145f},
      {"a whole turn stays", kTurn, kTurn},
      {"0 stays", 0.0f, 0.0f},
      {"several turns down", -20.0f, -20.0f + 4.0f * kTurn},
      // Beyond 64 turns by the exact remainder; a float loop of 2 pi steps
      // would never move 1e30.
      {"huge positive", 1e30f, std::fmod(1e30f, kTurn)},
      {"huge negative", -1e30f, std::fmod(-1e30f, kTurn) + kTurn},
      {"infinity unchanged", inf, inf},
      {"minus infinity unchanged", -inf, -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float a = c.in;
    // The angle is wrapped in place and also returned, so both results have to agree.
    const float returned = ZUtils::wrapAngleTwoPi(a);
    EXPECT_EQ(returned, a);
    if (std::isfinite(c.in)) {
      EXPECT_NEAR(a, c.out, 1e-6f);
      EXPECT_GE(a, 0.0f);
      EXPECT_LE(a, kTurn);
    } else {
      // Infinities are compared exactly, since the difference of two equal infinities is NaN and
      // fits no tolerance.
      EXPECT_EQ(a, c.out);
    }
  }
  // NaN is kept out of the table because it is not equal to itself, so the check of the returned
  // value against the argument would fail there.
  float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ZUtils::wrapAngleTwoPi(nan)));
}

// Both Euler triples, turned back into a matrix by Imath's XYZ Euler angles
// (Rz Ry Rx), give the rotation they came from: uniform random rotations,
// and every 20th one at a pole, half of them at +90 degrees, where the
// third angle is ours to choose.
TEST(MatrixToEulerAngles, BothSolutionsRebuildRandomRotationsByImath) {
  std::mt19937 random(141);
  std::normal_distribution<float> gauss;
  std::uniform_real_distribution<float> turn(-3.14159f, 3.14159f);
  constexpr float kToRadians = std::numbers::pi_v<float> / 180.0f;
  // Counts by the sign of the middle angle. The z of the first column is -sin(y), so +90 degrees
  // gives -1 and goes to index 0.
  int poles[2] = {};
  for (int i = 0; i < 10000; ++i) {
    Matrix m;
    if (i % 20 == 0) {
      // i = 0, 40, 80 take +90 degrees and i = 20, 60, 100 take -90. Of 10000 rotations 500 are
      // poles, 250 on each side.
      const float y = (i / 20) % 2 ? -1.5707964f : 1.5707964f;
      const Imath::M33f e = Imath::Eulerf(turn(random), y, turn(random), Imath::Eulerf::XYZ).toMatrix33();
      // Imath multiplies row vectors, so its rows are the columns here and the indices carry over
      // without a transpose.
      for (int col = 0; col < 3; ++col) m.c[col] = Vector(e[col][0], e[col][1], e[col][2]);
    } else {
      // Four independent normal values, once normalized, are spread evenly over the unit
      // quaternions and so give uniform random rotations.
      ZUtils::Quaternion q(gauss(random), gauss(random), gauss(random), gauss(random));
      const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
      q = ZUtils::Quaternion(q.w / n, q.x / n, q.y / n, q.z / n);
      m = Matrix::fromQuaternion(q);
    }
    Vector solutions[2];
    ZUtils::matrixToEulerAngles(m, solutions[0], &solutions[1]);
    if (std::fabs(m.c[0].z + 1.0f) < 1e-6f) ++poles[0];
    if (std::fabs(m.c[0].z - 1.0f) < 1e-6f) ++poles[1];
    for (const Vector& s : solutions) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(s[k], 0.0f) << i;
        ASSERT_LE(s[k], 360.0f) << i;
      }
      const Imath::M33f e =
          Imath::Eulerf(s.x * kToRadians, s.y * kToRadians, s.z * kToRadians, Imath::Eulerf::XYZ)
              .toMatrix33();
      for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
          const float d = std::fabs(e[col][row] - m.c[col][row]);
          ASSERT_LE(d, 1e-5f) << "rotation " << i << " column " << col << " row " << row;
        }
    }
  }
  // Proves that the pole cases really reached the poles; a random rotation landing within the
  // tolerance would also upset the count.
  EXPECT_EQ(poles[0], 250) << "middle angle +90";
  EXPECT_EQ(poles[1], 250) << "middle angle -90";
}

TEST(InterpolateTransforms, EulerBlendCases) {
  const Transform identity;
  const Transform scale3(diag(3, 3, 3), Vector(5, 0, 0));
  const Transform mirrored(diag(1, 1, -1), Vector());
  // This matrix and the next cannot be split into rotation and scale. Unlike the element-wise
  // fallback of the other overload, the cases below expect the nearer input unchanged, with u =
  // 0.5 counting as nearer to b.
  const Transform zeroColumn(Matrix(Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), Vector());
  const Transform dependent(Matrix(Vector(1, 0, 0), Vector(2, 0, 0), Vector(0, 0, 1)), Vector());
  const Transform rot40(rotationXYZ(10, 20, 40), Vector());
  struct Case {
    const char* what;
    Transform a, b;
    double u;
    // Without scale the result is a pure rotation, so scales 1 and 3 give 1 instead of 2. A mirror
    // counts as scale too: diag(1, 1, -1) becomes the identity.
    bool withScale;
    Matrix expected;
  } cases[] = {
      {"350 and 10 degrees about z meet at 0", Transform(interpRotationZ(350), {}), Transform(interpRotationZ(10), {}),
       0.5, false, Matrix()},
      {"uniform scale with scale", identity, scale3, 0.5, true, diag(2, 2, 2)},
      {"uniform scale without scale", identity, scale3, 0.5, false, Matrix()},
      {"mirrored without scale", mirrored, mirrored, 0.5, false, Matrix()},
      {"mirrored with scale", mirrored, mirrored, 0.5, true, diag(1, 1, -1)},
      {"ends give their sides", identity, rot40, 1.0, true, rot40.m},
      {"zero column, near a", zeroColumn, identity, 0.25, true, zeroColumn.m},
      {"zero column, near b", identity, zeroColumn, 0.75, true, zeroColumn.m},
      {"zero column at the middle gives b", identity, zeroColumn, 0.5, true, zeroColumn.m},
      {"dependent columns, near a", dependent, rot40, 0.4, false, dependent.m},
      {"dependent columns, near b", rot40, dependent, 0.6, false, dependent.m},
  };
  // The first case needs the short way round: averaging 350 and 10 directly would give 180
  // degrees, while the expected meeting point is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Matrix m = ZUtils::interpolateMatrix(c.a, c.b, c.u, c.withScale);
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isfinite(m.element(k)));
    interpExpectNear(m, c.expected, 1e-5f);
  }
}

TEST(InterpolateTransforms, QuarterWayAboutOneAxis) {
  const Matrix m = ZUtils::interpolateMatrix(Transform(interpRotationZ(20), {}), Transform(interpRotationZ(100), {}),
                                             0.25, true);
  // 20 + 0.25 * (100 - 20) = 40 degrees.
  interpExpectNear(m, interpRotationZ(40), 1e-5f);
}

}  // namespace matrix_interpolation_test
