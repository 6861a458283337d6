#pragma once
// The live link's distributed renderer as the scene sees it: the change
// rounds it collects from the host, the frame it renders and the tracking
// nodes it keeps per plug-in. The live-link threads fill the renderer DLL's
// scene and the change queues; the scene reads a closed round under the
// live-link lock. Without a host connection nothing is ever queued.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "utils/core/char_string.h"

class Plugin;
class PluginManager;

namespace zvdx {

struct SceneChangeLists;

class ToviraZorvDistributedRenderer {
 public:
  virtual ~ToviraZorvDistributedRenderer() = default;

  // True while the current round is still arriving: active, enabled, dirty
  // and the round's counter below its target.
  virtual bool hasPendingChanges() const { return active && enabled && dirty && roundCounter < roundTarget; }
  // Fills the lists from the queued plug-in ids; the received changes count
  // as applied from then on.
  virtual void collectChanges(SceneChangeLists& changes);
  // Starts the next change round and drops the tracking nodes of deleted
  // plug-ins.
  virtual void removeDeletedPluginNodes();

  // Tracking-node maintenance of the change application.
  virtual void removePluginNode(Plugin* plugin);
  virtual void removeGeometryNode(int32_t blasId);
  virtual void removeGroupNode(Plugin* plugin);
  virtual void refreshNodeDependencies(Plugin* plugin);
  // instanceId -1: the plug-in has no instance.
  virtual void setPluginInstance(Plugin* plugin, int32_t slot, int32_t instanceId);
  // The instance the plug-in was told last, -1 when none.
  int32_t pluginInstance(Plugin* plugin) const;

  // The dependency-tracking node of a plug-in: made on first use with kind 0
  // and object id -1; a change of a node's dependency re-evaluates it.
  static constexpr int32_t kNodeNode = 2;
  static constexpr int32_t kGroupNode = 3;
  static constexpr int32_t kGeometryNode = 5;
  struct PluginNode {
    Plugin* plugin = nullptr;
    int32_t kind = 0;
    int32_t objectId = -1;  // a geometry node's BLAS id
    int32_t instanceId = -1;
    std::vector<PluginNode*> dependencies;
  };
  PluginNode* getPluginNode(Plugin* plugin);
  // A depends on B: no duplicates, none from a node to itself.
  void addDependency(PluginNode* a, PluginNode* b);
  // BLAS id -> the geometry node that made it.
  std::unordered_map<int32_t, PluginNode*> blasNodes;
  // TLAS instance id -> the node it was registered under.
  std::unordered_map<int32_t, PluginNode*> instanceNodes;

  // Whether the plug-in renderer wants node transforms written through to
  // the object table; its meaning belongs to the live link.
  virtual bool transformQuery() const { return false; }

  bool active = false;
  bool enabled = false;
  bool dirty = false;
  int64_t roundCounter = 0;
  int64_t roundTarget = 0;
  int64_t appliedChanges = 0;
  int64_t receivedChanges = 0;
  uint32_t currentFrame = 0;
  // Saved before a change application and written back after it.
  uint32_t stateWord = 0;
  ZUtils::CharString liveLinkSceneFileName;
  PluginManager* pluginManager = nullptr;  // of the live-link scene, not owned

 private:
  std::unordered_map<Plugin*, int32_t> m_pluginInstances;
  std::unordered_map<Plugin*, std::unique_ptr<PluginNode>> m_pluginNodes;
};

}  // namespace zvdx
