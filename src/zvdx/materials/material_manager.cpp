/*
 * Converts the material and BRDF plug-ins of a scene into table records and manages the slots,
 * companions and cache behind them. A request looks in the cache first, then runs convertMaterial
 * or convertBRDF, which get their records from the allocators here; m_converting cuts a plug-in
 * that reaches itself on the way. A record and its pooled MaterialEx share one slot number, and
 * the MaterialEx keeps its address while the tables grow. Removal detaches the name first, then
 * frees the slot, then drops the cache entry. Changes only raise needsUpload or usedDirty; no GPU
 * buffer is filled here.
 */
#include "zvdx/materials/material_anim_dst.h"
#include "zvdx/materials/material_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager_registry.h"
#include "zvdx/materials/material_shading_services.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/texture_pass_through_table.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

bool answers(ZUtils::ZorvPlugin* plugin, uint64_t id) { return plugin->newInterface(id) != nullptr; }

}  // namespace

// Hashing the raw bytes works because MaterialKey is packed: padding bytes with stray values would
// let equal keys hash differently.
uint32_t MaterialManager::MaterialKeyHash::operator()(const MaterialKey& k) const {
  return ZUtils::hashlittle(&k, sizeof(MaterialKey), 0);
}

// Reuses the slot freed last before opening a new one: after 0, 1 and 2 are taken and 1 then 0 are
// freed, the next three calls give 0, 1 and 3.
int32_t MaterialManager::SlotBook::take() {
  ++live;
  int32_t index;
  if (freed.count > 0) {
    index = freed[freed.count - 1];
    freed.removeLast();
    if (index > highest) highest = index;
  } else {
    index = next++;
    highest = index;
  }
  return index;
}

MaterialManager::MaterialManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::InternedStringTable* names,
                                 TextureManager* textureManager, ShadingGraphManager* shadingGraphManager)
    : names(names), textureManager(textureManager), shadingGraphManager(shadingGraphManager) {
  this->devices.copyFrom(devices);
  if (!this->names) {
    m_ownNames = std::make_unique<ZUtils::InternedStringTable>();
    this->names = m_ownNames.get();
  }
  animDstPool = std::make_unique<AnimDstPool>();
  // The cache has to use the table chosen above, which may be the manager's own, so this follows
  // the null check.
  uvwSelectCache.names = uvwSelectCache.uvwgenIds = this->names;
  uvwSelectCache.graphManager = shadingGraphManager;
  deviceBuffers.setCount(devices.count);
  for (int32_t d = 0; d < devices.count; ++d) deviceBuffers[d].device = devices[d];
  // Graph building reaches the textures through the shading graph manager,
  // which outlives this manager and every graph.
  if (shadingGraphManager && !shadingGraphManager->services)
    shadingGraphManager->services = std::make_unique<MaterialShadingServices>(textureManager);
}

MaterialManager::~MaterialManager() {
  // Unbind from every options object still observed.
  while (m_sceneOptions.size() > 0) setSceneRendererOptions(m_sceneOptions.begin().key(), nullptr);
  clear();
}

void MaterialManager::clear() {
  needsUpload = usedDirty = false;
  m_brdfSlots.reset();
  m_materialSlots.reset();
  m_cache = decltype(m_cache)();
  m_reverse = decltype(m_reverse)();
  m_brdfs.freeMem();
  m_materials.freeMem();
  m_animated = decltype(m_animated)();
  // Companions are reset while their pool blocks still exist, since the blocks destroy them
  // further down. Auxiliary texture records are not released one by one (first argument false),
  // because both tables go as a whole.
  for (auto* table : {&m_brdfEx, &m_materialEx}) {
    for (MaterialEx* ex : *table) ex->reset(false, shadingGraphManager, false);
    table->freeMem();
  }
  m_exBlocks.clear();
  // The free list links objects inside the blocks just destroyed, so it must be emptied with them.
  m_exFree = nullptr;
  m_exLive = 0;
  m_registries.clear();
  uvwSelectCache.clear();
  uploadedMaterialCount = uploadedExtraCount = uploadedBRDFCount = 0;
  for (DeviceBuffers& b : deviceBuffers) {
    Device* device = b.device;
    // Assigning an empty entry drops all six buffer references; the device pointer is carried over
    // so that the entry can be filled again.
    b = DeviceBuffers();
    b.device = device;
  }
  m_defaultMaterial = kInvalidMaterialIndex;
}

// Indices.

MaterialManager::MaterialKey MaterialManager::makeKey(const char* pluginName, int32_t sceneId, int32_t assetIndex) {
  MaterialKey key;
  // A null name and an empty name give the same key.
  key.name = names->intern(pluginName ? pluginName : "");
  key.sceneId = sceneId;
  key.assetIndex = assetIndex;
  return key;
}

// True means only that the key is known: a failed conversion is cached too, so index may receive
// the invalid index. On a miss index is left untouched.
bool MaterialManager::findCached(const char* pluginName, int32_t sceneId, int32_t assetIndex, int32_t& index) {
  auto it = m_cache.find(makeKey(pluginName, sceneId, assetIndex));
  if (it == m_cache.end()) return false;
  index = it.value();
  return true;
}

void MaterialManager::cacheMaterial(const MaterialKey& key, int32_t index) {
  m_cache.findOrInsert(key, index);
  // Failed conversions all share the invalid index, so a reverse entry for it could not name a
  // single key.
  if (index != kInvalidMaterialIndex) m_reverse.findOrInsert(index, key);
}

int32_t MaterialManager::findNamedMaterial(int32_t sceneId, int32_t assetIndex, const char* key) {
  if (!key) return kInvalidMaterialIndex;
  int32_t index = kInvalidMaterialIndex;
  if (!findCached(key, sceneId, assetIndex, index)) return kInvalidMaterialIndex;
  return index;
}


int32_t MaterialManager::getMaterialIndex(Plugin* plugin) {
  return getMaterialIndex(ZUtils::ZorvPlugin::fromObject(plugin), MaterialContext(), AnimBindContext());
}

int32_t MaterialManager::getMaterialIndex(ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                                          const AnimBindContext& animContext) {
  if (!plugin) return kInvalidMaterialIndex;
  // A plug-in reached again from within its own conversion (a multi-material
  // listing itself, a two-sided material whose back is its parent).
  if (m_converting.contains(plugin)) return kInvalidMaterialIndex;
  // A plug-in that is only a BRDF takes the BRDF path and gets a negative index. BRDFLayered is
  // held back from it and goes through the wrapper conversion below.
  if (answers(plugin, kBrdfInterfaceId) && !answers(plugin, kMaterialInterfaceId) &&
      std::strcmp(plugin->getTypeName(), "BRDFLayered") != 0)
    return getBRDFIndex(plugin, context, animContext);

  const MaterialKey key = makeKey(plugin->getName(), context.sceneId, context.assetIndex);
  if (auto it = m_cache.find(key); it != m_cache.end()) return it.value();
  int32_t result = kInvalidMaterialIndex;
  m_converting.insert(plugin);
  convertMaterial(*this, result, plugin, context, animContext, false);
  m_converting.erase(plugin);
  // A wrapper that passes through to its BRDF has no record of its own (a
  // material with one was recorded under it): its changes reach its users.
  if (context.liveLink) context.liveLink->recordPlugin(plugin, 4, kInvalidMaterialIndex);

  if (context.keepNames) {
    const char* sceneName = getParamString(plugin, getParamIndex(plugin, "scene_name"));
    // Null after a failed conversion, which then has no record to name. The names are stored
    // before registerMaterialName is called with the record.
    if (MaterialEx* ex = getMaterial(result)) {
      ex->assetIndexCopy = context.assetIndex;
      ex->sceneName = sceneName ? sceneName : "";
      ex->pluginName = plugin->getName() ? plugin->getName() : "";
      registerMaterialName(ex);
    }
  }
  // With a live link the result is not cached here; without one even a failure is, so the same key
  // is not converted again.
  if (!context.liveLink) cacheMaterial(key, result);
  return result;
}

int32_t MaterialManager::getBRDFIndex(ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                                      const AnimBindContext& animContext) {
  if (!plugin) return kInvalidMaterialIndex;
  const MaterialKey key = makeKey(plugin->getName(), context.sceneId, context.assetIndex);
  if (auto it = m_cache.find(key); it != m_cache.end()) return it.value();
  int32_t position = kInvalidMaterialIndex;
  // While this mark is set, a nested getMaterialIndex call for the same plug-in answers the
  // invalid index instead of recursing.
  m_converting.insert(plugin);
  convertBRDF(*this, position, plugin, context, animContext);
  m_converting.erase(plugin);
  // Position 0 becomes index -1 and position 5 becomes -6. The invalid value is tested first
  // because its complement is negative and would pass for a BRDF index.
  const int32_t index = position == kInvalidMaterialIndex ? kInvalidMaterialIndex : ~position;
  if (context.liveLink) {
    context.liveLink->recordPlugin(plugin, 4, index);
    // A failure under a live link stays out of the cache, so a later call tries the conversion
    // again.
    if (index == kInvalidMaterialIndex) return index;
  }
  cacheMaterial(key, index);
  return index;
}

// A freed slot still answers its MaterialEx, with ownIndex at the invalid index; callers that need
// a live record must check that field.
MaterialManager::MaterialEx* MaterialManager::getMaterial(int32_t index) const {
  if (index == kInvalidMaterialIndex) return nullptr;
  if (index >= 0) return index < m_materialEx.count ? m_materialEx[index] : nullptr;
  const int32_t position = ~index;
  return position < m_brdfEx.count ? m_brdfEx[position] : nullptr;
}

void MaterialManager::addMaterialUse(int32_t index, int32_t delta) {
  MaterialEx* ex = getMaterial(index);
  if (!ex || delta == 0) return;
  const bool before = ex->useCount > 0;
  ex->useCount += delta;
  // Going from 0 to 1 or from 1 to 0 sets the flag; going from 1 to 2 does not.
  if (before != (ex->useCount > 0)) usedDirty = true;
}

const InstanceMaterial::ChannelUsage* MaterialManager::channelUsage(int32_t key) {
  const MaterialEx* ex = getMaterial(key);
  if (!ex || ex->ownIndex == kInvalidMaterialIndex) return nullptr;
  m_channelUsage = {ex->uvSet.flags, ex->uvSet.secondFlags};
  return &m_channelUsage;
}

InstanceMaterial::ChannelUsage MaterialManager::defaultChannelUsage() {
  return {defaultUVChannels.flags, defaultUVChannels.secondFlags};
}

// Counting through this pointer bypasses the zero-crossing test of addMaterialUse, so the holder
// has to report such a change through setMaterialsChanged.
int32_t* MaterialManager::useCount(int32_t key) {
  MaterialEx* ex = getMaterial(key);
  return ex ? &ex->useCount : nullptr;
}

// Allocation.

MaterialManager::ExBlock::ExBlock() : storage(std::allocator<MaterialEx>().allocate(size_t(kExBlockSize))) {}

MaterialManager::ExBlock::~ExBlock() {
  // Only the first used objects were ever constructed; the rest of the storage is raw memory and
  // must not be destroyed.
  for (int32_t i = used - 1; i >= 0; --i) std::destroy_at(storage + i);
  std::allocator<MaterialEx>().deallocate(storage, size_t(kExBlockSize));
}

MaterialManager::MaterialEx* MaterialManager::takeMaterialEx() {
  ++m_exLive;
  if (MaterialEx* ex = m_exFree) {
    m_exFree = ex->poolLink;
    ex->poolLink = nullptr;
    return ex;
  }
  // Blocks are never resized, so pointers handed out stay valid; object 10001 opens a second
  // block.
  if (m_exBlocks.empty() || m_exBlocks.back()->used == kExBlockSize)
    m_exBlocks.push_back(std::make_unique<ExBlock>());
  ExBlock& block = *m_exBlocks.back();
  MaterialEx* ex = std::construct_at(block.storage + block.used);
  ++block.used;
  return ex;
}

void MaterialManager::growExTable(ZUtils::Table<MaterialEx*, -1>& table, int32_t count) {
  const int32_t old = table.count;
  table.setCount(count);
  for (int32_t i = old; i < count; ++i) {
    MaterialEx* ex = takeMaterialEx();
    ex->manager = this;
    ex->uvList.registry = &uvChannelNames;
    table[i] = ex;
  }
}

void MaterialManager::allocateMaterialRecord(int32_t& index, int32_t sceneId, int32_t assetIndex) {
  // A valid index on entry means a rebuild in place, so the conversion keeps the record it was
  // given.
  if (index != kInvalidMaterialIndex) return;
  const int32_t i = m_materialSlots.take();
  // Both tables grow together so that one index serves both. Growing may move the records, so a
  // pointer from materialRecord should not be held across an allocation.
  if (i >= m_materials.count) {
    m_materials.setCount(i + 1);
    growExTable(m_materialEx, i + 1);
  }
  m_materials[i].setEmpty();
  MaterialEx* ex = m_materialEx[i];
  // A reused slot may carry old state. The reset also wipes the identity, so it must come before
  // the fields set below.
  ex->reset(true, shadingGraphManager, false);
  ex->sceneId = sceneId;
  ex->assetIndex = assetIndex;
  ex->ownIndex = i;
  ex->creationIndex = m_nextCreationIndex++;
  ex->changed = true;
  usedDirty = true;
  index = i;
}

void MaterialManager::allocateBRDFRecord(int32_t& position, int32_t sceneId, int32_t assetIndex) {
  if (position != kInvalidMaterialIndex) return;
  const int32_t p = m_brdfSlots.take();
  if (p >= m_brdfs.count) {
    m_brdfs.setCount(p + 1);
    growExTable(m_brdfEx, p + 1);
  }
  m_brdfs[p].setDefaults();
  MaterialEx* ex = m_brdfEx[p];
  ex->reset(true, shadingGraphManager, false);
  ex->sceneId = sceneId;
  ex->assetIndex = assetIndex;
  // The companion stores the material index, while the caller gets the plain position: for
  // position 3, ownIndex is -4.
  ex->ownIndex = ~p;
  ex->creationIndex = m_nextCreationIndex++;
  ex->changed = true;
  usedDirty = true;
  position = p;
}

void MaterialManager::releaseMaterialSlot(int32_t index) {
  MaterialEx* ex = getMaterial(index);
  // The reset below invalidates ownIndex, so a second release of the same slot stops here and
  // cannot put it on the free list twice.
  if (!ex || ex->ownIndex == kInvalidMaterialIndex) return;
  const int32_t auxiliary = ex->textureMaterial;
  // The link is taken off before the reset, so that the auxiliary record is removed once, by
  // removeMaterial below. The field holds a BRDF position, hence the complement: 7 is removed as
  // index -8.
  ex->textureMaterial = kInvalidMaterialIndex;
  ex->reset(true, shadingGraphManager, false);
  if (auxiliary != kInvalidMaterialIndex) removeMaterial(~auxiliary, false);
  if (index < 0) {
    m_brdfSlots.freed.append(~index);
    --m_brdfSlots.live;
    // Animated records are tracked by BRDF position, so the material branch has nothing to erase.
    m_animated.erase(~index);
  } else {
    m_materialSlots.freed.append(index);
    --m_materialSlots.live;
    m_materials[index].setEmpty();
  }
  usedDirty = true;
}

void MaterialManager::removeMaterial(int32_t index, bool keepSlot) {
  MaterialEx* ex = getMaterial(index);
  if (!ex) return;
  needsUpload = true;
  // This must precede the slot release, whose reset clears the scene id needed to find the
  // registry.
  if (ex->registrationId >= 0) {
    auto it = m_registries.find(ex->sceneId);
    if (it != m_registries.end()) it->second->unregister(*this, ex);
    ex->registrationId = -1;
  }
  if (!keepSlot) releaseMaterialSlot(index);
  if (auto it = m_reverse.find(index); it != m_reverse.end()) {
    // The key is copied, so that it does not depend on the map entries being erased.
    const MaterialKey key = it.value();
    m_cache.erase(key);
    m_reverse.erase(index);
  }
}

void MaterialManager::updateMaterial(int32_t index, Plugin* plugin) {
  updateMaterial(index, ZUtils::ZorvPlugin::fromObject(plugin), MaterialContext(), AnimBindContext());
}

void MaterialManager::updateMaterial(int32_t index, ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                                     const AnimBindContext& animContext) {
  MaterialEx* ex = getMaterial(index);
  if (!ex) return;
  needsUpload = true;
  // Both values are saved for the comparison at the end, since the reset and the conversion change
  // them.
  const UVChannelSet savedSet = ex->uvSet;
  const bool wasChanged = ex->changed;
  // Textures stay loaded while the record is rebuilt.
  ZUtils::Table<TextureHandle> keptStatic = std::move(ex->staticTextures);
  // The old handles live until this function returns, so a texture used again by the new
  // conversion is not dropped in between.
  ZUtils::Table<TextureHandle> keptAnimated = std::move(ex->animatedTextures);
  ex->reset(true, shadingGraphManager, true);
  if (index < 0) {
    const int32_t position = ~index;
    m_animated.erase(position);
    m_brdfs[position].setDefaults();
    // Passing the existing position makes allocateBRDFRecord return at once, so the index that
    // others hold stays valid.
    int32_t p = position;
    // These flags and the output name are read after the reset, so a reset that keeps the identity
    // must preserve them.
    if (ex->lightTexture)
      createLightTextureMaterial(p, plugin, ex->textureOutputName.ptr(), context, animContext);
    else if (ex->displacementTexture)
      createDisplacementTextureMaterial(p, plugin, ex->textureOutputName.ptr(), context, animContext);
    else
      convertBRDF(*this, p, plugin, context, animContext);
    ex->setUsed();
  } else {
    m_materials[index].setEmpty();
    int32_t i = index;
    m_converting.insert(plugin);
    convertMaterial(*this, i, plugin, context, animContext, true);
    m_converting.erase(plugin);
    usedDirty = true;
  }
  // A change already pending stays pending; otherwise only a different UV channel set raises the
  // flag.
  ex->changed = wasChanged || !ex->uvSet.sameAs(savedSet);
}

// Default material.

int32_t MaterialManager::ensureDefaultMaterial() {
  if (m_defaultMaterial != kInvalidMaterialIndex) return m_defaultMaterial;
  int32_t position = kInvalidMaterialIndex;
  // Scene and asset -1 tie the record to no loaded scene.
  allocateBRDFRecord(position, -1, -1);
  MaterialEx* ex = m_brdfEx[position];
  ex->uvSet.clear();  // the default set: second flag word 127
  m_defaultMaterial = ~position;
  needsUpload = true;
  return m_defaultMaterial;
}

int32_t animatedTextureFrame(double frameRate, double time) {
  return int32_t(std::floor(frameRate * time + 0.5));
}

}  // namespace zvdx
