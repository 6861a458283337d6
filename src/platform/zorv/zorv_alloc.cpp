#include "platform/zorv/zorv_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

namespace zorv {
namespace {

std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_reallocations{0};
std::atomic<int64_t> g_frees{0};
std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<MemoryTracker*> g_tracker{nullptr};

struct ThreadState {
  void* data = nullptr;
  uint64_t baseTag = 0;
  std::vector<uint64_t> tags;
};
thread_local ThreadState t_state;

int64_t usable(void* p) { return p ? static_cast<int64_t>(malloc_usable_size(p)) : 0; }

}  // namespace

void* allocate(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(usable(p), std::memory_order_relaxed);
  }
  return p;
}

void* reallocate(void* old, size_t size) {
  if (!old) return size ? allocate(size) : nullptr;
  if (size == 0) {
    free(old);
    return nullptr;
  }
  const int64_t before = usable(old);
  void* p = std::realloc(old, size);
  if (p) {
    g_reallocations.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(usable(p) - before, std::memory_order_relaxed);
  }
  return p;
}

void free(void* p) {
  if (!p) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  g_liveBytes.fetch_sub(usable(p), std::memory_order_relaxed);
  std::free(p);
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

void threadInitialize() { t_state = ThreadState{}; }
void threadTerminate() { t_state = ThreadState{}; }

void setThreadMemoryData(void* data, uint64_t tag) {
  t_state.data = data;
  t_state.baseTag = tag;
}
void* threadMemoryData() { return t_state.data; }

void pushMemoryTag(uint64_t tag) { t_state.tags.push_back(tag); }
void popMemoryTag() {
  if (!t_state.tags.empty()) t_state.tags.pop_back();
}
uint64_t currentMemoryTag() { return t_state.tags.empty() ? t_state.baseTag : t_state.tags.back(); }

MemoryTracker* memoryTracker() { return g_tracker.load(std::memory_order_acquire); }
void setMemoryTracker(MemoryTracker* tracker) { g_tracker.store(tracker, std::memory_order_release); }

}  // namespace zorv
