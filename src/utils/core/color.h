/*
 * Component-wise arithmetic on three floats, usable in constant expressions; each arithmetic
 * operator returns a new value and leaves its operands alone.
 */
#pragma once

namespace ZUtils {

// Linear RGB (or XYZ) triple of floats.
struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f;

  constexpr Color() = default;
  constexpr Color(float rr, float gg, float bb) : r(rr), g(gg), b(bb) {}

  // An index other than 0 or 1 selects b, so 2 is not checked for.
  constexpr float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
  constexpr float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }

  constexpr Color operator+(const Color& c) const { return {r + c.r, g + c.g, b + c.b}; }
  constexpr Color operator-(const Color& c) const { return {r - c.r, g - c.g, b - c.b}; }
  constexpr Color operator*(const Color& c) const { return {r * c.r, g * c.g, b * c.b}; }
  constexpr Color operator*(float s) const { return {r * s, g * s, b * s}; }
  // Exact comparison without tolerance; a NaN component makes a colour unequal to itself.
  constexpr bool operator==(const Color&) const = default;
};

}  // namespace ZUtils
