// The least forms of the translators the driver calls whose own work comes
// later: settings readers answer the scene's current units, up direction and
// frame rate, host 0 and no conversion; cameras, multimattes, instancers,
// nested scenes, environments and animation read nothing.
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

Scene::UnitsInfo Scene::readUnitsInfo(const ZorvPluginMap&, LoadTempData& load) {
  UnitsInfo units;
  if (const CameraParams* camera = currentCameraParams()) units.upDirection = camera->worldUp();
  if (load.asset) units.frameRate = load.asset->frameRate;
  return units;
}

bool Scene::needsUpAxisConversion(const ZorvPluginMap&, LoadTempData&) { return false; }

int32_t Scene::readHostInfo(const ZorvPluginMap&, LoadTempData&) { return loadStatistics.hostApplication; }

int32_t Scene::readRendererMajorVersion(const ZorvPluginMap&) { return 0; }

void Scene::readOutputSettings(const ZorvPluginMap&, AnimationSettings&, bool, float, bool) {}

ZUtils::Matrix Scene::makeUpAxisConversion(int32_t, const ZUtils::Vector&, const ZUtils::Vector&, bool) {
  return ZUtils::Matrix();
}

void Scene::loadCamera(const ZorvPluginMap&, LoadTempData&) {}

// A new main scene gets its "Multi Mattes" group; the render channels come later.
void Scene::loadMultiMattes(const ZorvPluginMap&, LoadTempData&) { createMultiMattesNode(); }

void Scene::loadInstancers(const ZorvPluginMap&, LoadTempData&) {}
void Scene::loadNestedScenes(const ZorvPluginMap&, LoadTempData&) {}
void Scene::translateEnvironment(const ZorvPluginMap&, LoadTempData&, const ZUtils::Vector&, bool) {}
void Scene::translateEnvironmentFog(const ZorvPluginMap&, LoadTempData&, bool) {}
void Scene::loadAnimation(const ZorvPluginMap&, LoadTempData&) {}
void Scene::gatherLightGroupData() {}

}  // namespace zvdx
