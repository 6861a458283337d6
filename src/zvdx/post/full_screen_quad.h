#pragma once
// The mesh every pass of the chain draws.
#include "zvdx/device/raster_mesh.h"

namespace zvdx {

// Two triangles covering clip space, texture coordinate (0, 0) at the top left.
void makeFullScreenQuad(RasterMesh& mesh);

}  // namespace zvdx
