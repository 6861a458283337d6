#pragma once
// A ray-tracing state object resolved for execution: each export and hit
// group (in the order of its shader identifiers) with the kernels registered
// under its name and the layout of its local root arguments.
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_root_arguments.h"
#include "platform/d3d12/d3d12_state_object.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace d3d12 {

class Device;

class RaytracingPipeline {
 public:
  struct Program {
    std::string name;
    bool hitGroup = false;
    // Library exports: the kernel of each ray-tracing kind registered under the name
    // (the table a record sits in decides which one runs).
    const rt::RayGenerationKernel* rayGeneration = nullptr;
    const rt::MissKernel* miss = nullptr;
    const rt::CallableKernel* callable = nullptr;
    // Hit groups: their imports.
    D3D12_HIT_GROUP_TYPE type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
    const rt::ClosestHitKernel* closestHit = nullptr;
    const rt::AnyHitKernel* anyHit = nullptr;
    const rt::IntersectionKernel* intersection = nullptr;
    // Null without a local root signature.
    std::shared_ptr<const RootArgumentLayout> local;
  };

  // Kernels are looked up in the global registry; names it does not know are
  // reported once to the device's validation messages and leave the program empty.
  RaytracingPipeline(const StateObject& stateObject, Device& device);

  const std::vector<Program>& programs() const { return m_programs; }
  // The program an identifier names, or null (a zero identifier names none).
  const Program* program(const void* identifier) const {
    const int i = m_stateObject.exportOf(identifier);
    return i < 0 ? nullptr : &m_programs[size_t(i)];
  }
  // Every distinct kernel with a setup function, for the per-dispatch states.
  const std::vector<const rt::RayTracingKernelHead*>& kernelsWithSetup() const { return m_setups; }

  UINT maxTraceRecursionDepth() const { return m_contents.maxTraceRecursionDepth; }
  UINT maxPayloadBytes() const { return m_contents.shaderConfig.MaxPayloadSizeInBytes; }
  UINT maxAttributeBytes() const { return m_contents.shaderConfig.MaxAttributeSizeInBytes; }

 private:
  const StateObject& m_stateObject;
  const StateObjectContents& m_contents;
  std::vector<Program> m_programs;
  std::vector<const rt::RayTracingKernelHead*> m_setups;
};

}  // namespace d3d12
