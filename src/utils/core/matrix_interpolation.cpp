#include "utils/core/matrix_interpolation.h"

#include <algorithm>
#include <cmath>

#include "utils/core/quaternion.h"

namespace ZUtils {
namespace {

// Upper triangular factor of M = Q R, the three entries below the diagonal being 0.
struct UpperTriangle {
  float r00, r01, r02, r11, r12, r22;
};

bool normalizeInPlace(Vector& v) {
  const float len = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(len * 1e18f > largest)) return false;
  v *= 1.0f / len;
  return true;
}

// Gram-Schmidt on the columns; Q is made a proper rotation for mirrored inputs by flipping its
// last column together with r22, so Q R still equals M.
bool splitRotation(const Matrix& m, Matrix& q, UpperTriangle& r) {
  const Vector& c0 = m.c[0];
  const Vector& c1 = m.c[1];
  const Vector& c2 = m.c[2];

  Vector u0 = c0;
  if (!normalizeInPlace(u0)) return false;
  r.r00 = dot(u0, c0);

  r.r01 = dot(u0, c1);
  Vector u1 = c1 - u0 * r.r01;
  if (!normalizeInPlace(u1)) return false;
  r.r11 = dot(u1, c1);

  r.r02 = dot(u0, c2);
  r.r12 = dot(u1, c2);
  Vector u2 = c2 - u0 * r.r02 - u1 * r.r12;
  if (!normalizeInPlace(u2)) return false;
  r.r22 = dot(u2, c2);

  const double cx = double(c0.y) * c1.z - double(c0.z) * c1.y;
  const double cy = double(c0.z) * c1.x - double(c0.x) * c1.z;
  const double cz = double(c0.x) * c1.y - double(c0.y) * c1.x;
  const double det = c2.x * cx + c2.y * cy + c2.z * cz;
  if (det < 0.0) {
    u2 = -u2;
    r.r22 = -r.r22;
  }
  q = Matrix(u0, u1, u2);
  return true;
}

}  // namespace

Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t) {
  constexpr double kEps = double(1e-6f);
  if (t < kEps) return a;
  if (t > 1.0 - kEps) return b;

  const float wb = float(t);
  const float wa = float(1.0 - t);

  Matrix qa, qb;
  UpperTriangle ra, rb;
  if (!splitRotation(a, qa, ra) || !splitRotation(b, qb, rb)) {
    Matrix out;
    for (int j = 0; j < 3; ++j) out.c[j] = a.c[j] * wa + b.c[j] * wb;
    return out;
  }

  const Matrix q =
      Matrix::fromQuaternion(Quaternion::slerp(Quaternion::fromMatrix(qa), Quaternion::fromMatrix(qb), wb));
  const float r00 = wa * ra.r00 + wb * rb.r00;
  const float r01 = wa * ra.r01 + wb * rb.r01;
  const float r02 = wa * ra.r02 + wb * rb.r02;
  const float r11 = wa * ra.r11 + wb * rb.r11;
  const float r12 = wa * ra.r12 + wb * rb.r12;
  const float r22 = wa * ra.r22 + wb * rb.r22;
  return {q * Vector(r00, 0.0f, 0.0f), q * Vector(r01, r11, 0.0f), q * Vector(r02, r12, r22)};
}

TransformD interpolateTransformD(const TransformD& a, const TransformD& b, double t) {
  TransformD out;
  out.m = interpolateMatrix(a.m, b.m, t);
  for (int i = 0; i < 3; ++i) out.offset[i] = (1.0 - t) * a.offset[i] + t * b.offset[i];
  return out;
}

}  // namespace ZUtils
