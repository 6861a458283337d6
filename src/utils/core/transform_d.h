#pragma once

#include "utils/core/matrix.h"

namespace ZUtils {

// Single-precision matrix with a double-precision offset, for transforms far from the origin.
struct TransformD {
  Matrix m;
  double offset[3] = {0.0, 0.0, 0.0};
};

}  // namespace ZUtils
