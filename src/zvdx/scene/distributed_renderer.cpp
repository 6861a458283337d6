/*
 * Applies a byte stream of scene edits to a live-link scene and turns the gathered edits into
 * lists for re-translation. applyChanges checks a whole buffer, then applyRecord edits the scene
 * and notes ids in the new, changed and deleted sets. Translated plug-ins are registered as nodes
 * joined by dependency edges. collectChanges widens the changed set by the users of what changed
 * and fills the lists from the nodes; removeDeletedPluginNodes has to come after it, because it
 * frees nodes those lists are built from and empties the sets. Nodes and edges live in arenas, and
 * the hash maps only point into them.
 */
#include "zvdx/scene/distributed_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/zorv/runtime/zorv_parameter_type.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/scene/scene_change_lists.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

constexpr uint64_t kLightInterfaceId = 0x77780005;
constexpr uint64_t kTextureInterfaceId = 0x77780002;
constexpr uint64_t kUvwGenInterfaceId = 0x77770003;
// The buffer header: the letters ZORV, a 32-bit record count at byte 4 and the 64-bit end index at
// byte 8.
constexpr size_t kHeaderBytes = 16;
// Fields read from a record header: payload size at byte 4, class at 8, plug-in id at 16 and the
// code at 24. The payload follows directly.
constexpr size_t kRecordHeaderBytes = 32;

// setScene turns these names into class ids, so that records are matched by number and not by
// text.
const char* const kCameraClassNames[] = {"CameraPhysical",  "RenderView",     "SettingsCameraDof",
                                         "SettingsCamera",  "SettingsOutput", "CameraFilmTransform"};
const char* const kEnvironmentClassNames[] = {"SettingsEnvironment", "LightDome", "EnvironmentFog"};

bool typeIs(Plugin* plugin, const char* name) {
  const char* type = plugin ? ZUtils::getPluginTypeName(plugin) : nullptr;
  return type && std::strcmp(type, name) == 0;
}

// Asks for the light interface instead of comparing type names, so every plug-in that offers it
// counts as a light.
bool isLight(Plugin* plugin) { return plugin && plugin->newInterface(kLightInterfaceId) != nullptr; }

uint64_t classOfName(PluginManager* manager, const char* name) {
  PluginDesc* desc = manager ? manager->getPluginDescByName(name) : nullptr;
  return desc ? desc->getPluginID() : 0;
}

// The length of the zero-terminated text at `p` within `size` bytes, or -1
// when the bytes hold no terminator.
ptrdiff_t terminatedLength(const uint8_t* p, size_t size) {
  const void* end = size > 0 ? std::memchr(p, 0, size) : nullptr;
  return end ? static_cast<const uint8_t*>(end) - p : -1;
}

// Most cycles create and delete nothing: an empty set is not hashed into.
bool contains(const ZUtils::HashSet<uint64_t>& set, uint64_t id) { return set.count() != 0 && set.contains(id); }

// The ids of a set in increasing order: plug-ins made together are looked up together.
std::vector<uint64_t> sortedIds(const ZUtils::HashSet<uint64_t>& set) {
  std::vector<uint64_t> ids;
  ids.reserve(set.count());
  for (const uint64_t id : set) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Whether a registration names a record or slot: materials without one carry
// the invalid material index, UVW sub-graphs and textures -1.
bool hasSlot(int32_t kind, int32_t index) {
  return kind == ToviraZorvDistributedRenderer::kMaterialNode ? index != kInvalidMaterialIndex : index != -1;
}

// Copies the bytes because a field can start at any address, such as the type that follows a
// parameter name of arbitrary length; a direct cast could be a misaligned read.
template <class T>
T readAt(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// --- Arenas ---

void* LiveLinkArenaCore::take(uint32_t& serial) {
  // Returned records are reused first, the latest one first, and each keeps the serial it was
  // given when it was cut from its block.
  if (m_free) {
    FreeRecord* r = m_free;
    m_free = r->next;
    serial = r->serial;
    ++m_live;
    return r;
  }
  // True when the newest block is full, and also after clear, which leaves m_used at this value so
  // that the next call allocates a block.
  if (m_used == kBlockRecords) {
    const size_t bytes = sizeof(Block) + m_recordSize * kBlockRecords;
    auto* block = static_cast<Block*>(zorv::allocate(bytes));
    if (!block) return nullptr;
    block->next = m_blocks;
    block->first = uint32_t(m_blockCount) * kBlockRecords;
    m_blocks = block;
    m_used = 0;
    ++m_blockCount;
    m_totalBytes += int64_t(bytes);
  }
  // Serials run on across blocks: the third record of the second block gets kBlockRecords + 2.
  serial = m_blocks->first + m_used;
  void* record = reinterpret_cast<uint8_t*>(m_blocks + 1) + m_recordSize * m_used;
  ++m_used;
  ++m_live;
  return record;
}

// Writes the free-list link over the record, so its old contents are gone afterwards. The serial
// is passed in by the caller because it has to be read before that happens.
void LiveLinkArenaCore::give(void* record, uint32_t serial) {
  if (!record) return;
  static_assert(sizeof(FreeRecord) <= sizeof(ToviraZorvDistributedRenderer::DependencyEdge));
  auto* r = ::new (record) FreeRecord{m_free, serial};
  m_free = r;
  --m_live;
}

// Frees whole blocks without visiting the records. Every pointer handed out by take is dead
// afterwards, so maps and lists that hold such pointers must be emptied along with it.
void LiveLinkArenaCore::clear() {
  while (m_blocks) {
    Block* next = m_blocks->next;
    zorv::free(m_blocks);
    m_blocks = next;
  }
  m_used = kBlockRecords;
  m_blockCount = 0;
  m_totalBytes = 0;
  m_live = 0;
  m_free = nullptr;
}

// --- Endpoint ---

struct ToviraZorvDistributedRenderer::RecordView {
  uint64_t classValue;
  uint64_t id;
  int code;
  // Points into the buffer given to applyChanges, so whatever has to outlive the record must be
  // copied.
  const uint8_t* payload;
  size_t size;  // P
};

ToviraZorvDistributedRenderer::ToviraZorvDistributedRenderer() {
  win32::InitializeCriticalSectionAndSpinCount(&lock, 2000);
  reset();
}

ToviraZorvDistributedRenderer::~ToviraZorvDistributedRenderer() {
  clearTracking();
  win32::DeleteCriticalSection(&lock);
}

PluginInterface* ToviraZorvDistributedRenderer::newInterface(uint64_t id) {
  // The cast selects the set-active base, so the returned pointer belongs to that interface and
  // not to the renderer base.
  if (id == ZUtils::kDistRendSetActiveInterfaceId) return static_cast<ZUtils::DistributedRendererSetActiveInterface*>(this);
  return ZUtils::ZorvDistributedRenderer::newInterface(id);
}

// Resolves the class names once per scene. A name the plug-in manager does not know is left out,
// so the class lists never hold 0. Without a scene the lists are empty and no class matches.
void ToviraZorvDistributedRenderer::setScene(ZUtils::ZorvScene* liveLinkScene) {
  m_scene = liveLinkScene;
  pluginManager = liveLinkScene ? liveLinkScene->getPluginManager() : nullptr;
  m_cameraClassCount = m_environmentClassCount = 0;
  for (const char* name : kCameraClassNames)
    if (const uint64_t c = classOfName(pluginManager, name)) m_cameraClasses[m_cameraClassCount++] = c;
  for (const char* name : kEnvironmentClassNames)
    if (const uint64_t c = classOfName(pluginManager, name)) m_environmentClasses[m_environmentClassCount++] = c;
  m_currentFrameClass = classOfName(pluginManager, "SettingsCurrentFrame");
}

void ToviraZorvDistributedRenderer::setActive() {
  win32::EnterCriticalSection(&lock);
  active = true;
  // removeDeletedPluginNodes copies this counter into cycleJobCounter, so comparing the two tells
  // whether a cycle has ended since the job started.
  ++jobCounter;
  reset();
  win32::LeaveCriticalSection(&lock);
}

void ToviraZorvDistributedRenderer::setInactive() {
  win32::EnterCriticalSection(&lock);
  active = false;
  reset();
  win32::LeaveCriticalSection(&lock);
}

// Returns to the state before any record arrived: the scene and its tracking are emptied together
// with the id sets, since ids of the old scene mean nothing in the next one.
void ToviraZorvDistributedRenderer::reset() {
  sceneSent = false;
  endIndex = 0;
  cycleEndIndex = 0;
  changeComplete = false;
  clearScene();
  cameraChanged = environmentChanged = frameChanged = false;
  // A frame value chosen to differ from 0: with no frame plug-in the frame reads as 0, so the
  // first updateCurrentFrame still reports a change.
  currentFrame = 0x80000000u;
  currentFramePlugin = -1;
  cameraChangedIds.clear();
  environmentChangedIds.clear();
  newIds.clear();
  deletedIds.clear();
  changedIds.clear();
  deletedNames.clear();
}

// Empties the maps and both arenas together, because the maps hold pointers to arena records.
void ToviraZorvDistributedRenderer::clearTracking() {
  m_nodesById.clear();
  m_dependencyPairs.clear();
  objectNodes.clear();
  geometryNodes.clear();
  uvwGraphNodes.clear();
  textureNodes.clear();
  selectedIds.clear();
  hoveredId = -1;
  m_nodeArena.clear();
  m_edgeArena.clear();
}

void ToviraZorvDistributedRenderer::clearScene() {
  if (m_scene) m_scene->clear();
  clearTracking();
  appendFile = ZUtils::CharString();
}

bool ToviraZorvDistributedRenderer::isCameraClass(uint64_t c) const {
  for (int i = 0; i < m_cameraClassCount; ++i)
    if (m_cameraClasses[i] == c) return true;
  return false;
}

bool ToviraZorvDistributedRenderer::isEnvironmentClass(uint64_t c) const {
  for (int i = 0; i < m_environmentClassCount; ++i)
    if (m_environmentClasses[i] == c) return true;
  return false;
}

// Called before a new SettingsOutput is noted, so that the new one takes the place of an earlier
// one in cameraChangedIds. The loop must end right after the erase, which can invalidate its
// iterator.
void ToviraZorvDistributedRenderer::dropSettingsOutputChanges(ZUtils::ZorvPlugin* plugin) {
  if (!typeIs(plugin, "SettingsOutput") || !m_scene) return;
  for (const uint64_t id : cameraChangedIds)
    if (typeIs(m_scene->getPlugin(id), "SettingsOutput")) {
      cameraChangedIds.erase(id);
      return;
    }
}

// Reads the frame from the tracked plug-in, or takes 0 when there is none. frameChanged is only
// ever raised here; the end of the cycle or a reset lowers it.
void ToviraZorvDistributedRenderer::updateCurrentFrame() {
  ZUtils::ZorvPlugin* plugin =
      currentFramePlugin == -1 || !m_scene ? nullptr : m_scene->getPlugin(uint64_t(currentFramePlugin));
  const int32_t frame = currentFramePlugin == -1 ? 0 : getParamInt(plugin, getParamIndex(plugin, "current_frame"));
  if (uint32_t(frame) != currentFrame) frameChanged = true;
  currentFrame = uint32_t(frame);
}

// Works in two passes: the first walks all record sizes, the second applies the records under the
// lock. A buffer that is cut short anywhere is therefore ignored as a whole, and the scene never
// sees its first half. Two records with payloads of 8 and 0 bytes start at 16 and 56 and need 88
// bytes.
void ToviraZorvDistributedRenderer::applyChanges(const void* buffer, size_t length, int64_t) {
  // The check touches only the buffer: nothing is locked for a buffer that is ignored.
  if (!buffer || length < kHeaderBytes) return;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (std::memcmp(bytes, "ZORV", 4) != 0) return;
  const uint32_t count = readAt<uint32_t>(bytes + 4);
  if (count == 0) return;
  size_t at = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < kRecordHeaderBytes) return;
    const int32_t payload = readAt<int32_t>(bytes + at + 4);
    // The sign is tested before the cast, as a negative size would turn into a huge one. Comparing
    // with what is left, instead of adding to the position, cannot overflow, because the position
    // never passes the length.
    if (payload < 0 || size_t(payload) > length - at - kRecordHeaderBytes) return;
    at += kRecordHeaderBytes + size_t(payload);
  }

  win32::EnterCriticalSection(&lock);
  endIndex = readAt<int64_t>(bytes + 8);
  changeComplete = false;
  at = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = bytes + at;
    RecordView record;
    record.size = size_t(readAt<int32_t>(r + 4));
    record.classValue = readAt<uint64_t>(r + 8);
    record.id = readAt<uint64_t>(r + 16);
    // Only the low six bits are the code; the upper two are ignored.
    record.code = r[24] & 0x3F;
    record.payload = r + kRecordHeaderBytes;
    applyRecord(record);
    at += kRecordHeaderBytes + record.size;
  }
  win32::LeaveCriticalSection(&lock);
}

// Files a plug-in just created under camera, environment or current frame by its class; other
// classes need nothing here. The test for a non-zero frame class keeps an unresolved name from
// matching a plug-in whose class is 0.
void ToviraZorvDistributedRenderer::noteClassOfNew(ZUtils::ZorvPlugin* plugin) {
  const uint64_t c = ZUtils::getPluginClassInfo(plugin);
  const uint64_t id = plugin->pluginID;
  if (isCameraClass(c)) {
    dropSettingsOutputChanges(plugin);
    cameraChangedIds.insert(id);
    cameraChanged = true;
  } else if (isEnvironmentClass(c)) {
    environmentChangedIds.insert(id);
    environmentChanged = true;
  } else if (m_currentFrameClass != 0 && c == m_currentFrameClass) {
    currentFramePlugin = int64_t(id);
  }
}

// Runs with the lock held by applyChanges. Each case keeps the scene, the id sets and the tracking
// nodes in step; a record whose payload is too short for its code is dropped alone, and the
// records after it still apply.
void ToviraZorvDistributedRenderer::applyRecord(const RecordView& record) {
  const uint64_t id = record.id;
  switch (record.code) {
    case AC_PLUGIN_DELETED: {
      ZUtils::ZorvPlugin* plugin = m_scene ? m_scene->getPlugin(id) : nullptr;
      if (!plugin) break;
      // The name and class are read before deletePlugin below. The name is kept only for a plug-in
      // that existed before this cycle and that the scene finds under it, so that a later creation
      // with the same name can take over its node.
      const char* name = plugin->getName();
      if (name && !newIds.contains(id) && m_scene->findPlugin(name) == plugin && !deletedNames.contains(name))
        deletedNames[name] = id;
      const uint64_t c = ZUtils::getPluginClassInfo(plugin);
      if (isCameraClass(c)) {
        cameraChangedIds.insert(id);
        cameraChanged = true;
      } else if (isEnvironmentClass(c)) {
        environmentChangedIds.insert(id);
        environmentChanged = true;
      }
      // An id stays in one of the three sets only: a deletion overrides an earlier creation or
      // change.
      newIds.erase(id);
      changedIds.erase(id);
      deletedIds.insert(id);
      m_scene->deletePlugin(id);
      break;
    }
    case AC_NEW_PLUGIN: {
      const ptrdiff_t n = terminatedLength(record.payload, record.size);
      if (record.size > 0 && n < 0) break;  // the name runs past its record
      const char* name = n > 0 ? reinterpret_cast<const char*>(record.payload) : nullptr;
      // A name already in use means the plug-in is being sent again under a new id. Its node moves
      // to that id and it counts as changed, unless it was itself new in this cycle, in which case
      // replacePluginId has already put the new id into newIds.
      if (ZUtils::ZorvPlugin* existing = m_scene && name ? m_scene->findPlugin(name) : nullptr) {
        replacePluginId(existing->pluginID, id);
        if (!newIds.contains(id)) changedIds.insert(id);
      } else if (auto it = name ? deletedNames.find(name) : deletedNames.end(); it != deletedNames.end()) {
        // Deleting id 7 named "a" and then creating id 9 named "a" ends as a change of 9: the node
        // of 7 is re-keyed to 9, 7 leaves deletedIds and 9 enters changedIds. The old id is copied
        // first because the erase ends the iterator's life.
        const uint64_t old = it.value();
        deletedNames.erase(name);
        replacePluginId(old, id);
        if (!newIds.contains(id)) changedIds.insert(id);
      } else {
        newIds.insert(id);
      }
      if (ZUtils::ZorvPlugin* made = m_scene ? m_scene->createPlugin(record.classValue, name, id) : nullptr)
        noteClassOfNew(made);
      break;
    }
    case AC_PARAMVALUE_CHANGED: {
      const ptrdiff_t n = terminatedLength(record.payload, record.size);
      // The payload is the name, its terminator, a 4-byte type and then the value. For "fov" with
      // a 4-byte value the size is 12, the name length 3 and the value size 12 - 3 - 1 - 4 = 4.
      if (n < 0 || size_t(n) + 1 + 4 > record.size) break;  // no name, or no type inside the record
      const char* name = reinterpret_cast<const char*>(record.payload);
      const uint8_t* typeAt = record.payload + n + 1;
      const int32_t type = readAt<int32_t>(typeAt);
      const size_t valueSize = record.size - size_t(n) - 1 - 4;
      // A value the scene does not accept leaves the change sets alone. New and deleted plug-ins
      // are not listed as changed too, since they are already handled as such.
      if (!m_scene || !m_scene->indirectParamValueChange(id, name, typeAt + 4, valueSize, type)) break;
      if (!contains(newIds, id) && !contains(deletedIds, id)) changedIds.insert(id);
      break;
    }
    case AC_CLEAR_SCENE:
      clearScene();
      break;
    case AC_CHANGE_COMPLETE:
      // A completed change also counts as a sent scene and has the frame read again, hence the
      // fall-through.
      changeComplete = true;
      [[fallthrough]];
    case AC_SCENE_SENT:
      sceneSent = true;
      updateCurrentFrame();
      break;
    case AC_PLUGIN_REPLACED: {
      if (record.size < 8) break;
      // The payload holds the old id, while the record header holds the new one.
      const uint64_t old = readAt<uint64_t>(record.payload);
      replacePluginId(old, id);
      // replacePluginId handles the new, changed and deleted sets but not these two, so their ids
      // are exchanged here.
      for (ZUtils::HashSet<uint64_t>* set : {&cameraChangedIds, &environmentChangedIds})
        if (set->erase(old)) set->insert(id);
      if (m_scene) m_scene->replacePluginId(old, id);
      break;
    }
    case AC_APPEND_FILE: {
      if (terminatedLength(record.payload, record.size) < 0) break;
      const char* path = reinterpret_cast<const char*>(record.payload);
      appendFile = path;
      // Errors of an appended file are not the host's to hear through here.
      if (m_scene) (void)m_scene->append(path, nullptr);
      // Both sets are rebuilt below from all plug-ins of the scene, so the sets cover what the
      // scene held before as well as what the file brought.
      cameraChangedIds.clear();
      environmentChangedIds.clear();
      currentFramePlugin = -1;
      if (!m_scene) break;
      struct Visit : EnumPluginCallback {
        ToviraZorvDistributedRenderer* self;
        int process(Plugin* plugin) override {
          ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin);
          if (!z) return 1;
          const uint64_t c = ZUtils::getPluginClassInfo(plugin);
          if (self->isCameraClass(c)) {
            self->dropSettingsOutputChanges(z);
            self->cameraChangedIds.insert(plugin->pluginID);
          } else if (self->isEnvironmentClass(c)) {
            self->environmentChangedIds.insert(plugin->pluginID);
          }
          return 1;
        }
      } visit;
      visit.self = this;
      m_scene->enumPlugins(&visit);
      break;
    }
    default:
      break;  // restored, recompile, nop, streams, renames and unknown codes
  }
}

// --- Tracking ---

ToviraZorvDistributedRenderer::PluginNode* ToviraZorvDistributedRenderer::findNode(uint64_t id) const {
  auto it = m_nodesById.find(id);
  return it == m_nodesById.end() ? nullptr : it.value();
}

// Finds or creates the node of a plug-in. A fresh node has kind 0, meaning not registered yet, no
// indices and no edges; null comes back for a null plug-in or when the arena cannot grow.
ToviraZorvDistributedRenderer::PluginNode* ToviraZorvDistributedRenderer::getPluginNode(Plugin* plugin) {
  if (!plugin) return nullptr;
  if (PluginNode* node = findNode(plugin->pluginID)) return node;
  uint32_t serial = 0;
  void* raw = m_nodeArena.take(serial);
  if (!raw) return nullptr;
  auto* node = ::new (raw) PluginNode{plugin->pluginID, 0, -1, -1, nullptr, nullptr, nullptr, serial};
  m_nodesById[plugin->pluginID] = node;
  return node;
}

// Stores one dependency as two linked edges, one in the user's references and one in the used
// node's referrers, so it can be followed and removed from either end. The pair set drops
// duplicates; its key is built with the user first, and removal has to use the same order.
void ToviraZorvDistributedRenderer::addDependency(PluginNode* user, PluginNode* used) {
  if (!user || !used || user == used) return;
  const uint64_t key = pairKey(user, used);
  if (m_dependencyPairs.contains(key)) return;
  uint32_t s1 = 0, s2 = 0;
  void* a = m_edgeArena.take(s1);
  if (!a) return;
  void* b = m_edgeArena.take(s2);
  // Without the second edge the first goes back, so that no list ever holds an edge without a
  // twin.
  if (!b) {
    m_edgeArena.give(a, s1);
    return;
  }
  auto* toUsed = ::new (a) DependencyEdge{used, nullptr, nullptr, user->references, s1};
  auto* toUser = ::new (b) DependencyEdge{user, toUsed, nullptr, used->referrers, s2};
  toUsed->twin = toUser;
  if (user->references) user->references->prev = toUsed;
  user->references = toUsed;
  if (used->referrers) used->referrers->prev = toUser;
  used->referrers = toUser;
  m_dependencyPairs.insert(key);
}

// Takes the edge out of its list without freeing it. An edge with no predecessor is the first, so
// head must be the head of the very list that holds the edge.
void ToviraZorvDistributedRenderer::unlinkEdge(DependencyEdge*& head, DependencyEdge* edge) {
  if (edge->prev)
    edge->prev->next = edge->next;
  else
    head = edge->next;
  if (edge->next) edge->next->prev = edge->prev;
}

// The serial is read while the arguments are evaluated, before give overwrites the edge.
void ToviraZorvDistributedRenderer::freeEdge(DependencyEdge* edge) { m_edgeArena.give(edge, edge->serial); }

// Drops everything this node uses and leaves its users alone. Each twin is unlinked from the other
// node's list, whereas the node's own list is simply abandoned, as all of its edges are freed.
void ToviraZorvDistributedRenderer::removeReferenceEdges(PluginNode* node) {
  if (!node) return;
  for (DependencyEdge* e = node->references; e;) {
    // Saved first because freeing the edge overwrites its links.
    DependencyEdge* next = e->next;
    unlinkEdge(e->other->referrers, e->twin);
    m_dependencyPairs.erase(pairKey(node, e->other));
    freeEdge(e->twin);
    freeEdge(e);
    e = next;
  }
  node->references = nullptr;
}

// Removes the edges in both directions, then the map entries, and gives the node back last. Other
// nodes keep no edge to it, but a pointer the caller still holds is dead afterwards.
void ToviraZorvDistributedRenderer::removePluginNode(PluginNode* node) {
  if (!node) return;
  for (DependencyEdge* e = node->referrers; e;) {
    DependencyEdge* next = e->next;
    unlinkEdge(e->other->references, e->twin);
    m_dependencyPairs.erase(pairKey(e->other, node));
    freeEdge(e->twin);
    freeEdge(e);
    e = next;
  }
  node->referrers = nullptr;
  removeReferenceEdges(node);
  // The index may have passed to another node by now, so an entry is erased only while it still
  // points to this one.
  const auto dropIndex = [&](ZUtils::HashMap<uint32_t, PluginNode*>& map) {
    if (auto it = map.find(uint32_t(node->index)); it != map.end() && it.value() == node) map.erase(uint32_t(node->index));
  };
  if (node->kind == kGeometryNode) dropIndex(geometryNodes);
  if (node->kind == kUvwGraphNode) dropIndex(uvwGraphNodes);
  if (node->kind == kTextureNode) dropIndex(textureNodes);
  if (auto it = m_nodesById.find(node->id); it != m_nodesById.end() && it.value() == node) m_nodesById.erase(node->id);
  m_nodeArena.give(node, node->serial);
}

void ToviraZorvDistributedRenderer::removePluginNode(Plugin* plugin) {
  if (plugin) removePluginNode(findNode(plugin->pluginID));
}

void ToviraZorvDistributedRenderer::removeGeometryNode(int32_t index) {
  if (auto it = geometryNodes.find(uint32_t(index)); it != geometryNodes.end()) removePluginNode(it.value());
}

void ToviraZorvDistributedRenderer::removeTextureNode(int32_t index) {
  if (auto it = textureNodes.find(uint32_t(index)); it != textureNodes.end()) removePluginNode(it.value());
}

// Moves a node and the set entries from one id to another. Edges point to nodes and not to ids, so
// the dependencies survive unchanged. The old id also leaves deletedIds, which keeps
// removeDeletedPluginNodes from treating the plug-in as gone.
void ToviraZorvDistributedRenderer::replacePluginId(uint64_t oldId, uint64_t newId) {
  if (oldId == newId) return;
  if (PluginNode* node = findNode(oldId)) {
    m_nodesById.erase(oldId);
    node->id = newId;
    m_nodesById[newId] = node;
  }
  if (newIds.erase(oldId)) newIds.insert(newId);
  if (changedIds.erase(oldId)) changedIds.insert(newId);
  deletedIds.erase(oldId);
}

void ToviraZorvDistributedRenderer::setNodeObject(Plugin* plugin, int32_t index, int32_t secondIndex) {
  PluginNode* node = getPluginNode(plugin);
  if (!node) return;
  node->kind = kNodeNode;
  node->index = index;
  node->secondIndex = secondIndex;
  if (index != -1) objectNodes[uint32_t(index)] = node;
}

// Moves a tracked plug-in to another object index, or to none with -1. Unlike setNodeObject it
// never creates a node, and it leaves the kind and the second index as they are.
void ToviraZorvDistributedRenderer::setNodeObjectIndex(Plugin* plugin, int32_t index) {
  PluginNode* node = plugin ? findNode(plugin->pluginID) : nullptr;
  if (!node) return;
  if (node->index != -1) objectNodes.erase(uint32_t(node->index));
  node->index = index;
  if (index != -1) objectNodes[uint32_t(index)] = node;
}

// Goes from object index to node to id and asks the scene for the plug-in, so no plug-in pointer
// is kept in the tracking. Gives null while the renderer is inactive.
Plugin* ToviraZorvDistributedRenderer::findPluginByObjectIndex(uint32_t index) const {
  if (!active || !m_scene) return nullptr;
  auto it = objectNodes.find(index);
  return it == objectNodes.end() ? nullptr : m_scene->getPlugin(it.value()->id);
}

// Handles just the entries with a negative flag and a real index. The node remains tracked by id;
// it loses its instance list and its object index entry.
void ToviraZorvDistributedRenderer::forgetInstanceObjects(InstanceEntry* instances) {
  for (InstanceEntry* e = instances; e; e = e->next) {
    if (e->flag >= 0 || e->index == -1) continue;
    auto it = objectNodes.find(uint32_t(e->index));
    if (it == objectNodes.end()) continue;
    it.value()->instances = nullptr;
    objectNodes.erase(uint32_t(e->index));
  }
}

// Sets the kind and indices of a plug-in's node and, for geometry, UVW graphs and textures, enters
// it in the map of that kind. Other kinds are reachable by id only from here.
ToviraZorvDistributedRenderer::PluginNode* ToviraZorvDistributedRenderer::registerPlugin(Plugin* plugin, int32_t kind,
                                                                                         int32_t index,
                                                                                         int32_t secondIndex) {
  PluginNode* node = getPluginNode(plugin);
  if (!node) return nullptr;
  ZUtils::HashMap<uint32_t, PluginNode*>* map = kind == kGeometryNode   ? &geometryNodes
                                                : kind == kUvwGraphNode ? &uvwGraphNodes
                                                : kind == kTextureNode  ? &textureNodes
                                                                        : nullptr;
  // A texture moving from slot 4 to slot 9 must give up entry 4; otherwise removeTextureNode(4)
  // would later delete the node that now serves slot 9.
  if (map && node->kind == kind && node->index != -1 && node->index != index) {
    if (auto it = map->find(uint32_t(node->index)); it != map->end() && it.value() == node)
      map->erase(uint32_t(node->index));
  }
  node->kind = kind;
  node->index = index;
  node->secondIndex = secondIndex;
  if (map && index != -1) (*map)[uint32_t(index)] = node;
  return node;
}

// Walks the graph below the user depth first and links each plug-in it reaches straight to the
// user, not to its parent in the graph. That is why collectChanges can find an affected material
// by looking at direct referrers alone.
void ToviraZorvDistributedRenderer::recordUses(Plugin* user, int limit) {
  PluginNode* userNode = user ? findNode(user->pluginID) : nullptr;
  if (!userNode) return;
  std::vector<ZUtils::ZorvPlugin*> pending{ZUtils::ZorvPlugin::fromObject(user)};
  ZUtils::HashSet<uint64_t> seen;
  seen.insert(user->pluginID);
  // The seen set stops loops in the graph and bounds the walk. It is tested between plug-ins and
  // starts at 1 for the user: a limit of 1 scans the user's own parameters and goes no deeper once
  // one use is found.
  while (!pending.empty() && int(seen.count()) <= limit) {
    ZUtils::ZorvPlugin* z = pending.back();
    pending.pop_back();
    const ZUtils::ZorvParameterListDesc* defs = z ? z->getParameterListDesc() : nullptr;
    for (int i = 0; defs && i < defs->getNumParamDefs(); ++i) {
      const int type = defs->getParamDef(i)->type;
      if (type != ZUtils::kZorvParamPlugin && !ZUtils::isTextureParamType(type)) continue;
      ZUtils::ZorvPluginParameter* param = z->getParameterList()->getParam(i);
      ZUtils::ZorvPlugin* used = param ? ZUtils::ZorvPlugin::fromObject(param->getObject(0, 0.0, nullptr)) : nullptr;
      if (!used || seen.contains(used->pluginID)) continue;
      seen.insert(used->pluginID);
      PluginNode* usedNode = getPluginNode(used);
      // A texture or UVW generator that the material's graph evaluates has
      // no slot of its own; its changes reach the material through this edge.
      if (usedNode && usedNode->kind == 0) {
        if (used->newInterface(kUvwGenInterfaceId))
          usedNode->kind = kUvwGraphNode;
        else if (used->newInterface(kTextureInterfaceId))
          usedNode->kind = kTextureNode;
      }
      addDependency(userNode, usedNode);
      pending.push_back(used);
    }
  }
}

void ToviraZorvDistributedRenderer::recordPlugin(ZUtils::ZorvPlugin* plugin, int32_t kind, int32_t index) {
  // A part without a record or slot of its own keeps what registered it with one.
  if (const PluginNode* node = !hasSlot(kind, index) && plugin ? findNode(plugin->pluginID) : nullptr;
      node && node->kind != 0)
    return;
  registerPlugin(plugin, kind, index);
  // Has to come after the registration, because recordUses does nothing for a user without a node.
  if (kind == kMaterialNode) recordUses(plugin);
}

// Acts on textures and UVW graphs; for other kinds it does nothing.
void ToviraZorvDistributedRenderer::forgetPlugin(int32_t kind, int32_t index) {
  if (kind == kTextureNode) removeTextureNode(index);
  if (kind == kUvwGraphNode)
    if (auto it = uvwGraphNodes.find(uint32_t(index)); it != uvwGraphNodes.end()) removePluginNode(it.value());
}

ZUtils::ZorvPlugin* ToviraZorvDistributedRenderer::pluginOf(uint64_t id) {
  return m_scene ? m_scene->getPlugin(id) : nullptr;
}

// --- Cycles ---

void ToviraZorvDistributedRenderer::collectChanges(SceneChangeLists& out) {
  // Direct users of what changed are re-translated with it.
  ZUtils::HashSet<uint64_t> users;
  // Users go into a set of their own because changedIds is being iterated here and must not grow
  // meanwhile. It also keeps the widening to one step: users of users are not added. Users that
  // are deleted themselves are left out.
  const auto gatherUsers = [&](const ZUtils::HashSet<uint64_t>& ids) {
    for (const uint64_t id : ids)
      if (const PluginNode* node = findNode(id))
        for (const DependencyEdge* e = node->referrers; e; e = e->next)
          if (!contains(deletedIds, e->other->id)) users.insert(e->other->id);
  };
  // Relies on the nodes of deleted plug-ins still being there, as their referrers are the users to
  // re-translate.
  gatherUsers(deletedIds);
  gatherUsers(changedIds);
  for (const uint64_t id : users) changedIds.insert(id);
  const std::vector<uint64_t> changed = sortedIds(changedIds);

  const auto pluginOfId = [&](uint64_t id) -> Plugin* { return m_scene ? m_scene->getPlugin(id) : nullptr; };
  for (const uint64_t id : newIds) {
    Plugin* plugin = pluginOfId(id);
    if (!plugin) continue;
    if (isLight(plugin))
      out.addedLights.append(plugin);
    else if (typeIs(plugin, "Node"))
      out.addedNodes.append(plugin);
    else if (typeIs(plugin, "Instancer"))
      out.addedInstancers.append(plugin);
    else if (typeIs(plugin, "ZorvScene"))
      out.addedNestedScenes.append(plugin);
  }
  for (const uint64_t id : changed) {
    Plugin* plugin = pluginOfId(id);
    if (!plugin) continue;
    if (const PluginNode* node = findNode(id)) {
      switch (node->kind) {
        case kLightNode:
          out.updatedLights.append({node->index, node->secondIndex, plugin});
          break;
        case kNodeNode:
          // Node entries start with secondIndex, light entries with index; the removal lists below
          // keep the same two orders.
          out.updatedNodes.append({node->secondIndex, node->index, plugin});
          break;
        case kGroupNode:
          out.updatedGroups.append({node->index, plugin});
          break;
        case kMaterialNode:
          if (hasSlot(node->kind, node->index)) out.updatedMaterials.append({node->index, plugin});
          break;
        case kGeometryNode:
          out.addUpdatedGeometry(node->index, plugin);
          break;
        // Parts of a material without a slot are re-translated with their users.
        case kUvwGraphNode:
          if (hasSlot(node->kind, node->index)) out.updatedTextures.append({node->index, plugin});
          break;
        case kTextureNode:
          if (hasSlot(node->kind, node->index))
            out.updatedTextureSources.append({uint64_t(uint32_t(node->index)), id});
          break;
        default:
          break;
      }
    } else if (isLight(plugin) && !contains(newIds, id)) {
      // Changed but never registered, so there is no record to update and the light is listed as
      // added. Ids in newIds are skipped because the loop above has already listed them.
      out.addedLights.append(plugin);
    } else if (typeIs(plugin, "Node") && !contains(newIds, id)) {
      out.addedNodes.append(plugin);
    }
    const uint64_t c = ZUtils::getPluginClassInfo(plugin);
    // A parameter edit raises only the flag. The plug-ins handed over further down come from
    // cameraChangedIds, where they were entered on creation.
    if (isCameraClass(c))
      cameraChanged = true;
    else if (isEnvironmentClass(c))
      environmentChanged = true;
    else if (m_currentFrameClass != 0 && c == m_currentFrameClass)
      currentFramePlugin = int64_t(id);
  }
  // A deleted plug-in without a node was never translated, so there is nothing to remove for it.
  for (const uint64_t id : deletedIds) {
    const PluginNode* node = findNode(id);
    if (!node) continue;
    switch (node->kind) {
      case kLightNode:
        out.removedLights.append({node->index, node->secondIndex});
        break;
      case kNodeNode:
        out.removedNodes.append({node->secondIndex, node->index});
        // Done here because removePluginNode clears the geometry, UVW and texture maps but not
        // this one; the entry would otherwise point to a freed node.
        if (node->index != -1) objectNodes.erase(uint32_t(node->index));
        break;
      case kGroupNode:
        out.removedGroups.append(node->index);
        break;
      case kMaterialNode:
        if (hasSlot(node->kind, node->index)) out.removedMaterials.append(node->index);
        break;
      case kGeometryNode:
        out.removedGeometries.append(node->index);
        break;
      default:
        break;  // UVW sub-graphs and textures go with their materials
    }
  }
  out.cameraChanged = cameraChanged;
  if (cameraChanged)
    for (const uint64_t id : cameraChangedIds) out.addCameraPlugin(pluginOfId(id));
  out.environmentChanged = environmentChanged;
  if (environmentChanged)
    for (const uint64_t id : environmentChangedIds) out.addEnvironmentPlugin(pluginOfId(id));
  // Follows the loop over changed ids, which may just have set currentFramePlugin; read earlier,
  // the new frame would be missed.
  updateCurrentFrame();
  out.timeChanged = frameChanged;
}

// Closes the cycle: records which job and end index it covered, frees the nodes of deleted
// plug-ins and empties the change sets. Calling it before collectChanges would lose the removals
// and the users of what was deleted.
void ToviraZorvDistributedRenderer::removeDeletedPluginNodes() {
  cycleJobCounter = jobCounter;
  cycleEndIndex = endIndex;
  changeComplete = false;
  for (const uint64_t id : deletedIds) removePluginNode(findNode(id));
  // Only the flags are lowered. The camera and environment id sets keep their entries, since a
  // later parameter edit raises a flag without entering the id again.
  cameraChanged = environmentChanged = frameChanged = false;
  newIds.clear();
  deletedIds.clear();
  changedIds.clear();
  deletedNames.clear();
}

}  // namespace zvdx
