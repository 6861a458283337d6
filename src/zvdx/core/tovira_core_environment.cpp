// The environment texture of the current mode and its importance map, kept
// up to date once per frame.
#include <algorithm>
#include <vector>

#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_descriptor_heap.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {
namespace {

void clearImportanceMap(ToviraCore& core) {
  core.envImportanceMap.release();
  core.renderConstants.envImportanceMapIndex = -1;
  core.renderConstants.envImportanceMapWidth = 0;
  core.renderConstants.envImportanceMapHeight = 0;
}

// Mode 2: the baked sky and its importance map.
void showSky(ToviraCore& core) {
  const Scene& scene = *core.scene;
  RenderConstants& rc = core.renderConstants;
  rc.envTextureIndex = scene.skyTextureIndex();
  const bool importance = core.rendererOptions->env_use_importance_sampling->value.boolValue();
  const int32_t map = importance && rc.envTextureIndex >= 0 ? scene.skyImportanceMapIndex() : -1;
  rc.envImportanceMapIndex = map;
  rc.envImportanceMapWidth = rc.envImportanceMapHeight = map >= 0 ? scene.skyImportanceMapSize : 0;
}

}  // namespace

void ToviraCore::updateEnvironment() {
  if (!scene) return;
  RendererOptionsImpl& o = *rendererOptions;
  const int32_t mode = o.env_use_texture->value.intValue();
  const bool sky = scene->sunLight && scene->sunEnabled;
  // Only the sun and sky reads the cloud and atmosphere textures. They are
  // made before this frame's texture uploads, which take them along with the
  // sky, so their arrival restarts no image.
  if (mode == 2) scene->cloudManager.ensureLoaded(scene);
  // The image and the sky have their zenith along the scene's up axis.
  renderConstants.envZUp = scene->mainSceneYUp ? 0u : 1u;
  if (!environmentChanged) {
    if (mode == 2) {
      if (sky) scene->updateSunSky();
      showSky(*this);
    }
    return;
  }
  environmentChanged = 0;

  const ZUtils::CharString path = o.env_image_path->value.stringValue();
  if (mode != 1 || path.isEmpty()) {
    envTexture.release();
    renderConstants.envTextureIndex = -1;
    clearImportanceMap(*this);
    o.env_image_path_error->setValue(Variant(ZUtils::CharString("")));
  }
  if (mode == 2) {
    if (sky) scene->updateSunSky();
    showSky(*this);
    return;
  }

  if (sky) {
    // The sky is baked against the environment; it is made again for the new one.
    scene->sunLight->getSunState()->invalidateSky();
    scene->skyBakeTexture.release();
    scene->skyImportanceMap.release();
    scene->skyRebakeRequested = true;
  }
  if (mode != 1) return;

  TextureHandle image = scene->environmentImage;
  if (!path.isEmpty() && image.empty() && scene->textureManager) {
    image = ToviraCore::loadCoreImage(scene->textureManager, path.ptr(), false);
  }
  if (image.index != envTexture.index || image.manager != envTexture.manager) {
    envTexture = image;
    pendingEnvImportanceMap = 1;
  }
  // The error follows the load itself: a path that cannot be loaded is
  // reported even when the environment had no image before (the empty
  // handle did not change), and a good load clears an earlier report.
  if (!path.isEmpty())
    o.env_image_path_error->setValue(
        Variant(ZUtils::CharString(image.empty() ? "Error loading env. image !" : "")));
  if (!envTexture.empty() && envImportanceMap.empty()) pendingEnvImportanceMap = 1;
  if (pendingEnvImportanceMap) clearImportanceMap(*this);
  renderConstants.envTextureIndex = envTexture.index;
}

void ToviraCore::updateEnvironmentImportanceMap() {
  if (!pendingEnvImportanceMap) return;
  pendingEnvImportanceMap = 0;
  if (!scene) return;
  RendererOptionsImpl& o = *rendererOptions;
  TextureManager* manager = scene->textureManager;
  int32_t width = 0, height = 0;
  if (o.env_use_texture->value.intValue() == 1 && !envTexture.empty() && manager &&
      o.env_use_importance_sampling->value.boolValue()) {
    if (!manager->textureSize(envTexture.index, width, height)) {
      clearImportanceMap(*this);
      return;
    }
  }
  if (width == 0 || height == 0) {
    clearImportanceMap(*this);
    // The sky keeps the map of its own.
    if (o.env_use_texture->value.intValue() == 2) showSky(*this);
    return;
  }

  scene->refreshDescriptorHeapForManagers();
  const int32_t size = envImportanceMapSize(width, height);
  scene->createImportanceMap(envImportanceMap, envTexture.index, size, size, 0, nullptr);
  manager->version.fetch_add(1);
  if (envImportanceMap.index == -1) {
    logError(&logHandler, "Building environment importance map failed !");
    clearImportanceMap(*this);
    return;
  }
  renderConstants.envImportanceMapIndex = envImportanceMap.index;
  renderConstants.envImportanceMapWidth = size;
  renderConstants.envImportanceMapHeight = size;
}

}  // namespace zvdx
