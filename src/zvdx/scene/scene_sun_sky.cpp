// The scene's sun drives the physical sky: its state is refreshed once per
// frame and a changed sky is baked again, with its importance map.
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"
#include "zvdx/scene/sun_sky.h"

namespace zvdx {

// Returns the index of the baked sky texture, or -1 without a live sun. The state is updated on
// every call, but the bake runs only when that update has raised skyChanged.
int32_t Scene::updateSunSky() {
  LightEx* sun = sunLight;
  if (!sun || sun->deleted) return -1;
  SunLightState& state = *sun->getSunState();
  // The bake reads *state.sky, so a state that has no sky yet is marked for a refresh before the
  // update.
  if (!state.sky) state.dirty = true;
  const HueCorrection correction(environmentColorCorrection);
  state.update(*sun, correction, photometricScale, rgbColorSpace, !mainSceneYUp);
  if (state.skyChanged) {
    state.skyChanged = false;
    SkyBakeConstants& block = skyBakeBlock;
    block = SkyBakeConstants{};
    fillSkyBakeConstants(*state.sky, block);
    block.width = block.height = uint32_t(skyBakeSize > 0 ? skyBakeSize : 0);
    block.yUp = mainSceneYUp ? 1u : 0u;
    block.correctionIdentity = correction.identity ? 1u : 0u;
    block.hueShift = correction.params.hueShift;
    block.saturation = correction.params.saturation;
    block.tintHue = correction.tintHue;
    block.tintStrength = correction.params.tintStrength;
    block.contrast = correction.params.contrast;
    block.brightness = correction.params.brightness;
    // The order matters: the texture must exist before the dispatch writes it, and the importance
    // map is built from the baked texture.
    ensureSkyBakeTexture();
    dispatchSkyBake(&block);
    updateSkyImportanceMap();
  }
  return skyBakeTexture.index;
}

// The old map is released first, so a missing sky texture or a size of 0 leaves no outdated map
// behind.
void Scene::updateSkyImportanceMap() {
  skyImportanceMap.release();
  if (skyBakeTexture.empty() || skyImportanceMapSize <= 0) return;
  refreshDescriptorHeapForManagers();
  createImportanceMap(skyImportanceMap, skyBakeTexture.index, skyImportanceMapSize, skyImportanceMapSize, 0, nullptr);
  if (textureManager) textureManager->version.fetch_add(1);
}

void Scene::markSunStatesDirty() {
  for (LightEx* light : lights)
    if (light && !light->deleted && light->sunState) light->sunState->dirty = true;
  lightsDirty = true;
}

void Scene::moveScatteredLight(LightEx& light, const ZUtils::Transform& placement) {
  light.transform = placement;
  lightsDirty = true;
  // The sun state is worked out from its light, so a move makes it stale.
  if (light.sunState) light.sunState->dirty = true;
}

}  // namespace zvdx
