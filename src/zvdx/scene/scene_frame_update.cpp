// The scene's once-per-frame GPU update: the order of the work, which flag
// triggers which step and what is reported back to the core; and its two
// neighbours, the timed procedural update and the animation time.
#include <vector>

#include "utils/core/timer.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_frame_update_hooks.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

int Scene::tlasUpdateState() const {
  if (!tlas) return 0;
  if (tlas->blasSetChanged) return 4;
  if (tlas->needsRebuild) return 3;
  if (tlas->blasRefitted) return 2;
  if (tlas->dirtyMap().count() > 0) return 1;
  return 0;
}

bool Scene::updateGPU(bool& changed) {
  bool result = false;
  const auto report = [&] {
    result = true;
    changed = true;
  };

  // Shading graphs and materials.
  ZUtils::HashSet<int32_t> changedMaterialKeys;
  bool materialManagerDirty = false;
  if (sceneMaterialsNeedUpload(*this, materialManagerDirty)) {
    changedDisplacementGraphs.clear();
    std::vector<int32_t> lightTextureGraphs;
    bool materialsNeedUpload = false;
    if (!sceneUploadShadingGraphs(*this, materialManagerDirty, lightTextureGraphs, materialsNeedUpload))
      loadState = 1;
    for (int32_t graph : lightTextureGraphs) {
      lightTextureMap.erase(graph);
      lightTexturesDirty = true;
    }
    for (auto it = changedDisplacementGraphs.begin(); it != changedDisplacementGraphs.end(); ++it) {
      const auto found = displacementMaterials.find(it.key());
      if (found == displacementMaterials.end()) continue;
      BLASWrapper* blas = found.value();
      if (blas && tlas && tlas->isBLASRegistered(blas)) displacedBLASes[blas] = 1;
    }
    if ((materialManagerDirty || materialsNeedUpload) && !sceneUploadMaterials(*this, changedMaterialKeys))
      loadState = 1;
    report();
  }

  // Heap refill, the timed procedural update, then the material changes on the objects.
  sceneRefillDescriptorHeapIfNeeded(*this);
  if (updateProceduralObjectsTimed()) report();
  const bool heapRebuildFromMaterials = sceneApplyMaterialChanges(*this, changedMaterialKeys);
  bool heapRebuild = heapRebuildFromMaterials;

  // Dirty light textures bake again; changed lights are rebuilt and the heap refilled.
  if (lightTexturesDirty) {
    sceneBakeLightTextures(*this);
    lightTexturesDirty = false;
  }
  if (lightsDirty) {
    sceneRebuildLights(*this, timeChanged);
    sceneFillDescriptorHeap(*this);
    report();
    lightsDirty = false;
  }

  // Displaced structures wait for the displacement pass to be allowed.
  if (displacedBLASes.count() > 0 && displacementPending) {
    ZUtils::Table<BLASWrapper*> list;
    collectDisplacementUpdates(list);
    if (!sceneDisplaceStructures(*this, list)) {
      loadState = 1;
      flushDeviceCommands();
    }
  }

  // Moving-instance ids follow animation and instance changes: the records
  // copied here, before the instances take this update's transforms, are
  // where the instances stood for the frame before.
  int state = tlasUpdateState();
  const bool dirtyInstances = tlas && tlas->dirtyMap().count() > 0;
  if ((sceneAnimated && timeChanged) || (state != 0 && (state != 2 || dirtyInstances))) {
    if (!movingInstanceIds.update()) loadState = 1;
    movingIdsActive = true;
    // A changed instance set replaces buffers the GPU may still read.
    if (state >= 3) releaseDeferredObjects();
  } else if (movingIdsActive) {
    // One more refresh so the previous-frame positions catch up.
    if (!movingInstanceIds.update()) loadState = 1;
    movingIdsActive = false;
  }

  // Dirty instances only update the top-level structure; any structure change rebuilds it.
  if (state == 1) {
    if (tlas->scheduleUpdateTLASAndInstanceData()) report();
  } else if (state >= 2) {
    if (!tlas->scheduleBuildTLAS()) loadState = 1;
    if (state == 4) heapRebuild = true;
    if (state == 3) sceneFillDescriptorHeap(*this);
    if (state >= 3) report();
  }

  // A new time reports a moved camera and refreshes the selection's gizmos.
  if (timeChanged) {
    timeChanged = false;
    if (animationContext.cameraChanged) result = true;
    animationContext.cameraChanged = 0;
    if ((result || state == 2) && gizmos && selection.count() > 0) {
      if (!sceneGizmosDragging(*this)) gizmos->updateFromSelection();
      gizmos->changed = true;
    }
  }

  // Heap and shader-table rebuild, time-dependent graphs, the shadow-ray buffers.
  if (heapRebuild) sceneRecreateDescriptorHeapAndShaderTables(*this);
  if (timeDependentGraphs) {
    report();
    timeDependentGraphs = false;
  }
  if (shadowRayBuffersDirty) {
    updateShadowRayBuffers();
    sceneFillDescriptorHeap(*this);
  }
  return result;
}

bool Scene::updateProceduralObjectsTimed() {
  if (!liveLinkSceneLoaded && (movedObjects.count() > 0 || pendingProceduralObjects.count() > 0) &&
      proceduralWasSlow && proceduralSkipCallback && proceduralSkipCallback(proceduralSkipUserData))
    return false;

  ZUtils::Timer timer;
  std::vector<MovableUID> targets;
  for (MovableUID id : movedObjects) {
    targets.clear();
    sceneConnectedProceduralTargets(*this, id, targets);
    for (MovableUID target : targets) pendingProceduralObjects.insert(target);
  }
  movedObjects.clear();
  if (pendingProceduralObjects.count() == 0) return false;

  std::vector<BLASWrapper*> buildList;
  for (MovableUID id : pendingProceduralObjects) sceneUpdateProceduralObject(*this, id, buildList);
  if (!buildList.empty() && !sceneBuildProceduralStructures(*this, buildList)) {
    loadState = 1;
    flushDeviceCommands();
  }
  pendingProceduralObjects.clear();

  const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (ms >= proceduralSlowMs) {
    if (ms > 1000)
      logWarning(&logHandler, "Procedural objects updated in %d ms.", int(ms));
    else
      logInfo(&logHandler, "Procedural objects updated in %d ms.", int(ms));
    proceduralWasSlow = true;
  } else {
    proceduralWasSlow = false;
  }
  return true;
}

void Scene::setAnimationTime(double time, uint32_t flags, void (*callback)(void* userData, int changed),
                             void* userData) {
  const uint32_t categories = flags & 0xFFu;
  if (sceneEvaluateAnimation(*this, time, flags)) timeChanged = true;
  if (animationContext.cameraSettingsChanged) {
    if (!cameras.empty()) currentCameraParams()->updateFov();
    if (callback) callback(userData, 0);
    animationContext.cameraSettingsChanged = 0;
  }
  currentTime = time;
  // Cameras alone leave the shading graphs' frame as it is.
  if (categories == 1) return;
  const float frame = float(time * animation.fps);
  if (frame != animationFrame) {
    animationFrame = frame;
    if (sceneHasTimeDependentGraphs(*this)) timeDependentGraphs = true;
  }
}

}  // namespace zvdx
