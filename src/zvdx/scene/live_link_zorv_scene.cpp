#include "zvdx/scene/live_link_zorv_scene.h"

#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_manager.h"

namespace zvdx {

LiveLinkZorvScene::LiveLinkZorvScene(PluginManager* manager)
    : m_pluginManager(manager), m_scene(new ZUtils::ZorvScene(manager)) {}

LiveLinkZorvScene::~LiveLinkZorvScene() {
  delete m_scene;
  ZUtils::deletePluginManager(m_pluginManager);
}

}  // namespace zvdx
