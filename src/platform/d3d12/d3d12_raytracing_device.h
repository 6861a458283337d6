#pragma once
// The ray-tracing side of one device: its Embree engine, the registry of the
// acceleration structures built or copied into its resources (by the GPU
// virtual address of each structure). DispatchRays runs on the worker pool
// of the other engines (deviceExecutor). Structures live as long as the memory they were built into:
// releasing a heap or committed resource drops the structures in its range.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/ray_tracing_engine.h"

namespace d3d12 {

class Device;

class RaytracingDevice {
 public:
  explicit RaytracingDevice(Device& device);
  ~RaytracingDevice();
  RaytracingDevice(const RaytracingDevice&) = delete;
  RaytracingDevice& operator=(const RaytracingDevice&) = delete;

  rt::RayTracingEngine& engine() { return m_engine; }
  const engine::Executor& executor() const;

  // An AddressResolver over the device's memory and registry, for one build, copy or
  // post-build command; holds the registry for writing while it lives.
  class Resolver final : public rt::AddressResolver {
   public:
    explicit Resolver(RaytracingDevice& owner);
    rt::ResolvedMemory resolve(rt::GpuVirtualAddress address) override;
    std::shared_ptr<rt::AccelerationStructure>* structureSlot(rt::GpuVirtualAddress address) override;

   private:
    RaytracingDevice& m_owner;
    std::unique_lock<std::shared_mutex> m_lock;
  };

  // The structure at exactly `address`, or null.
  std::shared_ptr<rt::AccelerationStructure> find(D3D12_GPU_VIRTUAL_ADDRESS address) const;
  // Drops the structures of [base, base + size): the memory behind them is gone.
  void forget(D3D12_GPU_VIRTUAL_ADDRESS base, UINT64 size);
  size_t structureCount() const;

 private:
  Device& m_device;
  rt::RayTracingEngine m_engine;
  mutable std::shared_mutex m_lock;
  std::map<D3D12_GPU_VIRTUAL_ADDRESS, std::shared_ptr<rt::AccelerationStructure>> m_structures;
};

}  // namespace d3d12
