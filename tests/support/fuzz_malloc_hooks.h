#pragma once
// The allocation hooks the memory-bound fuzz targets watch allocations with.
// Only the sanitizer's allocator calls them: in the normal build, which
// replays the seeds without a sanitizer, installing them does nothing and
// the targets' allocation checks see no allocation.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOLVANE_FUZZ_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOLVANE_FUZZ_HAS_ASAN 1
#endif

#ifdef SOLVANE_FUZZ_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace fuzzsupport {

inline void installMallocHooks(void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*)) {
#ifdef SOLVANE_FUZZ_HAS_ASAN
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#else
  (void)onMalloc;
  (void)onFree;
#endif
}

// From now on new allocations of up to 64 KiB hold `byte` (-1: whatever the
// allocator gives), so that two reads with different fills show bytes a
// reader delivered without writing them. Larger blocks come fresh and zeroed
// from the system, and calloc would not clear them again after the fill.
// Under the sanitizer's allocator only; its one hook pair is taken for this.
inline std::atomic<int>& allocationFill() {
  static std::atomic<int> fill{-1};
  return fill;
}

inline void fillAllocations(int byte) {
  allocationFill().store(byte);
  static std::once_flag installed;
  std::call_once(installed, [] {
    installMallocHooks(
        [](const volatile void* p, size_t n) {
          const int fill = allocationFill().load(std::memory_order_relaxed);
          if (fill >= 0 && p && n <= 65536) std::memset(const_cast<void*>(p), fill, n);
        },
        [](const volatile void*) {});
  });
}

// The largest single allocation from startLargestAllocation() to
// stopLargestAllocation(), for the targets that bound their allocations by
// the input's size. Takes the one hook pair, as allocationFill does; under
// the sanitizer's allocator only (elsewhere it sees no allocation).
struct LargestAllocation {
  std::atomic<size_t> largest{0};
  std::atomic<bool> tracking{false};
};

inline LargestAllocation& largestAllocation() {
  static LargestAllocation state;
  return state;
}

inline void startLargestAllocation() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    installMallocHooks(
        [](const volatile void*, size_t size) {
          LargestAllocation& a = largestAllocation();
          if (!a.tracking.load(std::memory_order_relaxed)) return;
          size_t seen = a.largest.load(std::memory_order_relaxed);
          while (size > seen && !a.largest.compare_exchange_weak(seen, size)) {
          }
        },
        [](const volatile void*) {});
  });
  largestAllocation().largest.store(0);
  largestAllocation().tracking.store(true);
}

inline size_t stopLargestAllocation() {
  largestAllocation().tracking.store(false);
  return largestAllocation().largest.load();
}

}  // namespace fuzzsupport
