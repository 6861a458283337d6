#pragma once
// One emissive triangle of a mesh light ("TriangleLightData", t43 / u44, 60
// bytes), written by the triangle-light pass.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLTriangleLightData {
  float v0[3];  // world space
  float v1[3];
  float v2[3];
  float area;           // world space
  float power;          // area x mean radiance of the mesh light's record
  uint32_t meshLightIdx;  // the mesh light's record
  uint32_t uv0_packed;    // UV set 0 as two half floats, u in the low half
  uint32_t uv1_packed;
  uint32_t uv2_packed;
};
static_assert(sizeof(HLSLTriangleLightData) == 60);
static_assert(offsetof(HLSLTriangleLightData, v1) == 12);
static_assert(offsetof(HLSLTriangleLightData, v2) == 24);
static_assert(offsetof(HLSLTriangleLightData, area) == 36);
static_assert(offsetof(HLSLTriangleLightData, power) == 40);
static_assert(offsetof(HLSLTriangleLightData, meshLightIdx) == 44);
static_assert(offsetof(HLSLTriangleLightData, uv0_packed) == 48);
static_assert(offsetof(HLSLTriangleLightData, uv2_packed) == 56);

}  // namespace zvdx
