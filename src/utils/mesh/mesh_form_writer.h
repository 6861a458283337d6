#pragma once
// Little-endian writing of the serialised forms that mesh voxels carry as
// byte channels: without a buffer only the size is counted, so that one
// routine both sizes and writes a form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ZUtils {

struct MeshFormWriter {
  uint8_t* p = nullptr;
  size_t size = 0;

  void put(const void* data, size_t n) {
    if (p && n) std::memcpy(p + size, data, n);
    size += n;
  }
  void u32(uint32_t v) { put(&v, 4); }
  void i32(int32_t v) { put(&v, 4); }
  // A uint32 byte length, then at most `maxLength` bytes of the text, no
  // terminator; a null text has length 0.
  void text(const char* s, size_t maxLength = SIZE_MAX) {
    const size_t limit = std::min<size_t>(maxLength, UINT32_MAX);
    const uint32_t length = s ? uint32_t(std::min(std::strlen(s), limit)) : 0;
    u32(length);
    put(s, length);
  }
};

}  // namespace ZUtils
