/*
 * Keeps a table of reference-counted texture slots, each with one GPU resource per device, and two
 * pool threads that wait until they are told to stop. createTexture makes the resources first,
 * then stores them in a slot and wraps the slot's index in a handle. releaseTexture counts down
 * and, at zero, passes the resources to the devices' deferred release and offers the index for
 * reuse. m_lock guards the slots and the free list, while changeCounter is raised after a texture
 * is created or freed.
 */
#include "zvdx/texture_manager.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/win32_sync.h"
#include "utils/thread_manager.h"
#include "utils/thread_procedure.h"
#include "zvdx/command_wrapper.h"
#include "zvdx/command_wrapper_list.h"
#include "zvdx/device.h"
#include "zvdx/precise_sleep.h"
#include "zvdx/resource_creation.h"
#include "zvdx/texture_handle.h"

namespace zvdx {

// Sleeps on its wake-up event until told to stop.
class TextureManagerThread : public ZUtils::ThreadProcedure {
 public:
  // The event resets itself and starts unsignalled, so each SetEvent lets one wait through and
  // run() then tests the stop flag again.
  explicit TextureManagerThread(const char* name)
      : m_name(name), m_wake(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}
  ~TextureManagerThread() override {
    if (m_wake) win32::CloseHandle(m_wake);
  }

  void run(uint64_t) override {
    while (!m_stop.load()) win32::WaitForSingleObject(m_wake, win32::INFINITE);
    // Must stay the last access to a member: once it is set, stop() can return and the owner may
    // delete this object.
    m_finished.store(true);
  }
  const char* getName() override { return m_name; }

  // Marking a failed start as finished keeps stop() from waiting forever for a run() that never
  // comes.
  void start(ZUtils::ThreadManager* pool) {
    // A thread that never started has nothing to stop.
    if (!pool || !m_wake || pool->runProcedure(this, 0) < 0) m_finished.store(true);
  }
  // Sets the flag before the first wake-up, then signals about every millisecond until run()
  // reports its end. It has to return before the destructor closes the event that run() waits on.
  void stop() {
    m_stop.store(true);
    while (!m_finished.load()) {
      win32::SetEvent(m_wake);
      preciseSleep(0.001);
    }
  }
  bool finished() const { return m_finished.load(); }

 private:
  // Only the pointer is kept, so the string must outlive this object; the manager passes literals.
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

// The bit depth picks the row and the channel count the column: 4 channels of 16 bits give b = 1,
// c = 2 and so R16G16B16A16_FLOAT. Three channels, or a depth other than 8, 16 or 32, give
// DXGI_FORMAT_UNKNOWN, which createTexture turns down.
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
  // What `out` held is let go before the arguments are checked, so a refused call does not keep
  // the earlier texture.
  out.release();
  if (resourcesOut) resourcesOut->setCount(0);
  const DXGI_FORMAT format = textureFormat(channels, bitsPerChannel);
  // The minimum, rather than a plain 1, keeps an empty device table at 0, which the next check
  // rejects.
  const int32_t deviceCount = primaryDeviceOnly ? std::min(devices.count, 1) : devices.count;
  if (format == DXGI_FORMAT_UNKNOWN || width <= 0 || height <= 0 || deviceCount <= 0) return out;

  // Filled as a local without the lock, so other threads can use the table meanwhile and never see
  // a slot with only some of its resources.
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
  // This reference stands for the handle returned in `out`. A slot with none counts as free, and
  // the look-ups and counters below pass over it.
  slot.references = 1;
  slot.uses = out.used ? 1 : 0;

  int32_t index;
  {
    std::lock_guard lock(m_lock);
    // The index freed last is reused first, and the table grows only when none is free. An index
    // may therefore name a different texture once its last reference has gone.
    if (!m_freeSlots.empty()) {
      index = m_freeSlots.back();
      m_freeSlots.pop_back();
      m_slots[size_t(index)] = std::move(slot);
    } else {
      index = int32_t(m_slots.size());
      m_slots.push_back(std::move(slot));
    }
    // Copied while the lock is held, because a push_back from another thread could move the slots.
    if (resourcesOut) resourcesOut->copyFrom(m_slots[size_t(index)].resources);
  }
  changeCounter.fetch_add(1);
  out = TextureHandle(this, index, out.used);
  return out;
}

// A bad index, a free slot or a device the texture was not made for gives a null pointer. A
// texture made for the primary device only has a resource for device 0 alone.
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

// Counts free slots as well, since releasing a texture does not shrink the table.
int32_t TextureManager::slotCount() const {
  std::lock_guard lock(m_lock);
  return int32_t(m_slots.size());
}

// A slot that has dropped to zero cannot be revived here, as its index is already waiting in
// m_freeSlots.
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
    // Without this check a second release would put the index on the free list twice, and two new
    // textures would share one slot.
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

// The count stops at zero: 1 use with a delta of -3 leaves 0.
void TextureManager::addUse(int32_t index, int32_t delta) {
  std::lock_guard lock(m_lock);
  if (index >= 0 && size_t(index) < m_slots.size() && m_slots[size_t(index)].references > 0)
    m_slots[size_t(index)].uses = std::max(0, m_slots[size_t(index)].uses + delta);
}

// The caller holds m_lock. The resources are handed over before the slot is reset, because the
// reset drops the slot's own pointers.
void TextureManager::freeSlot(Slot& slot) {
  // Work already recorded may still read the texture.
  for (int32_t d = 0; d < slot.resources.count; ++d)
    if (slot.resources[d] && d < devices.count && devices[d] && devices[d]->directWrapper)
      devices[d]->directWrapper->deferReleaseCom(slot.resources[d].get(), 0);
  slot = Slot();
}

// Also false when either thread could not be started, since start() then marks it as finished.
bool TextureManager::threadsRunning() const { return !m_control->finished() && !m_load->finished(); }

}  // namespace zvdx
