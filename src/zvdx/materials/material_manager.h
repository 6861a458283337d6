#pragma once
// Turns the material and BRDF plug-ins of loaded scenes into GPU material
// data for the lifetime of the hub: the material table (one HLSLMaterialData
// per wrapper the kernels resolve) and the BRDF table (one HLSLBRDFData per
// converted BRDF), each record with a MaterialEx companion, a cache from
// (plug-in name, scene, asset) to material index, and the per-device
// buffers the tables are uploaded into.
//
// Material index: 0x7FFFFFFF none; i >= 0 record i of the material table;
// i < 0 position ~i of the BRDF table. Runs on the GUI thread, unlocked.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/interned_string.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/lookup3.h"
#include "utils/core/table.h"
#include "zvdx/accel/instance_material.h"
#include "zvdx/accel/material_use_counts.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/device/gpu_resource_ref.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/hlsl_material_data.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"
#include "zvdx/materials/material_kind.h"
#include "zvdx/materials/material_live_link_binding.h"
#include "zvdx/materials/mtl_uvw_select_cache.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/uv_channels.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/shading/bitmap_frame_info.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/translation/anim_destination_pool.h"

namespace ZUtils {
class ZorvPlugin;
}

class Plugin;

namespace zvdx {

class AdvancedPathResolver;
class AnimParamBinder;
class AnimSequenceSet;
class Device;
class PropertyOwner;
class ShadingGraph;
class ShadingGraphManager;
class TextureManager;
struct AnimationSettings;

// The frame of an image sequence shown at `time` seconds.
int32_t animatedTextureFrame(double frameRate, double time);

class MaterialManager : public PropertyObserver, public MaterialUseCounts, public InstanceMaterial::Source {
 public:
  static constexpr int32_t kInvalidIndex = kInvalidMaterialIndex;
  static constexpr uint64_t kMaterialInterfaceId = 0x77770002ull;
  static constexpr uint64_t kBrdfInterfaceId = 0x77770020ull;

  using HLSLBRDFData = zvdx::HLSLBRDFData;
  using HLSLTextureParam = zvdx::HLSLTextureParam;
  using HLSLMaterialData = zvdx::HLSLMaterialData;

  // (plug-in name, scene id, asset index): 21 bytes hashed as a whole.
#pragma pack(push, 1)
  struct MaterialKey {
    ZUtils::InternedString name;
    int32_t sceneId = -1;
    int32_t assetIndex = -1;
    bool operator==(const MaterialKey& o) const {
      return name.table() == o.name.table() && name.id() == o.name.id() && sceneId == o.sceneId &&
             assetIndex == o.assetIndex;
    }
  };
#pragma pack(pop)
  static_assert(sizeof(MaterialKey) == 21);
  struct MaterialKeyHash {
    uint32_t operator()(const MaterialKey& k) const;
  };

  // One entry of a multi-material's id table.
  struct MultiIdEntry {
    int32_t id;
    int32_t material;
    int32_t position;
  };
  // One entry of a UVW-select material's generator list: the uvwgen id (its
  // entry in the id pool) and the generator's entry of the sub-graph cache.
  struct UVWSelectEntry {
    int32_t id = -1;
    ZUtils::InternedString idName;
    MtlUVWSelectHandle handle;
  };

  // What an animated parameter of a texture input writes: a field of its
  // block's animation record, or of the frame record or path of the block's
  // animated bitmap.
  enum class AnimField : int32_t {
    None,
    Base,
    Multiplier,
    ResultMultiplier,
    Brightness,
    Contrast,
    EntryColor,
    EntryMultiplier,
    UVWTransform,
    CropU,
    CropV,
    CropW,
    CropH,
    FrameSequence,
    FrameNumber,
    FrameOffset,
    IflStartFrame,
    File,
  };
  // What a block was computed from, kept once a parameter of its walk is
  // animated, so that the block can be computed again from new values.
  struct TextureParamAnimState {
    uint8_t blockBound = 0;
    uint8_t entryBound = 0;
    uint8_t folded = 0;
    uint8_t constantRead = 0;
    uint8_t averaged = 0;
    uint8_t multiplierConsumed = 0;
    float raw1[3] = {0, 0, 0};
    float raw2[3] = {0, 0, 0};
    float base[3] = {0, 0, 0};
    float multiplier = 1.0f;
    float resultMultiplier = 1.0f;
    float brightness = 0.0f;
    float contrast = 1.0f;
    float entryColor[3] = {0, 0, 0};
    float entryMultiplier = 1.0f;
    ZUtils::Transform uvwTransform;
    float cropU = 0.0f, cropV = 0.0f, cropW = 1.0f, cropH = 1.0f;
  };
  // A bitmap of a block whose file follows the frame or is animated.
  struct AnimatedBitmap {
    int32_t block = -1;
    ZUtils::CharString path;
    TextureLoadOptions loadOptions;
    TextureKeyOptions keyOptions;
    BitmapFrameInfo frame;
  };
  struct AnimDst;
  static constexpr int32_t kAnimDstBlock = 1000;
  using AnimDstPool = AnimDestinationPool<AnimDst, kAnimDstBlock>;

  // The companion of every record of either table.
  struct MaterialEx {
    MaterialKind kind = 0;
    int32_t assetIndexCopy = -1;
    ZUtils::CharString sceneName;
    ZUtils::CharString pluginName;
    int32_t registrationId = -1;
    bool duplicateName = false;
    // Raised by one per allocated record of either table, so that records
    // sort by when they were made whatever slot they reuse.
    int32_t creationIndex = -1;
    MaterialManager* manager = nullptr;
    int32_t sceneId = -1;
    int32_t assetIndex = -1;
    int32_t ownIndex = kInvalidMaterialIndex;
    int32_t useCount = 0;
    bool lightTexture = false;
    bool displacementTexture = false;
    ZUtils::CharString textureOutputName;
    bool used = false;
    bool changed = false;
    MaterialEx* poolLink = nullptr;

    // Inputs, bump and normal-map graphs.
    ShadingGraph* graphs[3] = {nullptr, nullptr, nullptr};
    ZUtils::Table<TextureHandle> staticTextures;
    ZUtils::Table<TextureHandle> animatedTextures;
    UVChannelSet uvSet;
    UVChannelList uvList;
    ZUtils::Table<MultiIdEntry> multiIds;
    int32_t extIdCount = 0;
    ZUtils::Table<uint32_t> extIdBits;
    int32_t textureMaterial = kInvalidMaterialIndex;  // auxiliary BRDF position
    ZUtils::Table<UVWSelectEntry> uvwSelectList;
    // Animation: 19 block records once a parameter is bound, the animated
    // bitmaps, and the destinations of the material's tracks.
    ZUtils::Table<TextureParamAnimState> animStates;
    ZUtils::Table<AnimatedBitmap> animatedBitmaps;
    OwnedAnimDestination* animDsts = nullptr;

    // The block computed again from its animation record, and its placement.
    void reapplyTextureParam(int32_t blockIndex);
    void reapplyTextureParamUVW(int32_t blockIndex);

    // Back to a free record: graphs deleted, textures released; the identity
    // (names, scene, asset, index, use count) only unless keepIdentity.
    void reset(bool releaseTextureMaterial, ShadingGraphManager* graphManager, bool keepIdentity);
    // The used flag into the texture handles.
    void setUsed();
    // Writes the list into the record, merges it into the set, reports the
    // limits and ORs the graph and bump flags in.
    void finishUVChannels(const char* pluginName, int32_t brdfIndex, const MaterialContext& context,
                          HLSLBRDFData& record);
  };

  // One device's six buffers: upload and GPU copies of the material table,
  // the extra data and the BRDF table.
  struct DeviceBuffers {
    Device* device = nullptr;
    GpuResourceRef materialUpload, materialGpu;
    GpuResourceRef extraUpload, extraGpu;
    GpuResourceRef brdfUpload, brdfGpu;
  };

  MaterialManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::InternedStringTable* names,
                  TextureManager* textureManager, ShadingGraphManager* shadingGraphManager);
  ~MaterialManager() override;
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  ZUtils::Table<Device*, 100> devices;
  ZUtils::InternedStringTable* names;
  TextureManager* textureManager;
  ShadingGraphManager* shadingGraphManager;

  // The coordinate sub-graphs of UVW-select materials; names and uvwgen ids
  // come from the manager's name table.
  MtlUVWSelectCache uvwSelectCache{nullptr, nullptr, nullptr};

  bool needsUpload = false;  // a record changed since the last upload
  bool usedDirty = false;    // a use count crossed zero, or a record came or went
  UVChannelNameRegistry uvChannelNames;

  // --- Indices ---
  // The index of a material or BRDF plug-in, converted on first use; the
  // invalid index for null, a failed conversion or a plug-in whose own
  // conversion is under way (one that reaches itself).
  int32_t getMaterialIndex(ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                           const AnimBindContext& animContext);
  // The same in a context of no scene and no asset.
  int32_t getMaterialIndex(Plugin* plugin);
  // The BRDF path of getMaterialIndex.
  int32_t getBRDFIndex(ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                       const AnimBindContext& animContext);
  // Null for the invalid index and indices outside their table.
  MaterialEx* getMaterial(int32_t index) const;
  // Holders of an index: raise (delta > 0) or lower its use count; a count
  // crossing zero sets usedDirty.
  void addMaterialUse(int32_t index, int32_t delta) override;
  // The instances' view of a material key (the material index of a word):
  // its UV set's two flag words and its use count, which the structures
  // count in place. The record returned is valid until the next call.
  const InstanceMaterial::ChannelUsage* channelUsage(int32_t key) override;
  InstanceMaterial::ChannelUsage defaultChannelUsage() override;
  int32_t* useCount(int32_t key) override;
  void setMaterialsChanged() override { usedDirty = true; }
  void updateMaterial(int32_t index, ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                      const AnimBindContext& animContext);
  void updateMaterial(int32_t index, Plugin* plugin);
  // Detaches the record from the name registry and the cache; frees the
  // slot unless keepSlot.
  void removeMaterial(int32_t index, bool keepSlot);
  void releaseMaterialSlot(int32_t index);
  bool isMaterialAnimated(int32_t position) const { return m_animated.contains(position); }
  // The material of a "/name" key for an asset: the material of that
  // plug-in name translated for the scene and asset; the invalid index when
  // none or for a null key.
  int32_t findNamedMaterial(int32_t sceneId, int32_t assetIndex, const char* key);
  // The texture-only record of the texture connected to a parameter, one
  // per texture plug-in and asset (the first kind asked for wins): kind 0 a
  // light's texture, 1 a displacement texture. Answers its BRDF position.
  int32_t addTextureMaterial(int32_t kind, ZUtils::ZorvPlugin* plugin, const char* paramName,
                             const MaterialContext& context, const AnimBindContext& animContext);

  // Allocation shared by the conversions: `index` must hold the invalid
  // index; it receives the material index, or the BRDF position.
  void allocateMaterialRecord(int32_t& index, int32_t sceneId, int32_t assetIndex);
  void allocateBRDFRecord(int32_t& position, int32_t sceneId, int32_t assetIndex);
  HLSLBRDFData* brdfRecord(int32_t position) {
    return position >= 0 && position < m_brdfs.count ? &m_brdfs[position] : nullptr;
  }
  HLSLMaterialData* materialRecord(int32_t index) {
    return index >= 0 && index < m_materials.count ? &m_materials[index] : nullptr;
  }
  int32_t materialCount() const { return m_materials.count; }
  int32_t brdfCount() const { return m_brdfs.count; }
  int32_t liveMaterialCount() const { return m_materialSlots.live; }
  int32_t liveBRDFCount() const { return m_brdfSlots.live; }
  // Adds the key to the cache (and its reverse entry for a valid index).
  void cacheMaterial(const MaterialKey& key, int32_t index);
  MaterialKey makeKey(const char* pluginName, int32_t sceneId, int32_t assetIndex);
  // The cached index of (plug-in name, scene, asset) into `index`; false when not cached.
  bool findCached(const char* pluginName, int32_t sceneId, int32_t assetIndex, int32_t& index);
  int32_t cachedMaterialCount() const { return int32_t(m_cache.size()); }
  // Plug-ins whose conversion is under way. The wrapper walk marks the record
  // plug-in it reaches, so that a cycle back to it through another wrapper
  // is cut instead of converting it a second time.
  bool isConverting(ZUtils::ZorvPlugin* plugin) const { return m_converting.contains(plugin); }
  void setConverting(ZUtils::ZorvPlugin* plugin, bool on) {
    if (on)
      m_converting.insert(plugin);
    else
      m_converting.erase(plugin);
  }

  // --- Default material ---
  // The grey diffuse surface of meshes loaded without a material: one BRDF
  // record with the defaults, made once, outside the cache, kept by
  // clearScene. Answers its material index.
  int32_t ensureDefaultMaterial();
  int32_t defaultMaterialIndex() const { return m_defaultMaterial; }

  // --- Imported materials ---
  // A BRDF record its importer fills (models read without renderer
  // plug-ins): answers its index (~position) and the record, at the
  // defaults, with its name registered and its material hash. Not cached.
  int32_t createImportedMaterial(const char* name, const MaterialContext& context, HLSLBRDFData*& record);
  // The record is filled: the material keeps the textures, the inputs take
  // the blocks' values and the textured blocks get their graphs.
  void finishImportedMaterial(int32_t index, const ZUtils::Table<TextureHandle>& textures);
  // The texture-only records of addTextureMaterial; `position` holds the
  // invalid index or the record rebuilt in place. False when the texture
  // gives no graph.
  bool createLightTextureMaterial(int32_t& position, ZUtils::ZorvPlugin* texture, const char* output,
                                  const MaterialContext& context, const AnimBindContext& animContext);
  bool createDisplacementTextureMaterial(int32_t& position, ZUtils::ZorvPlugin* texture, const char* output,
                                         const MaterialContext& context, const AnimBindContext& animContext);
  // The set of an index that does not resolve; second flag word 127.
  UVChannelSet defaultUVChannels;

  // --- Tables on the GPU ---
  // Propagates UV channels, builds the extra data and replaces every
  // device's buffers; true when every device got them. Indices whose
  // records changed go to `changed` when given.
  bool uploadMaterials(ZUtils::HashSet<int32_t>* changed = nullptr);
  void updateUsedFlags();
  void propagateUVChannels(int32_t index, ZUtils::Table<uint8_t>* visited,
                           ZUtils::Table<uint8_t>* changedBits = nullptr);
  void mergeSubMaterial(int32_t index, int32_t referenced, bool auxiliary);
  // The extra-data words of the last upload.
  const ZUtils::Table<int32_t>& extraData() const { return m_extra; }
  // A keyed table (ids or uvwgen ids) appended to `words`: a single 0 when
  // empty, dense when twice the entry count covers the key range.
  static void appendKeyedTable(ZUtils::Table<int32_t>& words, const int32_t* keys, const int32_t* values,
                               int32_t count, int32_t defaultValue);
  // The upload copy of the BRDF records in clay mode.
  void applyMaterialOverride(HLSLBRDFData* records, int32_t count) const;
  ZUtils::Table<DeviceBuffers> deviceBuffers;
  int32_t uploadedMaterialCount = 0;
  int32_t uploadedExtraCount = 0;
  int32_t uploadedBRDFCount = 0;
  // Raised by every upload; the scene rebuilds its views when it grows.
  std::atomic<uint64_t> uploadCounter{0};

  // --- Names, scenes, options ---
  void registerMaterialName(MaterialEx* material);
  struct NameQuery {
    int32_t assetIndex = -1;
    const char* sceneName = nullptr;
    const char* pluginName = nullptr;
  };
  MaterialEx* findMaterialByName(int32_t sceneId, const NameQuery& query);
  // The material of that scene file (assetIndex) whose display and plug-in
  // names both match; an empty name matches any. A display name shared by
  // two materials is told apart by the plug-in name.
  MaterialEx* findMaterial(int32_t sceneId, const NameQuery& query);
  // The scene's material at that index (getMaterial's numbering), or null.
  MaterialEx* findSceneMaterialByIndex(int32_t sceneId, int32_t index) const;
  MaterialEx* findMaterialById(int32_t sceneId, int32_t registrationId);
  MaterialEx* findMaterialByPluginName(int32_t sceneId, int32_t assetIndex, const char* pluginName);
  void clearScene(int32_t sceneId);
  void removeAssetMaterials(int32_t sceneId, const ZUtils::HashSet<int32_t>& assets);
  void setSceneUnitsScale(int32_t sceneId, float metersScale);
  float getSceneUnitsScale(int32_t sceneId) const;
  void setSceneRendererOptions(int32_t sceneId, PropertyOwner* options);
  PropertyOwner* sceneRendererOptions(int32_t sceneId) const;
  // PropertyObserver: an options object going away, and an option changing.
  void propertiesDestroyed(PropertyList& list) override;
  void afterValueChange(Property& property) override;

  // --- Animation ---
  // Binds an animated parameter of a texture input to a track whose values
  // reach `field` of block `blockIndex`; kind 0 a block parameter, 1 an
  // input entry's, 2 a placement's, 3 a dependency without a record field.
  void bindTextureParam(MaterialEx& material, const AnimBindContext& animContext, int32_t blockIndex,
                        ZUtils::ZorvPlugin* plugin, const char* paramName, AnimField field, int32_t valueType,
                        int32_t kind);
  // Each animated material's graphs and bitmaps at `time` seconds, through
  // the context of its asset; materials of assets not in the map keep their
  // frame. True when a record changed.
  using ContextMap = std::unordered_map<int32_t, MaterialContext>;
  bool updateAnimatedBitmaps(double time, const ContextMap& contexts);
  void markAnimated(int32_t position) { m_animated.insert(position); }
  int32_t animatedMaterialCount() const { return int32_t(m_animated.size()); }
  // Blocks of 1000 destinations, recycled as tracks come and go.
  std::unique_ptr<AnimDstPool> animDstPool;

 private:
  // Free list, live count, next never-used index and highest handed out.
  struct SlotBook {
    ZUtils::Table<int32_t> freed;
    int32_t live = 0;
    int32_t next = 0;
    int32_t highest = -1;
    int32_t take();
    void reset() { *this = SlotBook(); }
  };
  struct SceneNameRegistry;
  struct NameKeyHash;

  MaterialEx* takeMaterialEx();
  void growExTable(ZUtils::Table<MaterialEx*, -1>& table, int32_t count);
  void clear();
  void removeCachedKeys(int32_t sceneId, const ZUtils::HashSet<int32_t>* assets);
  void markUsed(int32_t index, ZUtils::Table<uint8_t>& brdfBits, ZUtils::Table<uint8_t>& materialBits);
  bool buildExtraData();
  bool uploadDevice(DeviceBuffers& buffers, bool clay);
  bool clayModeActive() const;
  bool createTextureOnlyMaterial(bool light, int32_t& position, ZUtils::ZorvPlugin* texture, const char* output,
                                 const MaterialContext& context, const AnimBindContext& animContext);

  std::unique_ptr<ZUtils::InternedStringTable> m_ownNames;  // when the hub gives none
  ZUtils::HashMap<int32_t, float> m_unitsScales;
  ZUtils::HashMap<int32_t, PropertyOwner*> m_sceneOptions;
  ZUtils::HashMap<PropertyOwner*, int32_t> m_optionsRefs;
  SlotBook m_brdfSlots;
  SlotBook m_materialSlots;
  ZUtils::HashMap<MaterialKey, int32_t, MaterialKeyHash> m_cache;
  ZUtils::HashMap<int32_t, MaterialKey> m_reverse;
  ZUtils::Table<HLSLBRDFData, -1> m_brdfs;
  ZUtils::Table<HLSLMaterialData, -1> m_materials;
  ZUtils::HashSet<int32_t> m_animated;
  ZUtils::Table<MaterialEx*, -1> m_brdfEx;
  ZUtils::Table<MaterialEx*, -1> m_materialEx;
  // A block of the pool: room for kExBlockSize objects, each constructed
  // when it is first handed out, so that the room a scene never takes costs
  // no memory.
  struct ExBlock {
    ExBlock();
    ~ExBlock();
    ExBlock(const ExBlock&) = delete;
    ExBlock& operator=(const ExBlock&) = delete;
    MaterialEx* storage = nullptr;
    int32_t used = 0;
  };
  // The pool: blocks of 10000, released objects on the free list.
  std::vector<std::unique_ptr<ExBlock>> m_exBlocks;
  MaterialEx* m_exFree = nullptr;
  int32_t m_exLive = 0;
  std::unordered_map<int32_t, std::unique_ptr<SceneNameRegistry>> m_registries;
  ZUtils::Table<int32_t> m_extra;
  // Plug-ins whose conversion is under way: reaching one again answers the
  // invalid index instead of recursing.
  ZUtils::HashSet<ZUtils::ZorvPlugin*> m_converting;
  int32_t m_defaultMaterial = kInvalidMaterialIndex;
  int32_t m_nextCreationIndex = 0;
  InstanceMaterial::ChannelUsage m_channelUsage;

 public:
  static constexpr int32_t kExBlockSize = 10000;
  int32_t pooledMaterialExCount() const { return m_exLive; }
};

// convertBRDF: follows BRDFBump, BRDFLayered and MtlSingleBRDF to the BRDF
// and converts it into one record (brdf_conversion.cpp); brdfPosition holds
// the invalid index or an existing position on entry.
// convertMaterial: the wrapper conversion (material_conversion.cpp); follows
// the pass-through wrappers, allocates a record of the wrapper's kind and
// converts its sub-materials.
void convertBRDF(MaterialManager& manager, int32_t& brdfPosition, ZUtils::ZorvPlugin* plugin,
                 const MaterialContext& context, const AnimBindContext& animContext);
void convertMaterial(MaterialManager& manager, int32_t& materialIndex, ZUtils::ZorvPlugin* plugin,
                     const MaterialContext& context, const AnimBindContext& animContext, bool updateMode);

}  // namespace zvdx
