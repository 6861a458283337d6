#pragma once
// One live-link change round as the distributed renderer hands it to the
// scene: what was added, changed and deleted since the last round. Made on
// the caller's stack for one application of changes and freed with it.
#include <cstdint>

#include "utils/core/hash_set.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

class Plugin;

namespace zvdx {

struct SceneChangeLists {
  // Tables grow by doubling (step 0).
  template <class T>
  using List = ZUtils::Table<T, 0>;
  // Class name -> the changed plug-ins of that class; the map owns its tables.
  using PluginsByClass = ZUtils::StringHashMap<List<Plugin*>*>;

  struct LightChange {
    int32_t lightIndex;
    int32_t secondIndex;  // the second light-table index; -1 when none
    Plugin* plugin;
  };
  struct LightRemoval {
    int32_t lightIndex;
    int32_t secondIndex;
  };
  struct NodeChange {
    int32_t instanceId;  // -1 = none
    int32_t objectId;    // negative = no object
    Plugin* plugin;
  };
  struct NodeRemoval {
    int32_t instanceId;
    int32_t objectId;
  };
  struct GroupChange {
    int32_t groupId;
    Plugin* plugin;
  };
  struct GeometryChange {
    int32_t blasId;
    Plugin* plugin;
  };
  struct MaterialChange {
    int32_t materialIndex;
    Plugin* plugin;
  };
  struct TextureChange {
    int32_t textureIndex;
    Plugin* plugin;
  };
  // {texture slot, plug-in id}.
  struct TextureSourceChange {
    uint64_t first;
    uint64_t second;
  };

  SceneChangeLists();
  ~SceneChangeLists();
  SceneChangeLists(const SceneChangeLists&) = delete;
  SceneChangeLists& operator=(const SceneChangeLists&) = delete;

  // Null plug-ins and plug-ins without a class name are ignored.
  void addCameraPlugin(Plugin* plugin) { addByClass(cameraPlugins, plugin); }
  void addEnvironmentPlugin(Plugin* plugin) { addByClass(environmentPlugins, plugin); }
  // The changed plug-ins of one class, null when there are none.
  const List<Plugin*>* findCameraPlugins(const char* className) const {
    return find(cameraPlugins, className);
  }
  const List<Plugin*>* findEnvironmentPlugins(const char* className) const {
    return find(environmentPlugins, className);
  }
  // Keeps updatedGeometryIds in step with updatedGeometries.
  void addUpdatedGeometry(int32_t blasId, Plugin* plugin);

  bool cameraChanged = false;
  PluginsByClass cameraPlugins{10, 0.8f, 0.25f};
  bool environmentChanged = false;
  PluginsByClass environmentPlugins{10, 0.8f, 0.25f};
  bool timeChanged = false;
  List<Plugin*> addedLights;
  List<LightChange> updatedLights;
  List<LightRemoval> removedLights;
  List<Plugin*> addedNodes;
  List<NodeChange> updatedNodes;
  List<NodeRemoval> removedNodes;
  List<Plugin*> addedInstancers;
  List<Plugin*> addedNestedScenes;
  List<GroupChange> updatedGroups;
  List<int32_t> removedGroups;
  List<GeometryChange> updatedGeometries;
  ZUtils::HashSet<int32_t> updatedGeometryIds{10, 0.8f, 0.25f};
  // Geometry indices of deleted geometry plug-ins.
  List<int32_t> removedGeometries;
  List<MaterialChange> updatedMaterials;
  List<int32_t> removedMaterials;
  List<TextureChange> updatedTextures;
  List<TextureSourceChange> updatedTextureSources;

 private:
  static void addByClass(PluginsByClass& map, Plugin* plugin);
  static const List<Plugin*>* find(const PluginsByClass& map, const char* className);
  static void freeMap(PluginsByClass& map);
};

}  // namespace zvdx
