#pragma once
// The path-tracing programs of the scene's ray-tracing pipeline, registered
// under their export names: ray generation 0 (overlay update) and 1 (path
// tracing), the miss programs of the ten ray types, the closest-hit, any-hit
// and intersection programs of the hit groups, and the built-in callables.
// Bindings and buffer contents: docs/kernels.md, "Path tracing".
#include <cstdint>

#include "zvdx/kernels/path_math.h"

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kPathTracingRayGenName[] = "sp_raygen_stages_pathTracing";
inline constexpr char kUpdateOverlayRayGenName[] = "sp_raygen_stages_updateOverlay";

// Ray types: the ray contribution of each trace call; 10 hit groups per geometry.
inline constexpr uint32_t kRayTypeShadow = 0;
inline constexpr uint32_t kRayTypeFindDistance = 1;
inline constexpr uint32_t kRayTypeAmbientOcclusion = 2;
inline constexpr uint32_t kRayTypeGizmo = 3;
inline constexpr uint32_t kRayTypeForward = 4;
inline constexpr uint32_t kHitGroupsPerGeometry = 10;

// Camera rays are traced in packets of this many consecutive pixels.
inline constexpr uint32_t kPathPacketSize = 16;
// The shadow ray's payload (20 bytes): transmittance gathered by the
// any-hit programs, and whether the ray reached its end (the miss program).
struct PathShadowPayload {
  float transmittance[3];
  uint32_t missed;
  uint32_t reserved;
};
static_assert(sizeof(PathShadowPayload) == 20);

// The find-distance payload (64 bytes).
struct PathFindDistancePayload {
  float t;  // -1 when nothing was hit
  uint32_t instanceIndex;
  uint32_t instanceId;
  uint32_t geometryIndex;
  uint32_t primitiveIndex;
  uint32_t hitKind;
  float barycentrics[2];
  float position[3];
  uint32_t reserved[5];
};
static_assert(sizeof(PathFindDistancePayload) == 64);

// Parameters of the built-in callables.
struct GGXDirCallParams {
  float wo[3];  // in:  local frame, z = normal
  float alpha;  // in
  float u[2];   // in:  two uniform numbers
  float wi[3];  // out
  float pdf;    // out: 0 when the sample is below the surface
};
struct GGXBRDFCallParams {
  float wo[3], wi[3];  // in:  local frame
  float alpha;         // in
  float f0[3];         // in
  float f[3];          // out: BRDF without the cosine
  float pdf;           // out
};
struct CameraRayCallParams {
  uint32_t pixel[2];  // in:  column and row of the render image
  float jitter[2];    // in:  position inside the pixel, 0.5 is the centre (the _test variant uses 0.5)
  float origin[3];    // out
  float tMin;
  float direction[3];
  float tMax;
};
// The simple fog over a ray (path_fog.h): the radiance behind it becomes
// what reaches the ray's origin.
struct GlobalFogCallParams {
  float origin[3];     // in
  float distance;      // in:  along the unit direction; negative or 1e30 and more: to infinity
  float direction[3];  // in:  unit
  float opacity;       // out
  float radiance[3];   // in:  arriving from the far end; out: fogged
  float atmosphere[3];  // out: the fog's own light
};

void registerPathTracingKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
