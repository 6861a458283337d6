/*
 * Keeps a registry from GPU virtual address to acceleration structure and connects it to the
 * device. Builds and copies reach it through a Resolver, which turns addresses into host memory
 * and hands out registry slots under the exclusive lock, while lookups and counts take the shared
 * lock. Releasing memory comes in through the device and removes the entries in that address
 * range.
 */
#include "platform/d3d12/d3d12_raytracing_device.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_pipeline_state.h"

namespace d3d12 {

RaytracingDevice::RaytracingDevice(Device& device) : m_device(device) {}

RaytracingDevice::~RaytracingDevice() {
  // Structures first: they hold Embree scenes of the engine's device.
  m_structures.clear();
}

const engine::Executor& RaytracingDevice::executor() const { return deviceExecutor(); }

// The exclusive lock is held until the Resolver is destroyed. The mutex is not recursive, so the
// same thread must not call find, forget or structureCount meanwhile.
RaytracingDevice::Resolver::Resolver(RaytracingDevice& owner) : m_owner(owner), m_lock(owner.m_lock) {}

rt::ResolvedMemory RaytracingDevice::Resolver::resolve(rt::GpuVirtualAddress address) {
  const GpuAddressSpace::Resolved r = m_owner.m_device.addressSpace().resolve(address);
  return {reinterpret_cast<std::byte*>(r.host), r.host ? r.bytesLeft : 0};
}

std::shared_ptr<rt::AccelerationStructure>* RaytracingDevice::Resolver::structureSlot(
    rt::GpuVirtualAddress address) {
  if (!m_owner.m_device.addressSpace().resolve(address).host) return nullptr;
  // operator[] adds a null entry for a new address, so a slot may exist before any structure does.
  // Map nodes do not move, so later insertions leave the pointer valid; erasing the entry ends it.
  return &m_owner.m_structures[address];
}

std::shared_ptr<rt::AccelerationStructure> RaytracingDevice::find(D3D12_GPU_VIRTUAL_ADDRESS address) const {
  std::shared_lock lock(m_lock);
  const auto it = m_structures.find(address);
  return it == m_structures.end() ? nullptr : it->second;
}

void RaytracingDevice::forget(D3D12_GPU_VIRTUAL_ADDRESS base, UINT64 size) {
  // Destroyed outside the lock: dropping a top level may drop bottom levels and their scenes.
  std::vector<std::shared_ptr<rt::AccelerationStructure>> dropped;
  {
    std::unique_lock lock(m_lock);
    auto it = m_structures.lower_bound(base);
    // lower_bound gives keys no lower than base, so the subtraction cannot wrap, and base + size
    // is never formed. With base 0x1000 and size 0x100, 0x10FF goes and 0x1100 stays.
    while (it != m_structures.end() && it->first - base < size) {
      dropped.push_back(std::move(it->second));
      it = m_structures.erase(it);
    }
  }
}

size_t RaytracingDevice::structureCount() const {
  std::shared_lock lock(m_lock);
  size_t n = 0;
  // Slots handed out but never filled are null and do not count.
  for (const auto& [address, s] : m_structures) n += s != nullptr;
  return n;
}

// --- the device's part ----------------------------------------------------------

RaytracingDevice& Device::raytracing() {
  std::call_once(m_raytracingOnce, [this] { m_raytracing = std::make_shared<RaytracingDevice>(*this); });
  return *m_raytracing;
}

void Device::forgetRaytracingStructures(D3D12_GPU_VIRTUAL_ADDRESS base, UINT64 size) {
  // Tests the pointer rather than calling raytracing(), so releasing memory does not create the
  // engine.
  if (m_raytracing) m_raytracing->forget(base, size);
}

void Device::GetRaytracingAccelerationStructurePrebuildInfo(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* desc,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) {
  if (!info) return reportValidation("GetRaytracingAccelerationStructurePrebuildInfo: no output record");
  *info = {};
  // The output is already zeroed, so a refusal from here on leaves all sizes 0.
  if (!desc) return reportValidation("GetRaytracingAccelerationStructurePrebuildInfo: no inputs");
  if (desc->Type > D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL ||
      desc->DescsLayout > D3D12_ELEMENTS_LAYOUT_ARRAY_OF_POINTERS)
    return reportValidation(
        "GetRaytracingAccelerationStructurePrebuildInfo: unknown structure type or layout");
  // A bottom level with zero descriptions may have a null pointer.
  if (desc->Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL && desc->NumDescs &&
      !desc->pGeometryDescs)
    return reportValidation("GetRaytracingAccelerationStructurePrebuildInfo: no geometry descriptions");
  // The cast reads the inputs in place, so both structs must keep the same layout.
  const rt::PrebuildInfo p =
      raytracing().engine().getPrebuildInfo(*reinterpret_cast<const rt::BuildInputs*>(desc));
  *info = {p.resultDataMaxSizeInBytes, p.scratchDataSizeInBytes, p.updateScratchDataSizeInBytes};
}

}  // namespace d3d12
