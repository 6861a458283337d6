// The scene's object-table operations: objects the application adds,
// material words, selection words and the questions panels ask.
#include <algorithm>
#include <utility>
#include <vector>

#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/geometry_stats.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx {

// Adds application objects to the scene and answers or changes what is kept per object: material,
// selection, visibility, lights and loaded assets. An object id leads through the object table to
// an instance id, and that to a TLAS record whose material word carries both the material index
// and the selected bit. An object may have an instance, a movable object, both or neither, so the
// calls handle the two places separately. New objects are recognised later by the graph
// connections made when they are created. The asset calls work on two maps, by path and by id,
// that share the same entries.
MovableUID Scene::addExtensionObjectNode(const ZUtils::CharString& name, const ExtensionObjectSpec& placement) {
  const ZUtils::CharString unique = objects.makeUniqueName(placement.parent, name.ptr(), " (%d)", kInvalidMovableUID, false);
  const MovableUID id =
      objects.addObject(ZUtils::Transform(), {}, unique, unique, placement.parent, mainSceneYUp, -1, 0);
  // This connection marks the object as added by the application: renameObject refuses ids without
  // it, and deleteObjects leaves ids that have it out of the list it returns.
  graph.connect({Graph::kObjectNode, id}, {Graph::kNewObjectsNode, 0}, 0);
  if (placement.temporary) graph.connect({Graph::kObjectNode, id}, {Graph::kTemporaryObjectsNode, 0}, 0);
  return id;
}

// Makes the record first and the object second, because the constructors take the id; a light is
// allocated without one and gets it afterwards. An unknown type returns null before any record or
// connection exists, so nothing has to be undone.
PropertyOwner* Scene::createExtensionObject(int type, const ZUtils::CharString& name,
                                            const ExtensionObjectSpec& placement) {
  MovableObject* object = nullptr;
  MovableUID id = kInvalidMovableUID;
  switch (type) {
    case kObjectLight: {
      LightEx* light = allocateLight();
      id = addExtensionObjectNode(name, placement);
      light->id = id;
      objects.setMovableObject(id, light);
      registerLight(light);
      object = light;
      break;
    }
    case kObjectScatter:
      id = addExtensionObjectNode(name, placement);
      object = new MorvaScatterEx(this, id);
      objects.setMovableObject(id, object);
      break;
    case kObjectFur:
      id = addExtensionObjectNode(name, placement);
      object = new ZorvFurEx(this, id);
      objects.setMovableObject(id, object);
      break;
    case kObjectMultiMatte:
      id = addExtensionObjectNode(name, placement);
      object = new MultiMatteEx(this, id);
      objects.setMovableObject(id, object);
      // countEnabledMultiMattes finds its candidates through this list, so an object left out of
      // it would not be counted.
      graph.connect({Graph::kObjectNode, id}, {Graph::kMultiMatteListNode, 0}, 0);
      break;
    default:
      return nullptr;
  }
  // Selection comes after setMovableObject, because setObjectSelected looks the object up by id to
  // set its flag.
  if (placement.select) setObjectSelected(id, true);
  if (!placement.fromFile) object->initNew();
  return object;
}

// Works only for objects connected to the new-objects node; for any other id the result is an
// empty string and the name stays as it was.
ZUtils::CharString Scene::renameObject(MovableUID id, const ZUtils::CharString& name, bool makeUnique) {
  if (!graph.isConnected({Graph::kObjectNode, id}, {Graph::kNewObjectsNode, 0})) return {};
  return objects.renameObject(id, name.ptr(), makeUnique);
}

void Scene::assignMaterial(const ZUtils::Table<MovableUID, 100>& ids,
                           const ZUtils::Table<int32_t, 100>& materials) {
  // One material for all ids or one per id; anything else names no material
  // for an id rather than reading past the table.
  if (materials.count != 1 && materials.count != ids.count) return;
  for (int32_t i = 0; i < ids.count; ++i) {
    const MovableUID id = ids[i];
    // With three ids and one material, entry 0 serves all three; with three materials, each id
    // takes the entry at its own position.
    const int32_t material = materials[materials.count == 1 ? 0 : i];
    MovableObject* object = objects.getMovableObject(id);
    // Lights are skipped before either store, so neither the instance word nor the object record
    // of a light changes here.
    if (object && object->kind == kObjectLight) continue;
    const int32_t instance = objects.getInstanceId(id);
    if (instance != -1 && tlas) {
      tlas->setInstanceMaterial(instance, encodeMaterialWord(material));
      markObjectChanged(id);
    }
    if (object) {
      objects.setMaterial(id, material);
      markObjectChanged(id);
    }
  }
}

void Scene::assignMaterialToAll(int32_t materialIndex) {
  if (tlas) tlas->setMaterialForAllInstances(encodeMaterialWord(materialIndex));
}

// The instance's word has the first say, and the material index in the object's record is used
// only when the word yields none. Lights report no material from their record, and the record is
// consulted only while objectsEditable is set.
int32_t Scene::getObjectMaterial(MovableUID id) {
  const int32_t instance = objects.getInstanceId(id);
  if (instance != -1) {
    const TLASWrapper::InstanceRecord* record = tlas ? tlas->getInstance(instance) : nullptr;
    // A missing TLAS or record is read as the word kNoIndex instead of being dereferenced.
    const int32_t index = decodeMaterialWord(record ? record->materialWord : MaterialWord::kNoIndex);
    if (index != kInvalidMaterialIndex) return index;
  }
  MovableObject* object = objects.getMovableObject(id);
  if (object && object->kind != kObjectLight && objectsEditable && objects.getRecord(id))
    return objects.getRecord(id)->materialIndex;
  return kInvalidMaterialIndex;
}

// Entry i belongs to listed instance i. Lookup results are stored unfiltered, so the output has
// exactly as many entries as the TLAS listed.
void Scene::getListedInstanceObjects(ZUtils::Table<MovableUID, 100>& out) {
  out.setCount(0);
  if (!tlas) return;
  ZUtils::Table<int32_t, 100> instances;
  tlas->listUserDataInstances(instances);
  out.setCount(instances.count);
  for (int32_t i = 0; i < instances.count; ++i) out[i] = objects.findObjectByInstance(instances[i]);
}

// Sets the flag on the movable object and the bit in the instance word, but returns true only when
// the word really changed. False can therefore also mean that the bit was already as asked, or
// that only the object's flag was set because there is no instance.
bool Scene::setObjectSelected(MovableUID id, bool selected) {
  if (MovableObject* object = objects.getMovableObject(id)) object->selected = selected;
  const int32_t instance = objects.getInstanceId(id);
  if (instance == -1 || !tlas) return false;
  const TLASWrapper::InstanceRecord* record = tlas->getInstance(instance);
  const uint32_t w = record ? record->materialWord : MaterialWord::kNoIndex;
  // Only kSelected is switched; the other bits, the material index among them, pass through
  // unchanged.
  const uint32_t next = selected ? (w | MaterialWord::kSelected) : (w & ~MaterialWord::kSelected);
  if (next == w || !record) return false;
  tlas->setInstanceMaterial(instance, next);
  // The stored word must carry the bit: the TLAS ignores it only when it
  // decides whether the material changed.
  return tlas->getInstance(instance)->materialWord == next;
}

// An object without an instance, TLAS or record counts as visible. Otherwise the low seven bits
// decide, the same ones setObjectsVisibility writes: a mask of 0x80 gives 0 and means hidden, 0x01
// means visible.
bool Scene::isObjectVisible(MovableUID id) {
  const int32_t instance = objects.getInstanceId(id);
  if (instance == -1 || !tlas) return true;
  const TLASWrapper::InstanceRecord* record = tlas->getInstance(instance);
  return !record || (record->visibilityMask & 0x7F) != 0;
}

int Scene::countEnabledMultiMattes() {
  int count = 0;
  Graph::ConnectionIterator members(graph, {Graph::kMultiMatteListNode, 0}, 1);
  while (const Graph::Connection* c = members.next()) {
    const MovableUID id = c->sourceId();
    if (id < 0) continue;
    MovableObject* object = objects.getMovableObject(id);
    if (object && object->kind == kObjectMultiMatte && static_cast<MultiMatteEx*>(object)->enabled()) ++count;
  }
  return count;
}

LightEx* Scene::getLightData(MovableUID id) {
  MovableObject* object = objects.getMovableObject(id);
  return object && object->kind == kObjectLight ? static_cast<LightEx*>(object) : nullptr;
}

// Appends to what the caller already has in the table. Connections whose source is not a light are
// passed over by getLightData.
void Scene::collectLights(ZUtils::Table<LightEx*, 100>& out) {
  Graph::ConnectionIterator members(graph, {Graph::kLightListNode, 0}, 1);
  const int32_t keep = out.count;
  // Raising the count and then putting it back makes room before the loop, while the number of
  // entries the caller passed in stays the same.
  if (out.capacity < members.count()) {
    out.setCount(members.count());
    out.setCount(keep);
  }
  while (const Graph::Connection* c = members.next())
    if (LightEx* light = getLightData(c->sourceId())) out.append(light);
}

void Scene::collectThumbnailTargets(ZUtils::Table<MovableUID, 100>& out) const {
  out.setCount(0);
  if (!tlas) return;
  std::vector<std::pair<int32_t, MovableUID>> found;  // (instance, object)
  for (MovableUID id = 0; id < objects.recordCount(); ++id) {
    const int32_t instance = objects.getInstanceId(id);
    if (instance == -1) continue;
    const TLASWrapper::InstanceRecord* record = tlas->getInstance(instance);
    if (record && record->thumbnailTarget != 0) found.emplace_back(instance, id);
  }
  // The scan runs in object order, but the result follows instance ids: objects 4 and 9 with
  // instances 7 and 2 come out as 9, 4.
  std::sort(found.begin(), found.end());
  for (const auto& entry : found) out.append(entry.second);
}

void Scene::getTLASStatistics(uint8_t out[7][16]) const {
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 16; ++c) out[r][c] = tlas ? tlas->statistics[r][c] : 0;
}

// Copies the TLAS totals for meshes and hair, each as unique, instanced and invalid counts.
// Without a TLAS the caller gets a default-constructed GeometryStats.
GeometryStats getGeometryStats(const Scene& scene) {
  GeometryStats out;
  if (!scene.tlas) return out;
  const TLASWrapper::Statistics& s = scene.tlas->sceneStatistics;
  out.uniqueMeshes = s.meshBLASes;
  out.uniqueVertices = s.vertices;
  out.uniqueTriangles = s.triangles;
  out.instancedMeshes = s.instancedMeshBLASes;
  out.instancedVertices = s.instancedVertices;
  out.instancedTriangles = s.instancedTriangles;
  out.invalidMeshes = s.invalidMeshBLASes;
  out.invalidVertices = s.invalidVertices;
  out.invalidTriangles = s.invalidTriangles;
  out.uniqueHairSystems = s.hairBLASes;
  out.uniqueStrands = s.strands;
  out.uniqueSegments = s.segments;
  out.instancedHairSystems = s.instancedHairBLASes;
  out.instancedStrands = s.instancedStrands;
  out.instancedSegments = s.instancedSegments;
  out.invalidHairSystems = s.invalidHairBLASes;
  out.invalidStrands = s.invalidStrands;
  out.invalidSegments = s.invalidSegments;
  return out;
}

void Scene::disableDispatchSplitting(int value) {
  currentCameraParams()->fullResolutionMode = value;
  setDispatchSplitting(false, 0);
}

ZUtils::CharString Scene::getAssetPath(int32_t assetId, int32_t& kind) const {
  auto it = assetsById.find(assetId);
  if (it == assetsById.end() || !it->second) {
    // Kind 0 is also a real kind, which dropBLASWithoutInstances handles, so the kind alone does
    // not tell a caller that the asset is missing.
    kind = 0;
    return ZUtils::CharString("");
  }
  kind = it->second->kind;
  return it->second->path;
}

std::vector<Scene::SceneFile> Scene::sceneFiles() const {
  std::vector<SceneFile> files;
  files.reserve(assetsById.size());
  for (const auto& [id, asset] : assetsById)
    if (asset) files.push_back({asset->path, asset->isMain || asset == mainAsset, id});
  // The map has no defined order; sorting by id gives callers a stable list.
  std::sort(files.begin(), files.end(), [](const SceneFile& a, const SceneFile& b) { return a.id < b.id; });
  return files;
}

void Scene::getSceneFilePath(int32_t sceneId, ZUtils::CharString& path, bool& isMain) const {
  auto it = assetsById.find(sceneId);
  const LoadedAsset* asset = it == assetsById.end() ? nullptr : it->second.get();
  path = asset ? asset->path : ZUtils::CharString("");
  // The asset test comes first so that an empty entry does not count as main when mainAsset is
  // null as well.
  isMain = asset && (asset->isMain || it->second == mainAsset);
}

// Rebuilds both maps from the by-path map alone. A null entry keeps its path but gets no id entry,
// and an asset listed only by id would not survive the call.
void Scene::removeAssets(const ZUtils::HashSet<int32_t>& assetIds) {
  // The material manager drops the assets' materials once it keeps them.
  std::unordered_map<std::string, std::shared_ptr<LoadedAsset>> byPath;
  std::unordered_map<int32_t, std::shared_ptr<LoadedAsset>> byId;
  for (auto& [path, asset] : assetsByPath) {
    if (asset && assetIds.contains(asset->assetId)) continue;
    byPath[path] = asset;
    if (asset) byId[asset->assetId] = asset;
  }
  assetsByPath = std::move(byPath);
  assetsById = std::move(byId);
}

void Scene::deleteUnusedQuaselMaterials(const ZUtils::HashSet<int32_t>& sceneIds) {
  if (!materialManager || sceneIds.count() == 0) return;
  // An appended scene's materials carry its id as their asset index.
  ZUtils::HashSet<int32_t> owners;
  auto drop = [&](int32_t index) {
    const MaterialManager::MaterialEx* ex = materialManager->getMaterial(index);
    if (!ex || ex->ownIndex == kInvalidMaterialIndex || !sceneIds.contains(ex->assetIndex)) return;
    // The owner is noted before the removal, since ex points at the record about to go. The set
    // keeps each owner once, however many of its materials were dropped.
    owners.insert(ex->sceneId);
    materialManager->removeMaterial(index, false);
  };
  // Material records count up from 0, BRDF records down from -1.
  for (int32_t i = 0; i < materialManager->materialCount(); ++i) drop(i);
  // The complement maps 0, 1, 2 to -1, -2, -3, which is the BRDF numbering.
  for (int32_t i = 0; i < materialManager->brdfCount(); ++i) drop(~i);
  for (int32_t owner : owners) materialManager->removeAssetMaterials(owner, sceneIds);
}

}  // namespace zvdx
