// What follows every load: geometry upload, subdivision and bottom-level
// builds of the new structures, and the closing batch step with the
// top-level build, the material uploads and the memory report.
#include <algorithm>
#include <string>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_info_text.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_frame_update_hooks.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

constexpr const char* kFinalizeWhere = "zvdx::Scene::finalizeBatchLoading";

// Does nothing without a callback, so callers need not test for one.
void report(Scene::LoadProgress progress, ToviraCore* core, const char* text, int64_t done, int64_t total) {
  if (progress) progress(core, text, done, total);
}

void logMemoryRow(const char* label, const ResourceMemoryUsage& u) {
  const uint64_t usage[4] = {u.deviceData, u.deviceAllocated, u.hostData, u.hostAllocated};
  printMemoryUsage(nullptr, label, usage);
}

}  // namespace

// Takes one load from host data to built bottom-level structures, in a fixed order: upload,
// subdivision, build, lights, descriptors. The top-level build is left to finalizeBatchLoading, so
// several loads can share it.
void Scene::prepareGPUData(ZUtils::ErrorCode& error, const char* path, LoadTempData& temp, LoadResult& result,
                           bool batch) {
  if (temp.asset) result.assetId = temp.asset->assetId;
  // A mask of exactly 1 skips the geometry, light and descriptor work and leaves the bounds alone.
  if (temp.partsMask != 1) {
    for (int i = 0; i < 3; ++i) {
      // The scene's box grows over all loads, while the result gets the box of this load only,
      // minimum in slots 0 to 2 and maximum in 3 to 5.
      boundsMin[i] = std::min(boundsMin[i], temp.boundsMin[i]);
      boundsMax[i] = std::max(boundsMax[i], temp.boundsMax[i]);
      result.bounds[i] = temp.boundsMin[i];
      result.bounds[3 + i] = temp.boundsMax[i];
    }
    report(temp.progress, temp.core, "Preparing geometry ...", 0, 1);
    uploadGeometry(temp.newBLASes);
    subdivideGeometry(temp.newBLASes);
    const ZUtils::Timer timer;
    createMainTLAS();
    tlas->buildAndCompactBLASes(error, temp.newBLASes);
    // Displaced structures get their displacement from the next frame's pass.
    if (!error)
      for (BLASWrapper* blas : temp.newBLASes)
        if (blas && blas->displacement) displacedBLASes[blas] = 1;
    loadStatistics.blasBuildSeconds = ZUtils::elapsedSeconds(timer);
    if (error) {
      // Waits for the work already submitted before giving up. The lights, the descriptors and the
      // structure counts are not updated on this path.
      submitAndWaitAll(devices, nullptr);
      return;
    }
    for (DeviceData& data : deviceData) data.addedBLASCount += temp.newBLASes.count;
    releaseDeferredObjects();
    report(temp.progress, temp.core, "Preparing lights ...", 0, 1);
    updateGPULights(false);
    // updateGPULights does not clear the flag itself; left set, it would still mark the lights as
    // changed.
    lightsDirty = false;
    // Comes after the light update, which replaces the light buffers, so that the descriptors are
    // filled from the new ones.
    sceneFillDescriptorHeap(*this);
    if (!batch) {
      report(temp.progress, temp.core, "Preparing top-level acceleration structure ...", 0, 1);
      // Only a load with all mask bits set names the scene; a null path gives an empty name.
      if (temp.partsMask == -1) loadStatistics.sceneName = path ? path : "";
    }
  }
  walk.falling = true;  // a walking camera settles onto the new content
  if (rasterGizmos) {
    // The cached ids were made before this load, so they are dropped and marked invalid.
    rasterGizmos->ids.setCount(0);
    rasterGizmos->idsValid = false;
  }
}

// Records the copies of all structures, gathers their barriers per device and issues them in one
// call for each device before a single submit. The entries must not be null.
void Scene::uploadGeometry(const ZUtils::Table<BLASWrapper*>& list) {
  const ZUtils::Timer total, scheduling;
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> perDevice(size_t(devices.count));
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pending;
  for (BLASWrapper* blas : list) {
    // Cleared for each structure; otherwise the barriers of the previous one would be added again.
    pending.clear();
    blas->packGeometryBuffers(pending);
    // The outer index of pending is the device number, matching perDevice.
    for (size_t d = 0; d < pending.size() && d < perDevice.size(); ++d)
      perDevice[d].insert(perDevice[d].end(), pending[d].begin(), pending[d].end());
  }
  for (int32_t d = 0; d < devices.count; ++d) {
    CommandWrapper* wrapper = devices[d]->directWrapper;
    if (wrapper && !perDevice[size_t(d)].empty())
      wrapper->commandList->ResourceBarrier(UINT(perDevice[size_t(d)].size()), perDevice[size_t(d)].data());
  }
  // Read before the submit, so it covers recording alone, while the total also includes the wait
  // for the GPU.
  const int64_t schedulingMs = scheduling.elapsed(ZUtils::Timer::kMilliseconds);
  submitAndWaitAll(devices, nullptr);
  loadStatistics.geometryCopySeconds = ZUtils::elapsedSeconds(total);
  logInfo(&logHandler, "Copying geometry data to GPU took %d ms, copy scheduling alone took %d ms!",
          int(total.elapsed(ZUtils::Timer::kMilliseconds)), int(schedulingMs));
}

void Scene::subdivideGeometry(const ZUtils::Table<BLASWrapper*>& list) {
  const ZUtils::Timer timer;
  // A structure with a subdivision level records its passes as it answers;
  // its build reads the subdivided buffers, which nothing else writes.
  ZUtils::Table<BLASWrapper*> kept;
  for (BLASWrapper* blas : list)
    if (blas && blas->displacement && blas->displacement->subdivide()) kept.append(blas);
  // With nothing recorded there is no submit, and the subdivision time keeps its earlier value.
  if (kept.count == 0) return;
  submitAndWaitAll(devices, nullptr);
  // The recorded passes still use the temporaries, so they can go only after the wait above.
  for (BLASWrapper* blas : kept) blas->displacement->releaseSubdivisionTemporaries();
  loadStatistics.subdivisionSeconds = float(ZUtils::elapsedSeconds(timer));
  logInfo(&logHandler, "Subdividing geometry took %.3fs", double(loadStatistics.subdivisionSeconds));
}

// Closing step for one or several loads. loadState collects failures and is not reset here, so a
// nonzero value from before the call also ends in an error.
void Scene::finalizeBatchLoading(ZUtils::ErrorCode& error, bool materialsOnly, LoadProgress progress,
                                 ToviraCore* core) {
  error.reset();
  createMainTLAS();
  // Pending displacement changes the structures: the top-level build waits
  // for the displacement pass.
  if (!materialsOnly && displacedBLASes.count() == 0) {
    const ZUtils::Timer timer;
    if (!tlas->scheduleBuildTLAS()) loadState = 1;
    // Runs even if scheduling failed, so no submitted work is left open when the error is
    // returned.
    submitAndWaitAll(devices, nullptr);
    if (loadState != 0) {
      error = ZUtils::ErrorCode(kFinalizeWhere, 2, "Failed to build geometry structures (TLAS)");
      return;
    }
    loadStatistics.tlasBuildSeconds = ZUtils::elapsedSeconds(timer);
    logInfo(&logHandler, "TLAS build took %d ms !", int(timer.elapsed(ZUtils::Timer::kMilliseconds)));
  }

  // Nodes, materials and path tables are recorded together and share one submit; a failure of
  // either upload is examined only after that wait.
  if (shadingGraphManager && !shadingGraphManager->uploadNodes(false, nullptr, true, nullptr, nullptr)) loadState = 1;
  if (materialManager && !materialManager->uploadMaterials()) loadState = 1;
  uploadPathTables();
  submitAndWaitAll(devices, nullptr);
  if (loadState != 0) {
    error = ZUtils::ErrorCode(kFinalizeWhere, 2, "Failed to upload material structures");
    return;
  }

  const ZUtils::Timer textures;
  if (textureManager) {
    // The callback below captures nothing, so the progress function and its core travel through
    // the context pointer. The struct lives on the stack and is valid only within this block.
    struct Reporter {
      LoadProgress progress;
      ToviraCore* core;
    } reporter{progress, core};
    textureManager->waitForTextureLoads(
        true,
        [](void* context, const char* text, int64_t done, int64_t total) {
          const Reporter& r = *static_cast<const Reporter*>(context);
          report(r.progress, r.core, text, done, total);
          return 0;
        },
        &reporter);
  }
  loadStatistics.textureLoadSeconds = ZUtils::elapsedSeconds(textures);

  if (!materialsOnly) {
    // The argument is a bit mask, one bit per kind of memory; 15 = 1 + 2 + 4 + 8 asks for all four
    // together.
    logMemoryRow("Geometry mem   | ", tlas->getGPUMemoryUsage(1));
    logMemoryRow("Instance mem   | ", tlas->getGPUMemoryUsage(2));
    logMemoryRow("BLAS mem       | ", tlas->getGPUMemoryUsage(4));
    logMemoryRow("TLAS mem       | ", tlas->getGPUMemoryUsage(8));
    logMemoryRow("Total geom mem | ", tlas->getGPUMemoryUsage(15));
  }
  // Without a texture manager the row is still logged, with zeros.
  logMemoryRow("Texture mem    | ",
               textureManager ? textureManager->getMemoryUsage() : ResourceMemoryUsage{});
  printMemoryTable();
  logInfo(&logHandler, "%s", std::string(104, '-').c_str());
  if (!materialsOnly && devices.count > 0) {
    // Only the first device's memory managers are dumped.
    Device& primary = *devices[0];
    for (MemoryManager* manager :
         {&primary.defaultMemory, &primary.uploadMemory, &primary.readbackMemory, &primary.writeBackMemory})
      manager->dumpState();
  }
}

}  // namespace zvdx
