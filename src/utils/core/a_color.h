/*
 * Keeps a colour and its alpha as four packed floats, so that one index runs over them: 0 to 2
 * reach the colour, 3 the alpha.
 */
#pragma once

#include "utils/core/color.h"

namespace ZUtils {

// Linear RGB colour with alpha.
struct AColor {
  Color color;
  float alpha = 0.0f;

  constexpr AColor() = default;
  constexpr AColor(float r, float g, float b, float a) : color(r, g, b), alpha(a) {}
  constexpr AColor(const Color& c, float a) : color(c), alpha(a) {}

  constexpr float& operator[](int i) { return i < 3 ? color[i] : alpha; }
  constexpr float operator[](int i) const { return i < 3 ? color[i] : alpha; }
  constexpr bool operator==(const AColor&) const = default;
};
static_assert(sizeof(AColor) == 16);

}  // namespace ZUtils
