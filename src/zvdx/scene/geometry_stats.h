#pragma once
// How much geometry the scene holds, as the statistics window shows it:
// meshes and their vertices and triangles once per shared structure
// ("unique"), once per placement ("instanced") and for structures without a
// valid build, then hair systems with their strands and segments likewise.
// Small and plain so that widgets can compare it every frame; its own header
// so that they need not include the scene's.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct GeometryStats {
  int32_t uniqueMeshes = 0;
  uint64_t uniqueVertices = 0;
  uint64_t uniqueTriangles = 0;
  int32_t instancedMeshes = 0;
  uint64_t instancedVertices = 0;
  uint64_t instancedTriangles = 0;
  int32_t invalidMeshes = 0;
  uint64_t invalidVertices = 0;
  uint64_t invalidTriangles = 0;
  int32_t uniqueHairSystems = 0, uniqueStrands = 0, uniqueSegments = 0;
  int32_t instancedHairSystems = 0, instancedStrands = 0, instancedSegments = 0;
  int32_t invalidHairSystems = 0, invalidStrands = 0, invalidSegments = 0;

  bool operator==(const GeometryStats&) const = default;
};

// Seven 16-byte rows, the record the renderer has always handed out.
static_assert(sizeof(GeometryStats) == 7 * 16);
static_assert(offsetof(GeometryStats, instancedMeshes) == 24);
static_assert(offsetof(GeometryStats, invalidMeshes) == 48);
static_assert(offsetof(GeometryStats, uniqueHairSystems) == 72);
static_assert(offsetof(GeometryStats, invalidSegments) == 104);

class Scene;
// The main structure's counts of its last full build; all zero before the
// first build and after a clear.
GeometryStats getGeometryStats(const Scene& scene);

}  // namespace zvdx
