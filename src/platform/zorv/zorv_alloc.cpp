/*
 * Wraps the C heap with a header in front of each block that remembers the allocating thread's
 * memory tag, so that global and per-tag live counts stay right when another thread resizes or
 * frees the block. Requests first pass the failure injection, then settle their bytes through
 * addLive. Tags come from thread-local state, while the counters, injection settings and tracker
 * pointer are shared by all threads. A pointer given to reallocate or free must come from this
 * allocator, since the header is read just before it.
 */
#include "platform/zorv/zorv_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zorv {
namespace {

std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_reallocations{0};
std::atomic<int64_t> g_frees{0};
std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<MemoryTracker*> g_tracker{nullptr};

// Live bytes per tag: the small tags the libraries use get a slot of their
// own, the rest share a map behind a lock.
constexpr uint64_t kDirectTags = 64;
std::atomic<int64_t> g_tagBytes[kDirectTags];
std::mutex g_otherTagsLock;
std::unordered_map<uint64_t, int64_t> g_otherTagBytes;

// Failure injection. g_failCountdown > 0 counts requests down to the first
// one that fails; once it reached 0 every request fails until cleared.
std::atomic<bool> g_failArmed{false};
std::atomic<int64_t> g_failCountdown{-1};
std::atomic<size_t> g_failAbove{SIZE_MAX};

struct ThreadState {
  void* data = nullptr;
  uint64_t baseTag = 0;
  int defaultAllocations = 0;
  std::vector<uint64_t> tags;
};
thread_local ThreadState t_state;

// Every block starts with the tag it was allocated under, so its bytes leave
// that tag's count whichever tag is current when it is freed. 16 bytes keep
// the block as aligned as the heap's own.
struct BlockHeader {
  uint64_t tag;
  uint64_t reserved;
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* headerOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }
void* payloadOf(BlockHeader* h) { return h + 1; }
// Measures what the heap really gave, less the header, so byte counts can exceed the requested
// sizes.
int64_t usable(BlockHeader* h) { return static_cast<int64_t>(malloc_usable_size(h)) - int64_t(sizeof(BlockHeader)); }

void addTagBytes(uint64_t tag, int64_t bytes) {
  if (tag < kDirectTags) {
    g_tagBytes[tag].fetch_add(bytes, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<std::mutex> guard(g_otherTagsLock);
  g_otherTagBytes[tag] += bytes;
}

void addLive(uint64_t tag, int64_t bytes) {
  g_liveBytes.fetch_add(bytes, std::memory_order_relaxed);
  addTagBytes(tag, bytes);
}

// After failAllocationsFrom(3) the countdown runs 3, 2, 1, 0: two requests pass, the one that
// takes 1 to 0 fails, and at 0 all later ones fail. At -1 the countdown is off and only the size
// limit acts.
bool injectedFailure(size_t size) {
  if (!g_failArmed.load(std::memory_order_acquire)) return false;
  // A request refused for its size does not use up a step of the countdown.
  if (size > g_failAbove.load(std::memory_order_relaxed)) return true;
  int64_t left = g_failCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so racing threads each take a step of their own.
    if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return left == 0;
}

bool headerWouldOverflow(size_t size) { return size > SIZE_MAX - sizeof(BlockHeader); }

}  // namespace

void* allocate(size_t size) {
  if (injectedFailure(size) || headerWouldOverflow(size)) return nullptr;
  // A zero size still gets a block of its own, unlike reallocate(nullptr, 0), which answers null.
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (size ? size : 1)));
  if (!h) return nullptr;
  h->tag = currentMemoryTag();
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  addLive(h->tag, usable(h));
  return payloadOf(h);
}

void* reallocate(void* old, size_t size) {
  if (!old) return size ? allocate(size) : nullptr;
  if (size == 0) {
    free(old);
    return nullptr;
  }
  if (injectedFailure(size) || headerWouldOverflow(size)) return nullptr;
  BlockHeader* h = headerOf(old);
  // The tag and the old size are read before realloc, after which the old header may no longer
  // exist.
  const uint64_t tag = h->tag;
  const int64_t before = usable(h);
  auto* grown = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
  // The old block is untouched here: it stays counted and still belongs to the caller.
  if (!grown) return nullptr;
  g_reallocations.fetch_add(1, std::memory_order_relaxed);
  // Only the difference is added, negative when the block shrank, and under the block's first tag.
  addLive(tag, usable(grown) - before);
  return payloadOf(grown);
}

void free(void* p) {
  if (!p) return;
  BlockHeader* h = headerOf(p);
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  // Must come before std::free, as the tag and the usable size are both read from the block.
  addLive(h->tag, -usable(h));
  std::free(h);
}

AllocateFn allocateFunction() { return &allocate; }
ReallocateFn reallocateFunction() { return &reallocate; }
FreeFn freeFunction() { return &free; }

AllocCounters allocCounters() {
  AllocCounters c;
  c.allocations = g_allocations.load();
  c.reallocations = g_reallocations.load();
  c.frees = g_frees.load();
  c.liveBlocks = g_liveBlocks.load();
  c.liveBytes = g_liveBytes.load();
  return c;
}

int64_t liveBytesForTag(uint64_t tag) {
  if (tag < kDirectTags) return g_tagBytes[tag].load();
  std::lock_guard<std::mutex> guard(g_otherTagsLock);
  const auto it = g_otherTagBytes.find(tag);
  return it == g_otherTagBytes.end() ? 0 : it->second;
}

void failAllocationsFrom(int64_t nth) {
  // Zero or a negative nth counts as 1, so the next request fails.
  g_failCountdown.store(nth > 0 ? nth : 1, std::memory_order_relaxed);
  // Stored last with release order, so a thread that sees the flag in injectedFailure also sees
  // the countdown set above.
  g_failArmed.store(true, std::memory_order_release);
}

void failAllocationsAbove(size_t bytes) {
  g_failAbove.store(bytes, std::memory_order_relaxed);
  g_failArmed.store(true, std::memory_order_release);
}

void clearAllocationFailures() {
  g_failArmed.store(false, std::memory_order_release);
  g_failCountdown.store(-1, std::memory_order_relaxed);
  g_failAbove.store(SIZE_MAX, std::memory_order_relaxed);
}

void threadInitialize() { t_state = ThreadState{}; }
void threadTerminate() { t_state = ThreadState{}; }

void setThreadMemoryData(void* data, uint64_t tag) {
  t_state.data = data;
  t_state.baseTag = tag;
}
void* threadMemoryData() { return t_state.data; }

int defaultAllocations() { return t_state.defaultAllocations; }
void setDefaultAllocations(int value) { t_state.defaultAllocations = value; }

void pushMemoryTag(uint64_t tag) { t_state.tags.push_back(tag); }
void popMemoryTag() {
  if (!t_state.tags.empty()) t_state.tags.pop_back();
}
// With base tag 3, pushing 7 makes 7 current, and popping it brings back 3.
uint64_t currentMemoryTag() { return t_state.tags.empty() ? t_state.baseTag : t_state.tags.back(); }

MemoryTracker* memoryTracker() { return g_tracker.load(std::memory_order_acquire); }
void setMemoryTracker(MemoryTracker* tracker) { g_tracker.store(tracker, std::memory_order_release); }

}  // namespace zorv
