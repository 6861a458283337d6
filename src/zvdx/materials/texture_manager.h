#pragma once
// The renderer's one texture cache, shared by every scene and view. Textures
// are asked for by file, in-memory image file or RawBitmapBuffer plug-in and
// kept in counted slots; a new one gets its slot at once and a request on
// the queue, which the load workers decode in the background straight into
// GPU row layout (rows bottom-up at a 256-byte pitch). Decoded slots in use
// are made resident on every device by the per-frame upload pass.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/table.h"
#include "zvdx/device/index_allocator.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/materials/texture_handle.h"

namespace ZUtils {
class ThreadManager;
class ZorvPlugin;
}  // namespace ZUtils

namespace zvdx {

class AdvancedPathResolver;
class CommandWrapperList;
class MaterialLiveLinkBinding;
class Device;
class GenerateMipsPassInstance;
class TextureManagerControlThread;
struct MaterialContext;

inline constexpr int kTextureMaxMips = 15;
// Larger images are refused.
inline constexpr int kTextureMaxSize = 16384;

struct TextureLoadOptions {
  bool noMipMaps = false;
  int32_t colorSpace = 0;  // 0 linear, 1 the curve of `gamma`, 2 sRGB, 3 from the image
  float gamma = 1.0f;
};

// What changes the decoded content, and so the file key.
struct TextureKeyOptions {
  bool uvFlag = false;  // carried along, not part of the key
  bool forLinearNormalMapInTangentSpace = false;
  int32_t blue2ZMode = 0;
  bool signedValues = false;
};

enum TextureFlags : uint32_t {
  kTextureChannelCode = 3,  // meaningful channels less one
  kTextureGpuResident = 4,
  kTextureSRGB = 8,
};

// One decoded texture.
struct TextureData {
  ZUtils::CharString path;
  std::vector<ID3D12ResourcePtr> gpuTextures;  // by device
  int32_t dxgiFormat = 0;
  uint32_t mipWidth[kTextureMaxMips] = {};
  uint32_t mipHeight[kTextureMaxMips] = {};
  int32_t depth = 1;
  int64_t loadTimeNs = 0;
  uint32_t flags = 0;
  int32_t channels = 0;
  int32_t bitsPerChannel = 0;  // 8, 16 (halves) or 32 (floats); 0 without pixels
  ZUtils::PtrArray<uint8_t> pixels8;
  ZUtils::PtrArray<uint16_t> pixels16;
  ZUtils::PtrArray<float> pixelsFloat;
  int32_t rowPitch[kTextureMaxMips] = {};  // bytes, multiples of 256
  ZUtils::PtrArray<uint8_t> mipChain;
  int64_t mipOffset[kTextureMaxMips] = {};
  int32_t mipCount = 1;
  int32_t firstResidentMip = -1;
  int32_t lastResidentMip = -1;
  int32_t lowResMip = 0;

  bool hasLevelZero() const { return pixels8.count() > 0 || pixels16.count() > 0 || pixelsFloat.count() > 0; }
  // Drops the GPU copies: not resident, no levels.
  void releaseGpuTextures();
  // Empty, with one null GPU texture per device.
  void reset(int32_t deviceCount);
};

// Name, scene id and asset index of a RawBitmapBuffer plug-in.
struct TexturePluginKey {
  int32_t nameIndex = -1;  // in the manager's table of plug-in names
  int32_t sceneId = -1;
  int32_t assetIndex = -1;
  bool operator==(const TexturePluginKey&) const = default;
  bool empty() const { return nameIndex == -1; }
};

struct TexturePluginKeyHash {
  size_t operator()(const TexturePluginKey& k) const;
};

struct TextureSlot : TextureData {
  ZUtils::CharString key;  // file key in the name map; empty for other slots
  std::atomic<int32_t> refCount{0};
  std::atomic<int32_t> useCount{0};
  TexturePluginKey pluginKey;
  MaterialLiveLinkBinding* pluginTracker = nullptr;  // tracks the slot's plug-in in the live-link scene
  TextureLoadOptions loadOptions;
  bool inTextureTable = false;

  void resetSlot(int32_t deviceCount);
};

struct TextureLoadRequest {
  ZUtils::CharString path;
  ZUtils::ZorvPlugin* rawBitmap = nullptr;
  ZUtils::PtrArray<uint8_t> memoryFile;
  ZUtils::CharString format;
  TextureKeyOptions keyOptions;
  TextureLoadOptions loadOptions;
  TextureHandle handle{nullptr, -1, false};  // unused: keeps the slot alive
};

class TextureManager {
 public:
  // The per-slot record the shaders read beside each texture view.
  struct HLSLTextureInfo {
    uint32_t flags;
    uint32_t width;
    uint32_t height;
    uint32_t minSize;
    int32_t firstResidentMip;  // -1 without levels on the GPU
  };
  // One device's texture-info table, staged and on the GPU.
  struct DeviceInfoBuffers {
    ID3D12ResourcePtr infoCPU;
    ID3D12ResourcePtr infoGPU;
  };
  // For every slot index the finest mip level rendering asked for; 256 none.
  using MinMip = std::vector<int32_t>;

  // Starts the control thread, which runs the load workers on the pool.
  // Without a pool the queue is decoded on the thread that waits for it.
  TextureManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::ThreadManager* threadManager);
  // Decodes what is still queued, stops the threads, frees everything.
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  // A texture the renderer fills itself: width x height (x `depth` slices
  // when above 1), 1 to 4 channels of 8-bit unorms or floats. Its GPU copies
  // are made only when `resourcesOut` is given: one per device, writable by
  // shaders and resting in UNORDERED_ACCESS with `unorderedAccess`, else in
  // COPY_DEST; visible on all nodes of the device's adapter or on its own.
  // `countAsChange` moves `version`. The empty handle on invalid arguments or
  // a failed allocation (whose slot index is handed out again next).
  TextureHandle createTexture(int32_t width, int32_t height, int32_t channels, int32_t bitsPerChannel,
                              bool unorderedAccess, ZUtils::Table<ID3D12ResourcePtr, 100>* resourcesOut,
                              bool visibleOnAllNodes, bool countAsChange, int32_t depth = 1);

  // A used handle of the file's slot; the file is queued when it is new.
  // Empty for a null or empty path. `resolver` may be null.
  TextureHandle getTextureFromFile(const char* path, AdvancedPathResolver* resolver,
                                   const TextureLoadOptions& loadOptions,
                                   const TextureKeyOptions* keyOptions = nullptr);
  // Always a new slot; `format` is "jpg", "png" or "bmp".
  TextureHandle getTextureFromMemory(const void* bytes, int64_t length, const char* format,
                                     const TextureLoadOptions& loadOptions,
                                     const TextureKeyOptions* keyOptions = nullptr);
  // A RawBitmapBuffer plug-in, one slot per plug-in name, scene and asset;
  // queued ahead of every file. Empty for a null plug-in.
  TextureHandle getTextureFromRawBitmap(ZUtils::ZorvPlugin* plugin, const MaterialContext& context,
                                        const TextureLoadOptions& loadOptions);
  // Decodes the slot's plug-in again when it is still the slot's.
  void reloadRawBitmap(int32_t index, ZUtils::ZorvPlugin* plugin, const MaterialContext& context);
  // New level-0 pixels of a created texture; ignored unless the pitch is a
  // non-zero multiple of 256 and the array holds data.
  void setTexturePixels(TextureHandle handle, const ZUtils::PtrArray<float>& pixels, int32_t rowPitch);
  // The same for a texture of 8-bit unorms.
  void setTexturePixels(TextureHandle handle, const ZUtils::PtrArray<uint8_t>& pixels, int32_t rowPitch);

  // Slot bookkeeping of the handles; an index outside the slot table does
  // nothing. The last reference frees the slot and its resources (after the
  // work already recorded on each device).
  void addReference(int32_t index);
  void releaseTexture(int32_t index, bool used);
  void addUse(int32_t index, int32_t delta);

  // Returns once no RawBitmapBuffer request is queued or running.
  void waitWhileBusy();
  // Returns once every queued request has finished, reporting "Loading
  // textures..." through `callback`, and logs the load statistics (always
  // with `forceLog`, else when the wait took over 10 ms). The GPU copies are
  // made by the next `uploadTexturesToGPU`.
  void waitForTextureLoads(bool forceLog,
                           int (*callback)(void* context, const char* text, int64_t done, int64_t total),
                           void* context);

  // The device's resource of a slot; empty when there is none.
  ID3D12ResourcePtr getTextureResource(int32_t index, int32_t device) const;
  // The same for a slot flagged resident only; `volume` (may be null) tells
  // a 3D texture.
  ID3D12ResourcePtr getResidentTexture(int32_t index, int32_t device, bool* volume) const;
  // Resources the slot holds, one per device it lives on; 0 for a free slot.
  int32_t deviceResourceCount(int32_t index) const;
  int32_t referenceCount(int32_t index) const;
  int32_t useCount(int32_t index) const;
  // Slots in use or freed (the highest slot index + 1).
  int32_t slotCount() const;
  // A copy of a slot's decoded data (pixels shared); false for a free slot.
  bool getTextureData(int32_t index, TextureData& out) const;
  // The options a slot was created with; false for a free slot.
  bool getLoadOptions(int32_t index, TextureLoadOptions& out) const;
  // Level-0 size of a slot in use; false (0 x 0) for a free or unknown slot.
  bool textureSize(int32_t index, int32_t& width, int32_t& height) const;
  // Requests queued and not yet finished.
  int32_t queuedRequests() const;
  bool threadsRunning() const;
  // The textures' and the texture-info table's memory on the primary device.
  ResourceMemoryUsage getMemoryUsage() const;
  int32_t getTextureCount() const { return slotCount(); }

  // Makes the used slots' wanted levels resident on every device and frees
  // the GPU copies of the others. `dynamicMode` keeps only the levels the
  // MinMip tables ask for, down to each slot's lowResMip; otherwise level 0.
  // True when anything was released or uploaded.
  bool uploadTexturesToGPU(bool dynamicMode, bool force, bool& modeChanged);
  // Levels `firstLevel` to lowResMip (or `firstLevel` only) of a texture
  // onto the devices, recorded on worker `worker`'s wrappers; with the lock
  // held for a slot. False when a level's data or a GPU allocation is missing.
  bool uploadTexture(int32_t worker, TextureData& slot, int32_t firstLevel, bool firstDeviceOnly,
                     bool firstLevelOnly);
  // Rebuilds and uploads the texture-info tables when `version` moved.
  // False when a table buffer could not be allocated.
  bool updateTextureInfo();
  // Lowers the id's table by `count` values read from `buffer` (may be
  // empty); `reset` first sets every entry to 256.
  void mergeMinMip(bool reset, uint32_t id, ID3D12ResourcePtr buffer, int32_t count);
  void removeMinMip(uint32_t id);
  // A copy of the id's table; empty when it has none.
  MinMip minMipTable(uint32_t id) const;

  // A changed texture plug-in of the live link: the slot `first` loads
  // again from the plug-in of id `second`, as the slot's tracker finds it;
  // nothing for a free slot or an unknown plug-in.
  void updateTextureSource(uint64_t first, uint64_t second);

  // Appends the key options' marks to a file key.
  static void makeTextureKey(ZUtils::CharString& key, const TextureKeyOptions& options);
  static int32_t dxgiFormatFor(int32_t channels, int32_t bitsPerChannel, bool signedValues);

  ZUtils::ThreadManager* threadManager;
  ZUtils::Table<Device*, 100> devices;
  int32_t workerCount;                                  // max(1, getNumThreads() - 2)
  std::unique_ptr<CommandWrapperList> commandWrappers;  // workerCount per device
  // The load workers' mip generators on the first device, by worker; empty
  // without a direct wrapper there.
  std::vector<std::unique_ptr<GenerateMipsPassInstance>> mipPassInstances;
  // Moves on every change of the set of slots or of a slot's contents.
  std::atomic<int64_t> version{0};
  std::atomic<int32_t> useChanged{0};
  std::atomic<int32_t> loadsPending{0};
  std::atomic<int32_t> pendingRawBitmaps{0};
  bool uploadMode = false;                     // the mode of the last upload pass
  std::vector<DeviceInfoBuffers> infoBuffers;  // by device
  int32_t textureInfoCount = 0;
  int64_t publishedVersion = -1;

 private:
  friend class TextureManagerLoadThread;

  TextureSlot* slotAt(int32_t index) const;
  // With the lock held: the slot, its level 0 about to be replaced (earlier
  // pixels, levels and GPU copies dropped, `version` moved); null outside
  // the slot table.
  TextureSlot* slotForNewPixels(int32_t index, int32_t rowPitch);
  int32_t allocateSlot();
  void queueRequest(TextureLoadRequest&& request, bool front);
  // With the lock held.
  void finishRequest(int32_t r);
  void reportLoadFailure(const TextureLoadRequest& request, int32_t r, const char* error);
  // A taken request's result; false when the request was cancelled.
  void storeResult(int32_t r, TextureData&& data);
  // Takes the next request; false when the queue has none.
  bool takeRequest(TextureLoadRequest& out, int32_t& r);
  // Decodes one request on the calling thread (worker `worker`).
  void processRequest(const TextureLoadRequest& request, int32_t r, int32_t worker);
  // With the lock held.
  TexturePluginKey pluginKeyOf(ZUtils::ZorvPlugin* plugin, const MaterialContext& context);
  void queueRawBitmap(int32_t index, ZUtils::ZorvPlugin* plugin, const TextureLoadOptions& loadOptions);
  void clear();

  mutable ZUtils::CriticalSection m_lock;
  std::vector<ZUtils::CharString> m_pluginNames;
  std::unordered_map<std::string, int32_t> m_pluginNameIndex;
  std::unordered_map<std::string, int32_t> m_names;  // file key -> slot
  std::unordered_map<TexturePluginKey, int32_t, TexturePluginKeyHash> m_plugins;
  IndexAllocator m_indices;
  std::vector<std::unique_ptr<TextureSlot>> m_slots;
  int32_t m_nextRequest = 0;
  int32_t m_firstLiveRequest = 0;
  int32_t m_finishedRequests = 0;
  std::vector<TextureLoadRequest> m_queue;
  std::unique_ptr<TextureManagerControlThread> m_control;
  std::unordered_map<uint32_t, MinMip> m_minMip;  // by scene id
};

static_assert(sizeof(TextureManager::HLSLTextureInfo) == 20);

}  // namespace zvdx
