#include "zvdx/scene/distributed_renderer.h"

#include <algorithm>

#include "zvdx/scene/scene_change_lists.h"

namespace zvdx {

void ToviraZorvDistributedRenderer::collectChanges(SceneChangeLists&) { appliedChanges = receivedChanges; }

void ToviraZorvDistributedRenderer::removeDeletedPluginNodes() {
  roundCounter = 0;
  roundTarget = 0;
  dirty = appliedChanges < receivedChanges;
}

void ToviraZorvDistributedRenderer::removePluginNode(Plugin* plugin) { m_pluginInstances.erase(plugin); }

void ToviraZorvDistributedRenderer::removeGeometryNode(int32_t) {}

void ToviraZorvDistributedRenderer::removeGroupNode(Plugin* plugin) { m_pluginInstances.erase(plugin); }

void ToviraZorvDistributedRenderer::refreshNodeDependencies(Plugin*) {}

void ToviraZorvDistributedRenderer::setPluginInstance(Plugin* plugin, int32_t, int32_t instanceId) {
  if (!plugin) return;
  if (instanceId < 0)
    m_pluginInstances.erase(plugin);
  else
    m_pluginInstances[plugin] = instanceId;
}

int32_t ToviraZorvDistributedRenderer::pluginInstance(Plugin* plugin) const {
  auto it = m_pluginInstances.find(plugin);
  return it == m_pluginInstances.end() ? -1 : it->second;
}

ToviraZorvDistributedRenderer::PluginNode* ToviraZorvDistributedRenderer::getPluginNode(Plugin* plugin) {
  std::unique_ptr<PluginNode>& node = m_pluginNodes[plugin];
  if (!node) {
    node = std::make_unique<PluginNode>();
    node->plugin = plugin;
  }
  return node.get();
}

void ToviraZorvDistributedRenderer::addDependency(PluginNode* a, PluginNode* b) {
  if (!a || !b || a == b) return;
  if (std::find(a->dependencies.begin(), a->dependencies.end(), b) == a->dependencies.end())
    a->dependencies.push_back(b);
}

}  // namespace zvdx
