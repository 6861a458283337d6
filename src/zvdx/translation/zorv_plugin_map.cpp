/*
 * Groups plug-ins by type name in lists that the map allocates and frees, while the plug-ins
 * themselves are not deleted here. Filling and interface queries both run through the manager's
 * enumeration with a callback object; type queries read the stored lists. A second fill without
 * clear() in between would append to the lists already there.
 */
#include "zvdx/translation/zorv_plugin_map.h"

#include "platform/zorv/zorv_type_table.h"
#include "utils/core/plugin_manager.h"

namespace zvdx {

namespace {

bool isPlugin(Plugin* plugin) { return plugin && plugin->newInterface(zorv::kPluginInterfaceId) != nullptr; }

}  // namespace

ZorvPluginMap::ZorvPluginMap() : m_types(kExpectedTypes, kMaxLoad, kMinLoad) {}

ZorvPluginMap::~ZorvPluginMap() { freeLists(); }

void ZorvPluginMap::fillFromPlugman(PluginManager* manager) {
  // Stored before the null check, so a null manager also makes later getInstances calls return at
  // once.
  m_manager = manager;
  if (!manager) return;
  FillCb fill(*this);
  manager->enumPlugins(&fill);
}

int ZorvPluginMap::FillCb::process(Plugin* plugin) {
  m_map.add(plugin);
  return 1;
}

void ZorvPluginMap::add(Plugin* plugin) {
  if (!isPlugin(plugin)) return;
  const char* typeName = ZUtils::getPluginTypeName(plugin);
  if (!typeName) return;
  // A reference into the map, so that the new list is stored under the key.
  PluginTable*& list = m_types[typeName];
  if (!list) list = new PluginTable;
  list->append(plugin);
}

int ZorvPluginMap::FindPluginsCb::process(Plugin* plugin) {
  if (plugin && plugin->newInterface(m_id)) m_table.append(plugin);
  return 1;
}

void ZorvPluginMap::getInstances(PluginTable& table, uint64_t interfaceId) const {
  if (!m_manager) return;
  FindPluginsCb find(table, interfaceId);
  m_manager->enumPlugins(&find);
}

const ZorvPluginMap::PluginTable* ZorvPluginMap::findType(const char* typeName) const {
  if (!typeName) return nullptr;
  const auto it = m_types.find(typeName);
  return it == m_types.end() ? nullptr : it.value();
}

void ZorvPluginMap::getPluginsOfType(PluginTable& table, const char* typeName) const {
  // Emptied before the lookup, so an unknown type leaves an empty table rather than old entries.
  table.count = 0;
  if (const PluginTable* list = findType(typeName)) table.copyFrom(*list);
}

void ZorvPluginMap::freeLists() {
  // The map still holds the freed pointers afterwards; clear() therefore replaces it at once.
  for (auto it = m_types.begin(); it != m_types.end(); ++it) delete it.value();
}

void ZorvPluginMap::clear() {
  freeLists();
  m_types = ZUtils::StringHashMap<PluginTable*>(kExpectedTypes, kMaxLoad, kMinLoad);
  m_manager = nullptr;
}

}  // namespace zvdx
