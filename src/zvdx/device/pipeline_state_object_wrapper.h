#pragma once
// Ray-tracing state subobjects, each owning its description and what the
// description points to, and the wrapper that turns a list of them into one
// ray-tracing pipeline state object.
#include <cstdint>
#include <string>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_state_object.h"
#include "utils/core/table.h"

namespace zvdx {

struct BaseSubObject {
  BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE type, const void* desc) : subObject{type, desc} {}
  BaseSubObject(const BaseSubObject&) = delete;
  BaseSubObject& operator=(const BaseSubObject&) = delete;
  virtual ~BaseSubObject() = default;

  D3D12_STATE_SUBOBJECT subObject;  // pDesc points at the subclass's description
  bool needsAssociation = false;
};

// (Spelled as the renderer spells it.)
struct DXILLibraySubObject : BaseSubObject {
  DXILLibraySubObject() : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &desc) {}

  // The embedded library with one export per name, each pointing at this
  // object's own copy of the name.
  void init(const char16_t* const* names, int count);

  D3D12_DXIL_LIBRARY_DESC desc{};
  ID3DBlobPtr library;
  ZUtils::Table<D3D12_EXPORT_DESC, 100> exports;
  ZUtils::Table<std::u16string, 100> exportNames;
};

// The names belong to the creator.
struct HitProgramSubObject : BaseSubObject {
  HitProgramSubObject() : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &desc) {}
  // Procedural when it names an intersection shader, else triangles.
  HitProgramSubObject(const char16_t* hitGroup, const char16_t* anyHit, const char16_t* closestHit,
                      const char16_t* intersection)
      : HitProgramSubObject() {
    desc = {hitGroup,
            intersection ? D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE : D3D12_HIT_GROUP_TYPE_TRIANGLES, anyHit,
            closestHit, intersection};
  }

  D3D12_HIT_GROUP_DESC desc{};
};

struct GlobalRootSignatureSubObject : BaseSubObject {
  explicit GlobalRootSignatureSubObject(ID3D12RootSignaturePtr signature)
      : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &desc),
        rootSignature(std::move(signature)),
        desc{rootSignature.get()} {}

  ID3D12RootSignaturePtr rootSignature;
  D3D12_GLOBAL_ROOT_SIGNATURE desc;
};

struct LocalRootSignatureSubObject : BaseSubObject {
  explicit LocalRootSignatureSubObject(ID3D12RootSignaturePtr signature)
      : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &desc),
        rootSignature(std::move(signature)),
        desc{rootSignature.get()} {}

  ID3D12RootSignaturePtr rootSignature;
  D3D12_LOCAL_ROOT_SIGNATURE desc;
};

struct ExportAssociationSubObject : BaseSubObject {
  // `subobjectIndex`: the associated subobject's index in the wrapper's list.
  ExportAssociationSubObject(int subobjectIndex, const char16_t* const* names, int count);

  uint32_t subobjectIndex;
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION desc{};
  ZUtils::Table<std::u16string, 100> names;
  ZUtils::Table<LPCWSTR, 100> namePointers;
};

struct ShaderConfigSubObject : BaseSubObject {
  ShaderConfigSubObject(uint32_t maxPayloadBytes, uint32_t maxAttributeBytes)
      : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &desc),
        desc{maxPayloadBytes, maxAttributeBytes} {}

  D3D12_RAYTRACING_SHADER_CONFIG desc;
};

struct PipelineConfigSubObject : BaseSubObject {
  explicit PipelineConfigSubObject(uint32_t maxTraceRecursionDepth)
      : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &desc),
        desc{maxTraceRecursionDepth} {}

  D3D12_RAYTRACING_PIPELINE_CONFIG desc;
};

class PipelineStateObjectWrapper {
 public:
  PipelineStateObjectWrapper() = default;
  PipelineStateObjectWrapper(const PipelineStateObjectWrapper&) = delete;
  PipelineStateObjectWrapper& operator=(const PipelineStateObjectWrapper&) = delete;
  ~PipelineStateObjectWrapper();

  // Takes ownership; answers the subobject's index in the list.
  int addSubObject(BaseSubObject* subObject);

  // `out` is empty on failure (reported).
  void createStateObject(ID3D12StateObjectPtr& out, const ID3D12DevicePtr& device);

  ZUtils::Table<BaseSubObject*, 100> subObjects;  // in the order added
};

}  // namespace zvdx
