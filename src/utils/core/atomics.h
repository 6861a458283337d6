#pragma once
// Small atomic helpers over plain integers that several threads touch.
#include <atomic>
#include <cstdint>

namespace ZUtils {

// Exchanges *value with 0 and answers the value it held.
inline int32_t atomicTakeAndClear(int32_t* value) {
  return std::atomic_ref<int32_t>(*value).exchange(0, std::memory_order_acq_rel);
}

}  // namespace ZUtils
