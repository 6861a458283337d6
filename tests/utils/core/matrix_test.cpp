/*
 * Checks in-place orthonormalization: rotations pass through, scale is stripped, and a matrix that
 * yields no frame stays exactly as it was.
 */
#include "utils/core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/core/quaternion.h"

namespace {
using ZUtils::Matrix;
using ZUtils::Vector;

Matrix matrixTestRotationZ(float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

void matrixTestExpectNear(const Matrix& a, const Matrix& b, float eps) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.element(k), b.element(k), eps) << "element " << k;
}
}  // namespace

TEST(Matrix, OrthonormalizeKeepsRotationsAndStripsScale) {
  const Matrix r = matrixTestRotationZ(0.7f);
  Matrix m = r;
  m.orthonormalize();
  matrixTestExpectNear(m, r, 1e-6f);

  Matrix scaled{r[0] * 3.0f, r[1] * 0.5f, r[2] * 2.0f};
  scaled.orthonormalize();
  matrixTestExpectNear(scaled, r, 1e-6f);
}

TEST(Matrix, OrthonormalizeIgnoresTheOldSecondColumn) {
  // A skewed second column is rebuilt from the third and the first.
  Matrix m{{2, 0, 0}, {5, 5, 5}, {0, 0, 4}};
  // The outer columns normalize to x and z, and z cross x gives y, so the identity results and (5,
  // 5, 5) leaves no trace.
  m.orthonormalize();
  matrixTestExpectNear(m, Matrix{}, 1e-6f);
}

TEST(Matrix, OrthonormalizeLeavesDegenerateMatricesAlone) {
  const Matrix cases[] = {
      {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // zero first column
      {{1, 0, 0}, {0, 1, 0}, {2, 0, 0}},  // first and third parallel
  };
  for (Matrix m : cases) {
    const Matrix before = m;
    m.orthonormalize();
    // Compared exactly, because a partial update would show: normalizing the third column before
    // giving up would turn (2, 0, 0) into (1, 0, 0).
    EXPECT_EQ(m, before);
  }
}
