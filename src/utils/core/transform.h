#pragma once

#include "utils/core/matrix.h"

namespace ZUtils {

// Affine transform: world = m * p + offset. Twelve floats, the three matrix
// columns then the offset; identity by default.
struct Transform {
  Matrix m;
  Vector offset;

  constexpr Transform() = default;
  constexpr Transform(const Matrix& mm, const Vector& o) : m(mm), offset(o) {}

  constexpr Vector operator*(const Vector& p) const { return m * p + offset; }
  constexpr bool operator==(const Transform&) const = default;
};
static_assert(sizeof(Transform) == 48);

}  // namespace ZUtils
