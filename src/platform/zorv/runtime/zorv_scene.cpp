#include "platform/zorv/runtime/zorv_scene.h"

#include <algorithm>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zvscene_reader.h"
#include "utils/core/plugin_manager.h"

namespace ZUtils {

ZorvScene::ZorvScene(PluginManager* manager, ZorvSceneParser* parser, int)
    : m_manager(manager), m_parser(parser) {
  if (!m_parser) {
    m_ownParser = std::make_unique<ZorvSceneParser>();
    m_parser = m_ownParser.get();
  }
}

ZorvScene::~ZorvScene() { deletePluginsAfter(0); }

ErrorCode ZorvScene::parse(const char* file, ProgressCallback* progress, int, int) {
  return zorv::readZVSceneFile(*this, file, progress);
}

int ZorvScene::enumPlugins(EnumPluginCallback* cb) {
  // Plug-ins in id order; a plug-in deleted through the manager meanwhile is
  // not handed out.
  std::vector<Entry> entries = m_plugins;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  int n = 0;
  for (const Entry& e : entries) {
    if (!m_manager || m_manager->getPlugin(e.id) != static_cast<Plugin*>(e.plugin)) continue;
    ++n;
    if (cb && cb->process(e.plugin) == 0) break;
  }
  return n;
}

ZorvPlugin* ZorvScene::createPlugin(const char* typeName, const char* name) {
  if (!m_manager || !typeName) return nullptr;
  if (name && findPlugin(name)) return nullptr;
  Plugin* made = m_manager->newPlugin(typeName, nullptr, 0);
  ZorvPlugin* plugin = ZorvPlugin::fromObject(made);
  if (!plugin) {
    if (made) m_manager->deletePlugin(made);
    return nullptr;
  }
  plugin->setName(name);
  adoptPlugin(plugin);
  return plugin;
}

ZorvPlugin* ZorvScene::findPlugin(const char* name) const {
  if (!name) return nullptr;
  for (const Entry& e : m_plugins)
    if (e.plugin->getName() && std::strcmp(e.plugin->getName(), name) == 0) return e.plugin;
  return nullptr;
}

void ZorvScene::adoptPlugin(ZorvPlugin* plugin) {
  if (plugin) m_plugins.push_back({plugin->pluginID, plugin});
}

void ZorvScene::deletePluginsAfter(size_t keep) {
  while (m_plugins.size() > keep) {
    const Entry e = m_plugins.back();
    m_plugins.pop_back();
    if (m_manager && m_manager->getPlugin(e.id) == static_cast<Plugin*>(e.plugin)) m_manager->deletePlugin(e.plugin);
  }
}

}  // namespace ZUtils
