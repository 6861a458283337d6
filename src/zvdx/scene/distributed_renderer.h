#pragma once
// The live link's version 1 endpoint: it applies the change buffers a host
// sends to the live-link scene and records which plug-ins were created,
// changed or deleted, and which plug-ins use them, so that the next frame
// re-translates only those. Its lock is the live-link lock; every call
// except applyChanges' buffer check needs it held.
#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_critical_section.h"
#include "platform/zorv/server/zorv_distributed_renderer.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/string_hash_map.h"
#include "zvdx/materials/material_live_link_binding.h"

class Plugin;
class PluginManager;

namespace ZUtils {
class ZorvPlugin;
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

struct SceneChangeLists;

// Change codes of a change record (the low 6 bits of its code byte).
enum LiveLinkChangeCode : uint8_t {
  AC_PLUGIN_DELETED = 0,
  AC_PLUGIN_RESTORED = 1,
  AC_NEW_PLUGIN = 2,
  AC_PARAMVALUE_CHANGED = 3,
  AC_RECOMPILE_GEOMETRY = 4,
  AC_CLEAR_SCENE = 5,
  AC_SCENE_SENT = 6,
  AC_PLUGIN_REPLACED = 7,
  AC_CHANGE_COMPLETE = 8,
  AC_NOP = 9,
  AC_APPEND_FILE = 10,
  AC_APPEND_STREAM = 11,
  AC_RENAME_PLUGIN = 12,
};

// Fixed-size records handed out from blocks of 10,000 taken from the
// runtime's allocator; freed records are reused first, blocks go only when
// the arena is cleared or destroyed. A record's serial number is unique in
// its arena.
class LiveLinkArenaCore {
 public:
  static constexpr uint32_t kBlockRecords = 10000;
  explicit LiveLinkArenaCore(size_t recordSize) : m_recordSize(recordSize) {}
  ~LiveLinkArenaCore() { clear(); }
  LiveLinkArenaCore(const LiveLinkArenaCore&) = delete;
  LiveLinkArenaCore& operator=(const LiveLinkArenaCore&) = delete;

  // Raw storage of the record with that serial, and a new serial (null when
  // the allocator refused a block).
  void* take(uint32_t& serial);
  void give(void* record, uint32_t serial);
  void clear();

  int64_t blockCount() const { return m_blockCount; }
  int64_t totalBytes() const { return m_totalBytes; }
  int64_t liveCount() const { return m_live; }

 private:
  struct Block {
    Block* next;
    uint32_t first;  // serial of the block's first record
  };
  size_t m_recordSize;
  Block* m_blocks = nullptr;
  uint32_t m_used = kBlockRecords;  // records handed out of the newest block
  int64_t m_blockCount = 0;
  int64_t m_totalBytes = 0;
  int64_t m_live = 0;
  struct FreeRecord {
    FreeRecord* next;
    uint32_t serial;
  };
  FreeRecord* m_free = nullptr;
};

class ToviraZorvDistributedRenderer : public ZUtils::ZorvDistributedRenderer,
                                      public ZUtils::DistributedRendererSetActiveInterface,
                                      public MaterialLiveLinkBinding {
 public:
  // Node kinds: what a plug-in became in the scene.
  static constexpr int32_t kLightNode = 1;
  static constexpr int32_t kNodeNode = 2;
  static constexpr int32_t kGroupNode = 3;
  static constexpr int32_t kMaterialNode = 4;
  static constexpr int32_t kGeometryNode = 5;
  static constexpr int32_t kUvwGraphNode = 7;
  static constexpr int32_t kTextureNode = 8;

  struct PluginNode;
  struct DependencyEdge {
    PluginNode* other;
    DependencyEdge* twin;  // the same link seen from the other end
    DependencyEdge* prev;
    DependencyEdge* next;
    uint32_t serial;
  };
  // An instance of an instancer node; owned by the scene.
  struct InstanceEntry {
    int32_t index;
    int32_t flag;
    InstanceEntry* next;
  };
  struct PluginNode {
    uint64_t id;
    int32_t kind;
    int32_t index;
    int32_t secondIndex;
    InstanceEntry* instances;
    DependencyEdge* referrers;   // edges from the plug-ins that use this one
    DependencyEdge* references;  // edges to the plug-ins this one uses
    uint32_t serial;
  };

  ToviraZorvDistributedRenderer();
  ~ToviraZorvDistributedRenderer() override;
  ToviraZorvDistributedRenderer(const ToviraZorvDistributedRenderer&) = delete;
  ToviraZorvDistributedRenderer& operator=(const ToviraZorvDistributedRenderer&) = delete;

  // The live-link scene (not owned); its plug-in manager's classes fill the
  // class tables.
  void setScene(ZUtils::ZorvScene* liveLinkScene);
  ZUtils::ZorvScene* scene() const { return m_scene; }

  // A host job starts or ends: under the lock, everything is reset.
  void setActive() override;
  void setInactive() override;
  void reset();
  // Clears the live-link scene and every tracking structure.
  void clearScene();
  // The change handler: checks the buffer without the lock, then applies
  // its records in order under the lock. A record that does not hold what
  // its code reads is skipped. `extra` is not read.
  void applyChanges(const void* buffer, size_t length, int64_t extra = 0) override;
  // 0x2019021401 gives the activation interface, which is the endpoint.
  PluginInterface* newInterface(uint64_t id) override;
  win32::CRITICAL_SECTION* serverLock() override { return &lock; }

  // A job was activated since the last load and its scene is complete.
  virtual bool hasPendingChanges() const {
    return active && cycleJobCounter < jobCounter && sceneSent && changeComplete;
  }
  // Fills the lists of the changes of this cycle.
  virtual void collectChanges(SceneChangeLists& changes);
  // Starts the next change cycle and drops the nodes of deleted plug-ins.
  virtual void removeDeletedPluginNodes();

  // Tracking nodes, keyed by plug-in id.
  PluginNode* getPluginNode(Plugin* plugin);
  PluginNode* findNode(uint64_t id) const;
  // `user` uses `used`; a pair is recorded once, a node never uses itself.
  void addDependency(PluginNode* user, PluginNode* used);
  // Drops the dependencies the node records (what it uses).
  void removeReferenceEdges(PluginNode* node);
  // Drops the node with every edge from or to it.
  void removePluginNode(PluginNode* node);
  void removePluginNode(Plugin* plugin);
  virtual void removeGeometryNode(int32_t index);
  void removeTextureNode(int32_t index);
  void replacePluginId(uint64_t oldId, uint64_t newId);
  // Kind-2 registration: object index, then instance id.
  void setNodeObject(Plugin* plugin, int32_t index, int32_t secondIndex);
  void setNodeObjectIndex(Plugin* plugin, int32_t index);
  // None unless a host job is active.
  Plugin* findPluginByObjectIndex(uint32_t index) const;
  void forgetInstanceObjects(InstanceEntry* instances);
  // Registration by the translators of the other kinds; kinds 5, 7 and 8
  // enter their index map.
  PluginNode* registerPlugin(Plugin* plugin, int32_t kind, int32_t index, int32_t secondIndex = -1);

  // Records that `user` uses every plug-in its parameters reach (through
  // plug-in and texture parameters, at most `limit` plug-ins), so that a
  // change of a texture or BRDF deep in a material re-translates the
  // registered user.
  void recordUses(Plugin* user, int limit = 256);
  // MaterialLiveLinkBinding: kinds 4, 7, 8 of the materials code; a
  // material records what it is made of.
  void recordPlugin(ZUtils::ZorvPlugin* plugin, int32_t kind, int32_t index) override;
  void forgetPlugin(int32_t kind, int32_t index) override;
  ZUtils::ZorvPlugin* pluginOf(uint64_t id) override;

  // Whether the plug-in renderer wants node transforms written through to
  // the object table; its meaning belongs to the live link.
  virtual bool transformQuery() const { return false; }

  // The live-link lock (re-entrant, spin count 2000).
  win32::CRITICAL_SECTION lock;

  bool active = false;
  bool sceneSent = false;
  int32_t jobCounter = 0;
  int32_t cycleJobCounter = 0;
  bool changeComplete = false;
  int64_t endIndex = 0;
  int64_t cycleEndIndex = 0;
  bool cameraChanged = false;
  bool environmentChanged = false;
  bool frameChanged = false;
  ZUtils::CharString appendFile;
  ZUtils::HashSet<uint64_t> cameraChangedIds{10, 0.8f, 0.25f};
  ZUtils::HashSet<uint64_t> environmentChangedIds{10, 0.8f, 0.25f};
  int64_t currentFramePlugin = -1;
  uint32_t currentFrame = 0x80000000u;
  // Saved before a change application and written back after it.
  uint32_t stateWord = 0;
  PluginManager* pluginManager = nullptr;  // of the live-link scene, not owned

  // Change sets of this cycle and the host's selection.
  ZUtils::HashSet<uint64_t> newIds{10, 0.8f, 0.25f};
  ZUtils::HashSet<uint64_t> deletedIds{10, 0.8f, 0.25f};
  ZUtils::HashSet<uint64_t> changedIds{10, 0.8f, 0.25f};
  ZUtils::HashSet<uint64_t> selectedIds{10, 0.8f, 0.25f};
  int64_t hoveredId = -1;
  ZUtils::StringHashMap<uint64_t> deletedNames{10, 0.8f, 0.25f};

  // Index maps.
  ZUtils::HashMap<uint32_t, PluginNode*> objectNodes{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint32_t, PluginNode*> geometryNodes{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint32_t, PluginNode*> uvwGraphNodes{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint32_t, PluginNode*> textureNodes{10, 0.8f, 0.25f};

  const LiveLinkArenaCore& nodeArena() const { return m_nodeArena; }
  const LiveLinkArenaCore& edgeArena() const { return m_edgeArena; }
  int64_t nodeCount() const { return m_nodeArena.liveCount(); }
  // Every node, for walks of the graph.
  template <class F>
  void forEachNode(F&& f) const {
    for (auto it = m_nodesById.begin(); it != m_nodesById.end(); ++it) f(it.value());
  }
  // Reads "current_frame" of the current-frame plug-in.
  void updateCurrentFrame();

 private:
  // The scene callbacks record their edits as the change records do.
  friend class LiveLinkZorvScene;
  struct RecordView;
  void applyRecord(const RecordView& record);
  void dropSettingsOutputChanges(ZUtils::ZorvPlugin* plugin);
  bool isCameraClass(uint64_t classInfo) const;
  bool isEnvironmentClass(uint64_t classInfo) const;
  void noteClassOfNew(ZUtils::ZorvPlugin* plugin);
  void unlinkEdge(DependencyEdge*& head, DependencyEdge* edge);
  void freeEdge(DependencyEdge* edge);
  void clearTracking();
  static uint64_t pairKey(const PluginNode* user, const PluginNode* used) {
    return (uint64_t(user->serial) << 32) | used->serial;
  }

  ZUtils::ZorvScene* m_scene = nullptr;
  uint64_t m_cameraClasses[6] = {};
  int m_cameraClassCount = 0;
  uint64_t m_environmentClasses[3] = {};
  int m_environmentClassCount = 0;
  uint64_t m_currentFrameClass = 0;
  LiveLinkArenaCore m_nodeArena{sizeof(PluginNode)};
  LiveLinkArenaCore m_edgeArena{sizeof(DependencyEdge)};
  ZUtils::HashMap<uint64_t, PluginNode*> m_nodesById{10, 0.8f, 0.25f};
  ZUtils::HashSet<uint64_t> m_dependencyPairs{10, 0.8f, 0.25f};
};

}  // namespace zvdx
