// The least forms of the translators the driver calls whose own work comes
// later: multimattes, instancers, nested scenes and environments read
// nothing.
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

void Scene::translateEnvironment(const ZorvPluginMap&, LoadTempData&, const ZUtils::Vector&, bool) {}
void Scene::translateEnvironmentFog(const ZorvPluginMap&, LoadTempData&, bool) {}
void Scene::gatherLightGroupData() {}

}  // namespace zvdx
