/*
 * Keeps a table of reference-counted texture slots, fills them from image files, memory blocks and
 * plug-in bitmaps on worker threads, and moves the pixels of used slots to the GPUs. A lookup
 * reserves a slot and queues a request; a worker decodes it without the lock, builds mip levels
 * and stores the result in the slot. Later uploadTexturesToGPU makes the wanted levels resident
 * and updateTextureInfo publishes one record per slot. m_lock guards the table, the maps and the
 * queue, useChanged asks for an upload pass, and version tells when the published records are
 * stale.
 */
#include "zvdx/materials/texture_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/generate_mips_pass.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager_threads.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {

// Everything returns to its default, and the GPU list gets one null entry per device so that it
// can be indexed by device number straight away.
void TextureData::reset(int32_t deviceCount) {
  *this = TextureData();
  gpuTextures.assign(size_t(std::max(deviceCount, 0)), ID3D12ResourcePtr());
}

// The list keeps its length and the CPU pixels stay, so the texture can be uploaded again. Flag
// and resident range are cleared together because the upload pass compares the range to decide
// what to do.
void TextureData::releaseGpuTextures() {
  for (ID3D12ResourcePtr& t : gpuTextures) t = ID3D12ResourcePtr();
  flags &= ~uint32_t(kTextureGpuResident);
  firstResidentMip = lastResidentMip = -1;
}

// A reset slot has no references. Whoever takes it must set refCount before letting go of m_lock.
void TextureSlot::resetSlot(int32_t deviceCount) {
  TextureData::reset(deviceCount);
  key = ZUtils::CharString();
  refCount.store(0);
  useCount.store(0);
  pluginKey = TexturePluginKey();
  pluginTracker = nullptr;
  loadOptions = TextureLoadOptions();
  inTextureTable = false;
}

// The name index fills the upper half, and the scene and asset numbers are mixed into the lower
// one: name 1, scene 2, asset 3 combine to 4295098371 before hashing. Scene numbers above 65535
// reach into the name bits, which costs at most a collision, as the map still compares whole keys.
size_t TexturePluginKeyHash::operator()(const TexturePluginKey& k) const {
  return std::hash<uint64_t>()((uint64_t(uint32_t(k.nameIndex)) << 32) ^
                               (uint64_t(uint32_t(k.sceneId)) << 16) ^ uint64_t(uint32_t(k.assetIndex)));
}

// Two threads are left free for other work, with at least one worker: 8 threads give 6 workers, 2
// give 1. The control thread is started last because its workers use the wrappers and mip passes
// made before it.
TextureManager::TextureManager(const ZUtils::Table<Device*, 100>& devices,
                               ZUtils::ThreadManager* threadManager)
    : threadManager(threadManager), workerCount(std::max(1, ZUtils::getNumThreads() - 2)) {
  this->devices.copyFrom(devices);
  commandWrappers = std::make_unique<CommandWrapperList>(devices, workerCount, threadManager);
  // The hub has built the first device's mip pass; a bare device gets it here.
  if (devices.count > 0 && devices[0] && devices[0]->directWrapper) {
    try {
      // The pass belongs to the device and is initialised only when it has no pipeline state yet.
      // Each worker then gets an instance of its own.
      GenerateMipsPass& pass = devices[0]->generateMipsPass;
      if (!pass.pipelineState) pass.init(devices[0]);
      if (pass.pipelineState)
        for (int32_t w = 0; w < workerCount; ++w)
          mipPassInstances.push_back(std::make_unique<GenerateMipsPassInstance>(&pass));
    } catch (const std::exception&) {
      mipPassInstances.clear();  // reported by the device layer; textures keep level 0 only
    }
  }
  // If no thread can be had, started stays false and finished is set at once. The waiting methods
  // then decode the queue on the caller's thread, and the destructor has no thread to wait for.
  m_control = std::make_unique<TextureManagerControlThread>(this);
  if (threadManager && threadManager->runProcedure(m_control.get(), 0) >= 0)
    m_control->started.store(true);
  else
    m_control->finished.store(true);
}

// Workers must be gone before anything they use is destroyed, so the order is: stop, wait for
// finished, then drop the control thread, the mip passes, the command wrappers and last the slots.
TextureManager::~TextureManager() {
  // The workers drain the queue before they look at the stop flag; without
  // them the queue is decoded here.
  if (!m_control->started.load()) waitForTextureLoads(false, nullptr, nullptr);
  m_control->loadJob.stop.store(true);
  // The event lets one waiting worker through per signal, so it is signalled again and again until
  // the last worker has seen the stop flag and the control thread has set finished.
  while (!m_control->finished.load()) {
    m_control->loadJob.wake();
    preciseSleep(0.001);
  }
  m_control.reset();
  mipPassInstances.clear();
  commandWrappers.reset();
  clear();
}

// The wait for plug-in bitmaps happens before the lock is taken, since a worker needs that lock to
// finish its request.
void TextureManager::clear() {
  while (pendingRawBitmaps.load() > 0) preciseSleep(0.02);
  std::vector<TextureLoadRequest> queue;
  std::vector<std::unique_ptr<TextureSlot>> slots;
  {
    ZUtils::ScopedCriticalSection lock(m_lock);
    m_firstLiveRequest = m_nextRequest = int32_t(m_queue.size());
    m_finishedRequests = 0;
    // The requests are moved out under the lock and their handles are released after it, while the
    // slots they refer to still exist.
    queue.swap(m_queue);
    m_firstLiveRequest = m_nextRequest = 0;
    version.fetch_add(1);
    m_indices = IndexAllocator();
    m_names.clear();
    m_plugins.clear();
  }
  // Request handles release slots through the table, so it goes last.
  for (TextureLoadRequest& request : queue) request.handle = TextureHandle(nullptr, -1, false);
  ZUtils::ScopedCriticalSection lock(m_lock);
  // Commands already recorded may still use these textures, so each is handed to its device's
  // wrapper for a deferred release before the slots go.
  for (auto& slot : m_slots) {
    if (!slot) continue;
    for (size_t d = 0; d < slot->gpuTextures.size(); ++d)
      if (slot->gpuTextures[d] && int32_t(d) < devices.count && devices[int32_t(d)] &&
          devices[int32_t(d)]->directWrapper)
        devices[int32_t(d)]->directWrapper->deferReleaseCom(slot->gpuTextures[d].get(), 0);
  }
  m_slots.clear();
}

// The lock covers the lookup only. The pointer stays usable afterwards because slots are allocated
// one by one, so growing the table does not move them; clear is what destroys them.
TextureSlot* TextureManager::slotAt(int32_t index) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  return index < 0 || size_t(index) >= m_slots.size() ? nullptr : m_slots[size_t(index)].get();
}

// Call with m_lock held. Freed indices are handed out again, so the returned slot may be an old
// one and is reset in either case. Its counts are zero and the caller has to set them.
int32_t TextureManager::allocateSlot() {
  const int32_t index = m_indices.allocate();
  if (size_t(index) >= m_slots.size()) {
    // Capacity doubles until the index fits: with room for 4 slots, index 4 grows it to 8.
    size_t capacity = m_slots.capacity() ? m_slots.capacity() : size_t(index) + 1;
    while (capacity < size_t(index) + 1) capacity *= 2;
    m_slots.reserve(capacity);
    while (m_slots.size() <= size_t(index)) {
      m_slots.push_back(std::make_unique<TextureSlot>());
      m_slots.back()->resetSlot(devices.count);
    }
  }
  // The table of published records must show the new slot, so its version moves on.
  version.fetch_add(1);
  m_slots[size_t(index)]->resetSlot(devices.count);
  return index;
}

// Options that change the decoded pixels become part of the key, so one file read in two ways
// takes two slots. "wood.png" as a normal map with blue2ZMode 1 becomes
// "wood.png:forLinearNormalMapInTangentSpace:blue2Z_1". The blue mode is left out for other
// textures because it has no effect on them, and with no option set the key is the plain path.
void TextureManager::makeTextureKey(ZUtils::CharString& key, const TextureKeyOptions& options) {
  std::string k = key.ptr() ? key.ptr() : "";
  if (options.forLinearNormalMapInTangentSpace) {
    k += ":forLinearNormalMapInTangentSpace";
    if (options.blue2ZMode != 0) k += ":blue2Z_" + std::to_string(options.blue2ZMode);
  }
  if (options.signedValues) k += ":signed";
  key = ZUtils::CharString(k.c_str());
}

// Call with m_lock held. Front is used for plug-in bitmaps, which are counted in pendingRawBitmaps
// until finishRequest counts them down.
void TextureManager::queueRequest(TextureLoadRequest&& request, bool front) {
  loadsPending.store(1);
  if (front) {
    pendingRawBitmaps.fetch_add(1);
    // Front means ahead of the requests not yet taken. Taken ones are known to their workers by
    // queue position, so nothing may be inserted before them: with 5 queued and 2 taken, the new
    // request goes to position 2, and 0 and 1 keep their numbers.
    m_queue.insert(m_queue.begin() + m_nextRequest, std::move(request));
  } else {
    m_queue.push_back(std::move(request));
  }
  if (m_control) m_control->loadJob.wake();
}

// Returns at once with a handle to a slot whose pixels may arrive later. The same resolved path
// and options share a slot, so the file is decoded once. An empty or null path gives an empty
// handle.
TextureHandle TextureManager::getTextureFromFile(const char* path, AdvancedPathResolver* resolver,
                                                 const TextureLoadOptions& loadOptions,
                                                 const TextureKeyOptions* keyOptions) {
  if (!path || !*path) return {};
  const ZUtils::CharString resolved =
      resolver ? resolver->resolvePath(path, nullptr) : ZUtils::CharString(path);
  ZUtils::CharString key = resolved;
  if (keyOptions) makeTextureKey(key, *keyOptions);

  ZUtils::ScopedCriticalSection lock(m_lock);
  const auto found = m_names.find(key.ptr());
  if (found != m_names.end()) {
    TextureSlot& slot = *m_slots[size_t(found->second)];
    // The slot is shared, so one caller without mip maps turns them off for all its users. A later
    // caller that wants them does not turn them back on.
    if (loadOptions.noMipMaps) slot.loadOptions.noMipMaps = true;
    slot.refCount.fetch_add(1);
    // Going from no use to one means the texture has to return to the GPU, which an upload pass
    // must notice.
    if (slot.useCount.fetch_add(1) == 0) useChanged.store(1);
    return TextureHandle(this, found->second, true);
  }
  const int32_t index = allocateSlot();
  TextureSlot& slot = *m_slots[size_t(index)];
  m_names[key.ptr()] = index;
  slot.path = resolved;
  slot.key = key;
  slot.loadOptions = loadOptions;
  // Two references: one for the returned handle and one for the request's handle, which keeps the
  // slot alive while it is decoded even if the caller drops its own. The handle constructor takes
  // over a reference without adding one, so both are counted here. Only the returned handle is a
  // use.
  slot.refCount.store(2);
  slot.useCount.store(1);
  useChanged.store(1);
  TextureLoadRequest request;
  request.path = resolved;
  if (keyOptions) request.keyOptions = *keyOptions;
  request.loadOptions = loadOptions;
  request.handle = TextureHandle(this, index, false);
  queueRequest(std::move(request), false);
  return TextureHandle(this, index, true);
}

// The slot gets no key, so the same bytes passed twice make two textures.
TextureHandle TextureManager::getTextureFromMemory(const void* bytes, int64_t length, const char* format,
                                                   const TextureLoadOptions& loadOptions,
                                                   const TextureKeyOptions* keyOptions) {
  TextureLoadRequest request;
  if (bytes && length > 0 && length <= INT32_MAX) {
    // The bytes are copied, so the caller may free them after the call. Copying before the lock is
    // taken keeps a large image from holding up the workers. The length test above ensures that
    // the count fits the array's 32-bit size.
    ZUtils::PtrArray<uint8_t> copy(static_cast<int32_t>(length));
    if (copy.count() == length) {
      std::memcpy(copy.data(), bytes, size_t(length));
      request.memoryFile = copy;
    }
  }
  request.format = ZUtils::CharString(format);
  if (keyOptions) request.keyOptions = *keyOptions;
  request.loadOptions = loadOptions;

  ZUtils::ScopedCriticalSection lock(m_lock);
  const int32_t index = allocateSlot();
  TextureSlot& slot = *m_slots[size_t(index)];
  slot.loadOptions = loadOptions;
  // As for a file: one reference for the caller's handle, one for the request.
  slot.refCount.store(2);
  slot.useCount.store(1);
  useChanged.store(1);
  request.handle = TextureHandle(this, index, false);
  queueRequest(std::move(request), false);
  return TextureHandle(this, index, true);
}

// Identifies a plug-in by name, scene and asset and not by its address, so a plug-in object
// created anew finds its former slot. Call with m_lock held, as an unknown name is added to the
// list. Names stay in that list, which keeps their indices valid.
TexturePluginKey TextureManager::pluginKeyOf(ZUtils::ZorvPlugin* plugin, const MaterialContext& context) {
  const char* name = plugin->getName() ? plugin->getName() : "";
  const auto found = m_pluginNameIndex.find(name);
  TexturePluginKey key;
  if (found != m_pluginNameIndex.end()) {
    key.nameIndex = found->second;
  } else {
    key.nameIndex = int32_t(m_pluginNames.size());
    m_pluginNames.emplace_back(name);
    m_pluginNameIndex.emplace(name, key.nameIndex);
  }
  key.sceneId = context.sceneId;
  key.assetIndex = context.assetIndex;
  return key;
}

// Call with m_lock held and a valid index. The reference added here belongs to the request's
// handle and is given back by finishRequest. The request stores the bare plug-in pointer, so the
// plug-in has to live until its request is finished; waitWhileBusy is the way to wait for that.
void TextureManager::queueRawBitmap(int32_t index, ZUtils::ZorvPlugin* plugin,
                                    const TextureLoadOptions& loadOptions) {
  m_slots[size_t(index)]->refCount.fetch_add(1);
  TextureLoadRequest request;
  request.rawBitmap = plugin;
  request.loadOptions = loadOptions;
  request.handle = TextureHandle(this, index, false);
  queueRequest(std::move(request), true);
}

// A known plug-in key shares its slot, and its bitmap is not converted again; reloadRawBitmap is
// there for changed pixels.
TextureHandle TextureManager::getTextureFromRawBitmap(ZUtils::ZorvPlugin* plugin,
                                                      const MaterialContext& context,
                                                      const TextureLoadOptions& loadOptions) {
  if (!plugin) return {};
  ZUtils::ScopedCriticalSection lock(m_lock);
  const TexturePluginKey key = pluginKeyOf(plugin, context);
  const auto found = m_plugins.find(key);
  if (found != m_plugins.end()) {
    TextureSlot& slot = *m_slots[size_t(found->second)];
    slot.refCount.fetch_add(1);
    if (slot.useCount.fetch_add(1) == 0) useChanged.store(1);
    return TextureHandle(this, found->second, true);
  }
  const int32_t index = allocateSlot();
  TextureSlot& slot = *m_slots[size_t(index)];
  m_plugins[key] = index;
  slot.pluginKey = key;
  slot.loadOptions = loadOptions;
  // One reference only, because queueRawBitmap adds the request's own.
  slot.refCount.store(1);
  slot.useCount.store(1);
  useChanged.store(1);
  // The tracker must learn the slot's index so that updateTextureSource can later find the plug-in
  // again. releaseTexture removes the entry when the slot is freed.
  if (context.liveLink) {
    slot.pluginTracker = context.liveLink;
    context.liveLink->recordPlugin(plugin, 8, index);
  }
  queueRawBitmap(index, plugin, loadOptions);
  return TextureHandle(this, index, true);
}

// Queues a new conversion for a slot that already exists. Until it is stored, the slot keeps its
// old pixels and GPU textures.
void TextureManager::reloadRawBitmap(int32_t index, ZUtils::ZorvPlugin* plugin,
                                     const MaterialContext& context) {
  if (index == -1 || !plugin) return;
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size()) return;
  TextureSlot& slot = *m_slots[size_t(index)];
  // An index can have been freed and given to another texture since the caller noted it, so the
  // plug-in's key must match the slot's.
  if (slot.refCount.load() <= 0 || !(pluginKeyOf(plugin, context) == slot.pluginKey)) return;
  queueRawBitmap(index, plugin, slot.loadOptions);
}

// Empties a slot for pixels supplied by the caller, with m_lock held. Size, format and channel
// count of level 0 are kept, so the new pixels must have the same layout. Returns null for an
// index outside the table.
TextureSlot* TextureManager::slotForNewPixels(int32_t index, int32_t rowPitch) {
  if (index < 0 || size_t(index) >= m_slots.size()) return nullptr;
  TextureSlot& slot = *m_slots[size_t(index)];
  version.fetch_add(1);
  // All three arrays are emptied, not just the one to be filled, because levelBytes takes the
  // first that holds anything: leftover 8-bit pixels would hide new float ones.
  slot.pixels8 = {};
  slot.pixels16 = {};
  slot.pixelsFloat = {};
  slot.mipChain = {};
  slot.mipCount = 1;
  slot.lowResMip = 0;
  // Starts at 1 so that the size of level 0 survives; the smaller levels belonged to the old
  // pixels.
  for (int i = 1; i < kTextureMaxMips; ++i) slot.mipWidth[i] = slot.mipHeight[i] = 0;
  for (int i = 0; i < kTextureMaxMips; ++i) {
    slot.rowPitch[i] = 0;
    slot.mipOffset[i] = 0;
  }
  for (size_t d = 0; d < slot.gpuTextures.size(); ++d) {
    // The old textures may still be read by recorded commands, so they are released later by the
    // wrapper, while the slot forgets them now.
    if (slot.gpuTextures[d] && int32_t(d) < devices.count && devices[int32_t(d)]->directWrapper)
      devices[int32_t(d)]->directWrapper->deferReleaseCom(slot.gpuTextures[d].get(), 0);
    slot.gpuTextures[d] = nullptr;
  }
  slot.flags &= ~uint32_t(kTextureGpuResident);
  slot.firstResidentMip = slot.lastResidentMip = -1;
  slot.rowPitch[0] = rowPitch;
  if (slot.useCount.load() > 0) useChanged.store(1);  // the new pixels need an upload
  return &slot;
}

// The pitch is in bytes and must be a multiple of 256, which Direct3D 12 demands of rows in a
// buffer copied to a texture. Input that does not meet this is ignored without a message.
void TextureManager::setTexturePixels(TextureHandle handle, const ZUtils::PtrArray<float>& pixels,
                                      int32_t rowPitch) {
  if (handle.index == -1 || !pixels.data() || pixels.count() < 1 || rowPitch <= 0 || rowPitch % 256 != 0)
    return;
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (TextureSlot* slot = slotForNewPixels(handle.index, rowPitch)) slot->pixelsFloat = pixels;
}

// Differs from the float version only in the array it fills. Neither compares the type with the
// slot's format, so the caller has to choose the one that fits.
void TextureManager::setTexturePixels(TextureHandle handle, const ZUtils::PtrArray<uint8_t>& pixels,
                                      int32_t rowPitch) {
  if (handle.index == -1 || !pixels.data() || pixels.count() < 1 || rowPitch <= 0 || rowPitch % 256 != 0)
    return;
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (TextureSlot* slot = slotForNewPixels(handle.index, rowPitch)) slot->pixels8 = pixels;
}

// Makes a slot without a load request. With resourcesOut the GPU textures are created right away,
// one per device; without it the slot is only described, and its pixels can follow through
// setTexturePixels. Sizes below 1, channel counts outside 1 to 4 and depths other than 8 or 32
// bits give an empty handle.
TextureHandle TextureManager::createTexture(int32_t width, int32_t height, int32_t channels,
                                            int32_t bitsPerChannel, bool unorderedAccess,
                                            ZUtils::Table<ID3D12ResourcePtr, 100>* resourcesOut,
                                            bool visibleOnAllNodes, bool countAsChange, int32_t depth) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || (bitsPerChannel != 8 && bitsPerChannel != 32))
    return {};
  ZUtils::ScopedCriticalSection lock(m_lock);
  const int32_t index = allocateSlot();
  TextureSlot& slot = *m_slots[size_t(index)];
  slot.dxgiFormat = dxgiFormatFor(channels, bitsPerChannel, false);
  slot.mipWidth[0] = uint32_t(width);
  slot.mipHeight[0] = uint32_t(height);
  slot.depth = std::max(depth, 1);
  slot.loadTimeNs = 0;
  // For one, two and four channels this gives 0, 1 and 3, the codes the image loader uses for
  // grey, grey with alpha, and colour with alpha.
  slot.flags = uint32_t(channels - 1);
  slot.channels = channels;
  slot.bitsPerChannel = bitsPerChannel;
  if (countAsChange) version.fetch_add(1);

  if (resourcesOut) {
    resourcesOut->setCount(0);
    for (int32_t d = 0; d < devices.count; ++d) {
      Device& device = *devices[d];
      const uint32_t visible = visibleOnAllNodes ? uint32_t(device.allNodesMask) : device.nodeMask;
      // The texture lives on the device's own node, and visibility may extend to all nodes. A
      // visible mask of zero falls back to the own node.
      const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, visible ? visible : device.nodeMask};
      // A texture written by shaders starts ready for unordered access, any other ready to receive
      // a copy.
      const D3D12_RESOURCE_STATES state =
          unorderedAccess ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : D3D12_RESOURCE_STATE_COPY_DEST;
      ID3D12ResourcePtr texture;
      if (slot.depth > 1) {
        texture = createTexture3D(device, width, height, slot.depth, DXGI_FORMAT(slot.dxgiFormat), heap, 1,
                                  unorderedAccess ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                                  : D3D12_RESOURCE_FLAG_NONE,
                                  state);
      } else {
        texture = createTexture2D(device, width, height, DXGI_FORMAT(slot.dxgiFormat),
                                  unorderedAccess ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                                  : D3D12_RESOURCE_FLAG_NONE,
                                  state, heap, 1);
      }
      if (!texture) {
        logError(&logHandler, "ERROR: Failed to allocate memory for texture #%d on device #%d", index, d);
        // One failed device undoes the whole call: textures already made for earlier devices are
        // dropped and the output list is emptied, so the caller does not see a partial set.
        slot.releaseGpuTextures();
        resourcesOut->setCount(0);
        // No handle refers to the slot: its index is the next one handed out.
        slot.resetSlot(devices.count);
        m_indices.freeIndices.append(index);
        --m_indices.live;
        version.fetch_add(1);
        return {};
      }
      slot.gpuTextures[size_t(d)] = texture;
      resourcesOut->append(texture);
    }
    // The textures exist already, so the slot is marked resident with level 0 as its only level.
    slot.flags |= kTextureGpuResident;
    slot.firstResidentMip = slot.lastResidentMip = 0;
  }
  // No request is queued, so the returned handle holds the sole reference.
  slot.refCount.store(1);
  if (slot.useCount.fetch_add(1) == 0) useChanged.store(1);
  return TextureHandle(this, index, true);
}

void TextureManager::addReference(int32_t index) {
  if (TextureSlot* slot = slotAt(index)) slot->refCount.fetch_add(1);
}

// Gives up the use first and then the reference. The last reference frees the slot: its index can
// be handed out again, its name or plug-in entry disappears and its GPU textures are released
// later.
void TextureManager::releaseTexture(int32_t index, bool used) {
  TextureSlot* slot = slotAt(index);
  // A stray release of a free slot would drive its counts below zero.
  if (!slot || slot->refCount.load() <= 0) return;
  if (used) {
    const int32_t old = slot->useCount.fetch_sub(1);
    // Dropping from one use to none leaves a texture the next upload pass can take off the GPU.
    if (old == 1 || old == 0) useChanged.store(1);
  }
  // fetch_sub returns the value before the subtraction, so among threads releasing at the same
  // time exactly one sees 1 and goes on to free the slot.
  if (slot->refCount.fetch_sub(1) != 1) return;

  std::vector<ID3D12ResourcePtr> gpu;
  {
    // Lookups raise the count under this lock, so testing it again here settles the race between
    // the last release and a new request for the same texture.
    ZUtils::ScopedCriticalSection lock(m_lock);
    if (slot->refCount.load() > 0) return;  // a lookup revived it meanwhile
    m_indices.freeIndices.append(index);
    --m_indices.live;
    if (slot->inTextureTable) version.fetch_add(1);
    if (!slot->key.isEmpty()) {
      const auto it = m_names.find(slot->key.ptr());
      // The name is erased only while it still leads to this slot. A texture made from memory has
      // neither name nor plug-in key and needs no cleanup here.
      if (it != m_names.end() && it->second == index) m_names.erase(it);
    } else if (!slot->pluginKey.empty()) {
      m_plugins.erase(slot->pluginKey);
      if (slot->pluginTracker) slot->pluginTracker->forgetPlugin(8, index);
    }
    // The textures are taken out before the reset, which would otherwise drop them at once, and
    // handed to the deferred release after the lock is left.
    gpu.swap(slot->gpuTextures);
    slot->resetSlot(devices.count);
  }
  // Work already recorded may still read the textures.
  for (size_t d = 0; d < gpu.size(); ++d)
    if (gpu[d] && int32_t(d) < devices.count && devices[int32_t(d)] && devices[int32_t(d)]->directWrapper)
      devices[int32_t(d)]->directWrapper->deferReleaseCom(gpu[d].get(), 0);
  version.fetch_add(1);
}

// Raises useChanged only when the count leaves or reaches zero: 0 to 1 and 1 to 0 do, 2 to 1 does
// not, since the texture stays needed.
void TextureManager::addUse(int32_t index, int32_t delta) {
  TextureSlot* slot = slotAt(index);
  if (!slot) return;
  const int32_t old = slot->useCount.fetch_add(delta);
  if (old == -delta || old == 0) useChanged.store(1);
}

// Here first is the slot index and second the identifier under which the slot's tracker knows the
// plug-in. Slots that are free, have no tracker or whose plug-in is no longer known are left
// alone.
void TextureManager::updateTextureSource(uint64_t first, uint64_t second) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (first >= m_slots.size()) return;
  TextureSlot& slot = *m_slots[size_t(first)];
  ZUtils::ZorvPlugin* plugin = slot.pluginTracker ? slot.pluginTracker->pluginOf(second) : nullptr;
  if (slot.refCount.load() <= 0 || !plugin) return;
  // The changed plug-in's pixels replace the slot's once loaded; the version moves then.
  queueRawBitmap(int32_t(first), plugin, slot.loadOptions);
}

// --- Queue ---

bool TextureManager::takeRequest(TextureLoadRequest& out, int32_t& r) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (size_t(m_nextRequest) >= m_queue.size()) return false;
  // The number given out is the request's position in the queue. The entry stays there until the
  // whole queue is emptied, and storeResult and reportLoadFailure use the number to find it.
  r = m_nextRequest++;
  // The auto-reset event keeps one signal however many requests were queued
  // before a worker woke: a taker that leaves work behind wakes the next one.
  if (size_t(m_nextRequest) < m_queue.size() && m_control) m_control->loadJob.wake();
  // The worker gets a copy because the queue can grow or shift while it decodes without the lock,
  // which would leave a reference into it dangling.
  const TextureLoadRequest& request = m_queue[size_t(r)];
  out.path = request.path;
  out.rawBitmap = request.rawBitmap;
  out.memoryFile = request.memoryFile;
  out.format = request.format;
  out.keyOptions = request.keyOptions;
  out.loadOptions = request.loadOptions;
  out.handle = TextureHandle(nullptr, request.handle.index, false);  // index only: no reference
  return true;
}

// Call with m_lock held, once for each taken request. Releasing the handle can free the slot and
// enters m_lock again through releaseTexture, so the lock has to allow re-entry by the thread that
// holds it. The entry itself stays, as removing it would shift the numbers of the others.
void TextureManager::finishRequest(int32_t r) {
  TextureLoadRequest& request = m_queue[size_t(r)];
  if (request.rawBitmap) pendingRawBitmaps.fetch_sub(1);
  request.handle.release();
  ++m_finishedRequests;
}

// The slot keeps whatever it held: a first load leaves it without pixels, a failed reload leaves
// the old ones.
void TextureManager::reportLoadFailure(const TextureLoadRequest& request, int32_t r, const char* error) {
  std::string name;
  {
    ZUtils::ScopedCriticalSection lock(m_lock);
    if (r < m_firstLiveRequest) return;
    // The name is read before the request is finished, because after that the plug-in may be
    // deleted. Logging waits until the lock is released.
    if (request.rawBitmap)
      name = request.rawBitmap->getName() ? request.rawBitmap->getName() : "";
    else
      name = request.path.ptr() ? request.path.ptr() : "";
    finishRequest(r);
  }
  logError(&logHandler, "Loading '%s' failed ! Error : %s !", name.c_str(), error);
}

// Moves the decoded data into the slot and finishes the request, all under one lock, so other
// threads see either the old texture or the new one.
void TextureManager::storeResult(int32_t r, TextureData&& data) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (r < m_firstLiveRequest) return;
  const int32_t index = m_queue[size_t(r)].handle.index;
  if (index >= 0 && size_t(index) < m_slots.size()) {
    TextureSlot& slot = *m_slots[size_t(index)];
    // The slot's GPU copies of an earlier decode go with the new data.
    for (size_t d = 0; d < slot.gpuTextures.size(); ++d)
      if (slot.gpuTextures[d] && int32_t(d) < devices.count && devices[int32_t(d)]->directWrapper)
        devices[int32_t(d)]->directWrapper->deferReleaseCom(slot.gpuTextures[d].get(), 0);
    // Only the TextureData part is replaced. Counts, key, plug-in entry and load options belong to
    // the slot and survive. The new data brings null GPU textures and no resident range, which
    // makes the next pass upload it.
    static_cast<TextureData&>(slot) = std::move(data);
    version.fetch_add(1);
    // A used slot decoded again has lost its GPU copies: the next pass must run.
    if (slot.useCount.load() > 0) useChanged.store(1);
  }
  finishRequest(r);
}

// Runs on a worker, or on the waiting thread with worker number 0 when no threads exist. No lock
// is held while decoding, so several textures can be decoded at once; only the final step takes
// it.
void TextureManager::processRequest(const TextureLoadRequest& request, int32_t r, int32_t worker) {
  const auto start = std::chrono::steady_clock::now();
  TextureData data;
  // Sizes the list of GPU textures before the data replaces a slot's, since other methods index
  // that list by device.
  data.reset(devices.count);
  std::string error;
  if (request.rawBitmap)
    TextureManagerLoadThread::convertRawBitmap(error, data, request);
  else
    TextureManagerLoadThread::loadTexture(error, data, request);
  // A failed build leaves level 0 only, which is still a usable texture.
  if (error.empty()) m_control->loadJob.buildMipMaps(data, worker, request.loadOptions);
  // The measured time covers decoding and mip building, and waitForTextureLoads adds it up for its
  // log line.
  data.loadTimeNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) {
    reportLoadFailure(request, r, error.c_str());
    return;
  }
  // Scenes may name textures anywhere: the log says which file was read.
  if (!request.rawBitmap && request.path.ptr())
    logDebug(&logHandler, "Read texture file '%s'", request.path.ptr());
  storeResult(r, std::move(data));
}

// Waits for plug-in bitmaps only, not for files. Once it returns, the plug-ins whose requests were
// queued before are no longer read.
void TextureManager::waitWhileBusy() {
  while (pendingRawBitmaps.load() != 0) {
    if (!m_control->started.load()) {
      TextureLoadRequest request;
      int32_t r;
      // Without threads this thread does the work. Plug-in bitmaps stand at the front of the
      // queue, so they are converted before waiting files.
      if (takeRequest(request, r)) processRequest(request, r, 0);
      continue;
    }
    preciseSleep(0.02);
  }
}

void TextureManager::waitForTextureLoads(bool forceLog,
                                         int (*callback)(void* context, const char* text, int64_t done,
                                                         int64_t total),
                                         void* context) {
  // With nothing queued since the last wait, the call costs a single atomic read.
  if (!loadsPending.load()) return;
  const auto start = std::chrono::steady_clock::now();
  const bool inline_ = !m_control->started.load();
  m_lock.enter();
  // Compares finished with queued requests: with 10 queued and 7 finished it goes on waiting. The
  // lock is held for the comparison and the callback, and is left for the sleep or the decoding,
  // as workers need it to take and store requests.
  while (size_t(m_finishedRequests) != m_queue.size() - size_t(m_firstLiveRequest)) {
    if (callback)
      callback(context, "Loading textures...", m_finishedRequests,
               int64_t(m_queue.size()) - m_firstLiveRequest);
    m_lock.leave();
    TextureLoadRequest request;
    int32_t r;
    if (inline_ && takeRequest(request, r))
      processRequest(request, r, 0);
    else
      preciseSleep(0.02);
    m_lock.enter();
  }
  // Every request is finished here, so no worker holds a queue position any more and the numbering
  // can restart at 0. loadsPending is cleared under the same lock, so a request queued right
  // afterwards sets it again and is not missed.
  std::vector<TextureLoadRequest> done;
  done.swap(m_queue);
  m_finishedRequests = m_firstLiveRequest = m_nextRequest = 0;
  loadsPending.store(0);
  m_lock.leave();
  // The old entries are destroyed after the lock is left.
  done.clear();

  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Waits of up to 10 ms are not worth a line in the log unless the caller asks for one.
  if (forceLog || waited > 0.010) {
    int32_t counts[3] = {0, 0, 0};
    int64_t loadNs = 0;
    {
      ZUtils::ScopedCriticalSection lock(m_lock);
      for (const auto& slot : m_slots) {
        if (slot->bitsPerChannel == 8) ++counts[0];
        if (slot->bitsPerChannel == 16) ++counts[1];
        if (slot->bitsPerChannel == 32) ++counts[2];
        // These times come from several workers, so their sum can exceed the time waited: four
        // textures decoded side by side in 1 second each count as 4.
        loadNs += slot->loadTimeNs;
      }
    }
    logInfo(
        &logHandler,
        "Textures load time : %.2f seconds, wait time : %.2f seconds. Loaded %d 8-bit textures, %d 16-bit "
        "textures and %d 32-bit textures !",
        double(loadNs) / 1e9, double(int64_t(waited * 1000.0)) / 1000.0, counts[0], counts[1], counts[2]);
  }
}

// --- GPU textures and residency ---

namespace {

// A view into a texture's CPU arrays that owns nothing. It is valid while those arrays live, and
// null data means the level is not there.
struct LevelBytes {
  const void* data = nullptr;
  uint64_t size = 0;
};

// Level 0 lies in one of the three typed arrays, and the smaller levels lie together in mipChain.
// Element counts are turned into bytes, so 1000 halves give 2000.
LevelBytes levelBytes(const TextureData& data, int32_t level) {
  if (level == 0) {
    if (data.pixels8.count() > 0) return {data.pixels8.data(), uint64_t(data.pixels8.count())};
    if (data.pixels16.count() > 0) return {data.pixels16.data(), uint64_t(data.pixels16.count()) * 2};
    if (data.pixelsFloat.count() > 0)
      return {data.pixelsFloat.data(), uint64_t(data.pixelsFloat.count()) * 4};
    return {};
  }
  if (level >= kTextureMaxMips || data.mipChain.count() <= 0) return {};
  const uint64_t size = uint64_t(std::max(data.rowPitch[level], 0)) * data.mipHeight[level];
  // A level must lie wholly inside the chain. With a pitch of 256, 64 rows and offset 32768 it
  // takes 16384 bytes, so the chain needs at least 49152.
  if (size == 0 || data.mipOffset[level] < 0 ||
      uint64_t(data.mipOffset[level]) + size > uint64_t(data.mipChain.count()))
    return {};
  return {data.mipChain.data() + data.mipOffset[level], size};
}

// Called from several upload workers at once, hence the atomic additions. The order of the four
// totals matters: uploadTexturesToGPU reads entry 0 as the allocated device memory.
void addUsage(std::atomic<uint64_t>* totals, const ResourceMemoryUsage& u) {
  totals[0].fetch_add(u.deviceAllocated);
  totals[1].fetch_add(u.deviceData);
  totals[2].fetch_add(u.hostAllocated);
  totals[3].fetch_add(u.hostData);
}

// "%.2lf%s" of a byte count in G, M or K units.
std::string byteAmount(uint64_t bytes) {
  // Ends with the unit letter because the message adds "bytes": 1536 gives "1.50 K", and 3 * 2^20
  // gives "3.00 M".
  char text[64];
  if (bytes > (uint64_t(1) << 30))
    std::snprintf(text, sizeof text, "%.2lf G", double(bytes) / double(uint64_t(1) << 30));
  else if (bytes >= (uint64_t(1) << 20))
    std::snprintf(text, sizeof text, "%.2lf M", double(bytes) / double(uint64_t(1) << 20));
  else
    std::snprintf(text, sizeof text, "%.2lf K", double(bytes) / 1024.0);
  return text;
}

}  // namespace

// Creates the texture on each device and copies the levels from firstLevel to the last one, each
// through a staging buffer of its own. A slot without pixels counts as success, as there is
// nothing to do. It takes no lock: the caller holds m_lock for the whole pass.
bool TextureManager::uploadTexture(int32_t worker, TextureData& slot, int32_t firstLevel,
                                   bool firstDeviceOnly, bool firstLevelOnly) {
  if (slot.mipWidth[0] == 0 || slot.mipHeight[0] == 0 || !slot.hasLevelZero()) return true;
  const int32_t last = firstLevelOnly ? firstLevel : slot.lowResMip;
  if (firstLevel < 0 || last < firstLevel || last >= kTextureMaxMips) return false;
  // All levels are checked before anything is created, so a gap in the chain does not leave a
  // half-filled texture.
  for (int32_t k = firstLevel; k <= last; ++k)
    if (!levelBytes(slot, k).data) return false;
  const int32_t deviceCount = firstDeviceOnly ? std::min(devices.count, 1) : devices.count;
  if (slot.gpuTextures.size() < size_t(devices.count)) slot.gpuTextures.resize(size_t(devices.count));
  const uint16_t levels = uint16_t(last - firstLevel + 1);
  const int32_t wrapperCount = std::max(devices.count * workerCount, 1);
  // Limits the memory waiting for release in each wrapper, so that more wrappers get less each.
  // Two devices with 8 workers make 16 wrappers: 1024 / 16 = 64, doubled to 128 MB. The floor of
  // 32 keeps at least 64 MB.
  const uint64_t stagingLimit = uint64_t(std::max(32, 1024 / wrapperCount)) * 2 * 1024 * 1024;
  for (int32_t d = 0; d < deviceCount; ++d) {
    Device& device = *devices[d];
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    const int w = int(slot.mipWidth[firstLevel]), h = int(slot.mipHeight[firstLevel]);
    ID3D12ResourcePtr texture =
        slot.depth > 1 ? createTexture3D(device, w, h, slot.depth, DXGI_FORMAT(slot.dxgiFormat), heap, levels)
                       : createTexture2D(device, w, h, DXGI_FORMAT(slot.dxgiFormat), D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COPY_DEST, heap, levels);
    slot.gpuTextures[size_t(d)] = texture;
    if (!texture) {
      slot.releaseGpuTextures();
      return false;
    }
    texture->SetName(u"Image File Texture");
    // Each worker records into its own wrapper on each device, so uploads can run side by side
    // without sharing a command list.
    CommandWrapper* wrapper = commandWrappers ? commandWrappers->at(d, worker) : nullptr;
    if (!wrapper) return false;
    const D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    uint64_t staged = 0;
    for (int32_t k = firstLevel; k <= last; ++k) {
      const LevelBytes bytes = levelBytes(slot, k);
      ID3D12ResourcePtr staging = createBuffer(device, bytes.size, D3D12_RESOURCE_FLAG_NONE,
                                               D3D12_RESOURCE_STATE_GENERIC_READ, uploadHeap);
      if (!staging) return false;
      char name[32];
      std::snprintf(name, sizeof name, "tex upload %d", worker);
      setDebugName(staging, ZUtils::CharString(name), nullptr);
      fillBuffer(staging, bytes.data, bytes.size);
      D3D12_TEXTURE_COPY_LOCATION dst{};
      dst.pResource = texture.get();
      dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      // The GPU texture holds only the resident levels, so numbering is shifted: with firstLevel
      // 2, level 2 becomes subresource 0 and level 5 becomes subresource 3.
      dst.SubresourceIndex = UINT(k - firstLevel);
      D3D12_TEXTURE_COPY_LOCATION src{};
      src.pResource = staging.get();
      src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      // The level starts at offset 0 of its own staging buffer. Its row pitch must be the padded
      // one the data was stored with, or the rows would be read askew.
      src.PlacedFootprint = {0,
                             {DXGI_FORMAT(slot.dxgiFormat), UINT(slot.mipWidth[k]), UINT(slot.mipHeight[k]),
                              UINT(std::max(slot.depth, 1)), UINT(slot.rowPitch[k])}};
      wrapper->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
      // The copy is only recorded at this point, so the staging buffer has to outlive this scope
      // until the GPU has read it.
      wrapper->deferReleaseCom(staging.get(), bytes.size);
      staged += bytes.size;
    }
    // After the copies the texture becomes readable by shaders.
    wrapper->transition(texture.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
    const uint64_t pending = wrapper->deferReleaseCom(texture.get(), staged);
    wrapper->execute();
    // When too much memory waits for release, this worker stops until the GPU has caught up, so
    // loading a large scene does not pile up staging buffers.
    if (pending >= stagingLimit) wrapper->waitForIdle();
  }
  // Recorded only after every device has its texture, since one range describes them all.
  slot.firstResidentMip = firstLevel;
  slot.lastResidentMip = last;
  slot.flags |= kTextureGpuResident;
  return true;
}

namespace {

// Uploads one slot per index on the thread pool. Slots are independent of each other; what the
// threads share are the atomic counters and the totals. The slot table and the wanted levels are
// held by reference, so they must stay unchanged until the run ends.
class TextureUploadJob : public ZUtils::MultiThreadedFor {
 public:
  void processIndex(int index, int*, int threadIndex, int) override {
    TextureSlot* slot = slots[size_t(index)].get();
    const int32_t wanted = wantedMip[size_t(index)];
    // Slots nobody uses, slots whose wanted level is -1 and slots not decoded yet are passed over.
    if (slot->useCount.load() <= 0 || wanted == -1 || !slot->hasLevelZero() || slot->mipWidth[0] == 0 ||
        slot->mipHeight[0] == 0)
      return;
    // A slot that needs a new range had its textures released before the run, so one that is still
    // resident at the wanted level is up to date.
    if ((slot->flags & kTextureGpuResident) && slot->firstResidentMip == wanted) return;
    changed->store(true);
    // Without dynamic mode a texture is resident with its full-size level alone. In dynamic mode
    // the smaller levels down to lowResMip come along.
    const bool firstLevelOnly = slot->loadOptions.noMipMaps || !mode;
    // The remainder keeps the worker number within the command wrappers even if the pool's thread
    // number is higher.
    if (!manager->uploadTexture(threadIndex % manager->workerCount, *slot, wanted, false, firstLevelOnly)) {
      failed.fetch_add(1);
      return;
    }
    if (!manager->devices.count || slot->gpuTextures.empty()) return;
    // Memory is measured on the first device only, so the log shows the amount for one device and
    // not the sum.
    addUsage(totals, getResourceMemoryUsage(manager->devices[0]->device, slot->gpuTextures[0].get()));
    uploaded.fetch_add(1);
  }

  TextureManager* manager = nullptr;
  const std::vector<std::unique_ptr<TextureSlot>>& slots;
  bool mode = false;
  std::atomic<bool>* changed = nullptr;
  std::atomic<uint64_t>* totals = nullptr;
  const std::vector<int32_t>& wantedMip;
  std::atomic<int32_t> uploaded{0};
  std::atomic<int32_t> failed{0};

  TextureUploadJob(TextureManager* manager, const std::vector<std::unique_ptr<TextureSlot>>& slots,
                   const std::vector<int32_t>& wantedMip)
      : manager(manager), slots(slots), wantedMip(wantedMip) {}
};

}  // namespace

// Brings GPU memory in line with what is used: first it decides the wanted level of each slot,
// then releases textures whose range no longer fits, then uploads in parallel and waits for the
// GPU. Returns true when something was released or an upload was attempted.
bool TextureManager::uploadTexturesToGPU(bool dynamicMode, bool force, bool& modeChanged) {
  modeChanged = false;
  if (!useChanged.load() && !force && dynamicMode == uploadMode) return false;
  // Cleared before the slots are examined, so that a use changed by another thread during the pass
  // raises the flag again and is seen next time.
  useChanged.store(0);
  const auto start = std::chrono::steady_clock::now();
  ZUtils::ScopedCriticalSection lock(m_lock);
  const size_t n = std::min(size_t(m_indices.highest + 1), m_slots.size());
  std::vector<int32_t> wantedMip(n, 0);
  for (size_t j = 0; j < n; ++j) {
    const TextureSlot& slot = *m_slots[j];
    // Dynamic mode starts from the smallest kept level and takes the finest one asked for by the
    // minimum-mip tables. With lowResMip 5 and tables asking for 3 and 2, level 2 is wanted. A
    // lower number means a larger image.
    wantedMip[j] = dynamicMode && !slot.loadOptions.noMipMaps ? slot.lowResMip : 0;
    if (!dynamicMode) continue;
    for (const auto& [id, table] : m_minMip)
      if (j < table.size()) wantedMip[j] = std::min(wantedMip[j], table[j]);
  }
  modeChanged = dynamicMode != uploadMode;
  uploadMode = dynamicMode;

  std::atomic<bool> changed{false};
  bool needsUpload = false;
  uint64_t freedBytes = 0;
  for (size_t j = 0; j < n; ++j) {
    TextureSlot& slot = *m_slots[j];
    if (!slot.hasLevelZero() || slot.mipWidth[0] == 0 || slot.mipHeight[0] == 0) continue;
    int32_t first = -1, last = -1;
    // The range a slot should have: nothing when unused, level 0 alone in the plain mode, or the
    // wanted level down to lowResMip in dynamic mode, such as 2 to 5.
    if (slot.useCount.load() > 0 && wantedMip[j] != -1) {
      first = wantedMip[j];
      last = dynamicMode && !slot.loadOptions.noMipMaps ? slot.lowResMip : 0;
    }
    // Both ends must match. Switching modes can leave the first level the same and still change
    // the last one, and then the texture has to be built again.
    if (first == slot.firstResidentMip && last == slot.lastResidentMip) continue;
    bool released = false;
    for (const ID3D12ResourcePtr& t : slot.gpuTextures) released = released || bool(t);
    if (released) {
      if (devices.count && !slot.gpuTextures.empty() && slot.gpuTextures[0])
        freedBytes += getResourceMemoryUsage(devices[0]->device, slot.gpuTextures[0].get()).deviceAllocated;
      changed.store(true);
    }
    // This also resets the resident range to -1, which is what makes the upload job pick the slot
    // up.
    slot.releaseGpuTextures();
    if (first >= 0) needsUpload = true;
  }

  std::atomic<uint64_t> totals[4] = {0, 0, 0, 0};
  int32_t uploaded = 0, failed = 0;
  if (needsUpload && devices.count > 0) {
    TextureUploadJob job(this, m_slots, wantedMip);
    job.mode = dynamicMode;
    job.changed = &changed;
    job.totals = totals;
    // The pool threads run while this thread holds m_lock, so nothing in the job may take that
    // lock or the pass would never end. The job lives on this stack frame, and its counters are
    // read once the run has returned.
    ZUtils::MultiThreadedFor::runOnPool(&job, threadManager, int(n), workerCount, nullptr, 0);
    uploaded = job.uploaded.load();
    failed = job.failed.load();
  }

  if (changed.load()) {
    if (commandWrappers) {
      // Three separate rounds: all wrappers submit first, so their work overlaps; then each is
      // waited for; and only when all are idle do they move to their next allocator.
      for (auto& w : commandWrappers->wrappers) w->execute();
      for (auto& w : commandWrappers->wrappers) w->waitForIdle();
      for (auto& w : commandWrappers->wrappers) w->nextAllocator();
    }
    // The resident levels are part of the published records, so these have to be written again.
    version.fetch_add(1);
    const uint64_t uploadedBytes = totals[0].load();
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (freedBytes > 0 || uploadedBytes > 0 || ms > 0)
      logMessage(
          &logHandler, 1,
          "Freed %s%sbytes of unused textures and uploaded %s%sbytes for %d newly used texture(s) to GPU "
          "memory in %d ms.",
          byteAmount(freedBytes).c_str(), freedBytes ? "" : " ", byteAmount(uploadedBytes).c_str(),
          uploadedBytes ? "" : " ", uploaded, int(ms));
    if (failed > 0) logError(&logHandler, "Failed to allocate GPU memory for %d textures !", failed);
  }
  return changed.load();
}

// Publishes one record per slot in a GPU buffer of each device, and does nothing while the version
// is unchanged. It only records the copy in the device's direct wrapper, so the data arrives when
// that command list is executed.
bool TextureManager::updateTextureInfo() {
  ZUtils::ScopedCriticalSection lock(m_lock);
  const int64_t current = version.load();
  if (publishedVersion == current) return true;
  publishedVersion = current;
  const int32_t n = m_indices.highest + 1;
  textureInfoCount = n;
  // A record's position is the slot index, so free slots are not skipped but keep an empty record
  // with -1 as first resident level.
  std::vector<HLSLTextureInfo> records(size_t(std::max(n, 0)), HLSLTextureInfo{0, 0, 0, 0, -1});
  for (int32_t j = 0; j < n && size_t(j) < m_slots.size(); ++j) {
    TextureSlot& slot = *m_slots[size_t(j)];
    if (slot.refCount.load() <= 0) continue;
    slot.inTextureTable = true;
    // Flags, width, height, the shorter side and the first resident level: a 1024 x 512 texture
    // stores 512 as its shorter side.
    records[size_t(j)] = {slot.flags, slot.mipWidth[0], slot.mipHeight[0],
                          std::min(slot.mipWidth[0], slot.mipHeight[0]), slot.firstResidentMip};
  }
  infoBuffers.resize(size_t(devices.count));
  const uint64_t bytes = uint64_t(std::max(n, 0)) * sizeof(HLSLTextureInfo);
  for (int32_t d = 0; d < devices.count; ++d) {
    DeviceInfoBuffers& info = infoBuffers[size_t(d)];
    if (n == 0) {
      // With no slots the buffers are dropped, as a buffer of zero bytes cannot be created.
      info = {};
      continue;
    }
    Device& device = *devices[d];
    const D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    const D3D12_HEAP_PROPERTIES defaultHeap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                            D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    info.infoCPU =
        createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, uploadHeap);
    info.infoGPU =
        createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, defaultHeap);
    if (!info.infoCPU || !info.infoGPU) return false;
    info.infoCPU->SetName(u"TextureManager::HLSLTextureInfo::CPU");
    info.infoGPU->SetName(u"TextureManager::HLSLTextureInfo::GPU");
    fillBuffer(info.infoCPU, records.data(), bytes);
    CommandWrapper* wrapper = device.directWrapper;
    if (!wrapper) continue;
    // Both buffers may be replaced by the next call while the recorded copy has not run yet, so
    // the wrapper keeps them until then.
    wrapper->deferReleaseCom(info.infoCPU.get(), 0);
    wrapper->deferReleaseCom(info.infoGPU.get(), 0);
    wrapper->commandList->CopyResource(info.infoGPU.get(), info.infoCPU.get());
    wrapper->transition(info.infoGPU.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                        D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  return true;
}

// Merges the finest level each texture was asked for, as written by the GPU, into the table kept
// under id. Entries start at 256, a value that loses against any real level and so means "not
// asked for". Without reset the minimum builds up over calls: 4 followed by 2 gives 2, and a later
// 3 leaves it at 2.
void TextureManager::mergeMinMip(bool reset, uint32_t id, ID3D12ResourcePtr buffer, int32_t count) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  MinMip& table = m_minMip[id];
  // Growing the table fills the new entries with 256 and keeps the old ones; a smaller count cuts
  // entries off the end.
  table.resize(size_t(std::max(count, 0)), 256);
  if (reset) std::fill(table.begin(), table.end(), 256);
  if (buffer && count > 0) {
    std::vector<int32_t> read(size_t(count), 256);
    readBuffer(read.data(), buffer, uint64_t(count) * sizeof(int32_t));
    for (size_t j = 0; j < table.size(); ++j) table[j] = std::min(table[j], read[j]);
  }
  buffer = ID3D12ResourcePtr();
}

// The levels asked for under this id stop counting at the next upload pass. Neither this nor
// mergeMinMip raises useChanged, so a caller that wants the tables acted upon has to force that
// pass.
void TextureManager::removeMinMip(uint32_t id) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  m_minMip.erase(id);
}

// Returns a copy, so the caller can read it without the lock. An unknown id gives an empty table.
TextureManager::MinMip TextureManager::minMipTable(uint32_t id) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  const auto it = m_minMip.find(id);
  return it == m_minMip.end() ? MinMip{} : it->second;
}

// --- Queries ---

ID3D12ResourcePtr TextureManager::getTextureResource(int32_t index, int32_t device) const {
  // Returns the texture whether or not the slot is flagged as resident, unlike getResidentTexture.
  // Free slots and numbers out of range give null.
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size()) return {};
  const TextureSlot& slot = *m_slots[size_t(index)];
  if (slot.refCount.load() <= 0 || device < 0 || size_t(device) >= slot.gpuTextures.size()) return {};
  return slot.gpuTextures[size_t(device)];
}

ID3D12ResourcePtr TextureManager::getResidentTexture(int32_t index, int32_t device, bool* volume) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  // Cleared before the checks, so the caller gets a definite value even when no texture is
  // returned.
  if (volume) *volume = false;
  if (index < 0 || size_t(index) >= m_slots.size()) return {};
  const TextureSlot& slot = *m_slots[size_t(index)];
  // Without the resident flag the texture may not hold its pixels yet, so it is withheld.
  if (slot.refCount.load() <= 0 || !(slot.flags & kTextureGpuResident) || device < 0 ||
      size_t(device) >= slot.gpuTextures.size())
    return {};
  if (volume) *volume = slot.depth > 1;
  return slot.gpuTextures[size_t(device)];
}

// Counts the devices that hold a texture for this slot; 0 also stands for a free or invalid index.
int32_t TextureManager::deviceResourceCount(int32_t index) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)]->refCount.load() <= 0) return 0;
  int32_t n = 0;
  for (const ID3D12ResourcePtr& r : m_slots[size_t(index)]->gpuTextures) n += r ? 1 : 0;
  return n;
}

// The value is a snapshot that other threads may change at once, so it suits reports and tests but
// not a decision to free the slot.
int32_t TextureManager::referenceCount(int32_t index) const {
  const TextureSlot* slot = slotAt(index);
  return slot ? slot->refCount.load() : 0;
}

int32_t TextureManager::useCount(int32_t index) const {
  const TextureSlot* slot = slotAt(index);
  return slot ? slot->useCount.load() : 0;
}

// One more than the highest index in the allocator's range, not the number of live textures: freed
// slots below it are counted too. TextureHandle::addRef uses it as its upper bound.
int32_t TextureManager::slotCount() const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  return m_indices.highest + 1;
}

// Copies only the TextureData part of the slot, taken under the lock so that a result being stored
// cannot mix with it. On false, out is left untouched.
bool TextureManager::getTextureData(int32_t index, TextureData& out) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)]->refCount.load() <= 0)
    return false;
  out = *m_slots[size_t(index)];
  return true;
}

bool TextureManager::getLoadOptions(int32_t index, TextureLoadOptions& out) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)]->refCount.load() <= 0)
    return false;
  out = m_slots[size_t(index)]->loadOptions;
  return true;
}

// True says that the slot is in use, not that it is decoded: while its request is still queued,
// the size is not the image's yet. A free or invalid index gives 0 x 0 and false.
bool TextureManager::textureSize(int32_t index, int32_t& width, int32_t& height) const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  width = height = 0;
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)]->refCount.load() <= 0)
    return false;
  width = int32_t(m_slots[size_t(index)]->mipWidth[0]);
  height = int32_t(m_slots[size_t(index)]->mipHeight[0]);
  return true;
}

// Counts waiting requests and those being decoded right now: with 10 in the queue and 7 finished
// the result is 3.
int32_t TextureManager::queuedRequests() const {
  ZUtils::ScopedCriticalSection lock(m_lock);
  return int32_t(m_queue.size()) - m_firstLiveRequest - m_finishedRequests;
}

bool TextureManager::threadsRunning() const {
  return m_control->started.load() && !m_control->finished.load();
}

// Adds up the slot textures and the record buffer on the first device only, so the result is the
// use of one device and not of all together.
ResourceMemoryUsage TextureManager::getMemoryUsage() const {
  ResourceMemoryUsage total{};
  if (devices.count == 0 || !devices[0]) return total;
  ZUtils::ScopedCriticalSection lock(m_lock);
  for (const auto& slot : m_slots) {
    if (slot->refCount.load() == 0 || slot->gpuTextures.empty() || !slot->gpuTextures[0]) continue;
    const ResourceMemoryUsage u = getResourceMemoryUsage(devices[0]->device, slot->gpuTextures[0].get());
    total.deviceAllocated += u.deviceAllocated;
    total.deviceData += u.deviceData;
    total.hostAllocated += u.hostAllocated;
    total.hostData += u.hostData;
  }
  if (!infoBuffers.empty() && infoBuffers[0].infoGPU) {
    const ResourceMemoryUsage u = getResourceMemoryUsage(devices[0]->device, infoBuffers[0].infoGPU.get());
    total.deviceAllocated += u.deviceAllocated;
    total.deviceData += u.deviceData;
    total.hostAllocated += u.hostAllocated;
    total.hostData += u.hostData;
  }
  return total;
}

// --- Threads ---

TextureManagerLoadThread::TextureManagerLoadThread(TextureManager* manager)
    : m_manager(manager), m_event(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}

// The event is closed only after the workers have left run, which the manager's destructor ensures
// by waiting for the control thread.
TextureManagerLoadThread::~TextureManagerLoadThread() {
  if (m_event) win32::CloseHandle(m_event);
}

// Body of each worker. All of them run on the same object and share its event and stop flag;
// threadIndex is passed on as the worker number that selects per-worker resources.
int TextureManagerLoadThread::run(int*, int*, int threadIndex, int) {
  // The stop flag counts only once the queue is empty, so that a stopping
  // manager still decodes what was queued.
  for (;;) {
    TextureLoadRequest request;
    int32_t r;
    if (m_manager->takeRequest(request, r)) {
      m_manager->processRequest(request, r, threadIndex);
      continue;
    }
    if (stop.load()) break;
    // A request queued between the failed take and this wait is not lost: the auto-reset event
    // stays signalled until a thread waits on it, so the wait returns at once.
    win32::WaitForSingleObject(m_event, win32::INFINITE);
  }
  return 0;
}

// Occupies the control thread for as long as the workers run, since the pool call returns after
// the last one has left its loop.
void TextureManagerControlThread::run(uint64_t) {
  ZUtils::MultiThreaded::runOnPool(&loadJob, loadJob.manager()->threadManager, loadJob.manager()->workerCount,
                                   nullptr, 0);
  // Has to be the last step, because the destructor goes on to destroy this object as soon as it
  // reads the flag.
  finished.store(true);
}

}  // namespace zvdx
