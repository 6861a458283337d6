#pragma once
// Area splines of a scatter object as the engine's include and exclude
// areas: a closed spline projected onto a plane and triangulated there.
#include <vector>

#include "platform/ostrel/containers.h"
#include "scatter/triangle.h"
#include "utils/core/vector.h"
#include "zvdx/scene/scatter_up_fixer.h"

namespace zvdx {

// Replaces `out` with the triangles of the polygon vertices[start, start +
// count), seen along the scene-space `axis` (0 X, 1 Y, any other Z): they
// lie in the plane through the origin across that axis, in engine space.
// With `normaliseOrientation` a counter-clockwise outline is triangulated
// mirrored. An outline that does not return to its start is closed.
void triangulateSpline(Ostrel::Stack<Ostrel::Scatter::Triangle>& out, const std::vector<ZUtils::Vector>& vertices,
                       int count, int start, bool normaliseOrientation, const UpFixer& upFixer, UpFixer::Axis axis);

}  // namespace zvdx
