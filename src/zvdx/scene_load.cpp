// Bringing content into the scene: the load entry, the GPU preparation that
// follows every load and the closing batch step with the memory report.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "utils/error_code.h"
#include "utils/paths.h"
#include "utils/timer.h"
#include "zvdx/blas_wrapper.h"
#include "zvdx/command_wrapper.h"
#include "zvdx/device.h"
#include "zvdx/log_handler.h"
#include "zvdx/memory_info_text.h"
#include "zvdx/renderer_options_impl.h"
#include "zvdx/scene.h"
#include "zvdx/scene_raster_gizmos_manager.h"
#include "zvdx/tlas_wrapper.h"

namespace zvdx {
namespace {

constexpr const char* kFinalizeWhere = "zvdx::Scene::finalizeBatchLoading";

bool extensionIs(const ZUtils::CharString& ext, const char* name) {
  // strcasecmp needs a non-null string, so a missing extension is answered first.
  return ext.ptr() && strcasecmp(ext.ptr(), name) == 0;
}

void report(Scene::LoadProgress progress, ToviraCore* core, const char* text, int64_t done, int64_t total) {
  if (progress) progress(core, text, done, total);
}

double seconds(ZUtils::Timer& timer) { return double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6; }

// Two passes, so that all devices have their work before the first wait and can run side by side.
void submitAndWaitAll(const ZUtils::Table<Device*, 100>& devices) {
  for (Device* device : devices) {
    if (!device->directWrapper) continue;
    device->directWrapper->execute();
  }
  for (Device* device : devices)
    if (device->directWrapper) device->directWrapper->waitForIdle();
}

void logMemoryRow(const char* label, const ResourceMemoryUsage& u) {
  const uint64_t usage[4] = {u.deviceData, u.deviceAllocated, u.hostData, u.hostAllocated};
  printMemoryUsage(nullptr, label, usage);
}

}  // namespace

int32_t Scene::animatedTextureFrame(double frameRate, double time) {
  // Rounds to the nearest frame with halves going up: 24 frames per second at 0.1 s gives 2.4, so
  // frame 2. Because of floor, -1.5 becomes -1.
  return int32_t(std::floor(frameRate * time + 0.5));
}

// Collects content in a LoadTempData through one of three branches (mesh cache, other file, no
// path) and hands it to prepareGPUData. A failed load returns before that step, so it never
// reaches the scene bounds or the GPU.
void Scene::load(ZUtils::ErrorCode& error, const char* path, int32_t partsMask, LoadProgress progress,
                 ToviraCore* core, const LoadParams& params, LoadResult& result) {
  error.reset();
  LoadTempData temp;
  temp.partsMask = partsMask;
  temp.progress = progress;
  temp.core = core;
  result.rootObjectId = kInvalidMovableUID;
  // A mask of -1 replaces the scene; with another mask the content is added to what is already
  // there.
  const bool mainScene = partsMask == -1;
  const bool liveLinkLoad = params.kind == 2 || params.kind == 3;

  if (mainScene) {
    clear(0);
    temp.addDefaultSun = params.addDefaultSun;
    if (!tlas) createMainTLAS();
    if (rasterGizmos) {
      rasterGizmos->ids.setCount(0);
      rasterGizmos->idsValid = false;
    }
    // Both calls get the list of new structures, so that what they add to it is uploaded and built
    // together with the loaded geometry.
    getUnitLightRectMesh(temp.newBLASes);
    getUnitSphereMesh(temp.newBLASes, 20);
  }

  const ZUtils::CharString ext = path ? ZUtils::getFileExtension(path) : ZUtils::CharString();
  ZUtils::Timer timer;
  bool timed = true;

  if (liveLinkLoad) {
    // The live-link scene arrives with the live-link subsystem.
    error = ZUtils::ErrorCode("zvdx::Scene::load", 1, "Live link scenes are not available");
    return;
  }
  if ((extensionIs(ext, "zvmesh") || extensionIs(ext, "abc")) && partsMask != 1) {
    const int32_t host = loadStatistics.hostApplication;
    const bool convert = !(host == 2 || host == 3 || host == 7);
    // On null no object is added and rootObjectId stays kInvalidMovableUID.
    BLASWrapper* blas = loadZVMesh(path, 1.0f, params.loopAnimation ? 0 : 1, convert);
    if (blas) {
      const ZUtils::CharString name = ZUtils::getFileName(path);
      std::string stem = name.ptr() ? name.ptr() : "";
      // Cuts at the last dot only, so "tree.v2.zvmesh" is named "tree.v2".
      if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
      // No material manager here: the instance carries no material.
      const int32_t instance = tlas->addInstance(blas, nullptr, 0x1000000);
      const MovableUID id = objects.addObject(ZUtils::Transform(), stem.c_str(), stem.c_str(), kInvalidMovableUID,
                                              1, instance);
      result.rootObjectId = id;
      const BLASBox box = tlas->getBLASBounds(blas);
      for (int i = 0; i < 3; ++i) {
        result.bounds[i] = box.lo[i];
        result.bounds[3 + i] = box.hi[i];
        // The copy in temp is the one that counts later: prepareGPUData merges it into the scene
        // bounds and writes result.bounds again from it.
        temp.boundsMin[i] = box.lo[i];
        temp.boundsMax[i] = box.hi[i];
      }
      // Without this entry prepareGPUData would neither upload nor build the structure, although
      // an instance already refers to it.
      temp.newBLASes.append(blas);
    }
    if (mainScene) {
      // Unlike the other branches, this one makes the sun without looking at addDefaultSun.
      createDefaultSun(false);
      sunEnabled = true;
      if (rendererOptions && rendererOptions->env_use_texture)
        rendererOptions->env_use_texture->setValue(Variant(int32_t(2)));
    }
  } else if (path) {
    temp.asset = createLoadedAsset(path);
    temp.name = params.name;
    if (extensionIs(ext, "zvscene")) {
      error = parseZVSceneFile(temp, path, params);
    } else {
      temp.asset->kind = 1;
      error = importModel(temp, path);
      if (!error && temp.addDefaultSun) createDefaultSun(temp.yUp);
    }
    result.rootObjectId = temp.rootObjectId;
    if (error) {
      // A retry must make a new asset.
      assetsById.erase(temp.asset->assetId);
      // Compared first, so that a failed additional load leaves the main asset of the scene in
      // place.
      if (mainAsset == temp.asset) mainAsset.reset();
      assetsByPath.erase(temp.asset->path.ptr() ? temp.asset->path.ptr() : "");
    }
  } else {
    if (mainScene) {
      createMultiMattesNode();
      if (temp.addDefaultSun) createDefaultSun(false);
    }
    // No file was read, so there is neither a time to log nor an error to test.
    timed = false;
  }

  if (timed) {
    // Logged before the error test, so failed loads show their time too.
    logInfo(&logHandler, "Loading scene took %.2f seconds !", seconds(timer));
    if (error) return;
  }
  if (mainScene) {
    // Added content must not change the axis flags that belong to the main scene.
    mainSceneYUp = temp.yUp;
    mainSceneUpAxisConverted = temp.upAxisConverted;
  }
  prepareGPUData(error, path, temp, result, params.batch);
}

// Brings the collected content to the GPU in a fixed order: bounds, geometry copies, then the
// structures built from those copies. With a mask of 1 all of this is skipped, and only the asset
// id, the walking camera and the gizmo ids are touched.
void Scene::prepareGPUData(ZUtils::ErrorCode& error, const char* path, LoadTempData& temp, LoadResult& result,
                           bool batch) {
  if (temp.asset) result.assetId = temp.asset->assetId;
  if (temp.partsMask != 1) {
    // The scene bounds only grow, while the result describes this load alone: a scene spanning 0
    // to 10 that loads content from 5 to 20 ends at 0 to 20, and the result says 5 to 20.
    for (int i = 0; i < 3; ++i) {
      boundsMin[i] = std::min(boundsMin[i], temp.boundsMin[i]);
      boundsMax[i] = std::max(boundsMax[i], temp.boundsMax[i]);
      result.bounds[i] = temp.boundsMin[i];
      result.bounds[3 + i] = temp.boundsMax[i];
    }
    report(temp.progress, temp.core, "Preparing geometry ...", 0, 1);
    // Must come before the build, which reads these buffers; uploadGeometry returns only after the
    // devices are idle.
    uploadGeometry(temp.newBLASes);
    subdivideGeometry(temp.newBLASes);
    ZUtils::Timer timer;
    createMainTLAS();
    tlas->buildAndCompactBLASes(error, temp.newBLASes);
    loadStatistics.blasBuildSeconds = seconds(timer);
    if (error) {
      // Lets the devices finish what was already recorded before the caller sees the error. The
      // BLAS counts, the deferred release and the light update below are then skipped.
      submitAndWaitAll(devices);
      return;
    }
    for (DeviceData& data : deviceData) data.addedBLASCount += temp.newBLASes.count;
    releaseDeferredObjects();
    report(temp.progress, temp.core, "Preparing lights ...", 0, 1);
    lightsDirty = true;
    if (!batch) {
      report(temp.progress, temp.core, "Preparing top-level acceleration structure ...", 0, 1);
      if (temp.partsMask == -1) loadStatistics.sceneName = path ? path : "";
    }
  }
  walk.falling = true;  // a walking camera settles onto the new content
  if (rasterGizmos) {
    rasterGizmos->ids.setCount(0);
    rasterGizmos->idsValid = false;
  }
}

// Gathers the barriers of all structures per device, so that each device gets a single
// ResourceBarrier call after all of its copies instead of one per structure.
void Scene::uploadGeometry(const ZUtils::Table<BLASWrapper*>& list) {
  ZUtils::Timer total, scheduling;
  std::vector<std::vector<D3D12_RESOURCE_BARRIER>> perDevice(size_t(devices.count));
  for (BLASWrapper* blas : list) {
    std::vector<std::vector<D3D12_RESOURCE_BARRIER>> pending;
    blas->packGeometryBuffers(pending);
    // Bounded by both sizes, as a structure may return fewer lists than there are devices.
    for (size_t d = 0; d < pending.size() && d < perDevice.size(); ++d)
      perDevice[d].insert(perDevice[d].end(), pending[d].begin(), pending[d].end());
  }
  for (int32_t d = 0; d < devices.count; ++d) {
    CommandWrapper* wrapper = devices[d]->directWrapper;
    if (wrapper && !perDevice[size_t(d)].empty())
      wrapper->commandList->ResourceBarrier(UINT(perDevice[size_t(d)].size()), perDevice[size_t(d)].data());
  }
  // Taken before the submit, so the difference to the total is the time spent executing and
  // waiting: 120 ms in total with 30 ms of scheduling leaves 90 ms.
  const int64_t schedulingMs = scheduling.elapsed(ZUtils::Timer::kMilliseconds);
  submitAndWaitAll(devices);
  const int64_t totalMs = total.elapsed(ZUtils::Timer::kMilliseconds);
  loadStatistics.geometryCopySeconds = double(totalMs) * 1e-3;
  logInfo(&logHandler, "Copying geometry data to GPU took %d ms, copy scheduling alone took %d ms!", int(totalMs),
          int(schedulingMs));
}

void Scene::subdivideGeometry(const ZUtils::Table<BLASWrapper*>&) {
  // No structure reports subdivision work until subdivision surfaces exist.
}

// Closes a batch of loads: builds the TLAS over everything loaded, waits for the devices and logs
// the memory use. With materialsOnly the build and the geometry rows are left out.
void Scene::finalizeBatchLoading(ZUtils::ErrorCode& error, bool materialsOnly, LoadProgress progress,
                                 ToviraCore* core) {
  error.reset();
  createMainTLAS();
  // Displaced structures also keep the TLAS from being built here.
  if (!materialsOnly && displacedBLASes.count() == 0) {
    ZUtils::Timer timer;
    // The failure is kept in loadState and tested after the wait, so no device is still working
    // when the error is returned. loadState is not reset here, so a non-zero value from an earlier
    // step ends the call as well.
    if (!tlas->scheduleBuildTLAS()) loadState = 1;
    submitAndWaitAll(devices);
    if (loadState != 0) {
      error = ZUtils::ErrorCode(kFinalizeWhere, 2, "Failed to build geometry structures (TLAS)");
      return;
    }
    const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
    loadStatistics.tlasBuildSeconds = double(ms) * 1e-3;
    logInfo(&logHandler, "TLAS build took %d ms !", int(ms));
  }
  // Shading graphs and materials are uploaded by their managers once they
  // keep GPU records.
  submitAndWaitAll(devices);
  // With materialsOnly, or when displaced structures skipped the build, this is the first test of
  // loadState in the call.
  if (loadState != 0) {
    error = ZUtils::ErrorCode(kFinalizeWhere, 2, "Failed to upload material structures");
    return;
  }
  ZUtils::Timer textures;
  report(progress, core, "Loading textures...", 1, 1);
  loadStatistics.textureLoadSeconds = seconds(textures);

  if (!materialsOnly) {
    logMemoryRow("Geometry mem   | ", tlas->getGPUMemoryUsage(1));
    logMemoryRow("Instance mem   | ", tlas->getGPUMemoryUsage(2));
    logMemoryRow("BLAS mem       | ", tlas->getGPUMemoryUsage(4));
    logMemoryRow("TLAS mem       | ", tlas->getGPUMemoryUsage(8));
    // 15 is 1 + 2 + 4 + 8, the four kinds above taken together.
    logMemoryRow("Total geom mem | ", tlas->getGPUMemoryUsage(15));
  }
  // The texture manager keeps no resident textures yet.
  logMemoryRow("Texture mem    | ", ResourceMemoryUsage{});
  printMemoryTable();
  logInfo(&logHandler, "%s", std::string(104, '-').c_str());
}

}  // namespace zvdx
