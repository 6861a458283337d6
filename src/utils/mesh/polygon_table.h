#pragma once
// The polygons of a triangle mesh, rebuilt from its triangles: triangles
// joined by invisible edges form one polygon, whose vertex loop follows the
// visible edges. Polygons of five or more vertices may carry a stored start
// vertex (the mesh's polygon start vertices).
#include <cstdint>

#include "utils/mesh/mesh_info.h"
#include "utils/core/table.h"

struct PolygonTable {
  int32_t count = 0;
  ZUtils::PtrArray<PolygonRecord> records;  // in the order of their first triangle
  ZUtils::PtrArray<int32_t> vertexStore;    // 2 x polygons + triangles entries
  ZUtils::PtrArray<int32_t> triangleStore;  // one entry per triangle

  PolygonRecord* data() const { return records.data(); }
  void free();
};

// Empty when a triangle index lies outside the vertex count.
PolygonTable buildPolygons(MeshInfoSubdiv& mesh);
