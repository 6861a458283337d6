/*
 * Provides componentwise arithmetic, dot and cross products and a guarded division for three-float
 * values. The operators work on plain floats without range checks; safeDivide is the exception and
 * sends each component through safeQuotient.
 */
#pragma once

#include <cmath>

namespace ZUtils {

// Three single-precision components; the geometry and shading code's basic vector.
struct Vector {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr Vector() = default;
  constexpr Vector(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

  // Nothing checks the index: 0 gives x, 1 gives y, and any other value, even a negative one,
  // gives z.
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vector operator+(const Vector& v) const { return {x + v.x, y + v.y, z + v.z}; }
  constexpr Vector operator-(const Vector& v) const { return {x - v.x, y - v.y, z - v.z}; }
  constexpr Vector operator-() const { return {-x, -y, -z}; }
  constexpr Vector operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector& operator+=(const Vector& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  constexpr Vector& operator-=(const Vector& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  constexpr Vector& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr bool operator==(const Vector&) const = default;

  float length() const { return std::sqrt(x * x + y * y + z * z); }

  // Per component v / d, or 0 where d is too small for the quotient to stay finite.
  static Vector safeDivide(const Vector& v, const Vector& divisor) {
    return {safeQuotient(v.x, divisor.x), safeQuotient(v.y, divisor.y), safeQuotient(v.z, divisor.z)};
  }

 private:
  // The test multiplies instead of dividing, so a zero divisor is never used: 3 / 0 compares 0 > 3
  // and gives 0, and 0 / 0 fails the strict comparison too. With v = 1 and d = 1e-20 it compares
  // 0.01 > 1 and also gives 0. NaN input fails as well.
  static float safeQuotient(float v, float d) { return std::fabs(d) * 1e18f > std::fabs(v) ? v / d : 0.0f; }
};

constexpr Vector operator*(float s, const Vector& v) { return v * s; }
constexpr float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace ZUtils
