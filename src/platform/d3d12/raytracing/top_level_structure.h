#pragma once
// A top-level structure: the instances of a build, and one Embree user
// geometry over the boxes of the active ones. Traversal enters each instance's
// bottom-level scene itself (trace_ray.cpp), which lets it apply the DXR mask,
// instance flags and ray flags per instance and keeps builds cheap for very
// many instances.
#include <embree3/rtcore.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/raytracing_records.h"
#include "platform/d3d12/raytracing/raytracing_status.h"

namespace d3d12::rt {

class BottomLevelStructure;

struct InstanceRecord {
  float objectToWorld[12];  // row-major 3x4
  float worldToObject[12];
  uint32_t instanceId;
  uint32_t mask;
  uint32_t hitGroupContribution;
  uint32_t flags;                    // InstanceFlag
  const BottomLevelStructure* blas;  // null while inactive
  float worldBounds[6];
};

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
  uint32_t activeInstanceCount() const { return uint32_t(m_active.size()); }
  // Instance index of the Embree primitive `primitive`.
  uint32_t activeInstance(uint32_t primitive) const { return m_active[primitive]; }
  uint32_t buildFlags() const { return m_buildFlags; }
  // Widest ray packet the CPU traces natively (4, 8 or 16).
  unsigned packetWidth() const { return m_packetWidth; }

 private:
  RTCScene m_scene = nullptr;
  std::vector<InstanceRecord> m_instances;
  std::vector<uint32_t> m_active;
  // Keeps every bottom level an instance enters alive as long as this structure.
  std::vector<std::shared_ptr<const BottomLevelStructure>> m_references;
  uint32_t m_buildFlags = 0;
  unsigned m_packetWidth = 4;
};

}  // namespace d3d12::rt
