#pragma once
// Root arguments: the values SetComputeRoot* / SetGraphicsRoot* bind for a
// root signature, and where each shader register of that signature takes its
// value from.
//
// The values sit in one byte block laid out as local root arguments are in a
// shader record: 32-bit constants 4 bytes each on a 4-byte boundary, root
// descriptors (GPU virtual addresses) and descriptor tables (GPU descriptor
// handles) 8 bytes on an 8-byte boundary, in parameter order. So the resolver
// (d3d12_binding_context.h) reads the global arguments of a draw, dispatch or
// DispatchRays and the local arguments of a shader record the same way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_views.h"
#include "platform/d3d12/engine/sampler_state.h"

namespace d3d12 {

class DescriptorHeap;

// The four register classes of shaders: b, t, u and s.
enum class RegisterClass : uint8_t { ConstantBuffer, ShaderResource, UnorderedAccess, Sampler };

// Where the values of one root signature's parameters lie in an argument
// block, and what every declared register is bound through. Immutable once
// made; shared by every snapshot of arguments for the signature.
class RootArgumentLayout {
 public:
  // Registers [baseRegister, baseRegister + count) of one class and space.
  struct Binding {
    RegisterClass registerClass;
    enum class Source : uint8_t {
      Constants,       // root 32-bit constants: `parameter` holds them
      RootDescriptor,  // a root CBV, SRV or UAV: a GPU virtual address
      Table,           // descriptor `tableOffset + (register - baseRegister)` of the table
      StaticSampler,   // `staticSampler` of staticSamplers()
    } source;
    UINT space;
    UINT baseRegister;
    UINT count;        // UINT_MAX for unbounded ranges
    UINT parameter;    // the root parameter (not for static samplers)
    UINT tableOffset;  // in descriptors from the table's start (tables)
    UINT staticSampler;
  };

  explicit RootArgumentLayout(const RootSignatureLayout& signature);

  const RootSignatureLayout& signature() const { return m_signature; }
  UINT parameterCount() const { return UINT(m_offsets.size()); }
  // Byte offset of a parameter's value in the block.
  UINT offset(UINT parameter) const { return m_offsets[parameter]; }
  // Bytes of a parameter's value: 4 per constant, 8 for descriptors and tables.
  UINT size(UINT parameter) const;
  // Bytes of the whole block, a multiple of 8.
  UINT blockSize() const { return m_blockSize; }
  D3D12_ROOT_PARAMETER_TYPE parameterType(UINT parameter) const {
    return m_signature.desc().pParameters[parameter].ParameterType;
  }

  // The binding that covers a register, or null when the signature does not
  // declare it.
  const Binding* find(RegisterClass registerClass, UINT reg, UINT space) const;
  const std::vector<Binding>& bindings() const { return m_bindings; }
  const std::vector<engine::SamplerState>& staticSamplers() const { return m_staticSamplers; }

 private:
  RootSignatureLayout m_signature;
  std::vector<UINT> m_offsets;
  UINT m_blockSize = 0;
  std::vector<Binding> m_bindings;  // sorted by class, space, base register
  std::vector<engine::SamplerState> m_staticSamplers;
};

// The engine's sampler state for a static sampler or a sampler descriptor's
// values (D3D12 filter, address, comparison and LOD fields).
engine::SamplerState toSamplerState(const D3D12_STATIC_SAMPLER_DESC& desc);
engine::SamplerState toSamplerState(const D3D12_SAMPLER_DESC& desc);

// A root argument block as a command saw it when it was recorded.
struct RootArgumentSnapshot {
  std::shared_ptr<const RootArgumentLayout> layout;  // null: no root signature bound
  RootSignature* signature = nullptr;                // held internally by the snapshot
  std::vector<std::byte> block;                      // layout->blockSize() bytes, zero where unset
  DescriptorHeap* resourceHeap = nullptr;            // CBV/SRV/UAV heap set on the list, or null
  DescriptorHeap* samplerHeap = nullptr;             // sampler heap set on the list, or null

  RootArgumentSnapshot() = default;
  RootArgumentSnapshot(const RootArgumentSnapshot& other);
  RootArgumentSnapshot& operator=(const RootArgumentSnapshot&) = delete;
  ~RootArgumentSnapshot();

  // The value of a parameter (byte pointer into `block`).
  const std::byte* value(UINT parameter) const { return block.data() + layout->offset(parameter); }
};

// One command list's root arguments for one pipeline kind (compute or
// graphics). Commands take snapshot(), which shares one copy among every
// command recorded until the next change.
class RootArguments {
 public:
  RootArguments();

  // Binding a signature other than the bound one clears every argument, as
  // D3D12 does; binding the same one keeps them.
  void setSignature(RootSignature* signature);
  RootSignature* signature() const { return m_current->signature; }
  const RootArgumentLayout* layout() const { return m_current->layout.get(); }
  void setDescriptorHeaps(DescriptorHeap* resourceHeap, DescriptorHeap* samplerHeap);

  // Each answers null, or the reason the call is refused (nothing changes then).
  const char* setTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base);
  const char* setConstants(UINT parameter, UINT count, const void* values, UINT destOffsetIn32BitValues);
  const char* setDescriptor(UINT parameter, D3D12_ROOT_PARAMETER_TYPE type,
                            D3D12_GPU_VIRTUAL_ADDRESS address);

  std::shared_ptr<const RootArgumentSnapshot> snapshot() const { return m_current; }
  // Forgets everything (Reset of the command list).
  void clear();

 private:
  // The block to change: the current one, copied first when a command shares it.
  RootArgumentSnapshot& writable();
  const char* checkParameter(UINT parameter, D3D12_ROOT_PARAMETER_TYPE type) const;

  std::shared_ptr<RootArgumentSnapshot> m_current;
};

}  // namespace d3d12
