#pragma once
// TraceRay() for kernels: traversal of a top-level structure with the DXR
// rules for masks, flags, hit-group indexing, any-hit and intersection
// programs, and a path for many coherent rays (camera rays) that traces them
// in Embree packets with the same results.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/d3d12/raytracing/ray_dispatcher.h"

namespace d3d12::rt {

class AccelerationStructure;

namespace RayFlag {
enum : uint32_t {
  None = 0,
  ForceOpaque = 0x1,
  ForceNonOpaque = 0x2,
  AcceptFirstHitAndEndSearch = 0x4,
  SkipClosestHitShader = 0x8,
  CullBackFacingTriangles = 0x10,
  CullFrontFacingTriangles = 0x20,
  CullOpaque = 0x40,
  CullNonOpaque = 0x80,
  SkipTriangles = 0x100,
  SkipProceduralPrimitives = 0x200,
};
}

// HLSL RayDesc.
struct RayDesc {
  float origin[3];
  float tMin;
  float direction[3];
  float tMax;
};
static_assert(sizeof(RayDesc) == 32);

struct TraceRayParams {
  uint32_t rayFlags = RayFlag::None;
  uint32_t instanceInclusionMask = 0xFF;
  uint32_t rayContributionToHitGroupIndex = 0;
  uint32_t multiplierForGeometryContributionToHitGroupIndex = 0;
  uint32_t missShaderIndex = 0;

  friend bool operator==(const TraceRayParams&, const TraceRayParams&) = default;
};

// The hit-group record a hit selects, as DXR computes it (only the low 4 bits of the ray
// contribution and of the multiplier count).
constexpr uint32_t hitGroupRecordIndex(const TraceRayParams& p, uint32_t geometryIndex,
                                       uint32_t instanceContribution) {
  return (p.rayContributionToHitGroupIndex & 0xF) +
         (p.multiplierForGeometryContributionToHitGroupIndex & 0xF) * geometryIndex + instanceContribution;
}

// The miss record a miss selects (the low 16 bits of the index).
constexpr uint32_t missRecordIndex(const TraceRayParams& p) { return p.missShaderIndex & 0xFFFF; }

// A trace made ready once for a structure, ray parameters and dispatcher, so that a call
// site tracing many rays with them (a program's TraceRay calls) does not work out again
// per ray which callbacks and query the rays need. Not copyable: it points into itself.
class TraceQuery {
 public:
  TraceQuery() = default;
  TraceQuery(const TraceQuery&) = delete;
  TraceQuery& operator=(const TraceQuery&) = delete;

  bool preparedFor(const AccelerationStructure* structure, const TraceRayParams& params,
                   const RayDispatcher& dispatcher) const {
    return m_ready && structure == m_structure && &dispatcher == m_dispatcher && params == m_params;
  }
  // Whether a prepared query traces with `params`.
  bool tracesWith(const TraceRayParams& params) const { return params == m_params; }
  // Cheap when the query is already ready for exactly these.
  void prepare(const AccelerationStructure* structure, const TraceRayParams& params, RayDispatcher& dispatcher) {
    if (!preparedFor(structure, params, dispatcher)) rebuild(structure, params, dispatcher);
  }
  // What traceRay and traceRays below do, with the prepared structure, parameters and dispatcher.
  void trace(const RayDesc& ray, void* payload);
  void trace(std::span<const RayDesc> rays, void* payloads, size_t payloadStride);

 private:
  void rebuild(const AccelerationStructure* structure, const TraceRayParams& params, RayDispatcher& dispatcher);

  // What preparedFor compares, then the context: a ray reads both, on as few lines as can be.
  bool m_ready = false;
  const AccelerationStructure* m_structure = nullptr;
  RayDispatcher* m_dispatcher = nullptr;
  TraceRayParams m_params;
  static constexpr size_t kContextBytes = 96;
  alignas(16) std::byte m_context[kContextBytes];  // the Embree context and what the callbacks read
};

// Traces one ray and runs the closest-hit or miss program (none with a hit and
// SkipClosestHitShader). A null or bottom-level `tlas` misses every ray, as a null
// acceleration structure does in DXR.
void traceRay(const AccelerationStructure* tlas, const TraceRayParams& params, const RayDesc& ray,
              void* payload, RayDispatcher& dispatcher);

inline void traceRay(const AccelerationStructure* tlas, uint32_t rayFlags, uint32_t instanceInclusionMask,
                     uint32_t rayContributionToHitGroupIndex,
                     uint32_t multiplierForGeometryContributionToHitGroupIndex, uint32_t missShaderIndex,
                     const RayDesc& ray, void* payload, RayDispatcher& dispatcher) {
  traceRay(tlas,
           TraceRayParams{rayFlags, instanceInclusionMask, rayContributionToHitGroupIndex,
                          multiplierForGeometryContributionToHitGroupIndex, missShaderIndex},
           ray, payload, dispatcher);
}

// Traces rays[i] with payload `payloads + i * payloadStride` (payloads may be null), in
// packets, and runs the programs ray after ray in order. Same results as traceRay per ray.
void traceRays(const AccelerationStructure* tlas, const TraceRayParams& params, std::span<const RayDesc> rays,
               void* payloads, size_t payloadStride, RayDispatcher& dispatcher);

}  // namespace d3d12::rt
