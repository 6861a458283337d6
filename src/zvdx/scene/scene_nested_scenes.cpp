// Scene files placed inside the scene: `ZorvScene` plug-ins of a top-level
// load and `GeomRayserverInstancer` geometry at any level load a child file
// under a group object of its own, placed by their transform.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/error_code.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/advanced_path_resolver.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

// Returns an empty string, not null, for a plug-in that has no name or that does not convert to a
// `ZorvPlugin`, so callers can build a string from it directly.
const char* pluginName(Plugin* plugin) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return z && z->getName() ? z->getName() : "";
}

// Restores a value however the load returns.
template <class T>
class Restore {
 public:
  // The initializers run before the body, so `m_saved` holds the old value by the time
  // `replacement` is written. The referenced variable must outlive this object.
  Restore(T& value, T replacement) : m_value(value), m_saved(value) { value = replacement; }
  ~Restore() { m_value = m_saved; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& m_value;
  T m_saved;
};

// Pops the entry that `enterSceneFile` pushed. Construct it only after that call returned true:
// after a refusal the destructor would remove the entry of an enclosing file instead. Popping on
// scope exit is also what lets two siblings place the same file one after the other.
class SceneFileScope {
 public:
  explicit SceneFileScope(std::vector<std::string>& files) : m_files(files) {}
  ~SceneFileScope() { m_files.pop_back(); }
  SceneFileScope(const SceneFileScope&) = delete;
  SceneFileScope& operator=(const SceneFileScope&) = delete;

 private:
  std::vector<std::string>& m_files;
};

// A null path becomes an empty string, and without a resolver on the parent's asset the path is
// passed on unchanged.
ZUtils::CharString resolvedPath(const Scene::LoadTempData& parent, const char* path) {
  if (!path) return ZUtils::CharString("");
  AdvancedPathResolver* resolver = parent.asset ? parent.asset->pathResolver : nullptr;
  return resolver ? resolver->resolvePath(path, nullptr) : ZUtils::CharString(path);
}

}  // namespace

// `expandingSceneFiles` is the stack of files being loaded right now, outermost first. Files are
// compared as plain strings, so two spellings of one path count as two files, and then only the
// depth limit ends a cycle. A refusal leaves the stack untouched; on success the caller owes one
// pop.
bool Scene::enterSceneFile(const ZUtils::CharString& path) {
  const std::string key = path.ptr() ? path.ptr() : "";
  if (std::find(expandingSceneFiles.begin(), expandingSceneFiles.end(), key) != expandingSceneFiles.end()) {
    logWarning(&logHandler, "Scene file '%s' places itself, not loading it again!", key.c_str());
    return false;
  }
  // Tested before the push, so the stack grows to `kMaxInstancerDepth` entries at most and the
  // next file is refused.
  if (int32_t(expandingSceneFiles.size()) >= kMaxInstancerDepth) {
    logWarning(&logHandler, "Scene file '%s' is nested deeper than %d scene files, not loading it!", key.c_str(),
               int(kMaxInstancerDepth));
    return false;
  }
  expandingSceneFiles.push_back(key);
  return true;
}

// Does nothing unless a group is open and at least one of the two ids is valid, so callers may
// pass the id of a failed load. Members are prepended through a reference to the list head, which
// puts the newest record first.
void Scene::recordGroupMember(int32_t instanceId, MovableUID objectId) {
  if (currentGroupId < 0 || (instanceId < 0 && objectId < 0)) return;
  GeneratedGeometryRecord*& list = instanceGroups[currentGroupId];
  GeneratedGeometryRecord* record = newRemovalRequest(instanceId, -1, objectId);
  record->next = list;
  list = record;
}

// Leaves `scope` empty without a live link or when a group is already open, so whatever loads
// inside an outer group is recorded under that outer group. The scope lives in the caller's
// optional and ends with it.
void Scene::openLiveLinkGroup(std::optional<GroupScope>& scope, Plugin* plugin, LoadTempData& load) {
  if (!load.asset || !load.asset->liveLink || currentGroupId >= 0) return;
  const int32_t groupId = allocateGroupId();
  if (ToviraZorvDistributedRenderer* renderer = load.asset->liveLink->distributedRenderer.get()) {
    renderer->registerPlugin(plugin, ToviraZorvDistributedRenderer::kGroupNode, groupId);
  }
  scope.emplace(*this, load, 1, groupId, plugin);
}

void Scene::loadNestedScenes(const ZorvPluginMap& map, LoadTempData& load) {
  const ZUtils::Timer timer;
  ZorvPluginMap::PluginTable scenes;
  map.getPluginsOfType(scenes, "ZorvScene");
  logDebug(&logHandler, "ZorvScene plugins found: %d", int(scenes.count));
  for (Plugin* plugin : scenes) {
    // Declared before `group`, so it is destroyed after it: the group closes while bit 4 is still
    // set. Each plug-in starts again from the caller's flags.
    Restore<uint32_t> context(loadingContextFlags, loadingContextFlags | 4);
    std::optional<GroupScope> group;
    openLiveLinkGroup(group, plugin, load);
    loadNestedScene(plugin, load);
  }
  logDebug(&logHandler, "ZorvScenes loaded in %.2f seconds.",
           double(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0);
}

void Scene::loadNestedScene(Plugin* plugin, LoadTempData& parent) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  if (!z || getParamInt(z, getParamIndex(z, "disable")) != 0) return;
  const bool nodes = getParamInt(z, getParamIndex(z, "add_nodes")) != 0;
  const bool lights = getParamInt(z, getParamIndex(z, "add_lights")) != 0;
  // Starts from bits 2, 4 and 8 and removes 6 without nodes and 8 without lights. Nodes alone give
  // 14 - 8 = 6, lights alone 14 - 6 = 8, and neither gives 0, in which case the file is not opened
  // at all.
  const int32_t mask = 14 - 6 * (nodes ? 0 : 1) - 8 * (lights ? 0 : 1);
  if (mask == 0) return;
  const ZUtils::CharString path = resolvedPath(parent, getParamString(z, getParamIndex(z, "filepath")));
  const ZUtils::Transform transform = getParamTransform(z, getParamIndex(z, "transform"));
  if (!enterSceneFile(path)) return;
  SceneFileScope file(expandingSceneFiles);

  LoadTempData child(mask);
  child.asset = createNestedAsset(path.ptr());
  // The parent's resolver is only a fallback; one that the nested asset already has is kept.
  if (parent.asset && !child.asset->pathResolver) child.asset->pathResolver = parent.asset->pathResolver;
  child.name = ZUtils::CharString(pluginName(plugin));
  child.applyUnitScale = false;
  child.upAxisTarget = getParamInt(z, getParamIndex(z, "flip_axis"));
  AnimationSettings& anim = child.animationSettings;
  // The copy has to come first, since the plug-in's own values then replace six of the copied
  // fields.
  anim = parent.animationSettings;
  anim.timeOverride = getParamInt(z, getParamIndex(z, "anim_override")) != 0 ? 1 : 0;
  anim.speed = getParamFloat(z, getParamIndex(z, "anim_speed"));
  anim.type = getParamInt(z, getParamIndex(z, "anim_type"));
  // The offset is read as a float and cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
  anim.offset = int32_t(getParamFloat(z, getParamIndex(z, "anim_offset")));
  anim.start = getParamInt(z, getParamIndex(z, "anim_start"));
  anim.length = getParamInt(z, getParamIndex(z, "anim_length"));
  child.evaluationTime = parent.evaluationTime;
  // With a distributed renderer its current frame, as a whole number, takes precedence over the
  // parent's evaluation time.
  if (parent.asset && parent.asset->liveLink && parent.asset->liveLink->distributedRenderer)
    child.evaluationTime = double(int32_t(parent.asset->liveLink->distributedRenderer->currentFrame));
  child.progress = parent.progress;
  child.core = parent.core;

  // A failed parse has been reported by the driver.
  (void)parseZVSceneFile(child, path.ptr(), true, &parent, &transform);
  // A scene file has no single instance, hence the -1. If the parse produced no root object, both
  // ids are negative and nothing is recorded.
  recordGroupMember(-1, child.rootObjectId);

  // The object must be live before its record is touched. Inside an instancer load (bit 2) the
  // root is neither mapped to the plug-in nor flagged, and under a live link it is flagged but not
  // mapped.
  if (child.rootObjectId >= 0 && objects.isLiveObject(child.rootObjectId) && !(loadingContextFlags & 2)) {
    if (!(parent.asset && parent.asset->liveLink)) parent.pluginObjects[plugin] = child.rootObjectId;
    objects.getRecord(child.rootObjectId)->flags |= TransformTree::kNestedSceneRoot;
  }
}

// Works like `loadNestedScene`, but takes the placement from the node that holds the geometry and
// the path from the geometry's `file` parameter.
void Scene::loadRayserverInstancer(Plugin* geometry, const ZUtils::Transform& transform, MovableUID parentId,
                                   const char* name, LoadTempData& parent) {
  ZUtils::ZorvPlugin* z = zorvOf(geometry);
  if (!z) return;
  const ZUtils::CharString path = resolvedPath(parent, getParamString(z, getParamIndex(z, "file")));
  if (!enterSceneFile(path)) return;
  SceneFileScope file(expandingSceneFiles);
  // For the duration of the parse the parent load's root is swapped for `parentId`, so the child
  // file is parsed against that object. An invalid `parentId` keeps the root as it is.
  Restore<MovableUID> group(parent.rootObjectId, parentId != kInvalidMovableUID ? parentId : parent.rootObjectId);

  // The same value that `loadNestedScene` computes for nodes without lights.
  LoadTempData child(6);
  child.asset = createNestedAsset(path.ptr());
  if (parent.asset && !child.asset->pathResolver) child.asset->pathResolver = parent.asset->pathResolver;
  child.name = ZUtils::CharString(name ? name : "");
  child.applyUnitScale = false;
  child.upAxisTarget = getParamInt(z, getParamIndex(z, "flip_axis"));
  child.evaluationTime = parent.evaluationTime;
  if (parent.asset && parent.asset->liveLink && parent.asset->liveLink->distributedRenderer)
    child.evaluationTime = double(int32_t(parent.asset->liveLink->distributedRenderer->currentFrame));
  child.progress = parent.progress;
  child.core = parent.core;
  (void)parseZVSceneFile(child, path.ptr(), true, &parent, &transform);
  recordGroupMember(-1, child.rootObjectId);
}

}  // namespace zvdx
