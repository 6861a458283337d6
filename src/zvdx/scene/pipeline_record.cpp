/*
 * Turns fixed tables of shader export names, plus the callables of the shading graphs, into a
 * ray-tracing state object and then into shader identifiers. createSlotStateObject makes a slot's
 * PipelineRecord, whose constructor fills the export lists and hit groups; createStateObject
 * builds subobjects from those lists and asks the wrapper for the state object.
 * getShaderIdentifiers later looks up the same names in that object. Positions in the tables are
 * also positions in the identifier block, so both must stay in step.
 */
#include "zvdx/scene/pipeline_record.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/shader_binding_table.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

// Entry r is written to block slot kRayGen + r, so the order matters as much as the names. The
// static_assert in getShaderIdentifiers checks the count but cannot notice two swapped entries.
constexpr const char16_t* kRayGenExports[] = {
    u"sp_raygen_stages_updateOverlay",
    u"sp_raygen_stages_pathTracing",
    u"rayGenFindDist",
    u"collisionSampling",
    u"rayGenCreateImportanceMap",
    u"sp_raygen_bakeTexture",
    u"sp_raygen_bakeClearCounters",
    u"sp_raygen_displaceMesh",
    u"sp_raygen_displaceMesh_pass2",
    u"sp_raygen_displaceMesh_prepass",
    u"sp_raygen_GeomHairGen_zeroIntervalTrees",
    u"sp_raygen_GeomHairGen_computeMaxNumStrandsPerTri",
    u"sp_raygen_GeomHairGen_computeValidStrandsPerThread",
    u"sp_raygen_GeomHairGen_generateStrands",
    u"debugClearOutputBuffer",
    u"debugDrawSampleLocations",
    u"debugDrawEnvironmentImportanceMap",
    u"debugDrawEnvironmentImportanceSamples",
};

// These take callable indices 0 to 5, so the first shading graph callable has index 6; inserting
// one here shifts the graphs' indices.
constexpr const char16_t* kBuiltInCallables[] = {
    u"callableGGXDir",
    u"callableGGXBRDF",
    u"sp_callable_stage_generateCameraRay",
    u"sp_callable_stage_generateCameraRay_test",
    u"sp_callable_stage_shadeGlobalFog",
    u"call_empty",
};

using HitGroup = PipelineRecord::HitGroup;

// Fields run name, closest-hit, any-hit, intersection. Triangle groups leave the last one null
// because DXR intersects triangles itself, while boxes and hair segments are procedural and must
// name a shader.
constexpr HitGroup kTriShadow{u"TriShadowHitGroup", u"closestHit_Shadow", u"anyhit_Shadow", nullptr};
constexpr HitGroup kBoxShadow{u"BBoxShadowHitGroup", u"closestHit_BBox_Shadow", u"anyhit_BBox_Shadow",
                              u"bboxIntersection"};
constexpr HitGroup kHairShadow{u"HairSegmentShadowHitGroup", u"closestHit_HairSegment_Shadow",
                               u"anyhit_HairSegment_Shadow", u"hairSegmentIntersection"};
constexpr HitGroup kTriFindDist{u"TriFindDistHitGroup", u"closestHit_Intersection", u"anyHit_Intersection",
                                nullptr};
constexpr HitGroup kBoxFindDist{u"BBoxFindDistHitGroup", u"closestHit_BBox_Intersection", nullptr,
                                u"bboxIntersection"};
constexpr HitGroup kHairFindDist{u"HairSegmentFindDistHitGroup", u"closestHit_HairSegment_Intersection",
                                 nullptr, u"hairSegmentIntersection"};
constexpr HitGroup kGizmo{u"GizmoHitGroup", u"closestHit_Gizmo", u"anyHit_Gizmo", nullptr};
constexpr HitGroup kTriForward{u"TriHitStagesForwardGroup", u"sp_closestHit_tri_traceForwardRay",
                               u"sp_anyHit_tri_traceForwardRay", nullptr};
constexpr HitGroup kBoxForward{u"BBoxHitStagesForwardGroup", u"sp_closestHit_bbox_traceForwardRay", nullptr,
                               u"bboxIntersection"};
constexpr HitGroup kHairForward{u"HairSegmentHitStagesForwardGroup",
                                u"sp_closestHit_HairSegment_traceForwardRay", nullptr,
                                u"hairSegmentIntersection"};

struct RayType {
  uint32_t payloadBytes;
  const char16_t* miss;
  const HitGroup* triangles;
  const HitGroup* boxes;
  const HitGroup* hair;
};

// The row index is the ray type. Row 0 must keep all three groups, because it stands in for those
// other rows lack; a null there would give null identifiers.
constexpr RayType kRayTypes[] = {
    {20, u"miss_Shadow", &kTriShadow, &kBoxShadow, &kHairShadow},
    {64, u"miss_Intersection", &kTriFindDist, &kBoxFindDist, &kHairFindDist},
    {12, u"miss_EvalAmbientOcclusion", nullptr, nullptr, nullptr},
    {32, u"miss_Gizmo", &kGizmo, nullptr, nullptr},
    {4, u"sp_miss_traceForwardRay", &kTriForward, &kBoxForward, &kHairForward},
    {4, u"sp_miss_stage_sampleBRDF", nullptr, nullptr, nullptr},
    {4, u"sp_miss_stage_sampleBRDFHair4", nullptr, nullptr, nullptr},
    {4, u"sp_miss_stage_evalLight_chooseForwardRay", nullptr, nullptr, nullptr},
    {4, u"sp_miss_stage_evalLightTree_chooseForwardRay", nullptr, nullptr, nullptr},
    {4, u"sp_miss_stage_evalLightTreeMulti_chooseForwardRay", nullptr, nullptr, nullptr},
};

// Pointers into `names`, valid while it is not changed.
void pointersTo(const ZUtils::Table<std::u16string>& names, ZUtils::Table<const char16_t*>& out) {
  out.setCount(names.count, true);
  for (int32_t i = 0; i < names.count; ++i) out[i] = names[i].c_str();
}

}  // namespace

// Compares text, not addresses, and keeps the first appearance. Null is skipped so that absent
// any-hit and intersection shaders can be passed in, and a shader shared by several groups, such
// as bboxIntersection, is listed once.
void PipelineRecord::addName(ZUtils::Table<std::u16string>& names, const char16_t* name) {
  if (!name) return;
  for (const std::u16string& n : names)
    if (n == name) return;
  names.append(name);
}

// The callables table keeps repeats, so entry i of callableNames stays at index 6 + i, while
// addName exports a repeated name just once.
PipelineRecord::PipelineRecord(const ZUtils::Table<std::u16string>& callableNames) {
  for (const char16_t* name : kBuiltInCallables) callables.append(name);
  for (const std::u16string& name : callableNames) callables.append(name);
  for (const std::u16string& name : callables) {
    addName(libraryExports, name.c_str());
    addName(nonHitExports, name.c_str());
  }
  for (const char16_t* name : kRayGenExports) {
    addName(libraryExports, name);
    addName(nonHitExports, name);
  }
  for (const RayType& type : kRayTypes) {
    // One payload limit serves the whole pipeline, so the largest wins: 20 from the first row,
    // then 64 from the second, which no later row exceeds.
    if (type.payloadBytes > maxPayloadBytes) maxPayloadBytes = type.payloadBytes;
    addName(libraryExports, type.miss);
    addName(nonHitExports, type.miss);
    addName(missExports, type.miss);
    for (const HitGroup* group : {type.triangles, type.boxes, type.hair}) {
      if (!group) continue;
      bool known = false;
      // Groups are told apart by name alone: a second group with a used name but other shaders
      // would be skipped, and its shaders not exported.
      for (const HitGroup& g : hitGroups) known = known || std::u16string_view(g.name) == group->name;
      if (known) continue;
      hitGroups.append(*group);
      for (const char16_t* name : {group->closestHit, group->anyHit, group->intersection}) {
        addName(libraryExports, name);
        addName(hitShaderExports, name);
      }
    }
  }
}

void PipelineRecord::createStateObject(ID3D12StateObjectPtr& out, const ID3D12DevicePtr& device,
                                       const ID3D12RootSignaturePtr& globalRootSignature,
                                       const ID3D12RootSignaturePtr& localRootSignature) {
  // The subobjects are built on the first call and reused afterwards, so a retry does not add them
  // twice; root signatures passed to a later call have no effect.
  if (subObjects.subObjects.count == 0) {
    subObjects.addSubObject(new PipelineConfigSubObject(kMaxTraceRecursionDepth));
    subObjects.addSubObject(new GlobalRootSignatureSubObject(globalRootSignature));
    auto* library = new DXILLibraySubObject;
    ZUtils::Table<const char16_t*> exports;
    pointersTo(libraryExports, exports);
    library->init(exports.items, exports.count);
    subObjects.addSubObject(library);
    // Any-hit goes before closest-hit in this call, the reverse of HitGroup's field order.
    for (const HitGroup& g : hitGroups)
      subObjects.addSubObject(new HitProgramSubObject(g.name, g.anyHit, g.closestHit, g.intersection));
    // The returned index tells the association which subobject to apply. It lists only the hit
    // groups' shaders, so ray generation, miss and callable shaders are not tied to the local root
    // signature.
    const int local = subObjects.addSubObject(new LocalRootSignatureSubObject(localRootSignature));
    ZUtils::Table<const char16_t*> hitShaders;
    pointersTo(hitShaderExports, hitShaders);
    subObjects.addSubObject(new ExportAssociationSubObject(local, hitShaders.items, hitShaders.count));
    subObjects.addSubObject(new ShaderConfigSubObject(maxPayloadBytes, kMaxAttributeBytes));
  }
  ZUtils::Timer timer;
  subObjects.createStateObject(out, device);
  logDebug(&logHandler,
           "createStateObject call with D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE took %d milliseconds !",
           int(timer.elapsed(ZUtils::Timer::kMilliseconds)));
}

void PipelineRecord::getShaderIdentifiers(ID3D12StateObjectProperties* properties,
                                          ShaderIdentifierBlock& block) const {
  // Cleared first, so a null properties pointer leaves no identifiers of an earlier state object
  // behind.
  block = ShaderIdentifierBlock();
  if (!properties) return;
  static_assert(std::size(kRayGenExports) == ShaderIdentifierBlock::kRayGenCount);
  static_assert(std::size(kRayTypes) == ShaderIdentifierBlock::kRayTypes);
  for (int r = 0; r < ShaderIdentifierBlock::kRayGenCount; ++r)
    block.ids[ShaderIdentifierBlock::kRayGen + r] = properties->GetShaderIdentifier(kRayGenExports[r]);
  // Callables beyond the block's capacity get no identifier; as the built-ins come first, the
  // graphs' last ones are cut.
  const int32_t n = std::min<int32_t>(callables.count, ShaderIdentifierBlock::kMaxCallables);
  for (int32_t i = 0; i < n; ++i)
    block.ids[ShaderIdentifierBlock::kCallables + i] = properties->GetShaderIdentifier(callables[i].c_str());
  // Ray type 3 has just a triangle group: it gets GizmoHitGroup for triangles and the shadow
  // groups for boxes and hair.
  const auto group = [&](const HitGroup* g, const HitGroup* fallback) -> const void* {
    const HitGroup* use = g ? g : fallback;
    return use ? properties->GetShaderIdentifier(use->name) : nullptr;
  };
  const RayType& first = kRayTypes[0];
  for (int t = 0; t < ShaderIdentifierBlock::kRayTypes; ++t) {
    const RayType& type = kRayTypes[t];
    block.ids[ShaderIdentifierBlock::kMiss + t] = properties->GetShaderIdentifier(type.miss);
    block.ids[ShaderIdentifierBlock::kTriangleGroups + t] = group(type.triangles, first.triangles);
    block.ids[ShaderIdentifierBlock::kBoxGroups + t] = group(type.boxes, first.boxes);
    block.ids[ShaderIdentifierBlock::kHairGroups + t] = group(type.hair, first.hair);
  }
}

void createSlotStateObject(ZUtils::Table<PipelineSlot>& slots, int slot, const ID3D12DevicePtr& device,
                           const ID3D12RootSignaturePtr& sceneGRS, const ID3D12RootSignaturePtr& geometryLRS,
                           ShadingGraphManager* shadingGraphs) {
  // This reference is held through the whole build, so the table must not be resized while pool
  // threads are in here.
  PipelineSlot& s = slots[slot];
  if (s.record && s.stateObject) return;  // built once per adapter
  // A record without a state object, as a failed attempt leaves it, is reused as it stands.
  // Callable names are read only when the record is made, so graph callables added later do not
  // reach it.
  if (!s.record) {
    ZUtils::Table<std::u16string> callableNames;
    const int32_t n = shadingGraphs ? shadingGraphs->callableCount() : 0;
    for (int32_t i = 0; i < n; ++i) callableNames.append(shadingGraphs->getCallableName(i));
    s.record = new PipelineRecord(callableNames);
  }
  s.record->createStateObject(s.stateObject, device, sceneGRS, geometryLRS);
}

}  // namespace zvdx
