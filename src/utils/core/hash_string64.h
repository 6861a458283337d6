#pragma once
// The library's 64-bit hash of a byte string: FarmHash's Hash64 for x86-64
// with SSE4.1, bit for bit.
#include <cstdint>

namespace ZUtils {

// `data` may be null when `length` is 0.
uint64_t hashString64(const void* data, uint64_t length);

}  // namespace ZUtils
