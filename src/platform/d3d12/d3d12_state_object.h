#pragma once
// Ray-tracing state objects: the subobject records of a state-object
// description, and the object CreateStateObject makes of them. The object
// keeps what the description said (exports, hit groups, root signatures and
// their associations, shader and pipeline configuration) for the executor,
// and hands out one 32-byte identifier per export and hit group.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_root_signature.h"

enum D3D12_STATE_OBJECT_TYPE : uint32_t {
  D3D12_STATE_OBJECT_TYPE_COLLECTION = 0,
  D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE = 3,
};

enum D3D12_STATE_SUBOBJECT_TYPE : uint32_t {
  D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG = 0,
  D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE = 1,
  D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE = 2,
  D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK = 3,
  D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY = 5,
  D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION = 6,
  D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 7,
  D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 8,
  D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG = 9,
  D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG = 10,
  D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP = 11,
};

enum D3D12_EXPORT_FLAGS : uint32_t {
  D3D12_EXPORT_FLAG_NONE = 0,
};

enum D3D12_HIT_GROUP_TYPE : uint32_t {
  D3D12_HIT_GROUP_TYPE_TRIANGLES = 0,
  D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE = 1,
};

inline constexpr UINT D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES = 32;
inline constexpr UINT D3D12_RAYTRACING_MAX_ATTRIBUTE_SIZE_IN_BYTES = 32;
inline constexpr UINT D3D12_RAYTRACING_MAX_DECLARABLE_TRACE_RECURSION_DEPTH = 31;

struct D3D12_SHADER_BYTECODE {
  const void* pShaderBytecode;
  SIZE_T BytecodeLength;
};

struct D3D12_STATE_SUBOBJECT {
  D3D12_STATE_SUBOBJECT_TYPE Type;
  const void* pDesc;
};

struct D3D12_STATE_OBJECT_DESC {
  D3D12_STATE_OBJECT_TYPE Type;
  UINT NumSubobjects;
  const D3D12_STATE_SUBOBJECT* pSubobjects;
};

struct D3D12_EXPORT_DESC {
  LPCWSTR Name;
  LPCWSTR ExportToRename;
  D3D12_EXPORT_FLAGS Flags;
};

struct D3D12_DXIL_LIBRARY_DESC {
  D3D12_SHADER_BYTECODE DXILLibrary;
  UINT NumExports;  // 0: everything the library holds
  const D3D12_EXPORT_DESC* pExports;
};

struct D3D12_HIT_GROUP_DESC {
  LPCWSTR HitGroupExport;
  D3D12_HIT_GROUP_TYPE Type;
  LPCWSTR AnyHitShaderImport;
  LPCWSTR ClosestHitShaderImport;
  LPCWSTR IntersectionShaderImport;
};

struct D3D12_GLOBAL_ROOT_SIGNATURE {
  ID3D12RootSignature* pGlobalRootSignature;
};

struct D3D12_LOCAL_ROOT_SIGNATURE {
  ID3D12RootSignature* pLocalRootSignature;
};

struct D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION {
  const D3D12_STATE_SUBOBJECT* pSubobjectToAssociate;
  UINT NumExports;
  LPCWSTR* pExports;
};

struct D3D12_RAYTRACING_SHADER_CONFIG {
  UINT MaxPayloadSizeInBytes;
  UINT MaxAttributeSizeInBytes;
};

struct D3D12_RAYTRACING_PIPELINE_CONFIG {
  UINT MaxTraceRecursionDepth;
};

struct ID3D12StateObject : ID3D12Pageable {
  static constexpr IID kIID = d3d12::makeIid(0x0280);
  using Base = ID3D12Pageable;
};

struct ID3D12StateObjectProperties : IUnknown {
  static constexpr IID kIID = d3d12::makeIid(0x0281);
  using Base = IUnknown;

  // D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES bytes, the same for the object's
  // life; null for a name the object does not export.
  virtual void* GetShaderIdentifier(LPCWSTR exportName) = 0;
  virtual UINT64 GetShaderStackSize(LPCWSTR exportName) = 0;
  virtual UINT64 GetPipelineStackSize() = 0;
  virtual void SetPipelineStackSize(UINT64 stackSizeInBytes) = 0;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12StateObject);
D3D12_SMARTPTR_TYPEDEF(ID3D12StateObjectProperties);

namespace d3d12 {

class RaytracingPipeline;

// What a state object holds, decoded from its description.
struct StateObjectContents {
  struct Library {
    std::vector<uint8_t> bytecode;
    std::vector<std::u16string> exports;
    // The name of each export inside the library (ExportToRename, else the export's own name).
    std::vector<std::u16string> libraryNames;
  };
  struct HitGroup {
    std::u16string name;
    D3D12_HIT_GROUP_TYPE type;
    std::u16string anyHit, closestHit, intersection;  // empty when not given
  };
  // A subobject given to named exports (local root signatures, configs).
  struct Association {
    UINT subobject;  // index in the description
    D3D12_STATE_SUBOBJECT_TYPE type;
    std::vector<std::u16string> exports;
  };

  D3D12_STATE_OBJECT_TYPE type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
  std::vector<Library> libraries;
  std::vector<HitGroup> hitGroups;
  ComPtr<ID3D12RootSignature> globalRootSignature;
  // Local root signatures by description index, with their associations.
  std::vector<std::pair<UINT, ComPtr<ID3D12RootSignature>>> localRootSignatures;
  std::vector<Association> associations;
  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{};
  UINT maxTraceRecursionDepth = 0;
};

class StateObject final : public DeviceChildBase<ID3D12StateObject>, public ID3D12StateObjectProperties {
 public:
  StateObject(Device* device, StateObjectContents contents);

  // One object behind both interfaces, as the runtime's.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return DeviceChildBase::AddRef(); }
  ULONG Release() override { return DeviceChildBase::Release(); }

  void* GetShaderIdentifier(LPCWSTR exportName) override;
  UINT64 GetShaderStackSize(LPCWSTR exportName) override;
  UINT64 GetPipelineStackSize() override { return m_pipelineStackSize; }
  void SetPipelineStackSize(UINT64 stackSizeInBytes) override { m_pipelineStackSize = stackSizeInBytes; }

  static StateObject* from(ID3D12StateObject* s) { return static_cast<StateObject*>(s); }

  const StateObjectContents& contents() const { return m_contents; }
  // The export (index into exportNames()) an identifier stands for, or -1
  // when it is not one of this object's.
  int exportOf(const void* identifier) const;
  const std::vector<std::u16string>& exportNames() const { return m_names; }

  // The exports resolved into kernels, made when DispatchRays first runs the object
  // (d3d12_raytracing_pipeline.h).
  std::shared_ptr<const RaytracingPipeline> pipeline() const;

 private:
  ~StateObject() override = default;

  StateObjectContents m_contents;
  // Library exports, then hit groups; identifiers in the same order.
  std::vector<std::u16string> m_names;
  std::vector<std::array<uint8_t, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES>> m_identifiers;
  uint64_t m_serial;
  UINT64 m_pipelineStackSize = 0;
  mutable std::mutex m_pipelineLock;
  mutable std::shared_ptr<const RaytracingPipeline> m_pipeline;
};

}  // namespace d3d12
