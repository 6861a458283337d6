// Composition and decomposition of 3x3 transforms, against Imath's Euler angles for the rotation.
#include "utils/core/matrix_decompose.h"
#include "utils/core/matrix_interpolation.h"

#include <gtest/gtest.h>

#include <Imath/ImathEuler.h>

#include <cmath>
#include <random>

namespace {

using ZUtils::Matrix;
using ZUtils::Vector;

void mdExpectNear(const Vector& got, const Vector& want, double tolerance, const char* what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " " << k;
}

TEST(MatrixDecompose, RoundTripsRandomParts) {
  std::mt19937 random(12345);
  // Single-precision matrices lose the angles about x and z as 1 / cos y near y = +-pi/2 (at
  // y = 1.5686 the error reaches 1e-4); up to 1.55 it stays below 1e-5.
  std::uniform_real_distribution<float> angle(-1.5707f, 1.5707f), pitch(-1.55f, 1.55f), scale(0.1f, 10.0f),
      shear(-1.0f, 1.0f);
  // Keeps the largest error for rotation, scale and shear over all 5000 samples, so a failure
  // reports one worst value for each part instead of thousands of lines.
  double worst[3] = {};
  for (int i = 0; i < 5000; ++i) {
    const Vector r(angle(random), pitch(random), angle(random));
    const Vector s(scale(random), scale(random), scale(random));
    const Vector h(shear(random), shear(random), shear(random));
    Matrix m;
    ZUtils::composeMatrix(m, r, s, h);
    Vector r2, s2, h2;
    ZUtils::decomposeMatrix(m, r2, s2, h2);
    for (int k = 0; k < 3; ++k) {
      worst[0] = std::max(worst[0], double(std::fabs(r2[k] - r[k])));
      worst[1] = std::max(worst[1], double(std::fabs(s2[k] - s[k])));
      worst[2] = std::max(worst[2], double(std::fabs(h2[k] - h[k])));
    }
  }
  EXPECT_LE(worst[0], 1e-4) << "rotation";
  EXPECT_LE(worst[1], 1e-4) << "scale";
  EXPECT_LE(worst[2], 1e-4) << "shear";
}

TEST(MatrixDecompose, AxesAreImathEulerRows) {
  std::mt19937 random(7);
  // All three angles may span nearly a full turn here, because matrices are compared and not
  // recovered angles, which are not unique over that range.
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  for (int i = 0; i < 200; ++i) {
    const Vector r(angle(random), angle(random), angle(random));
    Matrix m;
    // Unit scale and zero shear leave a pure rotation, the only part the Imath matrix describes.
    ZUtils::composeMatrix(m, r, Vector(1, 1, 1), Vector(0, 0, 0));
    const Imath::M33f e = Imath::Eulerf(r.x, r.y, r.z, Imath::Eulerf::XYZ).toMatrix33();
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(m[a][k], e[a][k], 1e-6) << i << " axis " << a << " " << k;
  }
}

TEST(MatrixDecompose, IdentityReflectionAndGimbal) {
  Vector r, s, h;
  ZUtils::decomposeMatrix(Matrix(), r, s, h);
  EXPECT_EQ(r, Vector(0, 0, 0));
  EXPECT_EQ(s, Vector(1, 1, 1));
  EXPECT_EQ(h, Vector(0, 0, 0));

  ZUtils::decomposeMatrix(Matrix(Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), r, s, h);
  // A mirrored matrix comes back with all three scales negative. Negating diag(-1, 1, 1) gives
  // diag(1, -1, -1), a half turn about x, hence the angle of pi below.
  EXPECT_EQ(s, Vector(-1, -1, -1));
  EXPECT_EQ(h, Vector(0, 0, 0));
  // Either sign is accepted, since pi and -pi about x are the same rotation.
  EXPECT_NEAR(std::fabs(r.x), M_PI, 1e-6);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.z, 0);

  Matrix m;
  // At y = 90 degrees only the difference of x and z affects the matrix. The decomposition sets z
  // to 0 and puts the difference in x: 0.3 - 0.2 = 0.1.
  ZUtils::composeMatrix(m, Vector(0.3f, float(M_PI / 2), 0.2f), Vector(1, 1, 1), Vector(0, 0, 0));
  ZUtils::decomposeMatrix(m, r, s, h);
  mdExpectNear(r, Vector(0.1f, float(M_PI / 2), 0), 1e-4, "gimbal");
}

TEST(MatrixDecompose, EulerAnglesComposeBackToTheirRotation) {
  constexpr float kHalfPi = 1.5707963f;
  struct Case {
    const char* name;
    ZUtils::Vector angles;
  } cases[] = {
      {"general", {0.3f, -0.7f, 2.1f}},
      {"large turns", {-2.8f, 1.2f, -3.0f}},
      {"identity", {0, 0, 0}},
      {"pole +90 with x and z", {0.4f, kHalfPi, 0.9f}},
      {"pole -90 with x and z", {-1.1f, -kHalfPi, 0.5f}},
      {"within the pole tolerance", {0.2f, kHalfPi - 2e-4f, -0.3f}},
  };
  for (const Case& c : cases) {
    ZUtils::Matrix rotation, back;
    ZUtils::composeMatrix(rotation, c.angles, ZUtils::Vector(1, 1, 1), ZUtils::Vector(0, 0, 0));
    // The Euler angles come in degrees; composed as radians they give the rotation back.
    ZUtils::Vector degrees;
    ZUtils::matrixToEulerAngles(rotation, degrees);
    // The factor is radians per degree: 90 degrees times kHalfPi / 90 gives kHalfPi.
    ZUtils::composeMatrix(back, degrees * (kHalfPi / 90.0f), ZUtils::Vector(1, 1, 1),
                          ZUtils::Vector(0, 0, 0));
    // Compares the matrices and not the angles, because at a pole many angle triples describe the
    // same rotation.
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(back.c[col][row], rotation.c[col][row], 1e-3f) << c.name << " column " << col << " row " << row;
    // Selects only the two exact poles; the case 2e-4 away is outside this limit. Here x is the
    // angle set to 0, whereas decomposeMatrix sets z to 0 in the gimbal test above.
    if (std::fabs(std::fabs(c.angles.y) - kHalfPi) < 1e-6f) {
      EXPECT_EQ(degrees.x, 0.0f) << c.name << ": x is 0 at a pole";
    }
  }
}

}  // namespace
