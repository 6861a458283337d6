// The load entry: a new main scene starts from a clear, then the content is
// dispatched by load kind and file extension, and the GPU data prepared.
#include <strings.h>

#include <cmath>
#include <string>

#include "utils/core/error_code.h"
#include "utils/core/paths.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/assimp_helper.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {
namespace {

bool extensionIs(const ZUtils::CharString& ext, const char* name) {
  return ext.ptr() && strcasecmp(ext.ptr(), name) == 0;
}

// Hosts whose mesh caches already use the scene's up axis.
bool hostKeepsUpAxis(int32_t host) { return host == 2 || host == 3 || host == 7; }

std::string fileStem(const char* path) {
  const ZUtils::CharString name = ZUtils::getFileName(path);
  std::string stem = name.ptr() ? name.ptr() : "";
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  return stem;
}

}  // namespace

int32_t Scene::animatedTextureFrame(double frameRate, double time) {
  return zvdx::animatedTextureFrame(frameRate, time);
}

void Scene::load(ZUtils::ErrorCode& error, const char* path, int32_t partsMask, bool compactBLASes,
                 LoadProgress progress, ToviraCore* core, const LoadParams& params, LoadResult& result) {
  error.reset();
  LoadTempData temp;
  temp.partsMask = partsMask;
  temp.progress = progress;
  temp.core = core;
  temp.compactBLASes = compactBLASes;
  result.rootObjectId = kInvalidMovableUID;
  const bool mainScene = partsMask == -1;
  const bool liveLinkLoad = params.kind == 2 || params.kind == 3;

  if (mainScene) {
    // The clear's own progress step, in the load's callback form.
    if (progress) progress(core, "Clearing previous scene data...", 0, 1);
    clear(0);
    temp.addDefaultSun = params.addDefaultSun;
    if (!tlas) createMainTLAS();
    // Also when the structure was made earlier than the first main load.
    if (liveLink) liveLink->scene.setTLASWrapperAndGizmoManager(tlas.get(), gizmos.get());
    if (gizmos) gizmos->reset();
    getUnitLightRectangle(temp.newBLASes);
    getUnitLightSphere(temp.newBLASes, 20);
  }

  const ZUtils::CharString ext = path ? ZUtils::getFileExtension(path) : ZUtils::CharString();
  ZUtils::Timer timer;
  bool timed = true;

  if (liveLinkLoad) {
    loadLiveLinkScene(error, temp, params, result);
  } else if ((extensionIs(ext, "zvmesh") || extensionIs(ext, "abc")) && partsMask != 1) {
    pathResolver.init(nullptr, nullptr);
    GeomMeshFileParams meshParams;
    meshParams.anim_speed = 1.0f;
    meshParams.anim_type = params.loopAnimation ? 0 : 1;
    ZUtils::Table<BLASWrapper*> made;
    LoadGeometryResult loaded;
    ZUtils::ErrorCode meshError;
    loaded.blases = &made;
    loaded.error = &meshError;
    const int primaryUVChannel = hostKeepsUpAxis(loadStatistics.hostApplication) ? 0 : 1;
    BLASWrapper* blas = loadZVMesh(path, meshParams, loaded, primaryUVChannel, DisplacementParams());
    if (blas) {
      const std::string name = fileStem(path);
      uint32_t word = MaterialWord::kInvalidTable;
      if (materialManager) {
        // A grey diffuse surface: only the diffuse colour, since a BRDF record
        // with reflection, refraction or emission set would shine or glow.
        const int32_t grey = materialManager->ensureDefaultMaterial();
        HLSLBRDFData& record = *materialManager->brdfRecord(~grey);
        for (float* color : {record.inputs[0].value, record.blocks[0].value}) color[0] = color[1] = color[2] = 0.5f;
        word = encodeMaterialWord(grey);
      }
      createMainTLAS();
      const int32_t instance = tlas->addInstance(blas, nullptr, word);
      const MovableUID id =
          objects.addObject(ZUtils::Transform(), {}, name.c_str(), name.c_str(), kInvalidMovableUID, true, instance, 1);
      result.rootObjectId = id;
      const BLASBox box = tlas->getBLASBounds(blas);
      for (int i = 0; i < 3; ++i) {
        result.bounds[i] = temp.boundsMin[i] = box.lo[i];
        result.bounds[3 + i] = temp.boundsMax[i] = box.hi[i];
      }
      for (BLASWrapper* b : made) temp.newBLASes.append(b);
      // An animated file gives the scene its range and rate, and follows the time.
      const auto loadedFile = assetsByPath.find(path);
      const LoadedAsset* file = loadedFile != assetsByPath.end() ? loadedFile->second.get() : nullptr;
      if (mainScene && file && file->frameCount > 1 && file->frameRate > 0.0f) {
        outputFrameRate = fileFrameRate = animation.fps = double(file->frameRate);
        animationRangeStart = currentTime = 0.0;
        animationRangeEnd = double(file->frameCount - 1) / double(file->frameRate);
        sceneAnimated = true;
        AnimatedMeshCache cache;
        cache.plugin = std::make_shared<MeshPathFrames>(path, primaryUVChannel);
        animatedMeshCaches[instance] = std::move(cache);
      }
      // A mesh file has no camera or settings of its own: a new scene opens
      // framed on it with a model's lens and lighting, not from the origin
      // inside it and under a sky as bright as the physical one.
      if (mainScene) photometricScale = AssImpHelper::kPhotometricScale;
      if (mainScene && !cameras.empty() && !box.isEmpty()) {
        logInfo(&logHandler, "Mesh file bounds (%g, %g, %g) to (%g, %g, %g).", box.lo[0], box.lo[1], box.lo[2],
                box.hi[0], box.hi[1], box.hi[2]);
        AssImpHelper::setLens(*cameras[0], 75.0f);
        framedCameras.clear();
        frameCamera(cameras[0], ZUtils::Vector(box.lo[0], box.lo[1], box.lo[2]),
                    ZUtils::Vector(box.hi[0], box.hi[1], box.hi[2]));
      }
    } else if (meshError) {
      // A scene that is one mesh file and cannot be read is a failed load,
      // logged with the reader's reason first for the console line.
      error = std::move(meshError);
      const ZUtils::ErrorRecord* cause = error.record();
      while (cause->cause) cause = cause->cause;
      if (cause != error.record())
        logError(&logHandler, "%s: %s", error.record()->message, cause->message);
      else
        logError(&logHandler, "%s", cause->message);
    }
    if (mainScene && !error) {
      createDefaultSun(false);
      lightWithDefaultSun();
    }
  } else if (path) {
    pathResolver.init(path, nullptr);
    temp.asset = createLoadedAsset(path);
    temp.asset->pathResolver = &pathResolver;
    temp.name = params.name;
    if (extensionIs(ext, "zvscene")) {
      error = parseZVSceneFile(temp, path, false, nullptr, nullptr);
    } else {
      temp.asset->kind = 1;
      const int32_t lightsBefore = liveLightCount;
      error = importModel(temp, path);
      if (!error && temp.addDefaultSun) {
        createDefaultSun(temp.yUp);
        // A model without lights of its own would be lit by the flat default
        // environment alone: every face the same shade.
        if (liveLightCount == lightsBefore + 1) lightWithDefaultSun();
      }
    }
    result.rootObjectId = temp.rootObjectId;
    if (error) {
      // A retry must make a new asset.
      assetsById.erase(temp.asset->assetId);
      if (mainAsset == temp.asset) mainAsset.reset();
      assetsByPath.erase(temp.asset->path.ptr() ? temp.asset->path.ptr() : "");
    }
  } else {
    if (mainScene) {
      createMultiMattesNode();
      if (temp.addDefaultSun) createDefaultSun(false);
    }
    timed = false;
  }

  if (timed) {
    logInfo(&logHandler, "Loading scene took %.2f seconds !",
            double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 1e-6);
    if (error) return;
  }
  if (mainScene) {
    mainSceneYUp = temp.yUp;
    mainSceneUpAxisConverted = temp.upAxisConverted;
  }
  prepareGPUData(error, path, temp, result, params.batch);
  if ((params.kind == 2 || params.kind == 3) && !error) registerLiveLinkLights();
  // A file of cameras or lights alone loads, but renders an empty background.
  if (mainScene && !liveLinkLoad && path && !error && (!tlas || tlas->instanceCount() == 0))
    logWarning(&logHandler, "Scene '%s' has no geometry to render!", path);
}

}  // namespace zvdx
