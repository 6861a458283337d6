#pragma once
// A descriptor: the record a view call writes at a CPU descriptor handle.
// CPU handles are the records' host addresses; GPU handles of
// shader-visible heaps are synthetic addresses of the same records.
#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/d3d12_views.h"

namespace d3d12 {

enum class DescriptorKind : uint32_t {
  Empty = 0,  // never written
  ConstantBuffer,
  ShaderResource,
  UnorderedAccess,
  Sampler,
  RenderTarget,
  DepthStencil,
};

struct Descriptor {
  DescriptorKind kind;
  uint32_t reserved;
  // Not counted: a descriptor holds no reference, as on the GPU. Null with
  // a kind set is a null descriptor (reads give 0, writes are dropped).
  ID3D12Resource* resource;
  ID3D12Resource* counter;  // unordered-access counter buffer or null
  union {
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav;
    D3D12_SAMPLER_DESC sampler;
    D3D12_RENDER_TARGET_VIEW_DESC rtv;
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv;
  };
};
static_assert(sizeof(Descriptor) % 16 == 0);

// Each heap type has its own stride, so a handle moved with another type's
// increment lands off the records and shows.
constexpr UINT descriptorIncrement(D3D12_DESCRIPTOR_HEAP_TYPE type) {
  return type < D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES ? UINT(sizeof(Descriptor)) + 16 * UINT(type) : 0;
}

inline Descriptor* descriptorAt(D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  return reinterpret_cast<Descriptor*>(handle.ptr);
}

}  // namespace d3d12
