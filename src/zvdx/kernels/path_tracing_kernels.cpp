#include "zvdx/kernels/path_tracing_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/raytracing/ray_dispatcher.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/hair_generation_kernels.h"
#include "zvdx/kernels/light_resampling_grid.h"
#include "zvdx/kernels/light_reservoir_reuse.h"
#include "zvdx/kernels/material_inputs_at.h"
#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/path_accumulation.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_environment.h"
#include "zvdx/kernels/path_fog.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_scatter_fog.h"
#include "zvdx/kernels/path_trace_stop.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_material_data.h"
#include "zvdx/kernels/records/hlsl_triangle_light_data.h"
#include "zvdx/kernels/records/instance_data.h"
#include "zvdx/kernels/records/light_cache_entry.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/light_resampling_params.h"
#include "zvdx/kernels/records/multimatte_record.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"
#include "zvdx/kernels/records/screen_light_reservoir.h"
#include "zvdx/kernels/selection_display.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ConstantData;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;
using d3d12::rt::AnyHitKernel;
using d3d12::rt::AnyHitResult;
using d3d12::rt::CallableKernel;
using d3d12::rt::ClosestHitKernel;
using d3d12::rt::HitState;
using d3d12::rt::IntersectionKernel;
using d3d12::rt::IntersectionReporter;
using d3d12::rt::LaunchRange;
using d3d12::rt::MissKernel;
using d3d12::rt::RayDesc;
using d3d12::rt::RayGenerationKernel;
using d3d12::rt::RayState;
using d3d12::rt::ShaderContext;
using d3d12::rt::TraceRayParams;
namespace RayFlag = d3d12::rt::RayFlag;

// Registers of the scene table (space 0) and the geometry table (space 1).
namespace reg {
constexpr uint32_t kBeauty = 2, kNormalDepth = 26, kAlbedo = 28, kNoiseLevel = 33;
constexpr uint32_t kVelocity = 27, kAdditional = 29, kSvgfId = 112, kMovingPrevious = 19;
constexpr uint32_t kPreviousNormalDepth = 71, kPreviousVelocity = 107;
constexpr uint32_t kScratchA = 3, kScratchB = 66, kFloatBuffer = 69, kCounterA = 67, kCounterB = 68;
constexpr uint32_t kLighting = 81, kGi = 82, kReflection = 83, kSpecular = 84, kRefraction = 85,
                   kAtmosphere = 86, kDiffuseFilter = 87, kObjectMask = 88, kMaterialMask = 89;
constexpr uint32_t kMultimatteCount = 148, kFirstMultimatte = 149, kMultimatteData = 147;
constexpr uint32_t kTlas = 0, kLights = 16, kLightTree = 17, kInstanceData = 18, kMaterials = 21, kMaterialsExtra = 22,
                   kBRDFs = 23;
constexpr uint32_t kRenderConstants = 5, kPerFrameData = 6, kControlData = 7;
constexpr uint32_t kGeometrySpace = 1, kGeometryConstants = 0, kFaceMaterialIds = 1, kVertices = 2, kTriangles = 3;
constexpr uint32_t kFloatsPerVertexOffset = 36, kHasNormalOffset = 40, kUvSetsOffset = 44,
                   kUvComponentsOffset = 48, kMaterialIdModeOffset = 60, kFirstTriangleOffset = 100,
                   kVelocityFloatOffset = 104;
constexpr uint32_t kNodeData = 24;
constexpr uint32_t kTriangleLights = 43, kLightPdf = 78;
constexpr uint32_t kFrameState = 34;
constexpr uint32_t kLightCacheA = 36, kLightCacheB = 37, kLightCacheCounter = 38;
constexpr uint32_t kRtxdiFrameData = 73, kNeighbourOffsets = 74, kReservoirs = 75, kPresampling = 76;
constexpr uint32_t kFaceVisibility = 35;
}  // namespace reg

constexpr uint32_t kMaterialWordLight = 0x8000000u;
constexpr uint32_t kMaterialWordTable = 0x4000000u;
constexpr uint32_t kMaterialWordBRDF = 0x2000000u;
constexpr uint32_t kMaterialWordKindMask = 0xF000000u;
constexpr uint32_t kMaterialWordIndexMask = 0xFFFFFFu;

// What every path-tracing program reads, resolved once per dispatch.
struct PathSceneState {
  uint64_t tlas;
  ControlData control;
  PerFrameData perFrame;
  PathCamera camera;
  PathCamera previousCamera;  // width 0 without a previous frame
  PathOptions options;
  PathFog fog;
  PathScatterFog scatterFog;
  PathEnvironment environment;
  PathEnvironmentTexture environmentTexture;  // what environment.image points at, when it is set
  PathOutputs outputs;
  const HLSLMaterialData* materials;  // the wrappers (t21), resolved per hit (material_resolve.h)
  uint32_t materialCount;
  const int32_t* materialsExtra;  // t22
  uint32_t materialsExtraCount;
  const HLSLBRDFData* brdfs;  // t23
  uint32_t brdfCount;
  const int32_t* nodeWords;  // the shading graphs' node stream (t24)
  uint32_t nodeWordCount;
  const std::byte* instanceData;
  uint64_t instanceCount;
  // The combined face-visibility lists (u35): per masked instance one bit
  // per triangle, most significant first, set for a triangle that stays.
  const uint32_t* faceVisibility;
  uint64_t faceVisibilityWords;
  const std::byte* previousInstances;  // "Moving instances prev frame", by moving slot
  uint64_t previousInstanceCount;
  const HLSLLightData* lightRecords;  // t16, `lightCount` of them
  uint32_t lightCount;
  const HLSLLightTreeNode* treeNodes;  // t17, the light tree; none when off
  uint32_t treeNodeCount;
  int32_t distantLightCount;
  const MultiMatteRecord* multimatteRecords;  // t147, four per multimatte buffer
  const HLSLTriangleLightData* triangleLights;  // t43, the mesh lights' emissive triangles
  uint32_t triangleLightCount;
  // Level 0 of the light PDF texture (t78): records, then triangles, row by row.
  const std::byte* lightPdf;
  uint32_t lightPdfWidth, lightPdfHeight, lightPdfPitch;
  // Every surface a shadow ray can meet stops it whole (shadowsStopAtFirstHit).
  bool opaqueShadows;
  // The adaptive tiles' pixel words of this frame (u34), two a tile, row by
  // row; null when the adaptive-tiles pass did not run, and then every pixel
  // is traced.
  const uint32_t* tileWords;
  uint32_t tilesX;
  // Unusable when the light cache is off or its buffers are not bound.
  PathLightCache lightCache;
  // The presampled local tiles (u76) when the pass fills them; null: none.
  const LightPresamplingEntry* presampled;
  uint32_t presampleTileSize, presampleTileCount;
  // The spatial-importance grid's slots (u76, after the tiles) and its
  // layout, when the grid pass fills them; null: none.
  const LightPresamplingEntry* gridSlots;
  uint64_t gridSlotCount;
  LightResamplingRuntimeParams gridParams;
  // The screen-space reservoirs while resampling is enabled this frame;
  // unusable otherwise.
  LightReservoirFrame reservoirs;
  // The ray generation's next run of pixels: the dispatch's workers claim
  // runs until none are left, so none waits while another still has many.
  // On a cache line of its own: every claim writes it, and the fields
  // before it are read on every ray.
  alignas(64) mutable std::atomic<uint64_t> nextRun;
};
static_assert(std::is_trivially_destructible_v<PathSceneState>);

template <class T>
T* viewArray(const ResourceView& v, uint32_t stride, uint64_t needed) {
  if (!v.bound() || v.kind != ViewKind::Buffer || v.stride != stride || v.numElements < needed ||
      v.size < needed * stride)
    return nullptr;
  return reinterpret_cast<T*>(v.data);
}

// Mode 1 with an image and mode 2 (the baked sky) read their texture from
// the heap's texture section and sample it through its importance map, both
// about the scene's up axis. The image is stored as the texture manager
// stores what it loads, last row first; the sky is baked zenith first,
// unturned and mirrored. Without a texture the environment stays the colour.
void setupEnvironmentTexture(const BindingContext& b, const RenderConstants& rc, PathSceneState& s) {
  const int32_t mode = rc.envUseTexture;
  if ((mode != 1 && mode != 2) || rc.envTextureIndex < 0) return;
  const ResourceView texture = b.shaderResource(kTextureViewRegister + uint32_t(rc.envTextureIndex), 0);
  ResourceView map;
  if (rc.envUseImportanceSampling && rc.envImportanceMapIndex >= 0)
    map = b.shaderResource(kTextureViewRegister + uint32_t(rc.envImportanceMapIndex), 0);
  const bool sky = mode == 2;
  s.environmentTexture = PathEnvironmentTexture(
      texture, map.bound() ? &map : nullptr, uint32_t(std::max(rc.envImportanceMapWidth, 0)),
      uint32_t(std::max(rc.envImportanceMapHeight, 0)), sky ? 0.0f : rc.envTexRotation,
      sky || rc.envTexFlipHor != 0, sky ? 1.0f : rc.envIntensity, rc.envZUp != 0, !sky);
  if (s.environmentTexture.empty()) return;
  s.environmentTexture.fetchThrough(b, rc.envTextureIndex);
  s.environment.image = &s.environmentTexture;
}

uint32_t materialWord(const PathSceneState& s, uint32_t id) {
  if (!s.instanceData || id >= s.instanceCount) return 0;
  uint32_t w;
  std::memcpy(
      &w, s.instanceData + size_t(id) * sizeof(HLSLInstanceData) + offsetof(HLSLInstanceData, materialWord),
      4);
  return w;
}

// Whether the shadow any-hit program would stop every shadow ray at the
// first surface it meets: no instance resolves its material through the
// wrapper tables, and every record, the default one included, lets nothing
// through without a texture to read. Shadow rays are then occlusion
// queries, which find the same answer without an any-hit call per surface.
bool shadowsStopAtFirstHit(const PathSceneState& s) {
  if (s.materialCount > 0)
    for (uint64_t i = 0; i < s.instanceCount; ++i)
      if ((materialWord(s, uint32_t(i)) & kMaterialWordKindMask) == kMaterialWordTable) return false;
  const auto blocks = [](const HLSLBRDFData& r) {
    const bool tints = (r.brdfFlags & 0x84u) == 0x84u;
    if (r.blocks[HLSLBRDFData::kOpacityBlock].textureIndex >= 0 ||
        (tints && (r.blocks[13].textureIndex >= 0 || r.inputs[13].node != -1)))
      return false;
    return isBlack(pathShadowTransmittance(r, MaterialInputContext{}));
  };
  static const bool defaultBlocks = blocks(defaultBRDFRecord());
  if (!defaultBlocks) return false;
  for (uint32_t i = 0; i < s.brdfCount; ++i)
    if (!blocks(s.brdfs[i])) return false;
  return true;
}

void setupAdaptiveTiles(const BindingContext& b, PathSceneState& s) {
  const uint32_t tilesX = adaptiveTileCount(s.camera.width), tilesY = adaptiveTileCount(s.camera.height);
  const auto* state = viewArray<const uint32_t>(b.unorderedAccess(reg::kFrameState, 0), 4,
                                                frameStateWords(s.camera.width, s.camera.height));
  FrameStateHeader header{};
  if (!state || tilesX == 0) return;
  std::memcpy(&header, state, sizeof header);
  if (header.tilesValid != 1 || header.tilesX != tilesX || header.tilesY != tilesY) return;
  s.tileWords = state + kFrameStateHeaderWords;
  s.tilesX = tilesX;
}

void setupLightCache(const BindingContext& b, const RenderConstants& rc, PathSceneState& s) {
  if (!rc.lcEnabled) return;
  const ResourceView a = b.unorderedAccess(reg::kLightCacheA, 0), f = b.unorderedAccess(reg::kLightCacheB, 0);
  const uint64_t entries = std::min(a.numElements, f.numElements);
  auto* cache = viewArray<LightCacheEntry>(a, sizeof(LightCacheEntry), entries);
  auto* fresh = viewArray<LightCacheSums>(f, sizeof(LightCacheSums), entries);
  if (!cache || !fresh || entries == 0) return;
  s.lightCache =
      PathLightCache({cache, size_t(entries)}, {fresh, size_t(entries)},
                     viewArray<LightCacheCounter>(b.unorderedAccess(reg::kLightCacheCounter, 0), 4, 2),
                     rc.lcCellSize, rc.lcRetraceThreshold, s.camera.position);
}

// The reservoirs of this frame and the previous one, with the record's
// reuse settings; only while the record enables resampling this frame.
void setupLightReservoirs(const BindingContext& b, const ConstantData& record, PathSceneState& s) {
  if (s.options.resampleCandidates <= 0 || s.camera.width <= 0 || s.camera.height <= 0) return;
  RtxdiSettings settings;
  std::memcpy(&settings, record.data, sizeof settings);
  LightReservoirFrame frame;
  if (!frame.setup(settings, uint32_t(s.camera.width), uint32_t(s.camera.height))) return;
  const ResourceView view = b.unorderedAccess(reg::kReservoirs, 0);
  auto* reservoirs =
      viewArray<ScreenLightReservoir>(view, sizeof(ScreenLightReservoir), 2 * uint64_t(frame.arrayPitch));
  if (!frame.bind(reservoirs, reservoirs ? view.numElements : 0)) return;
  const ResourceView offsets = b.shaderResource(reg::kNeighbourOffsets, 0);
  const uint64_t pairs = uint64_t(frame.neighbourOffsetMask) + 1;
  if (offsets.bound() && offsets.data && offsets.size >= 2 * pairs && (pairs & (pairs - 1)) == 0)
    frame.neighbourOffsets = reinterpret_cast<const int8_t*>(offsets.data);
  s.reservoirs = frame;
}

// With "use_rtxdi" the light-resampling record of the frame gives the
// number of candidates; without the record lights are sampled directly.
void setupLightResampling(const BindingContext& b, const RenderConstants& rc, PathSceneState& s) {
  if (!rc.useRtxdi) return;
  const ConstantData record = b.constants(reg::kRtxdiFrameData, 0);
  if (record.size < sizeof(RtxdiSettings)) return;
  const int32_t n = record.load<int32_t>(offsetof(RtxdiSettings, numInitialSamples));
  s.options.resampleCandidates = std::clamp(n, 0, 32);
  setupLightReservoirs(b, record, s);
  // The passes fill the tiles and the grid's slots only while their words are set.
  const bool tiles = record.load<uint32_t>(offsetof(RtxdiSettings, enableLocalLightImportanceSampling)) != 0;
  // The grid pass fills the slots only for the PDF weights, without the tree.
  const bool grid =
      record.load<uint32_t>(offsetof(LightResamplingRuntimeParams, regirEnabled)) != 0 && rc.enableLightTree == 0;
  if (!tiles && !grid) return;
  std::memcpy(&s.gridParams, record.data, sizeof(LightResamplingRuntimeParams));
  const int32_t tileSize = s.gridParams.tileSize, tileCount = s.gridParams.tileCount;
  const uint64_t local = tiles && tileSize > 0 && tileCount > 0 ? uint64_t(tileSize) * uint64_t(tileCount) : 0;
  const uint64_t first = kernels::regirFirstSlot(s.gridParams);
  const uint64_t slots =
      grid ? uint64_t(kernels::regirCellCount(s.gridParams)) * uint64_t(std::max(s.gridParams.regirLightsPerCell, 0))
           : 0;
  const auto* entries = viewArray<const LightPresamplingEntry>(
      b.unorderedAccess(reg::kPresampling, 0), sizeof(LightPresamplingEntry), std::max(local, slots ? first + slots : 0));
  if (!entries) return;
  if (local > 0) {
    s.presampled = entries;
    s.presampleTileSize = uint32_t(tileSize);
    s.presampleTileCount = uint32_t(tileCount);
  }
  if (slots > 0) {
    s.gridSlots = entries + first;
    s.gridSlotCount = slots;
  }
}

void setupPathScene(const BindingContext& b, void* memory) {
  auto* s = new (memory) PathSceneState();
  const ConstantData control = b.constants(reg::kControlData, 0);
  if (control.size >= sizeof(ControlData)) std::memcpy(&s->control, control.data, sizeof(ControlData));
  const ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  if (perFrame.size >= sizeof(PerFrameData)) std::memcpy(&s->perFrame, perFrame.data, sizeof(PerFrameData));
  s->camera = PathCamera::fromRecord(s->perFrame.camera);
  s->previousCamera = PathCamera::fromRecord(s->perFrame.previousCamera);

  RenderConstants rc{};
  const ConstantData options = b.constants(reg::kRenderConstants, 0);
  if (options.size >= sizeof(RenderConstants)) std::memcpy(&rc, options.data, sizeof(RenderConstants));
  s->options = pathOptionsFromRenderConstants(rc);
  s->fog = pathFogFromRenderConstants(rc);
  s->scatterFog = pathScatterFogFromRenderConstants(rc);
  s->environment.radiance = PtVec3{rc.envColor[0], rc.envColor[1], rc.envColor[2]} * rc.envIntensity;
  setupEnvironmentTexture(b, rc, *s);
  setupLightCache(b, rc, *s);
  setupLightResampling(b, rc, *s);

  const ResourceView tlas = b.shaderResource(reg::kTlas, 0);
  s->tlas =
      tlas.kind == ViewKind::AccelerationStructure || tlas.kind == ViewKind::Buffer ? tlas.gpuAddress : 0;

  const uint64_t pixels = uint64_t(std::max(s->camera.width, 0)) * uint64_t(std::max(s->camera.height, 0));
  PathOutputs& o = s->outputs;
  o.pixels = uint32_t(std::min<uint64_t>(pixels, 0xFFFFFFFFu));
  o.beauty = viewArray<uint16_t>(b.unorderedAccess(reg::kBeauty, 0), 8, pixels);
  o.normalDepth = viewArray<uint16_t>(b.unorderedAccess(reg::kNormalDepth, 0), 8, pixels);
  o.albedo = viewArray<uint16_t>(b.unorderedAccess(reg::kAlbedo, 0), 8, pixels);
  o.noiseLevel = viewArray<float>(b.unorderedAccess(reg::kNoiseLevel, 0), 4, pixels);
  o.sumA = viewArray<float>(b.unorderedAccess(reg::kScratchA, 0), 16, pixels);
  o.sumB = viewArray<float>(b.unorderedAccess(reg::kScratchB, 0), 16, pixels);
  o.sampleCount = viewArray<uint32_t>(b.unorderedAccess(reg::kCounterA, 0), 4, pixels);
  o.passStamp = viewArray<uint32_t>(b.unorderedAccess(reg::kCounterB, 0), 4, pixels);
  o.depth = viewArray<float>(b.unorderedAccess(reg::kFloatBuffer, 0), 4, pixels);
  o.velocity = viewArray<float>(b.unorderedAccess(reg::kVelocity, 0), 8, pixels);
  o.previousNormalDepth = viewArray<const uint16_t>(b.shaderResource(reg::kPreviousNormalDepth, 0), 8, pixels);
  o.previousVelocity = viewArray<const float>(b.shaderResource(reg::kPreviousVelocity, 0), 8, pixels);
  o.svgfId = viewArray<int32_t>(b.unorderedAccess(reg::kSvgfId, 0), 4, pixels);
  o.additional = viewArray<float>(b.unorderedAccess(reg::kAdditional, 0), 16, pixels);
  o.additionalCoverage = options.size < sizeof(RenderConstants) || rc.additionalCoverage != 0;
  o.lighting = viewArray<float>(b.unorderedAccess(reg::kLighting, 0), 12, pixels);
  o.gi = viewArray<float>(b.unorderedAccess(reg::kGi, 0), 12, pixels);
  o.reflection = viewArray<float>(b.unorderedAccess(reg::kReflection, 0), 12, pixels);
  o.specular = viewArray<float>(b.unorderedAccess(reg::kSpecular, 0), 12, pixels);
  o.refraction = viewArray<float>(b.unorderedAccess(reg::kRefraction, 0), 12, pixels);
  o.atmosphere = viewArray<float>(b.unorderedAccess(reg::kAtmosphere, 0), 12, pixels);
  o.diffuseFilter = viewArray<float>(b.unorderedAccess(reg::kDiffuseFilter, 0), 12, pixels);
  o.objectMask = viewArray<float>(b.unorderedAccess(reg::kObjectMask, 0), 12, pixels);
  o.materialMask = viewArray<float>(b.unorderedAccess(reg::kMaterialMask, 0), 12, pixels);
  // Multimattes: as many buffers as the "MultiMatte data" records name, each
  // bound as bytes (four per pixel), with the count bytes beside them.
  const ResourceView matteData = b.shaderResource(reg::kMultimatteData, 0);
  o.multimatteCount = viewArray<uint8_t>(b.unorderedAccess(reg::kMultimatteCount, 0), 1, pixels);
  if (const auto* records = viewArray<const MultiMatteRecord>(matteData, sizeof(MultiMatteRecord), 4);
      records && o.multimatteCount) {
    const uint64_t count =
        std::min<uint64_t>(matteData.numElements, matteData.size / sizeof(MultiMatteRecord));
    s->multimatteRecords = records;
    for (uint32_t m = 0; m < std::min<uint64_t>(count / 4, 16); ++m) {
      o.multimattes[m] = viewArray<uint8_t>(b.unorderedAccess(reg::kFirstMultimatte + m, 0), 1, 4 * pixels);
      o.multimatteBufferCount = m + 1;
    }
  }

  const ResourceView materials = b.shaderResource(reg::kMaterials, 0);
  if (const auto* m = viewArray<const HLSLMaterialData>(materials, sizeof(HLSLMaterialData), 1)) {
    s->materials = m;
    s->materialCount =
        uint32_t(std::min<uint64_t>(materials.numElements, materials.size / sizeof(HLSLMaterialData)));
  }
  const ResourceView extra = b.shaderResource(reg::kMaterialsExtra, 0);
  if (const auto* e = viewArray<const int32_t>(extra, 4, 1)) {
    s->materialsExtra = e;
    s->materialsExtraCount = uint32_t(std::min<uint64_t>(extra.numElements, extra.size / 4));
  }
  const ResourceView brdfs = b.shaderResource(reg::kBRDFs, 0);
  if (const auto* r = viewArray<const HLSLBRDFData>(brdfs, sizeof(HLSLBRDFData), 1)) {
    s->brdfs = r;
    s->brdfCount = uint32_t(std::min<uint64_t>(brdfs.numElements, brdfs.size / sizeof(HLSLBRDFData)));
  }
  const ResourceView nodes = b.shaderResource(reg::kNodeData, 0);
  if (nodes.bound() && nodes.kind == ViewKind::Buffer && nodes.data && nodes.size >= 4) {
    s->nodeWords = reinterpret_cast<const int32_t*>(nodes.data);
    s->nodeWordCount = uint32_t(std::min<uint64_t>(nodes.size / 4, UINT32_MAX));
  }
  const ResourceView instances = b.shaderResource(reg::kInstanceData, 0);
  if (viewArray<const std::byte>(instances, sizeof(HLSLInstanceData), 1)) {
    s->instanceData = instances.data;
    s->instanceCount = std::min<uint64_t>(instances.numElements, instances.size / sizeof(HLSLInstanceData));
  }

  const ResourceView lists = b.unorderedAccess(reg::kFaceVisibility, 0);
  if (const uint32_t* words = viewArray<const uint32_t>(lists, 4, 1)) {
    s->faceVisibility = words;
    s->faceVisibilityWords = std::min<uint64_t>(lists.numElements, lists.size / 4);
  }

  const ResourceView previous = b.unorderedAccess(reg::kMovingPrevious, 0);
  if (viewArray<const std::byte>(previous, sizeof(HLSLInstanceData), 1)) {
    s->previousInstances = previous.data;
    s->previousInstanceCount =
        std::min<uint64_t>(previous.numElements, previous.size / sizeof(HLSLInstanceData));
  }

  const ResourceView lights = b.shaderResource(reg::kLights, 0);
  if (const auto* l = viewArray<const HLSLLightData>(lights, sizeof(HLSLLightData), 1)) {
    s->lightRecords = l;
    s->lightCount = uint32_t(std::min<uint64_t>({uint64_t(std::max(s->perFrame.lightCount, 0)), lights.numElements,
                                                 lights.size / sizeof(HLSLLightData)}));
  }
  s->distantLightCount = std::clamp(s->perFrame.distantLightCount, 0, int32_t(s->lightCount));
  const ResourceView tree = b.shaderResource(reg::kLightTree, 0);
  if (const auto* t = viewArray<const HLSLLightTreeNode>(tree, sizeof(HLSLLightTreeNode), 1)) {
    s->treeNodes = t;
    s->treeNodeCount = uint32_t(std::min<uint64_t>({tree.numElements, tree.size / sizeof(HLSLLightTreeNode),
                                                    uint64_t(2) * s->lightCount + 1}));
  }
  const ResourceView triangles = b.shaderResource(reg::kTriangleLights, 0);
  if (const auto* t = viewArray<const HLSLTriangleLightData>(triangles, sizeof(HLSLTriangleLightData), 1)) {
    s->triangleLights = t;
    s->triangleLightCount =
        uint32_t(std::min<uint64_t>({uint64_t(std::max(s->perFrame.emissiveTriangleCount, 0)), triangles.numElements,
                                     triangles.size / sizeof(HLSLTriangleLightData)}));
  }
  const ResourceView pdf = b.shaderResource(reg::kLightPdf, 0);
  if (pdf.bound() && pdf.kind == ViewKind::Texture2D && pdf.data && pdf.format == d3d12::engine::Format::R32Float) {
    if (const d3d12::engine::Subresource* level = d3d12::engine::viewSubresource(pdf, 0, 0);
        level && level->width > 0 && level->rowPitch >= level->width * 4) {
      s->lightPdf = pdf.data + level->offset;
      s->lightPdfWidth = level->width;
      s->lightPdfHeight = level->height;
      s->lightPdfPitch = level->rowPitch;
    }
  }
  s->opaqueShadows = shadowsStopAtFirstHit(*s);
  setupAdaptiveTiles(b, *s);
}

// The finest resident level of a texture-manager slot as 32-bit floats, one
// or four channels: the light tables the records name. Reading one asks for
// its full resolution, which the dynamic-texture mode then makes resident.
class KernelLightTextures final : public PathLightTextures {
 public:
  explicit KernelLightTextures(const BindingContext& b) : m_fetcher(b) {}

  bool table(int32_t slot, PathLightTable& out) override {
    TextureFetcher::StoredLevel level;
    if (!m_fetcher.finestLevel(slot, level) || !level.base) return false;
    uint32_t channels;
    if (level.format == d3d12::engine::Format::R32Float)
      channels = 1;
    else if (level.format == d3d12::engine::Format::R32G32B32A32Float)
      channels = 4;
    else
      return false;
    if (level.rowPitch < level.width * 4 * channels || level.rowPitch % 4 != 0) return false;
    out = {reinterpret_cast<const float*>(level.base), level.width, level.height, level.rowPitch / 4, channels};
    return true;
  }

 private:
  TextureFetcher m_fetcher;
};

// The material word of instance `id`, 0 when there is no record.
// Where world point p of instance `id` was in the previous frame: through
// the instance's previous-frame record when it moves, else where it is. A
// deforming mesh's point comes in already moved back along its velocity.
PtVec3 previousPosition(const PathSceneState& s, int32_t id, PtVec3 p) {
  if (id < 0 || !s.instanceData || uint64_t(id) >= s.instanceCount || !s.previousInstances) return p;
  HLSLInstanceData now;
  std::memcpy(&now, s.instanceData + size_t(id) * sizeof(HLSLInstanceData), sizeof now);
  if (now.movingSlot < 0 || uint64_t(now.movingSlot) >= s.previousInstanceCount) return p;
  HLSLInstanceData before;
  std::memcpy(&before, s.previousInstances + size_t(now.movingSlot) * sizeof(HLSLInstanceData),
              sizeof before);
  const auto apply = [](const float* m, PtVec3 v) {  // columns x, y, z, offset
    return PtVec3{m[0] * v.x + m[3] * v.y + m[6] * v.z + m[9], m[1] * v.x + m[4] * v.y + m[7] * v.z + m[10],
                  m[2] * v.x + m[5] * v.y + m[8] * v.z + m[11]};
  };
  return apply(before.objectToWorld, apply(now.worldToObject, p));
}

// How far the first hit moved on screen since the previous frame, in render
// pixels: its position now minus where the previous camera saw it.
PathMotion screenMotion(const PathSceneState& s, const PathSample& sample) {
  if (sample.alpha <= 0.0f || s.previousCamera.width <= 0) return {};
  float x, y, px, py;
  if (!s.camera.project(sample.position, x, y) ||
      !s.previousCamera.project(previousPosition(s, sample.instance, sample.position - sample.motion), px, py))
    return {};
  return {x - px, y - py};
}

// The first hit's object id and the multimatte channels it matches.
PathHitIds hitIds(const PathSceneState& s, const PathSample& sample) {
  PathHitIds ids;
  if (sample.alpha <= 0.0f || sample.instance < 0 || !s.instanceData ||
      uint64_t(sample.instance) >= s.instanceCount)
    return ids;
  // The fields it needs, not the whole record, on every sample.
  const std::byte* d = s.instanceData + size_t(sample.instance) * sizeof(HLSLInstanceData);
  std::memcpy(&ids.objectId, d + offsetof(HLSLInstanceData, objectId), sizeof ids.objectId);
  if (!s.multimatteRecords) return ids;
  uint32_t low, high;
  std::memcpy(&low, d + offsetof(HLSLInstanceData, includeExcludeLow), 4);
  std::memcpy(&high, d + offsetof(HLSLInstanceData, includeExcludeHigh), 4);
  const uint64_t mask = uint64_t(low) | uint64_t(high) << 32;
  for (uint32_t m = 0; m < s.outputs.multimatteBufferCount; ++m)
    for (uint32_t c = 0; c < 4; ++c)
      if (multiMatteMatches(s.multimatteRecords[4 * m + c], sample.instance, ids.objectId, sample.materialId,
                            mask))
        ids.multimatteBits |= uint64_t(1) << (4 * m + c);
  return ids;
}

void classify(const PathSceneState& s, uint32_t instanceId, SurfaceHit& hit) {
  const uint32_t w = materialWord(s, instanceId);
  const uint32_t kind = w & kMaterialWordKindMask, index = w & kMaterialWordIndexMask;
  hit.material = -1;
  hit.light = -1;
  hit.wrapper = -1;
  if (kind == kMaterialWordLight && index < s.lightCount)
    hit.light = int32_t(index);
  else if (kind == kMaterialWordBRDF && index < s.brdfCount)
    hit.material = int32_t(index);
  else if (kind == kMaterialWordTable && index < s.materialCount)
    hit.wrapper = int32_t(index);
}

// The mesh upload keeps one id for a geometry whose triangles share it
// (the mode word, >= 0) and a per-triangle channel only when they differ
// (mode -(ids per triangle)); the first id of a triangle picks.
// Procedural (box and hair) hits have no faces: id 0.
int32_t faceMaterialId(const HitState& h, ShaderContext& c) {
  if (h.hitKind != d3d12::rt::kHitKindTriangleFrontFace && h.hitKind != d3d12::rt::kHitKindTriangleBackFace)
    return 0;
  const BindingContext& b = c.bindings();
  const int32_t mode =
      b.constants(reg::kGeometryConstants, reg::kGeometrySpace).load<int32_t>(reg::kMaterialIdModeOffset);
  if (mode >= 0) return mode;
  const ResourceView ids = b.shaderResource(reg::kFaceMaterialIds, reg::kGeometrySpace);
  if (!ids.bound() || ids.stride != 4 || uint64_t(h.primitiveIndex) >= ids.numElements ||
      4 * (uint64_t(h.primitiveIndex) + 1) > ids.size)
    return 0;
  int32_t id;
  std::memcpy(&id, ids.data + uint64_t(h.primitiveIndex) * 4, 4);
  return id;
}

MaterialTables materialTables(const PathSceneState& s) {
  return {{s.materials, s.materials ? s.materialCount : 0u},
          {s.materialsExtra, s.materialsExtra ? s.materialsExtraCount : 0u},
          {s.brdfs, s.brdfs ? s.brdfCount : 0u}};
}

const HLSLBRDFData& materialOf(const PathSceneState& s, int32_t index) {
  static const HLSLBRDFData kDefault = defaultBRDFRecord();
  return index >= 0 && uint32_t(index) < s.brdfCount ? s.brdfs[index] : kDefault;
}

// The world-space normals of the hit triangle, from the geometry table of
// the hit group's record: the geometric one (the reversed ray when the table
// is not bound) and, when the vertices carry normals (constant word 10), the
// interpolated one (zero otherwise).
struct TriangleNormals {
  PtVec3 geometric;
  PtVec3 shading;
  int32_t uvSets = 0;
  float uv[2][3] = {};
  PtVec3 dpdu, dpdv;
};

PtVec3 objectToWorldNormal(const HitState& h, PtVec3 n) {
  const float* m = h.worldToObject;  // normals go by the inverse transpose
  return {m[0] * n.x + m[4] * n.y + m[8] * n.z, m[1] * n.x + m[5] * n.y + m[9] * n.z,
          m[2] * n.x + m[6] * n.y + m[10] * n.z};
}

PtVec3 objectToWorldVector(const HitState& h, PtVec3 v) {
  const float* m = h.objectToWorld;  // row-major 3x4
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
          m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

TriangleNormals triangleNormals(const HitState& h, ShaderContext& c) {
  TriangleNormals out;
  out.geometric = {-h.worldRayDirection[0], -h.worldRayDirection[1], -h.worldRayDirection[2]};
  const BindingContext& b = c.bindings();
  const ResourceView vb = b.shaderResource(reg::kVertices, reg::kGeometrySpace);
  const ResourceView ib = b.shaderResource(reg::kTriangles, reg::kGeometrySpace);
  if (!vb.bound() || !ib.bound() || vb.stride != 4 || ib.stride != 4) return out;
  const ConstantData constants = b.constants(reg::kGeometryConstants, reg::kGeometrySpace);
  uint32_t fpv = constants.load<uint32_t>(reg::kFloatsPerVertexOffset);
  if (fpv < 3) fpv = 3;
  const bool hasNormals = fpv >= 6 && constants.load<uint32_t>(reg::kHasNormalOffset) == 1;
  // The primary UV sets follow the position and the normal.
  const uint32_t uvFirst = hasNormals ? 6 : 3;
  const uint32_t uvComponents = std::clamp(constants.load<uint32_t>(reg::kUvComponentsOffset), 2u, 3u);
  uint32_t uvSets = std::min(constants.load<uint32_t>(reg::kUvSetsOffset), 2u);
  while (uvSets > 0 && uvFirst + uvSets * uvComponents > fpv) --uvSets;
  const uint64_t tri = uint64_t(h.primitiveIndex) * 3;
  if (tri + 3 > ib.numElements) return out;
  PtVec3 p[3], vn[3];
  float uv[3][2][3] = {};
  for (int k = 0; k < 3; ++k) {
    uint32_t v;
    std::memcpy(&v, ib.data + (tri + k) * 4, 4);
    const uint64_t first = uint64_t(v) * fpv;
    if (first + (hasNormals ? 6 : 3) > vb.numElements) return out;
    float xyz[6];
    std::memcpy(xyz, vb.data + first * 4, hasNormals ? 24 : 12);
    p[k] = {xyz[0], xyz[1], xyz[2]};
    if (hasNormals) vn[k] = {xyz[3], xyz[4], xyz[5]};
    if (first + fpv <= vb.numElements)
      for (uint32_t set = 0; set < uvSets; ++set)
        std::memcpy(uv[k][set], vb.data + (first + uvFirst + set * uvComponents) * 4, 4 * uvComponents);
  }
  const float u = h.barycentricU(), v = h.barycentricV();
  out.uvSets = int32_t(uvSets);
  for (uint32_t set = 0; set < uvSets; ++set)
    for (int c = 0; c < 3; ++c)
      out.uv[set][c] = uv[0][set][c] * (1.0f - u - v) + uv[1][set][c] * u + uv[2][set][c] * v;
  if (uvSets > 0) {
    const float corners[3][2] = {
        {uv[0][0][0], uv[0][0][1]}, {uv[1][0][0], uv[1][0][1]}, {uv[2][0][0], uv[2][0][1]}};
    PtVec3 du, dv;
    uvDerivatives(p, corners, du, dv);
    out.dpdu = objectToWorldVector(h, du);
    out.dpdv = objectToWorldVector(h, dv);
  }
  const PtVec3 g = objectToWorldNormal(h, cross(p[1] - p[0], p[2] - p[0]));
  if (!(dot(g, g) > 0.0f)) return out;
  out.geometric = normalize(g);
  if (hasNormals) {
    const PtVec3 s = objectToWorldNormal(h, vn[0] * (1.0f - u - v) + vn[1] * u + vn[2] * v);
    // Degenerate or broken normals shade with the geometric one.
    if (dot(s, s) > 1e-12f && isFinite(s)) out.shading = normalize(s);
  }
  return out;
}

// The hit triangle's motion over the last frame in world space, from the
// velocities its vertices carry (constant word 26 says where); zero for a
// mesh without them, which reads nothing more.
PtVec3 triangleMotion(const HitState& h, ShaderContext& c) {
  const BindingContext& b = c.bindings();
  const ConstantData constants = b.constants(reg::kGeometryConstants, reg::kGeometrySpace);
  const uint32_t at = constants.load<uint32_t>(reg::kVelocityFloatOffset);
  if (at == 0) return {};
  const uint32_t fpv = constants.load<uint32_t>(reg::kFloatsPerVertexOffset);
  const ResourceView vb = b.shaderResource(reg::kVertices, reg::kGeometrySpace);
  const ResourceView ib = b.shaderResource(reg::kTriangles, reg::kGeometrySpace);
  if (at < 3 || at + 3 > fpv || !vb.bound() || !ib.bound() || vb.stride != 4 || ib.stride != 4) return {};
  const uint64_t tri = uint64_t(h.primitiveIndex) * 3;
  if (tri + 3 > ib.numElements) return {};
  const float w[3] = {1.0f - h.barycentricU() - h.barycentricV(), h.barycentricU(), h.barycentricV()};
  PtVec3 v;
  for (int k = 0; k < 3; ++k) {
    uint32_t index;
    std::memcpy(&index, ib.data + (tri + k) * 4, 4);
    const uint64_t first = uint64_t(index) * fpv + at;
    if (first + 3 > vb.numElements) return {};
    float xyz[3];
    std::memcpy(xyz, vb.data + first * 4, 12);
    v = v + PtVec3{xyz[0], xyz[1], xyz[2]} * w[k];
  }
  return objectToWorldVector(h, v);
}

void fillHit(const HitState& h, ShaderContext& c, TriangleNormals normals, PrimaryHit& p) {
  const auto& s = c.stateAs<PathSceneState>();
  p.found = true;
  SurfaceHit& hit = p.hit;
  hit.t = h.rayTCurrent;
  hit.position =
      PtVec3{h.worldRayOrigin[0], h.worldRayOrigin[1], h.worldRayOrigin[2]} +
      PtVec3{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]} * h.rayTCurrent;
  hit.normal = normals.geometric;
  hit.shadingNormal = normals.shading;
  hit.uvSets = normals.uvSets;
  std::memcpy(hit.uv, normals.uv, sizeof hit.uv);
  hit.dpdu = normals.dpdu;
  hit.dpdv = normals.dpdv;
  hit.instance = int32_t(h.instanceId);
  // Payloads are reused from ray to ray (a path's vertices, a packet's
  // runs): what only some hits write is reset here.
  hit.faceMaterialId = 0;
  hit.hair = false;
  classify(s, h.instanceId, hit);
}

PtVec3 objectToWorldPoint(const HitState& h, const float p[3]) {
  const float* m = h.objectToWorld;
  return PtVec3{m[3], m[7], m[11]} + objectToWorldVector(h, {p[0], p[1], p[2]});
}

// A hair segment's hit carries its strand, where it lies on it and the
// strand's tangent; it faces the ray, and the fibre shades it.
void forwardClosestHitHair(const HitState& h, void* payload, ShaderContext& c) {
  TriangleNormals n;
  n.geometric = {-h.worldRayDirection[0], -h.worldRayDirection[1], -h.worldRayDirection[2]};
  auto& p = *static_cast<PrimaryHit*>(payload);
  fillHit(h, c, n, p);
  HairHitAttributes a;
  std::memcpy(&a, h.attributes, sizeof a);
  HairHitAxis axis;
  if (!hairHitAxis(h, c, a.strand, axis)) return;
  SurfaceHit& hit = p.hit;
  const PtVec3 t = objectToWorldVector(h, {axis.tangent[0], axis.tangent[1], axis.tangent[2]});
  if (!(dot(t, t) > 0.0f) || !isFinite(t)) return;
  hit.hair = true;
  hit.hairTangent = normalize(t);
  hit.hairCentre = objectToWorldPoint(h, axis.centre);
  hit.hairRadius = length(hit.position - hit.hairCentre);
  hit.strand = a.strand;
  hit.hairAlong = a.along;
  hit.hairAcross = a.across;
  // Lengths scale as the tangent does.
  hit.hairLength = axis.strandLength * length(t);
  std::memcpy(hit.hairUvw, a.uvw, sizeof hit.hairUvw);
  hit.uvSets = 1;
  hit.uv[0][0] = a.uvw[0];
  hit.uv[0][1] = a.uvw[1];
}

// --- forward rays (ray type 4) ---

void forwardClosestHitTriangle(const HitState& h, void* payload, ShaderContext& c) {
  auto& p = *static_cast<PrimaryHit*>(payload);
  fillHit(h, c, triangleNormals(h, c), p);
  p.hit.faceMaterialId = faceMaterialId(h, c);
  p.hit.motion = triangleMotion(h, c);
}

void forwardClosestHitProcedural(const HitState& h, void* payload, ShaderContext& c) {
  TriangleNormals n;
  n.geometric = {-h.worldRayDirection[0], -h.worldRayDirection[1], -h.worldRayDirection[2]};
  fillHit(h, c, n, *static_cast<PrimaryHit*>(payload));
}

void forwardMiss(const RayState&, void* payload, ShaderContext&) {
  static_cast<PrimaryHit*>(payload)->found = false;
}

AnyHitResult acceptAnyHit(const HitState&, void*, ShaderContext&) { return AnyHitResult::Accept; }

// Whether the hit triangle is one the instance's face-visibility list
// trimmed away. The list counts the triangles of the instance's whole BLAS,
// geometry after geometry: the hit geometry's constant record says where
// its triangles start. A list too short for the triangle hides nothing.
bool isTrimmedTriangle(const PathSceneState& s, const HitState& h, ShaderContext& c) {
  if (!s.faceVisibility || !s.instanceData || h.instanceId >= s.instanceCount) return false;
  if (h.hitKind != d3d12::rt::kHitKindTriangleFrontFace && h.hitKind != d3d12::rt::kHitKindTriangleBackFace)
    return false;
  int32_t offset;
  std::memcpy(&offset,
              s.instanceData + size_t(h.instanceId) * sizeof(HLSLInstanceData) +
                  offsetof(HLSLInstanceData, faceVisibilityOffset),
              4);
  if (offset < 0) return false;
  const uint64_t triangle =
      uint64_t(c.bindings()
                   .constants(reg::kGeometryConstants, reg::kGeometrySpace)
                   .load<uint32_t>(reg::kFirstTriangleOffset)) +
      h.primitiveIndex;
  const uint64_t word = uint64_t(offset) + triangle / 32;
  if (word >= s.faceVisibilityWords) return false;
  return (s.faceVisibility[word] & (0x80000000u >> (triangle % 32))) == 0;
}

// Camera, GI and distance rays pass through trimmed triangles, so the
// closest hit never reports one.
AnyHitResult visibleTriangleAnyHit(const HitState& h, void*, ShaderContext& c) {
  return isTrimmedTriangle(c.stateAs<PathSceneState>(), h, c) ? AnyHitResult::Ignore : AnyHitResult::Accept;
}

// --- shadow rays (ray type 0) ---

AnyHitResult shadowAnyHit(const HitState& h, void* payload, ShaderContext& c) {
  const auto& s = c.stateAs<PathSceneState>();
  // A trimmed triangle casts no shadow.
  if (isTrimmedTriangle(s, h, c)) return AnyHitResult::Ignore;
  auto* p = static_cast<PathShadowPayload*>(payload);
  SurfaceHit hit;
  classify(s, h.instanceId, hit);
  PtVec3 pass;
  const HLSLBRDFData* shadowRecord = &materialOf(s, hit.material);
  if (hit.light < 0 && hit.wrapper >= 0) {
    static const HLSLBRDFData kDefault = defaultBRDFRecord();
    const PtVec3 dir{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]};
    const bool front = dot(triangleNormals(h, c).geometric, dir) <= 0.0f;
    shadowRecord = shadowMaterial(materialTables(s), hit.wrapper, front, faceMaterialId(h, c), kDefault);
    // A material that casts no shadow is not there for shadow rays.
    if (!shadowRecord) return AnyHitResult::Ignore;
  }
  if (hit.light < 0) {
    const HLSLBRDFData& r = *shadowRecord;
    // A textured opacity, or a refraction colour that tints shadows from a
    // texture or the input graph, is read at the hit; without the fetch a
    // bitmap would read black.
    const bool tints = (r.brdfFlags & 0x84u) == 0x84u;
    if (r.blocks[HLSLBRDFData::kOpacityBlock].textureIndex >= 0 ||
        (tints && (r.blocks[13].textureIndex >= 0 || r.inputs[13].node != -1))) {
      const TriangleNormals n = triangleNormals(h, c);
      hit.position = PtVec3{h.worldRayOrigin[0], h.worldRayOrigin[1], h.worldRayOrigin[2]} +
                     PtVec3{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]} * h.rayTCurrent;
      hit.normal = n.geometric;
      hit.shadingNormal = n.shading;
      hit.uvSets = n.uvSets;
      std::memcpy(hit.uv, n.uv, sizeof hit.uv);
      hit.instance = int32_t(h.instanceId);
      TextureFetcher fetcher(c.bindings());
      MaterialInputsAt inputs(c, s.nodeWords, s.nodeWordCount, &fetcher);
      inputs.setFrameTime(s.perFrame.animationFrame);
      pass = pathShadowTransmittance(r, inputs.contextAt(hit, r));
    } else {
      pass = pathShadowTransmittance(r, MaterialInputContext{});
    }
  }
  if (!s.options.transparentShadows || isBlack(pass)) {
    p->transmittance[0] = p->transmittance[1] = p->transmittance[2] = 0.0f;
    return AnyHitResult::AcceptAndEndSearch;
  }
  p->transmittance[0] *= std::clamp(pass.x, 0.0f, 1.0f);
  p->transmittance[1] *= std::clamp(pass.y, 0.0f, 1.0f);
  p->transmittance[2] *= std::clamp(pass.z, 0.0f, 1.0f);
  return AnyHitResult::Ignore;
}

void shadowMiss(const RayState&, void* payload, ShaderContext&) {
  static_cast<PathShadowPayload*>(payload)->missed = 1;
}

void noClosestHit(const HitState&, void*, ShaderContext&) {}

// Procedural boxes have no geometry behind them yet.
void noIntersection(const HitState&, IntersectionReporter&, ShaderContext&) {}

// --- find distance (ray type 1) ---

void findDistanceClosestHit(const HitState& h, void* payload, ShaderContext&) {
  auto* p = static_cast<PathFindDistancePayload*>(payload);
  p->t = h.rayTCurrent;
  p->instanceIndex = h.instanceIndex;
  p->instanceId = h.instanceId;
  p->geometryIndex = h.geometryIndex;
  p->primitiveIndex = h.primitiveIndex;
  p->hitKind = h.hitKind;
  p->barycentrics[0] = h.barycentricU();
  p->barycentrics[1] = h.barycentricV();
  for (int i = 0; i < 3; ++i) p->position[i] = h.worldRayOrigin[i] + h.worldRayDirection[i] * h.rayTCurrent;
}

void findDistanceMiss(const RayState&, void* payload, ShaderContext&) {
  static_cast<PathFindDistancePayload*>(payload)->t = -1.0f;
}

// Ambient occlusion (ray type 2): the payload's first float is the visibility.
void ambientOcclusionMiss(const RayState&, void* payload, ShaderContext&) {
  const float one = 1.0f;
  std::memcpy(payload, &one, 4);
}

void noMiss(const RayState&, void*, ShaderContext&) {}

// --- the scene view over TraceRay ---

class KernelSceneView final : public PathSceneView {
 public:
  KernelSceneView(ShaderContext& c, const PathSceneState& s)
      : m_context(c),
        m_state(s),
        m_textures(c.bindings()),
        m_inputs(c, s.nodeWords, s.nodeWordCount, &m_textures),
        m_lightTextures(c.bindings()),
        m_meshLights({s.triangleLights, s.triangleLights ? s.triangleLightCount : 0u}) {
    m_inputs.setFrameTime(s.perFrame.animationFrame);
    // Every record keeps its index: a light's mesh names its record.
    m_lights.reserve(s.lightCount);
    m_records.resize(s.lightCount);
    if (s.lightCount > 0) std::memcpy(m_records.data(), s.lightRecords, s.lightCount * sizeof(HLSLLightData));
    for (uint32_t i = 0; i < s.lightCount; ++i) {
      m_lights.push_back(pathRectLightFromRecord(m_records[i]));
      if (sunRecord < 0 && pathLightType(m_records[i]) == 10) sunRecord = int32_t(i);
    }
    lights = m_lights;
    lightRecords = m_records;
    lightTextures = &m_lightTextures;
    if (!m_meshLights.triangles().empty()) meshLights = &m_meshLights;
    lightsSendNothing = pathLightsSendNothing(m_records, m_meshLights.triangles().size());
    // Without the tree, picks follow the light PDF texture's weights.
    const uint64_t entries = uint64_t(s.lightCount) + (s.triangleLights ? s.triangleLightCount : 0u);
    const bool tree = s.options.lightTreeSamples > 0 && s.treeNodes && s.treeNodeCount > 0;
    if (!tree && s.lightPdf && entries > 0 && entries <= uint64_t(s.lightPdfWidth) * s.lightPdfHeight) {
      std::vector<float> w(entries);
      for (uint64_t i = 0; i < entries; ++i)
        std::memcpy(&w[i], s.lightPdf + (i / s.lightPdfWidth) * s.lightPdfPitch + (i % s.lightPdfWidth) * 4, 4);
      m_weights = PathLightWeights(w);
      if (!m_weights.empty()) lightWeights = &m_weights;
      if (lightWeights && s.presampled) {
        presampledLights = {s.presampled, size_t(s.presampleTileSize) * s.presampleTileCount};
        presampleTileSize = s.presampleTileSize;
      }
      if (lightWeights && s.gridSlots) {
        lightGrid = &s.gridParams;
        lightGridSlots = {s.gridSlots, size_t(s.gridSlotCount)};
      }
    }
    if (s.treeNodes && s.treeNodeCount > 0) {
      m_treeNodes.assign(s.treeNodes, s.treeNodes + s.treeNodeCount);
      m_treePower = lightTreeNodePowers(m_treeNodes, m_records);
      lightTree = {m_treeNodes, m_treePower, s.distantLightCount};
    }
    materials = {s.brdfs, s.brdfCount};
    const MaterialTables tables = materialTables(s);
    wrappers = tables.wrappers;
    wrapperExtra = tables.extra;
    environment = s.environment;
    if (s.lightCache.usable()) lightCache = &s.lightCache;
  }

  bool traceClosest(const PathRay& ray, PrimaryHit& hit) override {
    m_context.traceRay(m_state.tlas, forwardParams(), toRayDesc(ray), &hit);
    return hit.found;
  }

  PtVec3 traceShadow(const PathRay& ray) override {
    PathShadowPayload p{{1.0f, 1.0f, 1.0f}, 0, 0};
    TraceRayParams params;
    // Opaque shadows still ask the any-hit program of non-opaque instances
    // when some of them are trimmed: their trimmed triangles cast none.
    params.rayFlags = RayFlag::SkipClosestHitShader |
                      (m_state.options.transparentShadows && !m_state.opaqueShadows ? RayFlag::ForceNonOpaque
                       : m_state.faceVisibility ? RayFlag::AcceptFirstHitAndEndSearch
                                                : RayFlag::ForceOpaque | RayFlag::AcceptFirstHitAndEndSearch);
    params.rayContributionToHitGroupIndex = kRayTypeShadow;
    params.multiplierForGeometryContributionToHitGroupIndex = kHitGroupsPerGeometry;
    params.missShaderIndex = kRayTypeShadow;
    m_context.traceRay(m_state.tlas, params, toRayDesc(ray), &p);
    return p.missed ? PtVec3{p.transmittance[0], p.transmittance[1], p.transmittance[2]} : PtVec3{};
  }

  // The record's inputs with its graph run at the hit and its blocks' textures.
  ShadingMaterial shade(const SurfaceHit& hit, const HLSLBRDFData& r) override {
    if (const ShadingMaterial* kept = keptShading(r)) return *kept;
    return shadingMaterialOf(r, contextAt(hit, r));
  }

  PtVec3 materialInput(const SurfaceHit& hit, const HLSLBRDFData& r, int input) override {
    return evaluateMaterialInput(r, input, contextAt(hit, r));
  }

  HairFibre hairFibre(const SurfaceHit& hit, const HLSLBRDFData& r) override {
    return hairFibreOf(r, contextAt(hit, r));
  }

  void useUvwSelect(const int32_t (&tables)[2]) override { m_inputs.setUvwSelect(wrapperExtra, tables); }

  bool fogTextures(int32_t graphStart, PtVec3 point, const float*& results) override {
    results = m_inputs.graphAt(point, graphStart);
    return results != nullptr;
  }

  MaterialInputContext contextAt(const SurfaceHit& hit, const HLSLBRDFData& r) { return m_inputs.contextAt(hit, r); }

  static TraceRayParams forwardParams() {
    TraceRayParams params;
    params.rayContributionToHitGroupIndex = kRayTypeForward;
    params.multiplierForGeometryContributionToHitGroupIndex = kHitGroupsPerGeometry;
    params.missShaderIndex = kRayTypeForward;
    return params;
  }

  static RayDesc toRayDesc(const PathRay& r) {
    return {
        {r.origin.x, r.origin.y, r.origin.z}, r.tMin, {r.direction.x, r.direction.y, r.direction.z}, r.tMax};
  }

 private:
  ShaderContext& m_context;
  const PathSceneState& m_state;
  TextureFetcher m_textures;
  MaterialInputsAt m_inputs;
  KernelLightTextures m_lightTextures;
  PathMeshLights m_meshLights;
  PathLightWeights m_weights;
  std::vector<PathRectLight> m_lights;
  std::vector<HLSLLightData> m_records;
  std::vector<HLSLLightTreeNode> m_treeNodes;
  std::vector<float> m_treePower;
};

// --- ray generation ---

// Row of the image that this device's local row r is, under the interleave
// of the control data (words 5 to 7).
uint32_t imageRow(const ControlData& c, uint32_t r) {
  if (c.interleavePeriod <= 0 || c.rowWeight <= 0) return r;
  const uint32_t w = uint32_t(c.rowWeight);
  return (r / w) * uint32_t(c.interleavePeriod) + uint32_t(std::max(c.firstRowInPeriod, 0)) + r % w;
}

// The persistent-thread grid's workers claim the device's pixels in runs of
// kPathPacketSize, a few runs at a time, up to the split's end pixel; which
// worker traces a pixel changes nothing in its samples. A preview pass
// claims the top-left pixels of its blocks the same way, one device's image
// whole, and fills each block with its pixel's sample.
void pathTracingRayGen(const LaunchRange&, ShaderContext& c) {
  const auto& s = c.stateAs<PathSceneState>();
  const PathCamera& cam = s.camera;
  if (cam.width <= 0 || cam.height <= 0) return;
  const uint32_t width = uint32_t(cam.width), height = uint32_t(cam.height);
  const ControlData& control = s.control;

  const uint32_t rows =
      control.rowCount > 0 ? std::min<uint32_t>(uint32_t(control.rowCount), height) : height;
  const uint32_t block = control.previewBlock > 1 && control.interleavePeriod <= 0 ? control.previewBlock : 1;
  const uint32_t blocksX = (width + block - 1) / block;
  // Claimed indices: pixels, or blocks of a preview.
  const uint32_t lineWidth = block > 1 ? blocksX : width;
  uint64_t end = block > 1 ? uint64_t(blocksX) * ((rows + block - 1) / block) : uint64_t(rows) * width;
  const bool split = control.splitEndPixel > 0;
  if (split) end = std::min<uint64_t>(end, uint64_t(control.splitEndPixel));
  const uint64_t runs = (end + kPathPacketSize - 1) / kPathPacketSize;
  const uint32_t sampleIndex = uint32_t(std::max(control.sampleIndex, 0));
  const bool resume = control.resumeStamp != 0 && s.outputs.passStamp;
  const uint32_t stamp =
      resume ? control.resumeStamp : uint32_t(s.perFrame.passCounter) * 65536u + sampleIndex + 1u;
  // Without stamps a stopped pass could not be finished.
  const bool stoppable = control.stopOnRequest != 0 && s.outputs.passStamp;
  constexpr uint64_t kRunsPerClaim = 4;
  const auto claim = [&]() -> uint64_t {
    if (stoppable && pathTraceStopRequested()) {
      if (s.nextRun.load(std::memory_order_relaxed) < runs) notePathTraceStopped(stamp);
      return runs;
    }
    return s.nextRun.fetch_add(kRunsPerClaim, std::memory_order_relaxed);
  };
  uint64_t first = claim();
  if (first >= runs) return;

  const bool restart = sampleIndex == 0;
  // A restart traces every pixel: the tiles judged what came before it.
  const uint32_t* tiles = restart ? nullptr : s.tileWords;
  const uint32_t seed = std::bit_cast<uint32_t>(s.perFrame.noiseSeed);

  KernelSceneView scene(c, s);
  RayDesc rays[kPathPacketSize];
  PrimaryHit hits[kPathPacketSize];
  PathRay pathRays[kPathPacketSize];
  uint32_t pixelOf[kPathPacketSize];
  bool firstSamples[kPathPacketSize];
  PathSampler samplers[kPathPacketSize];
  // Filled per pixel as far as the gather counts: one array for the claim
  // loop, since clearing seven entries for every pixel was a fifth of the
  // ray generation's own time.
  std::array<LightReservoirInput, 7> inputs;
  const TraceRayParams forward = KernelSceneView::forwardParams();

  for (; first < runs; first = claim())
    for (uint64_t run = first * kPathPacketSize; run < std::min(runs, first + kRunsPerClaim) * kPathPacketSize;
         run += kPathPacketSize) {
      uint32_t n = 0;
      // One division a run: the pixels of a run follow each other along the rows.
      uint32_t column = uint32_t(run % lineWidth), row = uint32_t(run / lineWidth);
      for (uint64_t j = run; j < std::min(end, run + kPathPacketSize); ++j, ++column) {
        if (column == lineWidth) column = 0, ++row;
        const uint32_t x = column * block, y = block > 1 ? row * block : imageRow(control, row);
        if (y >= height) continue;
        if (tiles && !(tiles[adaptivePixelWord(s.tilesX, x, y)] & adaptivePixelBit(x, y)))
          continue;  // under the noise threshold
        const uint32_t p = y * width + x;
        if ((split || resume) && s.outputs.passStamp && s.outputs.passStamp[p] == stamp) {
          // An earlier split did it, or the stopped pass this one finishes.
          if (resume) restorePathBeauty(s.outputs, p);
          continue;
        }
        samplers[n] = PathSampler(p, sampleIndex, seed);
        const PtPair jitter = pixelJitter(samplers[n], sampleIndex);
        const float px = float(x) + jitter.u, py = float(y) + jitter.v;
        pathRays[n] = cam.hasLens() ? cam.ray(px, py, lensPosition(samplers[n], sampleIndex)) : cam.ray(px, py);
        rays[n] = KernelSceneView::toRayDesc(pathRays[n]);
        // Read right after the packet's trace: the load overlaps it.
        if (!restart && s.outputs.sampleCount) __builtin_prefetch(s.outputs.sampleCount + p);
        pixelOf[n++] = p;
      }
      if (n == 0) continue;
      c.traceRays(s.tlas, forward, {rays, n}, hits, sizeof(PrimaryHit));
      // The counts are read here, where the packet's trace hid their loads: after a
      // path they have left the cache.
      for (uint32_t i = 0; i < n; ++i)
        firstSamples[i] = restart || !s.outputs.sampleCount || s.outputs.sampleCount[pixelOf[i]] == 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = pixelOf[i];
        const PathSampler& sampler = samplers[i];
        // With reservoirs the camera hit takes up what its surface and its
        // neighbours kept in the previous frame, and keeps its own.
        const LightReservoirFrame& rf = s.reservoirs;
        LightReservoirReuse reuse;
        PtVec3 facing;
        if (rf.usable()) {
          reuse.quantise = true;
          reuse.historyCap = rf.historyCap;
          if (hits[i].found) {
            const SurfaceHit& h = hits[i].hit;
            facing = dot(h.normal, pathRays[i].direction) > 0.0f ? -h.normal : h.normal;
            reuse.inputs = std::span<const LightReservoirInput>(
                inputs.data(), gatherLightReservoirs(rf, s.previousCamera, previousPosition(s, h.instance, h.position - h.motion),
                                                     facing, p, inputs));
          }
        }
        PathSample sample = tracePath(scene, pathRays[i], &hits[i], sampler, s.options, rf.usable() ? &reuse : nullptr);
        if (rf.usable())
          storeLightReservoir(rf, p % width, p / width, &reuse, cam.position, sample.position, facing);
        applyPathFog(s.fog, pathRays[i], sample);
        applyPathScatterFog(s.scatterFog, scene, pathRays[i], sampler, s.options.rectLightSampling, sample);
        // The motion is kept of the first sample only, as the normal and depth.
        accumulatePathSample(s.outputs, p, sample, restart, firstSamples[i] ? screenMotion(s, sample) : PathMotion{},
                             hitIds(s, sample));
        if (s.outputs.passStamp) s.outputs.passStamp[p] = stamp;
        if (block > 1) fillPathBlock(s.outputs, p % width, p / width, block, width, height);
      }
    }
}

// --- callables ---

void ggxDirCallable(void* parameter, ShaderContext&) {
  auto* p = static_cast<GGXDirCallParams*>(parameter);
  const GGXDirection d = ggxSampleDirection({p->wo[0], p->wo[1], p->wo[2]}, p->alpha, p->u[0], p->u[1]);
  p->wi[0] = d.wi.x;
  p->wi[1] = d.wi.y;
  p->wi[2] = d.wi.z;
  p->pdf = d.pdf;
}

void ggxBrdfCallable(void* parameter, ShaderContext&) {
  auto* p = static_cast<GGXBRDFCallParams*>(parameter);
  const GGXValue v = ggxEvaluate({p->wo[0], p->wo[1], p->wo[2]}, {p->wi[0], p->wi[1], p->wi[2]}, p->alpha,
                                 {p->f0[0], p->f0[1], p->f0[2]});
  p->f[0] = v.f.x;
  p->f[1] = v.f.y;
  p->f[2] = v.f.z;
  p->pdf = v.pdf;
}

void writeCameraRay(CameraRayCallParams& p, const PathCamera& cam, float jx, float jy) {
  const PathRay r = cam.ray(float(p.pixel[0]) + jx, float(p.pixel[1]) + jy);
  p.origin[0] = r.origin.x;
  p.origin[1] = r.origin.y;
  p.origin[2] = r.origin.z;
  p.direction[0] = r.direction.x;
  p.direction[1] = r.direction.y;
  p.direction[2] = r.direction.z;
  p.tMin = r.tMin;
  p.tMax = r.tMax;
}

void cameraRayCallable(void* parameter, ShaderContext& c) {
  auto* p = static_cast<CameraRayCallParams*>(parameter);
  writeCameraRay(*p, c.stateAs<PathSceneState>().camera, p->jitter[0], p->jitter[1]);
}

void cameraRayTestCallable(void* parameter, ShaderContext& c) {
  writeCameraRay(*static_cast<CameraRayCallParams*>(parameter), c.stateAs<PathSceneState>().camera, 0.5f,
                 0.5f);
}

void globalFogCallable(void* parameter, ShaderContext& c) {
  auto* p = static_cast<GlobalFogCallParams*>(parameter);
  const PathFogBlend b = pathFogAlong(c.stateAs<PathSceneState>().fog, {p->origin[0], p->origin[1], p->origin[2]},
                                      {p->direction[0], p->direction[1], p->direction[2]},
                                      p->distance < 0.0f ? 1e30 : double(p->distance));
  const float added[3] = {b.added.x, b.added.y, b.added.z};
  for (int i = 0; i < 3; ++i) {
    p->radiance[i] = p->radiance[i] * (1.0f - b.opacity) + added[i];
    p->atmosphere[i] = added[i];
  }
  p->opacity = b.opacity;
}

void noCallable(void*, ShaderContext&) {}

constexpr uint32_t kStateSize = sizeof(PathSceneState);

const RayGenerationKernel kRayGens[] = {
    {kPathTracingRayGenName, kStateSize, &setupPathScene, nullptr, &pathTracingRayGen},
    {kUpdateOverlayRayGenName, kSelectionDisplayStateSize, &setupSelectionDisplay, &selectionDisplayRayGen,
     nullptr},
};

const MissKernel kMisses[] = {
    {"miss_Shadow", 0, nullptr, &shadowMiss},
    {"miss_Intersection", 0, nullptr, &findDistanceMiss},
    {"miss_EvalAmbientOcclusion", 0, nullptr, &ambientOcclusionMiss},
    {"miss_Gizmo", 0, nullptr, &noMiss},
    {"sp_miss_traceForwardRay", 0, nullptr, &forwardMiss},
    {"sp_miss_stage_sampleBRDF", 0, nullptr, &forwardMiss},
    {"sp_miss_stage_sampleBRDFHair4", 0, nullptr, &forwardMiss},
    {"sp_miss_stage_evalLight_chooseForwardRay", 0, nullptr, &forwardMiss},
    {"sp_miss_stage_evalLightTree_chooseForwardRay", 0, nullptr, &forwardMiss},
    {"sp_miss_stage_evalLightTreeMulti_chooseForwardRay", 0, nullptr, &forwardMiss},
};

const ClosestHitKernel kClosestHits[] = {
    {"closestHit_Shadow", 0, nullptr, &noClosestHit},
    {"closestHit_BBox_Shadow", 0, nullptr, &noClosestHit},
    {"closestHit_HairSegment_Shadow", 0, nullptr, &noClosestHit},
    {"closestHit_Intersection", 0, nullptr, &findDistanceClosestHit},
    {"closestHit_BBox_Intersection", 0, nullptr, &findDistanceClosestHit},
    {"closestHit_HairSegment_Intersection", 0, nullptr, &findDistanceClosestHit},
    {"closestHit_Gizmo", 0, nullptr, &noClosestHit},
    {"sp_closestHit_tri_traceForwardRay", kStateSize, &setupPathScene, &forwardClosestHitTriangle},
    {"sp_closestHit_bbox_traceForwardRay", kStateSize, &setupPathScene, &forwardClosestHitProcedural},
    {"sp_closestHit_HairSegment_traceForwardRay", kStateSize, &setupPathScene, &forwardClosestHitHair},
};

const AnyHitKernel kAnyHits[] = {
    {"anyhit_Shadow", kStateSize, &setupPathScene, &shadowAnyHit},
    {"anyhit_BBox_Shadow", kStateSize, &setupPathScene, &shadowAnyHit},
    {"anyhit_HairSegment_Shadow", kStateSize, &setupPathScene, &shadowAnyHit},
    {"anyHit_Intersection", kStateSize, &setupPathScene, &visibleTriangleAnyHit},
    {"anyHit_Gizmo", 0, nullptr, &acceptAnyHit},
    {"sp_anyHit_tri_traceForwardRay", kStateSize, &setupPathScene, &visibleTriangleAnyHit},
};

const IntersectionKernel kIntersections[] = {
    {"bboxIntersection", 0, nullptr, &noIntersection},
    {"hairSegmentIntersection", 0, nullptr, &hairSegmentIntersection},
};

const CallableKernel kCallables[] = {
    {"callableGGXDir", 0, nullptr, &ggxDirCallable},
    {"callableGGXBRDF", 0, nullptr, &ggxBrdfCallable},
    {"sp_callable_stage_generateCameraRay", kStateSize, &setupPathScene, &cameraRayCallable},
    {"sp_callable_stage_generateCameraRay_test", kStateSize, &setupPathScene, &cameraRayTestCallable},
    {"sp_callable_stage_shadeGlobalFog", kStateSize, &setupPathScene, &globalFogCallable},
    {"call_empty", 0, nullptr, &noCallable},
};

}  // namespace

void registerPathTracingKernels(d3d12::engine::KernelRegistry& r) {
  for (const auto& k : kRayGens) d3d12::rt::registerRayTracingKernel(r, k);
  for (const auto& k : kMisses) d3d12::rt::registerRayTracingKernel(r, k);
  for (const auto& k : kClosestHits) d3d12::rt::registerRayTracingKernel(r, k);
  for (const auto& k : kAnyHits) d3d12::rt::registerRayTracingKernel(r, k);
  for (const auto& k : kIntersections) d3d12::rt::registerRayTracingKernel(r, k);
  for (const auto& k : kCallables) d3d12::rt::registerRayTracingKernel(r, k);
}

}  // namespace zvdx::kernels
