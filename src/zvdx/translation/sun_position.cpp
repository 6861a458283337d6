/*
 * Converts between a sun direction and its altitude and azimuth, and works out that direction for
 * a place and time. makeUpBasis gives the frame shared by directionToAltitudeAzimuth and
 * sunMatrixFromAltitudeAzimuth, which undo each other because both work in its unnormalised
 * coordinates. sunMatrixFromGeolocation takes another path: it calls computeSolarPosition and
 * builds the placement straight from the angles. The solar arithmetic runs in double, the matrices
 * in float, and no state is kept between calls.
 */
#include "zvdx/translation/sun_position.h"

#include <algorithm>
#include <cmath>

namespace zvdx {
namespace {

constexpr float kPi = 3.1415927f;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Normalised, unless the length is too small for the quotient to stay finite.
ZUtils::Vector normalizedIfSafe(const ZUtils::Vector& v) {
  const float length = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // A zero vector compares 0 >= 0 and comes back unchanged, so the division below does not meet a
  // zero length. Tiny components whose squares underflow leave here too.
  if (largest >= 1e18f * length) return v;
  return v * (1.0f / length);
}

// floor rounds towards minus infinity, so negative angles wrap upwards: -30 becomes -30 + 360 =
// 330.
double reduceDegrees(double x) { return x - 360.0 * std::floor(x / 360.0); }

}  // namespace

ZUtils::Matrix makeUpBasis(const ZUtils::Vector& up) {
  const float x = up.x, y = up.y, z = up.z;
  ZUtils::Vector X(1.0f, 0.0f, 0.0f);
  // For up = (0, 0, 1) the general branch would give X = (-1, 0, 0); the exact test keeps +X, and
  // Y then comes out as +Y. For (0, 1, 0) Y comes out as -Z.
  const bool axis = (x == 0.0f && y == 0.0f && z == 1.0f) || (x == 0.0f && y == 1.0f && z == 0.0f);
  if (!axis) {
    if (x * x + z * z > x * x + y * y)
      X = ZUtils::Vector(-z, 0.0f, x) * (1.0f / std::sqrt(x * x + z * z));
    else
      X = ZUtils::Vector(y, -x, 0.0f) * (1.0f / std::sqrt(x * x + y * y));
  }
  const ZUtils::Vector Y = normalizedIfSafe(ZUtils::cross(up, X));
  return ZUtils::Matrix(X, Y, up);
}

void directionToAltitudeAzimuth(const ZUtils::Transform& placement, const ZUtils::Vector& up, float& altitude,
                                float& azimuth) {
  const ZUtils::Matrix b = makeUpBasis(up);
  const ZUtils::Vector& d = placement.m[2];
  // B^-1 d through the adjugate: the rows of the inverse are the cross
  // products of the other two columns over the determinant.
  const ZUtils::Vector r0 = ZUtils::cross(b[1], b[2]);
  const ZUtils::Vector r1 = ZUtils::cross(b[2], b[0]);
  const ZUtils::Vector r2 = ZUtils::cross(b[0], b[1]);
  const float det = ZUtils::dot(b[0], r0);
  // A singular basis gives zero coordinates, and the length test below then makes the altitude 0.
  const float inv = det != 0.0f ? 1.0f / det : 0.0f;
  const ZUtils::Vector l(ZUtils::dot(r0, d) * inv, ZUtils::dot(r1, d) * inv, ZUtils::dot(r2, d) * inv);
  float a = std::atan2(l.y, l.x);
  if (a < 0.0f) a += 2.0f * kPi;
  const float length = l.length();
  // Rounding can push the quotient just past 1, where asin would return NaN.
  const float s = length > 0.0f ? std::clamp(l.z / length, -1.0f, 1.0f) : 0.0f;
  altitude = std::asin(s) * 180.0f / kPi;
  // atan2 measures from X towards Y, azimuth from Y towards X, hence 90 - a, plus 360 to stay
  // positive. Along X, a = 0 gives 450, then 90; along Y, a = 90 gives 360, then 0.
  azimuth = 450.0f - a * 180.0f / kPi;
  if (azimuth >= 360.0f) azimuth -= 360.0f;
}

ZUtils::Matrix sunMatrixFromAltitudeAzimuth(float altitude, float azimuth, const ZUtils::Vector& up) {
  const float alpha = altitude * kPi / 180.0f;
  const float beta = (90.0f - azimuth) * kPi / 180.0f;
  const ZUtils::Matrix b = makeUpBasis(up);
  // The third basis column has the length of up, so the sum is not a unit vector in general.
  const ZUtils::Vector d = normalizedIfSafe(b[0] * (std::cos(alpha) * std::cos(beta)) +
                                            b[1] * (std::cos(alpha) * std::sin(beta)) + b[2] * std::sin(alpha));
  ZUtils::Vector x;
  if (d.x * d.x + d.z * d.z > d.x * d.x + d.y * d.y)
    x = ZUtils::Vector(-d.z, 0.0f, d.x) * (1.0f / std::sqrt(d.x * d.x + d.z * d.z));
  else
    x = ZUtils::Vector(d.y, -d.x, 0.0f) * (1.0f / std::sqrt(d.x * d.x + d.y * d.y));
  // With x perpendicular to d, the product d cross x completes a right-handed frame.
  return ZUtils::Matrix(x, ZUtils::cross(d, x), d);
}

void computeSolarPosition(double longitude, double latitude, int year, int month, int day, double dayFraction,
                          double& altitude, double& azimuth) {
  int y = year, m = month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  int b = 0;
  if (y > 1582 || (y == 1582 && m > 9 && day > 14)) b = y / 400 - y / 100 + 2;
  const double yearDays = y < 0 ? std::floor(365.25 * y - 0.75) : std::floor(365.25 * y);
  // Days since noon of 1 January 2000. For that instant y = 1999, m = 13 and b = -13: 730134 - 13
  // + 428 + 1 + 0.5 + 1720994.5 - 2451545 = 0.
  const double n =
      yearDays + b + std::floor(30.6001 * (m + 1)) + day + dayFraction + 1720994.5 - 2451545.0;

  const double L = reduceDegrees(280.461 + 0.9856474 * n);
  const double g = reduceDegrees(357.528 + 0.9856003 * n) * kDegToRad;
  const double lambda = (L + 1.915 * std::sin(g) + 0.02 * std::sin(2.0 * g)) * kDegToRad;
  const double epsilon = (23.439 - 0.0000004 * n) * kDegToRad;

  const double ra = reduceDegrees(std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda)) * kRadToDeg);
  const double delta = std::asin(std::sin(epsilon) * std::sin(lambda));
  const double sidereal = reduceDegrees(280.46061837 + 360.98564736629 * n + longitude);
  // The hour angle: how far the sky has turned since the sun crossed the meridian.
  const double H = reduceDegrees(sidereal - ra) * kDegToRad;
  const double phi = latitude * kDegToRad;

  const double h = std::asin(std::cos(phi) * std::cos(delta) * std::cos(H) + std::sin(phi) * std::sin(delta));
  // Both arguments carry the same factor cos(phi), which cancels in the quotient and saves a
  // division. h must still be the altitude without refraction here.
  azimuth = reduceDegrees(
      std::atan2(-std::cos(delta) * std::cos(phi) * std::sin(H), std::sin(delta) - std::sin(h) * std::sin(phi)) *
      kRadToDeg);
  const double hd = h * kRadToDeg;
  // Saemundsson's refraction, in arc minutes.
  altitude = hd + 1.02 / std::tan((hd + 10.3 / (hd + 5.11)) * kDegToRad) / 60.0;
}

ZUtils::Transform sunMatrixFromGeolocation(bool zUp, float northOffset, double longitude, double latitude,
                                           const SunDate& date, double dayFraction) {
  double alt = 0.0, az = 0.0;
  computeSolarPosition(longitude, latitude, date.year, date.month, date.day, dayFraction, alt, az);
  const float north = northOffset * kPi / 180.0f;
  const float psi = float(az * kDegToRad) + north;
  const float cp = std::cos(psi), sp = std::sin(psi);
  ZUtils::Matrix m;
  if (zUp) {
    const float theta = float((90.0 - alt) * kDegToRad);
    const float ct = std::cos(theta), st = std::sin(theta);
    m = ZUtils::Matrix({cp, -sp, 0.0f}, {ct * sp, ct * cp, -st}, {st * sp, st * cp, ct});
  } else {
    const float h = float(alt * kDegToRad);
    const float ch = std::cos(h), sh = std::sin(h);
    // In both layouts the X column stays horizontal. Here psi = 0 at altitude 0 gives Z = (0, 0,
    // -1), and psi = 90 degrees gives +X.
    m = ZUtils::Matrix({-cp, 0.0f, -sp}, {-sh * sp, ch, sh * cp}, {ch * sp, sh, -ch * cp});
  }
  return ZUtils::Transform(m, ZUtils::Vector(0.0f, 0.0f, 0.0f));
}

}  // namespace zvdx
