// The runtime's residency manager of tiled levels and tiles.
//
// Each registered resource gets an Entry, which is also the record stored as
// the resource's owner, so a lock finds its entry without a lookup. The
// entry's control word holds the lock count and the paging state; a lock of
// a resident resource is one atomic add on it. The registry mutex guards
// only the table of entries and the choice of what to page out; it is never
// held across pageIn or pageOut, because a level's pageIn and pageOut
// register and unregister its tiles here.
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "utils/core/managed_resource.h"
#include "platform/zorv/residency/zorv_residency_manager.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ZUtils {

namespace {

constexpr uint32_t kCountMask = 0x00FFFFFFu;
constexpr uint32_t kResident = 1u << 24;
constexpr uint32_t kPagingIn = 1u << 25;
constexpr uint32_t kPagingOut = 1u << 26;

// Slot 0 counts thread index -1 (and any negative one), slots 1 to 256 the
// indices 0 to 255, the last slot every higher index.
constexpr int kSlotCount = 258;

size_t slotOf(int threadIndex) {
  if (threadIndex < 0) return 0;
  return threadIndex < 256 ? size_t(threadIndex) + 1 : kSlotCount - 1;
}

// Orders unlocks for paging out: the time stamp counter is cheap and shared
// by all cores; the per-thread floor keeps one thread's order strict.
uint64_t unlockTick() {
#if defined(__x86_64__) || defined(__i386__)
  uint64_t now = __rdtsc();
#else
  uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  thread_local uint64_t last = 0;
  last = now > last ? now : last + 1;
  return last;
}

}  // namespace

// Its own 128 bytes, so that threads locking different resources do not
// share a cache line.
struct alignas(128) ZorvResidencyManager::Entry : ResidencyRecord {
  Entry(ManagedResource* r, void* c) : resource(r), context(c) {}

  ManagedResource* const resource;
  void* const context;
  // Lock count (kCountMask) and at most one of kResident, kPagingIn, kPagingOut.
  std::atomic<uint32_t> control{0};
  std::atomic<uint64_t> lastUnlock{0};
  // What the last pageIn answered; written only by the thread that pages.
  int64_t bytes = 0;
};

struct ZorvResidencyManager::State {
  struct alignas(128) Slot {
    std::atomic<int64_t> locks{0};
    std::atomic<int64_t> unlocks{0};
    std::atomic<int64_t> access{0};
    std::atomic<int64_t> texelDepth{0};
    std::atomic<int64_t> texelReads{0};
    std::atomic<int64_t> texelReadsEnded{0};
    std::atomic<int64_t> locksInTexelRead{0};
    std::atomic<int64_t> batchDepth{0};
    std::atomic<int64_t> batches{0};
    std::atomic<int64_t> batchesEnded{0};
    std::atomic<int64_t> registrationsInBatch{0};
  };

  State(int64_t budgetBytes, ProgressCallback* callback) : budget(budgetBytes), progress(callback) {}

  const int64_t budget;
  ProgressCallback* const progress;
  std::atomic<int64_t> residentBytes{0};
  std::atomic<int64_t> pageIns{0};
  std::atomic<int64_t> pageOuts{0};

  mutable std::mutex mutex;
  std::unordered_map<ManagedResource*, std::unique_ptr<Entry>> entries;
  int64_t registrations = 0;

  std::array<Slot, kSlotCount> slots;

  bool overBudget() const { return budget > 0 && residentBytes.load(std::memory_order_relaxed) > budget; }
};

ZorvResidencyManager::ZorvResidencyManager(int64_t budgetBytes, ProgressCallback* progress)
    : m_state(std::make_unique<State>(budgetBytes, progress)) {}

ZorvResidencyManager::~ZorvResidencyManager() = default;

ZorvResidencyManager::Entry* ZorvResidencyManager::entryOf(ManagedResource* resource) {
  return static_cast<Entry*>(resource->owner);
}

void ZorvResidencyManager::registerResource(int threadIndex, ManagedResource* resource, void* context) {
  auto owned = std::make_unique<Entry>(resource, context);
  Entry* entry = owned.get();
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->entries.try_emplace(resource, std::move(owned)).second) return;
    ++m_state->registrations;
  }
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  if (slot.batchDepth.load(std::memory_order_relaxed) > 0)
    slot.registrationsInBatch.fetch_add(1, std::memory_order_relaxed);
  // Not resident and unlocked, so nothing else touches the new entry before
  // its owner knows it.
  resource->setOwner(entry);
}

void ZorvResidencyManager::unregisterResource(int threadIndex, ManagedResource* resource) {
  std::unique_ptr<Entry> owned;
  {
    std::unique_lock lock(m_state->mutex);
    for (;;) {
      auto it = m_state->entries.find(resource);
      if (it == m_state->entries.end()) return;
      Entry* entry = it->second.get();
      const uint32_t s = entry->control.load(std::memory_order_acquire);
      if (s & (kPagingIn | kPagingOut)) {
        // Another thread is paging it out; it clears the flag under the
        // mutex, so the entry outlives this wait.
        lock.unlock();
        entry->control.wait(s, std::memory_order_acquire);
        lock.lock();
        continue;
      }
      // A resident resource leaves the count with the bytes it brought.
      if (s & kResident) m_state->residentBytes.fetch_sub(entry->bytes, std::memory_order_relaxed);
      owned = std::move(it->second);
      m_state->entries.erase(it);
      break;
    }
  }
  resource->setOwner(nullptr);
}

void ZorvResidencyManager::lockResource(int threadIndex, ManagedResource* resource) {
  Entry* entry = entryOf(resource);
  const uint32_t s = entry->control.fetch_add(1, std::memory_order_acquire) + 1;
  if (!(s & kResident)) pageInLocked(threadIndex, entry);
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  slot.locks.fetch_add(1, std::memory_order_relaxed);
  if (slot.texelDepth.load(std::memory_order_relaxed) > 0)
    slot.locksInTexelRead.fetch_add(1, std::memory_order_relaxed);
}

// The caller holds one count of the entry: no page-out can start now, and
// one of the waiting lockers pages the resource in.
void ZorvResidencyManager::pageInLocked(int threadIndex, Entry* entry) {
  for (;;) {
    uint32_t s = entry->control.load(std::memory_order_acquire);
    if (s & kResident) return;
    if (s & (kPagingIn | kPagingOut)) {
      entry->control.wait(s, std::memory_order_acquire);
      continue;
    }
    if (!entry->control.compare_exchange_weak(s, s | kPagingIn, std::memory_order_acquire,
                                              std::memory_order_relaxed))
      continue;
    int64_t bytes = 0;
    try {
      bytes = entry->resource->pageIn(this, threadIndex, entry->context);
    } catch (...) {
      // The lock fails: give the count back and let another locker try.
      entry->control.fetch_sub(kPagingIn + 1, std::memory_order_release);
      entry->control.notify_all();
      throw;
    }
    entry->bytes = bytes;
    m_state->residentBytes.fetch_add(bytes, std::memory_order_relaxed);
    m_state->pageIns.fetch_add(1, std::memory_order_relaxed);
    entry->control.fetch_xor(kPagingIn | kResident, std::memory_order_release);
    entry->control.notify_all();
    while (m_state->overBudget() && evictOne(threadIndex, true)) {
    }
    return;
  }
}

void ZorvResidencyManager::unlockResource(int threadIndex, ManagedResource* resource, int flags) {
  Entry* entry = entryOf(resource);
  entry->lastUnlock.store(unlockTick(), std::memory_order_relaxed);
  const uint32_t s = entry->control.fetch_sub(1, std::memory_order_release) - 1;
  m_state->slots[slotOf(threadIndex)].unlocks.fetch_add(1, std::memory_order_relaxed);
  if ((s & kCountMask) == 0 && m_state->overBudget()) {
    while (m_state->overBudget() && evictOne(threadIndex, true)) {
    }
  }
}

// Claims the least recently unlocked resident resource that nobody holds and
// pages it out; false when there is none (or, with overBudgetOnly, when the
// budget is kept by now).
bool ZorvResidencyManager::evictOne(int threadIndex, bool overBudgetOnly) {
  Entry* victim = nullptr;
  {
    std::lock_guard lock(m_state->mutex);
    while (!victim) {
      if (overBudgetOnly && !m_state->overBudget()) return false;
      Entry* oldest = nullptr;
      uint64_t oldestTick = 0;
      for (const auto& [resource, entry] : m_state->entries) {
        if (entry->control.load(std::memory_order_relaxed) != kResident) continue;
        const uint64_t tick = entry->lastUnlock.load(std::memory_order_relaxed);
        if (!oldest || tick < oldestTick) {
          oldest = entry.get();
          oldestTick = tick;
        }
      }
      if (!oldest) return false;
      uint32_t expected = kResident;
      if (oldest->control.compare_exchange_strong(expected, kPagingOut, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
        victim = oldest;
    }
  }
  finishPageOut(threadIndex, victim);
  return true;
}

void ZorvResidencyManager::finishPageOut(int threadIndex, Entry* entry) {
  const int64_t freed = entry->resource->pageOut(this, threadIndex);
  m_state->residentBytes.fetch_sub(freed, std::memory_order_relaxed);
  m_state->pageOuts.fetch_add(1, std::memory_order_relaxed);
  // Under the mutex, so that an unregister waiting for this page-out cannot
  // free the entry before the waiters are woken.
  std::lock_guard lock(m_state->mutex);
  entry->bytes = 0;
  entry->control.fetch_and(~kPagingOut, std::memory_order_release);
  entry->control.notify_all();
}

int ZorvResidencyManager::pageOutAll(int threadIndex) {
  struct Candidate {
    ManagedResource* resource;
    Entry* entry;
    uint64_t tick;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(m_state->mutex);
    for (const auto& [resource, entry] : m_state->entries) {
      if (entry->control.load(std::memory_order_relaxed) == kResident)
        candidates.push_back({resource, entry.get(), entry->lastUnlock.load(std::memory_order_relaxed)});
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.tick < b.tick; });
  int count = 0;
  for (const Candidate& c : candidates) {
    {
      std::lock_guard lock(m_state->mutex);
      // An earlier page-out (a level's) may have unregistered it meanwhile.
      auto it = m_state->entries.find(c.resource);
      if (it == m_state->entries.end() || it->second.get() != c.entry) continue;
      uint32_t expected = kResident;
      if (!c.entry->control.compare_exchange_strong(expected, kPagingOut, std::memory_order_acquire,
                                                    std::memory_order_relaxed))
        continue;
    }
    finishPageOut(threadIndex, c.entry);
    ++count;
  }
  return count;
}

void ZorvResidencyManager::beginAccess(int threadIndex) {
  m_state->slots[slotOf(threadIndex)].access.fetch_add(1, std::memory_order_relaxed);
}

void ZorvResidencyManager::endAccess(int threadIndex) {
  m_state->slots[slotOf(threadIndex)].access.fetch_sub(1, std::memory_order_relaxed);
}

ProgressCallback* ZorvResidencyManager::getProgressCallback() { return m_state->progress; }

void ZorvResidencyManager::beginTexelRead(int threadIndex, int, int) {
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  slot.texelReads.fetch_add(1, std::memory_order_relaxed);
  slot.texelDepth.fetch_add(1, std::memory_order_relaxed);
}

void ZorvResidencyManager::endTexelRead(int threadIndex) {
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  slot.texelReadsEnded.fetch_add(1, std::memory_order_relaxed);
  slot.texelDepth.fetch_sub(1, std::memory_order_relaxed);
}

void ZorvResidencyManager::beginRegistrations(int threadIndex, int, int) {
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  slot.batches.fetch_add(1, std::memory_order_relaxed);
  slot.batchDepth.fetch_add(1, std::memory_order_relaxed);
}

void ZorvResidencyManager::endRegistrations(int threadIndex) {
  State::Slot& slot = m_state->slots[slotOf(threadIndex)];
  slot.batchesEnded.fetch_add(1, std::memory_order_relaxed);
  slot.batchDepth.fetch_sub(1, std::memory_order_relaxed);
}

ResidencyCounters ZorvResidencyManager::counters() const {
  ResidencyCounters c;
  {
    std::lock_guard lock(m_state->mutex);
    c.registeredResources = int64_t(m_state->entries.size());
    c.registrations = m_state->registrations;
  }
  for (const State::Slot& slot : m_state->slots) {
    c.locks += slot.locks.load(std::memory_order_relaxed);
    c.unlocks += slot.unlocks.load(std::memory_order_relaxed);
    c.texelReads += slot.texelReads.load(std::memory_order_relaxed);
    c.texelReadsEnded += slot.texelReadsEnded.load(std::memory_order_relaxed);
    c.locksInTexelRead += slot.locksInTexelRead.load(std::memory_order_relaxed);
    c.registrationBatches += slot.batches.load(std::memory_order_relaxed);
    c.registrationBatchesEnded += slot.batchesEnded.load(std::memory_order_relaxed);
    c.registrationsInBatch += slot.registrationsInBatch.load(std::memory_order_relaxed);
  }
  c.pageIns = m_state->pageIns.load(std::memory_order_relaxed);
  c.pageOuts = m_state->pageOuts.load(std::memory_order_relaxed);
  c.residentBytes = m_state->residentBytes.load(std::memory_order_relaxed);
  return c;
}

int64_t ZorvResidencyManager::accessBalance(int threadIndex) const {
  return m_state->slots[slotOf(threadIndex)].access.load(std::memory_order_relaxed);
}

}  // namespace ZUtils
