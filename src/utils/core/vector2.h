#pragma once

namespace ZUtils {

// Two single-precision components (texture coordinates, latitude and longitude).
struct Vector2 {
  float x = 0.0f, y = 0.0f;

  constexpr Vector2() = default;
  constexpr Vector2(float xx, float yy) : x(xx), y(yy) {}

  constexpr float& operator[](int i) { return i == 0 ? x : y; }
  constexpr float operator[](int i) const { return i == 0 ? x : y; }
  constexpr bool operator==(const Vector2&) const = default;
};
static_assert(sizeof(Vector2) == 8);

}  // namespace ZUtils
