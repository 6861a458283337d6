#pragma once

#include "utils/core/matrix.h"
#include "utils/core/transform.h"
#include "utils/core/transform_d.h"

namespace ZUtils {

// The matrix between a (t = 0) and b (t = 1): rotations are interpolated on the sphere and the
// remaining scale/shear part linearly, so a rotating object does not shrink half-way.
Matrix interpolateMatrix(const Matrix& a, const Matrix& b, double t);

// interpolateMatrix for the matrix, a double-precision linear blend for the offset.
TransformD interpolateTransformD(const TransformD& a, const TransformD& b, double t);

// The Euler triple (x, y, z) in degrees, each in [0, 360], of a rotation
// Rz(z) Ry(y) Rx(x); of the two solutions the one with the smaller angles,
// the other into `alternative` when given. At the poles (y = +-90 degrees)
// x is 0 and both solutions are the same.
void matrixToEulerAngles(const Matrix& m, Vector& result, Vector* alternative = nullptr);

// The matrix part between two transforms at weight u (0 gives a, 1 gives
// b) through Euler angles blended the short way; withScale blends the
// scale and shear of both linearly on top. The offsets are the callers' to
// blend. A degenerate matrix (a zero column, dependent columns) on either
// side gives the nearer side's matrix.
Matrix interpolateMatrix(const Transform& a, const Transform& b, double u, bool withScale);

}  // namespace ZUtils
