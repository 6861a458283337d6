#pragma once
// Base that places objects on their own cache lines (128 bytes, two lines on
// the processors that fetch pairs), allocated through the renderer runtime.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

struct CacheLineAligned {
  static constexpr uintptr_t kAlignment = 128;

  static void* operator new(size_t size) {
    auto* block = static_cast<uint8_t*>(zorv::allocate(size + 256));
    if (!block) throw std::bad_alloc();
    // The first multiple of 128 with room for the block address before it.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 8 + kAlignment - 1) & ~(kAlignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = block;
    return reinterpret_cast<void*>(aligned);
  }

  static void operator delete(void* p) {
    if (p) zorv::free(static_cast<void**>(p)[-1]);
  }
};

}  // namespace ZUtils
