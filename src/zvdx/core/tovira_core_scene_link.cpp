// The core's calls into its GPU scene.
#include "zvdx/core/tovira_core_scene_link.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/overlay/raster_gizmos_renderer.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

// Carries the core's state into its GPU scene and brings the scene's answers back. Sizes, options,
// gizmo textures and exposure buffers go in; buffers, counters, memory estimates and gizmo draw
// lists come out. The core may be without a scene, and the functions that look for one then do
// nothing or return a neutral value such as null, zero or false. The scene keeps raw pointers to
// the core's options and gizmo meshes, so these links must be set again whenever their source is
// replaced. After a size change the gizmo textures are handed over once the gizmo renderer has
// rebuilt them.
int ToviraCore::getLiveLinkState(int* port) const {
  return liveLinkStateOf(scene ? scene->liveLink.get() : nullptr, port);
}

void ToviraCore::queueBrenaSession(const BrenaSessionRequest& request, ZUtils::ProgressCallback* progress,
                                   bool create) {
  LiveLinkServices* services = scene ? scene->liveLink.get() : nullptr;
  // A request nobody runs still ends, or its dialog would wait for ever.
  if (!services || !asyncTaskManager) return endUnrunSessionRequest(progress);
  // The task holds this raw pointer and exports through it when it runs, so the scene must outlive
  // the queued task.
  Scene* exporting = scene;
  asyncTaskManager->addTask(
      new BrenaSessionTask(services->brenaController.get(), request, progress, create,
                           [exporting](BrenaCreateSessionRequest& r, ZUtils::ProgressCallback* p) {
                             return exporting->exportForSession(r, p);
                           }),
      "BrenaSession");
}

// The caller owns the new scene; it is not stored in the core here.
Scene* coreCreateScene(ToviraCore& core) { return new Scene(core.hub); }

void coreDestroyScene(ToviraCore& core) {
  delete core.scene;
  // The other functions test this pointer to learn whether a scene exists, so it must not keep the
  // deleted address.
  core.scene = nullptr;
}

void coreSceneSetResolution(ToviraCore& core) {
  // The scene hands the output size on to its gizmos.
  if (core.scene)
    core.scene->setResolution(core.renderWidth, core.renderHeight, core.outputWidth, core.outputHeight);
}

void coreSceneBindOptions(ToviraCore& core) {
  if (!core.scene) return;
  // A borrowed pointer: the options stay owned by the core and have to be bound again if the core
  // replaces them.
  core.scene->rendererOptions = core.rendererOptions.get();
  // The scene's materials follow the options' clay mode.
  if (core.scene->materialManager)
    core.scene->materialManager->setSceneRendererOptions(core.scene->sceneId, core.rendererOptions.get());
}

// To be called after the gizmo renderer has recreated its textures, or the scene would go on
// picking from the old id image. The mesh ranges are borrowed from the renderer, which must live
// as long as the scene uses them.
void coreSceneSetGizmoResources(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene || !scene->rasterGizmos || !core.gizmoRenderer) return;
  scene->rasterGizmos->setIdTexture(core.gizmoRenderer->ids.resource);
  scene->rasterGizmos->gizmoMeshes = &core.gizmoRenderer->lightRanges;
}

void coreSceneGizmoState(ToviraCore& core, RasterGizmoState& block) {
  const CameraParams* camera = coreActiveCamera(core);
  if (core.scene && core.scene->gizmos) {
    core.scene->gizmos->fillDisplayBlock(camera, block);
    return;
  }
  // No scene gizmos: the tool and the orthographic width, the rest as the renderer holds it.
  block.currentGizmoTool = core.gizmoViewSettings ? core.gizmoViewSettings->currentTool : 0;
  // The low four bits of the flags hold the camera type, and only type 5 has an orthographic
  // width. Flags of 0x25 pass, since 0x25 & 0xF is 5; any other type, or no camera, gives 0.
  block.orthoWidth = camera && (camera->flags & 0xFu) == 5 ? camera->orthoWidth : 0.0f;
}

// Returns true only if something was drawn into the overlay. It works on a copy of the renderer's
// state, which is stored back only once drawing is certain.
bool coreDrawRasterGizmos(ToviraCore& core) {
  Scene* scene = core.scene;
  RasterGizmosRenderer* renderer = core.gizmoRenderer.get();
  CameraParams* view = coreActiveCamera(core);
  if (!scene || !renderer || !view || !scene->rasterGizmos) return false;
  // Starting from the held state matters when the scene has no gizmos: coreSceneGizmoState then
  // fills just two fields and leaves the rest as they are.
  RasterGizmoState block = renderer->state;
  coreSceneGizmoState(core, block);
  const int32_t tool = block.currentGizmoTool;
  const bool showing = tool != 0 || block.markerKind != 0;
  // A forced redraw goes ahead even with no tool or marker showing. Otherwise the frame's gizmo
  // state must be 2 and something must be showing.
  if (!((core.frameConstants.gizmoState == 2 && showing) || core.overlayRedrawForced)) return false;
  renderer->setState(block);

  const SceneRasterGizmosManager& lights = *scene->rasterGizmos;
  RasterDrawList items;
  for (const SceneRasterGizmosManager::LightGizmoInstance& g : lights.gizmoInstances) {
    RasterDrawItem item;
    // In a gizmo instance mesh1 is the number of indices and mesh0 the first of them.
    item.indexCount = uint32_t(g.mesh1);
    item.firstIndex = uint32_t(g.mesh0);
    item.tag = uint32_t(g.flags);
    item.reserved = uint32_t(g.objectId);
    items.append(item);
  }
  // Light gizmos show for tools 1 to 5 and 7, the manipulator for tools 2 to 6. Tool 6 therefore
  // draws only the manipulator and tool 7 only the lights.
  const bool drawLights = core.lightGizmos && ((tool >= 1 && tool <= 5) || tool == 7) && items.count > 0;
  const bool manipulationVisible = tool >= 2 && tool <= 6 && block.visible;
  // An output width of 1920 over a render width of 960 gives 2. Before a render size is known the
  // scale is 1, which avoids a division by zero.
  const float upscale = core.renderWidth > 0 ? float(core.outputWidth) / float(core.renderWidth) : 1.0f;
  renderer->draw(*view, &lights.lightBuffer, items, drawLights, manipulationVisible, upscale);
  // Picks read the ids this frame drew once it is done, without waiting for it.
  scene->rasterGizmos->queueIdsCopy();
  return true;
}

void coreSceneSetViewportSize(ToviraCore& core, int width, int height) {
  Scene* scene = core.scene;
  if (!scene) return;
  // The ratio of output to render size is passed back unchanged; only the viewport size is new.
  scene->gizmos->setResolution(width, height, scene->gizmos->outputToRenderRatio);
  scene->gizmos->setViewSize(width, height);
  // Picking reads the id image at viewport size.
  scene->rasterGizmos->setIdSize(width, height);
  coreSceneSetGizmoResources(core);
}

void coreLoadEmptyScene(ToviraCore& core) {
  Scene::LoadParams params;
  params.kind = 0;
  params.batch = false;
  params.addDefaultSun = true;
  Scene::LoadResult result;
  // A null path with kind 0 asks for a scene without a file, lit by the default sun. The result is
  // not examined here.
  core.loadScene(nullptr, -1, params, result);
}
void coreLoadBackgroundImage(ToviraCore& core) { core.loadBackgroundImage(); }
void coreReloadLut(ToviraCore& core) { core.reloadLut(); }
// The sun's state and record follow the environment: recomputed with the next frame.
void coreSceneEnvironmentModeChanged(ToviraCore& core) {
  if (core.scene && core.scene->sunLight) core.scene->markSunStatesDirty();
}

int32_t coreScenePassCounter(ToviraCore& core) { return core.scene ? core.scene->passCounter : 0; }

void coreSceneMarkGizmos(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene) return;
  scene->gizmos->updateFromSelection();
  scene->gizmos->changed = true;
  // The id image still shows the gizmos from before the selection changed, so it is marked invalid
  // until a new one is drawn.
  scene->rasterGizmos->idsValid = false;
}

// The camera just uploaded becomes the previous frame's, from which the next
// frame's screen motion ("Velocity") is measured.
void coreSceneHoldPreviousCamera(ToviraCore& core) {
  // The order matters: calling this before the frame has used the previous record would make both
  // cameras equal, and the measured motion zero.
  if (!core.scene) return;
  PerFrameData& data = core.scene->perFrameData;
  std::memcpy(data.previousCamera, data.camera, PerFrameData::kCameraRecordSize);
}
// A new size starts the previous record again; the pose it held stays, so
// the first frame at the new size measures the camera's motion too.
void coreSceneResetPreviousCamera(ToviraCore& core) {
  if (core.scene) core.scene->resetPreviousCamera(true);
}

namespace {

// Heap slot 57 shows the post-processing's exposure history: every device's
// record takes its buffer. True when one changed.
bool handAutoExposureBuffers(ToviraCore& core) {
  Scene* scene = core.scene;
  if (!scene) return false;
  bool changed = false;
  for (int32_t d = 0; d < scene->deviceData.count; ++d) {
    // Devices beyond the end of the core's list get a null buffer, which also releases an old one.
    ID3D12ResourcePtr buffer =
        d < core.autoExposureBuffers.count ? core.autoExposureBuffers[d] : ID3D12ResourcePtr();
    // Compared before the move below, which empties the local pointer.
    changed |= buffer.get() != scene->deviceData[d].autoExposure.get();
    scene->deviceData[d].autoExposure = std::move(buffer);
  }
  return changed;
}

}  // namespace

bool coreSceneCreateDeviceBuffers(ToviraCore& core) {
  // Having no scene counts as success, so the core can set up its outputs before a scene is
  // loaded.
  if (!core.scene) return true;
  const RendererOptionsImpl& o = *core.rendererOptions;
  SceneDeviceBufferRequest request;
  // Interactive rendering always gets a light cache. An offline job gets one only if the option is
  // on and it runs on a single device.
  request.lightCache = !core.offline || (o.lc_enabled->value.boolValue() && core.devices->count == 1);
  request.useRtxdi = o.use_rtxdi->value.boolValue();
  request.offline = core.offline;
  request.cellSize = o.lc_cell_size->value.floatValue();
  handAutoExposureBuffers(core);
  return core.scene->createDeviceBuffers(core.outputBuffers, core.multimatteBuffers, request);
}

// Both parts are zeroed first, so the caller can read them even when there is no scene.
// lightCachePart must be given; tracingPart may be null.
uint64_t coreSceneEstimateDeviceBufferMemory(ToviraCore& core, int width, int height,
                                             const ResolutionRequest& resolution, uint64_t* lightCachePart,
                                             uint64_t* tracingPart) {
  *lightCachePart = 0;
  if (tracingPart) *tracingPart = 0;
  if (!core.scene) return 0;
  const RendererOptionsImpl& o = *core.rendererOptions;
  SceneDeviceBufferRequest request;
  request.lightCache = !(resolution.offline && resolution.reducedExtras);
  request.useRtxdi = o.use_rtxdi->value.boolValue();
  request.offline = resolution.offline;
  request.cellSize = o.lc_cell_size->value.floatValue();
  return core.scene->estimateDeviceBufferMemory(width, height, request, lightCachePart, tracingPart);
}

int coreSceneUpdateMultimattes(ToviraCore& core, bool enabled) {
  if (!core.scene) {
    // Emptying the list keeps the count of a former scene's mattes from reaching the caller.
    core.multimatteElements.setCount(0);
    return 0;
  }
  core.scene->updateMultiMattes(enabled, core.multimatteElements);
  return core.multimatteElements.count;
}

int coreSceneMultimatteCount(ToviraCore& core) {
  // Elements past the limit get no buffers, so they need no memory.
  return core.scene ? std::min(core.scene->countEnabledMultiMattes(), kMaxEnabledMultiMattes) : 0;
}

ID3D12Resource* coreSceneSampleCountBuffer(ToviraCore& core, int device) {
  Scene* s = core.scene;
  // The index is tested against the scene's own device records, so a device without a record gives
  // null instead of a read past the end.
  if (!s || device < 0 || device >= s->deviceData.count) return nullptr;
  return s->deviceData[device].buffers.perPixelBytes.resource.get();
}

ID3D12Resource* coreScenePixelSampleCounts(ToviraCore& core, int device) {
  Scene* s = core.scene;
  if (!s || device < 0 || device >= s->deviceData.count) return nullptr;
  return s->deviceData[device].buffers.counterA.resource.get();
}

// Discarding leaves the buffers allocated but makes their contents undefined, so nothing may read
// them until they are written again. It is recorded into each device's direct command list, which
// must be open for recording. Devices without such a list are passed over.
void coreSceneDiscardTracingState(ToviraCore& core, bool keepSampleCounts, bool lightCache) {
  Scene* s = core.scene;
  if (!s) return;
  for (int d = 0; d < s->deviceData.count && d < core.deviceCount(); ++d) {
    CommandWrapper* wrapper = core.device(d)->directWrapper;
    if (!wrapper || !wrapper->commandList) continue;
    SceneDeviceBuffers& b = s->deviceData[d].buffers;
    std::vector<FrameBuffer> parts(std::begin(kTracingOnlyBuffers), std::end(kTracingOnlyBuffers));
    // The per-pixel counters that coreScenePixelSampleCounts hands out stay valid only if the
    // caller asks to keep them.
    if (!keepSampleCounts) parts.push_back(FrameBuffer::kCounterA);
    if (lightCache) parts.insert(parts.end(), {FrameBuffer::kLightCacheA, FrameBuffer::kLightCacheB});
    for (FrameBuffer part : parts) {
      CommittedBuffer* buffer = frameBufferOf(b, part);
      // A null region discards the whole resource.
      if (buffer && buffer->resource) wrapper->commandList->DiscardResource(buffer->resource.get(), nullptr);
    }
  }
}

// A heap that exists already shows the new buffers from this fill on.
void coreSceneSetAutoExposureBuffers(ToviraCore& core) {
  Scene* scene = core.scene;
  // The hand-over stands before the heap tests because the records need the new buffers even while
  // no heap exists. The refill, with the stamps the heap already has, is done only when a buffer
  // really changed.
  if (scene && handAutoExposureBuffers(core) && !scene->descriptorHeaps.perDevice.empty() &&
      scene->descriptorHeaps.perDevice[0].heap)
    scene->fillDescriptorHeap(scene->descriptorHeaps.stamps);
}

int32_t coreSceneStatsCounter(ToviraCore& core) {
  // Only the first device's count is reported; without device records it is 0.
  return core.scene && core.scene->deviceData.count > 0 ? core.scene->deviceData[0].addedBLASCount : 0;
}

// A missing scene is not a broken one, so setResolution can still succeed before anything is
// loaded.
bool coreSceneIsBroken(ToviraCore& core) { return core.scene && core.scene->loadState != 0; }

}  // namespace zvdx
