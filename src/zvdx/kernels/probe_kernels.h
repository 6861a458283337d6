#pragma once
// Ray generation 2 ("rayGenFindDist") and 3 ("collisionSampling"): the
// scene's picking, distance and collision probes, read back at once by the
// GUI thread. Bindings and record layouts: docs/kernels.md, "Probes".
#include <cstdint>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kFindDistanceRayGenName[] = "rayGenFindDist";
inline constexpr char kCollisionSamplingRayGenName[] = "collisionSampling";

// One 60-byte record of the pick-hit buffer (u15), as the host reads it.
struct ProbeHitRecord {
  float position[3];  // hit point (origin + t direction); the ray origin on a miss
  float direction[3];
  float normal[3];     // facing against the ray; 0 on a miss
  float distance;      // 1e27 on a miss
  int32_t instanceId;  // TLAS instance id, -1 on a miss
  int32_t primitiveIndex;
  uint32_t geometryIndex;
  float barycentrics[2];
};
static_assert(sizeof(ProbeHitRecord) == 60);

// Probe words of the control data (b7), as 32-bit word indices.
inline constexpr uint32_t kProbeModeWord = 12;
inline constexpr uint32_t kProbeCountWord = 13;  // -1 for screen rectangles
inline constexpr uint32_t kProbeX0Word = 14, kProbeY0Word = 15;
inline constexpr uint32_t kProbePointAWord = 16, kProbePointBWord = 20, kProbeDirectionWord = 24;
inline constexpr uint32_t kProbeIdsOnly = 1;       // mode bit of screen rectangles
inline constexpr uint32_t kProbeDistanceMode = 2;  // with a count word other than -1

void registerProbeKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
