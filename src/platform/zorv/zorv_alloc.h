#pragma once
// Allocation functions of the renderer runtime: every block the utility
// library hands between modules (strings, shared arrays) comes from here and
// records these functions so that whichever module drops it last frees it
// with the right heap.
#include <cstddef>
#include <cstdint>

namespace zorv {

using AllocateFn = void* (*)(size_t size);
using ReallocateFn = void* (*)(void* old, size_t size);
using FreeFn = void (*)(void* p);

void* allocate(size_t size);
// old == nullptr allocates; size == 0 frees `old` and answers nullptr.
void* reallocate(void* old, size_t size);
void free(void* p);

AllocateFn allocateFunction();
ReallocateFn reallocateFunction();
FreeFn freeFunction();

// Counters of calls that tests read; `liveBlocks` is the number of blocks
// handed out and not yet freed.
struct AllocCounters {
  int64_t allocations = 0;
  int64_t reallocations = 0;
  int64_t frees = 0;
  int64_t liveBlocks = 0;
  int64_t liveBytes = 0;
};
AllocCounters allocCounters();

// Live bytes of the blocks allocated while `tag` was the calling thread's
// memory tag (a block stays counted under that tag until it is freed).
int64_t liveBytesForTag(uint64_t tag);

// Failure injection for tests of out-of-memory paths, for all threads:
// allocate and reallocate answer nullptr from the nth request after
// this call on (1 = the next one), or for every request of more than `bytes`
// bytes, until clearAllocationFailures. Frees are never refused.
void failAllocationsFrom(int64_t nth);
void failAllocationsAbove(size_t bytes);
void clearAllocationFailures();

// Per-thread memory data: an opaque record the worker pool points the
// allocator at, together with the thread's memory tag.
void threadInitialize();
void threadTerminate();
void setThreadMemoryData(void* data, uint64_t tag);
void* threadMemoryData();

// The calling thread's default-allocations setting (0 until set); saved and
// restored around the Alembic reader's work, read by nothing else yet.
int defaultAllocations();
void setDefaultAllocations(int value);

// Memory tags: a per-thread stack; the current tag is its top, or the tag
// given with setThreadMemoryData when the stack is empty (0 by default).
void pushMemoryTag(uint64_t tag);
void popMemoryTag();
uint64_t currentMemoryTag();

// The global memory tracker. The runtime has none unless one is installed, so
// callers must handle nullptr.
class MemoryTracker {
public:
  virtual ~MemoryTracker() = default;
  // Operation codes the utility library issues: 3 register a tag-data
  // provider, 4 unregister it, 5 hand over a merged tag table.
  virtual int64_t operation(int code, void* argument) = 0;
};
MemoryTracker* memoryTracker();
void setMemoryTracker(MemoryTracker* tracker);

}  // namespace zorv
