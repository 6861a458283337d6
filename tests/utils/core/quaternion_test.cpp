/*
 * Checks the conversion between quaternions and rotation matrices, and the spherical
 * interpolation, against quaternions that axisAngle() builds directly from an axis and an angle.
 * expectNear() compares component by component, so q and -q count as different although they are
 * the same rotation. Where a conversion may return either, the test aligns the signs first.
 */
#include "utils/core/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "utils/core/matrix.h"

namespace {

using ZUtils::Matrix;
using ZUtils::Quaternion;
using ZUtils::Vector;

// Scales its own copy of the axis to unit length, so the axis must not be zero, and uses half the
// angle: a turn of 2 about z gives w = cos 1 = 0.540 and z = sin 1 = 0.841.
Quaternion axisAngle(Vector axis, float angle) {
  axis *= 1.0f / axis.length();
  const float s = std::sin(angle / 2);
  return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

void expectNear(const Quaternion& a, const Quaternion& b, float tol = 1e-6f) {
  EXPECT_NEAR(a.w, b.w, tol);
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// The matrix of a quaternion and back: moderate angles take the trace branch, half turns the
// branch of whichever axis dominates.
TEST(Quaternion_FromMatrix, RoundTripsThroughEveryBranch) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const Quaternion rotations[] = {
      axisAngle({0, 0, 1}, 0.3f),       axisAngle({1, 2, 3}, 1.0f),       axisAngle({-1, 1, 0.5f}, -2.0f),
      axisAngle({1, 0.1f, 0.05f}, kPi), axisAngle({0.1f, 1, 0.05f}, kPi), axisAngle({0.05f, 0.1f, 1}, kPi),
      axisAngle({1, 0, 0}, kPi),        axisAngle({0, 0, 1}, kPi),
  };
  for (const Quaternion& q : rotations) {
    Quaternion r = Quaternion::fromMatrix(Matrix::fromQuaternion(q));
    // A negative dot product means that the conversion returned -q, the same rotation, so the sign
    // is turned before comparing.
    if (r.w * q.w + r.x * q.x + r.y * q.y + r.z * q.z < 0) r = {-r.w, -r.x, -r.y, -r.z};
    expectNear(r, q, 2e-6f);
  }
}

TEST(Quaternion_FromQuaternion, IdentityAndQuarterTurn) {
  EXPECT_EQ(Matrix::fromQuaternion(Quaternion()), Matrix());
  // Rotating (1, 0, 0) a quarter turn about z gives the column (0, +-1, 0) consistently with fromMatrix.
  const Matrix rz90(Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  const Matrix back = Matrix::fromQuaternion(Quaternion::fromMatrix(rz90));
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(back.element(k), rz90.element(k), 1e-6f) << k;
}

// Values of t at or beyond an end, and NaN, return the input itself, compared exactly and not
// within a tolerance.
TEST(Quaternion_Slerp, EndpointsAndNaN) {
  const Quaternion q0 = axisAngle({0, 0, 1}, 0.2f), q1 = axisAngle({0, 1, 0}, 1.2f);
  EXPECT_EQ(Quaternion::slerp(q0, q1, 0.0f), q0);
  EXPECT_EQ(Quaternion::slerp(q0, q1, -1.0f), q0);
  EXPECT_EQ(Quaternion::slerp(q0, q1, std::nanf("")), q0);
  EXPECT_EQ(Quaternion::slerp(q0, q1, 1.0f), q1);
  EXPECT_EQ(Quaternion::slerp(q0, q1, 3.0f), q1);
}

TEST(Quaternion_Slerp, FollowsTheGreatArcAtConstantSpeed) {
  const Quaternion q0;
  const Quaternion q1 = axisAngle({0, 0, 1}, 2.0f);
  // The angle has to grow in proportion to t: a quarter of the way along a turn of 2 is a turn of
  // 0.5.
  for (float t : {0.1f, 0.25f, 0.5f, 0.9f})
    expectNear(Quaternion::slerp(q0, q1, t), axisAngle({0, 0, 1}, 2.0f * t));
}

TEST(Quaternion_Slerp, TakesTheShorterArc) {
  const Quaternion q0;
  const Quaternion q1 = axisAngle({1, 0, 0}, 1.0f);
  const Quaternion negated{-q1.w, -q1.x, -q1.y, -q1.z};
  // The dot product of the two ends is -cos 0.5 = -0.878. Following it as it stands would go the
  // long way round, so the midpoint must match that of the unnegated end.
  expectNear(Quaternion::slerp(q0, negated, 0.5f), axisAngle({1, 0, 0}, 0.5f));
}

TEST(Quaternion_Slerp, OppositeSignOfSameRotationStaysPut) {
  const Quaternion q = axisAngle({1, 2, 3}, 0.7f);
  const Quaternion minusQ{-q.w, -q.x, -q.y, -q.z};
  // Here the dot product is about -1, and once the sign is turned both ends coincide. Between the
  // ends the result stays q, while t = 1 still returns the second input with its own sign.
  for (float t : {0.01f, 0.5f, 0.99f}) expectNear(Quaternion::slerp(q, minusQ, t), q);
  EXPECT_EQ(Quaternion::slerp(q, minusQ, 1.0f), minusQ);
}

TEST(Quaternion_Slerp, NearlyEqualInputsGiveUnitResult) {
  const Quaternion q0 = axisAngle({0, 1, 0}, 0.5f), q1 = axisAngle({0, 1, 0}, 0.5001f);
  const Quaternion r = Quaternion::slerp(q0, q1, 0.5f);
  // The ends are so close that the sine of the angle between them is almost zero, which makes
  // dividing by it inexact; the result must still have length 1.
  EXPECT_NEAR(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z, 1.0f, 1e-6f);
  expectNear(r, axisAngle({0, 1, 0}, 0.50005f));
}

}  // namespace
