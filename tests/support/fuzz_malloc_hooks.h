#pragma once
// The allocation hooks the memory-bound fuzz targets watch allocations with.
// Only the sanitizer's allocator calls them: in the normal build, which
// replays the seeds without a sanitizer, installing them does nothing and
// the targets' allocation checks see no allocation.
#include <cstddef>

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

}  // namespace fuzzsupport
