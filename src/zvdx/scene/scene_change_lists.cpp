/*
 * Gathers the plug-ins of a change round by class name and finds them again by that name. A class
 * gets its table with its first plug-in. The destructor deletes the tables but not the plug-ins,
 * so a table that find returned must not be used after that.
 */
#include "zvdx/scene/scene_change_lists.h"

#include "utils/core/plugin_desc.h"
#include "utils/core/plugin_manager.h"

namespace zvdx {

SceneChangeLists::SceneChangeLists() = default;

SceneChangeLists::~SceneChangeLists() {
  freeMap(cameraPlugins);
  freeMap(environmentPlugins);
}

void SceneChangeLists::addUpdatedGeometry(int32_t blasId, Plugin* plugin) {
  // A geometry reported twice has two entries here but one id in the set.
  updatedGeometries.append({blasId, plugin});
  updatedGeometryIds.insert(blasId);
}

void SceneChangeLists::addByClass(PluginsByClass& map, Plugin* plugin) {
  if (!plugin) return;
  const char* className = ZUtils::getPluginTypeName(plugin);
  if (!className || !className[0]) return;
  List<Plugin*>*& list = map[className];
  if (!list) list = new List<Plugin*>();
  list->append(plugin);
}

const SceneChangeLists::List<Plugin*>* SceneChangeLists::find(const PluginsByClass& map,
                                                              const char* className) {
  auto it = map.find(className);
  return it == map.end() ? nullptr : it.value();
}

void SceneChangeLists::freeMap(PluginsByClass& map) {
  for (auto it = map.begin(); it != map.end(); ++it) delete it.value();
}

}  // namespace zvdx
