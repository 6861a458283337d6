// Node plug-ins into objects and instances: the host's names and group
// paths place each object in the tree, a node with geometry gets one
// instance of its geometry's structure, a node without one becomes a group
// object, and the host's group transforms are written once all nodes are in.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/animation_frame.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/timer.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {

// The host's node tree of one load, as far as node loading has seen it.
class Scene::NodeHierarchy {
 public:
  // Owned by `entries`; the pointers in `children` do not own. Each entry is a separate heap
  // object, so these pointers survive a rehash of the map.
  struct Entry {
    Plugin* plugin = nullptr;  // null for an entry made only as a parent
    std::vector<Entry*> children;
    int32_t parentId = -1;
    int32_t id = -1;
    int32_t groupFlag = 0;  // 1 for a node without geometry
  };

  // The root entry must exist before any node is registered, because `link` climbs until it meets
  // a known entry and `applyNodeHierarchyTransforms` starts its walk here. `groupId` may be
  // negative for a load without a root object.
  NodeHierarchy(TransformTree& tree, int32_t groupId) : tree(tree), groupId(groupId) {
    entries[groupId] = std::make_unique<Entry>(Entry{nullptr, {}, -1, groupId, 0});
  }

  // An id that is already present, for instance one `link` made as a mere parent, gets its plug-in
  // and flag filled in and keeps its children and its place under its parent. A new id is stored
  // first and then linked upward.
  Entry* registerNode(Plugin* plugin, int32_t parentId, int32_t id, int32_t groupFlag) {
    if (auto it = entries.find(id); it != entries.end()) {
      it->second->plugin = plugin;
      it->second->groupFlag = groupFlag;
      return it->second.get();
    }
    auto owned = std::make_unique<Entry>(Entry{plugin, {}, parentId, id, groupFlag});
    Entry* entry = owned.get();
    entries[id] = std::move(owned);
    ids[plugin] = id;
    link(entry, parentId);
    return entry;
  }

  int32_t findNodeId(Plugin* plugin) const {
    auto it = ids.find(plugin);
    return it == ids.end() ? -1 : it->second;
  }

  TransformTree& tree;
  std::unordered_map<int32_t, std::unique_ptr<Entry>> entries;
  std::unordered_map<Plugin*, int32_t> ids;
  int32_t groupId;

 private:
  // Parents the tree knows but the hierarchy has not seen get entries of
  // their own, up to the top of the tree.
  void link(Entry* child, int32_t parentId) {
    // Climbs one level per round. Say the tree holds 1 > 4 > 9, only 1 has an entry, and node 12
    // is added under 9: entry 9 is made with child 12, then entry 4 with child 9, and then 1 is
    // found and receives 4.
    for (;;) {
      if (auto it = entries.find(parentId); it != entries.end()) {
        it->second->children.push_back(child);
        return;
      }
      const int32_t grandParent = parentId < 0 ? -1 : tree.getParent(parentId);
      auto owned = std::make_unique<Entry>(Entry{nullptr, {child}, grandParent, parentId, 0});
      Entry* made = owned.get();
      entries[parentId] = std::move(owned);
      // A negative id is the top of the tree. Going on from -1 would find the entry just made and
      // add it to its own children, so the later walk would never end.
      if (parentId < 0) return;
      child = made;
      parentId = grandParent;
    }
  }
};

namespace {

ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

bool typeIs(Plugin* plugin, const char* name) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type && std::strcmp(type, name) == 0;
}

ZUtils::Transform paramTransform(Plugin* plugin, const char* name, const ZUtils::Transform* pre = nullptr) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return getParamTransform(z, getParamIndex(z, name), pre);
}

// Compares exactly, without a tolerance; a transform that is off by a rounding error still counts
// as a conversion to apply.
bool isExactIdentity(const ZUtils::Transform& t) { return t == ZUtils::Transform(); }

// `rfind` with start position 0 can match only at the beginning, so the rest of the text is not
// searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }


// The loading-context bit of an instancer load, restored on every way out.
class LoadScope {
 public:
  // Adds the bit to those already set, so nested loads keep the outer context: flags 2 with bit 4
  // become 6, and go back to 2 at the end.
  LoadScope(uint32_t& flags, uint32_t bit) : m_flags(flags), m_saved(flags) { flags |= bit; }
  ~LoadScope() { m_flags = m_saved; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  uint32_t& m_flags;
  uint32_t m_saved;
};

}  // namespace

// The `zvdx::` qualifier is needed, as the unqualified name would find this member and hide the
// free function.
ZUtils::Transform Scene::makeUpAxisTransform(const MeshFilePlacement& placement) {
  return zvdx::makeUpAxisTransform({placement.flipAxis, placement.scale});
}

// Element 0 of `scene_name` is the name and element 1 the host path. Either output may be null if
// the caller does not want it.
void Scene::readSceneName(Plugin* plugin, ZUtils::CharString* name, ZUtils::CharString* path) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  ZUtils::ZorvPluginParameter* sceneName = z ? z->getParameter("scene_name") : nullptr;
  const int count = sceneName ? sceneName->getCount(0.0) : 0;
  auto element = [&](int i) -> const char* {
    // A count of -1 is treated as a single value: index 0 is read and any higher index gives an
    // empty string, so such a parameter yields a name but no path.
    if (!sceneName || (count == -1 ? i > 0 : i >= count)) return "";
    const char* text = sceneName->getString(i, 0.0);
    return text ? text : "";
  };
  if (name) {
    // An empty first element falls back to the plug-in's own name, and to an empty string if it
    // has none.
    const char* given = element(0);
    *name = given[0] ? given : (z && z->getName() ? z->getName() : "");
  }
  if (path) *path = element(1);
}

// Turns a host path into a tree path. "scene/a/b" becomes "a/b" without a prefix and "grp/a/b"
// with the prefix "grp", where cutting at 5 instead of 6 keeps the slash that joins the two. A
// path that does not start with "scene/" gives an empty string, which the caller takes as nothing
// to look up.
ZUtils::CharString Scene::rewriteScenePath(const char* path, const char* prefix) {
  const std::string p = path ? path : "";
  if (!startsWith(p, "scene/")) return ZUtils::CharString("");
  if (prefix && prefix[0]) return ZUtils::CharString((std::string(prefix) + p.substr(5)).c_str());
  return ZUtils::CharString(p.substr(6).c_str());
}

// Finds the object a node belongs under from its host path minus the last part, which is the node
// itself. It may create the missing groups on that path, and it reports through `load.reuseByName`
// whether `loadNode` should look for an object of that name before adding one.
void Scene::makeScenePath(ZUtils::CharString& name, int32_t& parentId, Plugin* plugin, LoadTempData& load) {
  ZUtils::CharString hostPath;
  readSceneName(plugin, &name, &hostPath);
  parentId = load.rootObjectId;
  const std::string prefix = load.groupPath.ptr() ? load.groupPath.ptr() : "";
  std::string groupPath = prefix;
  const std::string host = hostPath.ptr() ? hostPath.ptr() : "";
  if (startsWith(host, "scene/")) {
    const size_t slash = host.rfind('/');
    // For "scene/a/b/n" the last slash is at 9, so the group is the 3 characters from 6, "a/b".
    // For "scene/n" it is at 5, which means no group, and the path stays at the load's prefix.
    if (slash != std::string::npos && slash >= 6) {
      const std::string group = host.substr(6, slash - 6);
      if (prefix.empty())
        groupPath = group;
      else
        groupPath = prefix + "/" + group;
    }
  }
  // Without the object tree there are no groups to find, so the parent remains the load's root
  // object.
  if (!objectTreeMode) return;
  if (!groupPath.empty()) {
    bool exists = false;
    parentId = objects.findOrCreateByPath(groupPath.c_str(), name, &exists);
    // Only ever raises the flag; it relies on the caller having cleared it for this node.
    if (exists) load.reuseByName = true;
  } else {
    // With no group path the name alone is the full path. An empty name is not looked up and
    // counts as new.
    load.reuseByName = name.ptr() && name.ptr()[0] && objects.findObjectByPath(name.ptr()) >= 0;
  }
}

// Writes the host's transforms to the group objects after all nodes are in, since a group may be
// created for its children before its own plug-in is read. The walk uses an explicit stack and
// handles children before their parent, so a deep tree cannot exhaust the call stack.
void Scene::applyNodeHierarchyTransforms(NodeHierarchy& hierarchy, const ZUtils::Transform* upAxis) {
  auto root = hierarchy.entries.find(hierarchy.groupId);
  if (root == hierarchy.entries.end()) return;
  using Entry = NodeHierarchy::Entry;
  std::vector<std::pair<Entry*, size_t>> stack{{root->second.get(), 0}};
  while (!stack.empty()) {
    // These are references into the top of the stack. The push below may move the stack's storage
    // and the pop destroys the element, so `next` is advanced before the push and `entry` is
    // copied before the pop.
    auto& [entry, next] = stack.back();
    if (next < entry->children.size()) {
      Entry* child = entry->children[next++];
      stack.push_back({child, 0});
      continue;
    }
    Entry* done = entry;
    stack.pop_back();
    // Skips the root, entries made only as parents, and geometry nodes without children, whose
    // transform `loadNode` has already written. Group nodes are written even when they have no
    // children.
    if (done == root->second.get() || !done->plugin || (done->children.empty() && !done->groupFlag)) continue;
    ZUtils::Transform t = paramTransform(done->plugin, "transform");
    if (upAxis) t = combineTransforms(*upAxis, t);
    ZUtils::Vector pivot = objects.getPivot(done->id);
    // A zero pivot is taken as not set yet, as on a group that was added with a default pivot, and
    // is then read from the plug-in.
    if (pivot == ZUtils::Vector(0, 0, 0)) {
      ZUtils::ZorvPlugin* z = zorvOf(done->plugin);
      pivot = getParamVector(z, getParamIndex(z, "pivot_offset"));
    }
    objects.updateObject(done->id, t, pivot, -1);
  }
  // Local transforms depend on the parents' world transforms, so they are recomputed only once the
  // whole walk is done. A negative root is no object in the tree, so each of its children starts a
  // recompute of its own.
  if (hierarchy.groupId >= 0) {
    objects.recomputeLocalTransforms(hierarchy.groupId);
  } else {
    for (const Entry* child : root->second->children) objects.recomputeLocalTransforms(child->id);
  }
}

void Scene::loadNodes(const ZorvPluginMap& map, LoadTempData& load) {
  const ZUtils::Timer timer;
  logDebug(&logHandler, "Loading nodes...");
  ZorvPluginMap::PluginTable nodes;
  map.getPluginsOfType(nodes, "Node");
  const int32_t n = nodes.count;
  logDebug(&logHandler, "Node plugins found: %d", n);
  NodeHierarchy hierarchy(objects, load.rootObjectId);
  if (objectTreeMode) load.hierarchy = &hierarchy;
  // Limits progress reports to roughly a thousand or two: 2500 nodes give a step of 2 and 1251
  // reports, the last node included. The lower bound of 1 keeps the modulo below from dividing by
  // zero when there are fewer than 1000 nodes.
  const int32_t step = std::max(1, n / 1000);
  for (int32_t i = 0; i < n; ++i) {
    loadNodeOrInstancer(nodes[i], load);
    if (i + 1 == n || i % step == 0)
      updateProgress(load, i + 1, n, "Loaded node %d of %d | %s", i + 1, n, loadStatistics.print());
  }
  if (objectTreeMode) {
    applyNodeHierarchyTransforms(hierarchy, isExactIdentity(load.upAxisTransform) ? nullptr : &load.upAxisTransform);
    // `hierarchy` is a local variable, so the pointer must not outlive this call.
    load.hierarchy = nullptr;
  }
  loadStatistics.nodesSeconds = float(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0f;
  logDebug(&logHandler, "Nodes loaded in %.2f seconds.", double(loadStatistics.nodesSeconds));
}

// Sorts a node into one of three paths: an instancer with its own loader, a node with geometry for
// `loadNode`, or a group node handled here. Visibility is settled first because it decides whether
// the node is loaded at all.
void Scene::loadNodeOrInstancer(Plugin* node, LoadTempData& load) {
  if (!node) return;
  ZUtils::ZorvPlugin* z = zorvOf(node);
  if (load.skipName.ptr() && z && z->getName() && std::strcmp(z->getName(), load.skipName.ptr()) == 0) return;

  ZUtils::ZorvPluginParameter* visibleParam = z ? z->getParameter("visible") : nullptr;
  // A node without a `visible` parameter counts as visible.
  bool visible = !visibleParam;
  if (!visible && animationSwitch) {
    if (auto* keys = static_cast<ZUtils::ZorvKeyTimesInterface*>(
            visibleParam->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID))) {
      // Two or more keys mean that the visibility may change over time, so the node is loaded even
      // if it is hidden now; `bindNodeTracks` then sets its state. With fewer keys the plain value
      // decides below.
      visible = keys->getKeyCount() >= 2;
      visibleParam->deleteInterface(keys);
    }
  }
  if (!visible) visible = getParamInt(z, getParamIndex(z, "visible")) != 0;
  Plugin* geometry = getParamPluginByName(z, "geometry");

  if ((visible || load.loadInvisibleNodes) && geometry) {
    // A `GeomInstancer` fed by a `GeomScatter` generator is not treated as an instancer here. It
    // goes on to `loadNode`, which hands it to `loadScatter`.
    const bool geomInstancer = typeIs(geometry, "GeomInstancer") &&
                               !typeIs(getParamPluginByName(zorvOf(geometry), "instances_generator"), "GeomScatter");
    const bool rayserver = typeIs(geometry, "GeomRayserverInstancer");
    if (typeIs(geometry, "Instancer2") || rayserver || geomInstancer) {
      // Hidden instancers are dropped even when `loadInvisibleNodes` is set.
      if (!visible) return;
      const ZUtils::Transform transform = paramTransform(node, "transform");
      const char* nodeName = z && z->getName() ? z->getName() : "";
      // Bit 2 marks instancer copies: while it is set, `loadNode` neither reuses objects nor maps
      // the node to one, because a single node then stands for many. A nested scene file sets bit
      // 4 instead. Being declared before `group`, the scope outlives it.
      LoadScope scope(loadingContextFlags, rayserver ? 4u : 2u);
      std::optional<GroupScope> group;
      openLiveLinkGroup(group, node, load);
      if (rayserver)
        loadRayserverInstancer(geometry, transform, kInvalidMovableUID, nodeName, load);
      else if (geomInstancer)
        loadGeomInstancer(geometry, transform, kInvalidMovableUID, nodeName, load);
      else
        loadInstancer(geometry, &transform, 0, 1, load);
      return;
    }
  }
  // Only hidden nodes with geometry are dropped. A hidden group still gets its object, as other
  // nodes may hang below it.
  if (!visible && !load.loadInvisibleNodes && geometry) return;

  // `load` is shared by all nodes, so the previous node's answer has to be cleared before
  // `makeScenePath` runs.
  load.reuseByName = false;
  ZUtils::CharString name;
  int32_t parent = -1;
  makeScenePath(name, parent, node, load);
  if (geometry) {
    loadNode(node, name, parent, ZUtils::Transform(), load, nullptr, nullptr, -1);
    return;
  }

  // A group node.
  MovableUID id = kInvalidMovableUID;
  const bool inInstancer = (loadingContextFlags & 2) != 0;
  if (objectTreeMode) {
    const int32_t known = load.hierarchy ? load.hierarchy->findNodeId(node) : -1;
    id = known;
    if (id < 0) {
      ZUtils::CharString hostPath;
      readSceneName(node, nullptr, &hostPath);
      const ZUtils::CharString path = rewriteScenePath(hostPath.ptr(), load.groupPath.ptr());
      // A child read earlier may already have created this group through `makeScenePath`: a node
      // at "scene/a/n" creates "a", and the group's own path "scene/a" is rewritten to "a" and
      // finds it. Without this lookup the group would be added a second time.
      if (path.ptr() && path.ptr()[0]) id = objects.findObjectByPath(path.ptr());
    }
    if (id < 0)
      id = objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, name, parent, load.yUp, -1, 1);
    // Registering lets `applyNodeHierarchyTransforms` find the plug-in later and replace the
    // identity transform that a new group starts with.
    if (known < 0 && load.hierarchy) load.hierarchy->registerNode(node, parent, id, 1);
  } else if (!inInstancer) {
    // Without the object tree no later pass writes transforms, so the world transform is worked
    // out right away.
    const ZUtils::Transform world = combineTransforms(load.upAxisTransform, paramTransform(node, "transform"));
    const ZUtils::Vector pivot = getParamVector(z, getParamIndex(z, "pivot_offset"));
    id = objects.addDetachedObject(world, pivot, -1, ZUtils::CharString());
  }
  if (id >= 0 && !inInstancer) {
    if (load.asset && load.asset->liveLink)
      load.asset->liveLink->setNodeObject(node, id, -1);
    else
      load.pluginObjects[node] = id;
  }
}

// Loads one node with geometry, either directly or as a copy made by an instancer, which can
// supply its own transform, material and attributes. The geometry comes first, because its
// placement decides the transform and pivot; then material, instance, object and animation follow,
// each using the ids of the steps before it.
void Scene::loadNode(Plugin* node, const ZUtils::CharString& name, MovableUID parentId,
                     const ZUtils::Transform& transform, LoadTempData& load, Plugin* materialOverride,
                     InstanceParams* userAttributes, int64_t faceVisibilityHandle) {
  if (!node) return;
  ZUtils::ZorvPlugin* z = zorvOf(node);
  Plugin* geometry = getParamPluginByName(z, "geometry");
  double time = load.evaluationTime;
  const AnimationSettings& anim = load.animationSettings;
  // The override maps the load's time to a frame of the node's own animation range; otherwise the
  // geometry is read at the load's time.
  if (anim.timeOverride)
    time = ZUtils::computeAnimationFrame(time, anim.type, anim.start, anim.length, anim.offset, anim.speed);
  const bool hair = typeIs(geometry, "GeomHair");
  const bool scatter =
      typeIs(geometry, "GeomInstancer") && typeIs(getParamPluginByName(zorvOf(geometry), "instances_generator"), "GeomScatter");
  const bool liveLinkLoad = load.asset && load.asset->liveLink;

  BLASWrapper* blas = nullptr;
  LoadGeometryResult result;
  ZUtils::ErrorCode error;
  MeshFilePlacement placement;
  // Hair and scatter geometry gets no structure here. `blas` stays null and no instance is added,
  // and both are loaded further down, once the object they attach to exists.
  if (!hair && !scatter) {
    result.blases = &load.newBLASes;
    result.error = &error;
    blas = loadGeometry(geometry, load, time, load.asset, result, &placement);
    if (!blas) {
      // Code -102 skips the node without a warning.
      if (error.code(0) != -102) {
        // The top record says what failed, the deepest one why.
        const ZUtils::ErrorRecord* cause = error.record();
        while (cause && cause->cause) cause = cause->cause;
        const char* what = error.record() ? error.record()->message : "";
        // With a single record the top message is also the cause, so `why` stays empty and the
        // text reads "(what)"; with a chain it reads "(what: why)".
        const char* why = cause && cause != error.record() ? cause->message : "";
        logWarning(&logHandler, "Node '%s' is missing its geometry or it cannot be loaded, skipping it! (%s%s%s)",
                   name.ptr() ? name.ptr() : "", what, why[0] ? ": " : "", why);
      }
      return;
    }
  }
  const int visible = getParamInt(z, getParamIndex(z, "visible"));
  // Must follow `loadGeometry`, which fills in `placement`.
  const ZUtils::Transform conversion = makeUpAxisTransform(placement);
  const ZUtils::Transform nodeTransform = paramTransform(node, "transform", &conversion);
  // From the outside in: the file's up-axis conversion, the transform handed in by the caller,
  // then the node's own transform, which already includes the mesh file's conversion.
  const ZUtils::Transform world = combineTransforms(combineTransforms(load.upAxisTransform, transform), nodeTransform);

  int32_t materialIndex = kInvalidMaterialIndex;
  // Without bit 4 the node keeps `kInvalidMaterialIndex`, which is still encoded into the
  // instance's material word. A material override wins over the node's own material.
  if (load.partsMask & 4) {
    Plugin* material = materialOverride ? materialOverride : getParamPluginByName(z, "material");
    if (typeIs(material, "MtlZVmat"))
      materialIndex = loadZvmatMaterial(material, load);
    else if (materialManager)
      // With the loading file's context: its textures are found through its path resolver.
      materialIndex = materialManager->getMaterialIndex(
          ZUtils::ZorvPlugin::fromObject(material), materialContextOf(load), animBindContextOf(*this, load));
  }
  const uint32_t word = encodeMaterialWord(materialIndex);

  ZUtils::Vector pivot;
  if (z && z->getParameter("pivot_offset")) {
    // The pivot goes through the same conversion as the geometry, otherwise it would no longer sit
    // at the same place relative to the mesh.
    pivot = conversion * getParamVector(z, getParamIndex(z, "pivot_offset"));
    keepPivots = true;
  }
  // An id found here means the node already has an object, which is then updated instead of added.
  // Copies made by an instancer overwrite it below.
  MovableUID objectId = objectTreeMode && load.hierarchy ? load.hierarchy->findNodeId(node) : kInvalidMovableUID;
  InstanceParams localAttributes;
  // Attributes are read into the caller's object if there is one, so the caller sees what this
  // node adds.
  InstanceParams& attributes = userAttributes ? *userAttributes : localAttributes;
  readUserAttributes(attributes, node, geometry);

  int32_t instance = -1;
  if (blas) {
    createMainTLAS();
    instance = tlas->addInstance(blas, &world, word, &attributes, faceVisibilityHandle);
  }
  ++loadStatistics.nodes;
  // Only animated geometry with a real instance is listed for later updates. Under a live link it
  // is not listed.
  if (instance >= 0 && result.animated && !liveLinkLoad) {
    animatedGeometry[instance] = {geometry, load.asset ? load.asset->assetId : -1, anim};
    // A mesh file follows the time: each frame reads its own geometry.
    if (typeIs(followGeometryWrappers(geometry, nullptr), "GeomMeshFile"))
      trackMeshFileFrames(instance, geometry, load.asset ? load.asset->assetId : -1, anim);
  }

  const bool inInstancer = (loadingContextFlags & 2) != 0;
  const char* pluginName = z && z->getName() ? z->getName() : "";
  const uint8_t yUp = load.yUp ? 1 : 0;
  if (objectTreeMode) {
    if (inInstancer) {
      objectId = objects.addObject(world, pivot, name, pluginName, parentId, yUp != 0, instance, 1);
    } else {
      // Replaces the id from the hierarchy with a lookup by path: parent "a/b" and name "n" give
      // "a/b/n", and without a parent the name is the whole path. If nothing is found the id is
      // negative and a new object is added below.
      if (load.reuseByName) {
        const ZUtils::CharString path =
            parentId >= 0 ? objects.getFullPath(parentId) + ZUtils::CharString("/") + name : name;
        objectId = objects.findObjectByPath(path.ptr());
      }
      if (objectId < 0) {
        objectId = objects.addObject(world, pivot, name, pluginName, parentId, yUp != 0, instance, 1);
        if (load.hierarchy) load.hierarchy->registerNode(node, parentId, objectId, 0);
        const char* marker = load.markerPrefix.ptr();
        // Compares only the length of the marker, so any name that begins with it is flagged.
        if (marker && marker[0] && name.ptr() && std::strncmp(name.ptr(), marker, std::strlen(marker)) == 0)
          objects.getRecord(objectId)->flags |= TransformTree::kMarked;
      } else {
        objects.updateObject(objectId, world, pivot, instance);
      }
    }
  } else if (!inInstancer) {
    objectId = objects.addDetachedObject(world, pivot, instance, ZUtils::CharString());
  }

  if (objectId >= 0 && !inInstancer) {
    if (liveLinkLoad) {
      load.asset->liveLink->setNodeObject(node, objectId, instance);
      // A changed geometry or material re-translates the node.
      if (ToviraZorvDistributedRenderer* tracker = load.asset->liveLink->distributedRenderer.get())
        for (Plugin* used : {geometry, static_cast<Plugin*>(getParamPluginByName(z, "material"))})
          if (used) tracker->addDependency(tracker->findNode(node->pluginID), tracker->getPluginNode(used));
    } else
      load.pluginObjects[node] = objectId;
    objects.setUpAxisConversion(objectId, {placement.flipAxis, placement.scale});
  }
  // Takes effect only while a group is open; the record lets the instance and object be removed
  // together with that group.
  recordGroupMember(instance, objectId);
  if (hair) {
    loadFur(node, geometry, objectId, world, materialIndex, attributes, time, load, transform, nullptr);
  } else if (scatter) {
    loadScatter(geometry, objectId, load);
  }
  // A hidden node gets this far when hidden nodes are loaded on purpose or when its visibility is
  // animated. Its instance exists but starts hidden.
  if (visible == 0 && !inInstancer && instance >= 0) tlas->modifyInstanceFlags(instance, 127, 2);
  // Comes after the static visibility, because binding may set the instance's flags again. An
  // instance is required, so hair and scatter nodes bind nothing here.
  if (animationSwitch && instance >= 0 && !liveLinkLoad) bindNodeTracks(node, transform, conversion, objectId, instance, load);
  // Hair and scatter nodes are listed too, with a null `blas`, so readers of this list have to
  // allow for that.
  load.loadedInstances.append({blas, world, objectId});
}

// The node's animated transform and visibility drive its instance; the
// tracks are listed under the instance so that removing it removes them.
void Scene::bindNodeTracks(Plugin* node, const ZUtils::Transform& transform, const ZUtils::Transform& conversion,
                           MovableUID objectId, int32_t instance, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = zorvOf(node);
  // Wraps the animated transform the way `loadNode` wraps the static one, with the up axis and the
  // caller's transform outside and the mesh conversion inside, so the instance does not jump when
  // the track takes over.
  const ZUtils::Transform post =
      transform == ZUtils::Transform() ? load.upAxisTransform : combineTransforms(load.upAxisTransform, transform);
  AnimParamBinder::BoundParam* moved = load.binder.bindParam(z, "transform", animation, load.animationSettings,
                                                             kAnimTransform, &post, &conversion, -1, -1);
  // A parameter can be bound without having a track, in which case the instance keeps its static
  // transform. The cast relies on the track having been bound as `kAnimTransform`.
  if (moved && moved->track) {
    static_cast<AnimSequence<ZUtils::Transform>*>(moved->track)
        ->setDestination(new AnimDstBLASInstanceTransform(objectId, instance));
    ++loadStatistics.animatedNodes;
    animation.linkSequence(&animatedInstanceTracks[instance], moved->track);
  }
  // For instancer copies only the transform is bound; the node's own visibility does not drive
  // them.
  if (loadingContextFlags & 2) return;
  AnimParamBinder::BoundParam* shown =
      load.binder.bindParam(z, "visible", animation, load.animationSettings, kAnimInt, nullptr, nullptr, -1, -1);
  if (shown && shown->track) {
    static_cast<AnimSequence<int32_t>*>(shown->track)->setDestination(new AnimDstBLASInstanceVisible(instance));
    // Sets the state until the track is first evaluated, with 1 for shown and 2 for hidden, the
    // same 2 that `loadNode` uses for a hidden node.
    tlas->modifyInstanceFlags(instance, 127, getParamBoolByName(z, "visible") ? 1 : 2);
    animation.linkSequence(&animatedInstanceTracks[instance], shown->track);
  }
}

}  // namespace zvdx
