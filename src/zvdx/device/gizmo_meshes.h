#pragma once
// The fixed meshes of the viewport overlays, built once on the CPU: the line
// symbols of the light types, the manipulation gizmo, the special markers
// and the full-screen quad. Shapes are in the mesh's local frame; the passes'
// vertex stages place them.
#include <cstdint>
#include <map>

#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"

namespace zvdx {

// First vertex and vertex count of one light symbol. The light mesh's index
// list is the identity, so this is also the symbol's index range.
struct LightGizmoRange {
  int32_t firstVertex = 0;
  int32_t vertexCount = 0;
};

using LightGizmoRanges = std::map<int32_t, LightGizmoRange>;

// The light-symbol line list (636 vertices, one segment per vertex pair) and
// the range of every light type 0 to 11; types sharing a symbol share it.
void buildLightGizmoMesh(RasterMesh& mesh, LightGizmoRanges& ranges);

// Move, rotate and scale handles (2,230 vertices, 12,756 indices), u = part
// id, v = 1 or the ring angle; one draw item per table.
void makeManipulationGizmoMesh(RasterMesh& mesh, RasterDrawList& moveTable, RasterDrawList& rotateTable,
                               RasterDrawList& scaleTable);

// The navigation-pivot markers (kinds 1 and 2) and the placement preview
// (kind 3): 406 vertices, 2,208 indices.
void makeSpecialGizmoMesh(RasterMesh& mesh, RasterDrawList& kind1Table, RasterDrawList& kind2Table,
                          RasterDrawList& kind3Table);

// Two triangles covering clip space, texture coordinate (0, 0) at the top
// left, clockwise on screen (the front face of every graphics pass).
void makeFullScreenQuad(RasterMesh& mesh, RasterDrawList& table);

// Appends one ring from its vertex positions and 1-based triangle indices;
// v becomes the vertex's angle about the ring's axis (part ids 8 to 11), the
// seam copies taking the ends of [0, 2 pi].
void appendRotationRing(RasterMesh& mesh, int32_t vertexCount, const float* vertexTable, int32_t indexCount,
                        const uint32_t* indexTable, int32_t partId);

}  // namespace zvdx
