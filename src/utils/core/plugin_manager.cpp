/*
 * Creates, numbers, finds and deletes plug-in instances, and offers helpers to make managers and
 * query an instance's descriptor. Creation by name ends in creation by id, which settles the
 * instance id, lets the descriptor build the object and records it in a map keyed by that id.
 * Deletion drops the map entry and then hands the object back to its descriptor. The last-id
 * counter drives automatic numbering and is the only thing the saved state carries.
 */
#include "utils/core/plugin_manager.h"

#include <new>

#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/p_stream.h"

Plugin* PluginManager::newPlugin(const char* typeName, void* arg, uint64_t instanceId) {
  PluginDesc* desc = getPluginDescByName(typeName);
  if (!desc) return nullptr;
  return newPlugin(desc->getPluginID(), arg, instanceId);
}

Plugin* PluginManagerImpl::newPlugin(uint64_t descId, void* arg, uint64_t instanceId) {
  uint64_t id = instanceId;
  if (id != 0) {
    if (m_plugins.count(id)) return nullptr;
    // An explicit id lifts the counter: with 4 as last id, asking for 10 makes the next automatic
    // id 11. The comparison is signed, so ids with the top bit set count as negative.
    if (int64_t(id) > int64_t(m_lastId)) m_lastId = id;
  } else {
    // Steps over ids already taken, since setPluginID can occupy one ahead of the counter.
    do {
      ++m_lastId;
    } while (m_plugins.count(m_lastId));
    id = m_lastId;
  }
  // The id is used up even when no instance comes of it.
  PluginDesc* desc = getPluginDescByID(descId);
  if (!desc) return nullptr;
  Plugin* plugin = desc->newPlugin(arg);
  if (!plugin) return nullptr;
  plugin->pluginID = id;
  m_plugins[id] = plugin;
  return plugin;
}

int PluginManagerImpl::deletePlugin(Plugin* plugin) {
  if (!plugin) return 0;
  auto it = m_plugins.find(plugin->pluginID);
  // The pointer is compared too, so an instance whose id belongs to another object here leaves
  // that entry alone. This comes before the descriptor's deletePlugin because it reads the
  // instance.
  if (it != m_plugins.end() && it->second == plugin) m_plugins.erase(it);
  PluginDesc* desc = plugin->getPluginDesc();
  return desc ? desc->deletePlugin(plugin) : 0;
}

void PluginManagerImpl::deleteAllPlugins() {
  // Calls the descriptors directly: this class's deletePlugin would erase map entries under the
  // running loop.
  for (auto& [id, plugin] : m_plugins)
    if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
  m_plugins.clear();
  m_lastId = 0;
}

int PluginManagerImpl::enumPlugins(EnumPluginCallback* cb) {
  const int count = int(m_plugins.size());
  if (cb) {
    for (auto& [id, plugin] : m_plugins)
      if (cb->process(plugin) == 0) break;
  }
  // The full number of instances, even when the callback stopped early or is null.
  return count;
}

Plugin* PluginManagerImpl::getPlugin(uint64_t id) {
  auto it = m_plugins.find(id);
  return it == m_plugins.end() ? nullptr : it->second;
}

void PluginManagerImpl::setPluginID(Plugin* plugin, uint64_t id) {
  if (!plugin) return;
  auto it = m_plugins.find(plugin->pluginID);
  // Drops the old key first, so the instance is not listed under two ids.
  if (it != m_plugins.end() && it->second == plugin) m_plugins.erase(it);
  plugin->pluginID = id;
  m_plugins[id] = plugin;
}

// Layout: uint32 version 256, uint64 last instance id (little-endian).
bool PluginManagerImpl::saveState(PStream& stream) {
  const uint32_t version = kStateVersion;
  if (stream.WriteBuffer(&version, sizeof version)) return false;
  if (stream.WriteBuffer(&m_lastId, sizeof m_lastId)) return false;
  return true;
}

bool PluginManagerImpl::loadState(PStream& stream) {
  uint32_t version = 0;
  if (stream.ReadBuffer(&version, sizeof version) || version != kStateVersion) return false;
  uint64_t last = 0;
  if (stream.ReadBuffer(&last, sizeof last)) return false;
  // Assigned only after both reads succeed, so a failed load leaves the counter as it was.
  m_lastId = last;
  return true;
}

namespace ZUtils {

DefaultPluginManager* newDefaultPluginManager() { return new (std::nothrow) DefaultPluginManager(); }

LocalPluginManager* newLocalPluginManager(PluginManager* parent) {
  return new (std::nothrow) LocalPluginManager(parent);
}

void deletePluginManager(PluginManager* manager) {
  if (manager) manager->destroy();
}

const char* getPluginTypeName(Plugin* plugin) {
  PluginDesc* desc = plugin ? plugin->getPluginDesc() : nullptr;
  return desc ? desc->getName() : nullptr;
}

uint64_t getPluginClassInfo(Plugin* plugin) {
  PluginDesc* desc = plugin ? plugin->getPluginDesc() : nullptr;
  return desc ? desc->getPluginID() : 0;
}

}  // namespace ZUtils
