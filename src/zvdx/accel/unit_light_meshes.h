#pragma once
// The geometry of the shared meshes that rectangle and sphere lights are
// instanced from (BLASWrapper::addUnitRectangle, addUnitSphere).
#include <cstdint>

#include "zvdx/accel/mesh_geometry_data.h"

namespace zvdx {

// "rectangle": w x h about the origin in XY, facing -Z (the emitting side),
// with one normal and texture coordinates.
MeshGeometryData makeUnitRectangleGeometry(float w, float h);
// "sphere": max(segments, 3) segments, poles on -Z and +Z, n(n - 1) + 2
// vertices and 2n(n - 1) outward-facing triangles, normals the unit
// vertex directions.
MeshGeometryData makeUnitSphereGeometry(float r, int32_t segments);

}  // namespace zvdx
