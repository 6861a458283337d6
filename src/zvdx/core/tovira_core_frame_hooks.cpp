// The frame's calls into the scene and the per-device kernels.
#include "zvdx/core/tovira_core_frame_hooks.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/compute_shader_pass.h"
#include "zvdx/device/device.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/light_resampling_kernels.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_resampling_context.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_descriptor_heap.h"
#include "zvdx/scene/scene_frame_constants.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_node_instance.h"

namespace zvdx {

void coreFrameSetFrameSlot(ToviraCore& core, int slot, int passes) {
  if (core.scene) core.scene->setFrameSlot(slot, passes);
}

bool coreFrameSceneHasGpuResources(ToviraCore& core) {
  Scene* scene = core.scene;
  return scene && scene->deviceData.count > 0 && scene->deviceData[0].sceneDescriptorHeap;
}

void coreFrameDispatchImagePass(ToviraCore& core, const RayDispatchParams& params, int rayGenIndex) {
  core.lastTraceRayGen = rayGenIndex;
  if (core.scene) core.scene->dispatchImagePass(params, *core.loadBalance, rayGenIndex);
}

void coreFrameSetOverlayUpdate(ToviraCore& core, bool on) {
  if (core.scene) core.scene->overlayUpdate = on;
}

namespace {

// Device buffers are made with the outputs; a scene without them yet
// (nothing loaded) has nothing to upload into.
template <class Record>
void uploadToPairs(ToviraCore& core, UploadBufferPair SceneDeviceBuffers::*pair, const Record& record) {
  Scene* scene = core.scene;
  if (!scene) return;
  for (int d = 0; d < scene->devices.count && d < scene->deviceData.count; ++d) {
    const UploadBufferPair& p = scene->deviceData[d].buffers.*pair;
    if (!p.cpu || !p.gpu || !scene->devices[d]->directWrapper) continue;
    fillBuffer(p.cpu, &record, sizeof record);
    scene->devices[d]->directWrapper->copyResource(p.gpu.get(), p.cpu.get());
  }
}

bool hasPerFrameBuffers(const Scene& scene) {
  for (int d = 0; d < scene.deviceData.count; ++d) {
    const SceneDeviceBuffers& b = scene.deviceData[d].buffers;
    if (!b.perFrameData.cpu || !b.perFrameData.gpu) return false;
  }
  return scene.deviceData.count > 0;
}

}  // namespace

void coreFrameUploadFrameConstants(ToviraCore& core) {
  uploadToPairs(core, &SceneDeviceBuffers::imageOptions,
                ImageOptionsRecord{core.frameConstants, core.displayTone});
}
// The ambient-occlusion block has no device buffer of its own yet.
void coreFrameUploadRenderAndAoConstants(ToviraCore& core) {
  uploadToPairs(core, &SceneDeviceBuffers::options, core.renderConstants);
}
void coreFrameUploadDebugData(ToviraCore& core) {
  if (core.scene && hasPerFrameBuffers(*core.scene)) core.scene->uploadDebugData(core.debugConstants);
}
void coreFrameWriteCloudConstants(ToviraCore& core) {
  if (core.scene) core.scene->writeCloudConstants(core.renderConstants);
}
void coreFrameUpdateRtxdiFrameData(ToviraCore& core, bool blendActive) {
  if (!core.scene || !hasPerFrameBuffers(*core.scene)) return;
  RtxdiFrameParams frame;
  frame.samplesDone = core.samplesDone;
  frame.animatedNoisePattern = core.rendererOptions->animated_noise_pattern &&
                               core.rendererOptions->animated_noise_pattern->value.boolValue();
  frame.blendActive = blendActive;
  core.scene->updateRtxdiFrameData(core.rtxdiSettings, frame);
}
void coreFrameUploadPerFrameData(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene || !hasPerFrameBuffers(*scene)) return;
  // setAnimationTime keeps the frame on the scene; the record carries it to the shading graphs.
  scene->perFrameData.animationFrame = scene->animationFrame;
  scene->uploadPerFrameData(core.noiseSeed, false);
}

int coreFrameApplyLiveLinkChanges(ToviraCore& core, bool cameraChanged, uint32_t& liveLinkFrame) {
  liveLinkFrame = 0;
  if (!core.scene) return 0;
  // The camera change reaches the core as bit 0 of the answer.
  bool camera = cameraChanged;
  return core.scene->applyLiveLinkChanges(liveLinkFrame, camera);
}

void coreFrameHandCameraToLiveLink(ToviraCore& core) {
  if (!core.scene || !core.scene->liveLink) return;
  if (const CameraParams* camera = coreActiveCamera(core)) {
    core.scene->liveLink->setRenderViewTransform(camera->transform);
    // The user's avatar in a shared session; the client sends only moves.
    if (IBrenaSessionControl* session = core.scene->liveLink->brenaController.get())
      session->mainCameraMoved(camera->transform);
  }
}
void coreFrameUpdateEnvironment(ToviraCore& core) { core.updateEnvironment(); }
void coreFrameUpdateEnvironmentImportanceMap(ToviraCore& core) { core.updateEnvironmentImportanceMap(); }
void coreFrameFinishMaterialAndTextureWork(ToviraCore& core) {
  if (core.scene && core.scene->textureManager)
    core.scene->textureManager->waitForTextureLoads(false, nullptr, nullptr);
}
void coreFrameHandTextureUsage(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene || !scene->textureManager) return;
  // The read-back copies were recorded after the first pass; they must have landed.
  for (int d = 0; d < scene->devices.count; ++d)
    if (scene->devices[d] && scene->devices[d]->directWrapper) scene->devices[d]->directWrapper->waitForIdle();
  for (int d = 0; d < scene->deviceData.count; ++d)
    scene->textureManager->mergeMinMip(d == 0, uint32_t(scene->sceneId), scene->deviceData[d].minMipReadback,
                                       scene->textureSlotCount);
}
bool coreFrameUploadTextures(ToviraCore& core, bool force, bool& texturesChanged) {
  texturesChanged = false;
  if (!core.scene || !core.scene->textureManager) return false;
  // Textures upload for the materials in use: the used flags first.
  if (core.scene->materialManager) core.scene->materialManager->updateUsedFlags();
  const Property* option = core.rendererOptions ? core.rendererOptions->enable_dynamic_textures : nullptr;
  const bool dynamicMode = option ? option->value.boolValue() : true;
  return core.scene->textureManager->uploadTexturesToGPU(dynamicMode, force, texturesChanged);
}
bool coreFrameUpdateWindAnimation(ToviraCore& core, float samplesPerSecond) {
  return core.scene && core.scene->updateWindAnimation(core.windNoiseTexture.index, samplesPerSecond);
}
// The fog's texture graphs by their start in the node stream, their nodes
// by result slot with the width in bits 20 up; a graph that did not go up
// gives nothing.
void coreFrameFogGraphIndices(ToviraCore& core, int32_t out[7]) {
  for (int i = 0; i < 7; ++i) out[i] = -1;
  if (!core.scene) return;
  const Scene::FogGraphs& g = core.scene->fogGraphs;
  const auto start = [](const ShadingGraph* graph) {
    return graph && graph->finalized && graph->streamStart >= 0 ? graph->streamStart : -1;
  };
  const auto node = [](const ShadingNodeInstance* n) {
    return n && n->slot >= 0 && n->slot < (1 << 20) && n->outputWidth > 0
               ? n->slot | (std::min(n->outputWidth, 4) << 20)
               : -1;
  };
  if ((out[0] = start(g.density)) >= 0) {
    out[1] = node(g.densityNode);
    out[2] = node(g.transparencyNode);
  }
  if ((out[3] = start(g.color)) >= 0) {
    out[4] = node(g.colorNode);
    out[5] = node(g.emissionNode);
    out[6] = node(g.emissionMultNode);
  }
}

namespace {

// Before the first pass every MinMip word asks for nothing (256); the
// fetches lower them to the finest level they sample.
void clearTextureUsage(Scene& scene, int d) {
  const Scene::DeviceData& data = scene.deviceData[d];
  Device& device = *scene.devices[d];
  const uint64_t bytes = 4 * uint64_t(std::max(scene.textureSlotCount, 0));
  if (!data.minMipGpu || bytes == 0 || !device.directWrapper) return;
  const D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  const ID3D12ResourcePtr none =
      createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
  if (!none) return;  // the creation reported why; the fetches then merge with last frame's words
  const std::vector<int32_t> words(size_t(bytes / 4), 256);
  fillBuffer(none, words.data(), bytes);
  CommandWrapper& w = *device.directWrapper;
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
  w.commandList->CopyBufferRegion(data.minMipGpu.get(), 0, none.get(), 0, bytes);
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  w.deferReleaseCom(none.get(), bytes);
}

void copyTextureUsage(Scene& scene, int d) {
  const Scene::DeviceData& data = scene.deviceData[d];
  Device& device = *scene.devices[d];
  const uint64_t bytes = 4 * uint64_t(std::max(scene.textureSlotCount, 0));
  if (!data.minMipGpu || !data.minMipReadback || bytes == 0 || !device.directWrapper) return;
  CommandWrapper& w = *device.directWrapper;
  w.uavBarrier(data.minMipGpu.get());
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  w.commandList->CopyBufferRegion(data.minMipReadback.get(), 0, data.minMipGpu.get(), 0, bytes);
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  w.execute();
}

// The device's "Scene GRS" passes that the frame's work runs on (the hub's pipeline job sets them up).
constexpr int kResetLightCachePass = 1, kPrepareFramePass = 2, kPresampleLightsPass = 3, kAdaptiveTilesPass = 4,
              kUpdateLightCachePass = 5, kLightGridPass = 6;

// One dispatch of a "Scene GRS" pass over the scene's heaps, then a barrier
// on what it wrote.
void dispatchScenePass(Scene& scene, int d, ComputeShaderPass& pass, uint32_t groupsX, uint32_t groupsY,
                       std::initializer_list<ID3D12Resource*> written) {
  if (size_t(d) >= scene.descriptorHeaps.perDevice.size() || groupsX == 0 || groupsY == 0) return;
  const SceneDescriptorHeap::DeviceHeaps& heaps = scene.descriptorHeaps.perDevice[size_t(d)];
  if (!heaps.heap || !heaps.samplerHeap || !pass.commandWrapper || !pass.pipelineState) return;
  pass.dispatch(heaps.heap, heaps.samplerHeap, groupsX, groupsY);
  for (ID3D12Resource* r : written)
    if (r) pass.commandWrapper->uavBarrier(r);
}

}  // namespace

void coreFrameDeviceWork(ToviraCore& core, int device, DeviceFrameWork work) {
  Scene* scene = core.scene;
  if (!scene || device < 0 || device >= scene->devices.count || device >= scene->deviceData.count ||
      !scene->devices[device])
    return;
  Device& dev = *scene->devices[device];
  const SceneDeviceBuffers& buffers = scene->deviceData[device].buffers;
  ID3D12Resource* frameState = buffers.frameState.resource.get();
  // The reset and the update walk both tables in 64-entry groups.
  const uint32_t lightCacheGroups = uint32_t(std::max(core.lightCacheUpdateGroups, 0));
  switch (work) {
    case DeviceFrameWork::kResetLightCache:
      dispatchScenePass(*scene, device, dev.computePasses[kResetLightCachePass], lightCacheGroups, 1,
                        {buffers.lightCacheA.resource.get(), buffers.lightCacheB.resource.get(),
                         buffers.lightCacheCounter.resource.get()});
      break;
    case DeviceFrameWork::kPrepareFrame:
      dispatchScenePass(*scene, device, dev.computePasses[kPrepareFramePass], 1, 1, {frameState});
      break;
    case DeviceFrameWork::kClearTextureUsage:
      clearTextureUsage(*scene, device);
      break;
    case DeviceFrameWork::kCopyTextureUsage:
      copyTextureUsage(*scene, device);
      break;
    case DeviceFrameWork::kAdaptiveTiles:
      dispatchScenePass(*scene, device, dev.computePasses[kAdaptiveTilesPass],
                        uint32_t(std::max(core.tileGroupsX, 0)), uint32_t(std::max(core.tileGroupsY, 0)),
                        {frameState});
      break;
    case DeviceFrameWork::kUpdateLightCache:
      dispatchScenePass(*scene, device, dev.computePasses[kUpdateLightCachePass], lightCacheGroups, 1,
                        {buffers.lightCacheA.resource.get(), buffers.lightCacheB.resource.get()});
      break;
    case DeviceFrameWork::kRtxdiLocalLights:
      // One row of groups per tile of the context.
      if (const LightResamplingContext* context = scene->rtxdiContext.get()) {
        const LightResamplingStaticParams& p = context->params();
        dispatchScenePass(*scene, device, dev.computePasses[kPresampleLightsPass],
                          (uint32_t(std::max(p.tileSize, 0)) + kernels::kPresampleEntriesPerGroup - 1) /
                              kernels::kPresampleEntriesPerGroup,
                          uint32_t(std::max(p.tileCount, 0)), {buffers.presampling.resource.get()});
      }
      break;
    case DeviceFrameWork::kRtxdiGrid:
      // One thread per cell of the grid or the onion.
      if (const LightResamplingContext* context = scene->rtxdiContext.get()) {
        const LightResamplingStaticParams& p = context->params();
        int64_t cells = 0;
        if (p.regirMode == RegirMode::Grid)
          cells = int64_t(p.regirGridSize[0]) * p.regirGridSize[1] * p.regirGridSize[2];
        else if (p.regirMode == RegirMode::Onion)
          cells = context->onionLayout().cellCount;
        if (cells > 0)
          dispatchScenePass(*scene, device, dev.computePasses[kLightGridPass],
                            uint32_t((cells + kernels::kRegirCellsPerGroup - 1) / kernels::kRegirCellsPerGroup), 1,
                            {buffers.presampling.resource.get()});
      }
      break;
    default:
      break;
  }
}
// The scene's bake covers every device at once: the first device's slice
// bakes what is still waiting, the others find it done. The records then take
// the baked slots before the trace.
void coreFrameBakeLightTextures(ToviraCore& core, int, bool) {
  Scene* scene = core.scene;
  if (!scene || !scene->lightTexturesDirty || scene->loadState != 0) return;
  scene->lightTexturesDirty = false;
  scene->bakeLightTextures();
  if (!scene->lightsDirty) return;
  scene->updateGPULights(true);
  scene->lightsDirty = false;
  if (!scene->descriptorHeaps.perDevice.empty() && scene->descriptorHeaps.perDevice[0].heap)
    scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
}
bool coreFrameReadTimestamps(ToviraCore& core, int device, uint64_t& start, uint64_t& end) {
  start = end = 0;
  Scene* scene = core.scene;
  if (!scene || device < 0 || device >= scene->deviceData.count) return false;
  const ID3D12ResourcePtr& readback = scene->deviceData[device].timestampReadback;
  if (!readback) return false;
  // Begin and end of the image passes, 16 bytes per frame slot.
  uint64_t stamps[4] = {};
  readBuffer(stamps, readback, sizeof stamps);
  const int slot = core.frameSlot & 1;
  start = stamps[2 * slot];
  end = stamps[2 * slot + 1];
  return end > start;
}

bool coreFrameUpdateWalkNavigation(ToviraCore& core) {
  if (!core.scene) return false;
  // The application holds its keys in the active camera (movement bits as
  // the walk's; look right, left, up, down as turn bits 0 to 3): the walk
  // takes them each frame, so a held key moves the view while it is held.
  if (const CameraParams* camera = coreActiveCamera(core)) {
    WalkNavigation& walk = core.scene->walk;
    const uint32_t turn = camera->lookKeys & 0xFu;
    if (walk.turnKeys == 0 && turn != 0) walk.lap(walk.turnTimer, ZUtils::Timer::kMilliseconds);
    walk.walkKeys = camera->movementKeys & 0xFFu;
    walk.turnKeys = turn;
  }
  return core.scene->updateWalkNavigation();
}
bool coreFrameWalkKeysHeld(ToviraCore& core) { return core.scene && core.scene->walk.walkKeys != 0; }

void ToviraCore::setAnimationTime(double time) {
  if (!scene) return;
  if (scene->liveLink && scene->liveLink->running && scene->liveLink->liveLink2Active()) return;
  if (scene->updateAnimatedMeshes(time, nullptr)) restartRendering(8, true, true);
}

}  // namespace zvdx
