// The least forms of the translators the driver calls whose own work comes
// later: multimattes, instancers, nested scenes and environments read
// nothing.
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

// A new main scene gets its "Multi Mattes" group; the render channels come later.
void Scene::loadMultiMattes(const ZorvPluginMap&, LoadTempData&) { createMultiMattesNode(); }

void Scene::loadNestedScenes(const ZorvPluginMap&, LoadTempData&) {}
void Scene::translateEnvironment(const ZorvPluginMap&, LoadTempData&, const ZUtils::Vector&, bool) {}
void Scene::translateEnvironmentFog(const ZorvPluginMap&, LoadTempData&, bool) {}
void Scene::gatherLightGroupData() {}

}  // namespace zvdx
