#pragma once

#include "utils/core/matrix.h"
#include "utils/core/transform_d.h"

namespace ZUtils {

// The matrix between a (t = 0) and b (t = 1): rotations are interpolated on the sphere and the
// remaining scale/shear part linearly, so a rotating object does not shrink half-way.
Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t);

// interpolateMatrix for the matrix, a double-precision linear blend for the offset.
TransformD interpolateTransformD(const TransformD& a, const TransformD& b, double t);

}  // namespace ZUtils
