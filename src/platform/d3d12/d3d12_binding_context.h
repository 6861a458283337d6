#pragma once
// The BindingContext of the device: resolves a kernel's b, t, u and s
// registers through a root signature's layout and a block of its arguments
// (d3d12_root_arguments.h) into views over host memory.
//
// A context has a global layer (the arguments of the draw, dispatch or
// DispatchRays) and may have a local one laid over it (a shader record's
// local root signature and the arguments that follow its identifier). A
// register the local layer declares resolves there, every other one in the
// global layer. Contexts are cheap to make: one per draw or dispatch, and one
// per shader record on top of a global one.
//
// Safe to call from several threads at once. Views of textures point at
// subresource tables the context keeps, so views must not outlive it.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d12/d3d12_descriptor.h"
#include "platform/d3d12/d3d12_root_arguments.h"
#include "platform/d3d12/engine/binding_context.h"

namespace d3d12 {

class Device;
class Resource;

// One root signature with a block of its arguments.
struct RootBindingLayer {
  const RootArgumentLayout* layout = nullptr;  // null: the layer declares nothing
  const std::byte* arguments = nullptr;        // layout->blockSize() bytes
};

class RootBindingContext final : public engine::BindingContext {
 public:
  // The global layer of a snapshot.
  RootBindingContext(Device& device, const RootArgumentSnapshot& global);
  RootBindingContext(Device& device, const RootBindingLayer& global);
  // `local` over the global layer of `parent` (which must outlive this
  // context); subresource tables are shared with the parent.
  RootBindingContext(const RootBindingContext& parent, const RootBindingLayer& local);
  ~RootBindingContext() override;

  engine::ConstantData constants(uint32_t reg, uint32_t space) const override;
  engine::ResourceView shaderResource(uint32_t reg, uint32_t space) const override;
  engine::ResourceView unorderedAccess(uint32_t reg, uint32_t space) const override;
  engine::SamplerState sampler(uint32_t reg, uint32_t space) const override;
  engine::HostRange hostRange(uint64_t gpuVirtualAddress) const override;

  // Views of descriptor records, also for the device's own use (clears,
  // copies). A null or mismatched descriptor gives an unbound view.
  engine::ResourceView viewOf(const Descriptor& descriptor) const;
  engine::ConstantData constantsOf(const Descriptor& descriptor) const;

 private:
  struct Lookup {
    const RootArgumentLayout::Binding* binding = nullptr;
    const RootBindingLayer* layer = nullptr;
  };
  Lookup find(RegisterClass registerClass, uint32_t reg, uint32_t space) const;
  // The descriptor a table binding gives for a register, or null.
  const Descriptor* tableDescriptor(const Lookup& at, uint32_t reg, D3D12_DESCRIPTOR_HEAP_TYPE heap) const;
  // Root SRVs and UAVs carry no format or stride: a raw view over the rest of
  // the buffer (with its GPU address, for acceleration structures).
  engine::ResourceView rootView(const Lookup& at) const;
  // The SRV or UAV bound at a register: a root descriptor or a table record
  // of `kind`.
  engine::ResourceView boundView(RegisterClass registerClass, DescriptorKind kind, uint32_t reg,
                                 uint32_t space) const;
  // The engine's subresource table of a texture, kept until the context goes.
  const engine::Subresource* subresources(Resource* resource) const;

  // Subresource tables of the textures views were made of; shared along
  // parent and child contexts.
  struct SubresourceCache {
    std::mutex lock;
    std::vector<std::pair<Resource*, std::unique_ptr<engine::Subresource[]>>> tables;
  };

  Device& m_device;
  RootBindingLayer m_global;
  RootBindingLayer m_local;
  std::shared_ptr<SubresourceCache> m_cache;
};

}  // namespace d3d12
