#pragma once
// What a trace hands to the shaders. The engine finds candidates and commits
// hits; the caller runs the hit group's any-hit, intersection and closest-hit
// programs and the miss program through a RayDispatcher, typically by looking
// up the record in its shader table.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace d3d12::rt {

constexpr size_t kMaxAttributeBytes = 32;  // D3D12_RAYTRACING_MAX_ATTRIBUTE_SIZE_IN_BYTES

constexpr uint32_t kHitKindTriangleFrontFace = 0xFE;
constexpr uint32_t kHitKindTriangleBackFace = 0xFF;

// System values of the ray (WorldRayOrigin, RayTMin, ...).
struct RayState {
  float worldRayOrigin[3];
  float rayTMin;
  float worldRayDirection[3];
  float rayTCurrent;  // the candidate's t in any-hit, the committed t elsewhere, TMax in miss
  uint32_t rayFlags;
};

// System values of a candidate or committed hit.
struct HitState : RayState {
  uint32_t hitGroupIndex;  // record index in the hit-group table
  uint32_t instanceIndex;  // InstanceIndex(): position in the top-level build
  uint32_t instanceId;     // InstanceID(): the 24-bit id of the instance record
  uint32_t geometryIndex;
  uint32_t primitiveIndex;
  uint32_t hitKind;  // triangles: kHitKindTriangle*; procedural: what the intersection reported
  float objectRayOrigin[3];
  float objectRayDirection[3];
  const float* objectToWorld;  // row-major 3x4 (ObjectToWorld3x4)
  const float* worldToObject;
  // Triangles: BuiltInTriangleIntersectionAttributes (barycentrics of vertices 1 and 2);
  // procedural: the attributes the intersection program reported.
  alignas(16) std::byte attributes[kMaxAttributeBytes];

  float barycentricU() const { return readAttribute(0); }
  float barycentricV() const { return readAttribute(1); }

 private:
  float readAttribute(int i) const {
    float v;
    std::memcpy(&v, attributes + 4 * i, 4);
    return v;
  }
};

enum class AnyHitResult {
  Accept,              // the candidate may become the committed hit
  Ignore,              // IgnoreHit()
  AcceptAndEndSearch,  // AcceptHitAndEndSearch()
};

// ReportHit() for an intersection program.
class IntersectionReporter {
 public:
  // True when the hit was accepted (t within [RayTMin, RayTCurrent] and not ignored by
  // any-hit); RayTCurrent then becomes t. attributeBytes is at most kMaxAttributeBytes.
  virtual bool reportHit(float t, uint32_t hitKind, const void* attributes, size_t attributeBytes) = 0;
  // After AcceptHitAndEndSearch the intersection program must return at once.
  virtual bool searchEnded() const = 0;

 protected:
  ~IntersectionReporter() = default;
};

class ShaderContext;

class RayDispatcher {
 public:
  virtual ~RayDispatcher() = default;

  // A closest-hit or miss program bound to one record index. A dispatcher may keep the
  // programs its rays ran last here: a ray that selects the same record then runs the
  // program straight from the trace, without closestHit or miss below.
  template <class State>
  struct FinalProgram {
    void (*run)(const State&, void* payload, ShaderContext& context) = nullptr;
    ShaderContext* context = nullptr;
    uint32_t index = 0;

    bool runs(uint32_t recordIndex) const { return run && recordIndex == index; }
  };
  FinalProgram<HitState> lastClosestHit;
  FinalProgram<RayState> lastMiss;

  // Called for candidates that are not opaque. A hit group without an any-hit program accepts.
  virtual AnyHitResult anyHit(const HitState& candidate, void* payload) { return AnyHitResult::Accept; }
  // False when no hit group of this dispatcher has an any-hit program: anyHit then always
  // accepts, and the engine may leave it out.
  virtual bool mayRunAnyHit() const { return true; }

  // Called for each procedural box the ray enters. `candidate` carries the primitive and
  // RayTCurrent; hitKind and attributes are not set. Intersection programs see no payload.
  virtual void intersection(const HitState& candidate, IntersectionReporter& reporter) {}

  virtual void closestHit(const HitState& hit, void* payload) {}
  virtual void miss(uint32_t missShaderIndex, const RayState& ray, void* payload) {}
};

}  // namespace d3d12::rt
