#pragma once
// A top-level structure: the instances of a build, and an Embree scene with
// one Embree instance of the bottom-level scene per active instance, its
// geometry id the instance index. Embree traverses both levels itself; the
// instance mask is Embree's geometry mask (or, on an Embree without ray
// masks, a test in the callbacks), and instance flags act in the triangle
// filter and procedural callbacks of trace_ray.cpp, which look the instance
// up by its id.
#include <embree3/rtcore.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/raytracing_records.h"
#include "platform/d3d12/raytracing/raytracing_status.h"

namespace d3d12::rt {

class BottomLevelStructure;

// What a ray's hit reads of its instance (the world-to-object transform, the ids and flags)
// fills one cache line, which the traversal before it has often evicted.
struct alignas(64) InstanceRecord {
  float worldToObject[12];  // row-major 3x4
  uint32_t instanceId;
  uint32_t mask;
  uint32_t hitGroupContribution;
  uint32_t flags;  // InstanceFlag
  float objectToWorld[12];
  const BottomLevelStructure* blas;  // null while inactive
};
static_assert(offsetof(InstanceRecord, flags) + sizeof(uint32_t) <= 64);

class TopLevelStructure {
 public:
  TopLevelStructure() = default;
  TopLevelStructure(const TopLevelStructure&) = delete;
  TopLevelStructure& operator=(const TopLevelStructure&) = delete;
  ~TopLevelStructure();

  // May return InvalidInstanceReference with `out` set: the structure is usable, the
  // instances that name no bottom-level structure are inactive.
  static Status create(RTCDevice device, const BuildInputs& inputs, AddressResolver& resolver,
                       std::shared_ptr<TopLevelStructure>& out);

  RTCScene scene() const { return m_scene; }
  uint32_t instanceCount() const { return uint32_t(m_instances.size()); }
  const InstanceRecord& instance(uint32_t index) const { return m_instances[index]; }
  uint32_t activeInstanceCount() const { return m_activeCount; }
  uint32_t buildFlags() const { return m_buildFlags; }
  // Widest ray packet the CPU traces natively (4, 8 or 16).
  unsigned packetWidth() const { return m_packetWidth; }

  // What the active instances hold, so a trace installs only the callbacks it needs.
  bool hasTriangles() const { return m_hasTriangles; }
  bool hasProcedural() const { return m_hasProcedural; }
  // Some active instance has triangles that are not opaque by its flags and geometry
  // flags alone (a ray without opacity flags may run any-hit on them).
  bool hasNonOpaqueTriangles() const { return m_hasNonOpaqueTriangles; }
  // Embree tests the instance mask against the ray mask; otherwise the callbacks do.
  bool rayMasks() const { return m_rayMasks; }
  // Some active instance shares no bit with this inclusion mask (low 8 bits).
  bool excludesSome(uint32_t inclusionMask) const {
    const uint32_t m = inclusionMask & 0xFF;
    return (m_excluding[m / 64] >> (m % 64)) & 1;
  }

 private:
  RTCScene m_scene = nullptr;
  std::vector<InstanceRecord> m_instances;
  uint32_t m_activeCount = 0;
  // Keeps every bottom level an instance enters alive as long as this structure.
  std::vector<std::shared_ptr<const BottomLevelStructure>> m_references;
  uint32_t m_buildFlags = 0;
  unsigned m_packetWidth = 4;
  bool m_hasTriangles = false;
  bool m_hasProcedural = false;
  bool m_hasNonOpaqueTriangles = false;
  bool m_rayMasks = false;
  std::array<uint64_t, 4> m_excluding{};  // bit m: excludesSome(m)
};

}  // namespace d3d12::rt
