#pragma once
// The description behind one ray-tracing state object: every export, hit
// group and ray type of the renderer's shader library, and the subobjects
// built from them. One per adapter, made by the hub's pipeline job.
#include <cstdint>
#include <string>

#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_state_object.h"
#include "utils/core/table.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/pipeline_state_object_wrapper.h"

namespace zvdx {

class ShadingGraphManager;
struct ShaderIdentifierBlock;

class PipelineRecord {
 public:
  struct HitGroup {
    const char16_t* name;
    const char16_t* closestHit;
    const char16_t* anyHit;
    const char16_t* intersection;
  };

  static constexpr uint32_t kMaxAttributeBytes = 24;
  static constexpr uint32_t kMaxTraceRecursionDepth = 3;

  // Collects the exports: the built-in callables, then `callableNames`, the
  // ray generations and the ray types with their hit groups.
  explicit PipelineRecord(const ZUtils::Table<std::u16string>& callableNames);
  PipelineRecord(const PipelineRecord&) = delete;
  PipelineRecord& operator=(const PipelineRecord&) = delete;

  // Builds the subobjects around the two root signatures and creates the
  // state object; `out` stays empty on failure (reported by the wrapper).
  void createStateObject(ID3D12StateObjectPtr& out, const ID3D12DevicePtr& device,
                         const ID3D12RootSignaturePtr& globalRootSignature,
                         const ID3D12RootSignaturePtr& localRootSignature);

  // The identifiers of every export the block holds, from the state object
  // built from this record; a ray type without a hit group of a kind takes
  // ray type 0's.
  void getShaderIdentifiers(ID3D12StateObjectProperties* properties, ShaderIdentifierBlock& block) const;
  int32_t callableCount() const { return callables.count; }

  uint32_t maxPayloadBytes = 0;
  ZUtils::Table<std::u16string> callables;       // built-in callables, then the shading graphs'
  ZUtils::Table<HitGroup> hitGroups;             // distinct, in order of first appearance
  ZUtils::Table<std::u16string> libraryExports;  // every shader export once
  ZUtils::Table<std::u16string> nonHitExports;   // ray generation, miss and callables
  ZUtils::Table<std::u16string> hitShaderExports;
  ZUtils::Table<std::u16string> missExports;
  PipelineStateObjectWrapper subObjects;

 private:
  static void addName(ZUtils::Table<std::u16string>& names, const char16_t* name);
};

// Creates slot `slot`'s record when it has none, then its state object, on
// the device with the scene's global and geometry local root signatures.
// Pool threads call it at once, each for its own slot.
void createSlotStateObject(ZUtils::Table<PipelineSlot>& slots, int slot, const ID3D12DevicePtr& device,
                           const ID3D12RootSignaturePtr& sceneGRS, const ID3D12RootSignaturePtr& geometryLRS,
                           ShadingGraphManager* shadingGraphs);

}  // namespace zvdx
