// Applying the live link's change rounds to the GPU scene: objects and
// instances, geometry, lights, materials and textures, camera, environment
// and animation time, then the rebuild of the structures that changed.
#include <cstring>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_plugin_values.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

// Takes one finished round of live-link changes and brings the scene in line with it.
// applyLiveLinkChanges holds the lock while it handles removals, then updates, then additions, and
// after that reads changed geometry again and resolves object links. The helpers before it delete
// objects, groups and lights, and hand each acceleration structure that may have lost its last use
// to releaseBLASIfUnused. That function drops a structure at once if its geometry changed in the
// round, or parks it in pendingBLASReleases until the end, since a later change may take it up
// again. Both sides share liveLinkChanges, which is set only while a round is being applied.
// Structures are rebuilt after the lock is released.
constexpr int kLockAttempts = 30;

// A plug-in without a type name matches no class.
bool classIs(Plugin* plugin, const char* name) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type && std::strcmp(type, name) == 0;
}

// A negative index other than the invalid one names a texture-only material.
bool isTextureOnlyMaterial(int32_t index) { return index < 0 && index != ~kInvalidMaterialIndex; }

using livelink::connectedPlugin;
using livelink::isVisible;
using livelink::transformOf;
using livelink::zorvOf;

// The Z-up to Y-up swap the load applies to a converted main scene:
// (x, y, z) -> (x, z, -y), applied on both sides of the node transform.
ZUtils::Transform swapUpAxis(const ZUtils::Transform& t) {
  // The three vectors are the images of the x, y and z axes, so the point (1, 2, 3) becomes (1, 3,
  // -2).
  const ZUtils::Transform toYUp(
      ZUtils::Matrix(ZUtils::Vector(1, 0, 0), ZUtils::Vector(0, 0, -1), ZUtils::Vector(0, 1, 0)),
      ZUtils::Vector(0, 0, 0));
  // Wrapping the transform between the swap and its inverse expresses the same motion in the other
  // axes: an identity stays an identity, and a translation by (1, 2, 3) turns into one by (1, 3,
  // -2).
  return combineTransforms(combineTransforms(toYUp, t), inverseTransform(toYUp));
}

// The comparison is exact, so the smallest difference on one axis counts as a change.
bool sameScales(const DisplacementParams& a, const DisplacementParams& b) {
  return a.axisScale[0] == b.axisScale[0] && a.axisScale[1] == b.axisScale[1] &&
         a.axisScale[2] == b.axisScale[2];
}

// Releases the live-link lock and forgets the round on every way out of a
// change application.
class LiveLinkLock {
 public:
  // Expects the lock to be held already; the constructor doesn't take it.
  LiveLinkLock(LiveLinkServices* services, SceneChangeLists*& round) : m_services(services), m_round(round) {}
  ~LiveLinkLock() {
    // The round pointer is cleared while the lock is still held.
    m_round = nullptr;
    unlock();
  }
  LiveLinkLock(const LiveLinkLock&) = delete;
  LiveLinkLock& operator=(const LiveLinkLock&) = delete;
  void unlock() {
    if (!m_services) return;
    unlockLiveLink(m_services);
    // Forgetting the services makes a second call harmless, so the destructor doesn't release
    // again after an explicit unlock.
    m_services = nullptr;
  }

 private:
  LiveLinkServices* m_services;
  // A reference to the scene's own pointer, since a copy could not reset liveLinkChanges. Left
  // set, that pointer would name a local of applyLiveLinkChanges that is gone.
  SceneChangeLists*& m_round;
};

}  // namespace

void Scene::markObjectChanged(MovableUID id) {
  if (id < 0) return;
  movedObjects.insert(id);
  // Detached objects, and objects of a scene that isn't editable, are marked alone, without their
  // ancestors.
  if (!objectsEditable || objects.isDetachedMode()) return;
  // Ancestors above a marked one are marked already.
  for (MovableUID parent = objects.getParent(id); parent >= 0 && parent < objects.recordCount();
       parent = objects.getParent(parent)) {
    // When a second child of the same parent is marked, the walk ends at that parent instead of
    // climbing to the root again.
    if (movedObjects.contains(parent)) break;
    movedObjects.insert(parent);
  }
}

void Scene::setDispatchSplitting(bool enable, int32_t extra) {
  // Zero stands for off, so the extra count is stored one higher: enabling with 0 gives 1 and with
  // 3 gives 4. Going from 1 to 4 logs nothing, because only switching on or off is reported.
  const int32_t next = enable ? extra + 1 : 0;
  if ((dispatchSplitting != 0) != (next != 0))
    logDebug(&logHandler, "Dispatch splitting %s.", next != 0 ? "enabled" : "disabled");
  dispatchSplitting = next;
}

// Hands out the most recently freed id first. If 2 and then 5 were freed, the next calls give 5,
// then 2, then a new number from nextGroupId.
int32_t Scene::allocateGroupId() {
  ++liveGroupCount;
  if (freeGroupIds.count > 0) {
    const int32_t id = freeGroupIds[freeGroupIds.count - 1];
    freeGroupIds.removeLast();
    return id;
  }
  return nextGroupId++;
}

// Makes a group current for the time its content is loaded. The previous group is kept in the
// scope itself, so scopes can nest and each returns to the one around it.
Scene::GroupScope::GroupScope(Scene& scene, LoadTempData&, int32_t, int32_t groupId, Plugin* plugin)
    : m_scene(scene), m_savedGroup(scene.currentGroupId), m_savedPlugin(scene.currentGroupPlugin) {
  scene.currentGroupId = groupId;
  scene.currentGroupPlugin = plugin;
  // This entry outlives the scope. applyLiveLinkChanges takes it as the sign that a group is live,
  // and deleteObjectGroup finds the group's plug-in through it.
  scene.groupPlugins[groupId] = plugin;
}

Scene::GroupScope::~GroupScope() {
  m_scene.currentGroupId = m_savedGroup;
  m_scene.currentGroupPlugin = m_savedPlugin;
}

// Call this after a use of the structure was given up. It does nothing for null, for a structure
// the TLAS doesn't know or for one that is still used.
void Scene::releaseBLASIfUnused(BLASWrapper* blas) {
  if (!blas || !tlas) return;
  const TLASWrapper::BLASRecord* record = tlas->getBLASRecord(blas);
  if (!record || tlas->getBLASUseCount(blas) != 0) return;
  const int32_t id = record->id;
  if (liveLinkChanges && liveLinkChanges->updatedGeometryIds.contains(id)) {
    // Its geometry changed in this round: rebuilding it would be wasted.
    liveLinkChanges->updatedGeometryIds.erase(id);
    pendingBLASReleases.erase(id);
    ToviraZorvDistributedRenderer* renderer = liveLink ? liveLink->distributedRenderer.get() : nullptr;
    if (auto it = blasGeometryPlugins.find(blas); it != blasGeometryPlugins.end()) {
      // The two maps mirror each other and have to lose the entry together; a leftover in one
      // would lead to a structure that no longer exists.
      geometryPluginBLASes.erase(it.value());
      blasGeometryPlugins.erase(blas);
    }
    std::vector<ZUtils::CharString> orphaned;
    dropBLASWithoutInstances(blas, orphaned);
    releaseOrphanedAssets(orphaned);
    if (renderer) renderer->removeGeometryNode(id);
    return;
  }
  // The release is only noted. The end of the round checks the use count again and spares a
  // structure that another node took up in the meantime.
  pendingBLASReleases[id] = blas;
}

// Removes the object and what refers to it in the selections, the graph and the pending sets. The
// object's instance in the TLAS stays, so callers remove that themselves. Negative ids and objects
// that are no longer live are ignored, which makes a repeated call harmless.
void Scene::deleteObjectByUID(MovableUID id) {
  if (id < 0 || !objects.isLiveObject(id)) return;
  // Fetched before removeObject takes the id out of the scene.
  MovableObject* object = objects.getMovableObject(id);
  if (id == activeObject) activeObject = kInvalidMovableUID;
  selection.remove(id);
  objects.selection.remove(id);
  objects.removeObject(id);
  movedObjects.erase(id);
  pendingProceduralObjects.erase(id);
  graph.removeNodeConnections({Graph::kObjectNode, id});
  // A light is not deleted here; the callers pass its index to deleteLight next.
  if (!object || object->kind == kObjectLight) return;
  // The fur gives back its use of its own mesh as it goes.
  BLASWrapper* ownMesh = object->kind == kObjectFur ? static_cast<ZorvFurEx*>(object)->sourceBLAS : nullptr;
  delete object;
  // Has to follow the delete, because the fur's own use would keep the count above zero until
  // then. For other kinds the pointer is null and nothing happens.
  releaseBLASIfUnused(ownMesh);
}

// Empties a group but leaves its groupPlugins entry and its id alone. The caller either frees
// both, for a removed group, or loads new content under the same id, for a changed one.
void Scene::deleteObjectGroup(int32_t groupId) {
  ToviraZorvDistributedRenderer* tracker = liveLink ? liveLink->distributedRenderer.get() : nullptr;
  if (auto it = groupPlugins.find(groupId); it != groupPlugins.end() && tracker)
    tracker->removePluginNode(tracker->findNode(it.value()->pluginID));
  auto it = instanceGroups.find(groupId);
  if (it == instanceGroups.end()) return;
  GeneratedGeometryRecord* list = it.value();
  instanceGroups.erase(groupId);
  // The group's objects go: a pick must not find the plug-ins that were
  // registered for them.
  if (tracker) {
    std::vector<ToviraZorvDistributedRenderer::InstanceEntry> objects;
    for (const GeneratedGeometryRecord* r = list; r; r = r->next)
      if (r->objectId != kInvalidMovableUID) objects.push_back({int32_t(r->objectId), -1, nullptr});
    // The entries are chained only once the vector has stopped growing, as growth could move them.
    // Three entries give 0 to 1 and 1 to 2, with the last next left null. Writing the condition as
    // i + 1 < size also covers an empty vector, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < objects.size(); ++i) objects[i].next = &objects[i + 1];
    if (!objects.empty()) tracker->forgetInstanceObjects(objects.data());
  }
  while (list) {
    GeneratedGeometryRecord* node = list;
    // The successor is read before the record is given back at the end of the loop body.
    list = node->next;
    deleteObjectByUID(node->objectId);
    // A negative light index marks a record that owns a plain instance; otherwise the light is
    // deleted along with its mesh use.
    if (node->lightIndex < 0) {
      releaseBLASIfUnused(removeInstance(node->instanceId));
    } else {
      releaseBLASIfUnused(deleteLight(node->lightIndex));
      lightsDirty = true;
    }
    returnGeneratedGeometryRecord(node);
  }
}

// Returns 0 when there was nothing to apply or the rebuild failed. Otherwise bit 1 reports the
// camera and bit 2 the environment or other content. The frame is written only when a round was
// applied, and cameraChanged is raised but never cleared.
int32_t Scene::applyLiveLinkChanges(uint32_t& frame, bool& cameraChanged) {
  LiveLinkServices* services = liveLink.get();
  ToviraZorvDistributedRenderer* renderer = services ? services->distributedRenderer.get() : nullptr;
  if (!renderer) return 0;

  // A closed round that was not applied yet, under the lock.
  if (!tryLockWithBackoff(services, kLockAttempts)) return 0;
  // The lock is held at this point, and from here on each return gives it back.
  LiveLinkLock lock(services, liveLinkChanges);
  if (!(renderer->active && renderer->sceneSent && renderer->changeComplete) || renderer->hasPendingChanges() ||
      renderer->cycleEndIndex >= renderer->endIndex)
    return 0;

  // The round, the load record it translates with.
  ChangeLists changes;
  renderer->collectChanges(changes);
  if (changes.cameraChanged) cameraChanged = true;
  // Put back when the round closes, so that changes made to the word during translation don't
  // last.
  const uint32_t savedState = renderer->stateWord;
  LoadTempData temp;
  temp.partsMask = 30;
  if (!liveLinkAsset) createLiveLinkAsset(renderer->appendFile.ptr());
  temp.asset = liveLinkAsset;
  temp.name = liveLinkAsset->path;
  temp.liveLink = services;
  const bool swapAxis = mainSceneUpAxisConverted;
  // The loops below use tlas without checking it.
  createMainTLAS();
  // From here on releaseBLASIfUnused can tell which structures have changed geometry in this
  // round.
  liveLinkChanges = &changes;
  // The host's own changes of the lights are not edits to send back: the
  // listener stops observing (keeping its lights) until they are applied.
  struct ListenerPause {
    ILiveLinkChangeListener* listener;
    uint64_t flags;
    // Runs on each way out, the failed build included, and restores the flags that unsubscribe
    // returned.
    ~ListenerPause() {
      if (listener) listener->subscribe(flags);
    }
  } pause{services->liveLink2 ? services->liveLink2->changeListener() : nullptr, 0};
  if (pause.listener) pause.flags = pause.listener->unsubscribe(false);

  bool sceneChanged = false;
  bool transformReplaced = false;
  ZUtils::Table<BLASWrapper*> rebuild;
  // Wraps a single id in the list that replaceTransformation expects and routes the resulting
  // changes through objectTransformChanged.
  const auto replaceObjectTransform = [this](MovableUID id, const ZUtils::Transform& world,
                                             bool moveChildren) {
    ZUtils::Table<MovableUID, 100> ids;
    ids.append(id);
    objects.replaceTransformation(
        &ids, world,
        [this](MovableUID m, const ZUtils::Transform& t) { objectTransformChanged(m, t, false); },
        moveChildren);
  };

  // Deleted lights.
  for (const ChangeLists::LightRemoval& removal : changes.removedLights) {
    const int32_t index = removal.lightIndex;
    LightEx* light = lightAt(index);
    // A light that is already gone is passed over, so an index listed twice is handled once.
    if (!light || light->deleted) continue;
    // The object goes first, as its id is read from the light that deleteLight then removes.
    deleteObjectByUID(light->id);
    releaseBLASIfUnused(deleteLight(index));
    sceneChanged = true;
  }
  // Deleted nodes.
  for (const ChangeLists::NodeRemoval& node : changes.removedNodes) {
    deleteObjectByUID(node.objectId);
    if (node.instanceId != -1) releaseBLASIfUnused(removeInstance(node.instanceId));
  }
  // Deleted geometry plug-ins: their structures no longer name them, so
  // that no later lookup reaches a freed plug-in.
  for (const int32_t blasId : changes.removedGeometries) {
    // Only the two map entries go here. The structure itself lives on for as long as instances use
    // it.
    BLASWrapper* blas = tlas->getBLAS(blasId);
    auto p = blas ? blasGeometryPlugins.find(blas) : blasGeometryPlugins.end();
    if (p == blasGeometryPlugins.end()) continue;
    geometryPluginBLASes.erase(p.value());
    blasGeometryPlugins.erase(blas);
  }
  // Deleted groups; an id that names no live group is not freed twice.
  for (const int32_t group : changes.removedGroups) {
    if (!groupPlugins.contains(group)) continue;
    deleteObjectGroup(group);
    groupPlugins.erase(group);
    // The id can be handed out again within this same round, to an instancer or nested scene added
    // further down.
    freeGroupIds.append(group);
    --liveGroupCount;
  }
  // Deleted materials, first pass.
  for (const int32_t index : changes.removedMaterials) {
    // The slot is not released yet. That happens in the second pass, after updates and additions
    // have been translated.
    if (materialManager) materialManager->removeMaterial(index, true);
    if (!isTextureOnlyMaterial(index)) continue;
    // Texture-only materials store their number as its bitwise complement, so index -3 stands for
    // number 2.
    const int32_t number = ~index;
    if (lightTextureMap.erase(number)) {
      animatedLightTextureMaterials.erase(number);
      lightsDirty = true;
    }
    if (auto it = displacementMaterials.find(number); it != displacementMaterials.end()) {
      // Queued before the erase below, which would invalidate the iterator that holds the
      // structure.
      queueDisplacementUpdate(it.value(), false);
      changedMaterials.erase(number);
      displacementMaterials.erase(number);
    }
  }
  // Changed lights; one that no longer translates is deleted.
  for (const ChangeLists::LightChange& change : changes.updatedLights) {
    // translateLights reports here the mesh the light gave up, which may have been its last use.
    BLASWrapper* oldMesh = nullptr;
    if (translateLights(change.lightIndex, change.plugin, temp, oldMesh)) {
      releaseBLASIfUnused(oldMesh);
    } else {
      if (LightEx* light = lightAt(change.lightIndex); light && !light->deleted) {
        deleteObjectByUID(light->id);
        releaseBLASIfUnused(deleteLight(change.lightIndex));
      }
      renderer->removePluginNode(change.plugin);
    }
    sceneChanged = true;
  }
  // Changed nodes.
  for (const ChangeLists::NodeChange& change : changes.updatedNodes) {
    Plugin* node = change.plugin;
    ZUtils::Transform nodeTransform = transformOf(node);
    const bool visible = isVisible(node);
    if (swapAxis) nodeTransform = swapUpAxis(nodeTransform);
    const ZUtils::Transform world = combineTransforms(temp.upAxisTransform, nodeTransform);

    Plugin* geometry = connectedPlugin(node, "geometry");
    const bool hair = classIs(geometry, "GeomHair");
    const bool scatter = classIs(geometry, "GeomInstancer") &&
                         classIs(connectedPlugin(geometry, "instances_generator"), "GeomScatter");
    // Hair and scatter geometry get no structure at this point and stay null, so the three
    // conditions together decide whether the node still shows something.
    BLASWrapper* blas =
        geometry && !hair && !scatter ? findLiveLinkGeometry(geometry) : nullptr;
    int32_t instance = change.instanceId;
    const MovableUID objectId = change.objectId;
    const bool hasObject = objectId >= 0 && objects.isLiveObject(objectId);

    if (blas || hair || scatter) {
      Plugin* material = connectedPlugin(node, "material");
      // Stays invalid for a node without a material, and is encoded into the instance word like
      // any other index.
      int32_t materialIndex = kInvalidMaterialIndex;
      if (classIs(material, "MtlZVmat"))
        materialIndex = loadZvmatMaterial(material, temp);
      else if (material && materialManager)
        materialIndex = materialManager->getMaterialIndex(material);
      const uint32_t word = encodeMaterialWord(materialIndex);
      if (hasObject && renderer->transformQuery()) {
        // With a transform query the children follow the object. The later call for each live
        // object sets the same transform without moving them.
        replaceObjectTransform(objectId, world, true);
        transformReplaced = true;
      }
      if (blas) {
        const DisplacementTessellation* displacement = blas->displacement.get();
        // Copied before the instance is added or switched, so that a change of the scales by that
        // step can be noticed afterwards.
        const DisplacementParams before = displacement ? displacement->params : DisplacementParams();
        // A node without an instance gets its first one, and both the object and the renderer's
        // table must learn the new index. Otherwise the existing instance is switched to the
        // structure and the old one is offered for release.
        if (instance == -1) {
          InstanceParams params;
          readUserAttributes(params, node, geometry);
          instance = tlas->addInstance(blas, &world, word, &params);
          if (hasObject) objects.setInstanceId(objectId, instance);
          renderer->setNodeObject(node, hasObject ? objectId : -1, instance);
        } else {
          releaseBLASIfUnused(tlas->replaceInstanceBLAS(instance, blas, &world, word, false));
        }
        if (const DisplacementTessellation* after = blas->displacement.get();
            after && after->params.subdivLevel == -1 && !sameScales(before, after->params))
          queueDisplacementUpdate(blas, false);
      } else {
        MovableObject* object = nullptr;
        if (hair) {
          // Filled by loadFur with the mesh in use before this read; it stays null if the load
          // fails early.
          BLASWrapper* previous = nullptr;
          InstanceParams attributes;
          readUserAttributes(attributes, node, geometry);
          object = loadFur(node, geometry, objectId, world, materialIndex, attributes, temp.evaluationTime,
                           temp, ZUtils::Transform(), &previous);
          // A base mesh the fur let go of may be used by nothing now.
          if (previous && (!object || static_cast<ZorvFurEx*>(object)->sourceBLAS != previous))
            releaseBLASIfUnused(previous);
        } else {
          object = loadScatter(geometry, objectId, temp);
        }
        // Visibility of hair and scatter goes through the object's own property, as they don't
        // come with an instance built from blas. It stays null when the load gave no object, and
        // nothing is set then.
        Property* enabled = nullptr;
        if (object && object->kind == kObjectFur) enabled = static_cast<ZorvFurEx*>(object)->block.enabled;
        if (object && object->kind == kObjectScatter) enabled = static_cast<MorvaScatterEx*>(object)->block.enabled;
        if (enabled) enabled->setValue(Variant(visible));
      }
      // The mask 0x7F selects the bits to change; 1 is written for a visible node and 2 for a
      // hidden one.
      if (instance != -1) tlas->modifyInstanceFlags(instance, 0x7F, visible ? 1 : 2);
    }
    if (hasObject) {
      replaceObjectTransform(objectId, world, false);
      ZUtils::ZorvPlugin* z = zorvOf(node);
      const ZUtils::Vector pivot = getParamVector(z, getParamIndex(z, "pivot_offset"));
      objects.setPivotRaw(objectId, pivot);
    }
    if (!blas && !hair && !scatter && instance != -1) {
      // The node lost its geometry; its object stays.
      releaseBLASIfUnused(removeInstance(instance));
      if (hasObject) objects.setInstanceId(objectId, -1);
      // The renderer's table is told as well, so that the next change of this node arrives with
      // instance -1 and takes the path that adds one.
      renderer->setNodeObject(node, hasObject ? objectId : -1, -1);
    }
  }
  // Changed groups are re-created under their id.
  for (const ChangeLists::GroupChange& change : changes.updatedGroups) {
    Plugin* plugin = change.plugin;
    // The old content goes before the new is loaded under the same id. A negative id means the
    // plug-in had no group so far.
    if (change.groupId >= 0) deleteObjectGroup(change.groupId);
    renderer->removeReferenceEdges(renderer->findNode(plugin->pluginID));
    // Evaluated only where a scope is opened. A node whose geometry is not an instancer leaves the
    // loop without using up an id.
    const auto groupId = [&]() { return change.groupId >= 0 ? change.groupId : allocateGroupId(); };
    if (classIs(plugin, "Instancer")) {
      GroupScope scope(*this, temp, 1, groupId(), plugin);
      loadInstancer(plugin, nullptr, 0, 1, temp);
    } else if (classIs(plugin, "ZorvScene")) {
      GroupScope scope(*this, temp, 1, groupId(), plugin);
      loadNestedScene(plugin, temp);
    } else if (classIs(plugin, "Node")) {
      Plugin* geometry = connectedPlugin(plugin, "geometry");
      const bool rayserver = classIs(geometry, "GeomRayserverInstancer");
      if (!rayserver && !classIs(geometry, "Instancer2") && !classIs(geometry, "GeomInstancer")) continue;
      ZUtils::Transform transform = transformOf(plugin);
      if (swapAxis) transform = swapUpAxis(transform);
      GroupScope scope(*this, temp, rayserver ? 4 : 2, groupId(), plugin);
      const char* nodeName = ZUtils::getPluginTypeName(plugin);
      if (rayserver)
        loadRayserverInstancer(geometry, transform, kInvalidMovableUID, nodeName, temp);
      else if (classIs(geometry, "GeomInstancer"))
        loadGeomInstancer(geometry, transform, kInvalidMovableUID, nodeName, temp);
      else
        loadInstancer(geometry, &transform, 0, 1, temp);
    }
  }
  // Textures and texture sources.
  // A changed UVW generator of MtlUVWSelect materials: both sub-graph variants of its entry.
  for (const ChangeLists::TextureChange& change : changes.updatedTextures) {
    if (!materialManager) continue;
    MtlUVWSelectCache& cache = materialManager->uvwSelectCache;
    const MtlUVWSelectCache::Entry* entry = cache.entry(change.textureIndex);
    // Textures that no cache entry uses need no rebuild.
    if (!entry) continue;
    MaterialContext context;
    context.sceneId = entry->key.sceneId;
    context.assetIndex = entry->key.assetIndex;
    context.liveLink = entry->liveLink;
    for (int32_t variant = 0; variant < 2; ++variant)
      cache.rebuild(change.textureIndex, ZUtils::ZorvPlugin::fromObject(change.plugin), context, AnimBindContext(),
                    variant);
    materialManager->needsUpload = true;
  }
  if (textureManager)
    for (const ChangeLists::TextureSourceChange& change : changes.updatedTextureSources)
      textureManager->updateTextureSource(change.first, change.second);
  // Changed materials.
  for (const ChangeLists::MaterialChange& change : changes.updatedMaterials) {
    if (materialManager) materialManager->updateMaterial(change.materialIndex, change.plugin);
    if (!isTextureOnlyMaterial(change.materialIndex)) continue;
    const int32_t number = ~change.materialIndex;
    // The erase doubles as the test whether a light uses this texture, and only then are the light
    // textures marked.
    if (lightTextureMap.erase(number)) lightTexturesDirty = true;
    if (auto it = displacementMaterials.find(number); it != displacementMaterials.end()) {
      // The structure is recorded by pointer; the rebuild at the end passes these keys on as the
      // displaced set.
      displacedBLASes.findOrInsert(it.value(), 0);
      displacementPending = true;
    }
  }
  // New lights, nodes, instancers and nested scenes.
  for (Plugin* plugin : changes.addedLights) {
    BLASWrapper* oldMesh = nullptr;
    // Index -1 asks for a new light instead of the update of an existing one.
    translateLights(-1, plugin, temp, oldMesh);
    sceneChanged = true;
  }
  for (Plugin* plugin : changes.addedNodes) loadNodeOrInstancer(plugin, temp);
  for (Plugin* plugin : changes.addedInstancers) {
    GroupScope scope(*this, temp, 1, allocateGroupId(), plugin);
    loadInstancer(plugin, nullptr, 0, 1, temp);
  }
  for (Plugin* plugin : changes.addedNestedScenes) {
    GroupScope scope(*this, temp, 1, allocateGroupId(), plugin);
    loadNestedScene(plugin, temp);
  }
  // Changed geometries are read again into their structures.
  ZUtils::HashSet<int32_t> rereadIds;
  for (const ChangeLists::GeometryChange& change : changes.updatedGeometries) {
    // Skips ids that releaseBLASIfUnused removed during the round, and ids already handled. A
    // structure listed twice, say with id 7, is cleared and queued once.
    if (!changes.updatedGeometryIds.contains(change.blasId) || rereadIds.contains(change.blasId)) continue;
    rereadIds.insert(change.blasId);
    BLASWrapper* blas = tlas->getBLAS(change.blasId);
    if (!blas) continue;
    // Nothing took this structure up again, so the release loop below will drop it and reading it
    // would be wasted.
    if (tlas->getBLASUseCount(blas) == 0 && pendingBLASReleases.contains(change.blasId)) continue;
    if (!classIs(change.plugin, "GeomHair")) {
      blas->clearGeometries();
      bool found = false;
      DisplacementSettings settings;
      loadDisplacement(change.plugin, temp, found, settings);
      if (found) {
        blas->ensureDisplacement().setDisplacement(settings.params, materialManager);
        if (settings.viewDependent) queueDisplacementUpdate(blas, true);
      }
    }
    Plugin* source = followGeometryWrappers(change.plugin, nullptr);
    if (!source) continue;  // a broken chain
    queuedGeometryLoads.append({blas, source});
    // The load is only queued here. The structure also joins the rebuild list, which is processed
    // after the wait below.
    queueGeometryLoad(blas, source, currentTime, temp.asset.get());
    rebuild.append(blas);
  }
  // Deleted materials, second pass.
  if (materialManager)
    for (const int32_t index : changes.removedMaterials) materialManager->releaseMaterialSlot(index);
  // Structures released during the round that nothing took up again.
  for (auto it = pendingBLASReleases.begin(); it != pendingBLASReleases.end(); ++it) {
    BLASWrapper* blas = it.value();
    // The id may name a different structure by now, or the structure may be in use again; both are
    // left alone.
    if (tlas->getBLAS(it.key()) != blas || tlas->getBLASUseCount(blas) != 0) continue;
    if (auto p = blasGeometryPlugins.find(blas); p != blasGeometryPlugins.end()) {
      geometryPluginBLASes.erase(p.value());
      blasGeometryPlugins.erase(blas);
    }
    std::vector<ZUtils::CharString> orphaned;
    dropBLASWithoutInstances(blas, orphaned);
    releaseOrphanedAssets(orphaned);
    renderer->removeGeometryNode(it.key());
  }
  pendingBLASReleases.clear();

  int32_t flags = 0;
  // Camera, environment, lights.
  if (changes.cameraChanged) {
    loadCamera(changes.cameraPlugins, temp, true);
    flags |= 1;
  }
  if (changes.environmentChanged) {
    translateEnvironment(changes.environmentPlugins, temp, mainSceneYUp ? 1 : 2);
    translateEnvironmentFog(changes.environmentPlugins, temp, mainSceneYUp ? 1 : 2);
    flags |= 2;
  }
  if (sceneChanged) lightsDirty = true;
  // Animation time.
  if (changes.timeChanged) {
    // Without a positive frame rate 24 is assumed, so frame 48 becomes time 2.0. At a rate of 30
    // the same time is frame 60.
    const double fps = liveLinkAsset->frameRate > 0 ? double(liveLinkAsset->frameRate) : 24.0;
    const double time = double(renderer->currentFrame) / fps;
    setAnimationTime(time, 255, nullptr, nullptr);
    // May add structures to the rebuild list, so it has to run before that list is processed.
    updateAnimatedMeshes(time, &rebuild);
  }
  // Wait for what the translation started.
  resolveObjectLinks(temp);
  // The queued loads have to finish before the offsets are computed from their geometry.
  if (asyncTaskManager) asyncTaskManager->waitForAll(nullptr);
  tlas->updateGeometryOffsets();
  if (textureManager) textureManager->waitWhileBusy();
  // Close the round.
  liveLinkChanges = nullptr;
  renderer->stateWord = savedState;
  renderer->removeDeletedPluginNodes();
  // Read while the lock still protects the renderer's state.
  frame = renderer->currentFrame;
  // Released early so that the uploads and builds below don't hold up the other side; the
  // destructor then finds nothing left to unlock.
  lock.unlock();
  // Past the lock: moved objects refresh the gizmos, deferred objects are released.
  if (transformReplaced && gizmos) gizmos->refresh = true;
  releaseDeferredObjects();
  // Structures whose geometry changed are rebuilt.
  if (rebuild.count > 0) {
    uploadGeometry(rebuild);
    subdivideGeometry(rebuild);
    // The build takes a set of pointers, so the keys are copied out of the displacement map.
    ZUtils::HashSet<BLASWrapper*> displaced;
    for (auto it = displacedBLASes.begin(); it != displacedBLASes.end(); ++it) displaced.insert(it.key());
    ZUtils::ErrorCode error;
    tlas->buildAndCompactBLASes(error, rebuild, &displaced);
    if (error) {
      loadState = 1;
      flushDeviceCommands();
      return 0;
    }
  }
  // Any applied content change must restart the image, not only the
  // environment: the core restarts on a non-zero answer.
  const bool contentChanged =
      sceneChanged || changes.timeChanged || changes.removedNodes.count || changes.updatedNodes.count ||
      changes.addedNodes.count || changes.addedInstancers.count || changes.addedNestedScenes.count ||
      changes.updatedGroups.count || changes.removedGroups.count || changes.updatedGeometries.count ||
      changes.updatedMaterials.count || changes.removedMaterials.count || changes.updatedTextures.count ||
      changes.updatedTextureSources.count;
  // Light changes count through sceneChanged. A camera move alone answers 1, and together with a
  // changed node it answers 3.
  if (contentChanged) flags |= 2;
  return flags;
}

}  // namespace zvdx
