/*
 * Holds the life of a scene: it sets up per-device data and helpers, clears everything for the
 * next load, and keeps the tables of assets, framed cameras, lights and removal requests. The
 * scene id names this scene in the shared managers, which outlive it. Loading fills the tables
 * through the create, allocate and register methods, and clear() empties them in an order that
 * keeps each resource alive until its last user is gone. Lights stay in numbered slots that are
 * reused, so a light index remains valid until that light is deleted.
 */
#include "zvdx/scene/scene.h"

#include <algorithm>
#include <atomic>

#include "platform/d3d12/dxgi_adapter.h"
#include "utils/core/progress_callback.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_info_text.h"
#include "zvdx/device/ray_dispatch_d3d12.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_resampling_context.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/translation/anim_destination.h"

namespace zvdx {
namespace {

// Every scene of the process gets its own id at the managers.
std::atomic<int32_t> sceneCounter{0};

// Records per block. Blocks are never resized, so a record keeps its address until all blocks are
// freed.
constexpr int kRequestBlockSize = 50000;

}  // namespace

// Takes the managers from the hub; with a null hub their pointers stay null, and without a thread
// manager no async task manager is made.
Scene::Scene(HubContext* hubContext)
    : hub(hubContext),
      sceneId(sceneCounter.fetch_add(1)),
      threadManager(hubContext ? hubContext->threadManager : nullptr),
      textureManager(hubContext ? hubContext->textureManager : nullptr),
      shadingGraphManager(hubContext ? hubContext->shadingGraphs : nullptr),
      materialManager(hubContext ? hubContext->materials : nullptr),
      selection(this) {
  if (hub) devices = hub->devices;
  iesLibrary = hub ? hub->iesProfiles : nullptr;
  movingInstanceIds.setDevices(devices);
  environmentImage.used = true;
  // Camera 0 must exist before the raster gizmos are built below, which read its render size.
  // clear() keeps it.
  cameras.push_back(std::make_shared<CameraParams>());
  animation.fps = 24.0;
  // Keyed parameters become tracks in every load.
  animationSwitch = true;

  deviceData.setCount(devices.count);
  for (int32_t d = 0; d < devices.count; ++d) {
    Device& device = *devices[d];
    DeviceData& data = deviceData[d];
    data.addedBLASCount = 0;
    data.meshLightOffsets = GpuBuffer();
    data.meshLightOffsets.stride = 12;
    if (device.directWrapper && device.directWrapper->queue) {
      UINT64 frequency = 0;
      // Ticks per second of this queue's GPU timestamps, needed to turn timestamp differences into
      // time.
      const HRESULT hr = device.directWrapper->queue->GetTimestampFrequency(&frequency);
      if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::Scene::Scene", __LINE__);
      data.timestampFrequency = frequency;
    }
    // The hub's pipeline job built the state object with the device's "Scene
    // GRS"; dispatches must bind that same signature.
    data.sceneRootSignature = device.heldObjects[0].as<ID3D12RootSignature>();
    // Without the job, further nodes of one device still share one signature
    // (one state object serves them all, as the job arranges).
    for (int32_t e = 0; e < d && !data.sceneRootSignature && device.device; ++e)
      if (devices[e]->device.get() == device.device.get())
        data.sceneRootSignature = deviceData[e].sceneRootSignature;
    // Reached only when neither the device nor an earlier node of it supplied a signature.
    if (!data.sceneRootSignature && device.device) data.sceneRootSignature = createSceneGRS(device.device);
  }
  shaderBindingTable.setDeviceCount(devices.count);
  deviceFrameTimes.setCount(devices.count);
  for (int64_t& t : deviceFrameTimes) t = 0;

  if (threadManager)
    asyncTaskManager = std::make_unique<AsyncTaskManager>(threadManager, ZUtils::getNumThreads() - 2);
  createSkyBakeResources();

  gizmos = std::make_unique<SceneGizmos>(this);
  rasterGizmos = std::make_unique<SceneRasterGizmosManager>(this, devices, cameras[0]->renderWidth,
                                                            cameras[0]->renderHeight);
  // The gizmos keep a pointer to the scene's own table, so clear() empties that table in place.
  rasterGizmos->objects = &objects;

  liveLinkSceneLoaded = false;
  liveLink = std::make_unique<LiveLinkServices>(hub ? hub->pluginManager : nullptr);

  stringManager.reset(ZUtils::newDefaultStringManager());
  exportNodeNameAttr = stringManager->intern("ZORV_EXPORT_NODE_NAME");
}

// clear() runs first because it still uses the managers, the gizmos, the live link and the
// top-level structure. The entries under this scene's id are then taken out of the shared managers
// before the owned helpers go.
Scene::~Scene() {
  clear(0);
  // The interned name goes back while its string manager still exists.
  if (stringManager && exportNodeNameAttr.id != 0) stringManager->release(exportNodeNameAttr.id);
  stringManager.reset();
  for (int32_t d = 0; d < devices.count; ++d) devices[d]->setShadowRayRequirement(sceneId, -1, d);
  if (textureManager) textureManager->removeMinMip(uint32_t(sceneId));
  if (materialManager) materialManager->setSceneRendererOptions(sceneId, nullptr);
  liveLink.reset();
  gizmos.reset();
  asyncTaskManager.reset();
  rasterGizmos.reset();
  tlas.reset();
}

// Builds the structure on the first call and returns the same one afterwards. clear() empties it
// without replacing it, so the pointer holds until the scene is destroyed.
TLASWrapper* Scene::createMainTLAS() {
  if (!tlas) {
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", threadManager, materialManager,
                                         &movingInstanceIds);
    // Instances count their materials' uses there: only used materials upload their textures.
    tlas->materialRecords = materialManager;
  }
  return tlas.get();
}

void Scene::flushDeviceCommands() {
  for (Device* device : devices)
    if (device->directWrapper) device->directWrapper->waitForIdle();
}

void Scene::releaseDeferredObjects() {
  // The devices' deferred objects are released with their command slots.
  for (Device* device : devices)
    if (device->directWrapper) device->directWrapper->waitForIdle();
}

// Deletes an object unless it is a light: clearLights() deletes those, and a second delete here
// would free them twice.
void Scene::destroyApplicationObject(MovableObject* object) {
  if (!object) return;
  if (object->kind == kObjectLight) {
    // Lights belong to the light table.
    return;
  }
  delete object;
}

// Returns the scene to its empty condition and stores `state` as the load state. The order
// matters: GPU work finishes first, objects and lights go while the tables they refer to are still
// filled, and materials, animation and graph follow.
void Scene::clear(int state, ZUtils::ProgressCallback* progress, ToviraCore* /*core*/) {
  // Work recorded for the old scene and not yet submitted (a structure
  // build's copies) runs now, while its resources live: submitted after the
  // clear freed them, it would write into freed memory.
  for (Device* device : devices)
    if (device->directWrapper) device->directWrapper->execute();
  // Waits for the work just submitted, so that no buffer freed below is still in use by a GPU.
  flushDeviceCommands();
  if (progress) {
    progress->setText("Clearing previous scene data...");
    progress->setTotal(1);
    progress->setProgress(0);
  }
  ZUtils::Timer timer;

  for (DeviceData& data : deviceData) data.multimatteBuffers.freeMem();
  setPathTables(nullptr, 0, nullptr, 0);  // the lights and materials of the previous scene
  if (liveLink && liveLink->liveLink2) liveLink->liveLink2->stopSettingsListener();

  // Application objects other than lights go with their track lists.
  objects.releaseMovableObjects(animation);

  pendingProceduralObjects.clear();
  movedObjects.clear();
  instanceGroups.clear();
  // Live-link groups and structure bookkeeping name what the clear drops.
  freeGroupIds.setCount(0);
  liveGroupCount = 0;
  nextGroupId = 0;
  currentGroupId = -1;
  currentGroupPlugin = nullptr;
  groupPlugins.clear();
  pendingBLASReleases.clear();
  geometryPluginBLASes.clear();
  blasGeometryPlugins.clear();
  queuedGeometryLoads.setCount(0);
  freeRemovalRequests();
  instanceAnimDestinations.clear();
  assetsByPath.clear();
  assetsById.clear();
  liveLinkAsset.reset();
  mainAsset.reset();

  // Deleting a light removes its instance, its object table entry, its tracks and its material
  // use, so this must precede the clearing of the top-level structure, the objects, the animation
  // and the materials.
  clearLights();

  changedMaterials.clear();
  displacementMaterials.clear();
  displacedBLASes.clear();
  changedDisplacementGraphs.clear();
  displacementPending = true;
  animatedMeshCaches.clear();
  animatedLightTextures.clear();
  animatedLightTextureMaterials.clear();

  if (tlas) tlas->clear();
  // The unit meshes and the sun went with the structures and the lights.
  unitLightRect = nullptr;
  unitSpheres.clear();
  sunLight = nullptr;
  sunEnabled = false;
  multiMattesNode = kInvalidMovableUID;
  geometryDescriptors.reset();  // keyed by structures the clear just dropped

  movingInstanceIds.clear();
  for (DeviceData& data : deviceData) {
    data.sceneDescriptorHeap = nullptr;
    data.addedBLASCount = 0;
    data.multimatteData = GpuBuffer();
  }
  // A new main scene starts without heaps, as the device records do.
  for (SceneDescriptorHeap::DeviceHeaps& heaps : descriptorHeaps.perDevice) heaps.heap = nullptr;
  descriptorHeaps.stamps = SceneHeapStamps();
  m_multimatteRecords.clear();
  textureStamp = shadingGraphStamp = materialStamp = 0;
  nextAssetId = 0;
  loadStatistics.reset();
  animatedGeometry.clear();
  animatedBLASes.clear();
  objectTreeMode = true;
  keepPivots = false;
  loadingContextFlags = 0;
  passCounter = 0;

  // Keeps the first camera with its settings, so that index 0 set below stays valid.
  cameras.resize(1);
  currentCamera = 0;
  framedCameras.clear();

  selection.clear();
  objectsEditable = true;
  liveLinkReadOnly = false;
  objects.clear();
  activeObject = kInvalidMovableUID;
  for (int i = 0; i < 3; ++i) {
    // An inverted box stands for empty: the first point, say 5, becomes both minimum and maximum
    // when the box is grown by it.
    boundsMin[i] = 1e20f;
    boundsMax[i] = -1e20f;
  }
  if (rasterGizmos) rasterGizmos->clearLightSelection();

  std::fill(std::begin(hostInfo), std::end(hostInfo), 0);
  environmentColorCorrection = ColorCorrection();
  liveLinkSceneLoaded = false;

  // The graphs belong to the manager, which outlives the scene.
  deleteFogGraphs();

  // The materials and their graphs outlive the scene: the scene's go now,
  // with their tracks, so that no list of theirs outlives the set's clear.
  if (materialManager) materialManager->clearScene(sceneId);
  animation.clear();
  animatedInstanceTracks.clear();
  animation.playbackRate = 0.0;
  graph.clear();
  environmentImage.release();

  loadState = state;
  releaseDeferredObjects();
  // The timer value is in microseconds, so 2500000 prints as 2.50s.
  logInfo(&logHandler, "Scene cleared in %.2fs.", double(timer.elapsed(2)) * 1e-6);
}

// Acts only in load state 1. clear(2) moves the state on, so a second call returns at once; the
// two tables show memory use before and after.
void Scene::freeBrokenScene() {
  if (loadState != 1) return;
  printMemoryTable();
  logInfo(&logHandler, "Freeing memory of broken scene...");
  clear(2);
  printMemoryTable();
}

// Reports the first device's adapter only, node 0. The local segment is the dedicated memory, the
// non-local one the shared system memory.
void Scene::printMemoryTable() {
  if (devices.count == 0 || !devices[0]->adapter) return;
  DXGI_QUERY_VIDEO_MEMORY_INFO local{};
  DXGI_QUERY_VIDEO_MEMORY_INFO shared{};
  devices[0]->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local);
  devices[0]->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &shared);
  printVideoMemoryInfo("Process Dedicated | ", &local);
  printVideoMemoryInfo("Process Shared    | ", &shared);
}

// Returns the cached asset when the path is already known, without using up an id. A null path and
// an empty one share the same key.
std::shared_ptr<Scene::LoadedAsset> Scene::createLoadedAsset(const char* path) {
  const std::string key = path ? path : "";
  if (auto it = assetsByPath.find(key); it != assetsByPath.end()) return it->second;
  auto asset = std::make_shared<LoadedAsset>();
  asset->hub = hub;
  asset->path = key.c_str();
  asset->assetId = nextAssetId++;
  asset->sceneId = sceneId;
  asset->local = !liveLinkSceneLoaded;
  assetsByPath[key] = asset;
  assetsById[asset->assetId] = asset;
  return asset;
}

// Registers the asset by id only. Each call makes a new one, even for a repeated path, and an
// asset cached under that path stays in place.
std::shared_ptr<Scene::LoadedAsset> Scene::createNestedAsset(const char* path) {
  auto asset = std::make_shared<LoadedAsset>();
  asset->hub = hub;
  asset->path = path ? path : "";
  asset->assetId = nextAssetId++;
  asset->sceneId = sceneId;
  asset->local = !liveLinkSceneLoaded;
  assetsById[asset->assetId] = asset;
  return asset;
}

// Becomes the scene's live-link asset and takes over the path entry of any asset with the same
// name; an earlier one remains reachable by its id.
std::shared_ptr<Scene::LoadedAsset> Scene::createLiveLinkAsset(const char* liveLinkFileName) {
  auto asset = std::make_shared<LoadedAsset>();
  asset->hub = hub;
  asset->path = (liveLinkFileName && liveLinkFileName[0]) ? liveLinkFileName : "<live link>";
  asset->assetId = nextAssetId++;
  asset->sceneId = sceneId;
  asset->liveLink = liveLink.get();
  asset->local = false;
  liveLinkAsset = asset;
  assetsByPath[asset->path.ptr()] = asset;
  assetsById[asset->assetId] = asset;
  return asset;
}

// Places the camera so that the box fits, and remembers the placement for setResolution(). The
// aspect ratio comes from the output size, else from the camera's render size, else it is 1.
// Nothing is recorded when frameBox() fails.
void Scene::frameCamera(const std::shared_ptr<CameraParams>& camera, const ZUtils::Vector& lo,
                        const ZUtils::Vector& hi) {
  if (!camera) return;
  const float aspect = outputHeight > 0 && outputWidth > 0 ? float(outputWidth) / float(outputHeight)
                       : camera->renderHeight > 0 ? float(camera->renderWidth) / float(camera->renderHeight)
                                                  : 1.0f;
  if (!camera->frameBox(lo, hi, aspect)) return;
  // One box serves all framed cameras: the last one framed here is used for each of them on a
  // resize.
  framedMin = lo;
  framedMax = hi;
  // Stores the resulting transform, by which a later resize tells whether the camera was moved
  // since.
  framedCameras.push_back({camera, camera->transform});
}

// Gives every camera the new render size and fits the framed, unmoved ones to the new output
// aspect.
void Scene::setResolution(int renderWidth, int renderHeight, int outWidth, int outHeight) {
  outputWidth = outWidth;
  outputHeight = outHeight;
  // Output pixels per render pixel: output width 1920 with render width 960 gives 2.
  const float ratio = renderWidth > 0 ? float(outWidth) / float(renderWidth) : 1.0f;
  for (auto& camera : cameras) {
    camera->renderWidth = renderWidth;
    camera->renderHeight = renderHeight;
    camera->outputToRenderRatio = ratio;
    camera->changed = 1;
  }
  // Zero marks an unusable output size and makes the loop below skip every camera.
  const float aspect = outHeight > 0 ? float(outWidth) / float(outHeight) : 0.0f;
  for (FramedCamera& framed : framedCameras) {
    const std::shared_ptr<CameraParams> camera = framed.camera.lock();
    // A camera the user moved keeps its place.
    if (!camera || !(camera->transform == framed.placed) || !(aspect > 0.0f)) continue;
    // Storing the new transform keeps the camera recognisable as unmoved at the next resize.
    if (camera->frameBox(framedMin, framedMax, aspect)) framed.placed = camera->transform;
  }
  gizmos->setResolution(outWidth, outHeight, ratio);
  rasterGizmos->setViewportSize(outWidth, outHeight);
}

// Lights.

int32_t Scene::allocateLight(bool resetDefaults) {
  ++liveLightCount;
  int32_t slot;
  if (freeLightIndices.count > 0) {
    slot = freeLightIndices[freeLightIndices.count - 1];
    freeLightIndices.removeLast();
    highestLightIndex = std::max(highestLightIndex, slot);
  } else {
    slot = nextLightIndex++;
    // New slots only count upwards, so this one is above all earlier ones. Deleting a light does
    // not lower the value; clearLights() resets it.
    highestLightIndex = slot;
  }
  // Fills the table up to the slot, which keeps each light's slotIndex equal to its position.
  while (lights.size() <= size_t(slot)) {
    auto* light = new LightEx(this, resetDefaults);
    light->slotIndex = int32_t(lights.size());
    lights.push_back(light);
  }
  lights[size_t(slot)]->deleted = false;
  return slot;
}

// Enters the light in the object table under its id and links that object to the light list in the
// graph. The lights are marked dirty even when the light has no object.
void Scene::registerLight(LightEx* light) {
  if (!light) return;
  // A light without an object (a copy not yet placed) has no graph node.
  if (light->id >= 0) {
    objects.setMovableObject(light->id, light);
    graph.connect({Graph::kObjectNode, light->id}, {Graph::kLightListNode, 0}, 0);
  }
  lightsDirty = true;
}

// Returns null for an index out of range. A deleted light is still returned, so callers that need
// a live one must test its `deleted` flag.
LightEx* Scene::lightAt(int32_t lightIndex) const {
  if (lightIndex < 0 || size_t(lightIndex) >= lights.size()) return nullptr;
  return lights[size_t(lightIndex)];
}

// Empties a light's slot for reuse and returns the mesh it used, after filterUnitMesh(), or null.
// The LightEx itself stays in the table, flagged as deleted. That flag turns a second call away,
// which would otherwise put the slot on the free list twice.
BLASWrapper* Scene::deleteLight(int32_t lightIndex) {
  LightEx* light = lightAt(lightIndex);
  if (!light || light->deleted) return nullptr;
  BLASWrapper* mesh = nullptr;
  if (light->geometryInstance >= 0) mesh = removeInstance(light->geometryInstance);
  // Falls back to the light's own mesh when there was no instance or its removal returned none.
  if (!mesh) mesh = light->mesh;
  mesh = filterUnitMesh(mesh);
  if (light == sunLight) {
    sunLight = nullptr;
    sunEnabled = false;
    if (rendererOptions && rendererOptions->env_has_sun) rendererOptions->env_has_sun->setValue(Variant(false));
  }
  // Reads the light's texture material number, so it comes before reset().
  releaseLightTextureMaterial(light);
  // The entry is emptied only if it still holds this light; another object may have taken the id.
  if (light->id >= 0 && objects.getMovableObject(light->id) == light)
    objects.setMovableObject(light->id, nullptr);
  light->reset();
  light->id = kInvalidMovableUID;
  light->mesh = nullptr;
  light->meshDirty = false;
  light->deleted = true;
  animatedLightTextures.erase(lightIndex);  // the slot goes to the next light
  if (auto it = lightTrackLists.find(lightIndex); it != lightTrackLists.end()) {
    // The list lives inside the map entry, so it is destroyed before the entry is erased.
    animation.destroyList(&it->second);
    lightTrackLists.erase(it);
  }
  freeLightIndices.append(lightIndex);
  --liveLightCount;
  lightsDirty = true;
  return mesh;
}

// Deletes the live lights through deleteLight() first, for its side effects, then frees every
// LightEx, including those already flagged. The slots that the first loop put on the free list are
// dropped, and numbering restarts at 0.
void Scene::clearLights() {
  for (LightEx* light : lights)
    if (!light->deleted) deleteLight(light->slotIndex);
  for (LightEx* light : lights) delete light;
  lights.clear();
  freeLightIndices.setCount(0);
  liveLightCount = 0;
  nextLightIndex = 0;
  highestLightIndex = -1;
  lightTrackLists.clear();
  lightTextureMap.clear();
  animatedLightTextures.clear();
  animatedLightTextureMaterials.clear();
  sunLight = nullptr;
}

// Drops one use of the light's texture material. The lookup entries go only when no use is left or
// the material no longer exists.
void Scene::releaseLightTextureMaterial(LightEx* light) {
  if (!light || light->textureMaterialId == kInvalidMaterialIndex) return;
  const int32_t number = light->textureMaterialId;
  // Cleared before anything else, so that a repeated call cannot count the same use down twice.
  light->textureMaterialId = kInvalidMaterialIndex;
  // The light stores the bitwise complement of the manager's index: -6 names material 5.
  MaterialManager::MaterialEx* material = materialManager ? materialManager->getMaterial(~number) : nullptr;
  if (material) {
    const int32_t before = material->useCount;
    materialManager->addMaterialUse(~number, -1);
    // Marks the set of used materials as changed when the last use goes: from 1 to 0 does so, from
    // 2 to 1 does not.
    if (before == 1 || before == 0) materialManager->usedDirty = true;
    if (material->useCount > 0) return;  // still another light's
  }
  lightTextureMap.erase(number);
  animatedLightTextureMaterials.erase(number);
}

// Removal requests.

Scene::GeneratedGeometryRecord* Scene::newRemovalRequest(int32_t instanceId, int32_t lightIndex, MovableUID objectId) {
  GeneratedGeometryRecord* node = m_freeRequests;
  if (node) {
    m_freeRequests = node->next;
  } else {
    if (m_requestBlocks.empty() || m_requestBlockUsed == kRequestBlockSize) {
      m_requestBlocks.push_back(std::make_unique<GeneratedGeometryRecord[]>(kRequestBlockSize));
      m_requestBlockUsed = 0;
    }
    node = &m_requestBlocks.back()[size_t(m_requestBlockUsed++)];
  }
  *node = {instanceId, lightIndex, objectId, nullptr, -1};
  ++m_requestsInUse;
  return node;
}

// Pushes the record onto the front of the free list, so it is the next one handed out. This
// overwrites `next`, so a caller walking a chain must read it beforehand.
void Scene::returnGeneratedGeometryRecord(GeneratedGeometryRecord* node) {
  node->next = m_freeRequests;
  m_freeRequests = node;
  --m_requestsInUse;
}

// Frees all blocks at once, which invalidates every record still held elsewhere. The free list
// points into those blocks and so must be emptied with them.
void Scene::freeRemovalRequests() {
  m_requestBlocks.clear();
  m_requestBlockUsed = 0;
  m_freeRequests = nullptr;
  m_requestsInUse = 0;
}

}  // namespace zvdx
