#pragma once
// One geometry of a mesh light ("Mesh Light Offsets", t45, 12 bytes).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLMeshLightGeomInfo {
  uint32_t firstTriangle;  // in "TriangleLightData"
  uint32_t geometryIdx;    // global mesh-light geometry index (spaces 20 to 22)
  uint32_t recordIdx;      // the mesh light's record
};
static_assert(sizeof(HLSLMeshLightGeomInfo) == 12);
static_assert(offsetof(HLSLMeshLightGeomInfo, geometryIdx) == 4);
static_assert(offsetof(HLSLMeshLightGeomInfo, recordIdx) == 8);

}  // namespace zvdx
