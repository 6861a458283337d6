// Material names per scene, removing what a scene or an asset contributed,
// units scales and the renderer-options bindings.
#include "zvdx/materials/material_manager.h"

#include <cstring>
#include <vector>

#include "zvdx/materials/material_manager_registry.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {

namespace {

// The category bit of options whose change alters uploaded material data.
constexpr uint32_t kAffectsMaterials = 4;

}  // namespace

// The name key is rebuilt from the material's present sceneName, sceneId and assetIndex, so these
// must still hold what registerMaterialName saw. Comparing the stored pointer matters for
// duplicates: a second material with the same key leaves without taking the first one's entry
// along.
void MaterialManager::SceneNameRegistry::unregister(MaterialManager& manager, MaterialEx* material) {
  byId.erase(material->registrationId);
  if (material->sceneName.isEmpty()) return;
  MaterialNameKey key;
  key.sceneName = manager.names->intern(material->sceneName.ptr());
  key.sceneId = material->sceneId;
  key.assetIndex = material->assetIndex;
  if (auto it = byName.find(key); it != byName.end() && it.value() == material) byName.erase(key);
}

// Gives the material an id and, if it has a scene name, a name entry. Materials without a scene or
// asset index, or whose two asset indices differ, get neither. The registry keeps plain pointers
// and does not own the materials.
void MaterialManager::registerMaterialName(MaterialEx* material) {
  if (!material || material->sceneId == -1 || material->assetIndex == -1 ||
      material->assetIndexCopy != material->assetIndex)
    return;
  auto& slot = m_registries[material->sceneId];
  if (!slot) slot = std::make_unique<SceneNameRegistry>();
  SceneNameRegistry& registry = *slot;
  // Ids count up from 0 within one scene, so the same id can occur in two scenes and
  // findMaterialById needs the scene as well. An id is not handed out again while this registry
  // exists; clearScene drops the registry and counting restarts.
  material->registrationId = registry.nextId++;
  registry.byId.findOrInsert(material->registrationId, material);
  if (material->sceneName.isEmpty()) return;
  MaterialNameKey key;
  key.sceneName = names->intern(material->sceneName.ptr());
  key.sceneId = material->sceneId;
  key.assetIndex = material->assetIndex;
  if (auto it = registry.byName.find(key); it != registry.byName.end()) {
    // The first material keeps the name; both are flagged.
    it.value()->duplicateName = true;
    material->duplicateName = true;
    return;
  }
  registry.byName.findOrInsert(key, material);
}

MaterialManager::MaterialEx* MaterialManager::findMaterialByName(int32_t sceneId, const NameQuery& query) {
  auto r = m_registries.find(sceneId);
  if (r == m_registries.end()) return nullptr;
  if (query.sceneName && *query.sceneName) {
    MaterialNameKey key;
    // Interning the query gives the same table and id as the registered string, which is what the
    // key's comparison looks at.
    key.sceneName = names->intern(query.sceneName);
    key.sceneId = sceneId;
    key.assetIndex = query.assetIndex;
    auto it = r->second->byName.find(key);
    return it == r->second->byName.end() ? nullptr : it.value();
  }
  // Reached when no scene name was given; a scene name that misses has already returned null,
  // without trying the plug-in name.
  if (query.pluginName && *query.pluginName) return findMaterialByPluginName(sceneId, query.assetIndex, query.pluginName);
  return nullptr;
}

namespace {

bool sameName(const ZUtils::CharString& held, const char* wanted) {
  return !wanted || !*wanted || (held.ptr() && std::strcmp(held.ptr(), wanted) == 0);
}

}  // namespace

// The names that are given must all match. The scene-name hit is tried first; if its plug-in name
// differs, the plug-in cache gets a turn and its hit must carry the wanted scene name. For scene
// name A with plug-in name p, a registered A made from q is passed over, and the cached p is
// returned if its scene name is A.
MaterialManager::MaterialEx* MaterialManager::findMaterial(int32_t sceneId, const NameQuery& query) {
  const bool named = query.sceneName && *query.sceneName;
  const bool plugged = query.pluginName && *query.pluginName;
  if (!named && !plugged) return nullptr;
  if (named) {
    MaterialEx* m = findMaterialByName(sceneId, query);
    if (m && sameName(m->pluginName, query.pluginName)) return m;
  }
  if (!plugged) return nullptr;
  MaterialEx* m = findMaterialByPluginName(sceneId, query.assetIndex, query.pluginName);
  return m && m->sceneId == sceneId && sameName(m->sceneName, query.sceneName) ? m : nullptr;
}

MaterialManager::MaterialEx* MaterialManager::findSceneMaterialByIndex(int32_t sceneId, int32_t index) const {
  MaterialEx* m = getMaterial(index);
  return m && m->ownIndex == index && m->sceneId == sceneId ? m : nullptr;
}

MaterialManager::MaterialEx* MaterialManager::findMaterialById(int32_t sceneId, int32_t registrationId) {
  auto r = m_registries.find(sceneId);
  if (r == m_registries.end()) return nullptr;
  auto it = r->second->byId.find(registrationId);
  return it == r->second->byId.end() ? nullptr : it.value();
}

MaterialManager::MaterialEx* MaterialManager::findMaterialByPluginName(int32_t sceneId, int32_t assetIndex,
                                                                       const char* pluginName) {
  if (!pluginName) return nullptr;
  auto it = m_cache.find(makeKey(pluginName, sceneId, assetIndex));
  return it == m_cache.end() ? nullptr : getMaterial(it.value());
}

// A null assets set means the whole scene. Keys and indices are gathered first because removing
// entries while walking m_cache would upset the iterator. Several keys can lead to one index, and
// the set makes removeMaterial run once for it.
void MaterialManager::removeCachedKeys(int32_t sceneId, const ZUtils::HashSet<int32_t>* assets) {
  std::vector<MaterialKey> keys;
  ZUtils::HashSet<int32_t> indices;
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
    const MaterialKey& key = it.key();
    // A copy: the packed key's field may sit off its alignment, where no
    // reference may bind.
    const int32_t asset = key.assetIndex;
    if (key.sceneId != sceneId || (assets && !assets->contains(asset))) continue;
    keys.push_back(key);
    indices.insert(it.value());
  }
  for (auto it = indices.begin(); it != indices.end(); ++it)
    if (getMaterial(it.key())) removeMaterial(it.key(), false);
  for (const MaterialKey& key : keys) m_cache.erase(key);
}

// The scene's renderer options stay bound; setSceneRendererOptions with null releases them.
void MaterialManager::clearScene(int32_t sceneId) {
  removeCachedKeys(sceneId, nullptr);
  m_registries.erase(sceneId);
  m_unitsScales.erase(sceneId);
}

void MaterialManager::removeAssetMaterials(int32_t sceneId, const ZUtils::HashSet<int32_t>& assets) {
  removeCachedKeys(sceneId, &assets);
}

void MaterialManager::setSceneUnitsScale(int32_t sceneId, float metersScale) {
  m_unitsScales[sceneId] = metersScale;
}

float MaterialManager::getSceneUnitsScale(int32_t sceneId) const {
  auto it = m_unitsScales.find(sceneId);
  return it == m_unitsScales.end() ? 1.0f : it.value();
}

PropertyOwner* MaterialManager::sceneRendererOptions(int32_t sceneId) const {
  auto it = m_sceneOptions.find(sceneId);
  return it == m_sceneOptions.end() ? nullptr : it.value();
}

// m_optionsRefs counts the scenes bound to one options object so that it is observed once. With
// scenes 1 and 2 on the same object the count is 2 and addObserver ran once; releasing scene 1
// leaves 1, releasing scene 2 reaches 0 and removes the observer. The old binding goes first, and
// null options stop there.
void MaterialManager::setSceneRendererOptions(int32_t sceneId, PropertyOwner* options) {
  if (auto bound = m_sceneOptions.find(sceneId); bound != m_sceneOptions.end()) {
    PropertyOwner* current = bound.value();
    auto ref = m_optionsRefs.find(current);
    if (ref != m_optionsRefs.end() && --ref.value() <= 0) {
      current->removeObserver(this);
      m_optionsRefs.erase(current);
    }
    m_sceneOptions.erase(sceneId);
  }
  if (!options) return;
  if (!m_optionsRefs.contains(options)) {
    m_optionsRefs.findOrInsert(options, 0);
    options->addObserver(this);
  }
  ++m_optionsRefs[options];
  m_sceneOptions.findOrInsert(sceneId, options);
}

void MaterialManager::propertiesDestroyed(PropertyList& list) {
  PropertyOwner* owner = list.owner;
  // Ids are collected before any unbinding, since setSceneRendererOptions erases from the map
  // being walked.
  std::vector<int32_t> ids;
  for (auto it = m_sceneOptions.begin(); it != m_sceneOptions.end(); ++it)
    if (it.value() == owner) ids.push_back(it.key());
  for (const int32_t id : ids) setSceneRendererOptions(id, nullptr);
}

void MaterialManager::afterValueChange(Property& property) {
  if (!property.owner || !property.desc || !RendererOptionsImpl::isRendererOptionsClass(property.owner->className))
    return;
  // Marks the tables stale without uploading; uploadMaterials clears the flag.
  if (property.desc->categoryFlags & kAffectsMaterials) needsUpload = true;
}

}  // namespace zvdx
