#pragma once
// The renderer's texture cache, shared by every scene and view. This build
// keeps its life cycle (the upload command wrappers and the control and load
// threads on the worker pool, started with the manager and stopped before it
// goes) and the textures the renderer makes itself: counted slots holding
// one resource per device. Loading, residency and uploads come with the
// texture subsystem.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "utils/table.h"
#include "zvdx/device/resource_memory_usage.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class CommandWrapperList;
class Device;
class TextureHandle;
class TextureManagerThread;
class ToviraCore;

class TextureManager {
 public:
  // Starts "zvdx TextureManager Ctrl Thread" and "zvdx TextureManager Load
  // Thread" on the pool.
  TextureManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::ThreadManager* threadManager);
  // Tells both threads to stop, waking them until they report that they
  // have finished; then drains and deletes the command wrappers.
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  // A texture made by the renderer: width x height, `channels` of
  // `bitsPerChannel` (1, 2 or 4 channels of 8, 16 or 32 bits; 32 bits are
  // floats), writable by shaders, resting in UNORDERED_ACCESS, on every
  // device or on the primary device only. `out` takes the one reference;
  // `resourcesOut` (may be null) gets one resource per device. On failure
  // `out` is empty (slot -1) and nothing is kept.
  TextureHandle& createTexture(TextureHandle& out, int32_t width, int32_t height, int32_t channels,
                               int32_t bitsPerChannel, bool primaryDeviceOnly, const char16_t* name,
                               ZUtils::Table<ID3D12ResourcePtr, 100>* resourcesOut);
  // The device's resource of a slot; empty when there is none.
  ID3D12ResourcePtr getTextureResource(int32_t index, int32_t device) const;
  // Resources the slot holds, one per device it lives on; 0 for a free slot.
  int32_t deviceResourceCount(int32_t index) const;
  int32_t referenceCount(int32_t index) const;
  // Slots in use or freed (the highest slot index + 1).
  int32_t slotCount() const;

  // Slot bookkeeping of the handles; an index outside the slot table does
  // nothing. The last reference frees the slot and its resources (after the
  // work already recorded on each device).
  void addReference(int32_t index);
  void releaseTexture(int32_t index, bool used);
  void addUse(int32_t index, int32_t delta);

  // Moves on every change of the slots; the scene's heap follows it.
  std::atomic<uint64_t> changeCounter{0};

  // --- Image files ---
  struct LoadOptions {
    int32_t kind = 1;
    int32_t applyGamma = 0;  // the image is display-referred (the shaders linearise it)
    float scale = 1.0f;      // multiplies the texels
  };
  // A texture of an image file on every device, shared by the loads of the
  // same file with the same options; `out` takes one reference. Only
  // Radiance ".hdr" images are read so far; anything else, and a file that
  // cannot be read, gives an empty handle.
  TextureHandle getTextureFromFile(const char* path, const LoadOptions& options);
  // The size of a slot in use; false (0 x 0) for a free or unknown slot.
  bool textureSize(int32_t index, int32_t& width, int32_t& height) const;

  bool threadsRunning() const;

  // --- Live-link texture changes ---
  // A changed texture source pair of the live link; the manager reads no
  // texture files yet, so it only moves the change counter.
  void updateTextureSource(uint64_t first, uint64_t second);
  // Sleeps in 20 ms slices while loads are queued; this manager queues none.
  void waitWhileBusy() {}

  // Waits for the queued texture loads, reporting "Loading textures..."
  // through `progress` (core, text, done, total) when given.
  void waitForTextureLoads(int (*progress)(ToviraCore* core, const char* text, int64_t done, int64_t total),
                           ToviraCore* core);
  // The textures' memory on the primary device.
  ResourceMemoryUsage getMemoryUsage() const;

  ZUtils::ThreadManager* threadManager;
  ZUtils::Table<Device*, 100> devices;
  int32_t workerCount;                                  // max(1, getNumThreads() - 2)
  std::unique_ptr<CommandWrapperList> commandWrappers;  // workerCount per device

 private:
  struct Slot {
    int32_t width = 0, height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    int32_t references = 0;  // 0: free
    int32_t uses = 0;
    ZUtils::Table<ID3D12ResourcePtr, 100> resources;  // by device; empty where absent
    std::string fileKey;  // set for image-file textures
  };
  void freeSlot(Slot& slot);

  mutable std::mutex m_lock;
  std::vector<Slot> m_slots;
  std::vector<int32_t> m_freeSlots;
  std::unordered_map<std::string, int32_t> m_fileSlots;  // file key -> slot
  std::unique_ptr<TextureManagerThread> m_control;
  std::unique_ptr<TextureManagerThread> m_load;
};

}  // namespace zvdx
