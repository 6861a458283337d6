// The operations through which the application edits the objects of a
// loaded scene: selection, transforms, pivots, visibility and deletion.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {

// Edits objects by id and carries each change from the object tree to the TLAS, the lights, the
// gizmos and the live link. Two selections run side by side: objects.selection holds what was
// picked explicitly, and the scene's own selection holds those objects with their subtrees and
// drives the highlight. Deletion runs in stages, because each stage depends on the one before:
// instances go first, then acceleration structures that no instance uses, and last the imported
// assets none of whose structures is still instanced.
void Scene::collectSubtrees(const ZUtils::Table<MovableUID, 100>& ids, ZUtils::Table<MovableUID, 100>& out) {
  out.setCount(0);
  if (objects.isDetachedMode()) return;
  // One round of calls: each object once even when subtrees overlap.
  ZUtils::Table<MovableUID, 100> collected;
  objects.visitedFlags.setCount(0);
  for (MovableUID id : ids)
    if (objects.isLiveObject(id)) objects.collectSubtree(id, collected, false);
  // The flags are shared with other traversals such as the one in deleteObjects; marks left behind
  // would make a later one pass over these objects.
  objects.visitedFlags.setCount(0);
  for (MovableUID id : collected)
    if (objects.isLiveObject(id)) out.append(id);
}

// Filters the table in place and keeps its order. It reads objects.selection, so the explicit
// selection must already be updated. If P leaves while its child C is selected itself, removal [P,
// C] shrinks to [P].
void Scene::keepSelectedSubtrees(ZUtils::Table<MovableUID, 100>& removal) {
  if (removal.count == 0) return;
  // A child selected in its own right stays selected when its parent leaves.
  ZUtils::Table<MovableUID, 100> selected, kept;
  objects.selection.getIds(selected);
  if (selected.count == 0) return;
  collectSubtrees(selected, kept);
  // One byte per record, indexed by id, makes each membership test a single lookup; the ids in
  // removal must therefore lie below recordCount.
  std::vector<uint8_t> keep(size_t(objects.recordCount()), 0);
  for (MovableUID id : kept) keep[size_t(id)] = 1;
  int32_t n = 0;
  for (MovableUID id : removal)
    if (!keep[size_t(id)]) removal[n++] = id;
  removal.setCount(n);
}

void Scene::highlightSceneSelection(bool on) {
  ZUtils::Table<MovableUID, 100> current;
  selection.getIds(current);
  for (MovableUID id : current) {
    // The object under the pointer keeps its highlight when the selection's is taken off.
    if (!on && gizmos->hoveredObject == id) continue;
    gizmos->setHighlight(id, on ? SceneGizmos::kHighlightSet : SceneGizmos::kHighlightClear);
  }
  if (on && !selection.empty()) gizmos->refresh = true;
}

// Updates the explicit selection first and then derives the expanded one from it. Ids that left or
// joined are appended to removed and added, which may be null. A null ids works as an empty table.
// In detached mode the explicit selection stays untouched and the subtrees come out empty.
void Scene::selectObjects(const ZUtils::Table<MovableUID, 100>* ids, int mode,
                          ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added) {
  ZUtils::Table<MovableUID, 100> none;
  const ZUtils::Table<MovableUID, 100>& changes = ids ? *ids : none;
  ZUtils::Table<MovableUID, 100> left, joined;
  if (!objects.isDetachedMode()) {
    objects.selection.applyMode(changes, mode, &left, &joined);
    if (removed)
      for (MovableUID id : left) removed->append(id);
    if (added)
      for (MovableUID id : joined) added->append(id);
  }
  // The highlight has to come off while the selection still lists the old objects; after the
  // change, those that left could no longer be found.
  highlightSceneSelection(false);
  ZUtils::Table<MovableUID, 100> subtree;
  if (mode == Selection::kToggle) {
    // What left and what joined the explicit selection: toggling each
    // subtree would turn off a child selected in its own right, or one
    // under a parent that stays selected.
    collectSubtrees(left, subtree);
    keepSelectedSubtrees(subtree);
    selection.applyMode(subtree, Selection::kRemove, nullptr, nullptr);
    collectSubtrees(joined, subtree);
    selection.applyMode(subtree, Selection::kAdd, nullptr, nullptr);
  } else {
    collectSubtrees(changes, subtree);
    // An object taken out explicitly stays in the expanded selection if an ancestor that is still
    // selected covers it.
    if (mode == Selection::kRemove) keepSelectedSubtrees(subtree);
    selection.applyMode(subtree, mode, nullptr, nullptr);
  }
  highlightSceneSelection(true);
  gizmos->updateFromSelection();
}

// Removes first and adds second, so an id in both tables ends up selected. Both explicit changes
// come before keepSelectedSubtrees runs, so that it also spares the subtrees of newly selected
// objects.
void Scene::updateSelection(const ZUtils::Table<MovableUID, 100>* deselect,
                            const ZUtils::Table<MovableUID, 100>* select) {
  if (!objects.isDetachedMode()) {
    if (deselect) objects.selection.applyMode(*deselect, Selection::kRemove, nullptr, nullptr);
    if (select) objects.selection.applyMode(*select, Selection::kAdd, nullptr, nullptr);
  }
  highlightSceneSelection(false);
  ZUtils::Table<MovableUID, 100> subtree;
  if (deselect) {
    collectSubtrees(*deselect, subtree);
    keepSelectedSubtrees(subtree);
    selection.applyMode(subtree, Selection::kRemove, nullptr, nullptr);
  }
  if (select) {
    collectSubtrees(*select, subtree);
    selection.applyMode(subtree, Selection::kAdd, nullptr, nullptr);
  }
  highlightSceneSelection(true);
  gizmos->updateFromSelection();
}

// Reaches only the objects selected at the time of the call. An object that left the selection
// earlier keeps its bit, so clearing has to happen before the selection changes.
void Scene::setSelectionFlags(bool value) {
  ZUtils::Table<MovableUID, 100> current;
  selection.getIds(current);
  // Changed words are marked dirty in the TLAS, whose per-frame instance
  // update uploads them.
  for (MovableUID id : current) setObjectSelected(id, value);
}

// Common end point of applyTransformation and replaceTransformation, called for an object with its
// new world transform. It brings the instance, the light and the live link into line with the
// tree.
void Scene::objectTransformChanged(MovableUID id, const ZUtils::Transform& t, bool notifyHost) {
  const int32_t instance = objects.getInstanceId(id);
  if (instance != -1 && tlas) {
    // setInstanceTransform returns the dirty flags that markInstanceDirty needs. The transform is
    // handed over as raw floats, so the memory layout of ZUtils::Transform matters here.
    if (TLASWrapper::InstanceRecord* record = tlas->getInstance(instance))
      tlas->markInstanceDirty(
          instance, tlas->setInstanceTransform(record, instance, reinterpret_cast<const float*>(&t)));
  }
  if (LightEx* light = getLightData(id)) {
    light->transform = t;
    lightsDirty = true;
    // A light with a mesh or a sun state holds data derived from its transform, which needs its
    // own dirty mark besides lightsDirty.
    if (light->mesh) light->meshDirty = true;
    if (light->sunState) light->sunState->dirty = true;
  }
  markObjectChanged(id);
  if (notifyHost && liveLink && liveLink->liveLink2Active())
    liveLink->liveLink2->sendNodeTransform(objects.getOriginalName(id), t);
}

void Scene::applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                                CoordinateSpace space) {
  objects.applyTransformation(
      ids, t, space,
      [this](MovableUID id, const ZUtils::Transform& world) { objectTransformChanged(id, world, true); });
}

// Unlike applyTransformation, it passes false for notifyHost, so these transforms are not sent
// over the live link.
void Scene::replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                                  bool flag) {
  if (objects.isDetachedMode()) return;
  objects.replaceTransformation(
      ids, t,
      [this](MovableUID id, const ZUtils::Transform& world) { objectTransformChanged(id, world, false); },
      flag);
}

void Scene::setPivots(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Vector& point,
                      CoordinateSpace space) {
  ZUtils::Table<MovableUID, 100> selected;
  // Without ids the explicit selection is used, not the expanded one, so children of a selected
  // object keep their pivots.
  if (!ids) {
    objects.selection.getIds(selected);
    ids = &selected;
  }
  // The point is the new pivot, given in world coordinates or in the
  // object's own; the tree keeps it in the object's own.
  for (MovableUID id : *ids) {
    if (!objects.isLiveObject(id)) continue;
    // For an object only moved by (5, 0, 0), the world point (7, 0, 0) is stored as (2, 0, 0); a
    // local point is stored as given.
    objects.setPivotRaw(id, space == CoordinateSpace::kLocal ? point
                                                             : inverseTransform(objects.getTransform(id)) * point);
  }
}

// Given ids are expanded to their subtrees here; the scene's selection already contains them and
// is used as it is.
void Scene::setObjectsVisibility(const ZUtils::Table<MovableUID, 100>* ids, bool visible) {
  ZUtils::Table<MovableUID, 100> targets;
  if (ids)
    collectSubtrees(*ids, targets);
  else
    selection.getIds(targets);
  const bool notify = liveLink && liveLink->liveLink2Active();
  for (MovableUID id : targets) {
    const int32_t instance = objects.getInstanceId(id);
    TLASWrapper::InstanceRecord* record = instance != -1 && tlas ? tlas->getInstance(instance) : nullptr;
    // Instances whose word carries the light bit keep their mask, and no visibility message goes
    // out for them.
    if (!record || (record->materialWord & MaterialWord::kLight)) continue;
    const uint32_t before = record->visibilityMask;
    // Only the low seven bits change: hiding turns 0xFF into 0x80, and showing turns 0x80 back
    // into 0xFF, so bit 7 survives both.
    record->visibilityMask = visible ? (before | 0x7F) : (before & ~0x7Fu);
    tlas->markInstanceDirty(instance, record->visibilityMask != before ? TLASWrapper::kDirtyMask : 0);
    if (notify) {
      MovableObject* object = objects.getMovableObject(id);
      liveLink->liveLink2->nodeVisibilityChanged(objects.getOriginalName(id),
                                                 !(object && object->kind == kObjectLight), visible);
    }
  }
}

// Detaches one instance and forgets its animation. The returned structure may be null and is not
// removed here; the caller checks its use count and decides.
BLASWrapper* Scene::removeInstance(int32_t instanceId) {
  BLASWrapper* blas = nullptr;
  if (instanceId != -1 && tlas) blas = tlas->removeInstance(instanceId);
  instanceAnimDestinations.erase(instanceId);
  // Instance ids are reused; a stale record would animate the next instance.
  animatedMeshCaches.erase(instanceId);
  if (auto it = animatedInstanceTracks.find(instanceId); it != animatedInstanceTracks.end()) {
    // The list is destroyed while its map entry still exists; erasing first would lose the only
    // handle used here to reach it.
    animation.destroyList(&it.value());
    animatedInstanceTracks.erase(instanceId);
  }
  return blas;
}

// Batch form of removeInstance: the same animation records go for each id, and the structures come
// back together in released.
void Scene::removeInstances(const std::vector<int32_t>& instanceIds, std::vector<BLASWrapper*>& released) {
  if (tlas) tlas->removeInstances(instanceIds.data(), instanceIds.size(), &released);
  // Most instances have no animation: skip the lookups when nothing is animated.
  if (instanceAnimDestinations.empty() && animatedMeshCaches.empty() && animatedInstanceTracks.empty()) return;
  for (int32_t instanceId : instanceIds) {
    instanceAnimDestinations.erase(instanceId);
    animatedMeshCaches.erase(instanceId);
    if (auto it = animatedInstanceTracks.find(instanceId); it != animatedInstanceTracks.end()) {
      animation.destroyList(&it.value());
      animatedInstanceTracks.erase(instanceId);
    }
  }
}

// Expects a structure that no instance uses any more. One without an asset path is removed at
// once, and one from an asset of kind 0 is also taken off its mesh file's list. For kind 1 nothing
// is removed yet: the path is queued, since the asset's structures go together in
// releaseOrphanedAssets.
void Scene::dropBLASWithoutInstances(BLASWrapper* blas, std::vector<ZUtils::CharString>& orphanedAssets) {
  if (!blas || !tlas) return;
  displacedBLASes.erase(blas);
  const TLASWrapper::BLASRecord* record = tlas->getBLASRecord(blas);
  if (!record) return;
  if (record->source.displacementMaterial >= 0)
    displacementMaterials.erase(record->source.displacementMaterial);
  const ZUtils::CharString assetPath = record->source.sourceAssetPath;
  if (assetPath.isEmpty()) {
    tlas->removeBLAS(blas);
    return;
  }
  auto it = assetsByPath.find(assetPath.ptr());
  if (it == assetsByPath.end() || !it->second) return;
  LoadedAsset& asset = *it->second;
  if (asset.kind == 0) {
    const ZUtils::CharString meshFile = record->source.meshFilePath;
    if (auto file = asset.meshFiles.find(meshFile.ptr() ? meshFile.ptr() : "");
        file != asset.meshFiles.end()) {
      std::erase(file->second, blas);
      // A mesh file entry goes with its last structure, so the map holds no empty lists from here.
      if (file->second.empty()) asset.meshFiles.erase(file);
    }
    tlas->removeBLAS(blas);
  } else if (asset.kind == 1) {
    // Many structures of one asset may be dropped in a single deletion; the path is queued once.
    if (std::none_of(orphanedAssets.begin(), orphanedAssets.end(),
                     [&](const ZUtils::CharString& p) { return std::strcmp(p.ptr(), assetPath.ptr()) == 0; }))
      orphanedAssets.push_back(assetPath);
  }
}

void Scene::releaseOrphanedAssets(const std::vector<ZUtils::CharString>& orphanedAssets) {
  for (const ZUtils::CharString& path : orphanedAssets) {
    auto it = assetsByPath.find(path.ptr());
    if (it == assetsByPath.end() || !it->second) continue;
    // This reference keeps the asset alive while both maps let go of it below.
    std::shared_ptr<LoadedAsset> asset = it->second;
    // Its structures: its mesh files', and an imported model's node records'.
    std::vector<BLASWrapper*> structures;
    for (const auto& [file, made] : asset->meshFiles) structures.insert(structures.end(), made.begin(), made.end());
    for (const ImportNodeRecord& record : asset->importNodes)
      if (record.blas) structures.push_back(record.blas);
    // A structure can be listed under a mesh file and a node record alike. Sorting brings equal
    // pointers together so that unique leaves one of each and none is removed twice.
    std::sort(structures.begin(), structures.end());
    structures.erase(std::unique(structures.begin(), structures.end()), structures.end());
    const bool instanced = tlas && std::any_of(structures.begin(), structures.end(), [&](const BLASWrapper* blas) {
                             const TLASWrapper::BLASRecord* record = tlas->getBLASRecord(blas);
                             return record && record->instances.count() > 0;
                           });
    // A single instanced structure keeps the whole asset loaded, including its unused structures.
    if (instanced) continue;
    // The asset goes with them: a later import reads the file again.
    if (tlas)
      for (BLASWrapper* blas : structures) tlas->removeBLAS(blas);
    assetsById.erase(asset->assetId);
    assetsByPath.erase(it);
  }
}

// Gathers everything to delete first and destroys it afterwards, so the tree is not walked while
// objects vanish. With withSubtree the records are unlinked and marked deleted; without it only
// the instance and object go. On return, ids holds the deleted objects that were not added by the
// application.
void Scene::deleteObjects(MovableUID id, bool withSubtree, ZUtils::Table<MovableUID, 100>& ids) {
  // Work already submitted may still read the structures and instances released below, so it is
  // flushed first.
  flushDeviceCommands();
  struct Doomed {
    MovableUID id;
    int32_t instance;
    MovableObject* object;
  };
  std::vector<Doomed> work;
  if (!withSubtree) {
    if (objects.isLiveObject(id)) {
      // The record stays in the hierarchy without its instance and object.
      work.push_back({id, objects.getInstanceId(id), objects.getMovableObject(id)});
      objects.setInstanceId(id, -1);
      objects.setMovableObject(id, nullptr);
      ids.append(id);
    }
  } else if (!objects.isDetachedMode() && objects.isLiveObject(id)) {
    objects.unlinkFromParent(id);
    ZUtils::Table<MovableUID, 100> subtree;
    objects.visitedFlags.setCount(0);
    objects.collectSubtree(id, subtree, false);
    objects.visitedFlags.setCount(0);
    for (MovableUID m : subtree) {
      if (!objects.isLiveObject(m)) continue;
      ids.append(m);
      // The instance and object are read before the record is marked deleted, because the second
      // loop needs both.
      work.push_back({m, objects.getInstanceId(m), objects.getMovableObject(m)});
      objects.markObjectDeleted(m);
    }
  }
  if (!objects.isDetachedMode())
    for (MovableUID m : ids) objects.selection.remove(m);

  std::vector<ZUtils::CharString> orphaned;
  ZUtils::Table<MovableUID, 100> kept;
  for (const Doomed& d : work) {
    if (d.id == activeObject) activeObject = kInvalidMovableUID;
    selection.remove(d.id);
    // No movable object means plain scene geometry, whose structure is dropped once its last
    // instance is gone.
    if (!d.object) {
      BLASWrapper* blas = removeInstance(d.instance);
      if (blas && tlas && tlas->getBLASUseCount(blas) == 0) dropBLASWithoutInstances(blas, orphaned);
    } else if (d.object->kind == kObjectLight) {
      auto* light = static_cast<LightEx*>(d.object);
      if (light->slotIndex >= 0 && !light->deleted) {
        BLASWrapper* mesh = deleteLight(light->slotIndex);
        if (mesh && tlas && tlas->getBLASUseCount(mesh) == 0) dropBLASWithoutInstances(mesh, orphaned);
      }
    } else {
      // An application object's own instance goes with it.
      if (d.instance != -1) removeInstance(d.instance);
      delete d.object;
    }
    pendingProceduralObjects.erase(d.id);
    movedObjects.erase(d.id);
    // This test must precede removeNodeConnections, which takes away the very connection it looks
    // for.
    if (!graph.isConnected({Graph::kObjectNode, d.id}, {Graph::kNewObjectsNode, 0})) kept.append(d.id);
    graph.removeNodeConnections({Graph::kObjectNode, d.id});
  }
  ids = kept;
  // Assets are judged after the loop, when all doomed instances are gone; earlier, an asset shared
  // by several of them would still look in use.
  releaseOrphanedAssets(orphaned);
  if (tlas) tlas->updateGeometryOffsets();
  releaseDeferredObjects();
}

// Consumes the list and leaves the caller's pointer null. For instances 5 and 6, a light copy and
// instance 8, it removes {5, 6} together, then the light, then {8}.
void Scene::updateDirtyGeometry(GeneratedGeometryRecord*& list) {
  std::vector<ZUtils::CharString> orphaned;
  const auto dropIfUnused = [&](BLASWrapper* blas) {
    if (blas && tlas && tlas->getBLASUseCount(blas) == 0) dropBLASWithoutInstances(blas, orphaned);
  };
  // Runs of instances between light copies go as one batch; a light copy's
  // own instance is freed in its place in the list, so that ids return to
  // the allocator in list order.
  std::vector<int32_t> run;
  std::vector<BLASWrapper*> released;
  const auto removeRun = [&] {
    if (run.empty()) return;
    removeInstances(run, released);
    for (BLASWrapper* blas : released) dropIfUnused(blas);
    run.clear();
    released.clear();
  };
  while (list) {
    GeneratedGeometryRecord* node = list;
    // The next pointer is read before the node is handed back, as its contents can't be relied on
    // after that.
    list = node->next;
    if (node->lightIndex < 0) {
      run.push_back(node->instanceId);
    } else {
      removeRun();
      dropIfUnused(deleteLight(node->lightIndex));
      lightsDirty = true;
    }
    returnGeneratedGeometryRecord(node);
  }
  // Instances after the last light copy have nothing behind them to trigger their removal, so the
  // remaining run is flushed here, before the assets are judged.
  removeRun();
  releaseOrphanedAssets(orphaned);
}

}  // namespace zvdx
