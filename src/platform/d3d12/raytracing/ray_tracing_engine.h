#pragma once
// The acceleration-structure side of the software GPU's ray tracing: prebuild
// sizes, builds and updates, post-build information and copies, on Embree.
// The device layer calls these when a command list executes; every address is
// reached through its AddressResolver. Tracing is in trace_ray.h.
#include <memory>
#include <span>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/raytracing_records.h"
#include "platform/d3d12/raytracing/raytracing_status.h"

typedef struct RTCDeviceTy* RTCDevice;

namespace d3d12::rt {

class RayTracingEngine {
 public:
  RayTracingEngine();
  RayTracingEngine(const RayTracingEngine&) = delete;
  RayTracingEngine& operator=(const RayTracingEngine&) = delete;
  ~RayTracingEngine();

  // False when Embree could not start (an unsupported CPU); every call then fails.
  bool valid() const { return m_device != nullptr; }
  bool rayMasksSupported() const { return m_rayMasks; }

  // Sizes from counts alone: no address in `inputs` is read.
  PrebuildInfo getPrebuildInfo(const BuildInputs& inputs) const;

  // Builds (or with PERFORM_UPDATE updates) the structure at desc.destAccelerationStructureData,
  // then writes each post-build record for the result.
  Status build(const BuildDesc& desc, std::span<const PostbuildInfoDesc> postbuild,
               AddressResolver& resolver);

  // Writes one record per source, consecutively from desc.destBuffer.
  Status emitPostbuildInfo(const PostbuildInfoDesc& desc, std::span<const GpuVirtualAddress> sources,
                           AddressResolver& resolver);

  Status copy(GpuVirtualAddress dest, GpuVirtualAddress source, CopyMode mode, AddressResolver& resolver);

  // The structure built or copied to `address`; null when there is none.
  static std::shared_ptr<AccelerationStructure> find(GpuVirtualAddress address, AddressResolver& resolver);

 private:
  Status buildBottomLevel(const BuildDesc& desc, std::shared_ptr<AccelerationStructure>& slot,
                          const std::shared_ptr<AccelerationStructure>& source, AddressResolver& resolver);
  Status buildTopLevel(const BuildDesc& desc, std::shared_ptr<AccelerationStructure>& slot,
                       const std::shared_ptr<AccelerationStructure>& source, AddressResolver& resolver);

  RTCDevice m_device = nullptr;
  bool m_rayMasks = false;
};

}  // namespace d3d12::rt
