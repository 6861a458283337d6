/*
 * Blends two transforms by splitting each matrix into a rotation and an upper triangle of scale
 * and shear, blending the two parts separately and multiplying them again. The overload for plain
 * matrices blends rotations by quaternion slerp, the one for Transform by Euler angles. Both start
 * with splitRotation and have their own fallback for matrices it refuses. The Euler route also
 * depends on matrixToEulerAngles, which offers two triples for the same rotation.
 */
#include "utils/core/matrix_interpolation.h"

#include <algorithm>
#include <cmath>

#include "utils/core/quaternion.h"

namespace ZUtils {
namespace {

// Upper triangular factor of M = Q R, the three entries below the diagonal being 0.
struct UpperTriangle {
  // First digit row, second digit column: the diagonal holds the scales, the others the shear
  // already multiplied by scale.
  float r00, r01, r02, r11, r12, r22;
};

bool normalizeInPlace(Vector& v) {
  const float len = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // Refuses a zero vector, one so small that its squared length underflows to 0, and NaN, for
  // which the comparison is false.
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
  // Taking away the part along u0 leaves the part perpendicular to it; if nothing is left, the
  // columns are dependent and the split fails.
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
  // Columns (2, 0, 0), (1, 3, 0), (0, 0, -1) have determinant -6, so u2 turns from (0, 0, -1) to
  // (0, 0, 1) and r22 from 1 to -1.
  if (det < 0.0) {
    u2 = -u2;
    r.r22 = -r.r22;
  }
  q = Matrix(u0, u1, u2);
  return true;
}

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// Rz(z) Ry(y) Rx(x).
Matrix eulerToMatrix(float x, float y, float z) {
  const float cx = std::cos(x), sx = std::sin(x);
  const float cy = std::cos(y), sy = std::sin(y);
  const float cz = std::cos(z), sz = std::sin(z);
  return {Vector(cy * cz, cy * sz, -sy), Vector(sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy),
          Vector(cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy)};
}

// One correction is enough because the angles lie within one turn: 350 minus 10 degrees is 340,
// which becomes -20.
float shortDifference(float d) {
  if (d > kPi) d -= kTwoPi;
  if (d < -kPi) d += kTwoPi;
  return d;
}

float eulerDistance(const Vector& a, const Vector& b) {
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = shortDifference(a[i] - b[i]);
    sum += d * d;
  }
  return sum;
}

// Both Euler solutions of a rotation, in radians within [0, 2 pi].
void eulerPair(const Matrix& q, Vector& primary, Vector& alternative) {
  // The angles arrive in degrees. They are wrapped once more after conversion, since rounding can
  // carry a full turn slightly past the limit.
  matrixToEulerAngles(q, primary, &alternative);
  constexpr float kToRadians = kPi / 180.0f;
  for (int i = 0; i < 3; ++i) {
    wrapAngleTwoPi(primary[i] *= kToRadians);
    wrapAngleTwoPi(alternative[i] *= kToRadians);
  }
}

}  // namespace

// A rotation has two solutions, y and pi - y, whose x and z differ by half a turn. Dividing by cos
// y inside solve produces that half turn, as a negative cosine flips both arguments of atan2. The
// identity gives (0, 0, 0) and (180, 180, 180).
void matrixToEulerAngles(const Matrix& m, Vector& result, Vector* alternative) {
  const float r11 = m.c[0].x, r21 = m.c[0].y, r31 = m.c[0].z;
  const float r12 = m.c[1].x, r32 = m.c[1].z;
  const float r13 = m.c[2].x, r33 = m.c[2].z;
  Vector first, second;
  if (std::fabs(r31 + 1.0f) < 1e-6f) {
    // y = +90: the matrix has R12 = -sin z and R13 = cos z.
    first = second = Vector(0.0f, kHalfPi, std::atan2(-r12, r13));
  } else if (std::fabs(r31 - 1.0f) < 1e-6f) {
    first = second = Vector(0.0f, -kHalfPi, std::atan2(-r12, -r13));
  } else {
    auto solve = [&](float y) {
      const float cy = std::cos(y);
      return Vector(std::atan2(r32 / cy, r33 / cy), y, std::atan2(r21 / cy, r11 / cy));
    };
    // Rounding can push the entry beyond 1, where asin would return NaN.
    const float y1 = -std::asin(std::clamp(r31, -1.0f, 1.0f));
    first = solve(y1);
    second = solve(kPi - y1);
    auto size = [](const Vector& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); };
    // Compared before wrapping, so that -10 degrees counts as 10 and not as 350.
    if (size(second) < size(first)) std::swap(first, second);
  }
  constexpr float kToDegrees = 180.0f / kPi;
  for (int i = 0; i < 3; ++i) {
    first[i] = wrapAngleTwoPi(first[i]) * kToDegrees;
    second[i] = wrapAngleTwoPi(second[i]) * kToDegrees;
  }
  result = first;
  if (alternative) *alternative = second;
}

Matrix interpolateMatrix(const Transform& a, const Transform& b, double u, bool withScale) {
  Matrix qa, qb;
  UpperTriangle ra, rb;
  // At exactly 0.5 the second matrix is taken.
  if (!splitRotation(a.m, qa, ra) || !splitRotation(b.m, qb, rb)) return u < 0.5 ? a.m : b.m;

  Vector pa, oa, pb, ob;
  eulerPair(qa, pa, oa);
  eulerPair(qb, pb, ob);
  // Either triple of one side may pair with either of the other. The closest pairing gives the
  // least turning; on a tie with the first, the primary triples stay.
  const float d1 = eulerDistance(pa, pb), d2 = eulerDistance(pa, ob);
  const float d3 = eulerDistance(oa, pb), d4 = eulerDistance(oa, ob);
  Vector from = pa, to = pb;
  if (d1 > d2 && d2 <= d3 && d2 <= d4) {
    to = ob;
  } else if (d1 > d3 && d3 <= d2 && d3 <= d4) {
    from = oa;
  } else if (d1 > d4 && d4 <= d2 && d4 <= d3) {
    from = oa;
    to = ob;
  }
  float blended[3];
  for (int i = 0; i < 3; ++i) {
    float x = from[i], y = to[i];
    // The short way round.
    if (std::fabs(x - y) > kPi) (x > y ? x : y) -= kTwoPi;
    // Halfway between 350 and 10 degrees, the first has become -10 and the result is 0, not 180.
    blended[i] = float(double(x) * (1.0 - u) + double(y) * u);
  }
  const Matrix rotation = eulerToMatrix(blended[0], blended[1], blended[2]);
  // This leaves out mirroring as well, which splitRotation keeps in r22.
  if (!withScale) return rotation;
  const float wa = float(1.0 - u), wb = float(u);
  const Matrix scale(Vector(wa * ra.r00 + wb * rb.r00, 0.0f, 0.0f),
                     Vector(wa * ra.r01 + wb * rb.r01, wa * ra.r11 + wb * rb.r11, 0.0f),
                     Vector(wa * ra.r02 + wb * rb.r02, wa * ra.r12 + wb * rb.r12, wa * ra.r22 + wb * rb.r22));
  return rotation * scale;
}

Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t) {
  constexpr double kEps = double(1e-6f);
  // These two tests return the ends exactly and also clamp, so a t below 0 gives a and one above 1
  // gives b.
  if (t < kEps) return a;
  if (t > 1.0 - kEps) return b;

  const float wb = float(t);
  const float wa = float(1.0 - t);

  Matrix qa, qb;
  UpperTriangle ra, rb;
  // Without a rotation to separate, the entries themselves are blended.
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
  // Between a mirrored and an unmirrored matrix this passes through 0, so the result is flat at
  // that point.
  const float r22 = wa * ra.r22 + wb * rb.r22;
  return {q * Vector(r00, 0.0f, 0.0f), q * Vector(r01, r11, 0.0f), q * Vector(r02, r12, r22)};
}

TransformD interpolateTransformD(const TransformD& a, const TransformD& b, double t) {
  TransformD out;
  out.m = interpolateMatrix(a.m, b.m, t);
  // The offset is not clamped: at t = 1.5 it runs on past b while the matrix stays at b.
  for (int i = 0; i < 3; ++i) out.offset[i] = (1.0 - t) * a.offset[i] + t * b.offset[i];
  return out;
}

}  // namespace ZUtils
