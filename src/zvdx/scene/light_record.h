#pragma once
// The 208-byte GPU light record: the reset record, its placement with the
// inverse, the shape frame of rectangle and sphere lights and the mesh-light
// pieces the record builder collects (Scene::buildLightRecord).
#include <cstdint>

#include "utils/core/transform.h"
#include "zvdx/kernels/records/hlsl_light_data.h"

namespace zvdx {

// One geometry of a mesh light: its first triangle in the emissive-triangle
// data, its global mesh-light geometry index and the number of geometries of
// the light; {-1, -1, 0} for a mesh light without usable geometry.
struct MeshLightPiece {
  int32_t firstTriangle = -1;
  int32_t geometryIndex = -1;
  int32_t pieceCount = 0;
};

// Light records are built from the type bits and these common flags.
namespace LightRecordFlag {
inline constexpr uint32_t kArea = 0x10;
inline constexpr uint32_t kDiffuse = 0x20;
inline constexpr uint32_t kSpecular = 0x40;
inline constexpr uint32_t kShadows = 0x80;
inline constexpr uint32_t kInvisible = 0x100;
inline constexpr uint32_t kReflections = 0x200;
inline constexpr uint32_t kNoDecay = 0x400;
inline constexpr uint32_t kDoubleSided = 0x800;
inline constexpr uint32_t kPortal = 0x1000;
inline constexpr uint32_t kIgnoreNormals = 0x2000;
inline constexpr uint32_t kSoftShadows = 0x4000;
inline constexpr uint32_t kSoftIllumination = 0x8000;
inline constexpr uint32_t kAreaSpeculars = 0x10000;
inline constexpr uint32_t kDirectional = 0x20000;
inline constexpr uint32_t kTextured = 0x100000;  // rectangle and mesh lights with a light texture
}  // namespace LightRecordFlag

// Identity at the origin, contributions 1, colour white, no texture, no tree leaf.
void resetLightRecord(HLSLLightData& record);
// tmX..pos from the matrix columns and the position, and the inverse (in
// double precision; a singular matrix gives a zero inverse).
void setLightRecordTransform(HLSLLightData& record, const ZUtils::Transform& transform);
// The largest absolute scale factor of the matrix (Gram-Schmidt on the
// columns, the third taking the determinant's sign).
float largestScaleFactor(const ZUtils::Matrix& m);

}  // namespace zvdx
