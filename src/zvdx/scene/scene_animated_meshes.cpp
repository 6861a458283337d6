// Following the animation time in everything read per frame (image
// sequences, animated light textures, mesh caches), and the queue of
// structures whose displacement must be recomputed.
#include <algorithm>
#include <cmath>
#include <vector>

#include "utils/core/animation_frame.h"
#include "utils/core/error_code.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

// Refreshes the displacement queue for the current view. Structures are collected only when there
// is an acceleration structure and the current camera index names an existing camera, but the
// pending flag is raised in either case. updateAnimatedMeshes calls this before its early return,
// so it also runs for scenes without animation.
void Scene::updateDisplacementView() {
  if (tlas && currentCamera >= 0 && size_t(currentCamera) < cameras.size() &&
      cameras[size_t(currentCamera)]) {
    const CameraParams& camera = *cameras[size_t(currentCamera)];
    // The angle one pixel spans horizontally.
    const float pixelAngle =
        camera.fov * float(M_PI / 180.0) / float(camera.renderWidth > 0 ? camera.renderWidth : 1);
    // The angle is in radians: a 90 degree field of view across 1920 pixels gives 1.5708 / 1920,
    // about 0.00082. A width of zero or less counts as 1, which avoids a division by zero.
    tlas->collectDisplacementUpdates(camera.transform, pixelAngle, displacedBLASes);
  }
  displacementPending = true;
}

// A quiet call queues the structure without raising the pending flag; it never lowers a flag that
// is already up. Null is ignored, and the table is keyed by structure, so queuing one twice leaves
// a single entry.
void Scene::queueDisplacementUpdate(BLASWrapper* blas, bool quiet) {
  if (!blas) return;
  displacedBLASes.findOrInsert(blas, 0);
  if (!quiet) displacementPending = true;
}

// Replaces the contents of the list with the queued structures. The queue itself is left as it
// was.
void Scene::collectDisplacementUpdates(ZUtils::Table<BLASWrapper*>& out) {
  out.setCount(0);
  for (auto it = displacedBLASes.begin(); it != displacedBLASes.end(); ++it) out.append(it.key());
}

// The time handed on is a frame number, not seconds. Structures the plug-in creates gather in the
// shared load data, from which updateAnimatedMeshes later takes them for upload and building.
BLASWrapper* Scene::loadGeometry(MeshCacheGeometry& plugin, LoadTempData& temp, float time,
                                 const LoadedAsset& asset) {
  return plugin.loadFrame(*this, time, asset.assetId, temp.newBLASes);
}

BLASWrapper* GeomMeshFileFrames::loadFrame(Scene& scene, float frame, int32_t assetId,
                                           ZUtils::Table<BLASWrapper*>& newBLASes) {
  std::shared_ptr<Scene::LoadedAsset> asset;
  // The map is keyed by path, so finding an id takes a scan. The shared pointer holds the asset
  // for the length of the load; it stays null when no asset has this id.
  for (const auto& [path, loaded] : scene.assetsByPath)
    if (loaded && loaded->assetId == assetId) asset = loaded;
  Scene::LoadTempData temp;
  temp.partsMask = 6;
  temp.asset = asset;
  ZUtils::ErrorCode error;
  Scene::LoadGeometryResult result;
  // New structures go straight to the caller's list through the result, not into the temporary
  // load data above.
  result.blases = &newBLASes;
  result.error = &error;
  BLASWrapper* blas = scene.loadGeometry(m_plugin, temp, double(frame), asset, result, nullptr);
  if (!blas && error) logWarning(&logHandler, "A frame of a mesh file cannot be loaded: %s", error.record()->message);
  return blas;
}

// Loads by path alone, so the asset id is not used. The file's time mapping is set on the
// parameters here, since such a cache has no animation settings of an asset to follow.
BLASWrapper* MeshPathFrames::loadFrame(Scene& scene, float frame, int32_t, ZUtils::Table<BLASWrapper*>& newBLASes) {
  Scene::GeomMeshFileParams params;
  params.anim_type = 1;  // once: past its last sample the file keeps it
  params.time = double(frame);
  ZUtils::ErrorCode error;
  Scene::LoadGeometryResult result;
  result.blases = &newBLASes;
  result.error = &error;
  BLASWrapper* blas = scene.loadZVMesh(m_path.c_str(), params, result, m_uvChannel, DisplacementParams());
  if (!blas && error) logWarning(&logHandler, "A frame of a mesh file cannot be loaded: %s", error.record()->message);
  return blas;
}

void Scene::reloadLightTexture(LightEx& light, const AnimatedLightTexture& texture) {
  // Both flags are set ahead of the early returns, so the light's record is marked dirty even if
  // it has no material or its bitmaps did not change.
  light.gpuRecordDirty[0] = light.gpuRecordDirty[1] = true;
  const int32_t material = light.textureMaterialId;
  // Light materials are stored as the bitwise complement of the manager's index: an id of -4
  // stands for index 3.
  MaterialManager::MaterialEx* ex = materialManager && material != kInvalidMaterialIndex
                                        ? materialManager->getMaterial(~material)
                                        : nullptr;
  if (!ex) return;
  const LoadedAsset* asset = nullptr;
  for (const auto& [path, loaded] : assetsByPath)
    if (loaded && loaded->assetId == texture.assetId) asset = loaded.get();
  MaterialContext context;
  context.sceneId = sceneId;
  context.assetIndex = texture.assetId;
  context.pathResolver = asset ? asset->pathResolver : nullptr;
  if (asset) context.framesPerSecond = asset->frameRate;
  bool changed = false;
  // The loop does not stop at the first change, because each graph has to move to the new frame.
  for (ShadingGraph* graph : ex->graphs)
    if (graph && graph->refreshAnimatedTextures(&context, texture.frame)) changed = true;
  if (!changed) return;
  // The new frame's bitmaps go up, then the light's texture is baked from them.
  materialManager->needsUpload = true;
  lightTextureMap.erase(material);
  lightTexturesDirty = true;
}

// Removes a structure that no instance shows any more. The caller must have checked the use count,
// and the acceleration structure must exist. The record supplies the material and paths for the
// clean-up, so removal from the acceleration structure comes last.
void Scene::deleteUnusedFrame(BLASWrapper* blas) {
  const TLASWrapper::BLASRecord* record = tlas->getBLASRecord(blas);
  if (!record) return;
  displacedBLASes.erase(blas);
  const int32_t material = record->source.displacementMaterial;
  // The entry is dropped only while it still points at this structure. A newer frame may have
  // registered itself under the same material, and its entry has to survive.
  if (const auto it = displacementMaterials.find(material);
      it != displacementMaterials.end() && it.value() == blas)
    displacementMaterials.erase(material);
  // Only the frame leaves its mesh file's list; the asset stays loaded.
  const ZUtils::CharString assetPath = record->source.sourceAssetPath;
  if (const auto asset = assetsByPath.find(assetPath.ptr() ? assetPath.ptr() : "");
      !assetPath.isEmpty() && asset != assetsByPath.end() && asset->second) {
    const ZUtils::CharString meshFile = record->source.meshFilePath;
    auto& files = asset->second->meshFiles;
    if (const auto file = files.find(meshFile.ptr() ? meshFile.ptr() : ""); file != files.end()) {
      // A file whose last structure is gone loses its entry too, so no empty lists stay behind.
      std::erase(file->second, blas);
      if (file->second.empty()) files.erase(file);
    }
  }
  tlas->removeBLAS(blas);
}

// Copies the mesh file's time mapping into a record keyed by instance. A second call for the same
// instance replaces the first record.
void Scene::trackMeshFileFrames(int32_t instance, Plugin* geometry, int32_t assetId,
                                const AnimationSettings& anim) {
  AnimatedMeshCache cache;
  cache.plugin = std::make_shared<GeomMeshFileFrames>(geometry);
  cache.assetId = assetId;
  cache.remapTime = anim.timeOverride != 0;
  cache.speed = anim.speed;
  cache.mode = anim.type;
  cache.offset = float(anim.offset);
  cache.startFrame = anim.start;
  cache.length = anim.length;
  animatedMeshCaches[instance] = std::move(cache);
}

// Brings everything read per frame to the given time in seconds: bitmaps, light textures, then
// mesh caches. With a list passed in, new structures are handed to the caller, who has to upload
// and build them; without one they are built here. The return value tells only whether animated
// bitmaps were updated, not whether a mesh was replaced.
bool Scene::updateAnimatedMeshes(double time, ZUtils::Table<BLASWrapper*>* newBLASes) {
  updateDisplacementView();
  const bool animatedTextures = materialManager && materialManager->animatedMaterialCount() > 0;
  if (!animatedTextures && animatedLightTextureMaterials.count() == 0 && animatedLightTextures.empty() &&
      changedMaterials.count() == 0 && animatedMeshCaches.empty())
    return false;

  ZUtils::Timer timer;
  flushDeviceCommands();

  // Indexes the assets by id once, so the lights and caches below need no scan of their own.
  std::unordered_map<int32_t, const LoadedAsset*> assets;
  MaterialManager::ContextMap contexts;
  for (const auto& [path, asset] : assetsByPath)
    if (asset && asset->assetId >= 0) {
      assets[asset->assetId] = asset.get();
      MaterialContext& context = contexts[asset->assetId];
      context.sceneId = sceneId;
      context.assetIndex = asset->assetId;
      context.pathResolver = asset->pathResolver;
      context.framesPerSecond = asset->frameRate;
    }

  const bool result = materialManager && materialManager->updateAnimatedBitmaps(time, contexts);

  // The next per-frame update bakes these light textures again.
  for (int32_t material : animatedLightTextureMaterials) {
    lightTextureMap.erase(material);
    lightTexturesDirty = true;
  }

  for (auto& [lightIndex, texture] : animatedLightTextures) {
    LightEx* light = lightAt(lightIndex);
    const auto asset = assets.find(texture.assetId);
    if (!light || light->deleted || asset == assets.end()) continue;
    texture.frame = animatedTextureFrame(asset->second->frameRate, time);
    reloadLightTexture(*light, texture);
    lightsDirty = true;
  }

  ZUtils::Table<BLASWrapper*> localNew;
  std::vector<ZUtils::ZorvScene*> readScenes;
  if (!animatedMeshCaches.empty() && tlas) {
    LoadTempData temp;
    temp.partsMask = 6;
    temp.asset = liveLinkAsset ? liveLinkAsset : mainAsset;
    ZUtils::HashSet<BLASWrapper*> released;
    // Seconds become scene frames: at 24 frames per second, 2.5 seconds is frame 60.
    const float sceneFrame = float(animation.fps * time);
    for (auto& [instanceId, cache] : animatedMeshCaches) {
      const auto asset = assets.find(cache.assetId);
      // A negative asset id is valid here and marks a cache without an asset. Only a non-negative
      // id that is not found causes a skip.
      if ((cache.assetId >= 0 && asset == assets.end()) || !cache.plugin || !tlas->getInstance(instanceId)) continue;
      float t = sceneFrame;
      if (cache.remapTime)
        t = float(ZUtils::computeAnimationFrame(t, cache.mode, cache.startFrame, cache.length, cache.offset,
                                                cache.speed));
      BLASWrapper* blas = cache.assetId >= 0 ? loadGeometry(*cache.plugin, temp, t, *asset->second)
                                             : cache.plugin->loadFrame(*this, t, -1, temp.newBLASes);
      // Noted before the null check, so a plug-in scene whose read failed still has its parameter
      // caches cleared. Several caches may share one scene, which is listed once.
      if (ZUtils::ZorvScene* read = cache.plugin->sourceScene();
          read && std::find(readScenes.begin(), readScenes.end(), read) == readScenes.end())
        readScenes.push_back(read);
      // When nothing could be read, the instance keeps showing its previous frame.
      if (!blas) continue;
      BLASWrapper* previous = tlas->replaceInstanceBLAS(instanceId, blas, nullptr, 0, true);
      if (previous && tlas->getBLASUseCount(previous) == 0) released.insert(previous);
      if (liveLinkSceneLoaded) {
        const MovableUID object = objects.findObjectByInstance(instanceId);
        if (object != kInvalidMovableUID) markObjectChanged(object);
      }
    }
    // A later cache may have moved onto a structure an earlier one left.
    for (BLASWrapper* blas : released)
      if (tlas->getBLASUseCount(blas) == 0) deleteUnusedFrame(blas);
    ZUtils::Table<BLASWrapper*>& target = newBLASes ? *newBLASes : localNew;
    for (BLASWrapper* blas : temp.newBLASes) target.append(blas);
  }

  // A changed material that drives displacement puts its structure back in the queue, even if no
  // mesh moved.
  for (int32_t material : changedMaterials) {
    const auto it = displacementMaterials.find(material);
    if (it == displacementMaterials.end() || !it.value()) continue;
    displacedBLASes.findOrInsert(it.value(), 0);
    displacementPending = true;
  }

  // Tasks are waited for first, so the objects released next are not dropped while one is still
  // running.
  if (asyncTaskManager) asyncTaskManager->waitForAll(nullptr);
  releaseDeferredObjects();
  for (ZUtils::ZorvScene* read : readScenes) clearZorvSceneParamCaches(read);

  if (!newBLASes && localNew.count > 0) {
    uploadGeometry(localNew);
    subdivideGeometry(localNew);
    // Displaced structures wait for the displacement pass to be built.
    ZUtils::HashSet<BLASWrapper*> waiting;
    for (auto it = displacedBLASes.begin(); it != displacedBLASes.end(); ++it) waiting.insert(it.key());
    ZUtils::ErrorCode error;
    tlas->buildAndCompactBLASes(error, localNew, &waiting);
    // A failed build is recorded in the load state; the update still runs to its end.
    if (error) {
      loadState = 1;
      flushDeviceCommands();
    }
  }

  logDebug(&logHandler, "Updating animated meshes and image sequences took %.2f seconds.",
           double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
  return result;
}

}  // namespace zvdx
