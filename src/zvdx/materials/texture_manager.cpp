#include "zvdx/materials/texture_manager.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_sync.h"
#include "utils/img_buffer.h"
#include "utils/rgbe.h"
#include "utils/thread_manager.h"
#include "utils/thread_procedure.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {

// Sleeps on its wake-up event until told to stop.
class TextureManagerThread : public ZUtils::ThreadProcedure {
 public:
  explicit TextureManagerThread(const char* name)
      : m_name(name), m_wake(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}
  ~TextureManagerThread() override {
    if (m_wake) win32::CloseHandle(m_wake);
  }

  void run(uint64_t) override {
    while (!m_stop.load()) win32::WaitForSingleObject(m_wake, win32::INFINITE);
    m_finished.store(true);
  }
  const char* getName() override { return m_name; }

  void start(ZUtils::ThreadManager* pool) {
    // A thread that never started has nothing to stop.
    if (!pool || !m_wake || pool->runProcedure(this, 0) < 0) m_finished.store(true);
  }
  void stop() {
    m_stop.store(true);
    while (!m_finished.load()) {
      win32::SetEvent(m_wake);
      preciseSleep(0.001);
    }
  }
  bool finished() const { return m_finished.load(); }

 private:
  const char* m_name;
  win32::HANDLE m_wake;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
};

TextureManager::TextureManager(const ZUtils::Table<Device*, 100>& devices,
                               ZUtils::ThreadManager* threadManager)
    : threadManager(threadManager), workerCount(std::max(1, ZUtils::getNumThreads() - 2)) {
  this->devices.copyFrom(devices);
  commandWrappers = std::make_unique<CommandWrapperList>(devices, workerCount, threadManager);
  m_control = std::make_unique<TextureManagerThread>("zvdx TextureManager Ctrl Thread");
  m_load = std::make_unique<TextureManagerThread>("zvdx TextureManager Load Thread");
  m_control->start(threadManager);
  m_load->start(threadManager);
}

TextureManager::~TextureManager() {
  m_control->stop();
  m_load->stop();
  commandWrappers.reset();
}

namespace {

DXGI_FORMAT textureFormat(int32_t channels, int32_t bits) {
  static constexpr DXGI_FORMAT kFormats[3][3] = {
      // 1, 2 and 4 channels
      {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT}};
  const int c = channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : -1;
  const int b = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : -1;
  return c < 0 || b < 0 ? DXGI_FORMAT_UNKNOWN : kFormats[b][c];
}

}  // namespace

TextureHandle& TextureManager::createTexture(TextureHandle& out, int32_t width, int32_t height,
                                             int32_t channels, int32_t bitsPerChannel, bool primaryDeviceOnly,
                                             const char16_t* name,
                                             ZUtils::Table<ID3D12ResourcePtr, 100>* resourcesOut) {
  out.release();
  if (resourcesOut) resourcesOut->setCount(0);
  const DXGI_FORMAT format = textureFormat(channels, bitsPerChannel);
  const int32_t deviceCount = primaryDeviceOnly ? std::min(devices.count, 1) : devices.count;
  if (format == DXGI_FORMAT_UNKNOWN || width <= 0 || height <= 0 || deviceCount <= 0) return out;

  Slot slot;
  slot.width = width;
  slot.height = height;
  slot.format = format;
  for (int32_t d = 0; d < deviceCount; ++d) {
    Device& device = *devices[d];
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    ID3D12ResourcePtr resource =
        createTexture2D(device, width, height, format, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                        D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap, 1);
    if (!resource) return out;  // the creation reported why; what was made goes with `slot`
    if (name) resource->SetName(name);
    slot.resources.append(resource);
  }
  slot.references = 1;
  slot.uses = out.used ? 1 : 0;

  int32_t index;
  {
    std::lock_guard lock(m_lock);
    if (!m_freeSlots.empty()) {
      index = m_freeSlots.back();
      m_freeSlots.pop_back();
      m_slots[size_t(index)] = std::move(slot);
    } else {
      index = int32_t(m_slots.size());
      m_slots.push_back(std::move(slot));
    }
    if (resourcesOut) resourcesOut->copyFrom(m_slots[size_t(index)].resources);
  }
  changeCounter.fetch_add(1);
  out = TextureHandle(this, index, out.used);
  return out;
}

ID3D12ResourcePtr TextureManager::getTextureResource(int32_t index, int32_t device) const {
  std::lock_guard lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size()) return {};
  const Slot& slot = m_slots[size_t(index)];
  if (slot.references <= 0 || device < 0 || device >= slot.resources.count) return {};
  return slot.resources[device];
}

int32_t TextureManager::deviceResourceCount(int32_t index) const {
  std::lock_guard lock(m_lock);
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)].references <= 0) return 0;
  return m_slots[size_t(index)].resources.count;
}

int32_t TextureManager::referenceCount(int32_t index) const {
  std::lock_guard lock(m_lock);
  return index < 0 || size_t(index) >= m_slots.size() ? 0 : m_slots[size_t(index)].references;
}

int32_t TextureManager::slotCount() const {
  std::lock_guard lock(m_lock);
  return int32_t(m_slots.size());
}

void TextureManager::addReference(int32_t index) {
  std::lock_guard lock(m_lock);
  if (index >= 0 && size_t(index) < m_slots.size() && m_slots[size_t(index)].references > 0)
    ++m_slots[size_t(index)].references;
}

void TextureManager::releaseTexture(int32_t index, bool used) {
  bool freed = false;
  {
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_slots.size()) return;
    Slot& slot = m_slots[size_t(index)];
    if (slot.references <= 0) return;
    if (used && slot.uses > 0) --slot.uses;
    if (--slot.references == 0) {
      freeSlot(slot);
      m_freeSlots.push_back(index);
      freed = true;
    }
  }
  if (freed) changeCounter.fetch_add(1);
}

void TextureManager::addUse(int32_t index, int32_t delta) {
  std::lock_guard lock(m_lock);
  if (index >= 0 && size_t(index) < m_slots.size() && m_slots[size_t(index)].references > 0)
    m_slots[size_t(index)].uses = std::max(0, m_slots[size_t(index)].uses + delta);
}

void TextureManager::freeSlot(Slot& slot) {
  if (!slot.fileKey.empty()) m_fileSlots.erase(slot.fileKey);
  // Work already recorded may still read the texture.
  for (int32_t d = 0; d < slot.resources.count; ++d)
    if (slot.resources[d] && d < devices.count && devices[d] && devices[d]->directWrapper)
      devices[d]->directWrapper->deferReleaseCom(slot.resources[d].get(), 0);
  slot = Slot();
}

bool TextureManager::threadsRunning() const { return !m_control->finished() && !m_load->finished(); }

void TextureManager::waitForTextureLoads(int (*progress)(ToviraCore*, const char*, int64_t, int64_t),
                                         ToviraCore* core) {
  // Textures are made synchronously here: no load is ever queued.
  if (progress) progress(core, "Loading textures...", 1, 1);
}

ResourceMemoryUsage TextureManager::getMemoryUsage() const {
  ResourceMemoryUsage total{};
  if (devices.count == 0 || !devices[0]) return total;
  const std::lock_guard<std::mutex> guard(m_lock);
  for (const Slot& slot : m_slots) {
    if (slot.references == 0 || slot.resources.count == 0) continue;
    const ResourceMemoryUsage u = getResourceMemoryUsage(devices[0]->device, slot.resources[0].get());
    total.deviceAllocated += u.deviceAllocated;
    total.deviceData += u.deviceData;
    total.hostAllocated += u.hostAllocated;
    total.hostData += u.hostData;
  }
  return total;
}


void TextureManager::updateTextureSource(uint64_t, uint64_t) { ++changeCounter; }

namespace {

bool isHdrPath(const char* path) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  return dot && (!slash || dot > slash) && strcasecmp(dot + 1, "hdr") == 0;
}

// Host texels into mip 0 of a texture made in UNORDERED_ACCESS; image files
// are only read, so it rests in NON_PIXEL_SHADER_RESOURCE afterwards. The
// upload buffer is released once the copy has run.
bool uploadTexels(Device& device, ID3D12Resource* texture, const float* texels, int32_t width, int32_t height) {
  CommandWrapper* wrapper = device.directWrapper;
  if (!wrapper || !texture) return false;
  const uint64_t rowBytes = uint64_t(width) * 16;
  const uint64_t pitch =
      (rowBytes + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) / D3D12_TEXTURE_DATA_PITCH_ALIGNMENT *
      D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
  const D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                         D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  ID3D12ResourcePtr upload = createBuffer(device, pitch * uint64_t(height), D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, uploadHeap);
  if (!upload) return false;
  void* mapped = nullptr;
  if (FAILED(upload->Map(0, nullptr, &mapped)) || !mapped) return false;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(mapped) + uint64_t(y) * pitch, texels + size_t(y) * size_t(width) * 4,
                size_t(rowBytes));
  upload->Unmap(0, nullptr);

  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = texture;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = upload.get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src.PlacedFootprint = {0, {DXGI_FORMAT_R32G32B32A32_FLOAT, UINT(width), UINT(height), 1, UINT(pitch)}};
  wrapper->transition(texture, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
  wrapper->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  wrapper->transition(texture, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  wrapper->deferReleaseCom(upload.get(), pitch * uint64_t(height));
  wrapper->execute();
  return true;
}

// A Radiance image as the texture upload takes it: four floats per pixel, rows from the top.
class HdrTexels : public ImgBuffer {
 public:
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  int allocate() override {
    if (width < 0 || height < 0) return 0;
    try {
      rgba.assign(size_t(width) * size_t(height) * 4, 0.0f);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return 1;
  }
  void freeMem() override { rgba.clear(); }
  void setPixel(int, int, uint32_t) override {}
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    float* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    ZUtils::AColor v = c;
    for (int k = 0; k < 4; ++k) p[k] = v[k];
  }

  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgba;
};

}  // namespace

TextureHandle TextureManager::getTextureFromFile(const char* path, const LoadOptions& options) {
  if (!path || !*path) return {};
  char scale[32];
  std::snprintf(scale, sizeof scale, "%a", double(options.scale));
  const std::string key = std::string(path) + '|' + std::to_string(options.kind) + '|' +
                          std::to_string(options.applyGamma) + '|' + scale;
  {
    std::lock_guard lock(m_lock);
    const auto it = m_fileSlots.find(key);
    if (it != m_fileSlots.end() && m_slots[size_t(it->second)].references > 0) {
      Slot& slot = m_slots[size_t(it->second)];
      ++slot.references;
      ++slot.uses;
      return TextureHandle(this, it->second, true);
    }
  }
  if (!isHdrPath(path)) return {};
  HdrTexels image;
  if (LoadHDRFile(path, &image, nullptr)) return {};
  if (options.scale != 1.0f)
    for (size_t i = 0; i < image.rgba.size(); i += 4)
      for (size_t c = 0; c < 3; ++c) image.rgba[i + c] *= options.scale;

  TextureHandle handle;
  ZUtils::Table<ID3D12ResourcePtr, 100> resources;
  createTexture(handle, image.width, image.height, 4, 32, false, u"Image File Texture", &resources);
  if (handle.empty()) return {};
  for (int32_t d = 0; d < resources.count && d < devices.count; ++d)
    if (!uploadTexels(*devices[d], resources[d].get(), image.rgba.data(), image.width, image.height))
      return {};  // the handle's release frees the slot
  {
    std::lock_guard lock(m_lock);
    m_slots[size_t(handle.index)].fileKey = key;
    m_fileSlots[key] = handle.index;
  }
  return handle;
}

bool TextureManager::textureSize(int32_t index, int32_t& width, int32_t& height) const {
  std::lock_guard lock(m_lock);
  width = height = 0;
  if (index < 0 || size_t(index) >= m_slots.size() || m_slots[size_t(index)].references <= 0) return false;
  width = m_slots[size_t(index)].width;
  height = m_slots[size_t(index)].height;
  return true;
}

}  // namespace zvdx
