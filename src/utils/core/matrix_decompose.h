#pragma once
// A 3x3 transform to and from its parts: rotation angles, per-axis scale and shear, so that a gizmo
// can change one part and compose the transform again. M = Rz(z) Ry(y) Rx(x) U S, with U the upper
// unit triangle (1, hxy, hxz), (0, 1, hyz), (0, 0, 1) and S = diag(sx, sy, sz).
#include "utils/core/matrix.h"
#include "utils/core/vector.h"

namespace ZUtils {

// rotation: radians about x, y and z; shear: (hxy, hxz, hyz).
void composeMatrix(Matrix& out, const Vector& rotation, const Vector& scale, const Vector& shear);

// The inverse of composeMatrix for matrices without a zero axis; a reflection comes back as negative
// scales. With y at +-pi/2 the rotation about z is 0 and x carries the difference.
void decomposeMatrix(const Matrix& m, Vector& rotation, Vector& scale, Vector& shear);

}  // namespace ZUtils
