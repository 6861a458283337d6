// The least forms of the translators the driver calls whose own work comes
// later: light groups read nothing.
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

void Scene::gatherLightGroupData() {}

}  // namespace zvdx
